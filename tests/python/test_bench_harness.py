"""The benchmark harness: its one entry, how it cuts short texts, that a wrong codec gives no numbers, the
input classes, the held-out splits of the trained-model benchmark, and a tiny run of each measurement."""

import hashlib
import importlib
import io
import json
import pathlib
import re
import string
import subprocess
import sys

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO))

import bench.__main__ as entry  # noqa: E402
from bench import common, compare  # noqa: E402


# ---- the entry (python -m bench) ----------------------------------------------

def test_every_measurement_is_listed_and_runs_by_its_name():
    done = subprocess.run([sys.executable, "-m", "bench", "--help"], cwd=REPO, capture_output=True, text=True)
    assert done.returncode == 0
    listed = re.findall(r"^  (\S+)  ", done.stdout, re.MULTILINE)
    assert listed == [m.name for m in entry.MEASUREMENTS if m.in_all] + [m.name for m in entry.MEASUREMENTS
                                                                         if not m.in_all]
    for measurement in entry.MEASUREMENTS:
        assert callable(importlib.import_module(f"bench.{measurement.module}").main), measurement.name
    # A measurement's own options come after its name, under its own name.
    done = subprocess.run([sys.executable, "-m", "bench", "frame-size", "--help"], cwd=REPO, capture_output=True,
                          text=True)
    assert done.returncode == 0 and done.stdout.startswith("usage: python -m bench frame-size ")


def test_all_runs_in_order_and_stops_at_the_first_failure(capsys):
    # compare writes README-section.md afresh; speed and instructions add their parts after it.
    ran = []
    assert entry.run_all(lambda name: ran.append(name) or 0) == 0
    assert ran == ["compare", "training", "threads", "dask-recipe", "frame-size", "file-cli", "decode-memory",
                   "split-cost", "speed", "sqlite", "instructions"]
    ran.clear()
    assert entry.run_all(lambda name: ran.append(name) or (3 if name == "threads" else 0)) == 3
    assert ran == ["compare", "training", "threads"]
    assert "bench: threads failed (exit status 3)" in capsys.readouterr().err


@pytest.mark.parametrize("argv, message", [
    (["nope"], "no measurement named 'nope'"),
    (["all", "--quick"], "`all` takes no options"),
])
def test_the_entry_refuses_what_it_cannot_run(argv, message, capsys):
    assert entry.main(argv) == 2
    assert message in capsys.readouterr().err


def test_interleaved_rounds_alternate_and_prepare_before_each_call():
    calls = []
    contenders = {"a": lambda: calls.append("a"),
                  "b": (lambda: calls.append("prepare b"), lambda: calls.append("b"))}
    timings = common.interleaved(contenders, 3)
    assert calls == ["a", "prepare b", "b", "prepare b", "b", "a", "a", "prepare b", "b"]
    assert set(timings) == {"a", "b"} and all(t.wall >= 0 and t.thread >= 0 for t in timings.values())


@pytest.mark.parametrize("text, lines, paragraphs", [
    ("One.\r\nTwo.\r\n\r\nThree.\r\n", ["One.", "Two.", "Three."], ["One.\r\nTwo.", "Three."]),
    # Blank lines holding spaces still separate paragraphs, and are no lines.
    ("a\n  \n\t\nb\n", ["a", "b"], ["a", "b"]),
    # Leading spaces belong to the line and the paragraph.
    ("\n\n  indented\nnext", ["  indented", "next"], ["  indented\nnext"]),
    ("", [], []),
])
def test_short_texts(text, lines, paragraphs):
    assert common.split_lines(text) == lines
    assert common.split_paragraphs(text) == paragraphs


def test_input_sets_keep_the_file_as_stored(tmp_path):
    (tmp_path / "t.txt").write_bytes(b"First line.\r\nSecond.\r\n\r\nNew paragraph.\r\n")
    sets = {s.kind: s.items for s in compare.input_sets([tmp_path / "t.txt"])}
    assert sets == {"file": [b"First line.\r\nSecond.\r\n\r\nNew paragraph.\r\n"],
                    "paragraphs": [b"First line.\r\nSecond.", b"New paragraph."],
                    "lines": [b"First line.", b"Second.", b"New paragraph."]}


