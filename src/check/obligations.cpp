/*
 * Sorts acknowledgement times into a histogram, reads percentiles back from it, and adds one set
 * of findings to another. bucketOf and upperEndOf mirror each other and must change together,
 * because percentile turns bucket indexes back into times.
 */
#include "check/obligations.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace velquor {

std::size_t AckTimes::bucketOf(std::uint64_t nanoseconds) {
  if (nanoseconds < kSubBuckets) return static_cast<std::size_t>(nanoseconds);
  // For 1000 ns the bit width is 10, so shift is 3, sub is 125 - 64 = 61 and the bucket is 317;
  // upperEndOf(317) gives 1007.
  const std::uint64_t shift = std::bit_width(nanoseconds) - 7;     // the power of two, less 6
  const std::uint64_t sub = (nanoseconds >> shift) - kSubBuckets;  // 0 to 63
  return kSubBuckets + static_cast<std::size_t>(shift * kSubBuckets + sub);
}

std::uint64_t AckTimes::upperEndOf(std::size_t bucket) {
  if (bucket < kSubBuckets) return bucket;
  const std::size_t shift = (bucket - kSubBuckets) / kSubBuckets;
  const std::uint64_t sub = (bucket - kSubBuckets) % kSubBuckets;
  const std::uint64_t lower = (kSubBuckets + sub) << shift;
  return lower + ((std::uint64_t{1} << shift) - 1);
}

void AckTimes::add(std::chrono::nanoseconds time) {
  // A negative time counts as zero; cast directly, it would index past the last bucket.
  const std::uint64_t nanoseconds = time.count() < 0 ? 0 : static_cast<std::uint64_t>(time.count());
  ++buckets[bucketOf(nanoseconds)];
  ++count;
  longest = std::max(longest, std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds)));
}

void AckTimes::merge(const AckTimes& other) {
  for (std::size_t i = 0; i < kBuckets; ++i) buckets[i] += other.buckets[i];
  count += other.count;
  longest = std::max(longest, other.longest);
}

std::chrono::nanoseconds AckTimes::percentile(double fraction) const {
  if (count == 0) return std::chrono::nanoseconds::zero();
  // The rank, from 1, of the time asked for: the smallest that at least fraction of all reach.
  const double wanted = std::ceil(std::clamp(fraction, 0.0, 1.0) * static_cast<double>(count));
  // Rank 0 would be met by bucket 0 even when that is empty. Of 10 times, fraction 0.95 asks for
  // rank 10.
  const std::uint64_t rank = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(wanted));
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < kBuckets; ++i) {
    seen += buckets[i];
    if (seen >= rank) {
      // A lone time of 1000 ns thus yields 1000, not its bucket's 1007.
      return std::min(longest, std::chrono::nanoseconds(static_cast<std::int64_t>(upperEndOf(i))));
    }
  }
  return longest;
}

bool obligationNamed(std::string_view id, Obligation& obligation) {
  for (std::size_t i = 0; i < kObligationCount; ++i) {
    if (id == idOf(static_cast<Obligation>(i))) {
      obligation = static_cast<Obligation>(i);
      return true;
    }
  }
  return false;
}

void Findings::merge(const Findings& other) {
  packets += other.packets;
  for (std::size_t i = 0; i < kObligationCount; ++i) {
    Breach& mine = breaches[i];
    const Breach& theirs = other.breaches[i];
    if (theirs.count == 0) continue;
    // Tested before the counts are added, since zero means no first occurrence is held yet. Merge
    // order therefore decides which message stays, not the lower packet number.
    if (mine.count == 0) {
      mine.firstPacket = theirs.firstPacket;
      mine.message = theirs.message;
    }
    mine.count += theirs.count;
  }
  acknowledgements.merge(other.acknowledgements);
}

}  // namespace velquor
