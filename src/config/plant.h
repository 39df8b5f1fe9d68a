// Plant, Channel and Point: the in-memory model of one plant description, and the state that
// emulation keeps in it (current values, fresh flags, the current packet).
//
// Preparation (controller.cpp) constructs the Plant over the description it keeps alive and calls
// parse() once, on the logger's thread. From then on the plant belongs to the one worker thread
// started over it: generateValues() and buildPacket(), defined in src/emulation/, walk
// the lists, set and clear the fresh flags and replace the packet. The plant has no lock: the
// worker calls it only while holding the control block's mutex, and the logger starts at most
// one worker per plant.
//
// Invariants:
//  - after a successful parse() there is at least one channel and every channel has a point;
//    the lists never change afterwards and keep the order of the description;
//  - between two builds no fresh flag, of a channel or a point, is set.
#ifndef VELQUOR_CONFIG_PLANT_H_
#define VELQUOR_CONFIG_PLANT_H_

#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/json.h"
#include "format/wire_format.h"

namespace velquor {

struct Point {
  bool fresh = false;  // carries a value for the packet being built
  std::string name;    // as the description gives it; a packet carries it up to its first NUL
  std::string type;    // key into Plant's kinds table
  double max = 0.0;
  double min = 0.0;
  double value = 0.0;  // written by generation; read by encoding only while fresh
};

struct Channel {
  explicit Channel(std::string name) : name(std::move(name)) {}

  std::string name;  // the description's "Name" up to its first NUL
  std::forward_list<Point> points;
  bool fresh = false;  // takes part in the packet being built
};

class Plant {
 public:
  // Value widths in bytes: a 32-bit integer and a double.
  static constexpr std::int32_t ii = kIntegerWidth;
  static constexpr std::int32_t id = kRealWidth;

  // description must outlive the plant's parse(); the Controller owns it and destroys the plant
  // first.
  explicit Plant(const Json& description);
  Plant(const Plant&) = delete;
  Plant& operator=(const Plant&) = delete;

  // Builds the lists from "Channels" and prints the parsing report. False, with nothing printed,
  // when "Channels" has no entry or a channel has no point; channels completed before the
  // failing one stay.
  bool parse();

  // Selects every channel and point (randomSelection false) or a random half-chance subset,
  // draws a value for each selected point, marks them fresh and returns the packet size in
  // bytes; 8 means nothing was selected and no flag is set. Worker thread only.
  std::int32_t generateValues(bool randomSelection);

  // Releases the previous packet, generates and encodes one packet of exactly the counted size
  // and clears every fresh flag. Returns the packet's first byte (its 32-bit little-endian total
  // length comes first), valid until the next build or the plant's end; null when nothing was
  // selected. An allocation failure propagates, with no flag left set. Worker thread only.
  const unsigned char* buildPacket(bool randomSelection);

  // The width that generation and encoding give a type: its row of the kinds table, and 8 (a
  // double) for a type outside the eleven names. Never adds a row.
  std::int32_t widthOf(const std::string& type) const;

  // The bytes of a packet carrying every channel and point, summed in 64 bits; 0 before a
  // successful parse(). Defined with the layout (plant_layout.cpp).
  std::int64_t fullPacketSize() const;

  const std::forward_list<Channel>& getChannels() const { return channels; }
  // For the flags and values only: the layout resolved by parse() points into these lists and
  // holds what it read from names, types and bounds, so records are never added or removed and
  // those fields never change after parse().
  std::forward_list<Channel>& getChannels() { return channels; }
  const std::map<std::string, std::int32_t>& getKinds() const { return kinds; }
  const unsigned char* getPacket() const { return packet.get(); }

 private:
  void clearFresh();
  // Fills pointLayout and channelLayout from the lists, which hold pointCount points in all;
  // defined in plant_layout.cpp.
  void resolveLayout(std::size_t pointCount);
  // The parsing report on standard output: a line per channel and per point.
  void printReport() const;

  const Json* const description;  // owned by the Controller, which outlives the plant
  std::forward_list<Channel> channels;
  std::map<std::string, std::int32_t> kinds;  // kKinds as a map: exactly eleven rows
  std::unique_ptr<unsigned char[]> packet;    // the current packet, or null

  // What generation and encoding would otherwise look up on every build, resolved once by a
  // successful parse() (the lists never change afterwards, and their nodes never move). Flat
  // arrays in list order, so that a build walks them by index and the memory of the next records
  // is requested before the current one is done, instead of one list node after another.
  //
  // Per point: the point itself; the bounds of its draw, already truncated, clamped and ordered
  // (for an integer kind whole numbers in the 32-bit range, held exactly); its width in the kinds
  // table; the bytes of its name that a packet carries; and whether high - low overflows. Per
  // channel: the channel, those bytes of its name, and the span of its points.
  struct PointLayout {
    Point* point;
    double low;
    double high;
    std::int32_t nameLength;
    std::int8_t width;
    bool wide;
  };
  struct ChannelLayout {
    Channel* channel;
    std::size_t firstPoint;
    std::size_t endPoint;
    std::int32_t nameLength;
  };
  std::vector<PointLayout> pointLayout;
  std::vector<ChannelLayout> channelLayout;  // one per channel once parsed
};

}  // namespace velquor

#endif  // VELQUOR_CONFIG_PLANT_H_
