#pragma once
// The decompressor driver: a whole compressed stream in, the text out.
//
// A damaged payload is not detected as such and decodes to some text; only
// header values the decoder cannot accept and references outside the word
// list or the decoded tokens are refused:
//   std::length_error "string too long" / "vector too long" for the header,
//   CorruptStream (a std::invalid_argument) for the payload.

#include <cstdint>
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
// The same with the router table already in its per-call form.
std::string decompress_text(std::span<const uint8_t> data, const std::vector<std::string>& id_to_word,
                            const WordIndex& word_to_id, const RouterTable& router,
                            int32_t expert_count, int32_t capacity_per_expert);

}  // namespace tarvex
