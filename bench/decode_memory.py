"""Benchmark: what decoding holds in memory, as a function of max_length.

    .venv/bin/python -m bench decode-memory      # the full run; writes bench/results/decode_memory.md
    .venv/bin/python -m bench decode-memory --largest 1 --out /tmp/d    # a quick look, up to 1 MiB

A caller that passes max_length (a .tvx frame passes its declared length)
asks the decoder to hold no more than that bound allows, whatever the
stream claims. Every token of a stream holds at least one byte of the text,
so the header's token count is refused up front when it passes max_length,
and the text and the decoder's per-token arrays grow within max_length. The
costliest stream is then one of one-byte tokens: about three and a half
bytes a token besides the text itself.

For each max_length, each stream goes through `Model.builtin().decompress(
stream, max_length=...)` in a fresh process: the model is built and the
stream read first, then the peak resident memory the call adds over that is
measured, the str it returns included, as the hostile-stream tests measure
it (free heap is not given back first). Streams:

- English: the first max_length bytes of `bench/big_text.py`'s text, valid.
- one-byte tokens: "a,a,a,..." of max_length bytes, a valid stream of a few
  bytes (repeats) whose every token is one byte: the most tokens a text of
  that length can have.
- one-byte tokens, then past: the same, ending in a token of 40,000 bytes of
  whitespace, decoded with the same max_length: the header fits, the last
  step passes the limit and is refused.
- damaged English: the English stream with one byte of its payload changed.
- claims max_length tokens: a header that claims as many tokens as the
  limit allows, over the payload of a few words.
- bombs of 14 and 15 bytes: streams that claim 2^28 and 2^31 - 1 tokens
  and begin with a token of no bytes, which a repeat then copies.

The fixed part is the largest peak at the smallest max_length; the constant
is the largest (peak - fixed part) / max_length over the larger ones.
"""

import dataclasses
import os
import pathlib
import sys
import tempfile

# Not big_text here: its numpy would be loaded into every measuring process, which needs only tarvex.
from bench import common

KIB, MIB = common.KIB, common.MIB
MAX_LENGTHS = (1 * KIB, 64 * KIB, 1 * MIB, 16 * MIB)
BOMBS = {"bomb of 14 bytes": "8080808001000788d57ffef28b1f", "bomb of 15 bytes": "ffffffff0700080446abfff732735f"}
LONG_TAIL = 40_000  # bytes of whitespace in the last token of "then past"

@dataclasses.dataclass
class Row:
    stream: str
    max_length: int
    stream_bytes: int
    outcome: str
    peak: int


def with_token_count(stream, count):
    """The stream with its header's token count replaced."""
    _, position = common.read_leb128(stream)
    return common.leb128(count) + stream[position:]


def english(text, max_length):
    """The first max_length bytes of text, cut back to a whole character."""
    return text[:max_length].decode("utf-8", "ignore").encode()


def streams_for(max_length, english_text):
    import tarvex

    english_stream = tarvex.compress(english(english_text, max_length))
    damaged = bytearray(english_stream)
    middle = (common.payload_start(english_stream) + len(english_stream)) // 2
    damaged[middle] ^= 0x10
    one_byte_tokens = ("a," * max_length)[:max_length]
    then_past = one_byte_tokens[:max_length - 2] + "b" + " " * LONG_TAIL
    return {
        "English": english_stream,
        "one-byte tokens": tarvex.compress(one_byte_tokens),
        "one-byte tokens, then past": tarvex.compress(then_past),
        "damaged English": bytes(damaged),
        "claims max_length tokens": with_token_count(tarvex.compress("a few words of text"), max_length),
        **{name: bytes.fromhex(stream) for name, stream in BOMBS.items()},
    }


def decode_peak(path, max_length):
    """In a fresh process: (text length or None, (error type, message) or None, bytes of peak memory added)."""
    import tarvex

    model = tarvex.Model.builtin()
    model.decompress(tarvex.compress("warm up the tables"))
    stream = pathlib.Path(path).read_bytes()
    baseline = common.reset_peak_resident_kib(trim=False)
    length, error = None, None
    try:
        length = len(model.decompress(stream, max_length=max_length))
    except Exception as failure:  # noqa: BLE001 - every refusal is an outcome of the table
        error = (type(failure).__name__, str(failure))
    return length, error, (common.peak_resident_kib() - baseline) * KIB


