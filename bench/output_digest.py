"""Guard for "the compressed output is byte for byte unchanged".

For every corpus file, SHA-256 over tarvex.compress of the whole text and of
each of its lines (with their line endings, blank lines too), each output
preceded by its length. One digest per file, so a change says where it shows.

    .venv/bin/python -m bench output-digest             # check against bench/output_digest.txt
    .venv/bin/python -m bench output-digest --record    # write bench/output_digest.txt

Exit status: 0 when every digest matches, 1 on any difference, 2 when the
corpus or the record is missing. Tools that guard the format call this file
by its path (.venv/bin/python bench/output_digest.py, the same options), so
it needs nothing of the bench package: the standard library and tarvex.
"""

import argparse
import hashlib
import pathlib
import sys

BENCH = pathlib.Path(__file__).resolve().parent
CORPUS = BENCH.parent.parent / "shared" / "corpus"
RECORD = BENCH / "output_digest.txt"
HEADER = ("# SHA-256 of tarvex.compress over each corpus file whole and each of its lines\n"
          "# (bench/output_digest.py); a changed digest means the compressed format changed.\n")


def file_digest(compress, text):
    digest = hashlib.sha256()
    for piece in [text] + text.splitlines(keepends=True):
        output = compress(piece)
        digest.update(len(output).to_bytes(8, "little"))
        digest.update(output)
    return digest.hexdigest()


def corpus_digests(corpus):
    import tarvex

    # The built-in model is what tarvex.compress codes with; it prints nothing.
    compress = tarvex.Model.builtin().compress
    # Bytes decoded as they are: read_text() would turn CRLF line endings into LF.
    return {path.name: file_digest(compress, path.read_bytes().decode("utf-8"))
            for path in sorted(corpus.glob("*.txt"))}


def read_record(path):
    entries = {}
    for line in path.read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            digest, name = line.split()
            entries[name] = digest
    return entries


def write_record(path, digests):
    path.write_text(HEADER + "".join(f"{digest}  {name}\n" for name, digest in digests.items()))


def differences(recorded, current):
    problems = []
    for name in sorted(recorded.keys() | current.keys()):
        if name not in current:
            problems.append(f"{name}: recorded but not in the corpus")
        elif name not in recorded:
            problems.append(f"{name}: in the corpus but not recorded")
        elif recorded[name] != current[name]:
            problems.append(f"{name}: compressed output changed")
    return problems


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python -m bench output-digest", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--record", action="store_true", help="write the digests instead of checking them")
    parser.add_argument("--corpus", type=pathlib.Path, default=CORPUS)
    parser.add_argument("--digest-file", type=pathlib.Path, default=RECORD)
    args = parser.parse_args(argv)

    if not sorted(args.corpus.glob("*.txt")):
        print(f"no corpus files in {args.corpus}", file=sys.stderr)
        return 2
    current = corpus_digests(args.corpus)
    if args.record:
        write_record(args.digest_file, current)
        print(f"recorded {len(current)} digests in {args.digest_file}")
        return 0
    if not args.digest_file.is_file():
        print(f"no recorded digests at {args.digest_file}; run with --record first", file=sys.stderr)
        return 2
    problems = differences(read_record(args.digest_file), current)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        return 1
    print(f"compressed output unchanged for {len(current)} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
