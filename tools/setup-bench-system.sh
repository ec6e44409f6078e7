#!/usr/bin/env bash
# Installs the Debian packages `make bench` compares tarvex with, when they are
# missing: gzip, xz and zstd on the command line, and GNU time, which gives
# each command's peak memory, and valgrind, whose callgrind counts the
# instructions of bench/instructions.py. Without root it only says what is missing: the
# benchmark then skips those commands (or, without GNU time, gives upper
# bounds for memory) and says so in its results.
# Quiet and quick when everything is already there.
set -eu

missing=()
command -v gzip >/dev/null 2>&1 || missing+=(gzip)
command -v xz >/dev/null 2>&1 || missing+=(xz-utils)
command -v zstd >/dev/null 2>&1 || missing+=(zstd)
[ -x /usr/bin/time ] || missing+=(time)
command -v valgrind >/dev/null 2>&1 || missing+=(valgrind)
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "bench: missing system packages: ${missing[*]} (install them with apt-get, or run this as root);" \
         "the benchmark skips what they would measure" >&2
    exit 0
fi
echo "installing system packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
