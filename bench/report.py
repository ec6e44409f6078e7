"""Markdown tables and the ratio-against-throughput plot from run.py's measurements."""

import argparse
import pathlib
import re
import sys

import classes
from codec_table import CODECS

KIND_TITLES = {
    "file": "Whole files",
    "paragraphs": "Paragraphs, each compressed on its own",
    "lines": "Lines, each compressed on its own",
}
SUMMARY_HEADER = ("codec", "bytes in", "bytes out", "bits/byte", "compress MB/s", "decompress MB/s",
                  "peak mem compress", "peak mem decompress")


# ---- numbers -------------------------------------------------------------

def bits_per_byte(compressed, original):
    return 8 * compressed / original


def megabytes_per_second(size, seconds):
    return size / seconds / 1e6


def speed(value):
    return f"{value:,.0f}" if value >= 100 else f"{value:.3g}"


def memory(kib):
    return f"{kib:,} KiB" if kib < 1024 else f"{kib / 1024:,.1f} MiB"


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


# ---- summaries over the corpus -------------------------------------------

def summary(measurements, codec, kind):
    """One codec on one kind of input, over all files: sizes and times added, memory at its largest."""
    parts = [m for m in measurements if m.codec == codec and m.kind == kind]
    if not parts:
        return None
    failed = [m for m in parts if m.error]
    if failed:
        return {"error": "; ".join(f"{m.file}: {m.error}" for m in failed)}
    original = sum(m.original_bytes for m in parts)
    compressed = sum(m.compressed_bytes for m in parts)
    return {
        "original": original,
        "compressed": compressed,
        "bits_per_byte": bits_per_byte(compressed, original),
        "compress_mbps": megabytes_per_second(original, sum(m.compress_seconds for m in parts)),
        "decompress_mbps": megabytes_per_second(original, sum(m.decompress_seconds for m in parts)),
        "compress_peak_kib": max(m.compress_peak_kib for m in parts),
        "decompress_peak_kib": max(m.decompress_peak_kib for m in parts),
    }


def summary_table(measurements, kind):
    rows = []
    for codec in CODECS:
        row = summary(measurements, codec.name, kind)
        if row is None:
            continue
        if "error" in row:
            rows.append([codec.name, "failed: " + row["error"]] + [""] * (len(SUMMARY_HEADER) - 2))
            continue
        rows.append([codec.name, f"{row['original']:,}", f"{row['compressed']:,}", f"{row['bits_per_byte']:.3f}",
                     speed(row["compress_mbps"]), speed(row["decompress_mbps"]),
                     memory(row["compress_peak_kib"]), memory(row["decompress_peak_kib"])])
    return table(SUMMARY_HEADER, rows)


def detail_table(measurements, kind):
    header = ("file", "codec", "items", "bytes in", "bytes out", "bits/byte", "compress MB/s",
              "decompress MB/s", "peak mem compress", "peak mem decompress", "runs")
    rows = []
    for m in measurements:
        if m.kind != kind:
            continue
        if m.error:
            rows.append([m.file, m.codec, m.items, f"{m.original_bytes:,}", "failed: " + m.error]
                        + [""] * (len(header) - 5))
            continue
        rows.append([m.file, m.codec, f"{m.items:,}", f"{m.original_bytes:,}", f"{m.compressed_bytes:,}",
                     f"{bits_per_byte(m.compressed_bytes, m.original_bytes):.3f}",
                     speed(megabytes_per_second(m.original_bytes, m.compress_seconds)),
                     speed(megabytes_per_second(m.original_bytes, m.decompress_seconds)),
                     memory(m.compress_peak_kib), memory(m.decompress_peak_kib),
                     f"{m.compress_runs}/{m.decompress_runs}"])
    return table(header, rows)


# ---- text around the tables ----------------------------------------------

