// velquor._velquor: the Python face of the host-side library. Every byte of a capture or a packet
// is read by the library's own CaptureReader and PacketDecoder, over its PlantDescription, and a
// recording is checked by its checkRecording; this file only turns their results into Python
// objects and their exceptions into Python ones, so the format keeps its one home.
//
// Texts: names and types become str through the file system's rule (UTF-8, surrogateescape), so
// that a name that is no valid UTF-8 keeps its exact bytes: name.encode("utf-8",
// "surrogateescape") gives them back.
//
// Threads: every call here runs with the GIL held, except the reading and decoding loop of
// Capture.values, verify's checkRecording and ReplacedFile's writes and waits, which hold only
// C++ objects of their own. A Capture, a PlantDescription and the packets they give may be
// shared between Python threads as any Python object is; a ReplacedFile is used by one thread at
// a time.
#include <dlfcn.h>
#include <poll.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "host/replaced_file.h"
#include "host/speed.h"
#include "velquor/capture.h"
#include "velquor/packet_decoder.h"
#include "velquor/plant_description.h"
#include "velquor/recording_check.h"

namespace py = pybind11;

namespace velquor::python {

namespace {

// The Python exception classes, made once at import and kept for the interpreter's life.
struct ErrorClasses {
  py::object base;
  py::object configuration;
  py::object syntax;
  py::object refused;
  py::object decode;
  py::object capture;
  py::object recording;
};

ErrorClasses& errorClasses() {
  // Leaked on purpose: Python objects must not be released after the interpreter has gone.
  static auto* classes = new ErrorClasses();
  return *classes;
}

py::str text(std::string_view bytes) {
  PyObject* object =
      PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (object == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(object);
}

// The bytes of a path or a name as the system takes them: str (through the file system's rule,
// surrogateescape), bytes or os.PathLike.
std::string bytesOf(const py::object& path) {
  const py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
  return std::string(encoded);
}

py::object valueOf(const PointValue& value) {
  if (const auto* integer = std::get_if<std::int32_t>(&value)) return py::int_(*integer);
  return py::float_(std::get<double>(value));
}

const char* captureReasonName(CaptureError::Reason reason) {
  switch (reason) {
    case CaptureError::Reason::cannotOpen:
      return "cannot_open";
    case CaptureError::Reason::notCapture:
      return "not_capture";
    case CaptureError::Reason::unknownVersion:
      return "unknown_version";
    case CaptureError::Reason::damaged:
      return "damaged";
    case CaptureError::Reason::cutOff:
      return "cut_off";
    case CaptureError::Reason::ioFailure:
      return "io_failure";
  }
  return "unknown";
}

const char* refusalName(PlantRefusal refusal) {
  switch (refusal) {
    case PlantRefusal::numberOutOfRange:
      return "number_out_of_range";
    case PlantRefusal::aboveDeclared:
      return "above_declared";
    case PlantRefusal::noDescription:
      return "no_description";
    case PlantRefusal::noChannel:
      return "no_channel";
    case PlantRefusal::channelWithoutPoint:
      return "channel_without_point";
    case PlantRefusal::packetTooLarge:
      return "packet_too_large";
  }
  return "unknown";
}

// Raises an instance of kind with the library's one-line text and the attributes given.
void raise(const py::object& kind, const char* what,
           std::initializer_list<std::pair<const char*, py::object>> attributes = {}) {
  py::object error = kind(text(what));
  for (const auto& [name, value] : attributes) error.attr(name) = value;
  PyErr_SetObject(kind.ptr(), error.ptr());
}

// By value: the signature pybind11's register_exception_translator takes.
void translateErrors(std::exception_ptr failure) {  // NOLINT(performance-unnecessary-value-param)
  const ErrorClasses& classes = errorClasses();
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const ConfigurationSyntaxError& error) {
    raise(classes.syntax, error.what(),
          {{"line", py::int_(error.getLine())},
           {"column", py::int_(error.getColumn())},
           {"reason", text(error.getReason())}});
  } catch (const PlantRefusedError& error) {
    raise(classes.refused, error.what(), {{"refusal", py::str(refusalName(error.getRefusal()))}});
  } catch (const ConfigurationError& error) {
    raise(classes.configuration, error.what());
  } catch (const DecodeError& error) {
    raise(classes.decode, error.what());
  } catch (const RecordingError& error) {
    raise(classes.recording, error.what(), {{"line", py::int_(error.getLine())}});
  } catch (const CaptureError& error) {
    raise(classes.capture, error.what(),
          {{"reason", py::str(captureReasonName(error.getReason()))},
           {"offset", py::int_(error.getOffset())}});
  }
}

// A description with the decoder over it, built once: every decode of its packets shares it.
// The Python objects of its names are made on first use and kept, so a million packets of one
// plant share one str per name instead of making a million.
class Description {
 public:
  explicit Description(PlantDescription description)
      : decoder(std::make_shared<const PacketDecoder>(std::move(description))) {
    const PlantDescription& plant = decoder->getDescription();
    std::size_t points = 0;
    for (const ChannelView channel : plant.getChannels()) {
      firstPoint.push_back(points);
      points += channel.getPointCount();
    }
    channelNames.resize(plant.getChannelCount());
    pointNames.resize(points);
    pointTypes.resize(points);
  }

