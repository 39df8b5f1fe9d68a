"""velquor.Capture, PlantDescription and decode against what plant-logger replay --format jsonl
writes for the same capture: every packet, name and value, reals bit for bit; and the library's
errors as Python exceptions with its texts."""

import json
import math
import os
import struct
import subprocess

import numpy
import pytest

import velquor

INTEGER_TYPES = {"Concentration", "Level", "Quantity", "Volume"}


def text_bytes(record, key):
    """A jsonl text's exact bytes: its _bytes twin where the text is no valid UTF-8."""
    if key + "_bytes" in record:
        return bytes.fromhex(record[key + "_bytes"])
    return record[key].encode("utf-8")


def exact(text):
    return text.encode("utf-8", "surrogateescape")


def bits(real):
    return struct.pack("<d", real)


def replayed(plant_logger, capture):
    done = subprocess.run([plant_logger, "replay", capture, "--format", "jsonl", "--speed", "max"],
                          capture_output=True, check=True, timeout=300)
    # Numbers as their text, so that -0 stays -0.0 and a real is never rounded by a parse.
    return [json.loads(line, parse_int=str, parse_float=str)
            for line in done.stdout.decode("utf-8").splitlines()]


def assert_same_as_replay(capture_path, records):
    capture = velquor.Capture(capture_path)
    packets = list(capture)
    assert len(packets) == len(records)
    for packet, record in zip(packets, records):
        where = f"packet {record['packet']}"
        assert packet.number == int(record["packet"]), where
        assert packet.time_ns == int(record["time_ns"]), where
        assert packet.plant_number == int(record["plant_number"]), where
        assert packet.size == int(record["bytes"]) == len(packet.data), where
        assert exact(capture.description.name) == text_bytes(record, "plant"), where
        assert len(packet.channels) == len(record["channels"]), where
        for channel, channel_record in zip(packet.channels, record["channels"]):
            assert exact(channel.name) == text_bytes(channel_record, "name"), where
            assert len(channel.points) == len(channel_record["points"]), where
            for point, point_record in zip(channel.points, channel_record["points"]):
                here = f"{where}, point {point_record['name']!r}"
                assert exact(point.name) == text_bytes(point_record, "name"), here
                assert exact(point.type) == text_bytes(point_record, "type"), here
                written = point_record["value"]
                if point.type in INTEGER_TYPES:
                    assert type(point.value) is int and point.value == int(written), here
                elif written is None:
                    # JSON has no text for a real that is not finite.
                    assert type(point.value) is float and not math.isfinite(point.value), here
                else:
                    assert type(point.value) is float, here
                    assert bits(point.value) == bits(float(written)), here
    return packets


def test_generated_captures_iterate_exactly_as_replay_writes_them(plant_logger, generated):
    for plant, path in generated.items():
        packets = assert_same_as_replay(path, replayed(plant_logger, path))
        assert packets and all(packet.plant_number == plant for packet in packets)


# A capture written byte by byte, as capture.h lays it out, with what a generated one never
# holds: names that are no UTF-8, a NUL inside a name, a line end and quotes, reals that are not
# finite, -0.0, the smallest subnormal, and the 32-bit integers' ends.
def u32(value):
    return struct.pack("<I", value)


def i32(value):
    return struct.pack("<i", value)


def counted(data):
    return u32(len(data)) + data


ODD_CHANNELS = [
    (b"Kessel \xc3\xa4", [(b"T\xffemp", b"Temperature", 0.0, 100.0),
                          (b"Lev\x00tail", b"Level", 0.0, 100.0),
                          (b'pH\n"q"', b"pH", 0.0, 14.0)]),
    (b"cut \xe2\x82", [(b"Q", b"Quantity", 0.0, 9.0), (b"X", b"Mystery", 0.0, 1.0)]),
]
ODD_PACKETS = [
    # (time_ns, [(channel index, [(point index, value)])])
    (1_700_000_000_000_000_000, [(0, [(0, math.nan), (1, -2**31), (2, -0.0)]),
                                 (1, [(0, 2**31 - 1), (1, 5e-324)])]),
    (1_700_000_000_500_000_000, [(0, [(0, math.inf), (2, -math.inf)])]),
    (-5, [(1, [(1, 1e300)])]),
]


