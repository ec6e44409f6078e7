"""What every measurement shares; no measurement lives here.

- where things are: the corpus, the results folder;
- the corpus cut into texts: files as stored, lines, paragraphs, changelog entries;
- the machine and the build a run measured (for the first line of every results file);
- timing in interleaved rounds, goals and their verdicts;
- peak resident memory, and running a function in a fresh interpreter;
- Markdown tables, the options most measurements take, and writing a results file.
"""

import argparse
import ctypes
import dataclasses
import datetime
import gc
import json
import math
import os
import pathlib
import pickle
import platform
import re
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = pathlib.Path(__file__).resolve().parent
REPO = BENCH.parent
CORPUS = REPO.parent / "shared" / "corpus"
RESULTS = BENCH / "results"
BOOKS = ("alice29.txt", "asyoulik.txt", "lcet10.txt", "plrabn12.txt")
CHANGELOG = pathlib.Path("short") / "debian-changelog-entries.jsonl"
SHORT_BYTES = (90, 110)  # the "100-byte texts": changelog entries of this many UTF-8 bytes, both ends in
DICTIONARY_BYTES = 16 * 1024  # zstd's dictionary, where a measurement gives it one size
KIB, MIB = 1024, 1024 * 1024


# ---- the corpus -----------------------------------------------------------------

def read_corpus_file(path):
    """The text exactly as stored: read_text() would turn CRLF line endings into LF."""
    return path.read_bytes().decode("utf-8")


def split_lines(text):
    """Each line with any non-blank character, without its line ending."""
    return [line.removesuffix("\r") for line in text.split("\n") if line.strip()]


def split_paragraphs(text):
    """Runs of lines between blank lines, with their inner line endings."""
    blocks = re.split(r"\r?\n(?:[ \t]*\r?\n)+", text)
    return [block.strip("\r\n") for block in blocks if block.strip()]


def read_short_texts(corpus):
    """The changelog entries (field `text`), in the file's order."""
    with (corpus / CHANGELOG).open(encoding="utf-8") as lines:
        return [json.loads(line)["text"] for line in lines if line.strip()]


def hundred_byte_texts(texts):
    low, high = SHORT_BYTES
    return [text for text in texts if low <= len(text.encode("utf-8")) <= high]


def utf8_size(texts):
    return sum(len(text.encode("utf-8")) for text in texts)


def missing_from_corpus(corpus, names=(), any_txt=False):
    """The files of `names` the corpus lacks, and "*.txt" when any_txt and it holds none."""
    missing = [str(name) for name in names if not (corpus / name).is_file()]
    if any_txt and not sorted(corpus.glob("*.txt")):
        missing.append("*.txt")
    return missing


def no_corpus(module, corpus, missing):
    """Says what the corpus lacks, on one line of standard error; the exit status of a measurement without it."""
    print(f"{name_of(module)}: the corpus at {corpus.resolve()} lacks {', '.join(missing)} (put the shared "
          "folder, with its corpus, beside the repository, or pass --corpus DIR)", file=sys.stderr)
    return 2


# ---- the machine and the build ---------------------------------------------------

def machine_info():
    lscpu = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
    model = re.search(r"^Model name:\s*(.+)$", lscpu, re.MULTILINE)
    memory_kib = int(re.search(r"^MemTotal:\s+(\d+)", pathlib.Path("/proc/meminfo").read_text(),
                               re.MULTILINE).group(1))
    return {
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "cpus": subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip(),
        "model": model.group(1).strip() if model else "unknown",
        "memory": f"{memory_kib / 2**20:.1f} GiB",
        "kernel": platform.release(),
        "python": platform.python_version(),
        "versions": package_versions(),
        "commit": git_commit(),
        "load": os.getloadavg()[0],
    }


