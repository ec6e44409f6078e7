"""Benchmark of the Dask recipe (examples/dask_parquet): rows per second with one and with two worker processes.

    .venv/bin/python -m bench dask-recipe               # the full run; writes bench/results/dask_recipe.md
    .venv/bin/python -m bench dask-recipe --rows 100000 --out /tmp/d

The dataset: the lines and the paragraphs of the corpus books (each a row), shuffled with a fixed seed and
repeated up to --rows rows, written by pyarrow as --partitions Parquet files (one Dask partition each)
beside an id column. For each cluster (a LocalCluster of 1, then of 2 worker processes with one thread
each) the recipe runs once on a small dataset to start the workers' interpreters and build tarvex's tables,
then three times on the dataset: compress_dataset (read Parquet, compress_many per partition, write
Parquet) and decompress_dataset (the reverse), each timed from the call to the last file written, in wall
time. The figures are the medians; the round trip of the last run is checked. Peak memory per worker is
the largest resident size (VmHWM) its process reached over all of this. The same recipe without a
cluster, on Dask's synchronous scheduler in this process, gives the cost of the work itself.

A run with default settings writes bench/results/dask_recipe.md; a run with other settings prints the
tables and writes them only into a folder given with --out. Exit status 1 when a round trip failed,
2 when the corpus is missing.
"""

import os
import pathlib
import random
import shutil
import statistics
import sys
import tempfile
import time

from bench import common

RECIPE = common.REPO / "examples" / "dask_parquet"  # tarvex_dask, the recipe measured

ROWS, PARTITIONS, RUNS = 800_000, 16, 3
WORKER_COUNTS = (1, 2)
GOAL = 1.6  # two workers over one, in rows per second, Parquet reading and writing included
WARM_UP_ROWS = 2_000
PACKAGES = ("tarvex", "dask", "distributed", "pandas", "pyarrow")  # the versions its results name


def corpus_rows(corpus, rows):
    texts = []
    for name in common.BOOKS:
        text = common.read_corpus_file(corpus / name)
        texts += common.split_lines(text) + common.split_paragraphs(text)
    random.Random(14).shuffle(texts)
    return [texts[row % len(texts)] for row in range(rows)]


