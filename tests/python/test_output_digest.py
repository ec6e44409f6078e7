"""The recorded digest of tarvex's output over the corpus guards the format during speed work."""

import pathlib
import subprocess
import sys

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "bench" / "output_digest.py"


def run_digest(*arguments):
    return subprocess.run([sys.executable, str(SCRIPT), *arguments], capture_output=True, text=True)


def test_compressed_corpus_matches_the_recorded_digest(corpus_dir):
    done = run_digest("--corpus", str(corpus_dir))
    assert done.returncode == 0, done.stderr


@pytest.fixture
def recorded(tmp_path):
    """A two-file corpus with its digests recorded."""
    corpus = tmp_path / "corpus"
    corpus.mkdir()
    (corpus / "a.txt").write_text("The first text.\r\nIts second line.\n\nAfter a blank line.\n")
    (corpus / "b.txt").write_text("Another text, one line only")
    record = tmp_path / "digest.txt"
    assert run_digest("--record", "--corpus", str(corpus), "--digest-file", str(record)).returncode == 0
    return corpus, record


def test_unchanged_corpus_passes(recorded):
    corpus, record = recorded
    done = run_digest("--corpus", str(corpus), "--digest-file", str(record))
    assert done.returncode == 0, done.stderr


@pytest.mark.parametrize("change, message", [
    # One character in one line changes that file's digest only.
    (lambda corpus: (corpus / "a.txt").write_text("The first text.\r\nIts second line!\n\nAfter a blank line.\n"),
     "a.txt: compressed output changed"),
    # A line ending alone must count: the lines are compressed with their endings.
    (lambda corpus: (corpus / "b.txt").write_text("Another text, one line only\n"),
     "b.txt: compressed output changed"),
    # The files are read as stored: CRLF is not LF.
    (lambda corpus: (corpus / "a.txt").write_bytes((corpus / "a.txt").read_bytes().replace(b"\r\n", b"\n")),
     "a.txt: compressed output changed"),
    (lambda corpus: (corpus / "b.txt").unlink(), "b.txt: recorded but not in the corpus"),
    (lambda corpus: (corpus / "c.txt").write_text("new"), "c.txt: in the corpus but not recorded"),
], ids=["one character", "line ending added", "CRLF made LF", "file removed", "file added"])
def test_any_difference_fails_and_names_the_file(recorded, change, message):
    corpus, record = recorded
    change(corpus)
    done = run_digest("--corpus", str(corpus), "--digest-file", str(record))
    assert done.returncode == 1
    assert done.stderr.strip().splitlines() == [message]


def test_missing_record_is_not_a_pass(tmp_path, recorded):
    corpus, _ = recorded
    done = run_digest("--corpus", str(corpus), "--digest-file", str(tmp_path / "absent.txt"))
    assert done.returncode == 2
