"""The command line on bad input: one line on standard error, the right status, and nothing lost.

Every case snapshots its folder (names, bytes, modification times) before
and after the run: no existing file may change, and no partial output or
temporary file may be left.
"""

import contextlib
import ctypes
import dataclasses
import os
import pathlib
import pty
import random
import re
import resource
import signal
import stat
import struct
import subprocess
import sys
import time
import zlib
from collections.abc import Callable

import pytest

import tarvex

CLI = [sys.executable, "-m", "tarvex"]
ENV = {**os.environ, "PYTHONPATH": os.pathsep.join(map(os.path.abspath, sys.path[1:]))}
TEXT = "It was the best of times, it was the worst of times.\n" * 20
WORDS = ("apple banana cherry delta echo foxtrot golf hotel india juliet kilo lima mango nectar olive papaya "
         "quince radish").split()
IS_ROOT = os.geteuid() == 0
FILE_SIZE_LIMIT = 32 * 1024


def run(args, cwd, **options):
    options.setdefault("stdin", subprocess.DEVNULL)
    options.setdefault("stdout", subprocess.PIPE)
    return subprocess.run([*CLI, *args], cwd=cwd, stderr=subprocess.PIPE, env=ENV, **options)


def words_text(seed, lines):
    chosen = random.Random(seed)
    return "".join(" ".join(chosen.choices(WORDS, k=12)) + "\n" for _ in range(lines))


def snapshot(folder):
    """Every name under FOLDER with its bytes (None where unreadable) and modification time."""
    entries = {}
    for path in sorted(folder.rglob("*")):
        if path.is_dir():
            entries[path.relative_to(folder)] = "folder"
            continue
        try:
            content = path.read_bytes()
        except PermissionError:
            content = None
        entries[path.relative_to(folder)] = (content, path.stat().st_mtime_ns)
    return entries


def assert_one_line(stderr, pattern):
    message = stderr.decode()
    assert "Traceback" not in message
    assert len(message.splitlines()) == 1 and message.startswith("tarvex: "), message
    assert re.search(pattern, message), message
    return message.strip()


def frame_header(text_length, stream_length, model_id=0, text_crc=0):
    fields = b"F" + struct.pack("<IIII", text_length, stream_length, model_id, text_crc)
    return fields + struct.pack("<I", zlib.crc32(fields))


@pytest.fixture(scope="module")
def models(tmp_path_factory):
    folder = tmp_path_factory.mktemp("models")
    needed, other = tarvex.train(words_text(1, 300).splitlines()), tarvex.train(words_text(9, 300).splitlines())
    needed.save(folder / "needed.tvxm")
    other.save(folder / "other.tvxm")
    return folder, needed


@pytest.fixture
def folder(tmp_path, models):
    """The inputs of every case, good and bad."""
    (tmp_path / "story.txt").write_text(TEXT, encoding="utf-8")
    packed = tarvex.MAGIC + bytes([tarvex.FORMAT_VERSION])
    good = run(["-c", "story.txt"], tmp_path).stdout
    (tmp_path / "story.txt.tvx").write_bytes(good)
    (tmp_path / "appended.tvx").write_bytes(good + b"\n")
    (tmp_path / "plain.tvx").write_text(TEXT, encoding="utf-8")
    (tmp_path / "empty.tvx").write_bytes(b"")
    (tmp_path / "bare.tvx").write_bytes(tarvex.compress(TEXT))
    (tmp_path / "huge.tvx").write_bytes(packed + frame_header(0xFFFF_FFFF, 0xFFFF_FFFF) + b"\0" * 64)
    (tmp_path / "folder").mkdir()
    (tmp_path / "latin1.txt").write_bytes(b"a" * 1000 + "café".encode("latin-1") + b" au lait\n")
    (tmp_path / "large.txt").write_text(words_text(2, 4000), encoding="utf-8")
    (tmp_path / "secret.txt").write_text(TEXT, encoding="utf-8")
    (tmp_path / "secret.txt").chmod(0)
    model_folder, needed = models
    for name in ("needed.tvxm", "other.tvxm"):
        (tmp_path / name).write_bytes((model_folder / name).read_bytes())
    (tmp_path / "damaged.tvxm").write_bytes((model_folder / "needed.tvxm").read_bytes()[:-5] + b"\0" * 5)
    with tarvex.open(tmp_path / "trained.tvx", "wb", model=needed) as file:
        file.write(words_text(3, 50).encode())
    return tmp_path


def drop_file_permission_override():
    # Root reads any file whatever its permission bits: without these two
    # capabilities in its bounding set, the root process exec'd next is held
    # to the bits like any user.
    libc = ctypes.CDLL(None, use_errno=True)
    pr_capbset_drop, cap_dac_override, cap_dac_read_search = 24, 1, 2
    for capability in (cap_dac_override, cap_dac_read_search):
        if libc.prctl(pr_capbset_drop, capability, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_CAPBSET_DROP)")


def limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


