#!/usr/bin/env bash
# Exits non-zero with one line on standard error when the benchmark corpus
# that the tests read (../shared/corpus beside the repository) is missing.
set -eu
corpus=$(cd "$(dirname "$0")/../.." && pwd)/shared/corpus
compgen -G "$corpus/*.txt" >/dev/null && exit 0
echo "error: the tests need the benchmark corpus, but $corpus holds no .txt files" \
     "(put the shared folder, with its corpus, beside the repository)" >&2
exit 1
