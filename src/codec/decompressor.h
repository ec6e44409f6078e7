#pragma once
// The decompressor driver: a whole compressed stream in, the text out.
//
// Damaged data is refused rather than decoded to wrong text wherever the
// stream shows it: a payload cut or padded, one not used up by the last
// token or not ending in the coder's starting state, and references outside
// the word list or the decoded tokens:
//   std::length_error "string too long" / "vector too long" for the header,
//   CorruptStream (a std::invalid_argument) for the payload.
// What the stream cannot show stays unnoticed: a change that only reaches
// the raw bits of an integer, or damage to the leading whitespace.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <span>
#include <string>
#include <vector>

#include "router/expert_router.h"
#include "router/router_state.h"
#include "vocab/word_index.h"

namespace tarvex {

std::string decompress_text(std::span<const uint8_t> data, const std::vector<std::string>& id_to_word,
                            const WordIndex& word_to_id, const RouterState& router,
                            int32_t expert_count, int32_t capacity_per_expert);

// What the decoder may take for granted about the word index. A repeated
// vocabulary word is routed by the expert of its spelling in the index; when
// every entry is in lower case and the index gives each one back its own id,
// that is the expert of the id the word was decoded from (whatever its case,
// since the index is looked up in lower case), and the decoder skips the
// lookup, one of the costliest steps of a repeat.
enum class WordIndexing { Unchecked, EntriesMapToTheirIds };

// EntriesMapToTheirIds when every entry is in lower case and the index holds
// as many keys as there are entries. That settles it only for an index built
// as load_vocabulary builds it, assigning each entry its id in id order: then
// no entry was overwritten by a later one. Linear in the size of the list.
WordIndexing indexing_of_loaded_vocabulary(const std::vector<std::string>& id_to_word, const WordIndex& word_to_id);

// A caller that knows how long the text may be (a container that records
// it) passes that as `max_length`, in bytes: a stream whose text would be
// longer is refused with OutputTooLong as soon as its decoding passes the
// limit, so a few hostile bytes cannot make the decoder build a huge text.
// Every token holds a byte of text (a token of none is CorruptStream), so a
// header claiming more tokens and leading whitespace than `max_length` is
// refused before anything is allocated, and what the decoder holds, the
// text and about five bytes a token, stays within a few times the limit.
inline constexpr std::size_t unlimited_length = SIZE_MAX;

class OutputTooLong : public std::length_error {
public:
    explicit OutputTooLong(std::size_t max_length)
        : std::length_error("the decompressed text is longer than max_length (" + std::to_string(max_length) +
                            " bytes)") {}
};

// The same with the router table already in its per-call form.
std::string decompress_text(std::span<const uint8_t> data, const std::vector<std::string>& id_to_word,
                            const WordIndex& word_to_id, const RouterTable& router,
                            int32_t expert_count, int32_t capacity_per_expert,
                            WordIndexing indexing = WordIndexing::Unchecked,
                            std::size_t max_length = unlimited_length);

}  // namespace tarvex