def outcome_of(length, error):
    if error is None:
        return f"{length:,} bytes"
    kind, message = error
    if "longer than max_length" in message:
        return "too long"
    if message.startswith("corrupt tarvex stream: "):
        return "corrupt: " + message.removeprefix("corrupt tarvex stream: ")
    return f"{kind}: {message}"


def measure(max_lengths, english_text, folder):
    rows = []
    for max_length in max_lengths:
        for name, stream in streams_for(max_length, english_text).items():
            path = pathlib.Path(folder) / "stream"
            path.write_bytes(stream)
            length, error, peak = common.fresh_process(decode_peak, str(path), max_length)
            rows.append(Row(name, max_length, len(stream), outcome_of(length, error), peak))
            print(f"{max_length:>10,} {name:<28} {len(stream):>10,} B  {rows[-1].outcome:<40} "
                  f"{peak / MIB:8.2f} MiB", file=sys.stderr)
    return rows


def bound(rows):
    """(fixed part, bytes of peak per byte of max_length) that cover every row."""
    smallest = min(row.max_length for row in rows)
    fixed = max(row.peak for row in rows if row.max_length == smallest)
    per_byte = max((row.peak - fixed) / row.max_length for row in rows if row.max_length > smallest)
    return fixed, per_byte


def size(value):
    return f"{value // KIB:,} KiB" if value < MIB else f"{value / MIB:g} MiB"


def markdown(rows, info, command):
    max_lengths = sorted({row.max_length for row in rows})
    names = list(dict.fromkeys(row.stream for row in rows))
    cell = {(row.stream, row.max_length): row for row in rows}
    fixed, per_byte = bound(rows)
    peak_rows = [[name] + [f"{cell[name, m].peak / MIB:.2f} MiB" for m in max_lengths] for name in names]
    outcome_rows = [[name] + [cell[name, m].outcome for m in max_lengths] for name in names]
    ratio_rows = [[name] + [f"{cell[name, m].peak / m:.2f}" for m in max_lengths] for name in names]
    header = ["stream"] + [f"max_length {size(m)}" for m in max_lengths]
    parts = [
        "# Memory of decoding under max_length",
        f"One run of `{command}`, {common.setup_line(info, ['tarvex'])}",
        "## The bound\n\n"
        f"Peak resident memory a call adds is at most **{fixed / MIB:.1f} MiB plus {per_byte:.2f} bytes per byte "
        f"of max_length** on every stream below (fixed part: the largest peak at max_length {size(max_lengths[0])}; "
        "per byte: the largest (peak - fixed part) / max_length at the larger limits). The costliest stream is "
        "the one of one-byte tokens: the text, its str, and about five bytes a token of the decoder's arrays.",
        "## Peak memory added by one call\n\n" + common.table(header, peak_rows),
        "## Peak per byte of max_length\n\n" + common.table(header, ratio_rows),
        "## What each call gave\n\n" + common.table(header, outcome_rows),
        "## How it was measured\n\n" + __doc__.split("\n\n", 2)[2],
    ]
    return "\n\n".join(parts).rstrip() + "\n"


def parse_arguments(argv):
    parser = common.options(__name__, __doc__)
    parser.add_argument("--largest", type=float, default=MAX_LENGTHS[-1] / MIB,
                        help=f"the largest max_length in MiB (default {MAX_LENGTHS[-1] // MIB})")
    return parser.parse_args(argv)


def main(argv):
    args = parse_arguments(argv)
    if missing := common.missing_from_corpus(args.corpus, common.BOOKS):
        return common.no_corpus(__name__, args.corpus, missing)
    largest = int(args.largest * MIB)
    max_lengths = [m for m in MAX_LENGTHS if m <= largest]
    out = common.results_folder(args, largest != MAX_LENGTHS[-1])
    info = common.machine_info()
    from bench import big_text

    with tempfile.TemporaryDirectory(prefix="tarvex-decode-memory-") as folder:
        text_path = pathlib.Path(folder) / "english.txt"
        big_text.build(text_path, max(max_lengths), args.corpus)
        rows = measure(max_lengths, text_path.read_bytes(), folder)
    info["load_after"] = os.getloadavg()[0]
    command = common.command_line(__name__, argv)
    common.publish(markdown(rows, info, command), out, "decode_memory.md")
    return 0