def git_commit(checkout=REPO):
    """The commit of this checkout; tarvex is expected to be built from it (make bench does).

    Marked -dirty when files that change what is measured differ from it; the results of
    an earlier run and the documentation do not count.
    """
    described = subprocess.run(["git", "describe", "--always"], cwd=checkout, capture_output=True, text=True)
    commit = described.stdout.strip()
    if not commit:
        return "unknown"
    changed = subprocess.run(["git", "status", "--porcelain", "--untracked-files=no", "--", ":/",
                              ":(exclude,top)bench/results", ":(exclude,top)*.md"],
                             cwd=checkout, capture_output=True, text=True)
    return commit + "-dirty" if changed.stdout.strip() else commit


def package_versions(names=("tarvex", "zstandard", "brotli", "smaz-py3", "unishox2-py3", "matplotlib")):
    from importlib import metadata
    import zlib

    versions = {"zlib": zlib.ZLIB_RUNTIME_VERSION}
    for distribution in names:
        try:
            versions[distribution] = metadata.version(distribution)
        except metadata.PackageNotFoundError:
            pass
    return versions


def module_commit(folder, checkout_commit):
    """The commit the module in `folder` was built from, when that is inside another git work tree (a build
    folder of a worktree); otherwise the checkout's, which make bench builds and installs."""
    folder = folder.resolve()
    if folder.is_relative_to(REPO):
        return checkout_commit
    described = subprocess.run(["git", "describe", "--always", "--dirty"], cwd=folder, capture_output=True,
                               text=True)
    commit = described.stdout.strip()
    return commit if described.returncode == 0 and commit else checkout_commit


# ---- codecs in hand, timing and goals -----------------------------------------------

@dataclasses.dataclass
class Calls:
    """A codec's calls, timed in this process: single calls, and batch calls (items, threads) where it has them."""
    name: str
    takes_text: bool  # tarvex takes and gives back str; the others UTF-8 bytes
    compress: object
    decompress: object
    compress_batch: object = None
    decompress_batch: object = None
    batch_kind: str = ""  # how the batch calls work, for the notes
    batch_on_one_thread: bool = True  # False: the batch call on one thread is the loop

    def inputs(self, texts):
        return texts if self.takes_text else [text.encode("utf-8") for text in texts]


@dataclasses.dataclass(frozen=True)
class Timing:
    """Medians over the rounds, in nanoseconds."""
    thread: float  # CPU time of the calling thread
    process: float  # CPU time of the whole process, all its threads
    wall: float


def interleaved(contenders, rounds):
    """Median times of each contender (name -> callable, or (prepare, callable)) over `rounds` rounds.

    In a round every contender runs once, in turn, the order reversed every other round, so that a change
    in the machine's load meets them alike. `prepare` runs before each timed call, untimed. The garbage
    collector is off while timing. The process's CPU time over the thread's tells work that ran on other
    threads, which the thread's clock misses; CPU time over wall time, how many processors it had.
    """
    names = list(contenders)
    samples = {name: ([], [], []) for name in names}
    gc.collect()
    gc.disable()
    try:
        for index in range(rounds):
            for name in names if index % 2 == 0 else reversed(names):
                prepare, timed = contenders[name] if isinstance(contenders[name], tuple) else (None, contenders[name])
                if prepare is not None:
                    prepare()
                thread, process, wall = time.thread_time_ns(), time.process_time_ns(), time.perf_counter_ns()
                timed()
                thread_times, process_times, wall_times = samples[name]
                thread_times.append(time.thread_time_ns() - thread)
                process_times.append(time.process_time_ns() - process)
                wall_times.append(time.perf_counter_ns() - wall)
    finally:
        gc.enable()
    return {name: Timing(*(statistics.median(values) for values in samples[name])) for name in names}


def met(condition):
    return "met" if condition else "**not met**"


