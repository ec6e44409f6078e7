"""tarvex --train: samples read from the inputs (lines, or JSON lines with a "text" field), a model saved to -o."""

from __future__ import annotations

import contextlib
import json

from .._core import train as train_model
from .options import Options
from .report import Failure, Reporter, as_failure
from .signals import in_worker
from .sinks import open_sink
from .sources import open_source, utf8_text


def train(options: Options, reporter: Reporter) -> None:
    """Samples from every input, a model trained on them, saved to -o as every output is (a device in place)."""
    target = options.output
    assert target is not None
    with contextlib.ExitStack() as cleanup:
        # Opened first: an existing file without -f stops the run before the training.
        sink = open_sink(target, options.force, cleanup, compressed=False)
        samples = _read_samples(options.files)
        if not samples:
            raise Failure("no samples to train on: every input is empty")
        model = in_worker(train_model, samples)
        data = model.to_bytes()
        sink.writer.write(data)
        sink.commit(None)
    reporter.verbose(f"{target}: model {model.id} ({model.entries:,} entries, {len(data):,} bytes) "
                     f"from {len(samples):,} sample{'' if len(samples) == 1 else 's'}")


def training_samples(text: str) -> list[str]:
    """One sample per line, or, when the first line that is not blank starts with '{', JSON lines."""
    lines = text.splitlines()
    first = next((line for line in lines if line.strip()), "")
    if not first.lstrip().startswith("{"):
        return [line for line in lines if line.strip()]
    samples = []
    for number, line in enumerate(lines, 1):
        if line.strip():
            samples.append(_json_sample(number, line))
    return samples


def _read_samples(paths: list[str]) -> list[str]:
    samples: list[str] = []
    for path in paths:
        with open_source(path) as source:
            try:
                samples += training_samples(utf8_text(source.reader.read()))
            except ValueError as error:
                raise as_failure(source.name, error) from None
    return samples


def _json_sample(number: int, line: str) -> str:
    try:
        record = json.loads(line)
    except json.JSONDecodeError as error:
        raise ValueError(f"line {number}: not JSON ({error.msg})") from None
    text = record.get("text") if isinstance(record, dict) else None
    if not isinstance(text, str):
        raise ValueError(f"line {number}: not an object with a string \"text\" field")
    return text
