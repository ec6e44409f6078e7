"""How tarvex.decompress answers damaged streams: an error, or wrong text.

For each corpus file, compressed whole and paragraph by paragraph, three kinds
of damage to the payload (the bytes after the header and the leading
whitespace):

- truncation: the stream cut to a payload length from 0 to one byte short;
- append: one to eight random bytes added at the end;
- change: one payload byte replaced by another value.

Each damaged stream is decoded once and counted as raising (any exception,
ValueError and UnicodeDecodeError among them), as wrong text, or, rarely, as
the original text (a change that decoding absorbs without losing step).

    .venv/bin/python -m bench damage                  # the four corpus books
    .venv/bin/python -m bench damage --samples 500    # fewer truncations and changes

Exit status 0, or 2 when the corpus is missing. The seed is fixed, so two
runs at the same code give the same table.
"""

import random

import tarvex

from bench import common

OUTCOMES = ("raises", "wrong", "same")


def outcome(damaged, original):
    try:
        text = tarvex.decompress(damaged)
    except Exception:  # noqa: BLE001 - any refusal counts, whatever its type
        return "raises"
    return "same" if text == original else "wrong"


def truncations(stream, start, rng, count):
    lengths = range(start, len(stream))
    cuts = lengths if len(lengths) <= count else rng.sample(lengths, count)
    return [stream[:end] for end in cuts]


def appends(stream, rng, per_length):
    return [stream + rng.randbytes(n) for n in range(1, 9) for _ in range(per_length)]


def changes(stream, start, rng, count):
    damaged = []
    for _ in range(count):
        position = rng.randrange(start, len(stream))
        copy = bytearray(stream)
        copy[position] = (copy[position] + rng.randrange(1, 256)) % 256
        damaged.append(bytes(copy))
    return damaged


def measure(texts, rng, samples):
    """Counts of each outcome for each kind of damage over a list of texts."""
    streams = [(text, tarvex.compress(text)) for text in texts]
    streams = [(text, stream, common.payload_start(stream)) for text, stream in streams if stream]
    counts = {kind: dict.fromkeys(OUTCOMES, 0) for kind in ("truncation", "append", "change")}
    # Spread the samples over the texts in proportion to their payloads.
    total_payload = sum(len(stream) - start for _, stream, start in streams)
    for text, stream, start in streams:
        share = max(1, round(samples * (len(stream) - start) / total_payload))
        append_share = max(1, round(samples / 8 / len(streams)))
        for kind, damaged in (
            ("truncation", truncations(stream, start, rng, share)),
            ("append", appends(stream, rng, append_share)),
            ("change", changes(stream, start, rng, share * 5)),
        ):
            for candidate in damaged:
                counts[kind][outcome(candidate, text)] += 1
    return counts


def percent(part, whole):
    return f"{100 * part / whole:.2f}%" if whole else "-"


def main(argv):
    parser = common.options(__name__, __doc__, out=False)
    parser.add_argument("--samples", type=int, default=2000,
                        help="truncations per file and mode; five times as many byte changes (default 2000)")
    parser.add_argument("--seed", type=int, default=13)
    args = parser.parse_args(argv)
    if missing := common.missing_from_corpus(args.corpus, common.BOOKS):
        return common.no_corpus(__name__, args.corpus, missing)

    rng = random.Random(args.seed)
    totals = {kind: dict.fromkeys(OUTCOMES, 0) for kind in ("truncation", "append", "change")}
    print("| file | mode | damage | streams | raise | wrong text | same text | raised |")
    print("|---|---|---|---|---|---|---|---|")
    for name in common.BOOKS:
        text = common.read_corpus_file(args.corpus / name)
        for mode, texts in (("whole", [text]), ("paragraphs", common.split_paragraphs(text))):
            for kind, count in measure(texts, rng, args.samples).items():
                n = sum(count.values())
                for key in OUTCOMES:
                    totals[kind][key] += count[key]
                print(f"| {name} | {mode} | {kind} | {n:,} | {count['raises']:,} | {count['wrong']:,} "
                      f"| {count['same']:,} | {percent(count['raises'], n)} |", flush=True)
    for kind, count in totals.items():
        n = sum(count.values())
        print(f"| all | all | {kind} | {n:,} | {count['raises']:,} | {count['wrong']:,} "
              f"| {count['same']:,} | {percent(count['raises'], n)} |")
    return 0
