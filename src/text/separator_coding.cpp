/*
 * Codes a separator like the header's template of the same name, symbol for symbol, but without
 * model sizes fixed at compile time.
 */
#include "text/separator_coding.h"

#include <stdexcept>

#include "entropy/integer_coding.h"

namespace tarvex {

void encode_separator(AnsEncoder& encoder, std::string_view separator, FrequencyModel& separator_model,
                      FrequencyModel& length_model, FrequencyModel& byte_model) {
    if (separator == " ") {
        encoder.put(separator_model, static_cast<int>(SeparatorKind::Space));
        return;
    }
    if (separator.empty()) {
        encoder.put(separator_model, static_cast<int>(SeparatorKind::Empty));
        return;
    }
    // Checked first so that a refused separator leaves no half-recorded symbols.
    if (separator.size() > max_token_bytes) {
        throw std::length_error("separator too long");
    }
    encoder.put(separator_model, static_cast<int>(SeparatorKind::Explicit));
    // The length goes first so the decoder knows how many bytes follow: "\r\n" gives Explicit, 2,
    // 13, 10.
    encode_uint(encoder, static_cast<uint32_t>(separator.size()), length_model);
    // Without the cast, bytes from 128 up would be negative symbols where char is signed.
    for (const char byte : separator) encoder.put(byte_model, static_cast<unsigned char>(byte));
}

}  // namespace tarvex
