#!/usr/bin/env bash
# The main job: compress a real English text with the tarvex command line,
# list and check the .tvx file, restore it, check that the round trip is
# exact and show the sizes.
set -euo pipefail
python=${1:-.venv/bin/python}
bin=$(cd "$(dirname "$python")" && pwd)

# A real English text from the benchmark corpus beside the repository; the
# demo does not need the corpus, so without it the README stands in.
source_text=../shared/corpus/alice29.txt
if [ ! -f "$source_text" ]; then
    echo "note: no alice29.txt in $(cd .. && pwd)/shared/corpus (the benchmark corpus): the demo compresses README.md instead"
    source_text=README.md
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source_text" "$work/text.txt"

echo "\$ tarvex text.txt"
(cd "$work" && "$bin/tarvex" text.txt)
echo "\$ tarvex -l text.txt.tvx"
(cd "$work" && "$bin/tarvex" -l text.txt.tvx)
echo "\$ tarvex -t -v text.txt.tvx"
(cd "$work" && "$bin/tarvex" -t -v text.txt.tvx 2>&1)
mv "$work/text.txt" "$work/original.txt"
echo "\$ tarvex -d text.txt.tvx"
(cd "$work" && "$bin/tarvex" -d text.txt.tvx)
cmp -s "$work/original.txt" "$work/text.txt" || { echo "round trip FAILED for $source_text" >&2; exit 1; }

original=$(stat -c %s "$work/original.txt")
compressed=$(stat -c %s "$work/text.txt.tvx")
"$python" - "$source_text" "$original" "$compressed" <<'PY'
import sys
name, original, compressed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
print(f"{name}: {original:,} bytes -> {compressed:,} bytes "
      f"({8 * compressed / original:.3f} bits per byte), round trip exact")
PY