def machine_line(info):
    return (f"{info['date']}, tarvex at commit `{info['commit']}`, on a machine with {info['cpus']} CPUs "
            f"({info['model']}), {info['memory']} of memory, Linux {info['kernel']}, CPython {info['python']}; "
            f"load average {info['load']:.2f} at the start and {info['load_after']:.2f} at the end")


def setup_line(info, packages=None, usable_cores=None):
    """The machine and the versions a focused benchmark ran with: the packages
    named (all of them when None), and how many processors this process could
    use when that matters to the figures."""
    versions = ", ".join(f"{name} {version}" for name, version in info["versions"].items()
                         if packages is None or name in packages)
    usable = f"{usable_cores} of them usable by this process, " if usable_cores is not None else ""
    return (f"{info['date']}, tarvex at commit `{info['commit']}`, on {info['cpus']} CPUs ({info['model']}), "
            f"{usable}{info['memory']} of memory, Linux {info['kernel']}, CPython {info['python']}, {versions}; "
            f"load average {info['load']:.2f} at the start and {info['load_after']:.2f} at the end.")


def publish(document, out, name):
    """Prints a benchmark's document, and writes it to out/name when out is given."""
    print(document)
    if out:
        out.mkdir(parents=True, exist_ok=True)
        (out / name).write_text(document)
        print(f"written: {out / name}", file=sys.stderr)


def first_use_line(first_use):
    if first_use is None:
        return "tarvex was not measured."
    return (f"tarvex's first use costs **{first_use['total'] * 1000:.1f} ms** of CPU time, from `import tarvex` through the "
            f"first `compress(\"a\")` (median of {first_use['processes']} fresh processes): the import takes "
            f"{first_use['import'] * 1000:.1f} ms and the first call, which builds the shared tables, "
            f"{first_use['first_call'] * 1000:.1f} ms. After that, `compress(\"a\")` takes "
            f"{first_use['warm_call'] * 1e6:.1f} µs. The tables leave this cost out.")


METHOD = """\
- **Inputs**: the files of `shared/corpus` (Canterbury Corpus English texts). *Whole files*: each file in one
  call. *Paragraphs*: the text between blank lines, with its inner line endings, each in its own call.
  *Lines*: each line with a non-blank character, without its line ending, each in its own call.
- **Size**: compressed bytes summed over the calls; bits/byte = 8 × compressed bytes / UTF-8 bytes in.
  Each call's output stands alone, so container headers count: lzma writes the xz container (about 60
  bytes a stream), zstd a frame header, and unishox2, whose decompress needs the text's length, carries
  it as a LEB128 prefix.
- **Throughput**: MB/s (10⁶ bytes of original text per second of CPU time) in both directions, the
  median of up to 5 timed passes (fewer once the passes took 5 s; the detail tables give the counts).
  CPU time (user and system) of the measuring process equals wall time on an idle machine for these
  single-threaded codecs, and leaves out waiting for a CPU on a busy one. A short-text pass
  is the whole set of lines or paragraphs, one call each, so per-call overhead counts. Each codec gets
  its own input type: `str` for tarvex, smaz and unishox2, UTF-8 `bytes` for the rest (the
  encoding is not timed).
- **Peak memory**: growth of the process's peak resident size (`VmHWM`, reset through
  `/proc/self/clear_refs`) during the timed passes, over its resident size after loading the inputs,
  importing the codec, one tiny call each way (so tarvex's shared tables are not in it) and giving
  free heap memory back to the system (`malloc_trim`). One fresh
  process per codec, input set and direction; the outputs of the pass are included; page granularity
  (4 KiB). `ru_maxrss` is not used: it starts at the peak of the spawning process and never resets.
- **Round trip**: every codec's output is decompressed and compared with the input, for every input
  set; a codec that fails shows "failed" and gives no numbers.
- **zstd-19+dict**: a 16 KiB dictionary from `zstandard.train_dictionary` on the lines of another file,
  by name order (alice29 ← asyoulik, asyoulik ← lcet10, lcet10 ← plrabn12, plrabn12 ← alice29); short
  texts only. smaz and unishox2 are short-string compressors and are measured on short texts only.
- **Summary rows**: bytes added over the four files; throughput = total bytes / total of the median
  times; peak memory = the largest over the files."""


