// Plant: the in-memory model of one plant description, and the state that emulation keeps in it
// (current values, fresh flags, the current packet).
//
// Preparation (controller.cpp) reads the configuration into a ConfigurationModel that keeps the
// selected description only, constructs the Plant over it and calls parse() once, on the
// logger's thread; parse() takes the model's tables over. From then on the plant belongs to the
// one worker thread started over it: generateValues() and buildPacket(), defined in
// src/emulation/, walk its arrays, set and clear the fresh flags and replace the packet. The
// plant has no lock: the worker calls it only while holding the control block's mutex, and the
// logger starts at most one worker per plant.
//
// The model is flat: per point, in description order, its bounds, draw bounds, kind, packet
// name length, value and fresh flag in arrays of their own, its name in one buffer of all names;
// a channel is a range of points. A build walks these arrays front to back.
//
// Invariants:
//  - after a successful parse() there is at least one channel and every channel has a point;
//    the arrays never change size afterwards and keep the order of the description;
//  - between two builds no fresh flag, of a channel or a point, is set.
#ifndef VELQUOR_CONFIG_PLANT_H_
#define VELQUOR_CONFIG_PLANT_H_

#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <memory>
#include <string>
#include <vector>

#include "config/configuration_model.h"
#include "format/wire_format.h"

namespace velquor {

// A point and a channel as records, copied out of the flat model for readers that want them so
// (tests, benchmarks); the plant itself holds none.
struct Point {
  bool fresh = false;  // carries a value for the packet being built
  std::string name;    // as the description gives it; a packet carries it up to its first NUL
  std::string type;    // its kind's name, looked up in format/wire_format.h's kinds table
  double max = 0.0;
  double min = 0.0;
  double value = 0.0;  // written by generation; meaningful only while fresh
};

struct Channel {
  explicit Channel(std::string name) : name(std::move(name)) {}

  std::string name;  // the description's "Name" up to its first NUL
  std::forward_list<Point> points;
  bool fresh = false;  // takes part in the packet being built
};

class Plant {
 public:
  // Value widths in bytes: a 32-bit integer and a double. A point's kind, and so its width, comes
  // from the one kinds table of format/wire_format.h (kindWidth: 8 for a type outside the eleven).
  static constexpr std::int32_t ii = kIntegerWidth;
  static constexpr std::int32_t id = kRealWidth;

  // model holds the one description to build (it was read keeping only that one) and must
  // outlive the plant's parse(), which takes its tables over and leaves it empty; the plant
  // keeps no reference to it afterwards. The Controller owns it.
  explicit Plant(ConfigurationModel& model);
  Plant(const Plant&) = delete;
  Plant& operator=(const Plant&) = delete;

  // Takes the channels and points of the description and prints the parsing report. False,
  // with nothing printed, when the description has no channel or a channel has no point;
  // channels completed before the failing one stay. Called once.
  bool parse();

  // Selects every channel and point (randomSelection false) or a random half-chance subset,
  // draws a value for each selected point, marks them fresh and returns the packet size in
  // bytes; 8 means nothing was selected and no flag is set. Worker thread only.
  std::int32_t generateValues(bool randomSelection);
  // The same with generation's engine seeded from calendarSecond (its low 32 bits) instead of
  // the clock that the emulator reads.
  std::int32_t generateValues(bool randomSelection, std::int64_t calendarSecond);

  // Releases the previous packet, generates and encodes one packet of exactly the counted size
  // and clears every fresh flag. Returns the packet's first byte (its 32-bit little-endian total
  // length comes first), valid until the next build or the plant's end; null when nothing was
  // selected. An allocation failure propagates, with no flag left set. Worker thread only.
  const unsigned char* buildPacket(bool randomSelection);
  // The same with generation seeded from calendarSecond; see generateValues.
  const unsigned char* buildPacket(bool randomSelection, std::int64_t calendarSecond);

  // Clears every fresh flag; for a caller of generateValues() that does not encode.
  void clearFresh();

  // The channels and points as records, flags and values as they are now. A copy: it does not
  // follow later builds.
  std::forward_list<Channel> getChannels() const;
  std::size_t getPointCount() const { return points.size(); }
  const unsigned char* getPacket() const { return packet.get(); }

 private:
  // Fills the per-point draw bounds, kinds and packet name lengths from the tables; defined in
  // plant_layout.cpp.
  void resolveLayout();
  // The parsing report on standard output: a line per channel and per point.
  void printReport() const;

  std::size_t nameBegin(std::size_t point) const {
    return point == 0 ? 0 : points.nameEnds[point - 1];
  }

  // The description to take over, owned by the Controller; null once parse() has taken and
  // emptied it, so that nothing reads the emptied model afterwards.
  ConfigurationModel* model;

  // The description, taken over from the model: channels in order, each a range of points.
  std::vector<ChannelRecord> channels;
  std::string channelNames;
  PointTable points;
  std::vector<std::string> typeNames;

  // How a point is drawn and written, resolved once by a successful parse().
  enum class Draw : std::uint8_t {
    integer,   // a 32-bit integer over [low, high], written in 4 bytes
    real,      // a double over [low, high), written in 8 bytes
    wideReal,  // a real whose high - low overflows: interpolated, see generation.cpp
  };
  // Per point: the bounds of its draw, already truncated, clamped and ordered (for an integer
  // kind whole numbers in the 32-bit range, held exactly); its draw; the bytes of its name that
  // a packet carries, those before its first NUL. packetNameLengths is filled only when some
  // point's name holds a NUL; empty, every name goes whole, and a plant of many points spares
  // the table's four bytes a point.
  std::vector<double> low;
  std::vector<double> high;
  std::vector<Draw> draws;
  std::vector<std::uint32_t> packetNameLengths;

  // The state of the build in progress: written by generation, read and cleared by encoding.
  std::vector<double> values;  // meaningful only while the point is fresh
  std::vector<unsigned char> pointFresh;
  std::vector<unsigned char> channelFresh;
  // What the last generation selected, in order, so that encoding visits only that: the fresh
  // points by index, and per fresh channel its index and its range in selectedPoints. Sized for
  // every record by parse(); the counts say how much the last generation filled.
  struct SelectedChannel {
    std::uint32_t channel;
    std::uint32_t firstSelected;
    std::uint32_t endSelected;
  };
  std::vector<std::uint32_t> selectedPoints;
  std::vector<SelectedChannel> selectedChannels;
  std::size_t selectedChannelCount = 0;

  std::unique_ptr<unsigned char[]> packet;  // the current packet, or null
};

}  // namespace velquor

#endif  // VELQUOR_CONFIG_PLANT_H_
