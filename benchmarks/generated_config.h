// Generated configuration texts for the benchmarks: plants that look like real ones (tagged
// point names such as "TI-1203 Water outlet", channels named after plant sections, ranges that
// fit the quantity) and that use all eleven measurement kinds in turn, laid out one point per
// line as the bundled example is, or in one of the other layouts below.
#ifndef VELQUOR_BENCHMARKS_GENERATED_CONFIG_H_
#define VELQUOR_BENCHMARKS_GENERATED_CONFIG_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <streambuf>
#include <string>

namespace velquor::bench {

struct PointTemplate {
  const char* tag;
  const char* type;
  const char* what;
  const char* min;
  const char* max;
};

inline constexpr std::array<PointTemplate, 11> kPointTemplates{{
    {"TI", "Temperature", "Water outlet", "60", "120.5"},
    {"PI", "Pressure", "Steam drum", "8.5", "16"},
    {"AI", "Concentration", "Dissolved oxygen", "0", "200"},
    {"VI", "Viscosity", "Fuel oil", "2.5", "40"},
    {"AI", "Turbidity", "Raw water", "0.05", "25"},
    {"LI", "Level", "Drum level", "0", "100"},
    {"CI", "Conductivity", "Feedwater", "0.1", "5"},
    {"FI", "Flow speed", "Feedwater line", "0.2", "3.5"},
    {"QI", "Quantity", "Dosing pump strokes", "0", "5000"},
    {"VI", "Volume", "Tank contents", "0", "25000"},
    {"AI", "pH", "Feedwater pH", "8.8", "9.6"},
}};

inline constexpr std::array<const char*, 8> kSections{
    "Boiler",  "Feedwater tank", "Condensate return", "Cooling tower",
    "Turbine", "Heat exchanger", "Dosing station",    "Water treatment"};

// How a generated configuration is written:
//  - pretty: one point per line, indented, as the bundled example is;
//  - compact: the same content with no whitespace at all, as a program would write it;
//  - digits: compact, with names full of digits ("PT-0000001 sensor 001", "Section 0001") and
//    every Min and Max a real of 17 significant digits, as a program that prints doubles exactly
//    would write them: a text with no long stretch free of digits.
enum class Layout { pretty, compact, digits };

inline constexpr std::array<Layout, 3> kLayouts{Layout::pretty, Layout::compact, Layout::digits};

inline const char* layoutName(Layout layout) {
  switch (layout) {
    case Layout::pretty:
      return "pretty";
    case Layout::compact:
      return "compact";
    case Layout::digits:
      return "digits";
  }
  return "?";
}

namespace generated_detail {

// A number as digits, zero-padded to width.
inline std::string padded(std::int64_t number, std::size_t width) {
  std::string digits = std::to_string(number);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// A real of 17 significant digits in [10^(digitsBeforePoint-1), 10^digitsBeforePoint), drawn from
// seed by a fixed mixing function, so that every run generates the same text.
inline std::string fullPrecisionReal(std::uint64_t seed, std::size_t digitsBeforePoint) {
  std::uint64_t mixed = (seed + 1) * 0x9E3779B97F4A7C15ULL;
  mixed ^= mixed >> 29;
  mixed *= 0xBF58476D1CE4E5B9ULL;
  mixed ^= mixed >> 32;
  constexpr std::uint64_t kLowest = 10000000000000000ULL;  // the smallest of 17 digits
  const std::string digits = std::to_string(kLowest + mixed % (9 * kLowest));
  std::string real = digits.substr(0, digitsBeforePoint);
  real += '.';
  real.append(digits, digitsBeforePoint);
  return real;
}

}  // namespace generated_detail

// Appends one channel of pointsPerChannel points; channel is its zero-based number in the plant,
// firstPoint the plant-wide number of its first point (which picks the kinds in turn).
inline void appendChannel(std::string& text, std::int64_t channel, std::int64_t firstPoint,
                          std::int64_t pointsPerChannel, Layout layout = Layout::pretty) {
  const std::string number = std::to_string(channel + 1);
  const bool pretty = layout == Layout::pretty;
  text += pretty ? "          {\n            \"Name\": \"" : "{\"Name\":\"";
  if (layout == Layout::digits) {
    text += "Section ";
    text += generated_detail::padded(channel + 1, 4);
  } else {
    text += kSections[static_cast<std::size_t>(channel) % kSections.size()];
    text += ' ';
    text += number;
  }
  text += pretty ? "\",\n            \"Points\": [\n" : "\",\"Points\":[";
  for (std::int64_t i = 0; i < pointsPerChannel; ++i) {
    const std::int64_t point = firstPoint + i;
    const PointTemplate& kind =
        kPointTemplates[static_cast<std::size_t>(point) % kPointTemplates.size()];
    text += pretty ? "              { \"Name\": \"" : "{\"Name\":\"";
    text += kind.tag;
    text += '-';
    if (layout == Layout::digits) {
      text += generated_detail::padded(point + 1, 7);
      text += " sensor ";
      text += generated_detail::padded(i + 1, 3);
    } else {
      text += number;
      text += i < 9 ? "0" : "";
      text += std::to_string(i + 1);
      text += ' ';
      text += kind.what;
    }
    text += pretty ? "\", \"Type\": \"" : "\",\"Type\":\"";
    text += kind.type;
    text += pretty ? "\", \"Min\": " : "\",\"Min\":";
    if (layout == Layout::digits) {
      text += generated_detail::fullPrecisionReal(static_cast<std::uint64_t>(point) * 2, 1);
    } else {
      text += kind.min;
    }
    text += pretty ? ", \"Max\": " : ",\"Max\":";
    if (layout == Layout::digits) {
      text += generated_detail::fullPrecisionReal(static_cast<std::uint64_t>(point) * 2 + 1, 4);
    } else {
      text += kind.max;
    }
    if (pretty) {
      text += i + 1 < pointsPerChannel ? " },\n" : " }\n";
    } else {
      text += i + 1 < pointsPerChannel ? "}," : "}";
    }
  }
  text += pretty ? "            ]\n          }" : "]}";
}

inline constexpr const char* kConfigHead =
    "{\n  \"Plants\": {\n    \"Number of plants\": 1,\n    \"Descriptions\": [\n      {\n"
    "        \"Name\": \"Generated plant\",\n        \"Channels\": [\n";
inline constexpr const char* kConfigTail = "\n        ]\n      }\n    ]\n  }\n}\n";
inline constexpr const char* kCompactHead =
    "{\"Plants\":{\"Number of plants\":1,\"Descriptions\":[{\"Name\":\"Generated plant\","
    "\"Channels\":[";
inline constexpr const char* kCompactTail = "]}]}}";

// One plant of channels x pointsPerChannel points.
inline std::string plantConfig(std::int64_t channels, std::int64_t pointsPerChannel) {
  std::string text = kConfigHead;
  for (std::int64_t channel = 0; channel < channels; ++channel) {
    if (channel > 0) text += ",\n";
    appendChannel(text, channel, channel * pointsPerChannel, pointsPerChannel);
  }
  text += kConfigTail;
  return text;
}

// One plant of 20-point channels, as many as make the text at least bytes long.
inline std::string plantConfigOfSize(std::size_t bytes, Layout layout = Layout::pretty) {
  constexpr std::int64_t kPointsPerChannel = 20;
  const bool pretty = layout == Layout::pretty;
  std::string text = pretty ? kConfigHead : kCompactHead;
  for (std::int64_t channel = 0; text.size() < bytes; ++channel) {
    if (channel > 0) text += pretty ? ",\n" : ",";
    appendChannel(text, channel, channel * kPointsPerChannel, kPointsPerChannel, layout);
  }
  text += pretty ? kConfigTail : kCompactTail;
  return text;
}

// A stream buffer that accepts and drops everything: standard output during preparation, whose
// parsing report would otherwise dominate the measurement with terminal I/O.
class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// Sends std::cout into a NullBuffer for the lifetime of the object.
class SilenceStdout {
 public:
  SilenceStdout() : saved(std::cout.rdbuf(&sink)) {}
  ~SilenceStdout() { std::cout.rdbuf(saved); }
  SilenceStdout(const SilenceStdout&) = delete;
  SilenceStdout& operator=(const SilenceStdout&) = delete;

 private:
  NullBuffer sink;
  std::streambuf* saved;
};

}  // namespace velquor::bench

#endif  // VELQUOR_BENCHMARKS_GENERATED_CONFIG_H_
