"""decompress(compress(x)) == x for every text a str can hold."""

import pytest
from hypothesis import event, given, settings
from hypothesis import strategies as st

import tarvex

# Texts that have a UTF-8 form: every code point but the surrogates.
texts = st.text(alphabet=st.characters(exclude_categories=("Cs",)))
english_words = st.sampled_from(
    ["the", "The", "THE", "of", "and", "hello world", "Hello World", "iPhone", "United States",
     "one of the", "don't", "café", "naïve", "2024", "x_y", "--", "...", "unbelievable", "Xyzzy"]
)
whitespace = st.sampled_from([" ", "", "  ", "\n", "\t", "\r\n", "\n\n", "\x0b", "\x0c"])
prose = st.lists(st.tuples(english_words, whitespace), max_size=60).map(
    lambda pairs: "".join(word + space for word, space in pairs)
)


def assert_round_trip(text):
    assert tarvex.decompress(tarvex.compress(text)) == text


@settings(max_examples=400, deadline=None)
@given(texts)
def test_arbitrary_text(text):
    assert_round_trip(text)


@settings(max_examples=400, deadline=None)
@given(prose)
def test_word_soup_with_repeats_cases_and_separators(text):
    assert_round_trip(text)


def is_utf8(data):
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return True


# Bytes taken as a text: a quarter or more are UTF-8 (texts, short binaries),
# the rest are not (most binaries, texts with foreign bytes spliced in).
utf8_bytes = texts.map(lambda text: text.encode("utf-8"))
never_utf8 = st.sampled_from([
    b"\x80",              # a continuation byte without a lead
    b"\xc3",              # a lead byte without its continuation
    b"\xff",              # a byte UTF-8 never uses
    b"\xc0\xaf",          # an over-long form of "/"
    b"\xed\xa0\x80",      # a surrogate
    b"\xf4\x90\x80\x80",  # above U+10FFFF
])
foreign_bytes = st.tuples(st.binary(max_size=8), never_utf8).map(b"".join)
spliced = st.tuples(utf8_bytes, foreign_bytes, utf8_bytes).map(b"".join)
any_bytes = st.one_of(utf8_bytes, st.binary(), spliced)


@settings(max_examples=300, deadline=None)
@given(any_bytes)
def test_bytes_come_back_as_their_text_or_the_documented_error(data):
    stream = tarvex.compress(data)
    # --hypothesis-show-statistics shows the mix of the two kinds.
    event("UTF-8" if is_utf8(data) else "not UTF-8")
    if is_utf8(data):
        assert tarvex.decompress(stream) == data.decode("utf-8")
    else:
        with pytest.raises(UnicodeDecodeError) as error:
            tarvex.decompress(stream)
        # The error carries the decoded bytes: they too came back exactly.
        assert error.value.object == data


@pytest.mark.parametrize(
    "text",
    [
        "",
        " ",
        " \t\n\r\x0b\x0c",
        "\x00",
        "a\x00b\x00\x00 c",
        "Съешь же ещё этих мягких французских булок",
        "日本語のテキストには空白がありません。" * 3,
        "🙂 emoji 🙂🙂 and more 🙂",
        "MiXeD cAsE wOrDs aNd UPPER and lower And Title Case Phrases Like New York",
        "a" * 100_000,
        "the " * 50_000,
        "1234567890" * 10_000,
        "\n" * 70_000,
        "word" + " " * 70_000 + "word",
        "中" * 40_000,
    ],
    ids=lambda text: repr(text[:20]) + f"..{len(text)}",
)
def test_edge_texts(text):
    assert_round_trip(text)


def test_corpus_whole_and_line_by_line(corpus):
    for name, text in corpus.items():
        assert tarvex.decompress(tarvex.compress(text)) == text, name
        for number, line in enumerate(text.splitlines(keepends=True)):
            assert tarvex.decompress(tarvex.compress(line)) == line, (name, number)


def test_equal_texts_give_equal_streams():
    text = "The same text, compressed twice, gives the same bytes."
    assert tarvex.compress(text) == tarvex.compress(text)