  const PlantDescription& get() const { return decoder->getDescription(); }
  const PacketDecoder& getDecoder() const { return *decoder; }
  std::shared_ptr<const PacketDecoder> shareDecoder() const { return decoder; }

  // The carried names, as the decoder gives them for the entry it matched.
  const py::object& channelName(const DecodedChannel& channel) {
    py::object& name = channelNames[channel.index];
    if (!name) name = text(channel.name);
    return name;
  }
  const py::object& pointName(const DecodedChannel& channel, const DecodedPoint& point) {
    py::object& name = pointNames[firstPoint[channel.index] + point.index];
    if (!name) name = text(point.name);
    return name;
  }
  const py::object& pointType(const DecodedChannel& channel, const DecodedPoint& point) {
    py::object& type = pointTypes[firstPoint[channel.index] + point.index];
    if (!type) type = text(point.type);
    return type;
  }

  // The entry of the point named name (whole, as the description holds it), optionally in the
  // channel named channelName: its channel's index and its own. Raises KeyError when there is
  // none, ValueError when several match.
  std::pair<std::size_t, std::size_t> find(std::string_view name,
                                           std::optional<std::string_view> channelName) const {
    std::optional<std::pair<std::size_t, std::size_t>> found;
    std::size_t matches = 0;
    for (const ChannelView channel : get().getChannels()) {
      if (channelName && channel.getName() != *channelName) continue;
      for (const PointView point : channel.getPoints()) {
        if (point.getName() != name) continue;
        ++matches;
        if (!found) found = {channel.getIndex(), point.getIndex()};
      }
    }
    if (matches == 0) {
      throw py::key_error(
          py::str("{!r}").format(text(name)).cast<std::string>() + " is no point of " +
          (channelName ? "channel " + py::str("{!r}").format(text(*channelName)).cast<std::string>()
                       : std::string("the description")));
    }
    if (matches > 1) {
      throw py::value_error(py::str("{!r} names {} points; give its channel, or one of "
                                    "description.channels[i].points")
                                .format(text(name), matches)
                                .cast<std::string>());
    }
    return *found;
  }

 private:
  std::shared_ptr<const PacketDecoder> decoder;
  std::vector<std::size_t> firstPoint;  // per channel: its first point's place in the lists below
  std::vector<py::object> channelNames;
  std::vector<py::object> pointNames;
  std::vector<py::object> pointTypes;
};

// A point or a channel of a description, for lookups: what Capture.values takes exactly.
struct DescriptionPoint {
  std::shared_ptr<Description> description;
  std::size_t channel;
  std::size_t point;

