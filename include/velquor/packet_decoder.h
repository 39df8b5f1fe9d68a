// Packet decoding for loggers: the PacketDecoder that turns the module's measurement packets back
// into channels, points and typed values. Includes plant_description.h, which reads the plant
// descriptions a decoder is built from.
//
// A packet carries no type marks. A 4-byte integer and an 8-byte double are told apart only by
// the point's "Type" in the plant description, so a logger decodes with the description of the
// plant it prepared, read from the same configuration file by readPlantDescription, which applies
// the module's own rules.
//
// Packet layout; every integer is a 32-bit signed little-endian number, every real a
// little-endian IEEE 754 double, and nothing lies between the fields:
//   header   total length (this field included), channel count (at least 1)
//   channel  point count (at least 1), name bytes, NUL, the point records
//   point    name bytes, NUL, value: 4 bytes for "Concentration", "Level", "Quantity" and
//            "Volume", 8 bytes for every other type
// A packet carries any subset of the channels, in description order, and of each channel any
// non-empty subset of its points, in description order. A name is carried up to its first NUL.
//
// A decoded packet's names and types are std::string_view into the description it was decoded
// with, which the packet keeps alive (DecodedPacket::description): they stay valid as long as the
// packet, or a copy of it, lives. A DecodedChannel or DecodedPoint taken out of its packet keeps
// nothing alive; keep the packet, or copy the texts, to hold them longer.
//
// Errors: as everywhere on the host side (see plant_description.h), a refused packet is an
// exception, DecodeError, whose what() is one line without a line end; a decode that returns has
// succeeded.
//
// Thread safety: a PacketDecoder does not change after construction, so any number of threads
// may decode with one at the same time.
//
// This header needs only the standard library and compiles as C++17 and later.
#ifndef VELQUOR_PACKET_DECODER_H_
#define VELQUOR_PACKET_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velquor/host_export.h"
#include "velquor/plant_description.h"

namespace velquor {

// A value as the packet carries it: a 32-bit integer for a width-4 type, a double otherwise.
using PointValue = std::variant<std::int32_t, double>;

struct DecodedPoint {
  std::size_t index = 0;  // position of the matched point in its channel's description
  std::string_view name;  // as the packet carries it: the point's name up to its first NUL
  std::string_view type;  // the matched point's type in the description
  PointValue value;
};

struct DecodedChannel {
  std::size_t index = 0;  // position of the matched channel in the description
  std::string_view name;  // as the packet carries it: the channel's name up to its first NUL
  std::vector<DecodedPoint> points;
};

struct DecodedPacket {
  std::int32_t length = 0;  // the total length field; equals the number of bytes decoded
  std::vector<DecodedChannel> channels;
  // The description it was decoded with, which the names and types above view.
  std::shared_ptr<const PlantDescription> description;
};

// Thrown by PacketDecoder::decode for a packet it refuses. what() is one line without a line
// end that says what is wrong and at which offset.
class VELQUOR_HOST_API DecodeError : public std::runtime_error {
 public:
  explicit DecodeError(const std::string& what);
  ~DecodeError() override;
};

class VELQUOR_HOST_API PacketDecoder {
 public:
  explicit PacketDecoder(PlantDescription description);

  const PlantDescription& getDescription() const;

  // Decodes exactly size bytes from bytes. Refuses a packet that is too short for its header,
  // whose length field differs from size, whose channel or point count is below 1 or above what
  // the description can supply, that holds a name without its NUL, a channel or point that the
  // description lacks or that comes out of order, a value running past the end, or bytes after
  // the last record. Reads nothing outside [bytes, bytes + size), whatever the bytes hold.
  //
  // Repeated names are legal in a description. Records are matched in order, names compared up
  // to their first NUL; a record that does not fit the first entry of its name is tried against
  // the later entries of that name, and the earliest matching that accounts for every byte wins.
  //
  // Throws DecodeError for a refused packet.
  DecodedPacket decode(const unsigned char* bytes, std::size_t size) const;
  DecodedPacket decode(const std::vector<unsigned char>& bytes) const;

 private:
  struct Index;                        // the description and its lookup tables
  class Search;                        // one decode that may have to try several matchings
  std::shared_ptr<const Index> index;  // shared by copies
};

}  // namespace velquor

#endif  // VELQUOR_PACKET_DECODER_H_