@dataclasses.dataclass(frozen=True)
class Goal:
    name: str
    measured: float
    goal: float
    at_most: bool = False  # the goal is a ceiling, not a floor
    unit: str = "x"

    @property
    def met(self):
        return self.measured <= self.goal if self.at_most else self.measured >= self.goal

    def row(self):
        # Three decimals, rounded away from the goal's side: a figure just short of its goal must not
        # print as the goal.
        shown = (math.ceil if self.at_most else math.floor)(self.measured * 1000) / 1000
        bound = "at most" if self.at_most else "at least"
        return [self.name, f"{shown:.3f}{self.unit}", f"{bound} {self.goal}{self.unit}", met(self.met)]


def goal_table(goals):
    return table(("goal", "measured", "goal", "verdict"), [goal.row() for goal in goals])


# ---- memory and fresh processes ----------------------------------------------------

def reset_peak_resident_kib(trim=True):
    """Set the process's peak resident size to the current one (Linux) and return it.

    With `trim`, free heap memory is first given back to the system (glibc's malloc_trim), so that what
    the measured work allocates shows as growth instead of filling pages that were already resident.
    `ru_maxrss` cannot serve for any of this: it starts at the peak of the process that spawned this one
    and never resets.
    """
    if trim:
        ctypes.CDLL(None).malloc_trim(0)
    with open("/proc/self/clear_refs", "w") as clear_refs:
        clear_refs.write("5")
    return peak_resident_kib()


def peak_resident_kib():
    status = pathlib.Path("/proc/self/status").read_text()
    return int(re.search(r"^VmHWM:\s+(\d+) kB", status, re.MULTILINE).group(1))


_CHILD = """
import pickle, sys
with open(sys.argv[1], "rb") as job:
    function, arguments = pickle.load(job)
result = function(*arguments)
with open(sys.argv[2], "wb") as out:
    pickle.dump(result, out)
"""