@contextlib.contextmanager
def small_disk(folder):
    """A 32 KiB tmpfs at FOLDER/small-disk, where the output of large.txt cannot fit."""
    mount_point = folder / "small-disk"
    mount_point.mkdir()
    if not IS_ROOT:
        pytest.skip("mounting a small tmpfs needs root; the file size limit case covers a full disk")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=32k", "tmpfs", str(mount_point)],
                             capture_output=True)
    if mounted.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here: {mounted.stderr.decode().strip()}")
    try:
        yield {}
    finally:
        subprocess.run(["umount", str(mount_point)], check=True)


@contextlib.contextmanager
def terminal_as(stream):
    """A real pseudo-terminal given to the CLI as its standard input or output."""
    controller, terminal = pty.openpty()
    try:
        yield {stream: terminal}
    finally:
        os.close(controller)
        os.close(terminal)


@contextlib.contextmanager
def nothing(folder):
    yield {}


@dataclasses.dataclass
class Case:
    name: str
    args: list[str]
    status: int
    message: str
    setting: Callable = lambda folder: nothing(folder)
    preexec: Callable | None = None


CASES = [
    Case("not a .tvx file", ["-d", "plain.tvx"], 1, r"plain\.tvx: not a \.tvx file"),
    Case("empty file", ["-d", "empty.tvx"], 1, r"empty\.tvx: empty file"),
    Case("bare stream without --raw", ["-d", "bare.tvx"], 1, r"bare\.tvx: not a \.tvx file"),
    Case("bytes appended", ["-d", "appended.tvx"], 1, r"appended\.tvx: trailing data"),
    Case("frame claiming gigabytes", ["-d", "huge.tvx"], 1, r"huge\.tvx: frame 1, offset 9 claims 4,294,967,295 bytes of text"),
    Case("directory", ["-d", "folder"], 2, r"folder: is a directory -- ignored"),
    Case("missing file", ["missing.txt"], 1, r"missing\.txt: No such file or directory"),
    Case("unreadable file", ["-o", "out.tvx", "secret.txt"], 1, r"secret\.txt: Permission denied",
         preexec=drop_file_permission_override if IS_ROOT else None),
    Case("file size limit (ulimit -f)", ["-o", "out.tvx", "large.txt"], 1, r"out\.tvx: File too large",
         preexec=limit_file_size),
    Case("full disk (32 KiB tmpfs)", ["-o", "small-disk/out.tvx", "large.txt"], 1,
         r"small-disk/out\.tvx: No space left on device", setting=small_disk),
    Case("existing output without -f", ["story.txt"], 1, r"story\.txt\.tvx: already exists; use -f to overwrite"),
    Case("input not UTF-8", ["latin1.txt"], 1, r"latin1\.txt: not UTF-8 text: invalid byte 0xe9 at offset 1003"),
    Case("model not given", ["-d", "trained.tvx"], 1,
         r"trained\.tvx: frame 1 needs tarvex model [0-9a-f]{8}, which was not given \(`tarvex -l MODEL\.tvxm` shows a model file's id\)"),
    Case("wrong model file", ["-d", "-M", "other.tvxm", "trained.tvx"], 1,
         r"trained\.tvx: frame 1 needs tarvex model ([0-9a-f]{8}), and -M gave only (?!\1)[0-9a-f]{8} \(`tarvex -l MODEL\.tvxm` shows a model file's id\)"),
    Case("model file that is no model", ["-d", "-M", "story.txt", "trained.tvx"], 1,
         r"story\.txt: invalid tarvex model"),
    Case("damaged model file listed", ["-l", "damaged.tvxm"], 1, r"damaged\.tvxm: invalid tarvex model: .*checksum"),
    Case("option after a file", ["-o", "out.tvx", "story.txt", "-9"], 1, r"unrecognized option -9"),
    Case("terminal on standard output", ["-c", "story.txt"], 1, r"compressed data not written to a terminal",
         setting=lambda folder: terminal_as("stdout")),
    Case("terminal on standard input", ["-d"], 1, r"compressed data not read from a terminal",
         setting=lambda folder: terminal_as("stdin")),
]


@pytest.mark.parametrize("case", CASES, ids=[case.name for case in CASES])
def test_bad_input_loses_nothing(folder, case):
    with case.setting(folder) as streams:
        before = snapshot(folder)
        result = run(case.args, folder, preexec_fn=case.preexec, **streams)
        after = snapshot(folder)
    assert result.returncode == case.status
    assert_one_line(result.stderr, case.message)
    assert after == before


def test_the_unreadable_case_really_cannot_read(folder):
    # Guards the case above: as root, the permission bits alone would not stop a read.
    assert run(["-c", "secret.txt"], folder).returncode == (0 if IS_ROOT else 1)


def damaged_copies(folder, original, damage):
    """Writes damage(original, i) for every byte position i; the names, in order."""
    names = []
    for position in range(len(original)):
        name = f"damaged-{position:04d}.txt.tvx"
        (folder / name).write_bytes(damage(original, position))
        names.append(name)
    return names


