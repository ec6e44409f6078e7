"""One measurement in a fresh process: one codec, one input set, one direction.

Called by run.py as `python worker.py JOB.json`. The job names the codec, the
direction ("compress" or "decompress"), a pickle of the original texts (a list
of UTF-8 `bytes`), the pickle of compressed streams (written by a compress job,
read by a decompress job), an optional zstd dictionary, and where to write the
result (JSON).

Steps: load the codec and the inputs, warm the codec up with one tiny call each
way (tarvex builds its shared tables on first use), reset the process's peak
resident size, then time whole passes over the input set (CPU time). The
memory figure is the growth of the peak resident size (VmHWM) over the
resident size before the first timed pass. `ru_maxrss` cannot serve here: it
starts at the peak of the process that spawned this one and never resets.
"""

import ctypes
import gc
import importlib
import json
import pathlib
import pickle
import re
import sys
import time

from codec_table import BY_NAME

WARM_UP_TEXT = "Warm up: a tiny text, once each way."


def main(job_path):
    job = json.loads(pathlib.Path(job_path).read_text())
    codec = BY_NAME[job["codec"]]
    dictionary = pathlib.Path(job["dictionary"]).read_bytes() if job.get("dictionary") else None
    compress, decompress = codec.make(importlib.import_module(codec.package), dictionary)

    originals = pickle.loads(pathlib.Path(job["originals"]).read_bytes())
    if job["direction"] == "compress":
        function = compress
        inputs = [text.decode("utf-8") for text in originals] if codec.text_api else originals
    else:
        function = decompress
        inputs = pickle.loads(pathlib.Path(job["compressed"]).read_bytes())

    warm_up(codec, compress, decompress)
    cpu_times, wall_times, outputs, peak_growth_kib = timed_passes(function, inputs, job["max_runs"],
                                                                  job["time_budget"], job.get("min_runs", 1))

    result = {"cpu_times": cpu_times, "wall_times": wall_times, "peak_growth_kib": peak_growth_kib}
    if job["direction"] == "compress":
        pathlib.Path(job["compressed"]).write_bytes(pickle.dumps(outputs))
        result["compressed_bytes"] = sum(len(stream) for stream in outputs)
    else:
        restored = [text.encode("utf-8") for text in outputs] if codec.text_api else outputs
        result["round_trip_ok"] = restored == originals
    pathlib.Path(job["result"]).write_text(json.dumps(result))


def warm_up(codec, compress, decompress):
    sample = WARM_UP_TEXT if codec.text_api else WARM_UP_TEXT.encode("utf-8")
    if decompress(compress(sample)) != sample:
        raise SystemExit(f"{codec.name}: warm-up round trip failed")


def timed_passes(function, inputs, max_runs, time_budget, min_runs=1):
    """Up to max_runs passes, fewer once they took time_budget seconds (at least min_runs).

    Each pass is timed in CPU time of this process (user and system), which
    on an idle machine equals the wall time for these single-threaded codecs,
    and on a busy one leaves out the time spent waiting for a CPU. Wall time
    is kept beside it to show how busy the machine was.
    """
    gc.collect()
    gc.disable()
    outputs = None
    baseline_kib = reset_peak_resident_kib()
    cpu_times, wall_times = [], []
    while len(cpu_times) < max_runs and (len(cpu_times) < min_runs or sum(wall_times) < time_budget):
        outputs = None
        cpu_start, wall_start = time.process_time(), time.perf_counter()
        outputs = [function(item) for item in inputs]
        cpu_times.append(time.process_time() - cpu_start)
        wall_times.append(time.perf_counter() - wall_start)
    peak_growth_kib = peak_resident_kib() - baseline_kib
    gc.enable()
    return cpu_times, wall_times, outputs, peak_growth_kib


def reset_peak_resident_kib():
    """Set the peak resident size to the current one (Linux) and return it.

    Free heap memory is first given back to the system (glibc's malloc_trim),
    so that what a pass allocates shows as growth instead of filling pages
    that were already resident.
    """
    ctypes.CDLL(None).malloc_trim(0)
    with open("/proc/self/clear_refs", "w") as clear_refs:
        clear_refs.write("5")
    return peak_resident_kib()


def peak_resident_kib():
    status = pathlib.Path("/proc/self/status").read_text()
    return int(re.search(r"^VmHWM:\s+(\d+) kB", status, re.MULTILINE).group(1))


if __name__ == "__main__":
    main(sys.argv[1])
