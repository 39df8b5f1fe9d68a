#include "modes/list.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "host/escaping.h"
#include "host/text.h"
#include "modes/configuration.h"
#include "velquor/configuration_lint.h"
#include "velquor/plant_description.h"

namespace velquor::logger {

namespace {

// How much of the table is gathered before it is written.
constexpr std::size_t kWrittenPiece = std::size_t{64} * 1024;

// The cells of a point's line: channel, point, type, width, from, to.
std::vector<std::string> cellsOf(const std::string& channel, const PointView& point) {
  const PointRange range = drawnRange(point);
  return {channel,
          visibleText(point.getName()),
          visibleText(point.getType()),
          std::to_string(valueWidth(point.getType())),
          shortestDouble(range.low),
          shortestDouble(range.high)};
}

}  // namespace

// The table is made in two passes over the description, the first for its column widths, and
// written as it is made: what the listing holds is the description, not its text.
int listPlant(const LoggerOptions& options) {
  const std::string configuration = configurationOf(options);
  PlantDescription description;
  try {
    description = loadPlantDescription(configuration, options.plant);
  } catch (const ConfigurationSyntaxError& failure) {
    return report(fail(failure.what()));  // PATH:LINE:COLUMN: REASON
  } catch (const ConfigurationError& failure) {
    return report(fail(std::string("plant-logger: ") + failure.what()));
  }

  const std::vector<std::string> heading = {"channel", "point", "type", "width", "from", "to"};
  const auto eachLine = [&](const auto& use) {
    use(heading);
    for (const ChannelView channel : description.getChannels()) {
      const std::string channelName = visibleText(channel.getName());
      for (const PointView point : channel.getPoints()) use(cellsOf(channelName, point));
    }
  };
  std::vector<std::size_t> widths(heading.size(), 0);
  eachLine([&widths](const std::vector<std::string>& line) {
    for (std::size_t i = 0; i < line.size(); ++i)
      widths[i] = std::max(widths[i], displayWidth(line[i]));
  });

  std::string text = "Plant " + std::to_string(options.plant) + " \"" +
                     visibleText(description.getName()) +
                     "\": " + plural(description.getChannelCount(), "channel") + ", " +
                     plural(description.getPointCount(), "point") + "\n";
  eachLine([&](const std::vector<std::string>& line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      text += line[i];
      if (i + 1 < line.size()) text.append(widths[i] - displayWidth(line[i]) + 2, ' ');
    }
    text += '\n';
    if (text.size() >= kWrittenPiece) {
      std::cout << text;
      text.clear();
    }
  });
  std::cout << text << std::flush;
  return std::cout ? 0 : kExitFailure;
}

}  // namespace velquor::logger