  PointView view() const { return description->get().getChannel(channel).getPoint(point); }
};

struct DescriptionChannel {
  std::shared_ptr<Description> description;
  std::size_t channel;
};

struct Point {
  py::object name;
  py::object type;
  py::object value;
  std::size_t index;
};

struct Channel {
  py::object name;
  py::list points;
  std::size_t index;
};

struct Decoded {
  std::int32_t size = 0;
  py::list channels;
};

struct Packet : Decoded {
  std::uint64_t number = 0;
  std::int64_t timeNs = 0;
  std::int32_t plantNumber = 0;
  py::bytes data;
};

void fill(Decoded& out, Description& description, const DecodedPacket& packet) {
  out.size = packet.length;
  for (const DecodedChannel& channel : packet.channels) {
    py::list points(channel.points.size());
    for (std::size_t p = 0; p < channel.points.size(); ++p) {
      const DecodedPoint& point = channel.points[p];
      points[p] =
          py::cast(Point{description.pointName(channel, point),
                         description.pointType(channel, point), valueOf(point.value), point.index});
    }
    out.channels.append(
        py::cast(Channel{description.channelName(channel), std::move(points), channel.index}));
  }
}

std::shared_ptr<Description> loadDescription(const py::object& config, std::int32_t plant) {
  return std::make_shared<Description>(loadPlantDescription(bytesOf(config), plant));
}

// One pass over a capture's records, with a reader of its own: two iterations of one Capture do
// not disturb each other. A capture is read again for each pass, so it must be a regular file: a
// FIFO is refused before anything opens it, instead of a wait for a writer.
class PacketIterator {
 public:
  PacketIterator(const std::string& path, std::shared_ptr<Description> description)
      : reader(std::make_unique<CaptureReader>(path, CaptureReader::RegularFileOnly{})),
        description(std::move(description)) {}

  Packet next() {
    if (!reader || !reader->next(record)) {
      reader.reset();
      throw py::stop_iteration();
    }
    Packet packet;
    const DecodedPacket decoded = description->getDecoder().decode(record.bytes);
    fill(packet, *description, decoded);
    packet.number = record.sequence;
    packet.timeNs = record.receivedAt;
    packet.plantNumber = plantNumber();
    packet.data =
        py::bytes(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
    return packet;
  }

  std::int32_t plantNumber() const { return reader ? reader->getPlantNumber() : 0; }

 private:
  std::unique_ptr<CaptureReader> reader;  // null once the end has been met
  std::shared_ptr<Description> description;
  CapturedPacket record;  // its byte buffer reused from record to record
};

// About a twentieth of a second of Capture.values' loop over small packets.
constexpr std::uint64_t kRecordsBetweenSignalChecks = 1U << 16;

class Capture {
 public:
  explicit Capture(const py::object& path) : path(bytesOf(path)) {
    const CaptureReader reader(this->path, CaptureReader::RegularFileOnly{});
    plantNumber = reader.getPlantNumber();
    description = std::make_shared<Description>(reader.getDescription());
  }

  PacketIterator iterate() const {
    PacketIterator packets(path, description);
    if (packets.plantNumber() != plantNumber) {
      throw CaptureError(CaptureError::Reason::damaged, 0,
                         path + ": the file has changed since it was opened");
    }
    return packets;
  }

