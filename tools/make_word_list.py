#!/usr/bin/env python3
"""Generate src/vocab/word_list.txt, tarvex's embedded English word list.

The list is frozen: every compressed stream depends on it, so it is
generated once, committed, and never regenerated with different input.
This script documents exactly how it was made and reproduces it byte for
byte. It is run by hand, never by the build.

How to run (any CPython 3.13; the venv is throwaway):

    python3.13 -m venv /tmp/wf-venv
    /tmp/wf-venv/bin/pip install wordfreq==3.1.1
    /tmp/wf-venv/bin/python tools/make_word_list.py          # writes the file
    /tmp/wf-venv/bin/python tools/make_word_list.py --check  # compares only

Source: the large English list of wordfreq 3.1.1 (Robyn Speer et al.,
data under CC BY-SA 4.0), read with
``wordfreq.iter_wordlist('en', wordlist='large')``: every word in
descending frequency, words of one frequency bin in the order wordfreq
stores them.

How the list is built:

1. Candidates: the source words made only of the letters a to z and at
   most 32 bytes long, in source order.
2. Fixed entries are taken out of the candidate flow and placed by hand:
   the 40 leading words at positions 0-39, the 51 multi-word entries at
   positions 5037-5087 and 'apennine' as the very last entry. 'ible',
   'ity' and 'ers' are dropped altogether (the vocabulary builder appends
   them itself, together with the N-Grams).
3. Affixes: exactly five of the seventeen listed affixes come before the
   phrase block. The first five in frequency order stay in place; any
   further affix that would land before the block is moved to the place
   right after it (here only 'un', which lands at position 5088).
4. Everything between the fixed points follows the source order. The
   flow's share of the byte total is fixed (521,401 bytes joined with LF),
   and the natural cut leaves a gap of 5,710 bytes for the last flow slot
   to fill, far more than one word, so the tail is adjusted: walking back
   from the natural cut, each candidate of four letters or fewer is
   dropped and replaced by the next unused candidate of five letters or
   more beyond the cut, until the remaining gap is at most 8 bytes. The last flow slot then takes the first later candidate whose
   length is exactly that gap. Required words (affixes, single letters,
   common words, 'padding') are never dropped. (The limit of 8 also puts
   29 of the 32 embedded chunk seams inside an entry, as the C++ side
   expects; the check below fails otherwise.)
5. Required words that the cut does not reach at all (here only 'ous')
   fill the last flow slots, in source order, just before 'apennine'.
6. Two entries of that order, at positions 7676 and 10336, are left out of
   the list. Each is replaced in its place by the first unused candidate
   beyond the cut of the same length, so that no other entry moves and
   the byte total and the chunk seams stay as they are.

The result is checked against every stated property before it is written.
"""

import argparse
import pathlib
import re
import sys

SOURCE_VERSION = "3.1.1"
OUTPUT = pathlib.Path(__file__).resolve().parent.parent / "src" / "vocab" / "word_list.txt"

ENTRY_COUNT = 62_971
TOTAL_BYTES = 521_401
MAX_ENTRY_BYTES = 32
PHRASE_BLOCK_START = 5037
AFFIXES_BEFORE_BLOCK = 5
TAIL_MIN_LETTERS = 5
FINAL_GAP_LIMIT = 8
CHUNK_BYTES = 16_000
SEAMS_INSIDE_ENTRIES = 29
LAST_ENTRY = "apennine"

LEADING = (
    "the of and to a in that i was he his with is it for as had you not be "
    "on at by her which have or from this but all him she were they my are "
    "so me their"
).split()

PHRASES = [
    "hello world", "comprehensive overview detailing", "united states",
    "one of the actors", "sisters and brothers", "hello there", "i don't know",
    "let me know", "i want to", "do you want", "i have to", "a lot of",
    "i am going", "are you okay", "what are you", "i will be", "one of the",
    "out of the", "going to be", "i think i", "it is a", "how are you",
    "talk to you", "i love you", "what do you", "to do with", "as well as",
    "be able to", "i need to", "thank you for", "i mean i", "on the way",
    "be right back", "can you please", "at the same", "the end of",
    "is going to", "would like to", "to be a", "it was a", "i don't think",
    "you want to", "if you want", "i just wanted", "a bit of", "as soon as",
    "we need to", "you have to", "are we going", "i was just", "in front of",
]

