#include "replay/fault_injector.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "format/draw_range.h"
#include "format/little_endian.h"
#include "format/whole_number.h"
#include "format/wire_format.h"

namespace velquor {

namespace {

bool isValueFault(FaultKind kind) {
  return kind == FaultKind::value || kind == FaultKind::outOfRange || kind == FaultKind::stuck ||
         kind == FaultKind::spike;
}

}  // namespace

FaultInjector::FaultInjector(Scenario scenarioIn, PlantDescription description)
    : scenario(std::move(scenarioIn)), decoder(std::move(description)), engine(scenario.seed) {
  const PlantDescription& plant = decoder.getDescription();
  std::size_t points = 0;
  for (const ChannelView channel : plant.getChannels()) {
    firstPoint.push_back(points);
    points += channel.getPointCount();
  }
  lastValue.resize(points);
  for (const ChannelView channel : plant.getChannels()) {
    for (const PointView point : channel.getPoints()) {
      const IntegerDrawRange ints = integerDrawRange(point.getMin(), point.getMax());
      const RealDrawRange reals = realDrawRange(point.getMin(), point.getMax());
      ranges.push_back(
          {static_cast<double>(ints.low), static_cast<double>(ints.high), reals.low, reals.high});
    }
  }
  for (const ScenarioFault& fault : scenario.faults) {
    Target target;
    target.points.resize(points);
    for (const ChannelView channel : plant.getChannels()) {
      if (fault.channel.has_value() && channel.getName() != *fault.channel) continue;
      for (const PointView point : channel.getPoints()) {
        if (fault.point.has_value() && point.getName() != *fault.point) continue;
        target.points[firstPoint[channel.getIndex()] + point.getIndex()] = true;
      }
    }
    targets.push_back(std::move(target));
    counts.push_back(FaultCount{fault.kind, 0, 0});
    keepsLast =
        keepsLast || fault.kind == FaultKind::duplicate || fault.kind == FaultKind::malformed;
    touchesValues = touchesValues || isValueFault(fault.kind);
    remembers = remembers || fault.kind == FaultKind::stuck;
  }
  for (const ScenarioShape& shape : scenario.shapes) {
    Target target;
    target.points.resize(points);
    for (const ChannelView channel : plant.getChannels()) {
      if (shape.channel.has_value() && channel.getName() != *shape.channel) continue;
      for (const PointView point : channel.getPoints()) {
        if (shape.point.has_value() && point.getName() != *shape.point) continue;
        target.points[firstPoint[channel.getIndex()] + point.getIndex()] = true;
      }
    }
    shapeTargets.push_back(std::move(target));
    walks.emplace_back(shape.kind == ShapeKind::randomWalk ? points : 0,
                       std::numeric_limits<double>::quiet_NaN());
    walkTimes.emplace_back(shape.kind == ShapeKind::randomWalk ? points : 0, 0.0);
    touchesValues = true;
  }
  active.resize(scenario.faults.size());
}

double FaultInjector::shapeValue(std::size_t index, std::size_t point, double seconds, double low,
                                 double high) {
  constexpr double kTwoPi = 6.283185307179586;
  const ScenarioShape& shape = scenario.shapes[index];
  const double middle = low + (high - low) / 2.0;
  switch (shape.kind) {
    case ShapeKind::constant:
      return shape.value.value_or(middle);
    case ShapeKind::ramp:
      if (shape.period > 0.0) {
        const double phase = seconds / shape.period - std::floor(seconds / shape.period);
        return low + (high - low) * phase;
      }
      return std::min(high, low + shape.rate * seconds);
    case ShapeKind::sine:
      return middle + (high - low) / 2.0 * std::sin(kTwoPi * seconds / shape.period);
    case ShapeKind::square: {
      const double phase = seconds / shape.period - std::floor(seconds / shape.period);
      return phase < 0.5 ? high : low;
    }
    case ShapeKind::step:
      return seconds < shape.at ? low : high;
    case ShapeKind::randomWalk: {
      double& value = walks[index][point];
      double& last = walkTimes[index][point];
      if (std::isnan(value)) {
        value = middle;
      } else {
        const double unit = static_cast<double>(walkEngine() >> 11) * 0x1.0p-53;
        value += (2.0 * unit - 1.0) * shape.rate * std::max(0.0, seconds - last);
        value = std::clamp(value, low, high);
      }
      last = seconds;
      return value;
    }
  }
  return middle;
}

double FaultInjector::draw() {
  // 53 bits of the engine's 64: uniform in [0, 1), the same on every platform.
  return static_cast<double>(engine() >> 11) * 0x1.0p-53;
}

bool FaultInjector::acts(const ScenarioFault& fault, std::uint64_t number) {
  if (fault.kind == FaultKind::stuck) {
    // Its window: packets from "from" on, "packets" of them.
    if (number < *fault.from || number - *fault.from >= fault.packets) return false;
  } else {
    if (fault.at.has_value() && number != *fault.at) return false;
    if (fault.from.has_value() && number < *fault.from) return false;
  }
  if (fault.every.has_value() && number % *fault.every != 0) return false;
  if (fault.until.has_value() && number > *fault.until) return false;
  if (fault.probability.has_value() && !(draw() < *fault.probability)) return false;
  return true;
}

void FaultInjector::count(std::size_t fault) {
  FaultCount& c = counts[fault];
  if (c.count++ == 0) c.firstPacket = handed + 1;
  if (observer != nullptr) observer->counted(fault, handed + 1);
}

void FaultInjector::decide() {
  if (decided) return;
  decided = true;
  const std::uint64_t number = handed + 1;
  for (std::size_t i = 0; i < scenario.faults.size(); ++i) {
    active[i] = acts(scenario.faults[i], number);
  }
}

RunningTime FaultInjector::waitBefore() {
  double seconds = 0.0;
  for (std::size_t i = 0; i < scenario.faults.size(); ++i) {
    if (!active[i]) continue;
    const ScenarioFault& fault = scenario.faults[i];
    if (fault.kind == FaultKind::stall) {
      seconds += fault.seconds;
      count(i);
    } else if (fault.kind == FaultKind::jitter) {
      seconds += fault.min + (fault.max - fault.min) * draw();
      count(i);
    }
  }
  // A wait longer than a duration holds is the longest one; a stop still ends it.
  const double nanoseconds = seconds * 1e9;
  if (!(nanoseconds < 9223372036854775807.0)) return RunningTime::max();
  return RunningTime(static_cast<std::int64_t>(nanoseconds));
}

const std::vector<unsigned char>* FaultInjector::extra() {
  if (last.empty()) return nullptr;
  for (std::size_t i = 0; i < scenario.faults.size(); ++i) {
    if (!active[i]) continue;
    const ScenarioFault& fault = scenario.faults[i];
    if (fault.kind == FaultKind::duplicate) {
      count(i);
      current = last;
      return &current;
    }
    if (fault.kind == FaultKind::malformed) {
      count(i);
      current = malformed(fault.form);
      last = current;
      return &current;
    }
  }
  return nullptr;
}

bool FaultInjector::fullPacket() {
  for (std::size_t i = 0; i < scenario.faults.size(); ++i) {
    if (active[i] && scenario.faults[i].kind == FaultKind::allChannels) {
      count(i);
      return true;
    }
  }
  return false;
}

std::uint64_t FaultInjector::burstLength() {
  for (std::size_t i = 0; i < scenario.faults.size(); ++i) {
    if (active[i] && scenario.faults[i].kind == FaultKind::burst) {
      // Counted as the burst begins: the packet decided now is its first.
      count(i);
      return scenario.faults[i].packets;
    }
  }
  return 0;
}

PacketBytes FaultInjector::applyValues(PacketBytes packet, RunningTime time) {
  // Decoded only when something may act on its values: a shape, a value fault that acts on this
  // number, or a stuck fault, which remembers the values before its window.
  bool valuesAct = touchesValues && (!scenario.shapes.empty() || remembers);
  for (std::size_t i = 0; i < scenario.faults.size() && !valuesAct; ++i) {
    valuesAct = active[i] && isValueFault(scenario.faults[i].kind);
  }
  if (valuesAct) {
    // The draw range of a slot's point.
    const auto rangeOf = [this](const ValueSlot& slot) {
      const DrawRanges& r = ranges[slot.point];
      return slot.integer ? std::pair<double, double>(r.intLow, r.intHigh)
                          : std::pair<double, double>(r.realLow, r.realHigh);
    };
    // A packet the source gives undecodable (a recorded one may be) holds no value to act on:
    // it is handed over as it is.
    DecodedPacket decoded;
    try {
      decoded = decoder.decode(packet.data(), packet.size());
    } catch (const DecodeError&) {
      decoded.channels.clear();
    }
    std::vector<ValueSlot>& slots = slotsKept;
    slots.clear();
    std::size_t offset = kPacketHeaderSize;
    for (const DecodedChannel& channel : decoded.channels) {
      offset += static_cast<std::size_t>(
          channelRecordSize(static_cast<std::int64_t>(channel.name.size())));
      for (const DecodedPoint& point : channel.points) {
        offset += point.name.size() + 1;
        ValueSlot slot;
        slot.offset = offset;
        slot.point = firstPoint[channel.index] + point.index;
        slot.integer = std::holds_alternative<std::int32_t>(point.value);
        slot.value = point.value;
        slots.push_back(slot);
        offset += slot.integer ? kIntegerWidth : kRealWidth;
      }
    }
    bool changed = false;
    current.assign(packet.begin(), packet.end());
    const double seconds = std::chrono::duration<double>(time).count();
    for (std::size_t i = 0; i < scenario.shapes.size(); ++i) {
      const ScenarioShape& shape = scenario.shapes[i];
      for (ValueSlot& slot : slots) {
        if (!shapeTargets[i].points[slot.point]) continue;
        const auto [low, high] = rangeOf(slot);
        const double value =
            shapeValue(i, slot.point, seconds, shape.low.value_or(low), shape.high.value_or(high));
        if (slot.integer) {
          slot.value = truncateToInt32(value);
          storeInt32(current.data() + slot.offset, std::get<std::int32_t>(slot.value));
        } else {
          slot.value = value;
          storeDouble(current.data() + slot.offset, value);
        }
        changed = true;
      }
    }
    for (std::size_t i = 0; i < scenario.faults.size(); ++i) {
      const ScenarioFault& fault = scenario.faults[i];
      if (!isValueFault(fault.kind)) continue;
      if (!active[i] && fault.kind != FaultKind::stuck) continue;
      bool acted = false;
      for (ValueSlot& slot : slots) {
        if (!targets[i].points[slot.point]) continue;
        if (fault.kind == FaultKind::stuck && !active[i]) {
          // Outside its window the fault only remembers the value it will repeat.
          lastValue[slot.point] = slot.value;
          continue;
        }
        if (!active[i]) continue;
        std::optional<PointValue> value;
        const auto [low, high] = rangeOf(slot);
        const double range = high - low > 0.0 ? high - low : 1.0;
        const auto asValue = [&slot](double number) -> PointValue {
          if (slot.integer) return truncateToInt32(number);
          return number;
        };
        const double was = slot.integer ? static_cast<double>(std::get<std::int32_t>(slot.value))
                                        : std::get<double>(slot.value);
        switch (fault.kind) {
          case FaultKind::value:
            switch (fault.choice) {
              case ValueChoice::number:
                value = asValue(fault.number);
                break;
              case ValueChoice::nan:
                value = std::numeric_limits<double>::quiet_NaN();
                break;
              case ValueChoice::inf:
                value = std::numeric_limits<double>::infinity();
                break;
              case ValueChoice::negativeInf:
                value = -std::numeric_limits<double>::infinity();
                break;
              case ValueChoice::negativeZero:
                value = -0.0;
                break;
              case ValueChoice::min:
                value = asValue(low);
                break;
              case ValueChoice::max:
                value = asValue(high);
                break;
              case ValueChoice::intMin:
                value = std::numeric_limits<std::int32_t>::min();
                break;
              case ValueChoice::intMax:
                value = std::numeric_limits<std::int32_t>::max();
                break;
            }
            break;
          case FaultKind::outOfRange:
            value =
                asValue(draw() < 0.5 ? low - fault.factor * range : high + fault.factor * range);
            break;
          case FaultKind::spike:
            value = asValue(was + fault.factor * range);
            break;
          case FaultKind::stuck:
            value = lastValue[slot.point];
            break;
          default:
            break;
        }
        if (!value.has_value()) continue;
        // A value of the other width than the slot's cannot be written; the reader refused those.
        if (slot.integer && std::holds_alternative<std::int32_t>(*value)) {
          storeInt32(current.data() + slot.offset, std::get<std::int32_t>(*value));
        } else if (!slot.integer && std::holds_alternative<double>(*value)) {
          storeDouble(current.data() + slot.offset, std::get<double>(*value));
        } else {
          continue;
        }
        acted = true;
        changed = true;
      }
      if (acted) count(i);
    }
    if (changed) packet = PacketBytes(current.data(), current.size());
  }
  if (keepsLast) {
    last.assign(packet.begin(), packet.end());
    lastGood = last;
  }
  return packet;
}

std::vector<unsigned char> FaultInjector::malformed(MalformedForm form) const {
  const std::vector<unsigned char>& good = lastGood;
  if (form == MalformedForm::emptyChannel || form == MalformedForm::unknownPoint) {
    // These two are made from the packet's first records; a packet before that does not decode
    // (a recorded one may not) has none, and is cut instead.
    try {
      decoder.decode(good);
    } catch (const DecodeError&) {
      form = MalformedForm::cut;
    }
  }
  std::vector<unsigned char> bytes;
  const auto size = static_cast<std::int32_t>(good.size());
  switch (form) {
    case MalformedForm::lengthShort:
      bytes = good;
      storeInt32(bytes.data(), size - 1);
      break;
    case MalformedForm::lengthLong:
      bytes = good;
      storeInt32(bytes.data(), size + 1);
      break;
    case MalformedForm::noChannel:
      bytes.assign(good.begin(), good.begin() + kPacketHeaderSize);
      storeInt32(bytes.data(), kPacketHeaderSize);
      storeInt32(bytes.data() + kCountSize, 0);
      break;
    case MalformedForm::emptyChannel: {
      // The first channel's record alone, with no point after it.
      const DecodedPacket decoded = decoder.decode(good);
      const std::size_t end =
          kPacketHeaderSize + static_cast<std::size_t>(channelRecordSize(
                                  static_cast<std::int64_t>(decoded.channels.front().name.size())));
      bytes.assign(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(end));
      storeInt32(bytes.data(), static_cast<std::int32_t>(end));
      storeInt32(bytes.data() + kCountSize, 1);
      storeInt32(bytes.data() + kPacketHeaderSize, 0);
      break;
    }
    case MalformedForm::unknownPoint: {
      // The first point's name with '?' added until its channel holds no point of that name.
      const DecodedPacket decoded = decoder.decode(good);
      const DecodedChannel& channel = decoded.channels.front();
      const std::size_t nameAt =
          kPacketHeaderSize + static_cast<std::size_t>(channelRecordSize(
                                  static_cast<std::int64_t>(channel.name.size())));
      const std::string_view oldName = channel.points.front().name;
      std::string name(oldName);
      const ChannelView described = decoder.getDescription().getChannel(channel.index);
      const auto held = [&described](std::string_view candidate) {
        for (const PointView point : described.getPoints()) {
          if (packetName(point.getName()) == candidate) return true;
        }
        return false;
      };
      do {
        name += '?';
      } while (held(name));
      bytes.assign(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(nameAt));
      bytes.insert(bytes.end(), name.begin(), name.end());
      bytes.insert(bytes.end(), good.begin() + static_cast<std::ptrdiff_t>(nameAt + oldName.size()),
                   good.end());
      storeInt32(bytes.data(), static_cast<std::int32_t>(bytes.size()));
      break;
    }
    case MalformedForm::cut:
      // The first half, its length field still the whole packet's.
      bytes.assign(good.begin(), good.begin() + std::max<std::ptrdiff_t>(1, size / 2));
      break;
  }
  return bytes;
}

}  // namespace velquor
