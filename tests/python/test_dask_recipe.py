"""The Dask recipe of examples/dask_parquet on a LocalCluster of two worker processes: a Parquet dataset's
text column compressed into a binary column and restored, checked against tarvex on this process; the model
recorded in the Parquet files, and any other refused."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import dask
import pyarrow as pa
import pyarrow.parquet as pq
import pytest
from distributed import Client, LocalCluster

import tarvex

RECIPE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "dask_parquet" / "tarvex_dask.py"
sys.path.insert(0, str(RECIPE.parent))
import tarvex_dask  # noqa: E402

# Absolute, so that the recipe run as a script imports the same tarvex.
ENV = {**os.environ, "PYTHONPATH": os.pathsep.join(map(os.path.abspath, sys.path[1:]))}

FILES = 4  # each file is one partition
UNUSUAL = [
    "",
    None,
    "Zoë's café: naïve façades, 日本語, emoji 😀 and the word the the the.",
    "A paragraph long enough to be compressed with the interpreter lock released. " * 40,
    "\r\n\ttabs, CRLF and trailing spaces   ",
]


@pytest.fixture(scope="module")
def client():
    # Two processes of one thread: the partitions really are pickled to other interpreters, as on a cluster.
    # A worker that crashes fails its task at once, where Dask would otherwise retry it on a new worker.
    with dask.config.set({"distributed.scheduler.allowed-failures": 0}), \
            LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0") as cluster, \
            Client(cluster, timeout="60s") as connected:
        yield connected


@pytest.fixture
def dataset(tmp_path, corpus):
    """A few thousand corpus lines and paragraphs with empty, null and non-ASCII rows, over several files."""
    texts = [line for text in corpus.values() for line in text.splitlines()[:2400:2]]
    texts += [block for block in corpus["alice29.txt"].split("\r\n\r\n")[:300]]
    for position, unusual in enumerate(UNUSUAL):
        texts[position * 101 :position * 101] = [unusual] * 3
    folder = tmp_path / "texts"
    folder.mkdir()
    share = -(-len(texts) // FILES)
    for number in range(FILES):
        part = texts[number * share:(number + 1) * share]
        ids = range(number * share, number * share + len(part))
        pq.write_table(pa.table({"id": list(ids), "text": pa.array(part, pa.string())}), folder / f"{number}.parquet")
    return folder, texts


def column(folder, name):
    return pq.read_table(folder).column(name).to_pylist()


def tarvex_metadata(folder):
    """The tarvex keys of each Parquet file's footer, one dict per file."""
    return [{key: value for key, value in (pq.read_schema(path).metadata or {}).items() if key.startswith(b"tarvex.")}
            for path in sorted(folder.glob("*.parquet"))]


@pytest.mark.parametrize("trained", [False, True], ids=["built-in tables", "trained model"])
def test_round_trip_on_two_worker_processes(client, dataset, tmp_path, trained):
    source, texts = dataset
    present = [text for text in texts if text is not None]
    model = tarvex.train(present[::2]) if trained else None
    codec = tarvex if model is None else model
    packed, restored = tmp_path / "packed", tmp_path / "restored"

    tarvex_dask.compress_dataset(source, packed, model=model)
    streams = iter(codec.compress_many(present, threads=1))
    assert column(packed, "text") == [None if text is None else next(streams) for text in texts]
    assert column(packed, "id") == list(range(len(texts)))
    model_id = (model or tarvex.Model.builtin()).id.encode()
    assert tarvex_metadata(packed) == [{b"tarvex.columns": b'["text"]', b"tarvex.model_id": model_id}] * FILES

    tarvex_dask.decompress_dataset(packed, restored, model=model)
    assert tarvex_dask.check_round_trip(source, restored) == len(texts)
    assert column(restored, "text") == texts
    assert len(list(restored.glob("*.parquet"))) == FILES
    assert tarvex_metadata(restored) == [{}] * FILES, "text is not recorded as compressed"


