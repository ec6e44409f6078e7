"""Runs hostile work in a fresh process and reports what it cost in memory.

A test process has touched gigabytes for other tests, so its own peak says
nothing; a child starts clean. `run_measured` runs `setup`, resets the
kernel's high-water mark of resident memory (/proc/self/clear_refs), runs
`work` and reports how far the peak rose above what setup left resident:
the cost of the work alone. `run_command` runs a whole command and reports
its peak as the kernel accounts it for a waited-for child.
"""

from __future__ import annotations

import dataclasses
import json
import os
import subprocess
import sys
import tempfile
import textwrap

MIB = 1 << 20

_CHILD = '''
import json, re, sys, traceback

def _status(field):
    with open("/proc/self/status") as status:
        return int(re.search(field + r":\\s+(\\d+) kB", status.read()).group(1)) * 1024

{setup}

with open("/proc/self/clear_refs", "w") as _clear:
    _clear.write("5")
_resident = _status("VmRSS")
_outcome = {{"error": None, "result": None}}
try:
    def _work():
{work}
    _result = _work()
    _outcome["result"] = repr(_result)[:200]
except Exception as _error:
    _outcome["error"] = [type(_error).__name__, str(_error)]
_outcome["peak"] = _status("VmHWM") - _resident
print(json.dumps(_outcome))
'''


@dataclasses.dataclass
class Measured:
    error: tuple[str, str] | None  # (exception type, message), or None when the work returned
    result: str | None  # repr of what the work returned, cut to 200 characters
    peak: int  # bytes of resident memory the work added at its highest


def run_measured(setup: str, work: str, *, timeout: float = 300) -> Measured:
    """Runs `setup`, then the body `work` (a function body: `return` gives the result) in a fresh interpreter."""
    script = _CHILD.format(setup=textwrap.dedent(setup), work=textwrap.indent(textwrap.dedent(work), " " * 8))
    completed = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=timeout)
    if completed.returncode != 0 or not completed.stdout.strip():
        raise AssertionError(f"child failed with status {completed.returncode}:\n{completed.stderr[-3000:]}")
    outcome = json.loads(completed.stdout.strip().splitlines()[-1])
    error = tuple(outcome["error"]) if outcome["error"] else None
    return Measured(error=error, result=outcome["result"], peak=outcome["peak"])  # type: ignore[arg-type]


@dataclasses.dataclass
class CommandRun:
    returncode: int
    stdout: bytes
    stderr: bytes
    peak: int  # the process's peak resident memory in bytes


# The command is started by a fresh, small interpreter: a started program's peak counts the peak of the
# process that started it (the two share memory until the program replaces itself), and a test process
# has grown with the tests before it. The launcher reaps the command itself, since Popen's wait() drops
# the child's resource usage, and writes its status and peak to the file named by its first argument.
_LAUNCHER = """
import json, os, subprocess, sys
process = subprocess.Popen(sys.argv[2:])
_, status, usage = os.wait4(process.pid, 0)
process.returncode = os.waitstatus_to_exitcode(status)
with open(sys.argv[1], "w") as report:
    json.dump({"returncode": process.returncode, "peak": usage.ru_maxrss * 1024}, report)
"""


def run_command(argv: list[str], *, stdin: bytes = b"", timeout: float = 300,
                env: dict[str, str] | None = None, cwd: str | None = None) -> CommandRun:
    """Runs argv to its end and reports its peak resident memory, as the kernel accounts it for the child."""
    with tempfile.TemporaryDirectory() as folder:
        paths = {name: os.path.join(folder, name) for name in ("in", "out", "err", "report")}
        with open(paths["in"], "wb") as given:
            given.write(stdin)
        with open(paths["in"], "rb") as given, open(paths["out"], "wb") as out, open(paths["err"], "wb") as err:
            # start_new_session: a timeout kills the launcher and the command together.
            launcher = subprocess.Popen([sys.executable, "-c", _LAUNCHER, paths["report"], *argv], stdin=given,
                                        stdout=out, stderr=err, env=env, cwd=cwd, start_new_session=True)
            try:
                launcher.wait(timeout)
            except subprocess.TimeoutExpired:
                os.killpg(launcher.pid, 9)
                launcher.wait()
                raise
        with open(paths["report"]) as report:
            outcome = json.load(report)
        with open(paths["out"], "rb") as out, open(paths["err"], "rb") as err:
            return CommandRun(outcome["returncode"], out.read(), err.read(), outcome["peak"])
