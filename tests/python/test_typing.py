"""Type checkers find the package's types in the installed distribution.

Two programs, each checked once by mypy --strict and once by pyright: one of
correct uses, whose reveal_type lines must show the types in its table and
nothing else may be reported; one of misuses, each line of which must be
reported with the error in its table, and no other line. The programs are
built from the tables, so a row's line number is its place in the table.
"""

import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

# (line, what mypy reveals, what pyright reveals); None: a line that reveals nothing.
# mypy's names are shown without "builtins.", and tarvex's own classes by
# their public name, tarvex.Name, wherever inside the package they are defined.
CORRECT = [
    ("import io, pathlib", None, None),
    ("import tarvex", None, None),
    ("packed = tarvex.compress('text')", None, None),
    ("reveal_type(packed)", "bytes", "bytes"),
    ("reveal_type(tarvex.decompress(packed))", "str", "str"),
    ("reveal_type(tarvex.decompress_bytes(packed, max_length=None))", "bytes", "bytes"),
    ("tarvex.decompress_bytes(bytearray(packed), max_length=10)", None, None),
    ("joined = tarvex.compress(b'text') + tarvex.compress(bytearray(b'text'))", None, None),
    ("reveal_type(tarvex.__version__)", "str", "str"),
    # Models.
    ("model = tarvex.train(iter(['one text', 'another']), min_count=1, phrase_min_count=5)", None, None),
    ("tarvex.train(('a', 'b'), max_entries=100, router_row_sum=32)", None, None),
    ("reveal_type(model)", "tarvex.Model", "Model"),
    ("reveal_type(model.compress(b'text'))", "bytes", "bytes"),
    ("reveal_type(model.decompress(model.compress('text'), max_length=4))", "str", "str"),
    ("reveal_type(model.decompress_bytes(packed, max_length=None))", "bytes", "bytes"),
    ("reveal_type(model.id)", "str", "str"),
    ("reveal_type(model.entries)", "int", "int"),
    ("reveal_type(tarvex.Model.from_bytes(model.to_bytes()) == tarvex.Model.builtin())", "bool", "bool"),
    ("model.save(pathlib.Path('m')); model.save('m'); model.save(b'm')", None, None),
    ("reveal_type(tarvex.Model.load(pathlib.Path('m')))", "tarvex.Model", "Model"),
    ("hashes = {model: hash(model)}", None, None),
    # Batches.
    ("streams = tarvex.compress_many(['a', b'b', bytearray(b'c')])", None, None),
    ("reveal_type(streams)", "list[bytes]", "list[bytes]"),
    ("reveal_type(tarvex.decompress_many((s for s in streams), threads=2))", "list[str]",
     "list[str]"),
    ("tarvex.decompress_many(streams, max_length=100)", None, None),
    ("reveal_type(model.compress_many({'a': 1}.keys(), threads=None))", "list[bytes]",
     "list[bytes]"),
    ("reveal_type(model.decompress_many(iter(streams), max_length=9))", "list[str]", "list[str]"),
    # The .tvx file API: binary and text modes choose the file object's type.
    ("reveal_type(tarvex.open('f.tvx'))", "tarvex.TvxFile", "TvxFile"),
    ("reveal_type(tarvex.open('f.tvx', 'wt', encoding='utf-8', newline=''))", "_io.TextIOWrapper[_io._WrappedBuffer]",
     "TextIOWrapper[_WrappedBuffer]"),
    ("reveal_type(tarvex.open(io.BytesIO(), 'rb').read())", "bytes", "bytes"),
    ("with tarvex.open(pathlib.Path('f.tvx'), 'ab', model=model, frame_size=4096) as binary:", None, None),
    ("    reveal_type(binary)", "tarvex.TvxFile", "TvxFile"),
    ("for line in tarvex.open('f.tvx', 'rt', model=[model]):", None, None),
    ("    reveal_type(line)", "str", "str"),
    ("reveal_type(tarvex.compress_file('a', 'a.tvx', threads=2, progress=print))", "int", "int"),
    ("reveal_type(tarvex.decompress_file('a.tvx', None, model=model))", "int", "int"),
    ("info = tarvex.describe('a.tvx')", None, None),
    ("reveal_type(info)", "tarvex.FileInfo", "FileInfo"),
    ("reveal_type(info.frames[0])", "tarvex.FrameInfo", "FrameInfo"),
    ("reveal_type(info.frames[0].model_id)", "str", "str"),
    ("reveal_type(info.frames[0].text_length)", "int", "int"),
    ("reveal_type(info.ratio)", "float", "float"),
    ("reveal_type(info.model_ids)", "list[str]", "list[str]"),
    ("magic: bytes = tarvex.MAGIC; frame_size: int = tarvex.DEFAULT_FRAME_SIZE", None, None),
    # The errors: each is its own class and the built-in one callers catch.
    ("def needs_value_error(error: ValueError) -> None: ...", None, None),
    ("def needs_os_error(error: OSError) -> None: ...", None, None),
    ("def needs_tarvex_error(error: tarvex.TarvexError) -> None: ...", None, None),
    ("try:", None, None),
    ("    tarvex.decompress(packed)", None, None),
    ("except tarvex.OutputTooLong as too_long:", None, None),
    ("    reveal_type(too_long)", "tarvex.OutputTooLong", "OutputTooLong"),
    ("    needs_value_error(too_long); needs_tarvex_error(too_long)", None, None),
    ("except (tarvex.CorruptStream, tarvex.InvalidModel) as damaged:", None, None),
    ("    needs_value_error(damaged); needs_tarvex_error(damaged)", None, None),
    ("except tarvex.MissingModel as missing:", None, None),
    ("    reveal_type(missing.frame_number)", "int", "int"),
    ("    reveal_type(missing.model_id)", "str", "str"),
    ("    needs_os_error(missing); needs_tarvex_error(missing)", None, None),
    ("except tarvex.BadTvxFile as bad:", None, None),
    ("    needs_os_error(bad); needs_tarvex_error(bad)", None, None),
    # SQLite: any connection that can load extensions; records read outside it.
    ("import tarvex.sqlite", None, None),
    ("reveal_type(tarvex.sqlite.loadable_path())", "str", "str"),
    ("reveal_type(tarvex.sqlite.decode_record(b'\\x00', {1: model}, max_length=10))", "str", "str"),
    ("stored = tarvex.sqlite.read_models(object())", None, None),
    ("reveal_type(stored)", "typing.Mapping[int, tarvex.Model]", "Mapping[int, Model]"),
    ("reveal_type([number for number in stored if number in stored])", "list[int]", "list[int]"),
    ("tarvex.sqlite.decode_record(bytearray(b'\\x00'), stored); tarvex.sqlite.decode_record(memoryview(b'\\x00'))",
     None, None),
    ("def needs_lookup_error(error: LookupError) -> None: ...", None, None),
    ("try:", None, None),
    ("    tarvex.sqlite.decode_record(b'\\x02')", None, None),
    ("except tarvex.sqlite.UnknownModel as unknown:", None, None),
    ("    reveal_type(unknown.number)", "int", "int"),
    ("    needs_lookup_error(unknown); needs_tarvex_error(unknown)", None, None),
]

