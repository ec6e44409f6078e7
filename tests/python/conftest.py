import pathlib

import pytest

CORPUS_DIR = pathlib.Path(__file__).resolve().parents[2].parent / "shared" / "corpus"
# Tests that read the corpus ask for one of these fixtures.
CORPUS_FIXTURES = {"corpus", "corpus_dir"}


def corpus_files():
    return sorted(CORPUS_DIR.glob("*.txt")) if CORPUS_DIR.is_dir() else []


@pytest.hookimpl(trylast=True)
def pytest_collection_modifyitems(config, items):
    # After -k and -m have deselected what they will: a run that selects no
    # corpus test needs no corpus. Otherwise one line says what is missing,
    # where a skip would let the format's guards pass without checking a byte.
    needing = [item for item in items if CORPUS_FIXTURES & set(getattr(item, "fixturenames", ()))]
    if needing and not corpus_files():
        raise pytest.UsageError(f"{len(needing)} selected tests need the benchmark corpus, but {CORPUS_DIR} "
                                "holds no .txt files (put the shared folder, with its corpus, beside the repository)")


@pytest.fixture(scope="session")
def corpus_dir():
    return CORPUS_DIR


@pytest.fixture(scope="session")
def corpus():
    # Bytes as stored: reading as text would turn the files' CRLF into LF.
    return {path.name: path.read_bytes().decode("utf-8") for path in corpus_files()}


# The PostgreSQL tests' fixtures: one throwaway server for the whole run, and
# fresh databases on it for each test.
from postgres_support import make_postgres_db, postgres_cluster, postgres_db  # noqa: E402,F401
