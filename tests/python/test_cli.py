"""The tarvex command line on its main paths, run as a separate process like a user would."""

import contextlib
import os
import pty
import random
import re
import signal
import stat
import subprocess
import sys

import pytest

import tarvex
from test_module import FIRST_USE_LINES

CLI = [sys.executable, "-m", "tarvex"]
TEXT = "It was the best of times, it was the worst of times.\n" * 20
OTHER_TEXT = "Call me Ishmael. Some years ago, never mind how long precisely.\n" * 15
WORDS = ("apple banana cherry delta echo foxtrot golf hotel india juliet kilo lima mango nectar olive papaya "
         "quince radish").split()


# Absolute, so that a run in another folder imports the same code.
ENV = {**os.environ, "PYTHONPATH": os.pathsep.join(map(os.path.abspath, sys.path[1:]))}


def run(*args, stdin=b"", cwd=None, **options):
    return subprocess.run([*CLI, *map(str, args)], input=stdin, capture_output=True, cwd=cwd, env=ENV, **options)


def words_text(seed, lines, width=12):
    chosen = random.Random(seed)
    return "".join(" ".join(chosen.choices(WORDS, k=width)) + "\n" for _ in range(lines))


@pytest.fixture
def story(tmp_path):
    path = tmp_path / "story.txt"
    path.write_text(TEXT, encoding="utf-8")
    return path


def test_compress_and_restore_files_in_place(tmp_path, story):
    other = tmp_path / "other.txt"
    other.write_text(OTHER_TEXT, encoding="utf-8")
    result = run(story, other)
    assert (result.returncode, result.stderr) == (0, b""), "a successful run says nothing"
    assert story.exists() and other.exists(), "inputs are kept by default"
    story.unlink()
    other.unlink()
    assert run("-d", "story.txt.tvx", "other.txt.tvx", cwd=tmp_path).returncode == 0
    assert story.read_text(encoding="utf-8") == TEXT
    assert other.read_text(encoding="utf-8") == OTHER_TEXT
    assert sorted(os.listdir(tmp_path)) == ["other.txt", "other.txt.tvx", "story.txt", "story.txt.tvx"]


def test_standard_streams_and_stdout_flag(story):
    packed = run(stdin=TEXT.encode()).stdout
    assert packed.startswith(b"\x89TVX\r\n\x1a\n")
    assert run("-d", stdin=packed).stdout == TEXT.encode()
    assert run("-d", "-", stdin=packed).stdout == TEXT.encode()
    assert run("-c", story).stdout == packed
    assert not story.with_name("story.txt.tvx").exists(), "-c writes no file"


def test_several_inputs_to_one_output_restore_to_all_texts(tmp_path, story):
    other = tmp_path / "other.txt"
    other.write_text(OTHER_TEXT, encoding="utf-8")
    joined = run("-c", story, other).stdout
    assert run("-d", stdin=joined).stdout == (TEXT + OTHER_TEXT).encode()
    assert run("-o", tmp_path / "both.tvx", story, other).returncode == 0
    assert (tmp_path / "both.tvx").read_bytes() == joined
    assert run("-dc", tmp_path / "both.tvx", tmp_path / "both.tvx").stdout == 2 * (TEXT + OTHER_TEXT).encode()


def test_output_path_force_keep_and_rm(tmp_path, story):
    target = tmp_path / "out.bin"
    assert run("-o", target, story).returncode == 0
    refused = run("-o", target, story)
    assert refused.returncode == 1 and b"already exists" in refused.stderr
    assert run("-f", "--rm", "-k", "-o", target, story).returncode == 0
    assert story.exists(), "the last of -k and --rm wins"
    assert run("-f", "-k", "--rm", "-o", target, story).returncode == 0
    assert not story.exists()
    restored = tmp_path / "restored.txt"
    assert run("-d", "-o", restored, target).returncode == 0
    assert restored.read_text(encoding="utf-8") == TEXT
    assert sorted(os.listdir(tmp_path)) == ["out.bin", "restored.txt"], "no temporary files left"