def odd_capture(path):
    description = counted(b"Odd \xff plant") + u32(len(ODD_CHANNELS))
    for name, points in ODD_CHANNELS:
        description += counted(name) + u32(len(points))
        for point, kind, low, high in points:
            description += counted(point) + counted(kind) + struct.pack("<dd", low, high)
    data = b"VQCAPT\r\n" + u32(1) + i32(7) + counted(description)
    for time_ns, channels in ODD_PACKETS:
        body = b""
        for c, values in channels:
            body += i32(len(values)) + ODD_CHANNELS[c][0].split(b"\0")[0] + b"\0"
            for p, value in values:
                name, kind = ODD_CHANNELS[c][1][p][:2]
                integer = kind.decode() in INTEGER_TYPES
                body += name.split(b"\0")[0] + b"\0" + (i32(value) if integer
                                                          else struct.pack("<d", value))
        packet = i32(8 + len(body)) + i32(len(channels)) + body
        data += struct.pack("<q", time_ns) + counted(packet)
    path.write_bytes(data)
    return path


def test_odd_names_and_values_iterate_exactly_as_replay_writes_them(plant_logger, tmp_path):
    path = odd_capture(tmp_path / "odd.vqc")
    packets = assert_same_as_replay(path, replayed(plant_logger, path))
    # What JSON cannot show: each value's bits as written, and the names' exact bytes.
    for packet, (time_ns, channels) in zip(packets, ODD_PACKETS):
        assert packet.time_ns == time_ns
        for channel, (c, values) in zip(packet.channels, channels):
            assert channel.index == c
            assert exact(channel.name) == ODD_CHANNELS[c][0]
            for point, (p, value) in zip(channel.points, values):
                assert point.index == p
                assert exact(point.name) == ODD_CHANNELS[c][1][p][0].split(b"\0")[0]
                if isinstance(value, int):
                    assert type(point.value) is int and point.value == value
                else:
                    assert bits(point.value) == bits(value)
    capture = velquor.Capture(path)
    assert capture.plant_number == 7
    assert exact(capture.description.channels[0].points[1].name) == b"Lev\x00tail"


def test_values_are_one_points_times_and_values_in_packet_order(generated):
    capture = velquor.Capture(generated[1])
    description = capture.description
    for channel in description.channels:
        for entry in channel.points:
            expected = [(packet.time_ns, point.value) for packet in capture
                        for carried in packet.channels if carried.index == channel.index
                        for point in carried.points if point.index == entry.index]
            times, values = capture.values(entry)
            assert times.dtype == numpy.int64
            assert values.dtype == (numpy.int32 if entry.type in INTEGER_TYPES
                                    else numpy.float64)
            assert times.tolist() == [time for time, _ in expected]
            assert [bits(v) for v in values.tolist()] == [bits(v) for _, v in expected] \
                if values.dtype == numpy.float64 else values.tolist() == [v for _, v in expected]
            assert len(expected) > 100  # every point comes in about half the packets
    by_name = capture.values("TI-101 Water outlet")
    by_channel = capture.values("TI-101 Water outlet", channel="Boiler 1")
    by_entry = capture.values(description.point("TI-101 Water outlet"))
    assert all(numpy.array_equal(a, b) for a, b in zip(by_name, by_channel))
    assert all(numpy.array_equal(a, b) for a, b in zip(by_name, by_entry))


def test_values_refuses_a_point_that_is_not_one_entry(tmp_path, generated):
    with pytest.raises(KeyError, match="'No such point' is no point of the description"):
        velquor.Capture(generated[1]).values("No such point")
    with pytest.raises(KeyError, match="is no point of channel 'Boiler 2'"):
        velquor.Capture(generated[1]).values("TI-101 Water outlet", channel="Boiler 2")
    # The same name in two channels.
    channels = [(b"A", [(b"T", b"Temperature", 0.0, 1.0)]),
                (b"B", [(b"T", b"Temperature", 0.0, 1.0)])]
    description = counted(b"Twice") + u32(2)
    for name, points in channels:
        description += counted(name) + u32(1) + counted(points[0][0]) + counted(points[0][1]) + \
            struct.pack("<dd", 0.0, 1.0)
    path = tmp_path / "twice.vqc"
    path.write_bytes(b"VQCAPT\r\n" + u32(1) + i32(1) + counted(description))
    capture = velquor.Capture(path)
    with pytest.raises(ValueError, match="'T' names 2 points; give its channel"):
        capture.values("T")
    assert [array.tolist() for array in capture.values("T", channel="B")] == [[], []]
    other = velquor.Capture(generated[1]).description.point("TI-101 Water outlet")
    with pytest.raises(ValueError, match="the point belongs to another description"):
        capture.values(other)


