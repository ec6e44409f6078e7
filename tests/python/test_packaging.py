"""The wheel: it installs into a fresh environment and works there without the source tree."""

import email
import glob
import os
import pathlib
import shutil
import subprocess
import sys
import zipfile

import pytest

import tarvex

ROOT = pathlib.Path(__file__).resolve().parents[2]

pytestmark = pytest.mark.packaging


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, check=True, **options)


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    out = tmp_path_factory.mktemp("wheel")
    run(sys.executable, "-m", "pip", "wheel", "--quiet", "--disable-pip-version-check", "--no-deps",
        "--no-build-isolation", "-w", str(out), str(ROOT))
    (path,) = out.glob("tarvex-*.whl")
    return path


def test_wheel_contents_and_metadata(wheel):
    assert "-cp313-cp313-" in wheel.name
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        (metadata_name,) = [name for name in names if name.endswith(".dist-info/METADATA")]
        metadata = email.message_from_string(archive.read(metadata_name).decode())
        entry_points = archive.read(metadata_name.replace("METADATA", "entry_points.txt")).decode()
    assert {"tarvex/__init__.py", "tarvex/__init__.pyi", "tarvex/py.typed", "tarvex/__main__.py",
            "tarvex/_cli/__init__.py", "tarvex/_tvx/__init__.py", "tarvex/_files.py", "tarvex/_errors.py",
            "tarvex/sqlite.py", "tarvex/tarvex_sqlite.so"} <= set(names)
    # One name in site-packages: the old helper packages are gone.
    assert {name.split("/")[0] for name in names if not name.startswith("tarvex-")} == {"tarvex"}
    assert not [name for name in names if "__pycache__" in name]
    assert any(name.startswith("tarvex/_core.cpython-313-") and name.endswith(".so") for name in names)
    licenses = {pathlib.PurePosixPath(name).name for name in names if "/licenses/" in name}
    assert {"LICENSE", "NOTICE"} <= licenses
    assert metadata["Name"] == "tarvex"
    assert metadata["Summary"]
    assert metadata["License-Expression"] == "MIT AND CC-BY-SA-4.0"
    assert metadata["Requires-Python"] == "<3.14,>=3.13"
    assert "Programming Language :: Python :: 3.13" in metadata.get_all("Classifier")
    assert "tarvex = tarvex._cli:main" in entry_points


def test_wheel_works_in_a_fresh_environment(wheel, tmp_path):
    environment = tmp_path / "venv"
    run(sys.executable, "-m", "venv", str(environment))
    python = environment / "bin" / "python"
    run(str(python), "-m", "pip", "install", "--quiet", "--disable-pip-version-check", "--no-index",
        "--no-deps", str(wheel))

    # Far from the source tree, with nothing of it on the path.
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    clean = {key: value for key, value in os.environ.items() if not key.startswith("PYTHON")}
    check = run(
        str(python), "-c",
        "import importlib.metadata, pathlib, sys, tarvex\n"
        "text = 'It was the best of times, it was the worst of times.\\n'\n"
        "assert tarvex.decompress(tarvex.compress(text)) == text\n"
        "module = pathlib.Path(tarvex.__file__)\n"
        "assert module.is_relative_to(sys.prefix), module\n"
        "assert (module.parent / '__init__.pyi').is_file() and (module.parent / 'py.typed').is_file()\n"
        "assert tarvex.__version__ == importlib.metadata.version('tarvex')\n"
        "with tarvex.open('t.tvx', 'wt') as file: file.write(text)\n"
        "with tarvex.open('t.tvx', 'rt') as file: assert file.read() == text\n"
        "assert pathlib.Path(tarvex.__file__).is_relative_to(sys.prefix)\n",
        cwd=elsewhere, env=clean,
    )
    assert len(check.stderr.splitlines()) == 4  # the first-use lines

    source = elsewhere / "notes.txt"
    source.write_text("Some notes, compressed by the command line.\n")
    run(str(environment / "bin" / "tarvex"), "--rm", "notes.txt", cwd=elsewhere, env=clean)
    assert not source.exists()
    # The package runs as a module too, as the tests run it from the source tree.
    run(str(python), "-m", "tarvex", "-d", "notes.txt.tvx", cwd=elsewhere, env=clean)
    assert source.read_text() == "Some notes, compressed by the command line.\n"


def other_interpreter():
    roots = [pathlib.Path.home() / ".pyenv"]
    if shutil.which("pyenv"):
        roots.insert(0, pathlib.Path(run("pyenv", "root").stdout.strip()))
    for root in roots:
        found = sorted(glob.glob(str(root / "versions" / "3.12.*" / "bin" / "python3.12")))
        if found:
            return found[-1]
    return None


def test_another_interpreter_version_refuses_the_module(tmp_path):
    python312 = other_interpreter()
    if python312 is None:
        pytest.skip("no CPython 3.12 to try the module under")
    # Under its own file name 3.12 would not even look at a cp313 module; as
    # plain _core.so it loads the file and the module's own check answers.
    shutil.copy(tarvex._core.__file__, tmp_path / "_core.so")
    done = subprocess.run([python312, "-c", "import _core"], cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 1, done.stderr
    assert ("ImportError: Python version mismatch: module was compiled for Python 3.13, "
            "but the interpreter version is incompatible: 3.12.") in done.stderr
