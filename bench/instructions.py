"""Benchmark: instructions per byte of tarvex's calls, counted by callgrind, in categories.

    .venv/bin/python -m bench instructions           # the checkout against the recorded baseline
    .venv/bin/python -m bench instructions --quick   # smaller inputs, prints only
    .venv/bin/python -m bench instructions --before /tmp/tarvex-before/build/python \\
        --after build/x/python --out /tmp/instructions

Instruction counts do not depend on how busy the machine is, so two builds
compare on them even on a shared machine. Four workloads, each in its own
callgrind run of a small Python driver: compress and decompress of the four
books of ../shared/corpus (each book one stream), and compress and decompress
of the changelog entries of 90 to 110 UTF-8 bytes of
../shared/corpus/short/debian-changelog-entries.jsonl, each on its own, one
call after another (the speed measurement's "100-byte texts").

Only the calls into the extension count: callgrind collects while pybind11's
dispatcher, through which every call into the module goes, is running, so the
interpreter's start-up, the file reading and the driver's loop are left out,
while the module's argument conversion and the bytes and str objects it makes
are in. tarvex builds its shared tables on first use, some of them only when
a text first needs them, so the driver makes every call twice: callgrind
counts the second pass only (its counts are zeroed in between, on a call of
getppid, which nothing else in the run makes).

Every function's own cost (callgrind's self cost, at the source file of the
line that spent it, inlined code included) goes to one category of
CATEGORIES: the symbol chain (rANS coder, integer coding), text assembly (the
tokenizer, segmenter, word lists, repeat search, text building, memcpy), model
updates (frequency models and the router), set-up (constructors, allocation,
memset), the module boundary (module code, pybind11, CPython's bytes and str),
the driver loop (the rest of the compressor and decompressor), and other.

--before and --after give a PYTHONPATH under which `import tarvex` finds the
build to measure (a build folder's python folder). Callgrind needs the
module's symbols, which the installed package has not, so without --after the
checkout is built (RelWithDebInfo, in build/bench-symbols) and counted; without
--before the counts recorded in BEFORE (the commit the optimisations started
from, built the same way) are the "before" column.
--json FILE writes the "after" counts, to record them as BEFORE. A run at
default settings writes bench/results/instructions.md; --quick or other builds
print and write only into a folder given with --out. Without valgrind the run
says so and writes nothing. Exit status 2 when the corpus is missing.
"""

import json
import os
import pathlib
import pickle
import re
import shutil
import subprocess
import sys
import tempfile

from bench import common

QUICK_BOOK_BYTES = 32 * 1024  # --quick: the first this many bytes of each book
QUICK_TEXTS = 300  # --quick: the first this many 100-byte texts
WORKLOADS = (("books", "compress"), ("books", "decompress"), ("100-byte texts", "compress"),
             ("100-byte texts", "decompress"))

# ---- categories -----------------------------------------------------------------

# Ordered: the first match wins. Files are matched by path fragments so that
# renamed functions stay where their source file puts them.
CATEGORIES = (
    ("model updates", r"src/entropy/frequency_model|src/entropy/sum_blocks|src/router/",
     r"FrequencyModel|Router|router"),
    ("symbol chain", r"src/entropy/", r"Ans(En|De)coder|(en|de)code_uint|rans"),
    ("text assembly", r"src/text/|src/vocab/|src/codec/text_room|src/codec/repeat_log|/mem(move|cpy|cmp)[-\w]*\.S$",
     r"mem(cpy|move|cmp)|basic_string|_M_replace|_M_append|_M_mutate|_M_create|char_traits"),
    ("set-up", r"src/codec/model_set|src/codec/codec_tables|src/model/|/malloc/|/memset[-\w]*\.S$",
     r"^(malloc|free|calloc|realloc|cfree)$|_int_malloc|_int_free|malloc_consolidate|sysmalloc|tcache|"
     r"unlink_chunk|operator new|operator delete|memset|_M_fill_|_M_default_append|_M_realloc"),
    ("boundary", r"src/module/|/pybind11/|/(Objects|Python|Modules)/[\w/]*\.c$|/Include/",
     r"^_?Py|pybind11::|unicode|^bytes_|ascii_decode|^_?PyBytes"),
    ("driver loop", r"src/codec/", r"^tarvex::(compress|decompress)_text"),
)
OTHER = "other"
CATEGORY_NAMES = tuple(name for name, _, _ in CATEGORIES) + (OTHER,)
_FILE_RULES = [(name, re.compile(files)) for name, files, _ in CATEGORIES]
_FUNCTION_RULES = [(name, re.compile(functions)) for name, _, functions in CATEGORIES]