def test_outputs_keep_the_inputs_mode_owner_and_times(story):
    os.chmod(story, 0o604)
    os.utime(story, ns=(1_000_000_123, 2_000_000_456))
    if os.geteuid() == 0:
        os.chown(story, 1234, 5678)
    packed = story.with_name("story.txt.tvx")
    # Each output is checked before it is read: reading would move its access time.
    for command, output in ((["-z", "--rm"], packed), (["-d"], story)):
        source = story if output == packed else packed
        assert run(*command, source).returncode == 0
        info = output.stat()
        assert stat.S_IMODE(info.st_mode) == 0o604
        assert (info.st_atime_ns, info.st_mtime_ns) == (1_000_000_123, 2_000_000_456)
        if os.geteuid() == 0:
            assert (info.st_uid, info.st_gid) == (1234, 5678)


def test_output_of_standard_input_follows_the_umask(tmp_path):
    target = tmp_path / "out.tvx"
    result = run("-o", target, stdin=TEXT.encode(), preexec_fn=lambda: os.umask(0o027))
    assert result.returncode == 0
    assert stat.S_IMODE(target.stat().st_mode) == 0o640


def test_test_and_list(tmp_path, story):
    run(story)
    packed = story.with_name("story.txt.tvx")
    checked = run("-t", "-v", packed)
    assert (checked.returncode, checked.stdout) == (0, b"")
    assert checked.stderr.decode().strip() == f"{packed}: OK"
    assert sorted(os.listdir(tmp_path)) == ["story.txt", "story.txt.tvx"], "-t writes nothing"
    listed = run("-l", packed).stdout.decode().splitlines()
    assert listed[0].split() == ["frames", "compressed", "uncompressed", "ratio", "models", "name"]
    frames, compressed, text, ratio, models, name = listed[1].split()
    assert (frames, compressed, text, models, name) == (
        "1", f"{packed.stat().st_size:,}", f"{len(TEXT):,}", "built-in", str(packed))
    assert ratio == f"{100 * packed.stat().st_size / len(TEXT):.1f}%"
    per_frame = run("-l", "-v", packed, packed).stdout.decode().splitlines()
    assert len(per_frame) == 6 and "frame 1 at offset 9" in per_frame[2] and "(2 files)" in per_frame[5]


def test_verbose_and_quiet(tmp_path, story):
    verbose = run("-v", story)
    assert verbose.returncode == 0
    assert verbose.stderr.decode().startswith(f"{story}: ") and b"-> " in verbose.stderr
    (tmp_path / "plain.txt").write_text("text", encoding="utf-8")
    warned = run("-d", "plain.txt", cwd=tmp_path)
    assert (warned.returncode, warned.stderr) == (2, b"tarvex: plain.txt: unknown suffix -- ignored\n")
    quiet = run("-q", "-d", "plain.txt", cwd=tmp_path)
    assert (quiet.returncode, quiet.stderr) == (2, b""), "-q silences the warning, not the status"


def test_thread_count_does_not_change_a_byte(tmp_path):
    # Several frames, so that two threads really share the work.
    text = words_text(3, 40_000)
    path = tmp_path / "words.txt"
    path.write_text(text, encoding="utf-8")
    one, two, every = (run(f"-T{threads}", "-B64K", "-c", path).stdout for threads in (1, 2, 0))
    assert one == two == every
    assert int(run("-l", "-", stdin=one).stdout.split(b"\n")[1].split()[0]) > 2
    assert run("-d", "-T2", stdin=one).stdout == text.encode()


@pytest.fixture
def trained(tmp_path):
    samples = tmp_path / "samples.txt"
    samples.write_text(words_text(1, 300), encoding="utf-8")
    model = tmp_path / "words.tvxm"
    result = run("--train", samples, "-o", model, "-v")
    loaded = tarvex.Model.load(model)
    assert (result.returncode, result.stderr.decode()) == (
        0, f"{model}: model {loaded.id} ({loaded.entries:,} entries, {model.stat().st_size:,} bytes) "
           "from 300 samples\n")
    return model


