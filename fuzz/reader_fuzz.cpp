// Fuzz target: the streaming configuration reader against the tree reading it replaced.
//
// The first byte picks the plant (index byte % 10) and the size of the pieces the text is fed in
// (1 to 64 bytes); the rest is the configuration text. The same bytes go to both readers, and
// any difference aborts:
//  - read whole, keeping the plant's description, every description, or (as a lone description)
//    the root: the same verdict, on failure the same parser message, on success the same model;
//  - read in pieces: the same verdict and model as read whole (not always the same message: the
//    JSON library names a bad surrogate escape differently when it spans two pieces, which only
//    the controller meets, and the controller shows no parser message);
//  - through the controller's whole preparation from an in-memory file: the same failure text
//    as the tree-based preparation gives, or, when both succeed, a plant holding exactly the
//    channels and points of the tree's description.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <forward_list>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>

#include "config/configuration_model.h"
#include "config/configuration_reader.h"
#include "config/controller.h"
#include "config/plant.h"
#include "memory_file.h"
#include "support/tree_reading.h"

namespace velquor::fuzz {
namespace {

[[noreturn]] void breach(const char* property, const std::string& streamed,
                         const std::string& tree) {
  std::fprintf(stderr, "reader_fuzz: %s\n--- streamed:\n%s\n--- tree:\n%s\n", property,
               streamed.c_str(), tree.c_str());
  std::abort();
}

void requireSame(const char* property, const std::string& streamed, const std::string& tree) {
  if (streamed != tree) breach(property, streamed, tree);
}

// Made on the first input, destroyed at exit, before the standard streams' final flush.
struct Setup {
  Setup() : saved(std::cout.rdbuf(&sink)) {}
  ~Setup() { std::cout.rdbuf(saved); }
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  NullBuffer sink;
  std::streambuf* saved;
  MemoryFile file{"velquor-reader-fuzz"};
};

// A verdict, a message and a model as one text, so that one comparison covers all three.
std::string outcome(bool valid, const std::string& error, const ConfigurationModel& model) {
  return valid ? "valid\n" + testing::describeModel(model) : "invalid: " + error;
}

std::string streamedWhole(std::string_view text, std::size_t kept, ConfigurationReader::Root root) {
  ConfigurationModel model;
  std::string error;
  const bool valid = readConfiguration(text, model, kept, root, &error);
  return outcome(valid, error, model);
}

std::string streamedInPieces(std::string_view text, std::size_t kept,
                             ConfigurationReader::Root root, std::size_t piece) {
  ConfigurationModel model;
  ConfigurationReader reader(model, kept, root);
  for (std::size_t at = 0; at < text.size(); at += piece) {
    reader.feed(text.data() + at, std::min(piece, text.size() - at));
  }
  const bool valid = reader.finish();
  return outcome(valid, std::string(), model);
}

std::string byTree(std::string_view text, std::size_t kept, ConfigurationReader::Root root) {
  ConfigurationModel model;
  std::string error;
  const bool valid = testing::readConfigurationByTree(text, model, kept, root, &error);
  return outcome(valid, error, model);
}

void compareReads(std::string_view text, std::size_t kept, ConfigurationReader::Root root,
                  std::size_t piece) {
  const std::string whole = streamedWhole(text, kept, root);
  requireSame("the streamed read matches the tree read", whole, byTree(text, kept, root));
  requireSame("a read in pieces matches the read whole", streamedInPieces(text, kept, root, piece),
              streamedInPieces(text, kept, root, text.size() + 1));
}

// The plant's channels and points, and those of the one description a model kept, in one form.
std::string describePlant(const Plant& plant) {
  std::ostringstream out;
  out.precision(17);
  for (const Channel& channel : plant.getChannels()) {
    out << "channel '" << channel.name << "'\n";
    for (const Point& point : channel.points) {
      out << "point '" << point.name << "' '" << point.type << "' " << point.min << " " << point.max
          << "\n";
    }
  }
  return out.str();
}

std::string describeDescription(const ConfigurationModel& model) {
  std::ostringstream out;
  out.precision(17);
  const DescriptionRecord& description = model.descriptions.at(0);
  for (std::uint32_t c = description.firstChannel; c < description.endChannel; ++c) {
    const ChannelRecord& channel = model.channels[c];
    out << "channel '" << model.channelName(channel) << "'\n";
    for (std::uint32_t i = channel.firstPoint; i < channel.endPoint; ++i) {
      out << "point '" << model.points.name(i) << "' '" << model.typeNames[model.points.types[i]]
          << "' " << model.points.min[i] << " " << model.points.max[i] << "\n";
    }
  }
  return out.str();
}

void comparePreparations(Setup& setup, std::string_view text, std::int32_t plantIndex) {
  setup.file.write(text);
  Controller controller(setup.file.getPath(), plantIndex);
  const bool prepared = controller.prepare();
  const std::string expected = testing::preparationFailureByTree(text, plantIndex);
  requireSame("the preparation fails as the tree-based one did", controller.getErrorStream().str(),
              expected);
  if (!prepared) return;
  ConfigurationModel model;
  testing::readConfigurationByTree(text, model, static_cast<std::size_t>(plantIndex));
  requireSame("the prepared plant holds the tree's description",
              describePlant(*controller.getPlant()), describeDescription(model));
}

}  // namespace
}  // namespace velquor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velquor;
  using namespace velquor::fuzz;
  static Setup setup;
  if (size == 0) return 0;
  const auto plantIndex = static_cast<std::int32_t>(data[0] % 10);
  const std::size_t piece = 1 + (data[0] >> 2);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  compareReads(text, static_cast<std::size_t>(plantIndex), ConfigurationReader::Root::configuration,
               piece);
  compareReads(text, ConfigurationReader::kEveryDescription,
               ConfigurationReader::Root::configuration, piece);
  compareReads(text, 0, ConfigurationReader::Root::description, piece);
  comparePreparations(setup, text, plantIndex);
  return 0;
}
