"""The Dask recipe of examples/dask_parquet on a LocalCluster of two worker processes: a Parquet dataset's
text column compressed into a binary column and restored, checked against tarvex on this process."""

import pathlib
import sys

import dask
import pyarrow as pa
import pyarrow.parquet as pq
import pytest
from distributed import Client, LocalCluster

import tarvex

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "examples" / "dask_parquet"))
import tarvex_dask  # noqa: E402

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
            LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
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

    tarvex_dask.decompress_dataset(packed, restored, model=model)
    assert tarvex_dask.check_round_trip(source, restored) == len(texts)
    assert column(restored, "text") == texts
    assert len(list(restored.glob("*.parquet"))) == FILES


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