def codec_list():
    return "\n".join(f"- `{codec.name}`: {codec.options}" for codec in CODECS)


def versions_line(info):
    return ", ".join(f"{name} {version}" for name, version in info["versions"].items())


def busy_line(measurements):
    cpu = sum(m.compress_seconds + m.decompress_seconds for m in measurements if not m.error)
    wall = sum(m.wall_seconds for m in measurements if not m.error)
    if not wall:
        return ""
    return (f" The timed passes (medians) took {cpu:.1f} s of CPU time in {wall:.1f} s of wall time: "
            f"{100 * cpu / wall:.0f}% (100% means the benchmark had a CPU to itself).")


def results_markdown(measurements, first_use, info, skipped, corpus_files, classes_section=None):
    parts = [
        "# Benchmark results",
        f"One run of `make bench` (`bench/run.py`), {machine_line(info)}.{busy_line(measurements)} "
        f"Package versions: {versions_line(info)}. Numbers from another machine or another run will differ.",
        "## Codecs\n\n" + codec_list(),
    ]
    if skipped:
        parts.append("Skipped (package missing): " + ", ".join(skipped) + ".")
    parts.append("## tarvex's first use\n\n" + first_use_line(first_use))
    for kind, title in KIND_TITLES.items():
        parts.append(f"## {title}: all {len(corpus_files)} files\n\n" + summary_table(measurements, kind))
    for kind, title in KIND_TITLES.items():
        parts.append(f"## {title}: by file\n\n" + detail_table(measurements, kind))
    if classes_section:
        parts.append(classes_section)
    parts.append("## How it was measured\n\n" + METHOD)
    parts.append("![bits per byte against throughput](ratio_vs_speed.png)")
    return "\n\n".join(parts) + "\n"


def readme_section(measurements, first_use, info, skipped):
    parts = [
        "## How it compares",
        f"One real run of `make bench`, {machine_line(info)}; one machine and one run, so read the numbers as "
        "relative, not absolute. Bits per byte over the four English texts of `shared/corpus`, "
        "throughput in MB/s of text per CPU second, peak memory as the growth of resident size during the calls. "
        "Method, per-file tables and package versions: "
        "[bench/results/results.md](bench/results/results.md).",
    ]
    if skipped:
        parts.append("Skipped (package missing): " + ", ".join(skipped) + ".")
    for kind, title in KIND_TITLES.items():
        parts.append(f"### {title}\n\n" + summary_table(measurements, kind))
    parts.append("![bits per byte against throughput](bench/results/ratio_vs_speed.png)")
    parts.append(first_use_line(first_use))
    return "\n\n".join(parts) + "\n"


# ---- input classes --------------------------------------------------------

CLASSES_HEADING = "## Input classes"
CLASSES_HEADER = ("class", "codec", "bytes in", "bits/byte", "compress MB/s", "× prose", "decompress MB/s",
                  "× prose", "peak mem compress", "× input", "peak mem decompress", "× input", "runs",
                  "requirements")