def test_trained_model_and_the_file_that_needs_it(tmp_path, trained):
    text = words_text(2, 200)
    packed = run("-M", trained, "-c", stdin=text.encode()).stdout
    assert len(packed) < len(run(stdin=text.encode()).stdout)
    assert run("-d", "-M", trained, stdin=packed).stdout == text.encode()
    missing = run("-d", stdin=packed)
    model_id = tarvex.Model.load(trained).id
    assert missing.returncode == 1
    assert missing.stderr.decode() == f"tarvex: stdin: frame 1 needs tarvex model {model_id}, which was not given (`tarvex -l MODEL.tvxm` shows a model file's id)\n"
    # Given other models, the message names them beside the one needed.
    other = tarvex.train(words_text(7, 300).splitlines())
    other.save(tmp_path / "other.tvxm")
    tarvex.Model.builtin().save(tmp_path / "builtin.tvxm")
    for mode in ("-d", "-t"):
        wrong = run(mode, "-M", tmp_path / "other.tvxm", "-M", tmp_path / "builtin.tvxm", stdin=packed)
        assert (wrong.returncode, wrong.stdout) == (1, b"")
        assert wrong.stderr.decode() == (f"tarvex: stdin: frame 1 needs tarvex model {model_id}, and -M gave only "
                                         f"{other.id}, {tarvex.Model.builtin().id} (`tarvex -l MODEL.tvxm` shows "
                                         "a model file's id)\n")
    assert run("-l", stdin=packed).stdout.split(b"\n")[1].split()[4] == model_id.encode()


def model_row(path, model, note=""):
    return (f"{'model':>8} {path.stat().st_size:>14,} {'-':>14} {'-':>7}  {model.id:<17} {path} "
            f"({model.entries:,} entries{note})")


def test_list_shows_model_files_among_tvx_files(tmp_path, story, trained):
    run(story)
    packed, builtin, cut = story.with_name("story.txt.tvx"), tmp_path / "builtin.tvxm", tmp_path / "cut.tvxm"
    tarvex.Model.builtin().save(builtin)
    cut.write_bytes(trained.read_bytes()[:-1])
    model = tarvex.Model.load(trained)
    listed = run("-l", packed, trained, cut, builtin, packed)
    assert listed.returncode == 1
    assert listed.stderr.decode() == (f"tarvex: {cut}: invalid tarvex model: the file is {cut.stat().st_size} bytes "
                                      f"but its header describes {trained.stat().st_size}: it is cut short\n")
    rows = listed.stdout.decode().splitlines()
    assert rows[2:4] == [model_row(trained, model), model_row(builtin, tarvex.Model.builtin(), ", the built-in model")]
    assert rows[1] == rows[4] and rows[5].split()[:3] == ["2", f"{2 * packed.stat().st_size:,}", f"{2 * len(TEXT):,}"]
    assert rows[5].endswith(" (2 files)"), "the totals are the .tvx files'"
    # -v adds the model file's parts; standard input, a pipe that cannot go back, lists the same.
    verbose = run("-l", "-v", trained).stdout.decode().splitlines()
    assert verbose[1] == rows[2]
    assert re.fullmatch(r"    model file version 3: [\d,]+ bytes of word list, [\d,]+ of router table, "
                        r"[\d,]+ of starting counts", verbose[2])
    piped = run("-l", "-v", "-", stdin=trained.read_bytes())
    assert piped.stdout.decode().splitlines() == [line.replace(str(trained), "stdin") for line in verbose]


def test_every_mode_is_silent_on_success_in_a_fresh_process(tmp_path, story, trained):
    # Each run is a new interpreter that builds tarvex's tables for the first time: only the module's
    # compress and decompress announce that, and the command line's standard output is data.
    (tmp_path / "samples.txt").write_text(words_text(5, 100), encoding="utf-8")
    runs = [["-z", "story.txt"], ["-d", "-f", "story.txt.tvx"], ["-t", "story.txt.tvx"],
            ["-l", "story.txt.tvx", "words.tvxm"], ["--train", "samples.txt", "-o", "new.tvxm"],
            ["-M", "words.tvxm", "-c", "story.txt"], ["--raw", "-c", "story.txt"], ["-dc", "story.txt.tvx"]]
    for args in runs:
        result = run(*args, cwd=tmp_path)
        assert (result.returncode, result.stderr) == (0, b""), args
        assert not any(line.encode() in result.stdout for line in FIRST_USE_LINES), args
    assert story.read_text(encoding="utf-8") == TEXT and result.stdout == TEXT.encode()


