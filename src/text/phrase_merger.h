#pragma once
// Joins two or three adjacent tokens into one when, joined by single spaces,
// they are a vocabulary phrase, so the whole phrase costs one vocabulary code.
//
// Tokens must be consecutive slices of one text, as tokenize() makes them:
// a merged phrase is then the slice from its first word to its last word,
// and stays a view.

#include <cstddef>
#include <span>
#include <vector>

#include "text/token.h"
#include "vocab/word_index.h"

namespace tarvex {

// Longest phrase that merge_phrases looks for, in tokens.
inline constexpr std::size_t max_phrase_tokens = 3;

// How many tokens at the front of `window` form the next output token: 3 or
// 2 if they make a phrase (three tried first), otherwise 1. Only the first
// max_phrase_tokens tokens of the window are looked at.
std::size_t phrase_token_count(std::span<const Token> window, const WordIndex& word_to_id);

// One token spanning run.front().word to run.back().word, with the separator
// of the last token.
Token join_tokens(std::span<const Token> run);

// Greedy left to right; a merged token is never merged again.
std::vector<Token> merge_phrases(std::span<const Token> tokens, const WordIndex& word_to_id);

}  // namespace tarvex
