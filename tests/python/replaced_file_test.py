"""velquor.replace_file and velquor.ReplacedFile: the host library's file replacement as Python
sees it, onto each kind of file a program's output may name, and its failures as velquor.Error."""

import os
import signal
import stat
import threading

import pytest

import velquor


def plain(folder):
    target = folder / "out.bin"
    target.write_bytes(b"old")
    return target, target


def link(folder):
    target = folder / "real.bin"
    target.write_bytes(b"old")
    (folder / "latest.bin").symlink_to(target.name)
    return folder / "latest.bin", target


def private(folder):
    target = folder / "private.bin"
    target.write_bytes(b"old")
    target.chmod(0o600)
    return target, target


def new(folder):
    return folder / "new.bin", folder / "new.bin"


@pytest.mark.parametrize("make", [plain, link, private, new])
@pytest.mark.parametrize("write", ["replace_file", "ReplacedFile"])
def test_a_file_is_replaced_whole_its_link_and_mode_kept(tmp_path, make, write):
    given, target = make(tmp_path)
    mode = stat.S_IMODE(target.stat().st_mode) if target.exists() else None
    before = {entry.name: entry.is_symlink() for entry in tmp_path.iterdir()}
    data = bytes(range(256)) * 300
    if write == "replace_file":
        velquor.replace_file(given, data)
    else:
        with velquor.ReplacedFile(str(given)) as file:
            assert not file.writes_directly
            # The old content stays until the file is placed.
            file.write(data[:1000])
            if mode is not None:
                assert target.read_bytes() == b"old"
            file.write(data[1000:])
    assert target.read_bytes() == data
    assert given.is_symlink() == (make is link)
    if mode is not None:
        assert stat.S_IMODE(target.stat().st_mode) == mode
    else:
        umask = os.umask(0)
        os.umask(umask)
        assert stat.S_IMODE(target.stat().st_mode) == 0o666 & ~umask
    # No temporary is left, and nothing else appears.
    after = {entry.name: entry.is_symlink() for entry in tmp_path.iterdir()}
    assert after == {**before, target.name: False}


def test_a_fifo_is_written_directly_to_its_reader(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    received = []
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()))
    reader.start()
    # Waits for the reader's open, however late the thread comes to it.
    velquor.replace_file(fifo, b"through the pipe")
    reader.join(timeout=60)
    assert received == [b"through the pipe"]
    assert stat.S_ISFIFO(fifo.lstat().st_mode)
    assert sorted(entry.name for entry in tmp_path.iterdir()) == ["pipe"]


def test_a_device_is_written_directly():
    with velquor.ReplacedFile("/dev/null") as file:
        assert file.writes_directly
        file.write(b"gone")


@pytest.mark.parametrize("ending", ["discard", "exception", "dropped"])
def test_a_file_not_closed_leaves_what_was_there(tmp_path, ending):
    target = tmp_path / "kept.bin"
    target.write_bytes(b"old")
    file = velquor.ReplacedFile(target)
    assert len(list(tmp_path.iterdir())) == 2  # the temporary beside it
    file.write(b"new")
    if ending == "discard":
        file.discard()
    elif ending == "exception":
        with pytest.raises(RuntimeError):
            with file:
                raise RuntimeError("the work failed")
    else:
        del file
    assert target.read_bytes() == b"old"
    assert [entry.name for entry in tmp_path.iterdir()] == ["kept.bin"]


def test_failures_raise_velquor_error_naming_the_path_and_the_reason(tmp_path):
    readonly = tmp_path / "readonly.bin"
    readonly.write_bytes(b"old")
    readonly.chmod(0o444)
    cases = [
        (tmp_path / "no" / "x.bin",
         f"{tmp_path / 'no' / 'x.bin'}: cannot create a temporary file in "
         f"'{tmp_path / 'no'}': No such file or directory"),
        (tmp_path, f"{tmp_path}: Is a directory"),
    ]
    if os.geteuid() != 0:  # root may write any file
        cases.append((readonly, f"{readonly}: Permission denied"))
    for path, message in cases:
        with pytest.raises(velquor.Error) as raised:
            velquor.replace_file(path, b"x")
        assert str(raised.value) == message
    assert readonly.read_bytes() == b"old"
    assert sorted(entry.name for entry in tmp_path.iterdir()) == ["readonly.bin"]


class Alarm(Exception):
    pass


def _ring(_signum, _frame):
    raise Alarm()


@pytest.mark.parametrize("reader", ["none", "one that does not read"])
def test_a_signal_ends_the_wait_of_a_fifo_and_its_handler_s_exception_comes_through(tmp_path,
                                                                                   reader):
    # SIGALRM's handler raises, as Ctrl-C's raises KeyboardInterrupt: first while the open waits
    # for a reader, then while the write waits for the reader to take what fills the pipe.
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    held = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK) if reader != "none" else None
    previous = signal.signal(signal.SIGALRM, _ring)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.3)
        with pytest.raises(Alarm):
            velquor.replace_file(fifo, b"x" * (1 << 22))
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        if held is not None:
            os.close(held)
    assert sorted(entry.name for entry in tmp_path.iterdir()) == ["pipe"]
