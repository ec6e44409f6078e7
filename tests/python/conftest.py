import pathlib

import pytest

CORPUS_DIR = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "corpus"


def corpus_files():
    return sorted(CORPUS_DIR.glob("*.txt")) if CORPUS_DIR.is_dir() else []


@pytest.fixture(scope="session")
def corpus():
    files = corpus_files()
    if not files:
        pytest.skip("benchmark corpus not present beside the repository")
    # Bytes as stored: reading as text would turn the files' CRLF into LF.
    return {path.name: path.read_bytes().decode("utf-8") for path in files}
