#include "velquor/plant_description.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "config/configuration_model.h"
#include "config/configuration_reader.h"
#include "config/plant_check.h"
#include "format/wire_format.h"
#include "host/configuration_syntax.h"
#include "host/plant_description_tables.h"
#include "host/regular_file.h"
#include "host/text.h"

namespace velquor {

namespace {

// The same for a path that could not be found: a relative path says where it was looked for.
std::string missingReason(const std::string& path) {
  const int error = errno;
  std::string reason = systemReason(error);
  if (error != ENOENT || path.empty() || path.front() == '/') return reason;
  std::string directory(PATH_MAX, '\0');
  if (::getcwd(directory.data(), directory.size()) == nullptr) return reason;
  directory.resize(directory.find('\0'));
  return reason + " (looked for in the current directory, " + directory + ")";
}

// The module holds a file's size in a signed 32-bit number and refuses a larger file before it
// reads a byte; read whole here, such a file would cost its size in memory.
constexpr off_t kLargestFile = std::numeric_limits<std::int32_t>::max();

std::string tooLarge() { return systemReason(EFBIG) + " (2 GiB or more)"; }

// The pieces a file is fed to the reader in, so that a read holds the description rather than
// the text.
constexpr std::size_t kPieceSize = std::size_t{1} << 20;

// An entry of "Descriptions" that no file reaches: a read that keeps it keeps no description.
constexpr std::size_t kNoDescription = ConfigurationReader::kEveryDescription - 1;

// The configuration file at a path, open for reading once it has passed the checks that
// readConfigurationFile documents; closed with the object.
class ConfigurationFile {
 public:
  explicit ConfigurationFile(const std::string& path) : path(path) {
    // Asked of the path before anything opens it: opening a FIFO would block until a writer
    // comes, and a device may never end.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) throw refuse(missingReason(path));
    if (!S_ISREG(status.st_mode)) throw refuse(notRegular(status.st_mode));
    if (status.st_size > kLargestFile) throw refuse(tooLarge());

    // Without O_NONBLOCK a FIFO put in the file's place since the check would block the open;
    // the check is repeated on what was opened.
    descriptor.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor.fd < 0) throw refuse(systemReason(errno));
    if (::fstat(descriptor.fd, &status) != 0) throw refuse(systemReason(errno));
    if (!S_ISREG(status.st_mode)) throw refuse(notRegular(status.st_mode));
    if (status.st_size > kLargestFile) throw refuse(tooLarge());
    size = static_cast<std::size_t>(status.st_size);
  }
  ConfigurationFile(const ConfigurationFile&) = delete;
  ConfigurationFile& operator=(const ConfigurationFile&) = delete;

  // The size the system gave when the file was opened; the reads stop there.
  std::size_t getSize() const { return size; }

