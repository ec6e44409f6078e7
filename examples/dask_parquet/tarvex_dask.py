"""Compress the text column of a Parquet dataset with tarvex on a Dask cluster, and restore it.

    python examples/dask_parquet/tarvex_dask.py compress texts/ packed/ --workers 2
    python examples/dask_parquet/tarvex_dask.py decompress packed/ restored/ --workers 2
    python examples/dask_parquet/tarvex_dask.py check texts/ restored/ --scheduler tcp://host:8786

Each partition's column goes through tarvex.compress_many (or a trained model's) in one call;
every other column is written back as it was read. A text column becomes a binary column of
the same name, nulls stay null, and the reverse turns it back into text. The Parquet files
record which columns are compressed and the id of the model that compressed them, and
decompressing refuses any other model.
"""

import argparse
import contextlib
import dataclasses
import json
import pathlib
import sys
import time

import dask
import dask.dataframe as dd
import fsspec
import pandas as pd
import pyarrow as pa
import pyarrow.dataset

import tarvex

BINARY = pa.binary()
TEXT = pa.large_string()

# Dask already runs one task on each of a worker's threads, and a cluster usually has as many
# task slots (worker processes times their threads) as cores. A partition's batch spread over
# more native threads would then only make the tasks take turns on the same cores, so each task
# keeps to its own thread. Give more when the cluster has fewer slots than cores, e.g. a single
# worker process with one thread on a machine of many cores (threads=None: all of them).
DEFAULT_THREADS = 1

# The key-value metadata in the footer of every Parquet file a compressed dataset is written as:
# the columns that hold tarvex streams (a JSON list) and the id of the model that made them. A
# stream read with another model may come back as wrong text rather than an error, so the id is
# checked before a row is decoded.
COLUMNS_KEY = b"tarvex.columns"
MODEL_ID_KEY = b"tarvex.model_id"
LIST_MODEL_HINT = "(`tarvex -l MODEL.tvxm` shows a model file's id)"


class RoundTripError(AssertionError):
    """The restored dataset differs from the original."""


# ---- one partition, on a worker ----------------------------------------------

def compress_partition(frame, column, model, threads):
    """The partition with its text column compressed into a binary column."""
    codec = tarvex if model is None else model
    return _convert(frame, column, lambda texts: codec.compress_many(texts, threads=threads), BINARY)


def decompress_partition(frame, column, model, threads):
    """The partition with its binary column restored to text."""
    codec = tarvex if model is None else model
    return _convert(frame, column, lambda blobs: codec.decompress_many(blobs, threads=threads), TEXT)


def _convert(frame, column, convert_many, dtype):
    values = _as_list(frame[column])
    present = [value for value in values if value is not None]
    converted = convert_many(present)
    if len(present) < len(values):  # the nulls back in their rows
        results = iter(converted)
        converted = [None if value is None else next(results) for value in values]
    # Straight into Arrow: pd.array would first copy the values into a NumPy array as wide as the longest.
    return frame.assign(**{column: pd.arrays.ArrowExtensionArray(pa.array(converted, dtype))})


def _as_list(series):
    """The values as Python objects, every kind of null as None, whatever pandas dtype holds them."""
    return pa.array(series, from_pandas=True).to_pylist()


def compare_partitions(original, restored, column, partition_info=None):
    """One row: how many rows the partition has, how many differ, and the first that does (-1: none)."""
    before, after = _as_list(original[column]), _as_list(restored[column])
    differing = [row for row, (old, new) in enumerate(zip(before, after)) if old != new]
    differing += range(min(len(before), len(after)), max(len(before), len(after)))
    return pd.DataFrame({"partition": [partition_info["number"] if partition_info else -1],
                         "rows": [len(before)], "differing": [len(differing)],
                         "first": [differing[0] if differing else -1]})


# ---- whole datasets, on the current Dask scheduler -------------------------------