  // Every time and value of one point, read and decoded without the GIL.
  py::tuple values(std::size_t channel, std::size_t point) const {
    const bool integer =
        valueWidth(description->get().getChannel(channel).getPoint(point).getType()) == 4;
    std::vector<std::int64_t> times;
    std::vector<std::int32_t> integers;
    std::vector<double> reals;
    {
      const py::gil_scoped_release released;
      const std::shared_ptr<const PacketDecoder> decoder = description->shareDecoder();
      CaptureReader reader(path, CaptureReader::RegularFileOnly{});
      std::uint64_t read = 0;
      for (CapturedPacket record; reader.next(record);) {
        // Ctrl-C ends a long read: Python's handler runs here, with the GIL for a moment.
        if (++read % kRecordsBetweenSignalChecks == 0) {
          const py::gil_scoped_acquire held;
          if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        }
        const DecodedPacket decoded = decoder->decode(record.bytes);
        for (const DecodedChannel& carried : decoded.channels) {
          if (carried.index != channel) continue;
          for (const DecodedPoint& value : carried.points) {
            if (value.index != point) continue;
            times.push_back(record.receivedAt);
            if (integer) {
              integers.push_back(std::get<std::int32_t>(value.value));
            } else {
              reals.push_back(std::get<double>(value.value));
            }
          }
        }
      }
    }
    py::array_t<std::int64_t> timeArray(static_cast<py::ssize_t>(times.size()), times.data());
    if (integer) {
      return py::make_tuple(
          timeArray,
          py::array_t<std::int32_t>(static_cast<py::ssize_t>(integers.size()), integers.data()));
    }
    return py::make_tuple(
        timeArray, py::array_t<double>(static_cast<py::ssize_t>(reals.size()), reals.data()));
  }

  const std::string& getPath() const { return path; }
  std::int32_t getPlantNumber() const { return plantNumber; }
  const std::shared_ptr<Description>& getDescription() const { return description; }

 private:
  std::string path;
  std::int32_t plantNumber = 0;
  std::shared_ptr<Description> description;
};

// A file replaced whole through the host library's FileReplacement, the one way the project's
// programs replace their files: written to a temporary beside it and renamed over it on close(),
// a link followed and kept, the mode kept, a FIFO or a device written directly. The temporary is
// made at once, so that a folder that cannot take it fails before the work whose result it
// holds; discard(), or the object's end without close(), leaves what was there.
//
// A FIFO without a reader is waited for, a tenth of a second at a time, until one opens it or a
// signal's Python handler raises (Ctrl-C's KeyboardInterrupt), which the constructor passes on;
// a write that its reader holds ends the same way. A failure raises velquor.Error, its text the
// path and the library's reason.
class ReplacedFile {
 public:
  explicit ReplacedFile(const py::object& path) : path(bytesOf(path)) {
    bool raised = false;
    const Status opened = file.open(this->path, [&raised] {
      {
        const py::gil_scoped_release released;
        ::poll(nullptr, 0, 100);
      }
      raised = PyErr_CheckSignals() != 0;
      return !raised;
    });
    if (raised) throw py::error_already_set();
    check(opened);
  }

  void write(const py::buffer& data) {
    const py::buffer_info bytes = data.request();
    if (bytes.ndim != 1 || bytes.itemsize != 1) {
      throw py::type_error("write takes bytes: a one-dimensional buffer of bytes");
    }
    if (file.descriptor() < 0) throw py::value_error("the file is closed");
    // A FIFO's reader may hold the write: it runs without the GIL, and a signal that
    // interrupts it has its Python handler run at once, whose exception ends the write. The
    // buffer's view lives until the end of the call.
    bool raised = false;
    Status written;
    {
      const py::gil_scoped_release released;
      written = file.write(bytes.ptr, static_cast<std::size_t>(bytes.size), [&raised] {
        const py::gil_scoped_acquire held;
        raised = PyErr_CheckSignals() != 0;
        return !raised;
      });
    }
    if (raised) throw py::error_already_set();
    check(written);
  }

  void close() { check(file.close()); }
  void discard() noexcept { file.discard(); }
  bool writesDirectly() const { return file.writesDirectly(); }
  const std::string& getPath() const { return path; }

 private:
  void check(const Status& status) const {
    if (status.ok()) return;
    raise(errorClasses().base, (path + ": " + status.getFailure().text).c_str());
    throw py::error_already_set();
  }