def bare_name(function):
    """The function's qualified name without its parameter list (which names other types)."""
    return function.split("(", 1)[0].strip()


def is_constructor(name):
    parts = re.sub(r"<[^<>]*>", "", name).split("::")
    return len(parts) >= 2 and parts[-1] == parts[-2]


def category(cost_file, function, function_file):
    """The category of a cost spent at a line of `cost_file`, inside `function` (defined in `function_file`).

    A constructor is set-up wherever it runs. Otherwise the line's own file decides when a rule knows it
    (inlined code keeps its header's file); then the function's name; then the function's file (code of
    the standard headers inlined into tarvex's functions goes where the function does).
    """
    name = bare_name(function)
    if is_constructor(name):
        return "set-up"
    for candidate, rules in ((cost_file, _FILE_RULES), (name, _FUNCTION_RULES), (function_file, _FILE_RULES)):
        for label, pattern in rules:
            if candidate and pattern.search(candidate):
                return label
    return OTHER


# ---- callgrind output -----------------------------------------------------------

def self_costs(lines):
    """{(cost file, function, function file): instructions} from a callgrind output file's lines.

    Name compression: "(id) name" defines an id, "(id)" alone refers to it; files (fl, fi, fe, cfi, cfl)
    share one table, functions (fn, cfn) another. The cost line after a calls= line is the callee's
    inclusive cost, not the caller's own, and is left out.
    """
    names = {"file": {}, "function": {}}
    positions, event_index = 1, 0
    function_file = cost_file = function = None
    after_call = False
    costs = {}

    def resolve(kind, value):
        found = re.match(r"\((\d+)\)\s*(.*)$", value)
        if not found:
            return value
        if found.group(2):
            names[kind][found.group(1)] = found.group(2)
        return names[kind].get(found.group(1), "???")

    for line in lines:
        line = line.rstrip("\n")
        if not line or line.startswith("#"):
            continue
        head = line[0]
        if head.isdigit() or head in "+-*":
            if after_call:
                after_call = False
                continue
            fields = line.split()
            if len(fields) > positions + event_index:
                key = (cost_file, function, function_file)
                costs[key] = costs.get(key, 0) + int(fields[positions + event_index])
            continue
        key, _, value = line.partition("=")
        if key == "fl":
            function_file = cost_file = resolve("file", value)
        elif key in ("fi", "fe"):
            cost_file = resolve("file", value)
        elif key == "fn":
            function = resolve("function", value)
            cost_file = function_file
        elif key in ("cfi", "cfl"):
            resolve("file", value)
        elif key == "cfn":
            resolve("function", value)
        elif key == "calls":
            after_call = True
        elif line.startswith("positions:"):
            positions = len(line.split(":", 1)[1].split())
        elif line.startswith("events:"):
            event_index = line.split(":", 1)[1].split().index("Ir")
    return costs


PROJECT_FILE = re.compile(r"(^|/)src/")


def homes(costs):
    """Each function's home: the project source file where most of its own cost was spent.

    Callgrind gives a function the file of its first line, which for tarvex's functions is often a
    standard header inlined there; the lines of its own code name its real file.
    """
    spent = {}
    for (cost_file, function, _), value in costs.items():
        if cost_file and PROJECT_FILE.search(cost_file):
            by_file = spent.setdefault(function, {})
            by_file[cost_file] = by_file.get(cost_file, 0) + value
    return {function: max(by_file, key=by_file.get) for function, by_file in spent.items()}


def by_category(costs):
    """Instructions per category of CATEGORY_NAMES."""
    home = homes(costs)
    totals = dict.fromkeys(CATEGORY_NAMES, 0)
    for (cost_file, function, function_file), value in costs.items():
        totals[category(cost_file, function, home.get(function, function_file))] += value
    return totals


# ---- running callgrind ----------------------------------------------------------

# Every call into the extension goes through pybind11's dispatcher; callgrind counts only while it runs.
COLLECT = "*cpp_function::dispatcher*"
# Counts are zeroed on entering this function: the driver calls it once, between its two passes.
ZERO_AT = "*getppid*"
DRIVER = """
import os, pickle, sys
import tarvex
job = pickle.load(open(sys.argv[1], "rb"))
function = getattr(tarvex, job["call"])
for item in job["items"]:
    function(item)
os.getppid()
for item in job["items"]:
    function(item)
"""


