#include "config/plant.h"

#include <charconv>
#include <iostream>
#include <locale>
#include <string>
#include <utility>
#include <vector>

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

Plant::Plant(const Json& description)
    : description(&description),
      kinds{{"Temperature", id},  {"Pressure", id},   {"Concentration", ii},
            {"Viscosity", id},    {"Turbidity", id},  {"Level", ii},
            {"Conductivity", id}, {"Flow speed", id}, {"Quantity", ii},
            {"Volume", ii},       {"pH", id}} {}

std::int32_t Plant::widthOf(const std::string& type) const {
  const auto row = kinds.find(type);
  return row == kinds.end() ? id : row->second;
}

bool Plant::parse() {
  const Json channelsJson = (*description)["Channels"];
  const std::vector<Json> channelsArray = channelsJson.arrayItems();
  if (channelsArray.empty()) return false;

  auto posBeforeChannel = channels.before_begin();
  for (std::size_t i = 0; i < channelsArray.size(); ++i) {
    std::string channelName = channelsArray[i]["Name"].stringValue();
    channelName.resize(packetNameLength(channelName));
    Channel currentChannel(std::move(channelName));

    const std::vector<Json> pointsArray = channelsArray[i]["Points"].arrayItems();
    if (pointsArray.empty()) return false;

    auto posBeforePoint = currentChannel.points.before_begin();
    for (const Json& pointJson : pointsArray) {
      Point currentPoint;
      currentPoint.name = pointJson["Name"].stringValue();
      currentPoint.type = pointJson["Type"].stringValue();
      currentPoint.min = pointJson["Min"].numberValue();
      currentPoint.max = pointJson["Max"].numberValue();
      currentPoint.fresh = false;
      posBeforePoint = currentChannel.points.insert_after(posBeforePoint, std::move(currentPoint));
    }
    posBeforeChannel = channels.insert_after(posBeforeChannel, std::move(currentChannel));
  }

  resolveLayout();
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

std::size_t packetNameLength(const std::string& name) {
  const auto nul = name.find('\0');
  return nul == std::string::npos ? name.size() : nul;
}

}  // namespace velquor