def compress_dataset(source, target, *, column="text", model=None, threads=DEFAULT_THREADS):
    """Writes the Parquet dataset at source to target with its text column compressed.

    Other columns compressed before are recorded as they were; they must share the model."""
    frame = _read(source, column)
    record, model_id = read_record(source), _model_or_builtin(model).id
    if column in record.columns:
        raise ValueError(f"{source}'s column {column!r} is already compressed with tarvex")
    if record.columns and record.model_id != model_id:
        raise ValueError(f"{source} holds columns compressed with {_model_name(record.model_id)} "
                         f"({', '.join(map(repr, record.columns))}): compress its other columns with the same model, "
                         f"not {_model_name(model_id)} {LIST_MODEL_HINT}")
    written = Record((*record.columns, column), model_id)
    _map_column(frame, target, column, compress_partition, model, threads, BINARY, written)


def decompress_dataset(source, target, *, column="text", model=None, threads=DEFAULT_THREADS):
    """Writes the Parquet dataset at source to target with its compressed column restored to text.

    Refuses a column the dataset does not record as compressed, and a model other than the one recorded."""
    frame = _read(source, column)
    if _holds_text(frame[column].dtype):
        raise ValueError(f"{source}'s column {column!r} holds text, not compressed bytes")
    record = read_record(source)
    _check_model(source, column, record, _model_or_builtin(model))
    left = Record(tuple(name for name in record.columns if name != column), record.model_id)
    _map_column(frame, target, column, decompress_partition, model, threads, TEXT, left)


def _map_column(frame, target, column, convert_partition, model, threads, dtype, record):
    meta = frame._meta.assign(**{column: pd.array([], dtype=pd.ArrowDtype(dtype))})
    converted = frame.map_partitions(convert_partition, column, _shipped(model), threads, meta=meta)
    converted.to_parquet(target, write_index=False, custom_metadata=record.metadata())


def _holds_text(dtype):
    if isinstance(dtype, pd.ArrowDtype):
        return pa.types.is_string(dtype.pyarrow_dtype) or pa.types.is_large_string(dtype.pyarrow_dtype)
    return isinstance(dtype, pd.StringDtype)


def _shipped(model):
    # One copy for the whole graph, sent to each worker once, instead of one inside every task.
    return None if model is None else dask.delayed(model)


def check_round_trip(original, restored, *, column="text"):
    """The number of rows when the restored dataset's column equals the original's; RoundTripError if not.

    Both are compared partition by partition on the workers; only one row per partition comes back.
    """
    before, after = _read(original, column), _read(restored, column)
    if before.npartitions != after.npartitions:
        raise RoundTripError(f"{restored} has {after.npartitions} partitions, {original} has {before.npartitions}")
    meta = pd.DataFrame({name: pd.Series(dtype="int64") for name in ("partition", "rows", "differing", "first")})
    counts = dd.map_partitions(compare_partitions, before, after, column, meta=meta,
                               align_dataframes=False).compute()
    wrong = counts[counts["differing"] > 0]
    if len(wrong):
        first = wrong.iloc[0]
        raise RoundTripError(f"{wrong['differing'].sum()} of {counts['rows'].sum()} rows differ; the first is "
                             f"row {first['first']} of partition {first['partition']}")
    return int(counts["rows"].sum())


def _read(source, column):
    # index=False: a stored pandas index comes back as an ordinary column and is written as one; a
    # default index, which Dask would otherwise make up for each partition, is not written at all.
    frame = dd.read_parquet(source, index=False)
    if column not in frame.columns:
        raise ValueError(f"{source} has no column {column!r}; its columns are {', '.join(map(str, frame.columns))}")
    return frame


# ---- what the Parquet files record -------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Record:
    """The tarvex-compressed columns of a dataset and the id of their model; none for a dataset of text."""

    columns: tuple = ()
    model_id: str | None = None

    @classmethod
    def of(cls, metadata):
        if COLUMNS_KEY not in metadata:
            return cls()
        return cls(tuple(json.loads(metadata[COLUMNS_KEY])), metadata.get(MODEL_ID_KEY, b"").decode())

    def metadata(self):
        """The footer's keys; None when no column is left compressed."""
        if not self.columns:
            return None
        return {COLUMNS_KEY: json.dumps(list(self.columns)).encode(), MODEL_ID_KEY: self.model_id.encode()}


def read_record(source):
    """What the footers of every Parquet file of source record; ValueError if they differ."""
    filesystem, path = fsspec.core.url_to_fs(str(source))
    files = pyarrow.dataset.dataset(path, format="parquet", filesystem=filesystem).get_fragments()
    # Every file, not only the first: a folder may hold files of another run, made with another model.
    records = {}
    for file in files:
        records.setdefault(Record.of(file.physical_schema.metadata or {}), file.path)
    if len(records) > 1:
        first, other = list(records.values())[:2]
        raise ValueError(f"{source}: its files record different tarvex columns or models ({first} and {other})")
    return next(iter(records), Record())