@pytest.mark.parametrize("number", [0, 1, 127, 128, 300, 2**21, 2**35 + 5])
def test_leb128_numbers(number):
    # unishox2's length prefix, and the numbers of a tarvex stream's header.
    encoded = common.leb128(number)
    assert common.read_leb128(encoded + b"rest") == (number, len(encoded))
    assert common.read_leb128(b"xy" + encoded, 2) == (number, 2 + len(encoded))
    with pytest.raises(ValueError):
        common.read_leb128(encoded[:-1])


def test_measure_gives_numbers_for_a_working_codec(tmp_path):
    items = [b"A short line of English text.", b"And another one, a little longer than the first."]
    result = compare.measure(compare.BY_NAME["zlib-6"], compare.InputSet("lines", "x.txt", items), tmp_path, None)
    assert result.error is None
    import zlib
    assert result.compressed_bytes == sum(len(zlib.compress(item, 6)) for item in items)
    assert result.compress_seconds > 0 and result.decompress_seconds > 0
    assert 1 <= result.compress_runs <= compare.MAX_RUNS


# Codecs that pass the tiny warm-up but fail on real input; a module the measuring processes can import.
BROKEN_CODECS = '''
def wrong_text(zlib, _):
    return zlib.compress, lambda data: zlib.decompress(data)[:-1] if len(data) > 60 else zlib.decompress(data)

def raises(zlib, _):
    def decompress(data):
        if len(data) > 60:
            raise ValueError("bad stream")
        return zlib.decompress(data)
    return zlib.compress, decompress
'''


@pytest.mark.parametrize("codec, error", [
    ("wrong_text", "round trip gave a different text"),
    ("raises", "decompress failed: ValueError: bad stream"),
])
def test_a_codec_that_does_not_round_trip_gives_no_numbers(tmp_path, monkeypatch, codec, error):
    (tmp_path / "broken_codecs.py").write_text(BROKEN_CODECS)
    monkeypatch.syspath_prepend(str(tmp_path))
    monkeypatch.setenv("PYTHONPATH", str(tmp_path))
    broken_codecs = importlib.import_module("broken_codecs")
    work = tmp_path / "work"
    work.mkdir()

    text = b"A text long enough that its compressed form is over sixty bytes, " * 3
    fake = compare.Codec(codec, "zlib", "", getattr(broken_codecs, codec))
    result = compare.measure(fake, compare.InputSet("file", "x.txt", [text]), work, None)

    assert result.error == error
    assert (result.compressed_bytes, result.compress_seconds, result.decompress_seconds) == (0, 0, 0)
    assert compare.summary([result], codec, "file") == {"error": f"x.txt: {error}"}


# ---- input classes ----------------------------------------------------------

PROSE = "\r\n\r\n".join([
    "It was the best of times, it was the worst of times, it was the age of wisdom, it was the age of "
    "foolishness, it was the epoch of belief, it was the epoch of incredulity, it was the season of Light, "
    "it was the season of Darkness.",
    "There were a king with a large jaw and a queen with a plain face, on the throne of England; there "
    "were a king with a large jaw and a queen with a fair face, on the throne of France.",
    "Short one.",
]) + "\r\n"
CLASS_SIZE = 20_000


def chinese_only(text):
    ideographs = {ch for ch in text if "\u4e00" <= ch <= "\u9fff"}
    assert set(text) - ideographs <= set(compare.CLAUSE_ENDS + compare.SENTENCE_ENDS + " \n")
    assert sum(ch in ideographs for ch in text) > 0.7 * len(text)
    return {"\n", " ", "。", "，"} <= set(text)


def one_paragraph_repeated(text):
    paragraph = text[:text.index("\n\n") + 2]
    return paragraph[:-2] in PROSE.split("\r\n\r\n") and text.count(paragraph) >= 20 \
        and text == (paragraph * len(text))[:len(text)]


def mostly_blank_corpus_words(text):
    assert set(re.findall(r"\S+", text)) <= set(re.findall(r"[A-Za-z']+", PROSE))
    return sum(ch.isspace() for ch in text) > 0.5 * len(text) and "\t" in text and "\r\n" in text