  std::string path;
  FileReplacement file;
};

// The folder the host library was loaded from, where the modules lie beside it.
std::string libraryFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&valueWidth), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  const std::string file = info.dli_fname;
  const std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

std::string reprOf(const py::object& object) { return py::repr(object).cast<std::string>(); }

// One id of a recording check, as plant-logger verify reports it.
struct RecordingFault {
  std::string id;
  std::uint64_t count = 0;
  std::uint64_t firstPacket = 0;
  py::object message;
};

struct RecordingReport {
  std::uint64_t sent = 0;
  std::uint64_t undecodable = 0;  // of those sent: expected in no recording
  std::uint64_t recorded = 0;
  std::string match;  // "number", "time" or "order"
  py::list faults;
  py::object largestDifference;  // float, or None when no finite pair was compared
};

const char* matchName(RecordingMatch match) {
  switch (match) {
    case RecordingMatch::byNumber:
      return "number";
    case RecordingMatch::byTime:
      return "time";
    case RecordingMatch::byOrder:
      return "order";
  }
  return "unknown";
}

// verify's options, checked as plant-logger verify checks its own, in the same words with the
// keyword's name for the option's: time_tolerance is read by host/speed.h's parseSeconds from
// Python's shortest text of the number, so that 0.05 here and --time-tolerance 0.05 are one
// tolerance.
RecordingCheckOptions recordingOptions(const py::object& columns, const py::object& format,
                                       const py::object& timeTolerance, const py::object& tolerance,
                                       const py::object& relative, const py::object& window) {
  RecordingCheckOptions options;
  if (!format.is_none()) {
    const std::string name = py::str(format);
    if (name != "jsonl" && name != "csv") {
      throw py::value_error("format " + reprOf(format) + ": the recording is jsonl or csv");
    }
    options.format = name == "jsonl" ? RecordingFormat::jsonl : RecordingFormat::csv;
  }
  if (!columns.is_none()) {
    for (const auto& [ours, theirs] : columns.cast<py::dict>()) {
      options.columns.emplace_back(bytesOf(py::reinterpret_borrow<py::object>(ours)),
                                   bytesOf(py::reinterpret_borrow<py::object>(theirs)));
    }
  }
  const std::string seconds = reprOf(py::float_(timeTolerance));
  std::chrono::nanoseconds within{};
  const SecondsText read = parseSeconds(seconds, within);
  if (read == SecondsText::notSeconds) {
    throw py::value_error("time_tolerance " + seconds +
                          ": must be a finite number of seconds above 0");
  }
  // plant-logger's bound for every number of seconds: the steady clock's reach, about 292 years.
  if (read == SecondsText::pastDuration || std::chrono::duration<double>(within).count() > 9.0e9) {
    throw py::value_error("time_tolerance " + seconds +
                          ": more seconds than the clock can count (at most 9e9)");
  }
  options.timeTolerance = within.count();
  if (!tolerance.is_none()) {
    const py::int_ ulps(tolerance);
    if (ulps < py::int_(1)) {
      throw py::value_error("tolerance " + reprOf(ulps) + ": must be a whole number of 1 or more");
    }
    options.toleranceUlps = ulps.cast<std::uint64_t>();
  }
  if (!relative.is_none()) {
    const double factor = py::float_(relative);
    if (!std::isfinite(factor) || !(factor > 0.0)) {
      throw py::value_error("relative " + reprOf(relative) +
                            ": must be a finite number above 0, such as 1e-6");
    }
    options.relativeTolerance = factor;
  }
  if (!tolerance.is_none() && !relative.is_none()) {
    throw py::value_error("tolerance and relative: give one of them");
  }
  const py::int_ packets(window);
  if (packets < py::int_(1)) {
    throw py::value_error("window " + reprOf(packets) + ": must be a whole number of 1 or more");
  }
  options.window = packets.cast<std::size_t>();
  return options;
}

// checkRecording without the GIL: it reads two files and holds only C++ objects of its own.
RecordingReport verifyRecording(const py::object& sent, const py::object& recorded,
                                const RecordingCheckOptions& options) {
  const std::string sentPath = bytesOf(sent);
  const std::string recordedPath = bytesOf(recorded);
  RecordingCheckResult result;
  {
    const py::gil_scoped_release released;
    result = checkRecording(sentPath, recordedPath, options);
  }
  RecordingReport report;
  report.sent = result.sent;
  report.undecodable = result.undecodable;
  report.recorded = result.recorded;
  report.match = matchName(result.match);
  for (const RecordingFinding& finding : result.faults) {
    report.faults.append(py::cast(RecordingFault{recordingFaultId(finding.fault), finding.count,
                                                 finding.firstPacket, text(finding.message)}));
  }
  report.largestDifference =
      result.largestDifference ? py::object(py::float_(*result.largestDifference)) : py::none();
  return report;
}

}  // namespace

}  // namespace velquor::python