@pytest.mark.parametrize("damage", [
    pytest.param(lambda data, position: data[:position], id="truncated at every byte"),
    pytest.param(lambda data, position: data[:position] + bytes([data[position] ^ 0x55]) + data[position + 1:],
                 id="every byte changed"),
])
def test_every_damaged_copy_fails_alone(folder, damage):
    original = (folder / "story.txt.tvx").read_bytes()
    names = damaged_copies(folder, original, damage)
    before = snapshot(folder)
    result = run(["-d", *names], folder)
    assert result.returncode == 1
    lines = result.stderr.decode().splitlines()
    assert "Traceback" not in result.stderr.decode()
    assert [line.split(":")[1].strip() for line in lines] == names, "one line per file, each naming its file"
    assert snapshot(folder) == before, "no restored text, whole or partial"


def test_force_to_a_device_writes_it_in_place(folder):
    if not IS_ROOT:
        pytest.skip("only root could replace /dev/null")
    # A null device of our own first: a fault here cannot break the machine's.
    own_null = folder / "null"
    os.mknod(own_null, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    before = snapshot(folder)
    for device in (own_null, pathlib.Path("/dev/null")):
        result = run(["-f", "-o", str(device), "story.txt"], folder)
        assert (result.returncode, result.stderr) == (0, b"")
        assert stat.S_ISCHR(device.stat().st_mode), f"{device} was replaced"
    assert snapshot(folder) == before, "no temporary file beside the device"


@pytest.fixture(scope="module")
def large_text(tmp_path_factory, corpus):
    """32 MB of the corpus's lines in shuffled order: long enough to interrupt, not one book repeated."""
    lines = [line for text in corpus.values() for line in text.splitlines(keepends=True)]
    shuffle, pieces, size = random.Random(5), [], 0
    while size < 32 << 20:
        shuffle.shuffle(lines)
        pieces += lines
        size += sum(map(len, lines))
    path = tmp_path_factory.mktemp("large") / "big.txt"
    path.write_text("".join(pieces), encoding="utf-8")
    tarvex.compress_file(path, path.with_name("big.txt.tvx"))
    return path


@pytest.fixture(scope="module")
def hostile(large_text):
    """A model holding a 2,000-byte entry, and the large text with words one byte shorter every 256 KiB.

    Until the splitter's work was bounded, each such word cost this model a
    fifth of a second, so that one frame held the codec for many seconds: a
    run must end at a signal without waiting for that call to return."""
    folder = large_text.parent
    tarvex.train(["x" * 2000 + " end"] * 2).save(folder / "hostile.tvxm")
    text = large_text.read_bytes()
    piece = 256 << 10
    (folder / "hostile.txt").write_bytes(b"".join(text[start:start + piece] + b" " + b"x" * 1999 + b" "
                                                  for start in range(0, len(text), piece)))
    (folder / "samples.txt").write_bytes(text[:16 << 20])
    return folder


SIGNAL_CASES = [
    # The frames of an ordinary run; the signal comes as soon as the output is begun.
    (signal.SIGINT, ["-T1", "-z", "big.txt"], 0),
    (signal.SIGTERM, ["-T1", "-z", "big.txt"], 0),
    (signal.SIGINT, ["-T1", "-d", "big.txt.tvx"], 0),
    # Well inside one long codec call: a 16 MiB frame with the hostile model, one bare stream of the
    # whole text, and training on 16 MB of samples.
    (signal.SIGTERM, ["-T1", "-B16M", "-M", "hostile.tvxm", "hostile.txt"], 0.5),
    (signal.SIGINT, ["--raw", "-M", "hostile.tvxm", "-o", "hostile.raw", "hostile.txt"], 0.5),
    (signal.SIGTERM, ["--train", "samples.txt", "-o", "trained.tvxm"], 0.5),
]


@pytest.mark.parametrize(("signum", "args", "delay"), SIGNAL_CASES,
                         ids=[f"{signum.name} {' '.join(args)}" for signum, args, _ in SIGNAL_CASES])
def test_a_signal_ends_the_run_at_once_leaving_nothing(tmp_path, large_text, hostile, signum, args, delay):
    for name in ("big.txt", "big.txt.tvx", "hostile.txt", "hostile.tvxm", "samples.txt"):
        if name in args:
            (tmp_path / name).write_bytes(large_text.with_name(name).read_bytes())
    before = snapshot(tmp_path)
    process = subprocess.Popen([*CLI, *args], cwd=tmp_path, env=ENV, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 30
    while not any(entry.startswith(".") for entry in os.listdir(tmp_path)) and time.monotonic() < deadline:
        assert process.poll() is None, "ended before its output was begun"
        time.sleep(0.002)
    time.sleep(delay)
    assert process.poll() is None, "ended before the signal: the work is too small to interrupt"
    process.send_signal(signum)
    signalled = time.monotonic()
    try:
        # A hang guard, not a measure: the run ends within milliseconds of
        # the signal, where waiting for the codec call would take many seconds.
        _, stderr = process.communicate(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise AssertionError(f"still running {time.monotonic() - signalled:.1f} s after the signal") from None
    assert process.returncode == 128 + signum
    assert stderr == b"", "no traceback, no message"
    assert snapshot(tmp_path) == before, "no output, no temporary file, the inputs intact"