def fresh_process(function, *arguments):
    """function(*arguments) in a new interpreter, whose memory, threads and first-use costs are its own.

    The function and its arguments go by pickle (a module-level function, by name); the child finds the
    bench package and whatever PYTHONPATH gives, the tarvex build to measure included. Raises RuntimeError
    with the last line of the child's standard error when it fails (tarvex's first-use lines go there
    too, and are dropped).
    """
    with tempfile.TemporaryDirectory(prefix="tarvex-bench-child-") as folder:
        job, result = pathlib.Path(folder) / "job.pickle", pathlib.Path(folder) / "result.pickle"
        job.write_bytes(pickle.dumps((function, arguments)))
        search_path = os.pathsep.join(filter(None, [str(REPO), os.environ.get("PYTHONPATH")]))
        done = subprocess.run([sys.executable, "-c", _CHILD, str(job), str(result)],
                              env=dict(os.environ, PYTHONPATH=search_path),
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            raise RuntimeError((done.stderr.strip().splitlines() or ["no message"])[-1])
        return pickle.loads(result.read_bytes())


# ---- streams ------------------------------------------------------------------------

def leb128(number):
    out = bytearray()
    while True:
        low, number = number & 0x7F, number >> 7
        out.append(low | (0x80 if number else 0))
        if not number:
            return bytes(out)


def read_leb128(data, position=0):
    """(number, position after it) of the LEB128 number at `position`."""
    number = shift = 0
    for index in range(position, len(data)):
        number |= (data[index] & 0x7F) << shift
        shift += 7
        if not data[index] & 0x80:
            return number, index + 1
    raise ValueError("truncated length prefix")


def payload_start(stream):
    """Where a tarvex stream's payload starts: after the token count, the leading length and the leading bytes."""
    _, position = read_leb128(stream)
    leading, position = read_leb128(stream, position)
    return position + leading


# ---- Markdown ---------------------------------------------------------------------

def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


def speed_text(value):
    """MB/s: whole numbers from 100, three significant digits below."""
    return f"{value:,.0f}" if value >= 100 else f"{value:.3g}"


def memory_text(kib):
    return f"{kib:,} KiB" if kib < 1024 else f"{kib / 1024:,.1f} MiB"


def mib_text(size):
    """Bytes as MiB, one decimal."""
    return f"{size / MIB:,.1f} MiB"


def machine_line(info):
    return (f"{info['date']}, tarvex at commit `{info['commit']}`, on a machine with {info['cpus']} CPUs "
            f"({info['model']}), {info['memory']} of memory, Linux {info['kernel']}, CPython {info['python']}; "
            f"load average {info['load']:.2f} at the start and {info['load_after']:.2f} at the end")


def setup_line(info, packages=None, usable_cores=None):
    """The machine and the versions a measurement ran with: the packages named (all of them when None),
    and how many processors this process could use when that matters to the figures."""
    versions = ", ".join(f"{name} {version}" for name, version in info["versions"].items()
                         if packages is None or name in packages)
    usable = f"{usable_cores} of them usable by this process, " if usable_cores is not None else ""
    return (f"{info['date']}, tarvex at commit `{info['commit']}`, on {info['cpus']} CPUs ({info['model']}), "
            f"{usable}{info['memory']} of memory, Linux {info['kernel']}, CPython {info['python']}, {versions}; "
            f"load average {info['load']:.2f} at the start and {info['load_after']:.2f} at the end.")


def with_section(document, heading, section):
    """The document with the section under `heading` (up to the next heading of its level or above)
    replaced by `section`, or `section` appended when there is none."""
    level = len(heading) - len(heading.lstrip("#"))
    found = re.search(rf"^{re.escape(heading)}\n.*?(?=^#{{1,{level}}} |\Z)", document, re.MULTILINE | re.DOTALL)
    if found:
        tail = "\n\n" if found.end() < len(document) else "\n"
        return document[:found.start()] + section.rstrip("\n") + tail + document[found.end():]
    return (document.rstrip("\n") + "\n\n" if document.strip() else "") + section.rstrip("\n") + "\n"


# ---- options and results -------------------------------------------------------------

def name_of(module):
    """A measurement's name, from its module's: bench.frame_size is `frame-size`."""
    return module.rsplit(".", 1)[-1].replace("_", "-")


def command_line(module, argv):
    """How a run was asked for, as its results file shows it."""
    return " ".join(["python -m bench", name_of(module), *argv])


def _positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def options(module, doc, *, rounds=None, quick_rounds=None, corpus=True, out=True):
    """A measurement's option parser, with the options most of them take: --out and --corpus, and for one
    timed in rounds, --quick and --rounds."""
    parser = argparse.ArgumentParser(prog=f"python -m bench {name_of(module)}", description=doc,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    if rounds:
        parser.add_argument("--quick", action="store_true", help=f"{quick_rounds} rounds instead of {rounds}")
        parser.add_argument("--rounds", type=_positive, help=f"rounds per measurement (default {rounds})")
    if out:
        parser.add_argument("--out", type=pathlib.Path,
                            help=f"results folder (default {RESULTS} at default settings, none otherwise)")
    if corpus:
        parser.add_argument("--corpus", type=pathlib.Path, default=CORPUS)
    return parser


def chosen_rounds(args, rounds, quick_rounds):
    return args.rounds or (quick_rounds if args.quick else rounds)


def results_folder(args, partial):
    """Where a run writes: --out, else the committed results, but only for a run at full settings."""
    return args.out or (None if partial else RESULTS)


def publish(document, out, name):
    """Prints a measurement's document, and writes it to out/name when out is given."""
    print(document)
    if out:
        out.mkdir(parents=True, exist_ok=True)
        (out / name).write_text(document)
        print(f"written: {out / name}", file=sys.stderr)


def add_readme_section(path, heading, section):
    """Writes `section` into the README section file at `path`: compare writes that file afresh, and the
    measurements that run after it add their own part to its end."""
    path.write_text(with_section(path.read_text() if path.exists() else "", heading, section))
    print(f"written: the {heading.lstrip('# ')} part of {path}", file=sys.stderr)
