/*
 * Prints a plant's points as an aligned text table and returns the exit status. A configuration
 * that fails to load is reported before any table is begun. Otherwise all cells are collected
 * first, since a column's width is known only after its last row, and the text goes out in one
 * write.
 */
#include "list.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "configuration.h"
#include "escaping.h"
#include "host/text.h"
#include "velquor/configuration_lint.h"
#include "velquor/plant_description.h"

namespace velquor::logger {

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

  std::vector<std::vector<std::string>> cells;
  // The heading is a row like the others, so it counts towards the widths, and front() below is
  // valid even without points.
  cells.push_back({"channel", "point", "type", "width", "from", "to"});
  std::size_t points = 0;
  for (const ChannelDescription& channel : description.channels) {
    for (const PointDescription& point : channel.points) {
      const PointRange range = drawnRange(point);
      cells.push_back({visibleText(channel.name), visibleText(point.name), visibleText(point.type),
                       std::to_string(valueWidth(point.type)), shortestDouble(range.low),
                       shortestDouble(range.high)});
      ++points;
    }
  }
  std::vector<std::size_t> widths(cells.front().size(), 0);
  for (const auto& line : cells) {
    for (std::size_t i = 0; i < line.size(); ++i)
      widths[i] = std::max(widths[i], displayWidth(line[i]));
  }

  std::string text = "Plant " + std::to_string(options.plant) + " \"" +
                     visibleText(description.name) +
                     "\": " + plural(description.channels.size(), "channel") + ", " +
                     plural(points, "point") + "\n";
  for (const auto& line : cells) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      text += line[i];
      // Pads by displayed width plus two spaces: a cell 4 wide in a column 7 wide gets 5. The last
      // column gets no padding.
      if (i + 1 < line.size()) text.append(widths[i] - displayWidth(line[i]) + 2, ' ');
    }
    text += '\n';
  }
  // Flushed here so that a failed write shows in the stream state tested next.
  std::cout << text << std::flush;
  return std::cout ? 0 : kExitFailure;
}

}  // namespace velquor::logger
