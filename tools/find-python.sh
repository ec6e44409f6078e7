#!/usr/bin/env bash
# Prints the path of a CPython 3.13 interpreter that really runs.
# pyenv's shims can refuse to run a version that is not selected, so the
# versions folder is searched directly before anything on PATH.
set -u

runs_313() {
    [ -x "$1" ] && "$1" -c 'import sys; sys.exit(0 if sys.version_info[:2] == (3, 13) else 1)' >/dev/null 2>&1
}

candidates=()
if command -v pyenv >/dev/null 2>&1; then
    root=$(pyenv root 2>/dev/null)
    [ -n "$root" ] && candidates+=("$root"/versions/3.13.*/bin/python3.13)
fi
candidates+=("$HOME"/.pyenv/versions/3.13.*/bin/python3.13 /usr/bin/python3.13 /usr/local/bin/python3.13)
if command -v python3.13 >/dev/null 2>&1; then
    candidates+=("$(command -v python3.13)")
fi

# Newest patch release first among the pyenv versions.
for candidate in $(printf '%s\n' "${candidates[@]}" | sort -r -V -u); do
    if runs_313 "$candidate"; then
        echo "$candidate"
        exit 0
    fi
done
echo "error: no working CPython 3.13 found (looked in pyenv's versions, /usr/bin, PATH)" >&2
exit 1
