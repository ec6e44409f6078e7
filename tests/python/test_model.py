"""tarvex.Model and tarvex.train: the built-in model is the module functions, trained models code held-out
texts, model files round-trip, and a model's errors are the module's."""

import json
import os
import pickle
import re
import struct
import threading
import zlib

import pytest

import tarvex
from test_module import FIRST_USE_LINES, run_fresh

BUILTIN = tarvex.Model.builtin()


def changelog_entries(corpus_dir):
    path = corpus_dir / "short" / "debian-changelog-entries.jsonl"
    return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines()]


@pytest.fixture(scope="module")
def changelog_split(corpus_dir):
    """Entries of three packages in four for training, the others held out."""
    entries = changelog_entries(corpus_dir)
    packages = sorted({entry["package"] for entry in entries})
    held_out = set(packages[::4])
    train = [entry["text"] for entry in entries if entry["package"] not in held_out]
    test = [entry["text"] for entry in entries if entry["package"] in held_out]
    return train, test


@pytest.fixture(scope="module")
def trained(changelog_split):
    return tarvex.train(changelog_split[0])


# A small model, quick to train: samples with phrases, numbers and symbols.
SAMPLES = [f"Fixed bug #{i % 5} in foo_bar.c (closes: #{1000 + i}). New upstream release {i % 3}.0." for i in range(60)]
SMALL = tarvex.train(SAMPLES, phrase_min_count=3)


def test_builtin_model_is_the_module_functions_on_the_corpus(corpus, corpus_dir):
    texts = [entry["text"] for entry in changelog_entries(corpus_dir)]
    for text in corpus.values():
        texts.append(text)
        texts.extend(text.splitlines(keepends=True))
    differing = []
    for text in texts:
        stream = tarvex.compress(text)
        if BUILTIN.compress(text) != stream or BUILTIN.decompress(stream) != text:
            differing.append(text[:60])
    assert differing == []
    assert tarvex.Model.builtin() == BUILTIN


def test_trained_model_codes_held_out_texts(trained, changelog_split, corpus):
    held_out = changelog_split[1]
    for text in [*held_out, *corpus.values(), "", "  \n", "Zoë's café, 日本語 — the end."]:
        assert trained.decompress(trained.compress(text)) == text
    # Texts of the domain it learnt code smaller than with the built-in tables.
    assert sum(len(trained.compress(t)) for t in held_out) < sum(len(tarvex.compress(t)) for t in held_out)


def test_same_samples_and_options_give_the_same_model():
    again = tarvex.train(iter(SAMPLES), phrase_min_count=3)  # any iterable
    assert again.to_bytes() == SMALL.to_bytes()
    assert again == SMALL and hash(again) == hash(SMALL)
    assert tarvex.train(SAMPLES, phrase_min_count=3, min_count=100) != SMALL


@pytest.mark.parametrize("model", [BUILTIN, SMALL], ids=["builtin", "trained"])
def test_model_file_round_trips_and_layout(model, tmp_path):
    data = model.to_bytes()
    magic, version, model_id, words, router = struct.unpack_from("<8sIIII", data)
    # Version 3 for a model with starting counts (a trained one), their length ahead of the body's.
    counts, (stored, inflated) = (0, struct.unpack_from("<II", data, 24)) if version == 2 else \
        (struct.unpack_from("<I", data, 24)[0], struct.unpack_from("<II", data, 28))
    header = 32 if version == 2 else 36
    assert (magic, version, len(data)) == (b"\x89TVXM\r\n\x1a", 2 if model is BUILTIN else 3, header + stored + 4)
    # One zlib stream: the word list as its difference from the built-in one, the router text, the counts.
    body = zlib.decompress(data[header:header + stored])
    assert len(body) == inflated and body[-router - counts:].startswith(b"[[") and words > router
    assert (counts == 0) == (model is BUILTIN)
    assert re.fullmatch(rb"([a-z_]+( \d+)+)(\n[a-z_]+( \d+)+)*|", body[len(body) - counts:])
    assert model.id == f"{model_id:08x}"
    # The checksum is zlib's CRC-32, as the format documents it.
    assert struct.unpack("<I", data[-4:])[0] == zlib.crc32(data[:-4])

    path = tmp_path / "model.tvxm"
    model.save(path)
    copies = [tarvex.Model.from_bytes(data), tarvex.Model.from_bytes(bytearray(data)),
              tarvex.Model.load(path), tarvex.Model.load(str(path)), pickle.loads(pickle.dumps(model))]
    assert path.read_bytes() == data
    assert sorted(p.name for p in tmp_path.iterdir()) == ["model.tvxm"]
    text = "New upstream release 2.0 (closes: #1234), the end."
    for copy in copies:
        assert copy == model and hash(copy) == hash(model) and copy.id == model.id
        assert copy.to_bytes() == data
        assert copy.compress(text) == model.compress(text)
    assert repr(model).startswith(f"<tarvex.Model {model.id}, ")


def test_loading_lets_other_threads_run(tmp_path):
    # A FIFO fed by a thread of the same process: a load that kept the
    # interpreter lock while it waited for bytes would never get them.
    fifo = tmp_path / "model.fifo"
    os.mkfifo(fifo)
    data = SMALL.to_bytes()
    writer = threading.Thread(target=fifo.write_bytes, args=(data,), daemon=True)
    writer.start()
    assert tarvex.Model.load(fifo) == SMALL
    writer.join(timeout=60)
    assert not writer.is_alive()


def test_models_are_immutable_values():
    with pytest.raises(AttributeError):
        SMALL.id = "00000000"
    assert SMALL != BUILTIN and len({SMALL, BUILTIN, tarvex.Model.from_bytes(SMALL.to_bytes())}) == 2


