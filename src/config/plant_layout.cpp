// Plant's layout: the flat records that generation and encoding walk, resolved once by a
// successful parse() from the tables it took over. Part of the parsed model, so it sits with it;
// runs on the preparing (logger's) thread. The range each point is drawn from is the module's
// bounds rule in format/draw_range.h, which tools show their users too; the full packet's size
// that preparation checks is config/plant_check.h's.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/plant.h"
#include "format/draw_range.h"
#include "format/wire_format.h"

namespace velquor {

void Plant::resolveLayout() {
  const std::size_t count = points.size();
  low.resize(count);
  high.resize(count);
  draws.resize(count);
  const bool someNameHoldsNul = points.names.find('\0') != std::string::npos;
  packetNameLengths.assign(someNameHoldsNul ? count : 0, 0);
  // Types repeat; each distinct text is looked up in the kinds table once.
  std::vector<bool> integerType(typeNames.size());
  for (std::size_t t = 0; t < typeNames.size(); ++t) integerType[t] = kindWidth(typeNames[t]) == ii;

  for (std::size_t i = 0; i < count; ++i) {
    if (someNameHoldsNul) {
      packetNameLengths[i] = static_cast<std::uint32_t>(packetName(points.name(i)).size());
    }
    const double min = points.min[i];
    const double max = points.max[i];
    if (integerType[points.types[i]]) {
      const IntegerDrawRange range = integerDrawRange(min, max);
      low[i] = range.low;
      high[i] = range.high;
      draws[i] = Draw::integer;
    } else {
      const RealDrawRange range = realDrawRange(min, max);
      low[i] = range.low;
      high[i] = range.high;
      draws[i] = std::isfinite(range.high - range.low) ? Draw::real : Draw::wideReal;
    }
  }
}

}  // namespace velquor
