// A scenario: faults that a test module injects into what it hands over, on purpose and
// repeatably. With VELQUOR_SCENARIO=FILE in the logger's environment the replay and checking
// modules read FILE at preparation (the emulator never reads the variable); plant-logger
// generate reads one with --scenario. FILE is JSON:
//
//   {"seed": 7,
//    "faults": [{"kind": "burst", "at": 10, "packets": 5},
//               {"kind": "value", "point": "T1", "value": "nan", "every": 7}, ...],
//    "shapes": []}
//
// Packet numbers count the packets handed over, from 1, the injected ones included. A fault says
// when it acts with any of "at" (that packet), "every" (each packet whose number it divides),
// "from" and "until" (packets in that range) and "probability" (each packet by a draw of the
// scenario's seeded engine); all that are given must hold, and a fault with none of them acts on
// every packet (except "stuck", whose "from" is required). It says where with "point" or
// "channel" (a name of the plant's description), or acts on every point when it gives neither;
// "plant", when given, must be the description's name.
//
// The file is read as the configuration's readers read JSON (config/json_syntax.h: the nesting
// limit, the text up to its first NUL), from a regular file of at most kMaxScenarioSize bytes.
// Every fault in it is refused before any packet goes, each in one line that gives its JSON
// Pointer and the reason.
//
// Plain values, read on the preparing thread; a run's worker then owns its copy.
#ifndef VELQUOR_REPLAY_SCENARIO_H_
#define VELQUOR_REPLAY_SCENARIO_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.h"
#include "velquor/plant_description.h"

namespace velquor {

inline constexpr const char* kScenarioVariable = "VELQUOR_SCENARIO";
// A scenario is a handful of lines; a larger file is no scenario.
inline constexpr std::size_t kMaxScenarioSize = std::size_t{1} << 20;

enum class FaultKind {
  burst,        // "packets" packets collected from the source, then handed over with no gap
  stall,        // a wait of "seconds" before the packet
  jitter,       // a wait drawn between "min" and "max" seconds before the packet
  value,        // the point's value becomes "value"
  outOfRange,   // the value lies "factor" times the range beyond Min or Max (the side drawn)
  stuck,        // from "from", "packets" packets repeat the value the point had before
  spike,        // the value moves by "factor" times the range, once; the draws go on
  duplicate,    // the bytes handed over last, handed over again as this packet
  allChannels,  // a packet of every channel and point, out of turn
  malformed,    // this packet is a malformed form of the one handed over last
};

// The name a scenario gives the kind: "out-of-range", ...
std::string_view faultKindName(FaultKind kind);

enum class MalformedForm { lengthShort, lengthLong, noChannel, emptyChannel, unknownPoint, cut };

// What "value" asks for.
enum class ValueChoice { number, nan, inf, negativeInf, negativeZero, min, max, intMin, intMax };

struct ScenarioFault {
  FaultKind kind = FaultKind::value;
  std::string pointer;  // the fault's JSON Pointer in the file: "/faults/3"
  // When; a packet number is 1 or more.
  std::optional<std::uint64_t> at;
  std::optional<std::uint64_t> every;
  std::optional<std::uint64_t> from;
  std::optional<std::uint64_t> until;
  std::optional<double> probability;  // 0 to 1
  // Where: a point's or a channel's name, or neither (every point).
  std::optional<std::string> point;
  std::optional<std::string> channel;
  // What.
  std::uint64_t packets = 1;  // burst, stuck: 1 or more
  double seconds = 0.0;       // stall: 0 or more
  double min = 0.0;           // jitter: 0 <= min <= max, seconds
  double max = 0.0;
  double factor = 1.0;  // out-of-range, spike: 0 or more
  ValueChoice choice = ValueChoice::number;
  double number = 0.0;  // for ValueChoice::number
  MalformedForm form = MalformedForm::lengthShort;
};

// A signal shape: the values a point takes instead of its uniform draws, as a function of the
// run's time t in seconds (the hand-off's running time in a module, the virtual clock in
// generate), between low and high: "min" and "max" when the shape gives them, else the point's
// draw range (format/draw_range.h). An integer point takes the value truncated as the emulator
// truncates a bound (format/whole_number.h).
enum class ShapeKind {
  constant,    // "value", or the middle of the range
  ramp,        // low to high over each "period", again and again; or from low at "rate" per
               // second up to high, where it stays
  sine,        // around the middle, from low to high and back, once a "period"
  square,      // high for the first half of each "period", low for the second
  step,        // low before "at" seconds, high from then on
  randomWalk,  // from the middle, each packet a seeded step of up to "rate" per second since the
               // packet before, held between low and high
};

std::string_view shapeKindName(ShapeKind kind);

struct ScenarioShape {
  ShapeKind kind = ShapeKind::constant;
  std::string pointer;  // "/shapes/0"
  std::optional<std::string> point;
  std::optional<std::string> channel;
  std::optional<double> low;   // "min"
  std::optional<double> high;  // "max"
  std::optional<double> value;
  double period = 0.0;  // seconds, above 0 when given
  double rate = 0.0;    // per second, 0 or more
  double at = 0.0;      // seconds, 0 or more
};

struct Scenario {
  std::uint64_t seed = 0;
  std::vector<ScenarioFault> faults;
  std::vector<ScenarioShape> shapes;  // a point that two shapes reach takes the later one's
};

// Where a run's packets come from: a plant that draws and encodes them (the checking module over
// a configuration, generate), or a capture that only holds them (the replay module, the checking
// module over a capture). An all-channels fault needs the plant.
enum class PacketOrigin { plant, capture };

// Reads the scenario at path for the plant that description describes, its packets from origin.
// A failure, its text one or more whole lines without a final line end (each naming the
// file, one per fault refused), when the file cannot be read as a regular file within the size
// limit, is no JSON, or holds a refused fault.
Result<Scenario> readScenarioFile(const std::string& path, const PlantDescription& description,
                                  PacketOrigin origin);

// The same over a text, whose lines name path.
Result<Scenario> readScenarioText(std::string_view text, const std::string& path,
                                  const PlantDescription& description, PacketOrigin origin);

// The scenario the environment asks for: none when VELQUOR_SCENARIO is not set. A failure when
// it is set but empty or its file is refused; each line of its text then begins with the
// variable's name. Reads the environment: call it while no other thread changes it.
Result<std::optional<Scenario>> readScenarioSetting(const PlantDescription& description,
                                                    PacketOrigin origin);

}  // namespace velquor

#endif  // VELQUOR_REPLAY_SCENARIO_H_
