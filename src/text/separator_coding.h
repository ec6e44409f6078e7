#pragma once
// The whitespace after a word. Nearly every separator is one space or
// nothing, so those two cost one symbol of a three-symbol model; anything
// else is spelled out as a length and its bytes, on the same length and
// byte models that literal words use.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "entropy/ans_decoder.h"
#include "entropy/ans_encoder.h"
#include "entropy/frequency_model.h"
#include "entropy/integer_coding.h"
#include "text/byte_classes.h"
#include "vocab/token_length_limit.h"

namespace tarvex {

enum class SeparatorKind : int { Space = 0, Empty = 1, Explicit = 2 };

// Records `separator` on models of the sizes given, as the compressor's
// are (AnsEncoder::put<n>): a separator follows nearly every token, so its
// symbol takes the fixed-size path, and the function is inline. Throws
// std::length_error, before recording anything, for a separator longer
// than max_token_bytes; segment() never produces one.
template <int separator_symbols, int length_symbols, int byte_symbols>
inline void encode_separator(AnsEncoder& encoder, std::string_view separator, FrequencyModel& separator_model,
                             FrequencyModel& length_model, FrequencyModel& byte_model) {
    if (separator == " ") {
        encoder.put<separator_symbols>(separator_model, static_cast<int>(SeparatorKind::Space));
        return;
    }
    if (separator.empty()) {
        encoder.put<separator_symbols>(separator_model, static_cast<int>(SeparatorKind::Empty));
        return;
    }
    if (separator.size() > max_token_bytes) throw std::length_error("separator too long");
    encoder.put<separator_symbols>(separator_model, static_cast<int>(SeparatorKind::Explicit));
    encode_uint<length_symbols>(encoder, static_cast<uint32_t>(separator.size()), length_model);
    for (const char byte : separator) encoder.put<byte_symbols>(byte_model, static_cast<unsigned char>(byte));
}
// The bytes of a separator spelled out, after its kind: rare, so kept out
// of line, away from the one-symbol kinds that follow nearly every word.
// What decode_separator returns for it.
template <int length_symbols, int byte_symbols>
[[gnu::noinline]] bool decode_explicit_separator(AnsDecoder& decoder, FrequencyModel& length_model,
                                                 FrequencyModel& byte_model, std::string& out) {
    const uint32_t length = decode_uint<length_symbols>(decoder, length_model);
    bool all_whitespace = true;
    for (uint32_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(decoder.get<byte_symbols>(byte_model));
        all_whitespace &= is_whitespace_byte(byte);
        out += static_cast<char>(byte);
    }
    return all_whitespace && length > 0 && !(length == 1 && out.back() == ' ');
}
// Appends the decoded separator to `out`, and says whether it is one that
// encode_separator writes: an explicit separator is whitespace, and neither
// empty nor a single space (those have their own symbols). Only damaged
// data holds another. Inline, with the sizes of the models where the
// caller knows them (AnsDecoder::get): the decoder reads a separator after
// nearly every word.
template <int separator_symbols = AnsDecoder::any_size, int length_symbols = AnsDecoder::any_size,
          int byte_symbols = AnsDecoder::any_size>
[[gnu::always_inline]] inline bool decode_separator(AnsDecoder& decoder, FrequencyModel& separator_model,
                                                    FrequencyModel& length_model, FrequencyModel& byte_model,
                                                    std::string& out) {
    switch (static_cast<SeparatorKind>(decoder.get<separator_symbols>(separator_model))) {
        case SeparatorKind::Space: out += ' '; return true;
        case SeparatorKind::Empty: return true;
        default: return decode_explicit_separator<length_symbols, byte_symbols>(decoder, length_model, byte_model, out);
    }
}

}  // namespace tarvex
