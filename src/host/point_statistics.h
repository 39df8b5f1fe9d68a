// PointStatistics: what --stats gives at the end of a run, for live runs and replays alike: per
// point of the plant, how many values came and their least, mean, greatest and last value, as a
// table for people (table() here) or as records for programs (RecordWriter::statsRecords).
//
// Rows follow the plant description (every channel, every point, in file order), so a point that
// never came shows a count of 0. Not thread-safe: fed by one thread at a time (the session's
// consumer thread during a live run), read after the run.
#ifndef VELQUOR_HOST_POINT_STATISTICS_H_
#define VELQUOR_HOST_POINT_STATISTICS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "velquor/packet_decoder.h"

namespace velquor {

class PointStatistics {
 public:
  // One per point; the names stay in the description. The four values mean nothing while count
  // is 0.
  struct Row {
    std::uint64_t count = 0;
    double min = 0.0;
    double max = 0.0;
    double sum = 0.0;
    double last = 0.0;

    double mean() const { return sum / static_cast<double>(count); }
  };

  // description must outlive the statistics (the decoder's, which the run keeps).
  explicit PointStatistics(const PlantDescription& description);
  explicit PointStatistics(PlantDescription&&) = delete;  // it would not outlive the statistics

  // Counts every point of a packet decoded with the same description.
  void add(const DecodedPacket& packet);

  // The table, a header line and one line per point, each ending in a line end:
  //   channel   point  type         count  min   mean    max   last
  //   Boiler 1  TI-1   Temperature  12     60.2  88.125  119   101.5
  // Integer types show whole numbers; a mean and real values show up to six significant digits;
  // a point without values shows "-" in the four value columns.
  std::string table() const;

  const PlantDescription& getDescription() const { return description; }
  // The figures of point, of channel of the description.
  const Row& getRow(const ChannelView& channel, const PointView& point) const {
    return rows[firstRow[channel.getIndex()] + point.getIndex()];
  }

 private:
  // The cells of row (channel, point) as the table shows them.
  std::vector<std::string> cells(const ChannelView& channel, const PointView& point,
                                 const Row& row) const;

  const PlantDescription& description;
  std::vector<Row> rows;
  // Index of each channel's first row, by the channel's place in the description.
  std::vector<std::size_t> firstRow;
};

}  // namespace velquor

#endif  // VELQUOR_HOST_POINT_STATISTICS_H_
