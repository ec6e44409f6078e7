"""The Python face: exact streams, argument handling, errors and first use."""

import pickle
import importlib.metadata
import subprocess
import sys

import pytest

import tarvex

STREAMS = [
    ("", ""),
    ("the", "01 00 02 18 e2"),
    ("The", "01 00 02 dc 4f"),
    ("THE", "01 00 02 de 5e"),
    ("the the ", "02 00 03 c0 d3 10"),
    ("###", "01 00 05 06 92 4f 01 46"),
    ("   ", "00 03 20 20 20 01 01"),
]


@pytest.mark.parametrize(("text", "stream"), STREAMS)
def test_known_streams(text, stream):
    assert tarvex.compress(text) == bytes.fromhex(stream)
    assert tarvex.decompress(bytes.fromhex(stream)) == text


@pytest.mark.parametrize(
    ("stream", "text"),
    [
        (b"", ""),
        (b"\x00", ""),
        (b"\x00\x03   ", "   "),  # whitespace alone, its empty payload left out
    ],
)
def test_decodes_streams_the_compressor_never_writes(stream, text):
    assert tarvex.decompress(stream) == text


@pytest.mark.parametrize(
    ("stream", "message"),
    [
        ("00 05 20", "vector too long"),                 # leading text longer than the data
        ("00 80 80 80 80 08", "string too long"),        # leading length of 2^31
        ("ff ff ff ff 0f 00", "vector too long"),        # token count -1 as a signed count
        # Five tokens claimed, no payload: once decoded from the coder's
        # start state into 'in the of the ...', now refused.
        ("05", "^corrupt tarvex stream: no payload for 5 tokens$"),
        ("01 00 02 18", "^corrupt tarvex stream: payload of 2 bytes is cut or padded"),
        ("01 00 02 18 e2 00", "^corrupt tarvex stream: payload of 4 bytes is cut or padded"),
        ("01 00 00 18 e2", "^corrupt tarvex stream: payload's state length is 0, not 1 to 8$"),
        ("02 00 02 18 e2", "^corrupt tarvex stream: the coder did not end in its starting state$"),
    ],
)
def test_bad_headers_and_payloads_raise_value_error(stream, message):
    with pytest.raises(ValueError, match=message):
        tarvex.decompress(bytes.fromhex(stream))


def test_bytes_and_bytearray_arguments_are_taken_byte_for_byte():
    text = "Zoë wrote: the café is open.\n"
    expected = tarvex.compress(text)
    assert tarvex.compress(text.encode()) == expected
    assert tarvex.compress(bytearray(text.encode())) == expected
    assert tarvex.decompress(bytearray(expected)) == text


@pytest.mark.parametrize("argument", [1, None, 2.5, ["the"], "\ud800 lone surrogate", memoryview(b"x")])
def test_other_arguments_raise_type_error(argument):
    with pytest.raises(TypeError):
        tarvex.compress(argument)
    with pytest.raises(TypeError):
        tarvex.decompress(argument)


def test_argument_has_no_keyword_name():
    with pytest.raises(TypeError):
        tarvex.compress(text="the")


def test_non_utf8_result_raises_unicode_decode_error():
    stream = tarvex.compress(b"caf\xe9 au lait")
    with pytest.raises(UnicodeDecodeError):
        tarvex.decompress(stream)


def test_documentation_and_signatures():
    # Tools that show help read these texts; they stay exactly as they are.
    assert tarvex.__doc__ == "tarvex Python extension module"
    assert tarvex.compress.__doc__ == "compress(arg0: str) -> bytes\n\nCompresses a string into tarvex bytes\n"
    assert tarvex.decompress.__doc__ == (
        "decompress(arg0: str) -> str\n\nDecompresses tarvex bytes back into a string\n"
    )
    assert tarvex.compress.__text_signature__ is None
    assert tarvex.decompress.__text_signature__ is None


def test_version_is_the_installed_distribution_version():
    assert tarvex.__version__ == importlib.metadata.version("tarvex")


FIRST_USE_LINES = [
    "'' not found on disk. Loading embedded vocabulary chunks from binary...",
    "Loaded 63010 unique tokens (including N-Grams).",
    "Experts: 32 | Capacity/Exp: 1970",
    "[WARN] Router state '' not found on disk. Loading embedded router state from memory.",
]


def run_fresh(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)


def test_first_use_builds_tables_once_and_says_so():
    result = run_fresh(
        "import sys, tarvex\n"
        "print('imported', file=sys.stderr, flush=True)\n"
        "for bad in (1, '\\ud800'):\n"
        "    try: tarvex.compress(bad)\n"
        "    except TypeError: pass\n"
        "print('rejected', file=sys.stderr, flush=True)\n"
        "assert tarvex.decompress(tarvex.compress('the cat')) == 'the cat'\n"
        "tarvex.compress('again')\n"
        "tarvex.decompress(b'\\x01\\x00\\x02\\x18\\xe2')\n"
    )
    assert result.stderr.splitlines() == ["imported", "rejected", *FIRST_USE_LINES]


def test_refuses_subinterpreters():
    import _interpreters  # CPython 3.13's low-level sub-interpreter module

    interpreter = _interpreters.create()
    try:
        failure = _interpreters.exec(interpreter, "import tarvex")
    finally:
        _interpreters.destroy(interpreter)
    assert failure is not None
    assert failure.type.__name__ == "ImportError"


@pytest.mark.parametrize(("error", "builtin"), [
    (tarvex.CorruptStream, ValueError), (tarvex.OutputTooLong, ValueError), (tarvex.InvalidModel, ValueError),
    (tarvex.TextTooLong, ValueError), (tarvex.BadTvxFile, OSError), (tarvex.MissingModel, tarvex.BadTvxFile),
])
def test_every_error_is_of_the_family_and_of_the_type_callers_catch(error, builtin):
    assert issubclass(error, tarvex.TarvexError) and issubclass(error, builtin)
    assert f"{error.__module__}.{error.__qualname__}" == f"tarvex.{error.__name__}" and error.__name__ in tarvex.__all__
    # Errors cross process boundaries (a Dask worker's reach its client) by pickling.
    made = error("1a2b3c4d", 2) if error is tarvex.MissingModel else error("text too long: 3 GiB")
    raised = pickle.loads(pickle.dumps(made))
    assert type(raised) is error and str(raised) == str(made)