def test_training_reads_json_lines_and_refuses_bad_lines(tmp_path):
    samples = tmp_path / "samples.jsonl"
    lines = words_text(1, 300).splitlines()
    samples.write_text("".join(f'{{"text": "{line}", "id": {n}}}\n' for n, line in enumerate(lines)))
    plain = tmp_path / "samples.txt"
    plain.write_text("\n".join(lines) + "\n")
    assert run("--train", samples, "-o", tmp_path / "a.tvxm").returncode == 0
    assert run("--train", plain, "-o", tmp_path / "b.tvxm").returncode == 0
    assert (tmp_path / "a.tvxm").read_bytes() == (tmp_path / "b.tvxm").read_bytes()
    with samples.open("a") as file:
        file.write('{"title": "no text"}\n')
    refused = run("--train", samples, "-o", tmp_path / "c.tvxm")
    assert refused.returncode == 1
    assert refused.stderr.decode() == (f"tarvex: {samples}: line 301: not an object with a string "
                                       '"text" field\n')
    assert not (tmp_path / "c.tvxm").exists()


def test_raw_streams_interchange_with_the_module(story):
    assert run("--raw", "-c", story).stdout == tarvex.compress(TEXT)
    assert run("--raw", "-d", stdin=tarvex.compress(TEXT)).stdout == TEXT.encode()
    assert run("--raw", "-t", stdin=tarvex.compress(TEXT)).returncode == 0
    # A bare stream names no model: the error says which one it was read with.
    cut = run("--raw", "-t", stdin=tarvex.compress(TEXT)[:-1])
    assert cut.returncode == 1
    assert re.fullmatch(r"tarvex: -: not a bare tarvex stream of the built-in model, or damaged \(.+\) "
                        r"\(`tarvex -l MODEL\.tvxm` shows a model file's id\)\n", cut.stderr.decode())


def test_version_and_usage_errors(tmp_path, story):
    for flag in ("--version", "-V"):
        version = run(flag)
        assert (version.returncode, version.stdout) == (0, f"tarvex {tarvex.__version__}\n".encode())
    negative_threads = "takes a number of threads, 0 for every processor, not a negative one"
    # Each wrong command line, and what its one line must say (None: any line).
    for args, says in ((["-x", story], None), ([story, "-9"], "unrecognized option -9; tarvex has no compression levels"),
                       (["-T", "many", story], "not 'many'"), (["-T", "-1", story], negative_threads),
                       (["--threads=-2", story], negative_threads), (["-T-1", story], negative_threads),
                       (["-d", "-z", story], None), (["-c", "-o", "x", story], None), (["--train", story], None),
                       (["--raw", story], None), (["-M", "a", "-M", "b", story], None), (["-B", "3", story], None),
                       (["-B", "17M", story], None), (["-B", "1G", story], None),
                       (["-B", "-4M", story], "not a size: '-4M'")):
        result = run(*args)
        assert result.returncode == 1, args
        assert len(result.stderr.splitlines()) == 1 and result.stderr.startswith(b"tarvex: "), args
        assert says is None or says in result.stderr.decode(), result.stderr
        assert sorted(os.listdir(tmp_path)) == ["story.txt"], f"{args} touched a file"


def test_double_dash_ends_the_options(tmp_path):
    (tmp_path / "-weird.txt").write_text(TEXT, encoding="utf-8")
    (tmp_path / "-c").write_text(OTHER_TEXT, encoding="utf-8")
    assert run("--", "-weird.txt", "-c", cwd=tmp_path).returncode == 0
    assert sorted(os.listdir(tmp_path)) == ["-c", "-c.tvx", "-weird.txt", "-weird.txt.tvx"]
    restored = run("-dc", "--", "-weird.txt.tvx", "-c.tvx", cwd=tmp_path)
    assert (restored.returncode, restored.stdout) == (0, (TEXT + OTHER_TEXT).encode())