PYBIND11_MODULE(_velquor, module) {
  using namespace velquor::python;
  module.doc() = "The host-side library's capture reader, packet decoder and plant descriptions";

  ErrorClasses& classes = errorClasses();
  classes.base = py::exception<std::runtime_error>(module, "Error", PyExc_Exception);
  classes.configuration =
      py::exception<velquor::ConfigurationError>(module, "ConfigurationError", classes.base.ptr());
  classes.syntax = py::exception<velquor::ConfigurationSyntaxError>(
      module, "ConfigurationSyntaxError", classes.configuration.ptr());
  classes.refused = py::exception<velquor::PlantRefusedError>(module, "PlantRefusedError",
                                                              classes.configuration.ptr());
  classes.decode = py::exception<velquor::DecodeError>(module, "DecodeError", classes.base.ptr());
  classes.capture =
      py::exception<velquor::CaptureError>(module, "CaptureError", classes.base.ptr());
  classes.recording =
      py::exception<velquor::RecordingError>(module, "RecordingError", classes.base.ptr());
  py::register_exception_translator(translateErrors);

  py::class_<DescriptionPoint>(module, "DescriptionPoint")
      .def_property_readonly(
          "name", [](const DescriptionPoint& self) { return text(self.view().getName()); })
      .def_property_readonly(
          "type", [](const DescriptionPoint& self) { return text(self.view().getType()); })
      .def_property_readonly("min",
                             [](const DescriptionPoint& self) { return self.view().getMin(); })
      .def_property_readonly("max",
                             [](const DescriptionPoint& self) { return self.view().getMax(); })
      .def_property_readonly(
          "width",
          [](const DescriptionPoint& self) { return velquor::valueWidth(self.view().getType()); })
      .def_readonly("index", &DescriptionPoint::point)
      .def_readonly("channel_index", &DescriptionPoint::channel)
      .def("__repr__", [](const DescriptionPoint& self) {
        const velquor::PointView point = self.view();
        return "DescriptionPoint(" + reprOf(text(point.getName())) + ", " +
               reprOf(text(point.getType())) + ")";
      });

  py::class_<DescriptionChannel>(module, "DescriptionChannel")
      .def_property_readonly(
          "name",
          [](const DescriptionChannel& self) {
            return text(self.description->get().getChannel(self.channel).getName());
          })
      .def_property_readonly("points",
                             [](const DescriptionChannel& self) {
                               std::vector<DescriptionPoint> points;
                               const std::size_t count =
                                   self.description->get().getChannel(self.channel).getPointCount();
                               for (std::size_t p = 0; p < count; ++p) {
                                 points.push_back({self.description, self.channel, p});
                               }
                               return points;
                             })
      .def_readonly("index", &DescriptionChannel::channel)
      .def("__repr__", [](const DescriptionChannel& self) {
        return "DescriptionChannel(" +
               reprOf(text(self.description->get().getChannel(self.channel).getName())) + ")";
      });

  py::class_<Description, std::shared_ptr<Description>>(module, "PlantDescription")
      .def(py::init(&loadDescription), py::arg("config"), py::arg("plant"))
      .def_property_readonly("name",
                             [](const Description& self) { return text(self.get().getName()); })
      .def_property_readonly("channels",
                             [](const std::shared_ptr<Description>& self) {
                               std::vector<DescriptionChannel> channels;
                               for (std::size_t c = 0; c < self->get().getChannelCount(); ++c) {
                                 channels.push_back({self, c});
                               }
                               return channels;
                             })
      .def_property_readonly("point_count",
                             [](const Description& self) { return self.get().getPointCount(); })
      .def(
          "point",
          [](const std::shared_ptr<Description>& self, const py::object& name,
             const py::object& channel) {
            std::optional<std::string> channelName;
            if (!channel.is_none()) channelName = velquor::python::bytesOf(channel);
            const auto [c, p] = self->find(
                velquor::python::bytesOf(name),
                channelName ? std::optional<std::string_view>(*channelName) : std::nullopt);
            return DescriptionPoint{self, c, p};
          },
          py::arg("name"), py::arg("channel") = py::none())
      .def("__repr__", [](const Description& self) {
        return "PlantDescription(" + reprOf(text(self.get().getName())) + ", " +
               std::to_string(self.get().getChannelCount()) + " channels, " +
               std::to_string(self.get().getPointCount()) + " points)";
      });

  py::class_<Point>(module, "Point")
      .def_readonly("name", &Point::name)
      .def_readonly("type", &Point::type)
      .def_readonly("value", &Point::value)
      .def_readonly("index", &Point::index)
      .def("__repr__", [](const Point& self) {
        return "Point(" + reprOf(self.name) + ", " + reprOf(self.type) + ", " + reprOf(self.value) +
               ")";
      });

  py::class_<Channel>(module, "Channel")
      .def_readonly("name", &Channel::name)
      .def_readonly("points", &Channel::points)
      .def_readonly("index", &Channel::index)
      .def("__repr__", [](const Channel& self) {
        return "Channel(" + reprOf(self.name) + ", " + std::to_string(self.points.size()) +
               " points)";
      });

  py::class_<Decoded>(module, "DecodedPacket")
      .def_readonly("size", &Decoded::size)
      .def_readonly("channels", &Decoded::channels)
      .def("__repr__", [](const Decoded& self) {
        return "DecodedPacket(" + std::to_string(self.size) + " bytes, " +
               std::to_string(self.channels.size()) + " channels)";
      });

  py::class_<Packet, Decoded>(module, "Packet")
      .def_readonly("number", &Packet::number)
      .def_readonly("time_ns", &Packet::timeNs)
      .def_readonly("plant_number", &Packet::plantNumber)
      .def_readonly("data", &Packet::data)
      .def("__repr__", [](const Packet& self) {
        return "Packet(" + std::to_string(self.number) +
               ", time_ns=" + std::to_string(self.timeNs) + ", " + std::to_string(self.size) +
               " bytes, " + std::to_string(self.channels.size()) + " channels)";
      });

  module.def(
      "decode",
      [](const py::buffer& data, const std::shared_ptr<Description>& description) {
        const py::buffer_info bytes = data.request();
        if (bytes.ndim != 1 || bytes.itemsize != 1) {
          throw py::type_error("decode takes bytes: a one-dimensional buffer of bytes");
        }
        Decoded out;
        fill(out, *description,
             description->getDecoder().decode(static_cast<const unsigned char*>(bytes.ptr),
                                              static_cast<std::size_t>(bytes.size)));
        return out;
      },
      py::arg("data"), py::arg("description"));

  py::class_<PacketIterator>(module, "PacketIterator")
      .def("__iter__", [](PacketIterator& self) -> PacketIterator& { return self; })
      .def("__next__", &PacketIterator::next);

  py::class_<Capture>(module, "Capture")
      .def(py::init<const py::object&>(), py::arg("path"))
      .def_property_readonly("path", [](const Capture& self) { return text(self.getPath()); })
      .def_property_readonly("plant_number", &Capture::getPlantNumber)
      .def_property_readonly("description", &Capture::getDescription)
      .def("__iter__", &Capture::iterate)
      .def(
          "values",
          [](const Capture& self, const py::object& point, const py::object& channel) {
            if (py::isinstance<DescriptionPoint>(point)) {
              const auto& entry = point.cast<const DescriptionPoint&>();
              if (entry.description != self.getDescription()) {
                throw py::value_error("the point belongs to another description");
              }
              return self.values(entry.channel, entry.point);
            }
            std::optional<std::string> channelName;
            if (!channel.is_none()) channelName = bytesOf(channel);
            const auto [c, p] = self.getDescription()->find(
                bytesOf(point),
                channelName ? std::optional<std::string_view>(*channelName) : std::nullopt);
            return self.values(c, p);
          },
          py::arg("point"), py::arg("channel") = py::none())
      .def("__repr__", [](const Capture& self) {
        return "Capture(" + reprOf(text(self.getPath())) + ", plant " +
               std::to_string(self.getPlantNumber()) + ")";
      });

  py::class_<RecordingFault>(module, "RecordingFault")
      .def_readonly("id", &RecordingFault::id)
      .def_readonly("count", &RecordingFault::count)
      .def_readonly("first_packet", &RecordingFault::firstPacket)
      .def_readonly("message", &RecordingFault::message)
      .def_property_readonly(
          "line",
          [](const RecordingFault& self) {
            return py::str("plant-logger verify: {}: {}").format(self.id, self.message);
          })
      .def("__repr__", [](const RecordingFault& self) {
        return "RecordingFault(" + reprOf(py::str(self.id)) + ", " + std::to_string(self.count) +
               " times, first at packet " + std::to_string(self.firstPacket) + ")";
      });

  py::class_<RecordingReport>(module, "RecordingReport")
      .def_readonly("sent", &RecordingReport::sent)
      .def_readonly("undecodable", &RecordingReport::undecodable)
      .def_readonly("recorded", &RecordingReport::recorded)
      .def_readonly("match", &RecordingReport::match)
      .def_readonly("faults", &RecordingReport::faults)
      .def_readonly("largest_difference", &RecordingReport::largestDifference)
      .def_property_readonly("clean",
                             [](const RecordingReport& self) { return self.faults.empty(); })
      .def("__repr__", [](const RecordingReport& self) {
        std::string ids;
        for (const py::handle fault : self.faults) {
          ids += (ids.empty() ? "" : ", ") + fault.cast<const RecordingFault&>().id;
        }
        return "RecordingReport(" + std::to_string(self.sent) + " sent, " +
               std::to_string(self.recorded) + " recorded, " + (ids.empty() ? "no fault" : ids) +
               ")";
      });

  module.def(
      "verify",
      [](const py::object& sent, const py::object& recorded, const py::object& columns,
         const py::object& format, const py::object& timeTolerance, const py::object& tolerance,
         const py::object& relative, const py::object& window) {
        return verifyRecording(
            sent, recorded,
            recordingOptions(columns, format, timeTolerance, tolerance, relative, window));
      },
      py::arg("sent"), py::arg("recorded"), py::kw_only(), py::arg("columns") = py::none(),
      py::arg("format") = py::none(), py::arg("time_tolerance") = 0.05,
      py::arg("tolerance") = py::none(), py::arg("relative") = py::none(),
      py::arg("window") = 65536);

  py::class_<ReplacedFile>(module, "ReplacedFile")
      .def(py::init<const py::object&>(), py::arg("path"))
      .def_property_readonly("path", [](const ReplacedFile& self) { return text(self.getPath()); })
      .def_property_readonly("writes_directly", &ReplacedFile::writesDirectly)
      .def("write", &ReplacedFile::write, py::arg("data"))
      .def("close", &ReplacedFile::close)
      .def("discard", &ReplacedFile::discard)
      .def("__enter__", [](ReplacedFile& self) -> ReplacedFile& { return self; })
      .def("__exit__",
           [](ReplacedFile& self, const py::object& kind, const py::object&, const py::object&) {
             if (kind.is_none()) {
               self.close();
             } else {
               self.discard();
             }
             return false;
           })
      .def("__repr__", [](const ReplacedFile& self) {
        return "ReplacedFile(" + reprOf(text(self.getPath())) + ")";
      });

  module.def(
      "replace_file",
      [](const py::object& path, const py::buffer& data) {
        ReplacedFile file(path);
        file.write(data);
        file.close();
      },
      py::arg("path"), py::arg("data"));

  module.def("_library_folder", &libraryFolder);
}