@pytest.mark.parametrize("name, claim", [
    ("prose", lambda text: text == PROSE),
    ("chinese", chinese_only),
    # Every byte value once made a character: controls and the upper half included.
    ("random-bytes", lambda text: {ord(ch) for ch in text} == set(range(256))),
    ("digit-run", lambda text: set(text) == set(string.digits)),
    ("repeats", one_paragraph_repeated),
    ("random-word", lambda text: set(text) == set(string.ascii_lowercase)),
    ("whitespace", mostly_blank_corpus_words),
])
def test_input_classes_are_fixed_and_what_they_claim(name, claim):
    input_class = compare.CLASSES_BY_NAME[name]
    text = compare.generate(input_class, CLASS_SIZE, PROSE)
    assert text == compare.generate(input_class, CLASS_SIZE, PROSE)
    size = len(text.encode("utf-8"))
    assert size == len(PROSE) if name == "prose" else CLASS_SIZE - 4 <= size <= CLASS_SIZE
    assert claim(text)


@pytest.mark.parametrize("name", ["chinese", "random-bytes"])
def test_classes_of_multibyte_characters_keep_within_any_size(name):
    for size in (1, 2, 3, 4, 1_000, 1_001):
        assert size - 3 <= len(compare.generate(compare.CLASSES_BY_NAME[name], size, PROSE).encode("utf-8")) <= size


MIB = 2**20  # every text of this test; a whole number of KiB, so the memory bound is one too
BOUND_KIB = compare.MEMORY_FACTOR * MIB // 1024 + compare.MEMORY_ALLOWANCE_KIB


@pytest.mark.parametrize("codec, seconds, peaks, error, breaks", [
    ("tarvex", (0.99, 0.249), (BOUND_KIB, BOUND_KIB), None, []),  # just over a tenth, exactly the bound
    ("tarvex", (1.01, 0.2), (BOUND_KIB, 1), None, ["compress speed"]),
    # Decompress at 3.8 a second beats a tenth of prose's compress speed, not of its decompress speed.
    ("tarvex", (0.2, 0.26), (1, 1), None, ["decompress speed"]),
    ("tarvex", (0.1, 0.1), (BOUND_KIB + 1, BOUND_KIB + 4), None, ["compress memory", "decompress memory"]),
    ("tarvex", (0, 0), (0, 0), "round trip gave a different text", ["failed"]),
    ("zlib-6", (5.0, 5.0), (10 * BOUND_KIB, 10 * BOUND_KIB), None, []),  # reference only
])
def test_requirements_per_class_and_direction(codec, seconds, peaks, error, breaks):
    # Prose at 10 and 40 seconds⁻¹ (compress, decompress), for both codecs.
    prose = [compare.Measurement(name, "class", "prose", 1, MIB, 1, 0.1, 0.025) for name in ("tarvex", "zlib-6")]
    other = compare.Measurement(codec, "class", "digit-run", 1, MIB, 1, *seconds, compress_peak_kib=peaks[0],
                            decompress_peak_kib=peaks[1], error=error)
    rows = compare.assess(prose + [other])
    assert [row["breaks"] for row in rows] == [[], [], breaks]
    if not error:
        assert rows[2]["compress"]["memory_multiple"] == peaks[0] * 1024 / MIB


@pytest.mark.parametrize("document, expected", [
    ("# R\n\n## A\n\na\n\n## Input classes: old\n\nold\n\n### sub\n\nold\n\n## How it was measured\n\nm\n",
     "# R\n\n## A\n\na\n\nNEW\n\n## How it was measured\n\nm\n"),
    ("# R\n\n## A\n\na\n\n## Input classes: old\n\nold\n", "# R\n\n## A\n\na\n\nNEW\n"),
    ("# R\n\n## A\n\na\n\n## How it was measured\n\nm\n", "# R\n\n## A\n\na\n\nNEW\n\n## How it was measured\n\nm\n"),
    ("", "NEW\n"),
])
def test_the_class_section_replaces_only_itself(document, expected):
    new = "## Input classes: new\n\nNEW"
    assert compare.with_classes_section(document, new) == expected.replace("NEW", new)


