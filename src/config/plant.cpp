#include "config/plant.h"

#include <algorithm>
#include <cassert>
#include <iostream>
#include <locale>
#include <string>
#include <string_view>
#include <utility>

#include "config/plant_check.h"
#include "config/report_number.h"

namespace velquor {

namespace {

// True while standard output formats a double exactly as printf's %g conversion with precision
// 6 in the "C" locale (its state at program start, which the module never changes): then
// writeReportNumber() gives the same characters.
bool coutFormatsAsPrintf() {
  return std::cout.flags() == (std::ios_base::skipws | std::ios_base::dec) &&
         std::cout.precision() == 6 && std::cout.width() == 0 &&
         std::cout.getloc() == std::locale::classic();
}

void appendNumber(std::string& line, double number) {
  char digits[kReportNumberRoom];
  line.append(digits, writeReportNumber(digits, number));
}

// One line, its newline included, then the flush every report line gets.
void writeLine(const std::string& line) {
  std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cout.flush();
}

}  // namespace

Plant::Plant(ConfigurationModel& model) : model(&model) {}

bool Plant::parse() {
  assert(model != nullptr && model->descriptions.size() <= 1);
  ConfigurationModel& taken = *std::exchange(model, nullptr);
  if (taken.descriptions.empty()) return false;
  channels = std::move(taken.channels);
  channelNames = std::move(taken.channelNames);
  points = std::move(taken.points);
  typeNames = std::move(taken.typeNames);
  taken = ConfigurationModel();
  if (channels.empty()) return false;

  // The first channel without a point ends the description; those before it stay, with their
  // points, and nothing after it is kept.
  const std::size_t empty = firstChannelWithoutPoint(channels);
  if (empty < channels.size()) {
    const ChannelRecord& channel = channels[empty];
    points.truncate(channel.firstPoint);
    channelNames.resize(channel.nameBegin);
    channels.resize(empty);
    return false;
  }

  resolveLayout();
  values.assign(points.size(), 0.0);
  pointFresh.assign(points.size(), 0);
  channelFresh.assign(channels.size(), 0);
  selectedPoints.resize(points.size());
  selectedChannels.resize(channels.size());
  printReport();
  return true;
}

std::forward_list<Channel> Plant::getChannels() const {
  std::forward_list<Channel> records;
  auto posBeforeChannel = records.before_begin();
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const ChannelRecord& channel = channels[c];
    posBeforeChannel = records.emplace_after(
        posBeforeChannel,
        channelNames.substr(channel.nameBegin, channel.nameEnd - channel.nameBegin));
    posBeforeChannel->fresh = c < channelFresh.size() && channelFresh[c] != 0;
    auto posBeforePoint = posBeforeChannel->points.before_begin();
    for (std::size_t i = channel.firstPoint; i < channel.endPoint; ++i) {
      posBeforePoint = posBeforeChannel->points.emplace_after(posBeforePoint);
      Point& point = *posBeforePoint;
      point.fresh = i < pointFresh.size() && pointFresh[i] != 0;
      point.name = points.name(i);
      point.type = typeNames[points.types[i]];
      point.min = points.min[i];
      point.max = points.max[i];
      point.value = i < values.size() ? values[i] : 0.0;
    }
  }
  return records;
}

void Plant::clearFresh() {
  std::fill(pointFresh.begin(), pointFresh.end(), 0);
  std::fill(channelFresh.begin(), channelFresh.end(), 0);
}

void Plant::printReport() const {
  std::cout << std::endl;
  std::cout << "Plant parsing results:" << std::endl;
  const bool formatHere = coutFormatsAsPrintf();
  // Formatted here and written a line at a time when the stream would give the same bytes: a
  // report has a line per point, and the stream's own double insertion (a printf call per
  // number) would be most of the preparation's time.
  std::string line;
  for (const ChannelRecord& channel : channels) {
    const std::string_view channelName(channelNames.data() + channel.nameBegin,
                                       channel.nameEnd - channel.nameBegin);
    if (!formatHere) {
      std::cout << "Channel " << channelName << ":" << std::endl;
    } else {
      line.assign("Channel ").append(channelName).append(":\n");
      writeLine(line);
    }
    for (std::size_t i = channel.firstPoint; i < channel.endPoint; ++i) {
      if (!formatHere) {
        std::cout << points.name(i) << " " << typeNames[points.types[i]] << "  " << points.min[i]
                  << " " << points.max[i] << std::endl;
        continue;
      }
      line.assign(points.name(i)).append(" ").append(typeNames[points.types[i]]).append("  ");
      appendNumber(line, points.min[i]);
      line.append(" ");
      appendNumber(line, points.max[i]);
      line.append("\n");
      writeLine(line);
    }
  }
  std::cout << std::endl;
}

}  // namespace velquor
