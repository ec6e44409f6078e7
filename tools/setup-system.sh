#!/usr/bin/env bash
# Installs the Debian packages the C++ tests need, when they are missing:
# GoogleTest and g++ for the unit tests, zlib's headers for the model
# files' checksums, clang with its runtime libraries (AddressSanitizer,
# UndefinedBehaviorSanitizer, libFuzzer) for the sanitizer build and the
# fuzz targets; SQLite's headers for the SQLite extension and its shell for
# the extension's tests; PostgreSQL 15's server, for the throwaway clusters
# the Python tests start, and its server headers, to build the PostgreSQL
# extension against; pkg-config, which the C library's install test uses.
#   tools/setup-system.sh          everything the C++ tests need
#   tools/setup-system.sh python   only what the Python tests need: the
#                                  module's and the SQLite extension's build,
#                                  the sqlite3 shell, and PostgreSQL 15
# Quiet and quick when everything is already there.
set -eu

scope=${1:-all}
missing=()
[ -f /usr/include/zlib.h ] || missing+=(zlib1g-dev)
[ -f /usr/include/sqlite3ext.h ] || missing+=(libsqlite3-dev)
command -v sqlite3 >/dev/null 2>&1 || missing+=(sqlite3)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
# By file, not by PATH: Debian keeps each major version's programs in a folder
# of their own, and the tests take version 15's from there.
[ -x /usr/lib/postgresql/15/bin/initdb ] || missing+=(postgresql-15)
[ -f /usr/include/postgresql/15/server/postgres.h ] || missing+=(postgresql-server-dev-15)
if [ "$scope" != python ]; then
    [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
    command -v clang++ >/dev/null 2>&1 || missing+=(clang)
    compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-$(uname -m).a" >/dev/null \
        || missing+=(libclang-rt-dev)
    # The C library's install test builds programs the way docs/c-api.md says.
    command -v pkg-config >/dev/null 2>&1 || missing+=(pkg-config)
fi
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "error: missing system packages: ${missing[*]} (install them with apt-get, or run this as root)" >&2
    exit 1
fi
echo "installing system packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