def test_decode_reads_a_packet_with_a_description_from_the_configuration(example_config,
                                                                         generated):
    description = velquor.PlantDescription(example_config, 1)
    assert description.name == "Boiler house"
    assert [channel.name for channel in description.channels][:2] == ["Boiler 1", "Boiler 2"]
    assert description.point_count == 21
    point = description.point("LI-103 Drum level")
    assert (point.type, point.min, point.max, point.width) == ("Level", 0.0, 100.0, 4)
    for packet in velquor.Capture(generated[1]):
        decoded = velquor.decode(packet.data, description)
        assert decoded.size == packet.size
        assert [(c.name, [(p.name, p.type, p.value) for p in c.points])
                for c in decoded.channels] == \
            [(c.name, [(p.name, p.type, p.value) for p in c.points]) for c in packet.channels]
        if packet.number == 50:
            break
    with pytest.raises(velquor.DecodeError) as refused:
        velquor.decode(packet.data[:-1], description)
    assert str(refused.value) == \
        f"length field says {packet.size} bytes but the packet has {packet.size - 1}"
    with pytest.raises(velquor.DecodeError,
                       match="^packet too short: 3 bytes, the header alone takes 8$"):
        velquor.decode(b"\x08\x00\x00", description)


def test_two_iterations_of_one_capture_read_independently(generated):
    capture = velquor.Capture(generated[2])
    first, second = iter(capture), iter(capture)
    assert next(first).number == 1
    assert next(first).number == 2
    assert next(second).number == 1
    assert sum(1 for _ in first) == 498
    assert next(second).number == 2


def test_library_errors_are_exceptions_with_its_texts(tmp_path, generated, example_config):
    missing = tmp_path / "missing.vqc"
    with pytest.raises(velquor.CaptureError) as error:
        velquor.Capture(missing)
    assert (error.value.reason, error.value.offset) == ("cannot_open", 0)
    assert str(error.value) == f"{missing}: cannot open: No such file or directory"
    assert isinstance(error.value, velquor.Error)

    fifo = tmp_path / "fifo.vqc"
    os.mkfifo(fifo)
    with pytest.raises(velquor.CaptureError) as error:
        velquor.Capture(fifo)  # at once: no wait for a writer
    assert str(error.value) == f"{fifo}: is not a regular file (a FIFO)"

    (tmp_path / "text.vqc").write_text("no capture\n")
    with pytest.raises(velquor.CaptureError, match="not a capture file") as error:
        velquor.Capture(tmp_path / "text.vqc")
    assert error.value.reason == "not_capture"

    # Cut inside the third record: the two before it come, then the cut's error.
    whole = generated[2].read_bytes()
    packets = list(velquor.Capture(generated[2]))
    header = len(whole) - sum(12 + packet.size for packet in packets)
    cut_at = header + 12 + packets[0].size + 12 + packets[1].size + 15
    cut = tmp_path / "cut.vqc"
    cut.write_bytes(whole[:cut_at])
    read = []
    with pytest.raises(velquor.CaptureError) as error:
        for packet in velquor.Capture(cut):
            read.append(packet.number)
    assert read == [1, 2]
    assert error.value.reason == "cut_off"
    assert str(error.value).startswith(f"{cut}: ")
    assert "\n" not in str(error.value)

    with pytest.raises(velquor.ConfigurationError) as error:
        velquor.PlantDescription(tmp_path / "none.json", 1)
    assert str(error.value) == \
        f"cannot read configuration file {tmp_path / 'none.json'}: No such file or directory"
    with pytest.raises(velquor.PlantRefusedError) as error:
        velquor.PlantDescription(example_config, 11)
    assert error.value.refusal == "number_out_of_range"
    (tmp_path / "broken.json").write_text('{"Plants": {"Number of plants": 1,}}')
    with pytest.raises(velquor.ConfigurationSyntaxError) as error:
        velquor.PlantDescription(os.fsencode(tmp_path / "broken.json"), 1)
    assert (error.value.line, error.value.column) == (1, 35)
    assert str(error.value).startswith(f"{tmp_path / 'broken.json'}:1:35: ")
