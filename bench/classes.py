"""Input classes: tarvex on texts unlike English prose, against its speed on prose.

Two requirements are checked for tarvex, class by class:

1. Speed: no class is slower than a tenth of tarvex's speed on English prose,
   compress and decompress taken separately.
2. Memory: the peak memory of a compress or a decompress call is at most
   8 times the size of the text plus a small allowance.

The classes are generated here from fixed seeds, so every run measures the
same texts; each generator returns a `str` of at most the asked number of
UTF-8 bytes (prose is the corpus itself, and may be shorter). zlib-6 is
measured beside tarvex for reference; the requirements apply to tarvex only.
"""

import itertools
import re
import string
from dataclasses import dataclass
from typing import Callable

SEED = "tarvex input classes"  # with the class name; str seeds give the same numbers on every run
CLASS_BYTES = 4_000_000  # UTF-8 bytes of each generated class: under a minute for the section
CODECS = ("tarvex", "zlib-6")

SLOWEST_RATIO = 0.1  # a class's MB/s over prose's MB/s, each direction
MEMORY_FACTOR = 8  # peak memory over the text's UTF-8 size ...
MEMORY_ALLOWANCE_KIB = 1024  # ... plus this, for fixed per-call buffers and page granularity

# Passes per measurement: the median is reported. Each slow class takes a few
# seconds a pass, so the budget alone would often leave one pass.
FULL_PASSES = {"max_runs": 5, "min_runs": 3, "time_budget": 5.0}
QUICK_PASSES = {"max_runs": 3, "min_runs": 1, "time_budget": 2.0}


def fit(text, size):
    """The text cut to at most `size` UTF-8 bytes, never inside a character."""
    return text.encode("utf-8")[:size].decode("utf-8", "ignore")


def prose(_rng, size, corpus):
    return fit(corpus, size)


# Chinese punctuation: clause ends, then sentence ends (all three UTF-8 bytes, like the ideographs).
CLAUSE_ENDS = "，，，，、；："
SENTENCE_ENDS = "。。。。！？"


def chinese(rng, size, _corpus):
    # A vocabulary the size of the common characters, drawn with Zipf weights as in real text,
    # so that the ideographs repeat like words do and are not uniform noise.
    ideographs = [chr(code) for code in rng.sample(range(0x4E00, 0x9FA6), 3500)]
    weights = list(itertools.accumulate(1 / rank for rank in range(1, len(ideographs) + 1)))
    pieces, length = [], 0
    while length < size:
        clause = "".join(rng.choices(ideographs, cum_weights=weights, k=rng.randint(3, 14)))
        if rng.random() < 0.35:
            ending = rng.choice(SENTENCE_ENDS)
            roll = rng.random()
            ending += "\n" if roll < 0.12 else " " if roll < 0.15 else ""
        else:
            ending = rng.choice(CLAUSE_ENDS)
        pieces.append(clause + ending)
        length += len((clause + ending).encode("utf-8"))
    return fit("".join(pieces), size)