def callgrind(pythonpath, call, items, folder, label):
    """Self costs of the second of two passes of `call` over the items, under callgrind."""
    job = folder / f"{label}.pickle"
    job.write_bytes(pickle.dumps({"call": call, "items": items}))
    out = folder / f"{label}.callgrind"
    environment = dict(os.environ)
    if pythonpath:
        environment["PYTHONPATH"] = pythonpath
    done = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                           f"--toggle-collect={COLLECT}", f"--zero-before={ZERO_AT}",
                           sys.executable, "-c", DRIVER, str(job)],
                          env=environment, capture_output=True, text=True)
    if done.returncode != 0 or not out.exists():
        raise RuntimeError(f"callgrind failed ({label}): {done.stderr.strip()[-500:]}")
    with out.open() as lines:
        return self_costs(lines)


def streams_of(pythonpath, texts):
    """The build's own streams of the texts, made in a plain process (no need to count them)."""
    script = ("import pickle, sys, tarvex\n"
              "texts = pickle.load(sys.stdin.buffer)\n"
              "sys.stdout.buffer.write(pickle.dumps([tarvex.compress(t) for t in texts]))\n")
    environment = dict(os.environ)
    if pythonpath:
        environment["PYTHONPATH"] = pythonpath
    done = subprocess.run([sys.executable, "-c", script], input=pickle.dumps(texts), env=environment,
                          capture_output=True, check=True)
    return pickle.loads(done.stdout)


SYMBOLS_BUILD = common.REPO / "build" / "bench-symbols"


def build_checkout():
    """This checkout's module built with its symbols; returns the PYTHONPATH that imports it."""
    environment = dict(os.environ, PATH=f"{pathlib.Path(sys.executable).parent}:{os.environ.get('PATH', '')}")
    if not (SYMBOLS_BUILD / "CMakeCache.txt").exists():
        pybind11_dir = subprocess.run([sys.executable, "-m", "pybind11", "--cmakedir"], capture_output=True,
                                      text=True, check=True).stdout.strip()
        subprocess.run(["cmake", "-S", str(common.REPO), "-B", str(SYMBOLS_BUILD), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=RelWithDebInfo", f"-DPython_EXECUTABLE={sys.executable}",
                        f"-Dpybind11_DIR={pybind11_dir}"], env=environment, check=True, stdout=subprocess.DEVNULL)
    print(f"instructions: building the checkout with symbols in {SYMBOLS_BUILD}", file=sys.stderr, flush=True)
    subprocess.run(["cmake", "--build", str(SYMBOLS_BUILD), "--target", "tarvex_extension", "tarvex_package_links"],
                   env=environment, check=True, stdout=subprocess.DEVNULL)
    return str(SYMBOLS_BUILD / "python")


def module_of(pythonpath):
    environment = dict(os.environ)
    if pythonpath:
        environment["PYTHONPATH"] = pythonpath
    done = subprocess.run([sys.executable, "-c", "import tarvex; print(tarvex.__file__)"], env=environment,
                          capture_output=True, text=True, check=True)
    return pathlib.Path(done.stdout.strip()).parent


def explain(costs, count, title):
    """The `count` costliest lines of the profile, with the category each went to, on stderr."""
    print(f"instructions: {title}: the costliest functions (at the file of the line) and their categories:",
          file=sys.stderr)
    home = homes(costs)
    for (cost_file, function, function_file), value in sorted(costs.items(), key=lambda item: -item[1])[:count]:
        label = category(cost_file, function, home.get(function, function_file))
        print(f"  {value:>13,}  {label:<14} {cost_file}: "
              f"{bare_name(function)[:90]}", file=sys.stderr)


def measure_build(pythonpath, inputs, folder, label, explained=0):
    """{workload name: {"bytes", "calls", category: instructions}} for one build."""
    texts = {"books": inputs["books"], "100-byte texts": inputs["texts"]}
    result = {}
    for kind, direction in WORKLOADS:
        items = texts[kind]
        if direction == "decompress":
            items = streams_of(pythonpath, items)
        costs = callgrind(pythonpath, direction, items, folder, f"{label}-{kind}-{direction}")
        if sum(costs.values()) <= 0:
            raise RuntimeError(f"{label}: callgrind counted nothing inside the extension's calls; is the module "
                               "stripped? It needs its symbols (a RelWithDebInfo build)")
        if explained:
            explain(costs, explained, f"{label}, {kind}, {direction}")
        result[f"{kind}, {direction}"] = {"bytes": common.utf8_size(texts[kind]), "calls": len(items),
                                          **by_category(costs)}
        print(f"instructions: {label}: {kind}, {direction} counted", file=sys.stderr, flush=True)
    return result


# ---- inputs ---------------------------------------------------------------------

