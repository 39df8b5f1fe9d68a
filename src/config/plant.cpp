#include "config/plant.h"

#include <charconv>
#include <iostream>
#include <locale>
#include <string>
#include <string_view>
#include <utility>

namespace velquor {

namespace {

// True while standard output formats a double exactly as printf's %g conversion with precision
// 6 in the "C" locale (its state at program start, which the module never changes): then
// std::to_chars in general format with precision 6 gives the same characters.
bool coutFormatsAsPrintf() {
  return std::cout.flags() == (std::ios_base::skipws | std::ios_base::dec) &&
         std::cout.precision() == 6 && std::cout.width() == 0 &&
         std::cout.getloc() == std::locale::classic();
}

void appendNumber(std::string& line, double number) {
  char digits[32];
  const auto end =
      std::to_chars(digits, digits + sizeof digits, number, std::chars_format::general, 6).ptr;
  line.append(digits, end);
}

// One line, its newline included, then the flush every report line gets.
void writeLine(const std::string& line) {
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cout.flush();
}

}  // namespace

Plant::Plant(const Json& description) : description(&description) {
  for (const Kind& kind : kKinds) kinds.emplace(std::string(kind.type), kind.width);
}

std::int32_t Plant::widthOf(const std::string& type) const {
  const auto row = kinds.find(type);
  return row == kinds.end() ? id : row->second;
}

bool Plant::parse() {
  // Views, not Json copies: the description keeps the tree alive throughout, and a walk over
  // every point would otherwise pay a shared reference count at each member read.
  const JsonView channelsArray = description->view()["Channels"];
  const std::size_t channelCount = channelsArray.arraySize();
  if (channelCount == 0) return false;

  auto posBeforeChannel = channels.before_begin();
  std::size_t totalPoints = 0;
  for (std::size_t i = 0; i < channelCount; ++i) {
    const JsonView channelJson = channelsArray.arrayItem(i);
    const std::string_view channelName = channelJson["Name"].stringView();
    Channel currentChannel(std::string(channelName.substr(0, channelName.find('\0'))));

    const JsonView pointsArray = channelJson["Points"];
    const std::size_t pointCount = pointsArray.arraySize();
    if (pointCount == 0) return false;
    totalPoints += pointCount;

    auto posBeforePoint = currentChannel.points.before_begin();
    for (std::size_t j = 0; j < pointCount; ++j) {
      const JsonView pointJson = pointsArray.arrayItem(j);
      posBeforePoint = currentChannel.points.emplace_after(posBeforePoint);
      Point& currentPoint = *posBeforePoint;
      currentPoint.name = pointJson["Name"].stringView();
      currentPoint.type = pointJson["Type"].stringView();
      currentPoint.min = pointJson["Min"].numberValue();
      currentPoint.max = pointJson["Max"].numberValue();
      currentPoint.fresh = false;
    }
    posBeforeChannel = channels.insert_after(posBeforeChannel, std::move(currentChannel));
  }

  resolveLayout(totalPoints);
  printReport();
  return true;
}

void Plant::printReport() const {
  std::cout << std::endl;
  std::cout << "Plant parsing results:" << std::endl;
  if (!coutFormatsAsPrintf()) {
    for (const Channel& channel : channels) {
      std::cout << "Channel " << channel.name << ":" << std::endl;
      for (const Point& point : channel.points) {
        std::cout << point.name << " " << point.type << "  " << point.min << " " << point.max
                  << std::endl;
      }
    }
    std::cout << std::endl;
    return;
  }
  // The same bytes, formatted here and written a line at a time: a report has a line per point,
  // and the stream's own double insertion (a printf call per number) would be most of the
  // preparation's time.
  std::string line;
  for (const Channel& channel : channels) {
    line.assign("Channel ").append(channel.name).append(":\n");
    writeLine(line);
    for (const Point& point : channel.points) {
      line.assign(point.name).append(" ").append(point.type).append("  ");
      appendNumber(line, point.min);
      line.append(" ");
      appendNumber(line, point.max);
      line.append("\n");
      writeLine(line);
    }
  }
  std::cout << std::endl;
}

}  // namespace velquor
