/*
 * Supplies the vocabulary builder's fixed input: the word list rejoined from its chunks, and three
 * tables whose order feeds into id assignment, so reordering entries changes the ids that words
 * are coded by.
 */
#include "vocab/builtin_tables.h"

namespace tarvex {

// The reservation, 33 * 16,000 = 528,000 bytes, is an upper bound that avoids regrowth; each
// append stops at the chunk's NUL.
std::string embedded_word_list() {
    std::string text;
    text.reserve(word_list_chunk_count * word_list_chunk_bytes);
    for (const char* chunk : word_list_chunks) text += chunk;
    return text;
}

const std::array<std::string_view, 20> builtin_affixes{
    "ing", "ed",  "ly",  "tion", "ment", "ness", "able", "ible", "ous", "ist",
    "ism", "ity", "ers", "est",  "pre",  "pro",  "dis",  "mis",  "un",  "re",
};

// Added without lower-casing, so entries must already be lower case; being placed first, they take
// ids 0 to 36.
const std::array<std::string_view, 37> builtin_ngrams{
    "of the",        "in the",      "to the",          "on the",   "and the",
    "for the",       "to be",       "it is",           "that the", "with the",
    "at the",        "by the",      "from the",        "this is",  "will be",
    "he is",         "she is",      "martin luther",   "luther king",
    "abraham lincoln", "new york",  "united states",   "one of",   "out of",
    "as a",          "in a",        "for a",           "to a",     "with a",
    "of his",        "in his",      "to his",          "and his",  "for his",
    "he has",        "has been",    "have been",
};

// Unlike the other two tables, this one only reorders: a word absent from the list is skipped, not
// added.
const std::array<std::string_view, 40> builtin_common_words{
    "the",  "be",   "to",  "of",   "and",  "a",    "in",   "that", "have",  "i",
    "it",   "for",  "not", "on",   "with", "he",   "as",   "you",  "do",    "at",
    "this", "but",  "his", "by",   "from", "they", "we",   "say",  "her",   "she",
    "or",   "an",   "will", "my",  "one",  "all",  "would", "there", "their", "what",
};

}  // namespace tarvex