def classes_table(measurements):
    rows = []
    for row in classes.assess(measurements):
        m = row["measurement"]
        if m.error:
            rows.append([m.file, m.codec, f"{m.original_bytes:,}", "failed: " + m.error]
                        + [""] * (len(CLASSES_HEADER) - 5) + [verdict(m.codec, row["breaks"])])
            continue
        cells = [m.file, m.codec, f"{m.original_bytes:,}", f"{bits_per_byte(m.compressed_bytes, m.original_bytes):.3f}"]
        for direction in ("compress", "decompress"):
            figures = row[direction]
            ratio = "—" if figures["ratio"] is None else f"{figures['ratio']:.2f}"
            cells += [speed(figures["mbps"]), marked(ratio, f"{direction} speed" in row["breaks"])]
        for direction in ("compress", "decompress"):
            figures = row[direction]
            broken = f"{direction} memory" in row["breaks"]
            cells += [memory(figures["peak_kib"]), marked(f"{figures['memory_multiple']:.1f}", broken)]
        cells += [f"{m.compress_runs}/{m.decompress_runs}", verdict(m.codec, row["breaks"])]
        rows.append(cells)
    return table(CLASSES_HEADER, rows)


def marked(cell, broken):
    return f"**{cell}**" if broken else cell


def verdict(codec, breaks):
    if codec != "tarvex":
        return "reference"
    return "**breaks**: " + ", ".join(breaks) if breaks else "ok"


def classes_verdict(measurements):
    broken = [row for row in classes.assess(measurements) if row["breaks"]]
    if not broken:
        return "tarvex meets both requirements on every class measured."
    return "Rows that break a requirement: " + "; ".join(
        f"{row['measurement'].file} ({', '.join(row['breaks'])})" for row in broken) + "."


def classes_section(measurements, info, passes, size, command):
    """The input-class section of results.md: it names its own run, so it can be replaced on its own."""
    sizes = {m.file: m.original_bytes for m in measurements}
    described = "\n".join(f"- `{c.name}` ({sizes[c.name]:,} bytes): {c.description}"
                           for c in classes.CLASSES if c.name in sizes)
    allowance = memory(classes.MEMORY_ALLOWANCE_KIB)
    return "\n\n".join([
        f"{CLASSES_HEADING}: tarvex beyond English prose",
        f"One run of `{command}`, {machine_line(info)}.{busy_line(measurements)}",
        f"Requirements, for tarvex on every class: **speed**, compress and decompress each at least "
        f"{classes.SLOWEST_RATIO:g} × tarvex's MB/s on prose in the same direction (`× prose`); **memory**, "
        f"the peak memory of a call at most {classes.MEMORY_FACTOR} × the text's UTF-8 size + {allowance} "
        f"(`× input` is the peak over the UTF-8 size). Figures that break one are bold. zlib-6 is there "
        f"for reference: its `× prose` is against zlib-6's own speed on prose, and no requirement applies.",
        classes_table(measurements),
        classes_verdict(measurements),
        "### The classes\n\n"
        f"Generated by `bench/classes.py`, each from a fixed seed (`random.Random(\"{classes.SEED}: <class>\")`), "
        f"so every run measures the same texts; at most {size:,} UTF-8 bytes each.\n\n" + described,
        "### How the classes were measured\n\n"
        "- Each class is one text in one call, like the whole files above: tarvex takes the `str`, zlib-6 its "
        "UTF-8 bytes (the encoding is not timed). Sizes and MB/s count the UTF-8 bytes of the text in both "
        "directions, and `× input` divides by the same number for decompress.\n"
        f"- Throughput: CPU time, the median of {passes['min_runs']} to {passes['max_runs']} passes (more than "
        f"{passes['min_runs']} only while they took under {passes['time_budget']:g} s; `runs` gives the "
        "counts).\n"
        "- Peak memory: as for the corpus, the growth of `VmHWM` during the passes, in a fresh process for each "
        "class, codec and direction; the input and tarvex's shared tables are loaded before and left out, "
        "the output of the pass is in.",
    ])


def with_classes_section(document, section):
    """The results document with its input-class section replaced, or added before the method notes."""
    found = re.search(rf"^{CLASSES_HEADING}.*?(?=^## |\Z)", document, re.MULTILINE | re.DOTALL)
    if found:
        tail = "\n\n" if found.end() < len(document) else "\n"
        return document[:found.start()] + section + tail + document[found.end():]
    method = re.search(r"^## How it was measured", document, re.MULTILINE)
    if method:
        return document[:method.start()] + section + "\n\n" + document[method.start():]
    return (document.rstrip("\n") + "\n\n" if document.strip() else "") + section + "\n"


