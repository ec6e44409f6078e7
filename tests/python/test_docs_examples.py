"""The examples of the README and docs/ run as written.

Each fenced block is taken from the document itself, so an example that
drifts from the package fails here. A block that needs names or files it
does not make (a user's messages, a text to compress) gets them from a
small setup; the example's own lines run unchanged.
"""

import io
import os
import pathlib
import re
import shlex
import subprocess
import sys
import textwrap

import pytest

import tarvex

ROOT = pathlib.Path(__file__).resolve().parents[2]
GUIDES = ["README.md", "docs/python-api.md", "docs/files-and-command-line.md", "docs/training.md",
          "docs/many-cores.md", "docs/sqlite.md", "docs/benchmarks.md", "docs/limits.md", "docs/testing.md"]
DOCUMENTS = [*GUIDES, "docs/FORMAT.md", "docs/model-file.md", "docs/ARCHITECTURE.md", "examples/dask_parquet/README.md"]
SAMPLE = "Dear diary,\nThe quick brown fox jumps over the lazy dog.\n"


def blocks(document, language):
    text = (ROOT / document).read_text()
    return [match.group(2) for match in re.finditer(r"^```(\w*)\n(.*?)^```", text, re.S | re.M)
            if match.group(1) == language]


def python_block(document, first_line):
    (block,) = [block for block in blocks(document, "python") if block.splitlines()[0] == first_line]
    return block