def inputs_of(corpus, quick):
    books = [common.read_corpus_file(path) for path in sorted(corpus.glob("*.txt"))]
    texts = common.hundred_byte_texts(common.read_short_texts(corpus))
    if quick:
        books = [book.encode("utf-8")[:QUICK_BOOK_BYTES].decode("utf-8", "ignore") for book in books]
        texts = texts[:QUICK_TEXTS]
    return {"books": books, "texts": texts}


def inputs_line(inputs):
    books, texts = inputs["books"], inputs["texts"]
    return (f"{len(books)} books, {common.utf8_size(books):,} bytes, each one stream; {len(texts):,} texts of "
            f"{common.SHORT_BYTES[0]} to {common.SHORT_BYTES[1]} bytes, {common.utf8_size(texts):,} bytes in all")


# The counts of the commit the optimisations started from, made by this script
# (--before /tmp/tarvex-before/build/python --json) on the default inputs; used
# as the "before" column when no --before build is given.
BEFORE = {
    "commit": "1497d520eb8e81172bb7a76209f810f808c36b36",
    "inputs": "4 books, 1,185,883 bytes, each one stream; 2,040 texts of 90 to 110 bytes, 201,973 bytes in all",
    "counts": {
        "books, compress": {"bytes": 1185883, "calls": 4, "model updates": 60047546, "symbol chain": 184227187,
            "text assembly": 246908396, "set-up": 4415310, "boundary": 3828, "driver loop": 27330148, "other": 1000},
        "books, decompress": {"bytes": 1185883, "calls": 4, "model updates": 25117860, "symbol chain": 57133965,
            "text assembly": 5423029, "set-up": 1203362, "boundary": 1338126, "driver loop": 31942150, "other": 1000},
        "100-byte texts, compress": {"bytes": 201973, "calls": 2040, "model updates": 10730299, "symbol chain": 40308088,
            "text assembly": 65285457, "set-up": 20365244, "boundary": 1306561, "driver loop": 8608352, "other": 68349},
        "100-byte texts, decompress": {"bytes": 201973, "calls": 2040, "model updates": 9330816, "symbol chain": 21549219,
            "text assembly": 3596308, "set-up": 3182516, "boundary": 1654469, "driver loop": 9984612, "other": 67914},
    },
}


# ---- report ---------------------------------------------------------------------

def total(counts):
    return sum(counts[name] for name in CATEGORY_NAMES)


def per_byte(value, size):
    return f"{value / size:,.1f}"


def totals_table(before, after):
    rows = []
    for workload, counts in after.items():
        then = before.get(workload) if before else None
        per_call = f"{total(counts) / counts['calls']:,.0f}"
        row = [workload, per_byte(total(counts), counts["bytes"]), per_call]
        if then:
            row = [workload, per_byte(total(then), then["bytes"]), row[1],
                   f"{total(then) / then['calls']:,.0f}", per_call, f"{total(counts) / total(then):.3f}"]
        rows.append(row)
    header = (("workload", "before: instructions/byte", "after: instructions/byte", "before: per call",
               "after: per call", "after / before") if before else
              ("workload", "instructions/byte", "instructions per call"))
    return common.table(header, rows)


def categories_table(before, after):
    """One row per category, instructions per byte before and after for every workload."""
    header = ["category"]
    for workload in after:
        header += [f"{workload}: before", "after"] if before else [workload]
    rows = []
    for name in (*CATEGORY_NAMES, "total"):
        row = [f"**{name}**" if name == "total" else name]
        for workload, counts in after.items():
            cells = [(before[workload], counts)] if before else [(None, counts)]
            for then, now in cells:
                value = (lambda c: total(c) if name == "total" else c[name])
                if then is not None:
                    row.append(per_byte(value(then), then["bytes"]))
                row.append(per_byte(value(now), now["bytes"]))
        rows.append(row)
    return common.table(header, rows)


def category_notes():
    rows = [[name, f"`{files}`", f"`{functions}`"] for name, files, functions in CATEGORIES]
    rows.append([OTHER, "anything else", ""])
    return common.table(("category", "source file (the line's, then the function's)", "function name"),
                        [[cell.replace("|", "\\|") for cell in row] for row in rows])


