#include "velquor/plant_description.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>

#include "config/configuration_model.h"
#include "config/configuration_reader.h"
#include "config/plant_check.h"
#include "format/wire_format.h"
#include "host/configuration_syntax.h"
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

// Closes the descriptor it is given when the read ends, however it ends.
struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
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

PlantDescription descriptionOf(const ConfigurationModel& model, DescriptionRecord& record) {
  PlantDescription plant;
  plant.name = std::move(record.name);
  plant.channels.reserve(record.endChannel - record.firstChannel);
  for (std::uint32_t c = record.firstChannel; c < record.endChannel; ++c) {
    const ChannelRecord& channelRecord = model.channels[c];
    ChannelDescription channel;
    channel.name = std::string(model.channelName(channelRecord));
    channel.points.reserve(channelRecord.endPoint - channelRecord.firstPoint);
    for (std::uint32_t i = channelRecord.firstPoint; i < channelRecord.endPoint; ++i) {
      PointDescription point;
      point.name = std::string(model.points.name(i));
      point.type = model.typeNames[model.points.types[i]];
      point.min = model.points.min[i];
      point.max = model.points.max[i];
      channel.points.push_back(std::move(point));
    }
    plant.channels.push_back(std::move(channel));
  }
  return plant;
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
    configuration.descriptions.push_back(descriptionOf(model, record));
  }
  return configuration;
}

PlantDescription readPlantDescription(std::string_view text, std::int32_t plantNumber) {
  if (!isPlantNumberInRange(plantNumber)) {
    throw PlantRefusedError(concat("plant number ", plantNumber, " is outside 1 to 10"),
                            PlantRefusal::numberOutOfRange);
  }
  const std::int32_t index = plantNumber - 1;
  ConfigurationModel model = readModel(text, static_cast<std::size_t>(index));
  const PlantVerdict verdict = checkPlant(model, index);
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
  return descriptionOf(model, model.descriptions.front());
}

std::string readConfigurationFile(const std::string& path) {
  const auto refuse = [&path](const std::string& reason) {
    return ConfigurationError("cannot read configuration file " + path + ": " + reason);
  };
  // Asked of the path before anything opens it: opening a FIFO would block until a writer comes,
  // and a device may never end.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw refuse(missingReason(path));
  if (!S_ISREG(status.st_mode)) throw refuse(notRegular(status.st_mode));
  if (status.st_size > kLargestFile) throw refuse(tooLarge());

  // Without O_NONBLOCK a FIFO put in the file's place since the check would block the open;
  // the check is repeated on what was opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw refuse(systemReason(errno));
  const FileCloser closer{fd};
  if (::fstat(fd, &status) != 0) throw refuse(systemReason(errno));
  if (!S_ISREG(status.st_mode)) throw refuse(notRegular(status.st_mode));
  if (status.st_size > kLargestFile) throw refuse(tooLarge());

  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw refuse(systemReason(errno));
    if (n == 0) break;  // shorter than when asked: it was cut meanwhile
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

PlantDescription loadPlantDescription(const std::string& fileName, std::int32_t plantNumber) {
  const std::string text = readConfigurationFile(fileName);
  try {
    return readPlantDescription(text, plantNumber);
  } catch (const ConfigurationSyntaxError& failure) {
    throw ConfigurationSyntaxError(failure.describeAt(fileName), failure.getLine(),
                                   failure.getColumn(), failure.getReason());
  }
}

}  // namespace velquor