def run_python(code, cwd):
    """Runs code in a fresh interpreter in cwd; its environment reaches this build of tarvex."""
    done = subprocess.run([sys.executable, "-c", code], cwd=cwd, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return done


# Names the Python examples use without making them: (document, the block's first line) -> setup.
PYTHON_SETUPS = {
    ("docs/many-cores.md", "streams = tarvex.compress_many(texts)              # every processor"):
        f"import tarvex\ntexts = [{SAMPLE!r}] * 3\nmodel = tarvex.train(texts, min_count=1)\n",
    ("docs/sqlite.md", "import apsw"): f"rows = [('ann', {SAMPLE!r}), ('bob', 'See you at noon.')] * 3\n",
    # A database the extension made, with a column it coded.
    ("docs/sqlite.md", "import sqlite3, tarvex.sqlite"): (
        "import apsw, tarvex.sqlite\n"
        "made = apsw.Connection('notes.db')\n"
        "tarvex.sqlite.load(made)\n"
        "made.execute('CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT)')\n"
        "made.execute(\"SELECT tarvex_enable('notes', 'body')\")\n"
        f"made.execute('INSERT INTO notes(body) VALUES (?)', ({SAMPLE!r},))\n"
        "made.close()\n"),
}
TRAINING_SETUP = (f"old_messages = [{SAMPLE!r}, 'See you at noon.', 'Dear diary, again.'] * 5\n"
                  "new_message = 'Dear diary, see you at noon.'\n")


def guide_python_blocks():
    return [(document, index) for document in GUIDES for index in range(len(blocks(document, "python")))]


@pytest.mark.parametrize(("document", "index"), guide_python_blocks())
def test_guide_python_examples(document, index, tmp_path):
    block = blocks(document, "python")[index]
    (tmp_path / "big.txt").write_text(SAMPLE * 1000)
    setup = PYTHON_SETUPS.get((document, block.splitlines()[0]), "")
    if "old_messages" in block:
        setup = TRAINING_SETUP
    run_python(setup + block, tmp_path)


def command_path(tmp_path):
    """A PATH whose `tarvex` is this interpreter's package, installed or not."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    script = bin_dir / "tarvex"
    script.write_text(f"#!/bin/sh\nexec {shlex.quote(sys.executable)} -m tarvex \"$@\"\n")
    script.chmod(0o755)
    return f"{bin_dir}{os.pathsep}{os.environ['PATH']}"


# Each command-line example line, in a folder holding what it reads.
def shell_cases():
    (block,) = [block for block in blocks("README.md", "sh") if block.startswith("tarvex notes.txt")]
    return [line.split("#")[0].strip() for line in block.splitlines() if line.strip()]


def prepare_folder(folder):
    for name in ("notes.txt", "a.txt", "b.txt", "samples.txt"):
        (folder / name).write_text(SAMPLE * 20)
    tarvex.compress_file(folder / "notes.txt", folder / "notes.txt.tvx")


@pytest.mark.parametrize("line", shell_cases())
def test_readme_command_line_examples(line, tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    prepare_folder(work)
    if line.startswith("tarvex -d notes.txt.tvx"):
        (work / "notes.txt").unlink()  # restoring makes it
    if line == "tarvex notes.txt" or line.endswith("tarvex -M mine.tvxm notes.txt"):
        (work / "notes.txt.tvx").unlink()  # compressing makes it
    if line.startswith("tarvex -l mine.tvxm"):
        tarvex.train([SAMPLE] * 3, min_count=1).save(work / "mine.tvxm")
    env = {**os.environ, "PATH": command_path(tmp_path)}
    done = subprocess.run(["bash", "-c", f"set -o pipefail; {line}"], cwd=work, env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr


def test_readme_sqlite_session_prints_what_it_shows(tmp_path):
    """The README's sqlite3 shell session, run as written, prints the output the README shows."""
    (command,) = [block for block in blocks("README.md", "sh") if block.startswith("sqlite3 notes.db")]
    (session,) = [block for block in blocks("README.md", "sql") if block.startswith("CREATE TABLE notes")]
    (output,) = [block for block in blocks("README.md", "text") if block.startswith("1\n{\"rows\"")]
    # `.venv/bin/python` in the command, run in a clone after `make demo`, is this interpreter,
    # which reaches this build of tarvex.
    bin_dir = tmp_path / ".venv" / "bin"
    bin_dir.mkdir(parents=True)
    # A script, not a link: a venv's interpreter finds its packages only when run by its own path.
    shim = bin_dir / "python"
    shim.write_text(f"#!/bin/sh\nexec {shlex.quote(sys.executable)} \"$@\"\n")
    shim.chmod(0o755)
    done = subprocess.run(["bash", "-c", command.strip()], input=session, cwd=tmp_path,
                          capture_output=True, text=True, timeout=300)
    assert done.stderr == ""
    assert done.stdout == output


def test_the_format_example_is_what_the_writer_writes():
    (dump,) = [block for block in blocks("docs/FORMAT.md", "") if block.startswith("00000000:")]
    expected = bytes.fromhex("".join(line[10:50] for line in dump.splitlines()))
    out = io.BytesIO()
    tarvex.compress_file(io.BytesIO(b"Hello, world.\n"), out)
    assert out.getvalue() == expected
    assert expected[30:45] == tarvex.Model.builtin().compress("Hello, world.\n")  # after the frame header


def test_every_document_names_only_what_the_package_has():
    """A call or class `tarvex.Name` in the documents is one tarvex has: none names a package that is gone."""
    for document in DOCUMENTS:
        text = (ROOT / document).read_text()
        names = re.findall(r"\btarvex\.([A-Za-z_]\w*)\(", text) + re.findall(r"\btarvex\.([A-Z]\w*)", text)
        for name in sorted(set(names)):
            assert hasattr(tarvex, name), f"{document} names tarvex.{name}"


# ---- the Dask recipe's README, on a small dataset of two Parquet files ----

DASK_README = "examples/dask_parquet/README.md"


@pytest.fixture
def recipe_folder(tmp_path):
    pa = pytest.importorskip("pyarrow")
    pq = pytest.importorskip("pyarrow.parquet")
    folder = tmp_path / "dask_parquet"
    folder.mkdir()
    (folder / "tarvex_dask.py").write_bytes((ROOT / "examples/dask_parquet/tarvex_dask.py").read_bytes())
    (folder / "texts").mkdir()
    for number in range(2):
        texts = [f"{SAMPLE} Row {row}." for row in range(number * 50, number * 50 + 50)]
        pq.write_table(pa.table({"text": texts}), folder / "texts" / f"{number}.parquet")
    return folder


def test_dask_readme_commands(recipe_folder):
    (block,) = blocks(DASK_README, "sh")
    lines = [line.split("#")[0].strip() for line in block.splitlines()]
    # The first moves to the recipe's folder, the last needs a real scheduler's address.
    assert lines[0] == "cd examples/dask_parquet" and "--scheduler tcp://host:8786" in lines[-1]
    for line in lines[1:-1]:
        done = subprocess.run(shlex.split(line.replace("python", shlex.quote(sys.executable), 1)),
                              cwd=recipe_folder, capture_output=True, text=True, timeout=300)
        assert done.returncode == 0 and done.stderr == "", (line, done.stderr)
    assert "100 rows restored exactly" in done.stdout


def test_dask_readme_python(recipe_folder):
    (block,) = blocks(DASK_README, "python")
    run_python(f"import sys\nsys.path.insert(0, '.')\n{block}\nassert rows == 100, rows\n", recipe_folder)