def test_check_finds_a_changed_row_and_decompress_refuses_text(client, dataset, tmp_path):
    source, texts = dataset
    changed = tmp_path / "changed"
    changed.mkdir()
    for path in sorted(source.glob("*.parquet")):
        table = pq.read_table(path)
        if path.name == "2.parquet":
            text = table.column("text").to_pylist()
            text[7] = text[7] + "!"
            table = table.set_column(1, "text", pa.array(text, pa.string()))
        pq.write_table(table, changed / path.name)
    with pytest.raises(tarvex_dask.RoundTripError, match=r"^1 of \d+ rows differ; the first is row 7 of partition 2$"):
        tarvex_dask.check_round_trip(source, changed)
    with pytest.raises(ValueError, match="holds text, not compressed bytes"):
        tarvex_dask.decompress_dataset(source, tmp_path / "never")


@pytest.fixture(scope="module")
def models():
    return [tarvex.train([f"{word} number {n} of the {word}s" for n in range(40)], min_count=1)
            for word in ("zorblax", "quentish")]


def test_decompressing_refuses_any_model_but_the_recorded_one(client, dataset, tmp_path, models):
    # Read with another model a stream may come back as wrong text, not an error: the id is checked first.
    source, _ = dataset
    trained, other = models
    packed, mixed = tmp_path / "packed", tmp_path / "mixed"
    tarvex_dask.compress_dataset(source, packed, model=trained)
    hint = re.escape("(`tarvex -l MODEL.tvxm` shows a model file's id)")
    for wrong, named in ((None, f"tarvex's built-in model {tarvex.Model.builtin().id}"),
                         (other, f"tarvex model {other.id}")):
        with pytest.raises(ValueError, match=f"^{re.escape(str(packed))}'s column 'text' was compressed with "
                                             f"tarvex model {trained.id}, not {re.escape(named)}: decompress with "
                                             f"the model that compressed it {hint}$"):
            tarvex_dask.decompress_dataset(packed, tmp_path / "never", model=wrong)
    # A folder holding the files of two runs, each with its own model, is refused whichever model is given.
    tarvex_dask.compress_dataset(source, mixed, model=other)
    shutil.copy(packed / "part.0.parquet", mixed / "part.9.parquet")
    with pytest.raises(ValueError, match="its files record different tarvex columns or models"):
        tarvex_dask.decompress_dataset(mixed, tmp_path / "never", model=other)
    with pytest.raises(ValueError, match="'id' is not recorded as tarvex-compressed"):
        tarvex_dask.decompress_dataset(packed, tmp_path / "never", column="id", model=trained)
    assert not (tmp_path / "never").exists()


def run_recipe(*args):
    return subprocess.run([sys.executable, str(RECIPE), *map(str, args)], capture_output=True, text=True, env=ENV)


def test_the_command_line_and_its_workers_say_nothing_on_stderr(dataset, tmp_path, models):
    # Fresh processes, workers included, each building tarvex's tables on its first batch call, which
    # does so silently: a run's standard error holds nothing but a failure's one line.
    source, texts = dataset
    trained = tmp_path / "trained.tvxm"
    models[0].save(trained)
    packed, restored = tmp_path / "packed", tmp_path / "restored"
    for args in (["compress", source, packed, "--workers", 2], ["decompress", packed, restored, "--workers", 1],
                 ["check", source, restored, "--workers", 1]):
        result = run_recipe(*args)
        assert (result.returncode, result.stderr) == (0, ""), args
    assert result.stdout.startswith(f"{len(texts):,} rows restored exactly on 1 worker in ")
    refused = run_recipe("decompress", packed, tmp_path / "never", "--workers", 1, "--model", trained)
    assert refused.returncode == 1
    assert refused.stderr == (f"tarvex_dask: {packed}'s column 'text' was compressed with tarvex's built-in model "
                              f"{tarvex.Model.builtin().id}, not tarvex model {models[0].id}: decompress with the "
                              "model that compressed it (`tarvex -l MODEL.tvxm` shows a model file's id)\n")
    assert not (tmp_path / "never").exists()
