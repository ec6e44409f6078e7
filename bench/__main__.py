"""The one entry of tarvex's benchmarks.

    .venv/bin/python -m bench                   # every measurement of `make bench`, in order (as `all`)
    .venv/bin/python -m bench NAME [OPTIONS]    # one measurement, its options after its name
    .venv/bin/python -m bench NAME --help       # what it measures, and its options
    .venv/bin/python -m bench --help            # this, and the measurements

Run it from the repository's root, once `make bench` has installed the
packages of bench/requirements.txt. A measurement at its default settings
writes its file in bench/results/; with other settings (--quick and the
like) it prints its tables and writes them only into a folder given with
--out. `all` runs each measurement in a process of its own and stops at the
first that fails, with its exit status.
"""

import dataclasses
import importlib
import subprocess
import sys

from bench import common


@dataclasses.dataclass(frozen=True)
class Measurement:
    module: str  # in bench/; the measurement's name is the module's, `_` made `-`
    summary: str
    in_all: bool = True

    @property
    def name(self):
        return common.name_of(self.module)


# In the order `all` runs them: compare writes bench/results/README-section.md afresh, and speed and
# instructions then add their parts to it.
MEASUREMENTS = [
    Measurement("compare", "tarvex against other compressors on the corpus, its first use, and texts unlike "
                "prose (results.md)"),
    Measurement("training", "trained models on held-out texts against the built-in tables and zstd "
                "dictionaries (training.md)"),
    Measurement("threads", "batch calls and two threads against a loop, zlib and zstd (threads.md)"),
    Measurement("dask_recipe", "the Dask recipe on one and two worker processes (dask_recipe.md)"),
    Measurement("frame_size", "which frame size the .tvx writer should aim for (frame_size.md)"),
    Measurement("file_cli", "the command line on a 256 MB text against gzip, zstd and xz (file_cli.md)"),
    Measurement("decode_memory", "what decoding holds in memory under max_length, hostile streams "
                "included (decode_memory.md)"),
    Measurement("split_cost", "splitting a long word with a model holding a long entry (split_cost.md)"),
    Measurement("speed", "the speed goals, each a ratio against a peer timed in the same run (speed.md)"),
    Measurement("sqlite", "tables in SQLite against plain TEXT and zstd with a dictionary (sqlite.md)"),
    Measurement("instructions", "instructions per byte, counted by callgrind, in categories "
                "(instructions.md)"),
    Measurement("damage", "how decompress answers damaged streams (prints its table)", in_all=False),
    Measurement("output_digest", "checks that tarvex's output is byte for byte unchanged "
                "(bench/output_digest.txt)", in_all=False),
    Measurement("big_text", "writes the generated English-like text the file measurements use",
                in_all=False),
]
BY_NAME = {measurement.name: measurement for measurement in MEASUREMENTS}


def listing():
    width = max(len(measurement.name) for measurement in MEASUREMENTS)
    lines = ["measurements, in the order `all` runs them:"]
    lines += [f"  {m.name:<{width}}  {m.summary}" for m in MEASUREMENTS if m.in_all]
    lines.append("not part of `all`:")
    lines += [f"  {m.name:<{width}}  {m.summary}" for m in MEASUREMENTS if not m.in_all]
    return "\n".join(lines)


def run_in_process(name):
    """One measurement of `all`, in a process of its own, as `make bench` always ran them; its exit status."""
    return subprocess.run([sys.executable, "-m", "bench", name], cwd=common.REPO).returncode


def run_all(run=run_in_process):
    for measurement in MEASUREMENTS:
        if not measurement.in_all:
            continue
        print(f"bench: {measurement.name}", file=sys.stderr, flush=True)
        status = run(measurement.name)
        if status != 0:
            print(f"bench: {measurement.name} failed (exit status {status}); the measurements after it did not run",
                  file=sys.stderr)
            return status
    return 0


def main(argv):
    if argv[:1] in ([], ["all"]):
        if argv[1:]:
            print(f"bench: `all` takes no options (got {' '.join(argv[1:])}); give them to one measurement",
                  file=sys.stderr)
            return 2
        return run_all()
    if argv[0] in ("-h", "--help"):
        print(__doc__.strip() + "\n\n" + listing())
        return 0
    measurement = BY_NAME.get(argv[0])
    if measurement is None:
        print(f"bench: no measurement named {argv[0]!r}\n\n{listing()}", file=sys.stderr)
        return 2
    return importlib.import_module(f"bench.{measurement.module}").main(argv[1:])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
