"""Type checkers find the module's types in the installed distribution."""

import re
import subprocess
import sys
import textwrap


def run_mypy(tmp_path, source):
    # Away from the source tree, so that only the installed stub can answer.
    (tmp_path / "program.py").write_text(textwrap.dedent(source))
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--no-error-summary",
         "--cache-dir", str(tmp_path / "cache"), "program.py"],
        cwd=tmp_path, capture_output=True, text=True,
    )
    return done.returncode, done.stdout.splitlines()


def test_mypy_sees_the_types_of_correct_calls(tmp_path):
    status, lines = run_mypy(tmp_path, """\
        import tarvex
        packed = tarvex.compress("text")
        reveal_type(packed)
        reveal_type(tarvex.decompress(packed))
        reveal_type(tarvex.__version__)
        tarvex.compress(b"text") + tarvex.compress(bytearray(b"text"))
        """)
    assert status == 0, lines
    revealed = [re.fullmatch(r'program\.py:(\d+): note: Revealed type is "(?:builtins\.)?(\w+)"', line)
                for line in lines]
    assert all(revealed), lines
    assert [match.groups() for match in revealed] == [("3", "bytes"), ("4", "str"), ("5", "str")]


def test_mypy_reports_misuse(tmp_path):
    status, lines = run_mypy(tmp_path, """\
        import tarvex
        tarvex.compress(1)
        tarvex.decompress(b"").decode()
        tarvex.compress(text="positional only")
        """)
    assert status == 1
    errors = {re.match(r"program\.py:(\d+): error: .*\[([\w-]+)\]$", line).groups()
              for line in lines if ": error: " in line}
    assert errors == {("2", "arg-type"), ("3", "attr-defined"), ("4", "call-arg")}


def test_stub_names_what_the_module_has(tmp_path):
    done = subprocess.run([sys.executable, "-m", "mypy.stubtest", "tarvex"],
                          cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


def test_mypy_sees_the_types_of_models(tmp_path):
    status, lines = run_mypy(tmp_path, """\
        import pathlib
        import tarvex
        model = tarvex.train(iter(["one text", "another"]), min_count=1, phrase_min_count=5)
        reveal_type(model)
        reveal_type(model.compress(b"text"))
        reveal_type(model.decompress(model.compress("text")))
        reveal_type(model.id)
        reveal_type(tarvex.Model.from_bytes(model.to_bytes()) == tarvex.Model.builtin())
        model.save(pathlib.Path("m")); model.save("m")
        reveal_type(tarvex.Model.load(pathlib.Path("m")))
        {model: hash(model)}
        """)
    assert status == 0, lines
    revealed = [re.fullmatch(r'program\.py:(\d+): note: Revealed type is "(?:builtins\.|tarvex\.)?(\w+)"', line)
                for line in lines]
    assert all(revealed), lines
    assert [match.groups() for match in revealed] == [
        ("4", "Model"), ("5", "bytes"), ("6", "str"), ("7", "str"), ("8", "bool"), ("10", "Model")]


def test_mypy_reports_misuse_of_models(tmp_path):
    status, lines = run_mypy(tmp_path, """\
        import tarvex
        tarvex.train("not a list of texts".split(), 2)
        tarvex.train([b"bytes"])
        tarvex.train(["x"], min_count=1.5)
        tarvex.Model.builtin().id = "0"
        tarvex.Model.load(42)
        tarvex.Model(b"data")
        """)
    assert status == 1
    errors = {re.match(r"program\.py:(\d+): error: .*\[([\w-]+)\]$", line).groups()
              for line in lines if ": error: " in line}
    assert errors == {("2", "call-arg"), ("3", "list-item"), ("4", "arg-type"), ("5", "misc"), ("6", "arg-type"),
                      ("7", "arg-type")}


def test_mypy_sees_the_types_of_batches(tmp_path):
    status, lines = run_mypy(tmp_path, """\
        import tarvex
        streams = tarvex.compress_many(["a", b"b", bytearray(b"c")])
        reveal_type(streams)
        reveal_type(tarvex.decompress_many((stream for stream in streams), threads=2))
        model = tarvex.Model.builtin()
        reveal_type(model.compress_many({"a": 1}.keys(), threads=None))
        reveal_type(model.decompress_many(iter(streams)))
        """)
    assert status == 0, lines
    revealed = [re.fullmatch(r'program\.py:(\d+): note: Revealed type is "(?:builtins\.)?list\[(?:builtins\.)?(\w+)\]"', line)
                for line in lines]
    assert all(revealed), lines
    assert [match.groups() for match in revealed] == [("3", "bytes"), ("4", "str"), ("6", "bytes"), ("7", "str")]


def test_mypy_reports_misuse_of_batches(tmp_path):
    status, lines = run_mypy(tmp_path, """\
        import tarvex
        tarvex.compress_many([1])
        tarvex.decompress_many([b""], threads="2")
        tarvex.compress_many(texts=["a"])
        tarvex.Model.builtin().decompress_many([b""])[0].decode()
        tarvex.Model.builtin().compress_many(["a"], 2)
        """)
    assert status == 1
    errors = {re.match(r"program\.py:(\d+): error: .*\[([\w-]+)\]$", line).groups()
              for line in lines if ": error: " in line}
    assert errors == {("2", "list-item"), ("3", "arg-type"), ("4", "call-arg"), ("5", "attr-defined"), ("6", "call-arg")}


def test_mypy_sees_the_types_of_the_file_api(tmp_path):
    status, lines = run_mypy(tmp_path, """\
        import io
        import tarvex
        reveal_type(tarvex.open("f.tvx"))
        reveal_type(tarvex.open("f.tvx", "wt", encoding="utf-8", newline=""))
        reveal_type(tarvex.open(io.BytesIO(), "rb").read())
        reveal_type(tarvex.compress_file("a", "a.tvx", threads=2, progress=print))
        reveal_type(tarvex.describe("a.tvx"))
        reveal_type(tarvex.describe("a.tvx").frames[0].model_id)
        reveal_type(tarvex.MissingModel("00000000", 1).model_id)
        """)
    assert status == 0, lines
    revealed = [re.fullmatch(r'program\.py:(\d+): note: Revealed type is "(?:[\w.]+\.)?(\w+)(?:\[.*\])?"', line)
                for line in lines]
    assert all(revealed), lines
    assert [match.groups() for match in revealed] == [
        ("3", "TvxFile"), ("4", "TextIOWrapper"), ("5", "bytes"), ("6", "int"), ("7", "FileInfo"), ("8", "str"),
        ("9", "str")]


def test_mypy_reports_misuse_of_the_file_api(tmp_path):
    status, lines = run_mypy(tmp_path, """\
        import tarvex
        tarvex.open("f.tvx", "rb", encoding="utf-8")
        tarvex.open(42)
        tarvex.compress_file("a", "a.tvx", model="builtin")
        tarvex.open("f.tvx").read().encode()
        """)
    assert status == 1
    errors = {re.match(r"program\.py:(\d+): error: .*\[([\w-]+)\]$", line).groups()
              for line in lines if ": error: " in line}
    assert errors == {("2", "call-overload"), ("3", "call-overload"), ("4", "arg-type"), ("5", "attr-defined")}
