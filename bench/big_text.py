"""A large English-like text for the file benchmarks, built the same way every time.

    .venv/bin/python -m bench big-text OUT [--mb 256]    # writes OUT, prints its SHA-256

frame-size, file-cli and decode-memory build it themselves (`build`).

The corpus books (../shared/corpus/*.txt) repeated to 256 MB would be one
book over and over: every compressor with a long window would find each
paragraph again, and the figures would say nothing about real text. Instead
the text is paragraphs written by a word-level Markov chain trained on the
books, with every paragraph of the books themselves spread evenly among them
(each once). The chain looks two words back a quarter of the time and one
word back otherwise: two words back always, on a corpus this small, mostly
copies the books in runs of many words; one word back always reads less like
English. Paragraph lengths, in words, are drawn from the books' own
paragraphs, and each ends at the first sentence end after its drawn length;
lines wrap near 72 columns; line endings are LF.

One chain alone is one small set of word pairs, the same all through 256 MB:
a long stream (or a long window) would learn it as it could learn no real
collection of texts. So the text is cut into documents of 0.1 to 1.2 MB,
and each document swaps its words, except the 150 most frequent, for others
of about the same frequency and the same shape (capitalised, ending a
sentence, followed by a mark): its own vocabulary of content words, over
the common words all documents share. Without documents, 1 MiB frames of 8
MB cost 19% over one tarvex stream; with them, 6%. On the first 1.9 MB,
frames of 64 KiB to 1 MiB cost 1.3 to 1.5 times what they cost on the 1.9 MB
of Debian changelog entries in the corpus (real text by many writers): a
little more learnable than real text, so the cost of frames measured on it
errs on the high side.

Built in chunks of a few MB from a fixed seed: memory stays bounded whatever
the size, the same size gives the same bytes (SHA-256 printed), and a smaller
text is the start of a larger one.
"""

import dataclasses
import hashlib
import pathlib
import re

import numpy as np

from bench import common

SEED = 15
CHAINS = 1024  # chains advanced side by side, one numpy step for all of them
SECOND_ORDER_SHARE = 0.25  # steps that look two words back
LINE_WIDTH = 72
BOOKS_SPREAD = 256 * 2**20
CHUNK_WORDS = 1 << 18  # about 1.5 MB of text per chunk
JOIN_SLICE = 1 << 16
SENTENCE_END = re.compile(rb"[.!?][\"')\]]*$")
FIXED_WORDS = 150  # the most frequent words keep their place in every document
DOCUMENT_WORDS = (20_000, 200_000)  # range of a document's length, about 0.1 to 1.2 MB


@dataclasses.dataclass
class Chain:
    """Word-level transitions of the books, as sorted successor lists numpy can sample from."""
    words: np.ndarray  # object array of bytes, by word id
    lengths: np.ndarray  # UTF-8 length of each word
    sentence_end: np.ndarray  # bool: the word ends a sentence
    # One word back: the successors of word w are first_successors[first_start[w]:first_start[w + 1]].
    word_class: np.ndarray  # documents swap words only within a class
    first_start: np.ndarray
    first_successors: np.ndarray
    # Two words back: pair keys (a * vocabulary + b), sorted, and their successors the same way.
    pair_keys: np.ndarray
    pair_start: np.ndarray
    pair_successors: np.ndarray


def book_paragraphs(corpus):
    """Every paragraph of the books, line endings made LF, in order."""
    paragraphs = []
    for name in common.BOOKS:
        text = (corpus / name).read_bytes().replace(b"\r\n", b"\n")
        paragraphs += [block.strip(b"\n") for block in re.split(rb"\n(?:[ \t]*\n)+", text) if block.strip()]
    return paragraphs


def successor_lists(contexts, successors, size):
    """CSR layout: for context c, its successors (with repeats, so sampling keeps their frequencies)."""
    order = np.argsort(contexts, kind="stable")
    start = np.searchsorted(contexts[order], np.arange(size + 1))
    return start, successors[order]