def write_dataset(texts, folder, partitions):
    import pyarrow as pa
    import pyarrow.parquet as pq

    folder.mkdir(parents=True)
    share = -(-len(texts) // partitions)
    for number in range(partitions):
        first = number * share
        part = texts[first:first + share]
        ids = pa.array(range(first, first + len(part)), pa.int64())
        pq.write_table(pa.table({"id": ids, "text": pa.array(part, pa.string())}), folder / f"{number:04}.parquet")


def peak_memory():
    """This process's largest and present resident size in bytes; runs on each worker."""
    status = pathlib.Path("/proc/self/status").read_text()
    fields = dict(line.split(":", 1) for line in status.splitlines() if ":" in line)
    return {name: int(fields[name].split()[0]) * 1024 for name in ("VmHWM", "VmRSS")}


def machine_cpu_seconds():
    """CPU time spent so far by every process on the machine, all CPUs together (idle and iowait left out)."""
    fields = [int(field) for field in pathlib.Path("/proc/stat").read_text().split("\n", 1)[0].split()[1:9]]
    return (sum(fields) - fields[3] - fields[4]) / os.sysconf("SC_CLK_TCK")


def cpu_snapshot(client):
    """CPU seconds so far: of the workers, of this process (the client and a LocalCluster's scheduler), of all."""
    workers = sum(client.run(time.process_time).values()) if client else 0.0
    return {"workers": workers, "this process": time.process_time(), "machine": machine_cpu_seconds()}


def measured_series(client, source, folder, threads, runs):
    """run_recipe, with the cores that the workers, this process and the rest of the machine kept busy."""
    before, started = cpu_snapshot(client), time.perf_counter()
    result = run_recipe(source, folder, threads, runs)
    after, wall = cpu_snapshot(client), time.perf_counter() - started
    used = {name: (after[name] - before[name]) / wall for name in before}
    used["other processes"] = max(0.0, used.pop("machine") - used["workers"] - used["this process"])
    return result | {"cores": used}


def timed(call, *args, **kwargs):
    started = time.perf_counter()
    call(*args, **kwargs)
    return time.perf_counter() - started


def run_recipe(source, folder, threads, runs):
    """Compress and decompress seconds of each run; the last run's output is checked."""
    import tarvex_dask

    compress, decompress = [], []
    for number in range(runs):
        packed, restored = folder / f"packed-{number}", folder / f"restored-{number}"
        compress.append(timed(tarvex_dask.compress_dataset, source, packed, threads=threads))
        decompress.append(timed(tarvex_dask.decompress_dataset, packed, restored, threads=threads))
        last = number == runs - 1
        rows = tarvex_dask.check_round_trip(source, restored) if last else None
        shutil.rmtree(packed)
        shutil.rmtree(restored)
    return {"compress": compress, "decompress": decompress, "rows": rows}


def on_cluster(workers, source, warm_up, folder, threads, runs):
    from distributed import Client, LocalCluster

    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0") as cluster, \
            Client(cluster) as client:
        run_recipe(warm_up, folder / "warm-up", threads, 1)
        at_rest = client.run(peak_memory)
        result = measured_series(client, source, folder, threads, runs)
        peaks = client.run(peak_memory)
        result["memory"] = [{"VmHWM": peaks[worker]["VmHWM"], "rest": at_rest[worker]["VmRSS"]} for worker in peaks]
    return result


def without_cluster(source, warm_up, folder, threads, runs):
    import dask

    with dask.config.set(scheduler="synchronous"):
        run_recipe(warm_up, folder / "warm-up", threads, 1)
        at_rest = peak_memory()["VmRSS"]
        result = measured_series(None, source, folder, threads, runs)
        return result | {"memory": [peak_memory() | {"rest": at_rest}]}


METHOD = """\
Rows per second are the dataset's rows over the median wall time of three runs, Parquet reading and writing
included; the seconds of each run follow. Each cluster is a LocalCluster of worker processes with one thread
each, started and warmed up (interpreters, imports, tarvex's tables) before the runs. "No cluster" is the same
recipe on Dask's synchronous scheduler in the benchmark's own process: the work itself, on one core, without
scheduling or moving data between processes. Peak memory is each process's largest resident size (VmHWM) over
the whole series; at rest, its resident size after the warm-up, before the timed runs (for "no cluster", the
benchmark's own process, which also holds the dataset's texts). Cores used are CPU seconds over wall seconds
during the timed runs and the check: of the workers, of the benchmark's own process (the client, and the
scheduler of a LocalCluster; for "no cluster", all the work), and of every other process on the machine (from
/proc/stat). The machine is shared: other processes taking a core hold back the two workers most."""


# ---- report ---------------------------------------------------------------------

def mib(size):
    return f"{size / 2**20:,.0f} MiB"


def rate(rows, seconds):
    return f"{rows / statistics.median(seconds):,.0f}"


def results_table(results, rows):
    header = ["run on", "compress rows/s", "decompress rows/s", "compress s", "decompress s",
              "cores used: workers / this process / others", "peak memory per worker (at rest)"]
    lines = []
    for name, result in results.items():
        peaks = ", ".join(f"{mib(memory['VmHWM'])} ({mib(memory['rest'])})" for memory in result["memory"])
        lines.append([name, rate(rows, result["compress"]), rate(rows, result["decompress"]),
                      " / ".join(f"{s:.2f}" for s in result["compress"]),
                      " / ".join(f"{s:.2f}" for s in result["decompress"]),
                      " / ".join(f"{cores:.2f}" for cores in result["cores"].values()), peaks])
    return common.table(header, lines)


def scaling_line(results):
    one, two = results["1 worker"], results["2 workers"]
    parts = []
    for direction in ("compress", "decompress"):
        factor = statistics.median(one[direction]) / statistics.median(two[direction])
        parts.append(f"{direction} **{factor:.2f}x** ({'met' if factor >= GOAL else 'not met'})")
    return f"Two workers over one, in rows per second (goal {GOAL}x): " + ", ".join(parts) + "."


def dataset_line(texts, partitions, threads):
    size = sum(len(text.encode("utf-8")) for text in texts)
    return (f"{len(texts):,} rows of corpus lines and paragraphs ({size / 1e6:.1f} MB of UTF-8, "
            f"{size / len(texts):.0f} bytes a row on average) in {partitions} Parquet files, one partition each; "
            f"compress_many and decompress_many with threads={threads} in each task.")


def markdown(results, texts, partitions, threads, info, command):
    return "\n\n".join([
        "# The Dask recipe on one and on two worker processes",
        f"Produced by `{command}`: {common.setup_line(info, PACKAGES)}",
        dataset_line(texts, partitions, threads),
        results_table(results, len(texts)),
        scaling_line(results),
        METHOD,
    ]) + "\n"


# ---- main -----------------------------------------------------------------------

def parse_arguments(argv):
    parser = common.options(__name__, __doc__)
    parser.add_argument("--rows", type=int, default=ROWS, help=f"rows of the dataset (default {ROWS:,})")
    parser.add_argument("--partitions", type=int, default=PARTITIONS,
                        help=f"Parquet files, one partition each (default {PARTITIONS})")
    parser.add_argument("--threads", type=int, default=None,
                        help="threads= of compress_many in each task (default: the recipe's)")
    return parser.parse_args(argv)


def main(argv):
    args = parse_arguments(argv)
    if missing := common.missing_from_corpus(args.corpus, common.BOOKS):
        return common.no_corpus(__name__, args.corpus, missing)
    sys.path.insert(0, str(RECIPE))
    import tarvex_dask

    threads = tarvex_dask.DEFAULT_THREADS if args.threads is None else args.threads
    # Only a run at full settings replaces the committed results.
    partial = args.rows != ROWS or args.partitions != PARTITIONS or args.threads is not None
    out = common.results_folder(args, partial)

    info = common.machine_info()
    info["versions"] = common.package_versions(PACKAGES)
    texts = corpus_rows(args.corpus, args.rows)
    results = {}
    with tempfile.TemporaryDirectory(prefix="tarvex-dask-recipe-") as temporary:
        folder = pathlib.Path(temporary)
        source, warm_up = folder / "texts", folder / "warm-up-texts"
        write_dataset(texts, source, args.partitions)
        write_dataset(texts[:WARM_UP_ROWS], warm_up, 2)
        try:
            for workers in WORKER_COUNTS:
                name = f"{workers} worker{'s' if workers > 1 else ''}"
                results[name] = on_cluster(workers, source, warm_up, folder, threads, RUNS)
                print(f"dask_recipe: {name} measured", file=sys.stderr, flush=True)
            results["no cluster"] = without_cluster(source, warm_up, folder, threads, RUNS)
        except tarvex_dask.RoundTripError as failure:
            print(f"dask_recipe: round trip failed: {failure}", file=sys.stderr)
            return 1
    info["load_after"] = os.getloadavg()[0]

    command = common.command_line(__name__, argv)
    document = markdown(results, texts, args.partitions, threads, info, command)
    common.publish(document, out, "dask_recipe.md")
    return 0