def markdown(info, command, inputs, before_label, after_label, before, after):
    parts = [
        "# tarvex instructions per byte",
        f"Produced by `{command}`: {common.machine_line(info)}.",
        f"Inputs: {inputs_line(inputs)}. Instructions counted by callgrind (valgrind), only while the "
        "extension's calls run (pybind11's dispatcher), on the second of two passes over the inputs, so that "
        "tables built on first use are left out. "
        "Independent of the machine's load.",
        f"- **before**: {before_label}" if before else "- no \"before\" column: no recorded counts for these "
        "inputs and no --before build",
        f"- **after**: {after_label}",
        "## Instructions per byte of text",
        totals_table(before, after),
        "## By category, instructions per byte of text",
        categories_table(before, after),
        "## How the categories are told apart",
        "Each line's own cost (callgrind's self cost; inlined code counts at its header's line) goes to the "
        "first category that matches, tried in this order: a constructor (`X::X`) is set-up; then the "
        "source file of the line; then the function's name (without its parameters); then the function's "
        "own source file (the project file where most of its own cost was spent, which for code of the "
        "standard headers inlined into tarvex's functions is the function's file). Rules of the same step "
        "are tried top to bottom.",
        category_notes(),
    ]
    return "\n\n".join(parts) + "\n"


README_HEADING = "### Instructions per byte"


def readme_section(before_commit, after_commit, inputs, before, after):
    compared = (f"before: commit `{before_commit}`, after: commit `{after_commit}`" if before
                else f"commit `{after_commit}`")
    return "\n\n".join([
        README_HEADING,
        f"Counted by callgrind, only inside the extension's calls ({inputs_line(inputs)}); {compared}. "
        "Per category and method: [bench/results/instructions.md](bench/results/instructions.md).",
        totals_table(before, after),
    ])


# ---- main -----------------------------------------------------------------------

def parse_arguments(argv):
    parser = common.options(__name__, __doc__)
    parser.add_argument("--before", metavar="PYTHONPATH", help="the build to count as \"before\"")
    parser.add_argument("--after", metavar="PYTHONPATH",
                        help=f"the build to count as \"after\" (default: the checkout, built in {SYMBOLS_BUILD})")
    parser.add_argument("--quick", action="store_true", help=f"the first {QUICK_BOOK_BYTES // 1024} KB of "
                        f"each book and the first {QUICK_TEXTS} texts")
    parser.add_argument("--json", type=pathlib.Path, help="write the \"after\" counts to this file")
    parser.add_argument("--explain", type=int, default=0, metavar="N",
                        help="print each workload's N costliest functions and their categories")
    return parser.parse_args(argv)


def build_of(pythonpath, info):
    """The commit of the build `import tarvex` finds under this PYTHONPATH, and where its module is."""
    folder = module_of(pythonpath)
    return common.module_commit(folder, info["commit"]), folder


def main(argv):
    args = parse_arguments(argv)
    if missing := common.missing_from_corpus(args.corpus, [common.CHANGELOG], any_txt=True):
        return common.no_corpus(__name__, args.corpus, missing)
    if shutil.which("valgrind") is None:
        print("instructions: skipped: valgrind is not installed (tools/setup-bench-system.sh installs it "
              "as root)", file=sys.stderr)
        return 0
    out = common.results_folder(args, args.quick or args.before or args.after or args.corpus != common.CORPUS)
    info = common.machine_info()
    inputs = inputs_of(args.corpus, args.quick)
    described_inputs = inputs_line(inputs)

    with tempfile.TemporaryDirectory(prefix="tarvex-instructions-") as temporary:
        folder = pathlib.Path(temporary)
        after_path = args.after or build_checkout()
        after_commit, after_folder = build_of(after_path, info)
        after_label = f"commit `{after_commit}`, module at `{after_folder}`"
        info["commit"] = after_commit
        before, before_label, before_commit = None, None, None
        if args.before:
            before_commit, before_folder = build_of(args.before, info)
            before_label = f"commit `{before_commit}`, module at `{before_folder}`"
            before = measure_build(args.before, inputs, folder, "before", args.explain)
        elif BEFORE["counts"] and BEFORE["inputs"] == described_inputs:
            before = BEFORE["counts"]
            before_commit = BEFORE["commit"][:7]
            before_label = f"commit `{BEFORE['commit']}`, counts recorded in bench/instructions.py"
        after = measure_build(after_path, inputs, folder, "after", args.explain)
    info["load_after"] = os.getloadavg()[0]

    if args.json:
        args.json.write_text(json.dumps({"inputs": described_inputs, "counts": after}, indent=1) + "\n")
    command = common.command_line(__name__, argv)
    common.publish(markdown(info, command, inputs, before_label, after_label, before, after), out,
                   "instructions.md")
    if out:
        common.add_readme_section(out / "README-section.md", README_HEADING,
                                  readme_section(before_commit, after_commit, inputs, before, after))
    return 0