# (line, mypy's error codes, pyright's rules); None: a line that must pass. Where
# no overload of tarvex.open matches, pyright also names the argument that
# failed the overload it judged closest.
MISUSES = [
    ("import tarvex", None, None),
    ("tarvex.compress(1)", "arg-type", "reportArgumentType"),
    ("tarvex.decompress(b'').decode()", "attr-defined", "reportAttributeAccessIssue"),
    ("tarvex.compress(text='positional only')", "call-arg", "reportCallIssue"),
    ("tarvex.decompress(b'', max_length=3)", "call-arg", "reportCallIssue"),
    ("tarvex.decompress_bytes(b'').encode()", "attr-defined", "reportAttributeAccessIssue"),
    ("tarvex.decompress_bytes(b'', 10)", "call-arg", "reportCallIssue"),
    # Models.
    ("tarvex.train('not a list of texts'.split(), 2)", "call-arg", "reportCallIssue"),
    ("tarvex.train([b'bytes'])", "list-item", "reportArgumentType"),
    ("tarvex.train(['x'], min_count=1.5)", "arg-type", "reportArgumentType"),
    ("tarvex.Model.builtin().id = '0'", "misc", "reportAttributeAccessIssue"),
    ("tarvex.Model.builtin().entries = 1", "misc", "reportAttributeAccessIssue"),
    ("tarvex.Model.load(42)", "arg-type", "reportArgumentType"),
    ("tarvex.Model(b'data')", "arg-type", "reportArgumentType"),
    ("class MyModel(tarvex.Model): ...", "misc", "reportGeneralTypeIssues"),
    # Batches.
    ("tarvex.compress_many([1])", "list-item", "reportArgumentType"),
    ("tarvex.decompress_many([b''], threads='2')", "arg-type", "reportArgumentType"),
    ("tarvex.compress_many(texts=['a'])", "call-arg", "reportCallIssue"),
    ("tarvex.Model.builtin().decompress_many([b''])[0].decode()", "attr-defined", "reportAttributeAccessIssue"),
    ("tarvex.Model.builtin().compress_many(['a'], 2)", "call-arg", "reportCallIssue"),
    ("import tarvex.sqlite", None, None),
    ("tarvex.sqlite.decode_record(b'', {'1': tarvex.Model.builtin()})", "dict-item", "reportArgumentType"),
    ("tarvex.sqlite.decode_record(b'').decode()", "attr-defined", "reportAttributeAccessIssue"),
    ("tarvex.sqlite.decode_record(5)", "arg-type", "reportArgumentType"),
    ("tarvex.sqlite.decode_record('\\x00text')", "arg-type", "reportArgumentType"),
    ("tarvex.sqlite.read_models(object())[1] = tarvex.Model.builtin()", "index", "reportIndexIssue"),
    # The file API.
    ("tarvex.open('f.tvx', 'rb', encoding='utf-8')", "call-overload", "reportCallIssue reportArgumentType"),
    ("tarvex.open(42)", "call-overload", "reportArgumentType"),
    ("tarvex.open('f.tvx', 'r+')", "call-overload", "reportCallIssue reportArgumentType"),
    ("tarvex.compress_file('a', 'a.tvx', model='builtin')", "arg-type", "reportArgumentType"),
    ("tarvex.open('f.tvx').read().encode()", "attr-defined", "reportAttributeAccessIssue"),
    ("tarvex.describe('a.tvx').members = 2", "misc", "reportAttributeAccessIssue"),
    # The errors: a ValueError of ours is no OSError, and the other way round.
    ("def needs_value_error(error: ValueError) -> None: ...", None, None),
    ("def needs_os_error(error: OSError) -> None: ...", None, None),
    ("needs_os_error(tarvex.OutputTooLong())", "arg-type", "reportArgumentType"),
    ("needs_value_error(tarvex.BadTvxFile())", "arg-type", "reportArgumentType"),
    ("tarvex.MissingModel('00000000')", "call-arg", "reportCallIssue"),
]