def test_an_error_outranks_a_warning(tmp_path, story):
    run(story)
    (tmp_path / "cut.txt.tvx").write_bytes(story.with_name("story.txt.tvx").read_bytes()[:40])
    (tmp_path / "folder").mkdir()
    for args, status, lines in [(["-d", "cut.txt.tvx", "story.txt"], 1, 2), (["-f", "missing.txt", "folder"], 1, 2),
                                (["-d", "story.txt"], 2, 1)]:
        result = run(*args, cwd=tmp_path)
        assert (result.returncode, len(result.stderr.splitlines())) == (status, lines), result.stderr


def run_to(stdout, *args):
    return subprocess.run([*CLI, *map(str, args)], stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                          env=ENV)


def test_a_full_or_closed_standard_output_is_one_line(tmp_path, story):
    run(story)
    packed = story.with_name("story.txt.tvx")
    commands = [["-c", story], ["-c", story, story], ["-dc", packed], ["-l", packed], ["-V"], ["--help"],
                ["--raw", "-c", story]]
    for args in commands:
        with open("/dev/full", "wb") as full:
            result = run_to(full, *args)
        assert (result.returncode, result.stderr) == (1, b"tarvex: stdout: No space left on device\n"), args
    large = tmp_path / "large.txt"
    large.write_text(TEXT * 2000, encoding="utf-8")
    for args in (["-c", large], ["-dc", packed]):
        reading, writing = os.pipe()
        os.close(reading)
        try:
            result = run_to(writing, *args)
        finally:
            os.close(writing)
        # As gzip: a closed pipe ends the run by SIGPIPE, quietly.
        assert (result.returncode, result.stderr) == (-signal.SIGPIPE, b""), args
    assert sorted(os.listdir(tmp_path)) == ["large.txt", "story.txt", "story.txt.tvx"]


def test_a_fault_in_tarvex_shows_its_traceback(tmp_path, story):
    # Expected failures are one line each; anything else is a bug, and hiding
    # it behind one line would hide where it is. The fault is planted here,
    # in a real run, since tarvex has none to show.
    program = ("import sys, tarvex._cli, tarvex._cli.convert as convert\n"
               "def transform(*args):\n"
               "    raise RuntimeError('a planted fault')\n"
               "convert.transform = transform\n"
               "sys.exit(tarvex._cli.main(sys.argv[1:]))\n")
    result = subprocess.run([sys.executable, "-c", program, "-o", "out.tvx", "story.txt"], cwd=tmp_path,
                            capture_output=True, env=ENV)
    assert result.returncode == 1
    assert b"Traceback" in result.stderr and result.stderr.endswith(b"RuntimeError: a planted fault\n")
    assert sorted(os.listdir(tmp_path)) == ["story.txt"], "the output in progress is removed all the same"


def test_a_fifo_named_with_o_is_written_not_replaced(tmp_path, story):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    reader = subprocess.Popen(["cat", str(fifo)], stdout=subprocess.PIPE)
    assert run("-o", fifo, story).returncode == 0
    packed, _ = reader.communicate(timeout=30)
    assert run("-d", stdin=packed).stdout == TEXT.encode()
    assert stat.S_ISFIFO(fifo.lstat().st_mode)
    assert sorted(os.listdir(tmp_path)) == ["pipe", "story.txt"]


def test_progress_line_on_a_terminal_for_a_large_input(tmp_path):
    path = tmp_path / "large.txt"
    path.write_text(TEXT * (17 * 2**20 // len(TEXT)), encoding="utf-8")
    shown = {}
    for flags in ([], ["-q"]):
        controller, terminal = pty.openpty()
        with os.fdopen(controller, "rb") as screen:
            process = subprocess.Popen([*CLI, *flags, "-T1", "-c", str(path)], stdout=subprocess.DEVNULL,
                                       stderr=terminal, env=ENV)
            os.close(terminal)
            output = b""
            with contextlib.suppress(OSError):  # EIO once the process has closed the terminal
                while piece := screen.read1(4096):
                    output += piece
        assert process.wait() == 0
        shown[tuple(flags)] = output
    assert re.search(rb"\r\S*large\.txt: +\d+% of 17 MiB", shown[()]), shown[()]
    assert shown[()].endswith(b"\r"), "the line is erased at the end"
    assert shown[("-q",)] == b""