AFFIXES = (
    "ing ed ly tion ment ness able ible ous ist ism ity ers est pre pro dis "
    "mis un re"
).split()
EXCLUDED_AFFIXES = {"ible", "ity", "ers"}
KEPT_AFFIXES = [a for a in AFFIXES if a not in EXCLUDED_AFFIXES]

COMMON_WORDS = (
    "the be to of and a in that have i it for not on with he as you do at "
    "this but his by from they we say her she or an will my one all would "
    "there their what"
).split()

LETTERS = [chr(c) for c in range(ord("a"), ord("z") + 1)]
REQUIRED = set(KEPT_AFFIXES) | set(LETTERS) | set(COMMON_WORDS) | {"padding"}

NGRAMS_NOT_IN_LIST = [
    "of the", "in the", "to the", "on the", "and the", "for the", "to be",
    "it is", "that the", "with the", "at the", "by the", "from the",
    "this is", "will be", "he is", "she is", "martin luther", "luther king",
    "abraham lincoln", "new york", "one of", "out of", "as a", "in a",
    "for a", "to a", "with a", "of his", "in his", "to his", "and his",
    "for his", "he has", "has been", "have been",
]

# Entries of the natural order left out of the list, each replaced in place.
REPLACED_POSITIONS = (7676, 10336)

# Flow positions: the flow fills every place that is not fixed.
FLOW_SLOTS = ENTRY_COUNT - len(LEADING) - len(PHRASES) - 1
FLOW_BEFORE_BLOCK = PHRASE_BLOCK_START - len(LEADING)
FLOW_BYTES = (TOTAL_BYTES - (ENTRY_COUNT - 1)) - sum(
    len(w) for w in LEADING + PHRASES + [LAST_ENTRY])


def source_words():
    from importlib.metadata import version

    import wordfreq

    # Another release of wordfreq carries other data and gives another list.
    if version("wordfreq") != SOURCE_VERSION:
        sys.exit(f"wordfreq {SOURCE_VERSION} is required, found {version('wordfreq')}")
    plain = re.compile(r"[a-z]+\Z")
    return [w for w in wordfreq.iter_wordlist("en", wordlist="large")
            if plain.match(w) and len(w) <= MAX_ENTRY_BYTES]


def candidate_flow(words):
    """Source order without the fixed entries, with surplus early affixes
    moved to just after the phrase block."""
    fixed = set(LEADING) | set(PHRASES) | {LAST_ENTRY} | EXCLUDED_AFFIXES
    early, deferred, rest = [], [], []
    early_affixes = 0
    for w in (w for w in words if w not in fixed):
        if len(early) == FLOW_BEFORE_BLOCK:
            rest.append(w)
        elif w in KEPT_AFFIXES and early_affixes == AFFIXES_BEFORE_BLOCK:
            deferred.append(w)
        else:
            early_affixes += w in KEPT_AFFIXES
            early.append(w)
    return early + deferred + rest


def is_short(word):
    return len(word) < TAIL_MIN_LETTERS and word not in REQUIRED


def select_flow(cand):
    """The FLOW_SLOTS entries between the fixed points, summing to FLOW_BYTES."""
    late = []
    while True:
        body_slots = FLOW_SLOTS - 1 - len(late)
        kept = cand[:body_slots]
        kept_set = set(kept)
        missing = [w for w in cand if w in REQUIRED and w not in kept_set]
        if missing == late:
            break
        late = missing
    gap = FLOW_BYTES - sum(map(len, kept)) - sum(map(len, late))
    shortfall = gap

    # Walk back from the cut, trading short candidates for longer ones
    # from beyond it, until the gap fits in a single final entry.
    dropped = set()
    taken = []
    reach = body_slots
    back = body_slots
    while gap > FINAL_GAP_LIMIT:
        back -= 1
        if not is_short(cand[back]):
            continue
        while is_short(cand[reach]) or cand[reach] in late:
            reach += 1
        dropped.add(back)
        taken.append(cand[reach])
        gap -= len(cand[reach]) - len(cand[back])
        reach += 1
    if gap < 1:
        sys.exit(f"tail adjustment overshot: gap {gap}")
    body = [w for i, w in enumerate(kept) if i not in dropped] + taken
    final = next(w for w in cand[reach:] if len(w) == gap and w not in REQUIRED)
    stats = {"shortfall": shortfall, "tail_start": back, "dropped": len(dropped), "reach": reach,
             "final": final, "late": late}
    return body + [final] + late, stats