def train_chain(paragraphs):
    tokens = b" ".join(paragraphs).split()
    vocabulary, ids = np.unique(np.array(tokens, dtype=object), return_inverse=True)
    ids = ids.astype(np.int64)
    size = len(vocabulary)
    first_start, first_successors = successor_lists(ids[:-1], ids[1:], size)
    keys = ids[:-2] * size + ids[1:-1]
    pair_keys, pair_ids = np.unique(keys, return_inverse=True)
    pair_start, pair_successors = successor_lists(pair_ids, ids[2:], len(pair_keys))
    sentence_end = np.array([bool(SENTENCE_END.search(word)) for word in vocabulary])
    return Chain(vocabulary, np.array([len(word) for word in vocabulary], dtype=np.int64), sentence_end,
                 word_classes(vocabulary, np.bincount(ids, minlength=size), sentence_end),
                 first_start, first_successors, pair_keys, pair_start, pair_successors)


def word_classes(vocabulary, counts, sentence_end):
    """Words that may stand in for each other: of about the same frequency (bands of ranks doubling in
    width), capitalised alike, ending a sentence alike, with or without a trailing comma or other mark.
    The most frequent words each form a class of their own."""
    rank = np.empty(len(vocabulary), dtype=np.int64)
    rank[np.argsort(-counts, kind="stable")] = np.arange(len(vocabulary))
    band = np.where(rank < FIXED_WORDS, -1 - rank, np.log2(np.maximum(rank, 1) / FIXED_WORDS).astype(np.int64))
    capital = np.array([word[:1].isupper() for word in vocabulary])
    marked = np.array([not word[-1:].isalnum() for word in vocabulary])
    return np.unique(np.stack([band, capital, sentence_end, marked]), axis=1, return_inverse=True)[1]


def pick(start, successors, context, random):
    """One successor of each context, drawn with the frequencies it followed that context."""
    low, high = start[context], start[context + 1]
    return successors[low + (random.random(len(context)) * (high - low)).astype(np.int64)]


def walk(chain, state, steps, random):
    """`steps` more words from each chain; state is (previous, current) word ids, updated in place."""
    previous, current = state
    vocabulary = len(chain.words)
    out = np.empty((steps, len(current)), dtype=np.int64)
    for step in range(steps):
        nxt = pick(chain.first_start, chain.first_successors, current, random)
        # A pair seen in the books always has a successor, except the books' very last pair.
        pair = np.searchsorted(chain.pair_keys, previous * vocabulary + current)
        pair = np.minimum(pair, len(chain.pair_keys) - 1)
        known = (chain.pair_keys[pair] == previous * vocabulary + current) \
            & (chain.pair_start[pair + 1] > chain.pair_start[pair])
        second = known & (random.random(len(current)) < SECOND_ORDER_SHARE)
        if second.any():
            nxt[second] = pick(chain.pair_start, chain.pair_successors, pair[second], random)
        previous, current = current, nxt
        out[step] = nxt
    state[0], state[1] = previous, current
    # Each chain's words in a row, so a paragraph is one chain's walk.
    return out.T.reshape(-1)


