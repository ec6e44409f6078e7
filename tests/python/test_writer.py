"""The one writer of every file tarvex writes, through each door that writes one.

Model.save, compress_file and decompress_file targets, tarvex.open's "w"
mode, the command line's outputs and `tarvex --train -o` all go through it: a regular file is
replaced whole (and given the mode the umask allows), a FIFO or a device is
written in place and stays what it is, a failure leaves an existing file as
it was, and no temporary file is ever left. Each door runs in a process of
its own, so that a file size limit can make it fail for real.
"""

import os
import random
import resource
import stat
import subprocess
import sys
import threading

import pytest

import tarvex

ENV = {**os.environ, "PYTHONPATH": os.pathsep.join(map(os.path.abspath, sys.path[1:]))}
CLI = [sys.executable, "-m", "tarvex"]
CHOSEN = random.Random(4)
# Every output, compressed or not, is larger than the file size limit below
# (the smallest, the trained model, is a few hundred bytes: its own entries, deflated).
SAMPLES = "".join(f"entry {CHOSEN.randrange(10**6)}: the {CHOSEN.choice(['quick', 'slow', 'red'])} fox jumps over "
                  f"{CHOSEN.randrange(10**4)} dogs\n" for _ in range(1000))
UMASK = 0o027
FILE_SIZE_LIMIT = 256


def python(code):
    return [sys.executable, "-c", "import sys, tarvex, tarvex._cli\n" + code]


# Each door, as a command writing to "{target}" from the inputs in the folder "in".
DOORS = {
    "Model.save": python("tarvex.train(open(sys.argv[1]).read().splitlines()).save(sys.argv[2])")
    + ["in/samples.txt", "{target}"],
    "compress_file": python("tarvex.compress_file(sys.argv[1], sys.argv[2])") + ["in/samples.txt", "{target}"],
    "decompress_file": python("tarvex.decompress_file(sys.argv[1], sys.argv[2])")
    + ["in/samples.txt.tvx", "{target}"],
    "tarvex.open 'w'": python("with tarvex.open(sys.argv[2], 'w') as file:\n    file.write(open(sys.argv[1], 'rb').read())")
    + ["in/samples.txt", "{target}"],
    "tarvex -o": [*CLI, "-f", "-o", "{target}", "in/samples.txt"],
    "tarvex -d -o": [*CLI, "-d", "-f", "-o", "{target}", "in/samples.txt.tvx"],
    "tarvex --train -o": [*CLI, "--train", "-f", "-o", "{target}", "in/samples.txt"],
}


def run(door, target, folder, limit=None):
    def in_child():
        os.umask(UMASK)
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    command = [str(target) if part == "{target}" else part for part in DOORS[door]]
    return subprocess.run(command, cwd=folder, env=ENV, capture_output=True, preexec_fn=in_child, timeout=120)


@pytest.fixture
def folder(tmp_path):
    """Inputs in in/, outputs in out/: out/ must hold nothing but the outputs afterwards."""
    (tmp_path / "in").mkdir()
    (tmp_path / "out").mkdir()
    samples = tmp_path / "in" / "samples.txt"
    samples.write_text(SAMPLES, encoding="utf-8")
    tarvex.compress_file(samples, tmp_path / "in" / "samples.txt.tvx")
    # The command line gives an output its input's mode; these are what the umask allows a new file.
    for path in (samples, tmp_path / "in" / "samples.txt.tvx"):
        path.chmod(0o666 & ~UMASK)
    return tmp_path


def names(path):
    return sorted(entry.name for entry in path.iterdir())


def written(door, folder, name):
    """What the door writes to a new regular file OUT/NAME, checked for its mode and leftovers."""
    target = folder / "out" / name
    result = run(door, target, folder)
    assert (result.returncode, result.stderr) == (0, b""), result.stderr.decode()
    assert stat.S_IMODE(target.stat().st_mode) == 0o666 & ~UMASK
    return target.read_bytes()


@pytest.mark.parametrize("door", DOORS)
def test_regular_files_are_replaced_whole(folder, door):
    data = written(door, folder, "new")
    assert data
    existing = folder / "out" / "existing"
    existing.write_bytes(b"old content " * 10_000)
    existing.chmod(0o600)
    assert written(door, folder, "existing") == data, "replaced, with a new file's mode"
    assert names(folder / "out") == ["existing", "new"], "no temporary file left"


@pytest.mark.parametrize("door", DOORS)
def test_a_fifo_is_written_in_place(folder, door):
    expected = written(door, folder, "regular")
    fifo = folder / "out" / "pipe"
    os.mkfifo(fifo)
    received = []
    # A daemon: should the door replace the FIFO instead of opening it, this reader waits forever.
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()), daemon=True)
    reader.start()
    result = run(door, fifo, folder)
    reader.join(timeout=30)
    assert (result.returncode, result.stderr) == (0, b""), result.stderr.decode()
    assert received == [expected], "the FIFO's reader got nothing"
    assert stat.S_ISFIFO(fifo.lstat().st_mode)
    assert names(folder / "out") == ["pipe", "regular"]


@pytest.mark.parametrize("door", DOORS)
def test_a_character_device_is_written_in_place(folder, door):
    if os.geteuid() != 0:
        pytest.skip("only root can make a device, and only root could replace one")
    # A null device of our own: a fault here cannot break the machine's /dev/null.
    null = folder / "out" / "null"
    try:
        os.mknod(null, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    except PermissionError:
        pytest.skip("this container may not make devices")
    result = run(door, null, folder)
    assert (result.returncode, result.stderr) == (0, b""), result.stderr.decode()
    info = null.lstat()
    assert stat.S_ISCHR(info.st_mode) and info.st_rdev == os.makedev(1, 3), "the device was replaced"
    assert names(folder / "out") == ["null"]


@pytest.mark.parametrize("door", DOORS)
def test_a_failed_write_leaves_the_existing_file_and_nothing_else(folder, door):
    existing = folder / "out" / "existing"
    existing.write_bytes(b"old content")
    before = existing.stat()
    # Every output here is larger than the limit: the write fails with EFBIG half way.
    result = run(door, existing, folder, limit=FILE_SIZE_LIMIT)
    assert result.returncode == 1
    assert b"File too large" in result.stderr
    assert existing.read_bytes() == b"old content" and existing.stat().st_mtime_ns == before.st_mtime_ns
    assert names(folder / "out") == ["existing"], "no temporary file left"


def test_errors_name_the_target_not_a_temporary_file(tmp_path):
    model = tarvex.train(["the cat sat on the mat"] * 3)
    for target, error in [(tmp_path / "missing" / "model", FileNotFoundError), (tmp_path, IsADirectoryError)]:
        with pytest.raises(error) as raised:
            model.save(target)
        assert raised.value.filename == str(target)
    assert names(tmp_path) == []
