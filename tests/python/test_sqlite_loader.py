"""tarvex.sqlite as a newcomer meets it: the example in its docstring, and `python -m tarvex.sqlite`."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import textwrap

import tarvex
import tarvex.sqlite

ENV = {**os.environ, "PYTHONPATH": os.pathsep.join(map(os.path.abspath, sys.path[1:]))}


def test_the_docstring_example_runs_as_written(tmp_path):
    (example,) = re.findall(r"::\n\n((?:    .*\n|\n)+)", tarvex.sqlite.__doc__)
    code = textwrap.dedent(example) + textwrap.dedent("""
        db.execute("INSERT INTO notes(body) VALUES ('Some notes.')")
        assert db.execute("SELECT body FROM notes").fetchall() == [("Some notes.",)]
        assert db.execute("SELECT count(*) FROM tarvex_columns").fetchall() == [(1,)]
    """)
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=ENV, capture_output=True, text=True)
    assert (done.returncode, done.stderr) == (0, "")


def test_main_prints_the_path_to_load():
    done = subprocess.run([sys.executable, "-m", "tarvex.sqlite"], env=ENV, capture_output=True, text=True)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == tarvex.sqlite.loadable_path() + "\n"


def test_a_build_without_the_extension_says_what_to_install(tmp_path):
    # What a build on a machine without SQLite's headers installs: the package without its extension.
    package = pathlib.Path(tarvex.__file__).parent
    shutil.copytree(package, tmp_path / "tarvex", ignore=shutil.ignore_patterns("tarvex_sqlite.so", "__pycache__"))
    done = subprocess.run([sys.executable, "-m", "tarvex.sqlite"], cwd=tmp_path, capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": str(tmp_path)})
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == (f"python -m tarvex.sqlite: this build of tarvex has no SQLite extension (no "
                           f"{tmp_path / 'tarvex' / 'tarvex_sqlite.so'}): install SQLite's headers (libsqlite3-dev "
                           "on Debian and Ubuntu), then reinstall tarvex\n")