def _check_model(source, column, record, model):
    if column not in record.columns:
        raise ValueError(f"{source}'s column {column!r} is not recorded as tarvex-compressed: the "
                         f"{COLUMNS_KEY.decode()} of its Parquet metadata does not name it (compress_dataset records "
                         "each column it compresses)")
    if record.model_id != model.id:
        raise ValueError(f"{source}'s column {column!r} was compressed with {_model_name(record.model_id)}, "
                         f"not {_model_name(model.id)}: decompress with the model that compressed it "
                         f"{LIST_MODEL_HINT}")


def _model_or_builtin(model):
    return tarvex.Model.builtin() if model is None else model


def _model_name(model_id):
    return f"tarvex's built-in model {model_id}" if model_id == tarvex.Model.builtin().id else f"tarvex model {model_id}"


# ---- command line -------------------------------------------------------------

def parse_arguments(argv):
    shared = argparse.ArgumentParser(add_help=False)
    where = shared.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="a running Dask scheduler, e.g. tcp://host:8786 "
                       "(default: a LocalCluster of worker processes on this machine)")
    where.add_argument("--workers", type=int, help="worker processes of the LocalCluster (default: one per core)")
    shared.add_argument("--column", default="text", help="the text column (default: text)")
    shared.add_argument("--model", type=pathlib.Path, help="a model file saved by tarvex.Model.save "
                        "(default: tarvex's built-in tables); decompress with the model that compressed")
    shared.add_argument("--threads", type=int, default=DEFAULT_THREADS,
                        help=f"native threads per task (default {DEFAULT_THREADS}: Dask's own threads and "
                        "processes already cover the cores)")
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    for name, what in (("compress", "text column -> binary column"), ("decompress", "binary column -> text column")):
        command = commands.add_parser(name, parents=[shared], help=what)
        command.add_argument("source", help="a Parquet file or folder")
        command.add_argument("target", help="the folder to write")
    check = commands.add_parser("check", parents=[shared], help="the restored column equals the original")
    check.add_argument("original")
    check.add_argument("restored")
    return parser.parse_args(argv)


@contextlib.contextmanager
def connect(arguments):
    """A client of the scheduler given, or of a LocalCluster that ends with it, on success or not."""
    from distributed import Client, LocalCluster

    if arguments.scheduler:
        with Client(arguments.scheduler) as client:
            # The workers of a real cluster have tarvex, but not this file: it carries the partition functions.
            client.upload_file(__file__)
            yield client
        return
    # The scheduler's HTTP server starts whatever the dashboard setting; on a port of its own, so that
    # another cluster on the machine (holding Dask's usual 8787) costs no warning on stderr.
    with LocalCluster(n_workers=arguments.workers, threads_per_worker=1, processes=True,
                      dashboard_address=":0") as cluster, Client(cluster) as client:
        yield client


def main(argv=None):
    arguments = parse_arguments(argv)
    model = tarvex.Model.load(arguments.model) if arguments.model else None
    options = {"column": arguments.column}
    with connect(arguments) as client:
        workers = len(client.scheduler_info()["workers"])
        started = time.perf_counter()
        if arguments.command == "check":
            rows = check_round_trip(arguments.original, arguments.restored, **options)
            print(f"{rows:,} rows restored exactly", end="")
        else:
            convert = compress_dataset if arguments.command == "compress" else decompress_dataset
            convert(arguments.source, arguments.target, model=model, threads=arguments.threads, **options)
            print(f"{arguments.command}ed {arguments.source} into {arguments.target}", end="")
        print(f" on {workers} worker{'' if workers == 1 else 's'} in {time.perf_counter() - started:.1f} s")
    return 0


if __name__ == "__main__":
    # Run as a script this file is __main__; the workers must find the partition functions under
    # the module's own name, so they are taken from there.
    import tarvex_dask

    try:
        sys.exit(tarvex_dask.main())
    except (ValueError, OSError, tarvex_dask.RoundTripError) as error:
        sys.exit(f"tarvex_dask: {error}")