def test_only_the_module_functions_announce_the_tables(tmp_path):
    # Every door but tarvex.compress and tarvex.decompress is quiet, though it
    # builds the tables first; the first of those two then says its four lines.
    path = tmp_path / "small.tvxm"
    SMALL.save(path)
    (tmp_path / "notes.txt").write_text("the cat sat on the mat\n" * 50)
    quiet = run_fresh(
        "import subprocess, sys, tarvex\n"
        "builtin = tarvex.Model.builtin()\n"
        "builtin.decompress(builtin.compress('the cat'))\n"
        "tarvex.decompress_many(tarvex.compress_many(['the cat', 'a dog'], threads=2), threads=2)\n"
        "builtin.decompress_many(builtin.compress_many(['the cat', 'a dog']))\n"
        "tarvex.decompress_bytes(builtin.compress('the cat'))\n"
        f"model = tarvex.Model.load({str(path)!r})\n"
        "tarvex.Model.from_bytes(model.to_bytes())\n"
        "trained = tarvex.train(['the cat sat on the mat'] * 30, min_count=1)\n"
        "trained.decompress(trained.compress('the cat'))\n"
        "try: tarvex.Model.from_bytes(b'no model')\n"
        "except ValueError: pass\n"
        f"tarvex.compress_file({str(tmp_path / 'notes.txt')!r}, {str(tmp_path / 'notes.txt.tvx')!r})\n"
        f"tarvex.decompress_file({str(tmp_path / 'notes.txt.tvx')!r}, None)\n"
        f"tarvex.describe({str(tmp_path / 'notes.txt.tvx')!r})\n"
        f"with tarvex.open({str(tmp_path / 'more.tvx')!r}, 'wt', model=trained) as file: file.write('the cat')\n"
        f"with tarvex.open({str(tmp_path / 'more.tvx')!r}, 'rt', model=trained) as file: file.read()\n"
        f"subprocess.run([sys.executable, '-m', 'tarvex', '-t', {str(tmp_path / 'notes.txt.tvx')!r}], check=True)\n"
        "print('quiet so far', file=sys.stderr, flush=True)\n"
        "tarvex.decompress(tarvex.compress('the cat'))\n"
        "tarvex.compress('again')\n"
    )
    assert quiet.stderr.splitlines() == ["quiet so far", *FIRST_USE_LINES]


def outcome(call, argument):
    try:
        return "ok", call(argument)
    except Exception as error:  # noqa: BLE001 - the errors themselves are compared
        return type(error), str(error)


@pytest.mark.parametrize(
    "argument",
    [1, None, 2.5, ["the"], "\ud800 lone surrogate", memoryview(b"x"),
     b"", b"\x05", bytes.fromhex("00 05 20"), bytes.fromhex("ff ff ff ff 0f 00"), bytes.fromhex("00 80 80 80 80 08"),
     bytes.fromhex("01 00 02 18"), bytes.fromhex("01 00 00 18 e2"), tarvex.compress("the cat")[:-1],
     tarvex.compress(b"caf\xe9 au lait")],
)
def test_model_errors_are_the_module_functions_errors(argument):
    # A TypeError for the argument's type quotes the signature, which names
    # the method; other errors are the same word for word.
    def same(a, b):
        return a[0] == b[0] and (a[0] is TypeError and "incompatible function arguments" in a[1] or a == b)

    assert same(outcome(BUILTIN.compress, argument), outcome(tarvex.compress, argument))
    assert same(outcome(BUILTIN.decompress, argument), outcome(tarvex.decompress, argument))
    # Which arguments a trained model takes does not depend on its tables.
    for name in ("compress", "decompress"):
        if outcome(getattr(tarvex, name), argument)[0] is TypeError:
            assert outcome(getattr(SMALL, name), argument)[0] is TypeError


def test_train_takes_only_str_samples():
    for samples, message in [
        (["fine", b"bytes"], "train() sample 1 is bytes, not str"),
        ((text for text in ["a", "b", None]), "train() sample 2 is NoneType, not str"),
        (["fine", "also fine", "lone \ud800"], "train() sample 2 is a str with no UTF-8 form (it holds a lone surrogate)"),
    ]:
        with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
            tarvex.train(samples)
    for samples in (42, None):
        with pytest.raises(TypeError):
            tarvex.train(samples)
    with pytest.raises(TypeError):
        tarvex.train(samples=["the"])  # positional only
    with pytest.raises(TypeError):
        tarvex.train(["the"], 2)  # options by keyword only


@pytest.mark.parametrize(
    ("options", "message"),
    [
        ({"min_count": 0}, "min_count must be at least 1"),
        ({"max_entries": -1}, "max_entries must not be negative"),
        ({"phrase_min_count": 0}, "phrase_min_count must be at least 1"),
        ({"router_row_sum": 129}, "router_row_sum must be between 32 and 128"),
        ({"router_row_sum": 0}, "router_row_sum must be between 32 and 128"),
    ],
)
def test_bad_training_options_raise_value_error(options, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        tarvex.train(["the cat sat"], **options)


def test_threads_sharing_one_model_give_the_serial_results():
    texts = [s * (1 + i % 4) for i, s in enumerate(SAMPLES[:20])] + ["", "Zoë's café. " * 50]
    streams = [SMALL.compress(text) for text in texts]
    failures = []

    def work(index):
        try:
            for round_ in range(20):
                for k in range(len(texts)):
                    position = (k + index + round_) % len(texts)
                    if SMALL.compress(texts[position]) != streams[position]:
                        failures.append(("compress", index, position))
                    if SMALL.decompress(streams[position]) != texts[position]:
                        failures.append(("decompress", index, position))
        except BaseException as error:  # noqa: BLE001 - reported below
            failures.append((index, repr(error)))

    threads = [threading.Thread(target=work, args=(index,)) for index in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
