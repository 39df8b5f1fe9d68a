"""Captures, packets and plant descriptions read by the host-side library itself, and the
checking module's report, for a logger's tests in Python.

    import velquor
    capture = velquor.Capture("run.vqc")
    for packet in capture:
        for channel in packet.channels:
            for point in channel.points:
                print(packet.number, channel.name, point.name, point.value)
    times, values = capture.values("TI-101 Water outlet")
    report = velquor.verify("run.vqc", "logger-export.csv", columns={"packet": "seq"})
    for fault in report.faults:
        print(fault.line, fault.count, fault.first_packet)

Every byte is read by the library's CaptureReader and PacketDecoder over its PlantDescription,
so the values are exactly those `plant-logger replay --format jsonl` writes; verify is the
library's recording check, plant-logger verify's findings. A failure is an exception of the
library's kind carrying its one-line text: ConfigurationError (with ConfigurationSyntaxError and
PlantRefusedError), DecodeError, CaptureError, RecordingError; all derive from velquor.Error. The pytest plugin is velquor.pytest_plugin.

replace_file(path, data), and ReplacedFile for a file opened before the work that fills it, replace
a file whole as the project's programs do: through a temporary beside it renamed over it, a link
followed and kept, its mode kept, a FIFO or a device written directly; a failure raises
velquor.Error, naming the path and the system's reason.
"""

from velquor._velquor import (
    Capture,
    CaptureError,
    Channel,
    ConfigurationError,
    ConfigurationSyntaxError,
    DecodedPacket,
    DecodeError,
    DescriptionChannel,
    DescriptionPoint,
    Error,
    Packet,
    PacketIterator,
    PlantDescription,
    PlantRefusedError,
    Point,
    RecordingError,
    RecordingFault,
    RecordingReport,
    ReplacedFile,
    decode,
    replace_file,
    verify,
)
from velquor.report import Breach, CheckReport, ReportError

# Named as users reach them: a traceback ends in "velquor.CaptureError: ...".
for _name in ("Capture", "CaptureError", "Channel", "ConfigurationError",
              "ConfigurationSyntaxError", "DecodedPacket", "DecodeError", "DescriptionChannel",
              "DescriptionPoint", "Error", "Packet", "PacketIterator", "PlantDescription",
              "PlantRefusedError", "Point", "RecordingError", "RecordingFault", "RecordingReport",
              "ReplacedFile", "ReportError", "Breach", "CheckReport"):
    globals()[_name].__module__ = __name__
del _name

__all__ = [
    "Breach",
    "Capture",
    "CaptureError",
    "Channel",
    "CheckReport",
    "ConfigurationError",
    "ConfigurationSyntaxError",
    "DecodedPacket",
    "DecodeError",
    "DescriptionChannel",
    "DescriptionPoint",
    "Error",
    "Packet",
    "PacketIterator",
    "PlantDescription",
    "PlantRefusedError",
    "Point",
    "RecordingError",
    "RecordingFault",
    "RecordingReport",
    "ReplacedFile",
    "ReportError",
    "decode",
    "replace_file",
    "verify",
]