def replace_in_place(entries, cand, reach):
    """Step 6: the entries at REPLACED_POSITIONS give way to later candidates."""
    used = set(entries)
    replaced = []
    for position in REPLACED_POSITIONS:
        length = len(entries[position])
        word = next(w for w in cand[reach:] if len(w) == length and w not in used and w not in REQUIRED)
        used.add(word)
        entries[position] = word
        replaced.append(word)
    return replaced


def build():
    cand = candidate_flow(source_words())
    flow, stats = select_flow(cand)
    entries = (LEADING + flow[:FLOW_BEFORE_BLOCK] + PHRASES
               + flow[FLOW_BEFORE_BLOCK:] + [LAST_ENTRY])
    stats["replaced"] = replace_in_place(entries, cand, stats["reach"])
    return entries, stats


def verify(entries):
    problems = []

    def expect(ok, what):
        if not ok:
            problems.append(what)

    text = "\n".join(entries)
    position = {w: i for i, w in enumerate(entries)}
    expect(len(entries) == ENTRY_COUNT, f"{len(entries)} entries")
    expect(len(position) == len(entries), "repeated entries")
    expect(len(text.encode()) == TOTAL_BYTES, f"{len(text.encode())} bytes")
    expect(entries[:len(LEADING)] == LEADING, "leading entries")
    block = entries[PHRASE_BLOCK_START:PHRASE_BLOCK_START + len(PHRASES)]
    expect(block == PHRASES, "phrase block")
    expect(sum(" " in w for w in entries) == len(PHRASES), "stray multi-word entries")
    expect(sum("'" in w for w in entries) == 2, "apostrophes")
    expect(entries[-1] == LAST_ENTRY, "last entry")
    expect(all(re.fullmatch(r"[a-z' ]+", w) for w in entries), "bytes outside a-z")
    expect(all(len(w) <= MAX_ENTRY_BYTES for w in entries), "entry over 32 bytes")
    expect(all(c in position for c in LETTERS), "single letters")
    expect(all(position.get(w, ENTRY_COUNT) < 140 for w in COMMON_WORDS), "common words")
    expect(all(a in position for a in KEPT_AFFIXES), "affixes present")
    expect(not EXCLUDED_AFFIXES & position.keys(), "excluded affixes")
    early = [a for a in KEPT_AFFIXES if position[a] < PHRASE_BLOCK_START]
    expect(len(early) == AFFIXES_BEFORE_BLOCK, f"early affixes {early}")
    expect(not set(NGRAMS_NOT_IN_LIST) & position.keys(), "N-Grams in the list")
    expect("padding" in position, "'padding'")
    data = text.encode()
    seams = range(CHUNK_BYTES, len(data), CHUNK_BYTES)
    inside = sum(data[c - 1] != 0x0A and data[c] != 0x0A for c in seams)
    expect(inside == SEAMS_INSIDE_ENTRIES, f"{inside} chunk seams inside entries")
    return text, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true",
                        help="compare with the committed file instead of writing it")
    args = parser.parse_args()

    entries, stats = build()
    text, problems = verify(entries)
    if problems:
        sys.exit("generated list is wrong: " + "; ".join(problems))

    data = text.encode()
    print(f"{len(entries)} entries, {len(data)} bytes")
    print(f"natural cut short by {stats['shortfall']} bytes; "
          f"tail adjustment: from flow index {stats['tail_start']}, "
          f"{stats['dropped']} short candidates dropped, "
          f"final entry {stats['final']!r}, late required {stats['late']}")
    print("early affixes:", [e for e in entries[:PHRASE_BLOCK_START] if e in KEPT_AFFIXES])
    print("position 5088:", entries[PHRASE_BLOCK_START + len(PHRASES)])
    print("replaced in place:", dict(zip(REPLACED_POSITIONS, stats["replaced"])))

    if args.check:
        same = OUTPUT.read_bytes() == data
        print(f"{OUTPUT.name}: {'identical' if same else 'DIFFERS'}")
        return 0 if same else 1
    OUTPUT.write_bytes(data)
    print(f"wrote {OUTPUT}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