def test_a_tiny_class_run_writes_its_table(tmp_path, capsys):
    corpus = tmp_path / "corpus"
    corpus.mkdir()
    (corpus / "a.txt").write_bytes(PROSE.encode("utf-8"))
    out = tmp_path / "out"
    assert compare.main(["--classes-only", "--quick", "--classes", "random-bytes", "--class-bytes", "3000",
                         "--corpus", str(corpus), "--out", str(out)]) == 0

    written = (out / "results.md").read_text()
    assert written.startswith(compare.CLASSES_HEADING) and capsys.readouterr().out.strip() == written.strip()
    rows = {tuple(line.split(" | ")[:2]) for line in written.splitlines() if line.startswith("| ")}
    assert {("| prose", "tarvex"), ("| prose", "zlib-6"), ("| random-bytes", "tarvex"),
            ("| random-bytes", "zlib-6")} <= rows
    assert "failed" not in written


def test_commit_is_dirty_only_for_changes_that_change_the_measurement(tmp_path):
    def git(*args):
        subprocess.run(["git", *args], cwd=tmp_path, check=True, capture_output=True)

    git("init", "-q")
    (tmp_path / "bench" / "results").mkdir(parents=True)
    for name in ("src.cpp", "README.md", "bench/results/results.md"):
        (tmp_path / name).write_text("first\n")
    git("add", ".")
    git("-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "first")

    # An earlier run's results and the documentation leave the measured code as committed.
    (tmp_path / "bench" / "results" / "results.md").write_text("a later run\n")
    (tmp_path / "README.md").write_text("edited\n")
    assert not common.git_commit(tmp_path).endswith("-dirty")
    (tmp_path / "src.cpp").write_text("changed\n")
    assert common.git_commit(tmp_path).endswith("-dirty")


# ---- trained models (training.py) ---------------------------------------------

from bench import training  # noqa: E402


def test_a_book_trains_on_its_first_half_and_tests_on_its_second():
    # The gap nearest the middle is the second one (the third paragraph is long).
    book = "One two.\r\n\r\nThree.\r\n\r\nFour five six seven eight.\r\nNine.\r\n\r\nTen.\r\n"
    split = training.split_book("b.txt", book)
    assert split.train == ["One two.", "Three."]
    assert split.tests == {"b.txt lines": ["Four five six seven eight.", "Nine.", "Ten."],
                           "b.txt paragraphs": ["Four five six seven eight.\r\nNine.", "Ten."]}
    assert training.halves("no gap at all") == ("no gap at all", "")


def test_changelog_split_keeps_each_package_on_one_side():
    entries = [{"package": f"package-{n % 200}", "text": f"entry {n}"} for n in range(1000)]
    split = training.split_changelog(entries)
    test_packages = {e["package"] for e in entries if e["text"] in split.tests["changelog entries"]}
    train_packages = {e["package"] for e in entries if e["text"] in split.train}
    assert not test_packages & train_packages and len(test_packages | train_packages) == 200
    assert 30 <= len(test_packages) <= 70  # about a quarter
    # Fixed by the name, not by Python's per-process string hash.
    assert training.is_test_package("package-0") == (hashlib.sha256(b"package-0").digest()[0] % 4 == 0)


def test_measure_counts_texts_that_do_not_come_back():
    texts = ["short", "a longer text"]
    result = training.measure(str.encode, lambda data: data.decode()[:8], texts)
    assert (result.original, result.compressed, result.round_trip_failures) == (18, 18, 1)


def test_a_tiny_training_run_writes_every_table(tmp_path, capsys):
    # Too few samples for any zstd dictionary: each size is skipped and said so.
    corpus = tmp_path / "corpus"
    (corpus / "short").mkdir(parents=True)
    entries = [{"package": f"p{n % 12}", "text": f"Fix build with gcc-{n % 5} (Closes: #{1000 + n})."}
               for n in range(60)]
    (corpus / common.CHANGELOG).write_text("".join(json.dumps(entry) + "\n" for entry in entries))
    for name in common.BOOKS:
        (corpus / name).write_bytes(PROSE.encode("utf-8") * 2)
    out = tmp_path / "out"
    assert training.main(["--quick", "--large-mb", "0.01", "--corpus", str(corpus), "--out", str(out)]) == 0

    written = (out / "training.md").read_text()
    assert capsys.readouterr().out.strip() == written.strip()
    rows = {line.split(" | ")[0].removeprefix("| ") for line in written.splitlines() if line.startswith("| ")}
    assert {"changelog entries", "alice29.txt lines", "plrabn12.txt paragraphs", "changelog"} <= rows
    assert "Round trips: every codec gave back every test text." in written
    assert "skipped: " in written and "no dictionary" in written


# ---- several threads (threads.py) ---------------------------------------------

from bench import threads  # noqa: E402


@pytest.mark.parametrize("text, size, expected", [
    ("abcdefgh", 3, ["abc", "def", "gh"]),
    ("abcdef", 3, ["abc", "def"]),
    ("", 3, []),
    # A cut that would fall inside a character moves back to its start.
    ("ab€cd", 3, ["ab", "€", "cd"]),
    ("a€€", 4, ["a€", "€"]),
])
def test_pieces_cut_between_characters(text, size, expected):
    assert threads.pieces(text, size) == expected


def test_a_one_round_run_writes_every_table_and_goal(tmp_path, capsys, corpus_dir):
    corpus = tmp_path / "corpus"
    corpus.mkdir()
    # Enough lines for a zstd dictionary, and more than one piece of each size.
    (corpus / "a.txt").write_bytes((corpus_dir / "alice29.txt").read_bytes()[:70_000])
    out = tmp_path / "out"
    assert threads.main(["--rounds", "1", "--corpus", str(corpus), "--out", str(out)]) == 0

    written = (out / "threads.md").read_text()
    assert capsys.readouterr().out.strip() == written.strip()
    goals = [line for line in written.splitlines() if line.startswith("- ") and line.endswith(("met.", "met**."))]
    assert len(goals) == 1 + 2 * 2 * 2  # the loop, then per piece size, direction and tarvex method
    rows = [line.split(" | ") for line in written.splitlines() if line.startswith("| lines (")]
    assert [row[2] for row in rows] == ["tarvex", "zlib -6", "zstd -19 + dict"] * 2


# ---- the large text and the .tvx frames (big_text.py, frame_size.py, file_cli.py) ------

from bench import big_text, decode_memory, file_cli, frame_size  # noqa: E402


def test_the_large_text_is_fixed_and_a_smaller_one_is_its_start(tmp_path):
    small, large = tmp_path / "small.txt", tmp_path / "large.txt"
    digest = big_text.build(small, 200_000)
    big_text.build(large, 2_500_000)  # past the first chunk
    data = large.read_bytes()
    assert small.read_bytes() == data[:200_000] and len(data) == 2_500_000
    assert digest == hashlib.sha256(data[:200_000]).hexdigest()
    data.decode("utf-8")
    # Not a book repeated: no long line comes back (but lcet10's rulers of + signs, one word to the chain).
    long_lines = [line for line in data.split(b"\n") if len(line) >= 60 and b"+++" not in line]
    assert len(long_lines) > 10_000 and len(set(long_lines)) == len(long_lines)
    assert max(len(line) for line in data.split(b"\n") if b"  " not in line) < 150


def test_frames_stream_back_to_the_text(tmp_path):
    text = ("Frames are cut at spaces. " * 40 + "€" * 300 + " end").encode()
    path = tmp_path / "t.txt"
    path.write_bytes(text)
    measured = frame_size.measure_frames(str(path), 100, 2, 1)
    assert measured["frames"] > len(text) // 100 and measured["restored"] == len(text)
    import tarvex
    out = io.BytesIO()
    tarvex.compress_file(io.BytesIO(text), out, frame_size=100)
    assert measured["bytes"] == len(out.getvalue())


@pytest.mark.parametrize("cut, max_length, outcome", [
    (0, 1000, "19 bytes"),
    (0, 5, "too long"),
    (1, 1000, "corrupt: payload of"),
])
def test_a_decode_is_measured_in_a_fresh_process_with_its_outcome(tmp_path, cut, max_length, outcome):
    import tarvex
    stream = tarvex.compress("a few words of text")
    path = tmp_path / "stream"
    path.write_bytes(stream[:len(stream) - cut])
    length, error, peak = common.fresh_process(decode_memory.decode_peak, str(path), max_length)
    assert decode_memory.outcome_of(length, error).startswith(outcome) and peak >= 0


def test_a_command_is_measured_and_its_failure_named(tmp_path):
    source = tmp_path / "in.txt"
    source.write_bytes(b"some text\n" * 1000)
    ok = file_cli.measured([sys.executable, "-c", "import sys; print(open(sys.argv[1]).read()[:4])",
                            file_cli.SOURCE], source, tmp_path / "out")
    assert ok.error is None and (tmp_path / "out").read_text() == "some\n" and ok.peak > 0 and ok.wall > 0
    failed = file_cli.measured([sys.executable, "-c", "import sys; sys.exit('no good')"], source, tmp_path / "out")
    assert failed.error == "exit status 1: no good"


def test_a_tiny_command_line_run_restores_every_file(tmp_path, capsys):
    out = tmp_path / "out"
    assert file_cli.main(["--mb", "0.25", "--out", str(out)]) == 0
    written = (out / "file_cli.md").read_text()
    assert capsys.readouterr().out.strip() == written.strip()
    rows = [line.split(" | ") for line in written.splitlines() if line.startswith("| `")]
    assert len(rows) == len(file_cli.contenders(2))
    assert all(row[-1] == "yes |" or row[1].startswith("skipped") for row in rows)


# ---- speed goals and instruction counts (speed.py, instructions.py) ------------------

from bench import instructions, speed  # noqa: E402


@pytest.mark.parametrize("goal, shown, verdict", [
    (common.Goal("g", 0.4996, 0.5), "0.499x", "**not met**"),  # just short never prints as the goal
    (common.Goal("g", 0.5, 0.5), "0.500x", "met"),
    (common.Goal("g", 3.0004, 3, at_most=True), "3.001x", "**not met**"),
    (common.Goal("g", 2.5, 3, at_most=True), "2.500x", "met"),
])
def test_goal_rows(goal, shown, verdict):
    assert goal.row()[1:] == [shown, goal.row()[2], verdict]
    assert goal.row()[2].startswith("at most" if goal.at_most else "at least")


@pytest.mark.parametrize("document, expected", [
    ("## How it compares\n\nA\n\n### Speed goals\n\nold\n\n### Next\n\nB\n",
     "## How it compares\n\nA\n\nNEW\n\n### Next\n\nB\n"),
    ("## How it compares\n\nA\n\n### Speed goals\n\nold\n", "## How it compares\n\nA\n\nNEW\n"),
    ("## How it compares\n\nA\n", "## How it compares\n\nA\n\nNEW\n"),
    ("", "NEW\n"),
])
def test_a_readme_part_replaces_only_itself(document, expected):
    new = "### Speed goals\n\nnew table"
    assert common.with_section(document, "### Speed goals", new) == expected.replace("NEW", new)


# Name compression, inlined lines (fi/fe), a call's inclusive cost (not the caller's own), and a
# function whose first line is a standard header's while its own lines are in src/text.
FAKE_CALLGRIND = """\
# callgrind format
version: 1
positions: line
events: Ir

ob=(1) /x/_core.so
fl=(1) /usr/include/c++/12/bits/stl_algo.h
fn=(1) tarvex::Segmenter::split(std::string_view, tarvex::FrequencyModel&)
10 100
fi=(2) /r/src/text/segmenter.h
+2 1000
fe=(1)
+1 7
cfl=(3) /r/src/entropy/ans_encoder.cpp
cfn=(2) tarvex::AnsEncoder::put(tarvex::FrequencyModel&, int)
calls=3 40
* 99999
fl=(3)
fn=(2)
40 50
fi=(4) /r/src/entropy/frequency_model.h
+1 20
fl=(5) /r/src/codec/decompressor.cpp
fn=(3) tarvex::AnsDecoder::AnsDecoder(std::span<unsigned char const>)
5 3
fl=(6) ./string/../sysdeps/x86_64/multiarch/memmove-vec-unaligned-erms.S
fn=(4) __memcpy_avx_unaligned_erms
1 30
fl=(7) ./malloc/malloc.c
fn=(5) _int_free
1 4
fl=(8) /work/.venv/include/pybind11/pybind11.h
fn=(6) pybind11::cpp_function::dispatcher(_object*, _object* const*, unsigned long, _object*)
1 2
fl=(9) ???
fn=(7) 0x000000000001aba0
0 6
"""


def test_callgrind_costs_go_to_their_categories():
    costs = instructions.self_costs(FAKE_CALLGRIND.splitlines())
    split = "tarvex::Segmenter::split(std::string_view, tarvex::FrequencyModel&)"
    assert costs[("/usr/include/c++/12/bits/stl_algo.h", split, "/usr/include/c++/12/bits/stl_algo.h")] == 107
    assert sum(costs.values()) == 100 + 1000 + 7 + 50 + 20 + 3 + 30 + 4 + 2 + 6  # not the call's 99999
    totals = instructions.by_category(costs)
    assert totals == {"model updates": 20, "symbol chain": 50, "text assembly": 1000 + 107 + 30,
                      "set-up": 3 + 4, "boundary": 2, "driver loop": 0, "other": 6}


def test_a_tiny_speed_run_writes_every_goal(tmp_path, capsys, corpus_dir):
    corpus = tmp_path / "corpus"
    (corpus / "short").mkdir(parents=True)
    (corpus / "a.txt").write_bytes((corpus_dir / "alice29.txt").read_bytes()[:20_000])
    # Enough entries for a zstd dictionary; some of them of 90 to 110 bytes.
    entries = (corpus_dir / "short" / "debian-changelog-entries.jsonl").read_text(encoding="utf-8").splitlines()
    (corpus / "short" / "debian-changelog-entries.jsonl").write_text("\n".join(entries[:1500]) + "\n",
                                                                     encoding="utf-8")
    out = tmp_path / "out"
    assert speed.main(["--rounds", "1", "--corpus", str(corpus), "--out", str(out)]) == 0

    written = (out / "speed.md").read_text()
    assert capsys.readouterr().out.strip() == written.strip()
    goals = [line for line in written.splitlines() if line.endswith(("| met |", "| **not met** |"))]
    assert len(goals) == 6
    assert (out / "README-section.md").read_text().startswith(speed.README_HEADING)


# ---- the SQLite extension against plain TEXT and zstd (sqlite.py) ------------------

from bench import sqlite as sqlite_bench  # noqa: E402


def test_a_tiny_sqlite_run_writes_every_form_and_goal(tmp_path, capsys, corpus_dir):
    # Enough rows in each table for tarvex to train a model and zstd a 16 KB dictionary.
    corpus = tmp_path / "corpus"
    (corpus / "short").mkdir(parents=True)
    (corpus / "a.txt").write_bytes((corpus_dir / "alice29.txt").read_bytes()[:80_000])
    entries = (corpus_dir / "short" / "debian-changelog-entries.jsonl").read_text(encoding="utf-8").splitlines()
    (corpus / common.CHANGELOG).write_text("\n".join(entries[:2000]) + "\n", encoding="utf-8")
    out = tmp_path / "out"
    assert sqlite_bench.main(["--rounds", "1", "--maintenance-rows", "2500", "--corpus", str(corpus),
                              "--out", str(out)]) == 0

    written = (out / "sqlite.md").read_text()
    assert capsys.readouterr().out.strip() == written.strip()
    goals = [line.split(" | ")[0].removeprefix("| ") for line in written.splitlines()
             if line.endswith(("| met |", "| **not met** |"))]
    assert len(goals) == 2 * (1 + 2 + 2) + 1  # per table: size, then point SELECT and scan per tarvex form
    assert goals[-1] == "tarvex_maintenance() on 2,500 rows, wall time"
    for table in ("changelog entries", "book lines"):
        section = written.split(f"## {table}\n")[1].split("\n## ")[0]
        forms = {line.split(" | ")[0].removeprefix("| ") for line in section.splitlines() if line.startswith("| ")}
        assert set(sqlite_bench.FORMS) <= forms
        # The trained form's maintenance answer, as the extension gave it, and a model that paid for itself.
        answer = json.loads(section.split("answered `")[1].split("`")[0])
        assert answer["done"] and len(answer["models"]) == 1 and answer["model_bytes"] > 0