def paragraph_ends(chain, ids, lengths_in_words, random):
    """Where paragraphs end: at the first sentence end at or after each drawn length."""
    drawn = np.cumsum(random.choice(lengths_in_words, size=len(ids) // 8 + 1))
    drawn = drawn[drawn < len(ids)]
    sentence_ends = np.flatnonzero(chain.sentence_end[ids]) + 1
    ends = np.unique(sentence_ends[np.minimum(np.searchsorted(sentence_ends, drawn),
                                              len(sentence_ends) - 1)])
    return ends


def document_words(chain, random):
    """A document's own choice of words: each word swapped for another of its class, at random. Real
    documents share their common words and differ in the rest; without this, the chain's one set of
    word pairs would come back all through the text, which one long stream learns as no real text allows."""
    members = np.argsort(chain.word_class, kind="stable")
    shuffled = np.lexsort((random.random(len(members)), chain.word_class))
    mapping = np.empty_like(members)
    mapping[members] = shuffled
    return mapping


def in_documents(chain, ids, ends, random):
    """The walk's words, each document's through its own choice of words; documents end at paragraph ends."""
    out = ids.copy()
    start = 0
    while start < len(ids):
        end = ends[min(np.searchsorted(ends, start + random.integers(*DOCUMENT_WORDS)), len(ends) - 1)]
        out[start:end] = document_words(chain, random)[ids[start:end]]
        start = end
    return out


def render(chain, ids, ends):
    """The words as text: spaces, a line break near LINE_WIDTH, a blank line after each paragraph.
    Words after the last paragraph end are left out (the next chunk's chains go on from them)."""
    ids = ids[:ends[-1]]
    starts = np.concatenate(([0], ends[:-1]))
    paragraph = np.repeat(np.arange(len(ends)), np.diff(np.concatenate(([0], ends))))
    width = chain.lengths[ids] + 1
    column = np.cumsum(width) - width  # where each word starts, counted from the text's start
    column -= column[starts][paragraph]  # ... from its paragraph's start
    # The same three bytes objects everywhere: one new object per word would be most of this chunk's memory.
    separator = np.full(len(ids), b" ", dtype=object)
    separator[column // LINE_WIDTH != (column + width) // LINE_WIDTH] = b"\n"
    separator[ends - 1] = b"\n\n"
    pieces = np.empty(2 * len(ids), dtype=object)
    pieces[0::2], pieces[1::2] = chain.words[ids], separator
    # bytes.join keeps an 80-byte buffer record per item: joined a slice at a time, they stay few.
    pieces = pieces.tolist()
    text = b"".join([b"".join(pieces[start:start + JOIN_SLICE]) for start in range(0, len(pieces), JOIN_SLICE)])
    return text.split(b"\n\n")[:-1]


def build(out, size, corpus=common.CORPUS, seed=SEED):
    """Writes `size` bytes of text to `out`; returns its SHA-256 (hex)."""
    books = book_paragraphs(corpus)
    chain = train_chain(books)
    lengths_in_words = np.array([len(paragraph.split()) for paragraph in books])
    random = np.random.default_rng(seed)
    start_words = random.integers(0, len(chain.words), CHAINS)
    state = [start_words, pick(chain.first_start, chain.first_successors, start_words, random)]
    # The books' paragraphs spread evenly over the first BOOKS_SPREAD bytes, each once: the next one whenever
    # the generated text passes another `gap` bytes. Not over `size`: so a smaller text is the start of a
    # larger one.
    gap = BOOKS_SPREAD / len(books)
    next_book, generated_bytes = 0, 0
    written, digest = 0, hashlib.sha256()
    with open(out, "wb") as handle:
        while written < size:
            ids = walk(chain, state, CHUNK_WORDS // CHAINS, random)
            ends = paragraph_ends(chain, ids, lengths_in_words, random)
            generated = render(chain, in_documents(chain, ids[:ends[-1]], ends, random), ends)
            parts = []
            for paragraph in generated:
                parts.append(paragraph)
                generated_bytes += len(paragraph) + 2
                while next_book < len(books) and generated_bytes >= next_book * gap:
                    parts.append(books[next_book])
                    next_book += 1
            chunk = b"\n\n".join(parts) + b"\n\n"
            chunk = chunk[:size - written]
            handle.write(chunk)
            digest.update(chunk)
            written += len(chunk)
    return digest.hexdigest()


def main(argv):
    parser = common.options(__name__, __doc__, out=False)
    parser.add_argument("out", type=pathlib.Path, help="the file to write")
    parser.add_argument("--mb", type=float, default=256, help="size in MB of 2**20 bytes (default 256)")
    args = parser.parse_args(argv)
    if missing := common.missing_from_corpus(args.corpus, common.BOOKS):
        return common.no_corpus(__name__, args.corpus, missing)
    print(build(args.out, int(args.mb * 2**20), args.corpus))
    return 0