def checker_environment():
    # Only the installed distribution may answer: a PYTHONPATH or MYPYPATH
    # pointing at the sources would let them answer instead. The pyright
    # wrapper would otherwise ask the package index for a newer release on
    # every run it prints text for.
    environment = {name: value for name, value in os.environ.items() if name not in ("PYTHONPATH", "MYPYPATH")}
    return environment | {"PYRIGHT_PYTHON_IGNORE_WARNINGS": "1"}


def write_programs(folder):
    (folder / "correct.py").write_text("".join(line + "\n" for line, _, _ in CORRECT))
    (folder / "misuse.py").write_text("".join(line + "\n" for line, _, _ in MISUSES))


@pytest.fixture(scope="module")
def mypy_report(tmp_path_factory):
    """{file: ({line: revealed type}, {line: {error codes}})} from one mypy --strict run over both programs."""
    folder = tmp_path_factory.mktemp("mypy")
    write_programs(folder)
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--no-error-summary",
         "--cache-dir", str(folder / "cache"), "correct.py", "misuse.py"],
        cwd=folder, env=checker_environment(), capture_output=True, text=True,
    )
    assert done.returncode in (0, 1) and not done.stderr, done.stdout + done.stderr
    report = {"correct.py": ({}, {}), "misuse.py": ({}, {})}
    for line in done.stdout.splitlines():
        found = re.fullmatch(r"(\w+\.py):(\d+): (error|note): (.*)", line)
        assert found, line
        file, number, severity, message = found[1], int(found[2]), found[3], found[4]
        revealed, errors = report[file]
        if severity == "error":
            errors.setdefault(number, set()).add(re.search(r"\[([\w-]+)\]$", message)[1])
        elif message.startswith("Revealed type is "):
            type_name = re.fullmatch(r'Revealed type is "(.*)"', message)[1]
            type_name = re.sub(r"\bbuiltins\.", "", type_name)
            revealed[number] = re.sub(r"\btarvex\._[\w.]*\.(\w+)", r"tarvex.\1", type_name)
    return report


