// Generated configuration texts for the benchmarks: plants that look like real ones (tagged
// point names such as "TI-1203 Water outlet", channels named after plant sections, ranges that
// fit the quantity) and that use all eleven measurement kinds in turn, laid out one point per
// line as the bundled example is.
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

// Appends one channel of pointsPerChannel points; channel is its zero-based number in the plant,
// firstPoint the plant-wide number of its first point (which picks the kinds in turn).
inline void appendChannel(std::string& text, std::int64_t channel, std::int64_t firstPoint,
                          std::int64_t pointsPerChannel) {
  const std::string number = std::to_string(channel + 1);
  text += "          {\n            \"Name\": \"";
  text += kSections[static_cast<std::size_t>(channel) % kSections.size()];
  text += ' ';
  text += number;
  text += "\",\n            \"Points\": [\n";
  for (std::int64_t i = 0; i < pointsPerChannel; ++i) {
    const PointTemplate& kind =
        kPointTemplates[static_cast<std::size_t>(firstPoint + i) % kPointTemplates.size()];
    text += "              { \"Name\": \"";
    text += kind.tag;
    text += '-';
    text += number;
    text += i < 9 ? "0" : "";
    text += std::to_string(i + 1);
    text += ' ';
    text += kind.what;
    text += "\", \"Type\": \"";
    text += kind.type;
    text += "\", \"Min\": ";
    text += kind.min;
    text += ", \"Max\": ";
    text += kind.max;
    text += i + 1 < pointsPerChannel ? " },\n" : " }\n";
  }
  text += "            ]\n          }";
}

inline constexpr const char* kConfigHead =
    "{\n  \"Plants\": {\n    \"Number of plants\": 1,\n    \"Descriptions\": [\n      {\n"
    "        \"Name\": \"Generated plant\",\n        \"Channels\": [\n";
inline constexpr const char* kConfigTail = "\n        ]\n      }\n    ]\n  }\n}\n";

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
inline std::string plantConfigOfSize(std::size_t bytes) {
  constexpr std::int64_t kPointsPerChannel = 20;
  std::string text = kConfigHead;
  for (std::int64_t channel = 0; text.size() < bytes; ++channel) {
    if (channel > 0) text += ",\n";
    appendChannel(text, channel, channel * kPointsPerChannel, kPointsPerChannel);
  }
  text += kConfigTail;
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