def random_bytes(rng, size, _corpus):
    # Each byte becomes the code point of the same value (latin-1), so the str holds U+0000 to U+00FF,
    # control characters included; bytes from 0x80 take two bytes in UTF-8, 1.5 a byte on average,
    # so a few percent more than two thirds of the size always fills it.
    return fit(rng.randbytes(size * 2 // 3 + size // 50 + 64).decode("latin-1"), size)


def digit_run(rng, size, _corpus):
    return "".join(rng.choices(string.digits, k=size))


def repeats(rng, size, corpus):
    # One paragraph of the corpus, the same each time, thousands of times over.
    paragraphs = [p for p in re.split(r"(?:\r?\n[ \t]*){2,}", corpus) if 200 <= len(p.encode("utf-8")) <= 1000]
    paragraph = rng.choice(paragraphs or [corpus]) + "\n\n"
    return fit(paragraph * (size // len(paragraph.encode("utf-8")) + 1), size)


def random_word(rng, size, _corpus):
    return "".join(rng.choices(string.ascii_lowercase, k=size))


def whitespace(rng, size, corpus):
    # Indented lines of words in padded columns, like aligned tables or source code: mostly
    # spaces, some tabs, blank lines and trailing blanks, CRLF and LF line ends.
    words = re.findall(r"[A-Za-z']+", corpus) or ["word"]
    lines, length = [], 0
    while length < size:
        indent = rng.choice((" " * 4, "\t", " " * 2)) * rng.randint(0, 8)
        cells = [rng.choice(words) + " " * rng.randint(1, 16) for _ in range(rng.randint(0, 6))]
        line = indent + "".join(cells) + rng.choice(("\n", "\n", "\r\n"))
        lines.append(line)
        length += len(line.encode("utf-8"))
    return fit("".join(lines), size)


@dataclass(frozen=True)
class InputClass:
    name: str
    description: str  # as shown in the results
    make: Callable  # make(random.Random, size in UTF-8 bytes, corpus text) -> str


CLASSES = [
    InputClass("prose", "the corpus files joined in name order, as stored (CRLF kept)", prose),
    InputClass("chinese", "CJK ideographs (3,500 distinct, Zipf weights) in clauses of 3–14, with "
               "Chinese commas, stops and marks, a newline after about one sentence in eight and a "
               "space now and then", chinese),
    InputClass("random-bytes", "random bytes, each made the character of the same code (`bytes.decode"
               "('latin-1')`: U+0000–U+00FF, controls included; about 1.5 UTF-8 bytes a character)",
               random_bytes),
    InputClass("digit-run", "one run of random decimal digits, nothing else", digit_run),
    InputClass("repeats", "one corpus paragraph of 200–1,000 bytes and a blank line, repeated to "
               "fill the size (thousands of times at the default size)", repeats),
    InputClass("random-word", "one unbroken word of random lowercase letters a–z", random_word),
    InputClass("whitespace", "indented lines of corpus words padded into columns by runs of 1–16 "
               "spaces; blank lines, tabs, LF and CRLF", whitespace),
]

BY_NAME = {input_class.name: input_class for input_class in CLASSES}


def generate(input_class, size, corpus):
    import random

    return input_class.make(random.Random(f"{SEED}: {input_class.name}"), size, corpus)


# ---- the requirements -----------------------------------------------------

def megabytes_per_second(size, seconds):
    return size / seconds / 1e6


def assess(measurements):
    """Each class measurement with its figures against the same codec on prose.

    Returns one dict per measurement, in order: the measurement, its MB/s each
    way and their ratios to prose (None where prose has no numbers), the peak
    memory each way as a multiple of the text's UTF-8 size, and `breaks`: the
    requirements the row fails, for tarvex only ("failed" when it gave no numbers).
    """
    prose_speed = {}
    for m in measurements:
        if m.file == "prose" and not m.error:
            prose_speed[m.codec] = {
                "compress": megabytes_per_second(m.original_bytes, m.compress_seconds),
                "decompress": megabytes_per_second(m.original_bytes, m.decompress_seconds)}
    rows = []
    for m in measurements:
        row = {"measurement": m, "breaks": []}
        checked = m.codec == "tarvex"
        if m.error:
            row["breaks"] = ["failed"] if checked else []
            rows.append(row)
            continue
        for direction in ("compress", "decompress"):
            mbps = megabytes_per_second(m.original_bytes, getattr(m, f"{direction}_seconds"))
            reference = prose_speed.get(m.codec, {}).get(direction)
            ratio = mbps / reference if reference else None
            peak_kib = getattr(m, f"{direction}_peak_kib")
            row[direction] = {"mbps": mbps, "ratio": ratio, "peak_kib": peak_kib,
                              "memory_multiple": peak_kib * 1024 / m.original_bytes}
            if not checked:
                continue
            if ratio is not None and ratio < SLOWEST_RATIO:
                row["breaks"].append(f"{direction} speed")
            if peak_kib > MEMORY_FACTOR * m.original_bytes / 1024 + MEMORY_ALLOWANCE_KIB:
                row["breaks"].append(f"{direction} memory")
        rows.append(row)
    return rows