@pytest.fixture(scope="module")
def pyright_report(tmp_path_factory):
    """The same as mypy_report, from one pyright run (its standard mode) over both programs."""
    folder = tmp_path_factory.mktemp("pyright")
    write_programs(folder)
    (folder / "pyrightconfig.json").write_text(json.dumps({"typeCheckingMode": "standard"}))
    done = subprocess.run(
        [sys.executable, "-m", "pyright", "--outputjson", "--pythonpath", sys.executable, "correct.py", "misuse.py"],
        cwd=folder, env=checker_environment(), capture_output=True, text=True,
    )
    assert done.returncode in (0, 1), done.stdout + done.stderr
    report = {"correct.py": ({}, {}), "misuse.py": ({}, {})}
    for diagnostic in json.loads(done.stdout)["generalDiagnostics"]:
        revealed, errors = report[Path(diagnostic["file"]).name]
        number = diagnostic["range"]["start"]["line"] + 1
        if diagnostic["severity"] == "information":
            revealed[number] = re.fullmatch(r'Type of ".*" is "(.*)"', diagnostic["message"], re.DOTALL)[1]
        else:
            errors.setdefault(number, set()).add(diagnostic.get("rule", diagnostic["message"]))
    return report


def expected(table, column):
    return {number: row[column] for number, row in enumerate(table, start=1) if row[column] is not None}


@pytest.mark.parametrize("checker,column", [("mypy_report", 1), ("pyright_report", 2)])
def test_correct_uses_have_the_types_in_the_table(request, checker, column):
    revealed, errors = request.getfixturevalue(checker)["correct.py"]
    assert errors == {}
    assert revealed == expected(CORRECT, column)


@pytest.mark.parametrize("checker,column", [("mypy_report", 1), ("pyright_report", 2)])
def test_each_misuse_is_the_error_in_the_table(request, checker, column):
    revealed, errors = request.getfixturevalue(checker)["misuse.py"]
    assert revealed == {}
    assert errors == {number: set(codes.split()) for number, codes in expected(MISUSES, column).items()}


def test_stub_names_what_the_module_has(tmp_path):
    allowlist = Path(__file__).with_name("stubtest_allowlist.txt")
    done = subprocess.run([sys.executable, "-m", "mypy.stubtest", "tarvex", "--allowlist", str(allowlist)],
                          cwd=tmp_path, env=checker_environment(), capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


def test_the_installed_package_checks_clean(tmp_path):
    # Its own annotations, the .py files beside the stub among them.
    run = dict(cwd=tmp_path, env=checker_environment(), capture_output=True, text=True)
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir",
                           str(tmp_path / "cache"), "-p", "tarvex"], **run)
    assert done.returncode == 0, done.stdout + done.stderr
    installed = subprocess.run([sys.executable, "-c", "import tarvex; print(tarvex.__path__[0])"], check=True, **run)
    (tmp_path / "pyrightconfig.json").write_text(json.dumps({"typeCheckingMode": "standard"}))
    done = subprocess.run([sys.executable, "-m", "pyright", "--pythonpath", sys.executable,
                           installed.stdout.strip()], **run)
    assert done.returncode == 0, done.stdout + done.stderr