  // The next bytes, up to count; fewer only at the end, 0 after it. A file cut since it was
  // opened ends early.
  std::size_t read(char* into, std::size_t count) {
    count = std::min(count, size - done);
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = ::read(descriptor.fd, into + got, count - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw refuse(systemReason(errno));
      if (n == 0) {
        size = done + got;  // shorter than when asked: it was cut meanwhile
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    done += got;
    return got;
  }

 private:
  ConfigurationError refuse(const std::string& reason) const {
    return ConfigurationError("cannot read configuration file " + path + ": " + reason);
  }

  // Closes the file however the object ends, a constructor that throws included.
  struct Descriptor {
    int fd = -1;
    ~Descriptor() {
      if (fd >= 0) ::close(fd);
    }
  };

  const std::string& path;  // the caller's, which outlives the object
  Descriptor descriptor;
  std::size_t size = 0;
  std::size_t done = 0;
};

// The text through the module's own reader, so that it means here what it means to the module
// (the text ends at its first NUL, the later of two equal keys counts, and so on); keeps the
// description kept, or every one.
ConfigurationModel readModel(std::string_view text, std::size_t kept) {
  ConfigurationModel model;
  std::string parseError;
  if (!readConfiguration(text, model, kept, ConfigurationReader::Root::configuration,
                         &parseError)) {
    throw syntaxError("the configuration is not valid JSON: " + parseError, text, parseError);
  }
  return model;
}

void checkPlantNumber(std::int32_t plantNumber) {
  if (!isPlantNumberInRange(plantNumber)) {
    throw PlantRefusedError(concat("plant number ", plantNumber, " is outside 1 to 10"),
                            PlantRefusal::numberOutOfRange);
  }
}

// The plant of a model read keeping only its description, checked as the preparation checks it.
PlantDescription describePlant(ConfigurationModel& model, std::int32_t plantNumber) {
  const PlantVerdict verdict = checkPlant(model, plantNumber - 1);
  const auto plantName = [&] { return quoted(model.descriptions.front().name); };
  switch (verdict.fault) {
    case PlantFault::none:
      break;
    case PlantFault::aboveDeclared:
      throw PlantRefusedError(
          concat("plant number ", plantNumber, " is above the ", model.numberOfPlants,
                 " plants that \"Number of plants\" declares"),
          PlantRefusal::aboveDeclared);
    case PlantFault::noDescriptions:
    case PlantFault::beyondDescriptions:
      throw PlantRefusedError(concat("\"Descriptions\" holds ", model.descriptionCount,
                                     " entries, fewer than the plant number ", plantNumber),
                              PlantRefusal::noDescription);
    case PlantFault::noChannel:
      throw PlantRefusedError(concat("plant ", plantNumber, " ", plantName(), " has no channel"),
                              PlantRefusal::noChannel);
    case PlantFault::channelWithoutPoint: {
      const DescriptionRecord& description = model.descriptions.front();
      const ChannelRecord& channel = model.channels[description.firstChannel + verdict.channel];
      throw PlantRefusedError(
          concat("channel ", verdict.channel + 1, " ", quoted(model.channelName(channel)),
                 " of plant ", plantNumber, " ", plantName(), " has no point"),
          PlantRefusal::channelWithoutPoint);
    }
    case PlantFault::packetTooLarge:
      throw PlantRefusedError(
          concat("plant ", plantNumber, " ", plantName(),
                 " is too large: a packet of all its points would exceed 2147483647 bytes"),
          PlantRefusal::packetTooLarge);
  }
  return PlantDescriptionTables::fromModel(model, model.descriptions.front());
}

// loadPlantDescription over the whole text at once.
PlantDescription loadWhole(const std::string& fileName, std::int32_t plantNumber) {
  const std::string text = readConfigurationFile(fileName);
  try {
    return readPlantDescription(text, plantNumber);
  } catch (const ConfigurationSyntaxError& failure) {
    throw ConfigurationSyntaxError(failure.describeAt(fileName), failure.getLine(),
                                   failure.getColumn(), failure.getReason());
  }
}

}  // namespace

ConfigurationError::ConfigurationError(const std::string& what) : std::runtime_error(what) {}
ConfigurationError::~ConfigurationError() = default;

ConfigurationSyntaxError::ConfigurationSyntaxError(const std::string& what, std::size_t line,
                                                   std::size_t column, std::string reason)
    : ConfigurationError(what), line(line), column(column), reason(std::move(reason)) {}
ConfigurationSyntaxError::~ConfigurationSyntaxError() = default;

std::string ConfigurationSyntaxError::describeAt(const std::string& path) const {
  return concat(path, ":", line, ":", column, ": ", reason);
}

PlantRefusedError::PlantRefusedError(const std::string& what, PlantRefusal refusal)
    : ConfigurationError(what), refusal(refusal) {}
PlantRefusedError::~PlantRefusedError() = default;

std::int32_t valueWidth(std::string_view type) { return kindWidth(type); }

bool isKnownType(std::string_view type) { return findKind(type) != nullptr; }

PlantsConfiguration readConfiguration(std::string_view text) {
  ConfigurationModel model = readModel(text, ConfigurationReader::kEveryDescription);
  PlantsConfiguration configuration;
  configuration.numberOfPlants = model.numberOfPlants;
  configuration.numberOfPlantsText = std::move(model.numberOfPlantsText);
  configuration.descriptions.reserve(model.descriptions.size());
  for (DescriptionRecord& record : model.descriptions) {
    configuration.descriptions.push_back(PlantDescriptionTables::fromModel(model, record));
  }
  return configuration;
}

PlantsConfiguration readDeclaredPlants(std::string_view text) {
  ConfigurationModel model = readModel(text, kNoDescription);
  PlantsConfiguration configuration;
  configuration.numberOfPlants = model.numberOfPlants;
  configuration.numberOfPlantsText = std::move(model.numberOfPlantsText);
  return configuration;
}

PlantDescription readPlantDescription(std::string_view text, std::int32_t plantNumber) {
  checkPlantNumber(plantNumber);
  ConfigurationModel model = readModel(text, static_cast<std::size_t>(plantNumber - 1));
  return describePlant(model, plantNumber);
}

std::string readConfigurationFile(const std::string& path) {
  ConfigurationFile file(path);
  std::string text(file.getSize(), '\0');
  text.resize(file.read(text.data(), text.size()));
  return text;
}

PlantDescription loadPlantDescription(const std::string& fileName, std::int32_t plantNumber) {
  ConfigurationModel model;
  bool valid = false;
  {
    ConfigurationFile file(fileName);
    checkPlantNumber(plantNumber);
    ConfigurationReader reader(model, static_cast<std::size_t>(plantNumber - 1));
    const std::size_t pieceSize = std::min(file.getSize(), kPieceSize);
    const auto piece = std::make_unique<char[]>(pieceSize);
    while (const std::size_t got = file.read(piece.get(), pieceSize)) reader.feed(piece.get(), got);
    valid = reader.finish();
  }
  // Where a text stops being JSON is found in the whole text, and the message is the one the
  // whole text gives; a file that is no JSON is read again for it.
  if (!valid) return loadWhole(fileName, plantNumber);
  return describePlant(model, plantNumber);
}

}  // namespace velquor
