#pragma once
// The token stream the compressor codes: tokenize, merge vocabulary phrases,
// split unknown words into vocabulary pieces, and cut tokens the stream
// cannot carry. Only bytes are regrouped: rebuild() of the result is the
// text, and every token is a view into it.

#include <cstddef>
#include <string_view>

#include "text/overlong_tokens.h"
#include "text/phrase_merger.h"
#include "text/segmentation_tables.h"
#include "text/token.h"
#include "text/token_interner.h"
#include "text/tokenizer.h"
#include "text/word_ids.h"
#include "text/word_splitter.h"
#include "vocab/word_index.h"

namespace tarvex {

// The text must outlive the result.
TokenStream segment(std::string_view text, const WordIndex& word_to_id);

// The same tokens, much faster: `tables`, built once from the keys of
// `word_to_id`, settle most phrase windows without an index lookup and make
// splitting a long word cost a few probes per byte.
TokenStream segment(std::string_view text, const WordIndex& word_to_id, const SegmentationTables& tables);

// Receives the tokens of segment() one at a time, in order.
class TokenSink {
public:
    virtual void accept(const Token& token) = 0;

protected:
    ~TokenSink() = default;
};

// segment() without the list: each token goes to `sink` as soon as it is
// final, and the leading whitespace is returned. A caller that keeps only a
// little of each token then never holds the whole list. `tables` may be null.
// A caller that interns the tokens passes its interner and the ids to fill:
// each word is then hashed and looked up in the vocabulary once in all.
std::string_view segment_into(std::string_view text, const WordIndex& word_to_id, const SegmentationTables* tables,
                              TokenSink& sink, TokenInterner* interner = nullptr, WordIds* ids = nullptr);

}  // namespace tarvex
