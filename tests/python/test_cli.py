"""The tarvex command line, run as a separate process like a user would."""

import os
import pathlib
import subprocess
import sys

import pytest

CLI = [sys.executable, "-m", "tarvex_cli"]
TEXT = "It was the best of times, it was the worst of times.\n" * 20


def run(*args, stdin=b"", cwd=None):
    return subprocess.run([*CLI, *args], input=stdin, capture_output=True, cwd=cwd)


@pytest.fixture
def text_file(tmp_path):
    path = tmp_path / "story.txt"
    path.write_text(TEXT, encoding="utf-8")
    return path


def test_compress_then_decompress_files(text_file):
    result = run("compress", str(text_file))
    assert result.returncode == 0
    assert result.stderr == b"", "a successful run says nothing"
    packed = pathlib.Path(str(text_file) + ".tvx")
    assert packed.stat().st_size < len(TEXT) // 5
    assert text_file.exists(), "the input is kept by default"
    text_file.unlink()
    assert run("decompress", str(packed)).returncode == 0
    assert text_file.read_text(encoding="utf-8") == TEXT
    assert packed.exists()


def test_standard_streams_and_stdout_flag(text_file):
    packed = run("compress", stdin=TEXT.encode()).stdout
    assert run("decompress", "-", stdin=packed).stdout == TEXT.encode()
    assert run("compress", "-c", str(text_file)).stdout == packed
    assert not pathlib.Path(str(text_file) + ".tvx").exists()


def test_output_path_force_and_rm(text_file, tmp_path):
    target = tmp_path / "out.bin"
    assert run("compress", "-o", str(target), str(text_file)).returncode == 0
    refused = run("compress", "-o", str(target), str(text_file))
    assert refused.returncode != 0 and b"already exists" in refused.stderr
    assert run("compress", "-f", "--rm", "-o", str(target), str(text_file)).returncode == 0
    assert not text_file.exists()
    restored = tmp_path / "restored.txt"
    assert run("decompress", "-o", str(restored), str(target)).returncode == 0
    assert restored.read_text(encoding="utf-8") == TEXT
    assert sorted(os.listdir(tmp_path)) == ["out.bin", "restored.txt"], "no temporary files left"


@pytest.mark.parametrize(
    ("args", "message"),
    [
        (["compress", "missing.txt"], b"missing.txt: no such file"),
        (["compress", "."], b".: is a directory"),
        (["decompress", "plain.txt"], b"unknown suffix"),
        (["decompress", "damaged.tvx"], b"not tarvex data, or damaged"),
        (["compress", "latin1.txt"], b"not UTF-8 text"),
        (["compress", "-o", "x", "a", "b"], b"one input file only"),
    ],
)
def test_failures_are_reported_with_nonzero_status(tmp_path, args, message):
    (tmp_path / "plain.txt").write_text("text", encoding="utf-8")
    (tmp_path / "damaged.tvx").write_bytes(bytes.fromhex("00 05 20"))
    (tmp_path / "latin1.txt").write_bytes(b"caf\xe9")
    result = run(*args, cwd=tmp_path)
    assert result.returncode != 0
    assert message in result.stderr