# ---- plot ----------------------------------------------------------------

def plot(measurements, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.lines import Line2D

    colours = plt.get_cmap("tab10").colors
    figure, axes = plt.subplots(1, len(KIND_TITLES), figsize=(16, 5.5))
    handles = []
    for index, codec in enumerate(CODECS):
        colour = colours[index % len(colours)]
        shown = False
        for axis, kind in zip(axes, KIND_TITLES):
            row = summary(measurements, codec.name, kind)
            if row is None or "error" in row:
                continue
            y = row["bits_per_byte"]
            axis.plot([row["compress_mbps"], row["decompress_mbps"]], [y, y], color=colour, linewidth=0.8)
            axis.plot(row["compress_mbps"], y, "o", color=colour, markersize=8)
            axis.plot(row["decompress_mbps"], y, "o", markerfacecolor="white", color=colour, markersize=8)
            shown = True
        if shown:
            handles.append(Line2D([], [], color=colour, marker="o", linestyle="", label=codec.name))
    handles += [Line2D([], [], color="black", marker="o", linestyle="", label="compress"),
                Line2D([], [], color="black", marker="o", markerfacecolor="white", linestyle="",
                       label="decompress")]
    for axis, title in zip(axes, KIND_TITLES.values()):
        axis.set_xscale("log")
        axis.set_title(title, fontsize=11)
        axis.set_xlabel("throughput, MB/s of text (log scale)")
        axis.grid(True, which="both", alpha=0.3)
    axes[0].set_ylabel("bits per byte (lower is better)")
    figure.legend(handles=handles, loc="lower center", ncol=len(handles), frameon=False)
    figure.suptitle("Compressed size against speed, summed over the corpus (filled: compress, hollow: decompress)")
    figure.tight_layout(rect=(0, 0.07, 1, 0.96))
    figure.savefig(path, dpi=110)
    plt.close(figure)


# ---- sections of README-section.md written by the focused benchmarks -------

def with_section(document, heading, section):
    """The document with the section under `heading` (up to the next heading of its level or above)
    replaced by `section`, or `section` appended when there is none."""
    level = len(heading) - len(heading.lstrip("#"))
    found = re.search(rf"^{re.escape(heading)}\n.*?(?=^#{{1,{level}}} |\Z)", document, re.MULTILINE | re.DOTALL)
    if found:
        tail = "\n\n" if found.end() < len(document) else "\n"
        return document[:found.start()] + section.rstrip("\n") + tail + document[found.end():]
    return (document.rstrip("\n") + "\n\n" if document.strip() else "") + section.rstrip("\n") + "\n"


def add_readme_section(path, heading, section):
    """Writes `section` into the README section file at `path`: run.py writes that file afresh, and the
    focused benchmarks that run after it add their own part to its end."""
    path.write_text(with_section(path.read_text() if path.exists() else "", heading, section))
    print(f"written: the {heading.lstrip('# ')} part of {path}", file=sys.stderr)


def parse_round_options(argv, description, rounds, quick_rounds, results, corpus):
    """The options of a benchmark timed in rounds: --quick, --rounds, --out, --corpus; `rounds` chosen from them."""
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help=f"{quick_rounds} rounds instead of {rounds}")
    parser.add_argument("--rounds", type=int, help=f"rounds per measurement (default {rounds})")
    parser.add_argument("--out", type=pathlib.Path, help=f"results folder (default {results})")
    parser.add_argument("--corpus", type=pathlib.Path, default=corpus)
    args = parser.parse_args(argv)
    if args.rounds is not None and args.rounds < 1:
        parser.error("--rounds must be at least 1")
    args.rounds = args.rounds or (quick_rounds if args.quick else rounds)
    return args
