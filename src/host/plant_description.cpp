#include "velquor/plant_description.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "config/configuration_model.h"
#include "config/configuration_reader.h"
#include "format/wire_format.h"
#include "host/regular_file.h"
#include "host/text.h"

namespace velquor {

namespace {

// The system's words for the errno of the call that just failed.
std::string systemReason() { return std::system_category().message(errno); }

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
    throw ConfigurationError("the configuration is not valid JSON: " + parseError);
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
    throw ConfigurationError(concat("plant number ", plantNumber, " is outside 1 to 10"));
  }
  const auto index = static_cast<std::size_t>(plantNumber - 1);
  ConfigurationModel model = readModel(text, index);
  if (model.numberOfPlants < plantNumber) {
    throw ConfigurationError(concat("plant number ", plantNumber, " is above the ",
                                    model.numberOfPlants,
                                    " plants that \"Number of plants\" declares"));
  }
  if (index >= model.descriptionCount) {
    throw ConfigurationError(concat("\"Descriptions\" holds ", model.descriptionCount,
                                    " entries, fewer than the plant number ", plantNumber));
  }
  PlantDescription plant = descriptionOf(model, model.descriptions.front());
  if (plant.channels.empty()) {
    throw ConfigurationError(
        concat("plant ", plantNumber, " ", quoted(plant.name), " has no channel"));
  }
  // The module refuses a plant whose full packet would not fit its 32-bit length field.
  std::int64_t fullSize = kPacketHeaderSize;
  for (std::size_t i = 0; i < plant.channels.size(); ++i) {
    const ChannelDescription& channel = plant.channels[i];
    if (channel.points.empty()) {
      throw ConfigurationError(concat("channel ", i + 1, " ", quoted(channel.name), " of plant ",
                                      plantNumber, " ", quoted(plant.name), " has no point"));
    }
    fullSize += channelRecordSize(static_cast<std::int64_t>(channel.name.size()));
    for (const PointDescription& point : channel.points) {
      fullSize += pointRecordSize(static_cast<std::int64_t>(packetName(point.name).size()),
                                  kindWidth(point.type));
    }
  }
  if (fullSize > std::numeric_limits<std::int32_t>::max()) {
    throw ConfigurationError(
        concat("plant ", plantNumber, " ", quoted(plant.name),
               " is too large: a packet of all its points would exceed 2147483647 bytes"));
  }
  return plant;
}

std::string readConfigurationFile(const std::string& path) {
  const auto refuse = [&path](const std::string& reason) {
    return ConfigurationError("cannot read configuration file " + path + ": " + reason);
  };
  // Asked of the path before anything opens it: opening a FIFO would block until a writer comes,
  // and a device may never end.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw refuse(systemReason());
  if (!S_ISREG(status.st_mode)) throw refuse(notRegular(status.st_mode));

  // Without O_NONBLOCK a FIFO put in the file's place since the check would block the open;
  // the check is repeated on what was opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw refuse(systemReason());
  const FileCloser closer{fd};
  if (::fstat(fd, &status) != 0) throw refuse(systemReason());
  if (!S_ISREG(status.st_mode)) throw refuse(notRegular(status.st_mode));

  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw refuse(systemReason());
    if (n == 0) break;  // shorter than when asked: it was cut meanwhile
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

PlantDescription loadPlantDescription(const std::string& fileName, std::int32_t plantNumber) {
  return readPlantDescription(readConfigurationFile(fileName), plantNumber);
}

}  // namespace velquor
