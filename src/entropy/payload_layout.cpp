#include "entropy/payload_layout.h"

namespace tarvex {

std::string PayloadLayout::problem_with(std::span<const uint8_t> payload) {
    if (payload.empty()) return "empty payload";
    const int state_bytes = payload[0];
    if (state_bytes < 1 || state_bytes > max_state_bytes) {
        return "payload's state length is " + std::to_string(state_bytes) + ", not 1 to 8";
    }
    const std::size_t header = 1 + static_cast<std::size_t>(state_bytes);
    // A cut that removed trailing zero bytes would decode just as the whole
    // payload does (missing bytes read as zeros); only the length shows it.
    if (payload.size() < header || (payload.size() - header) % word_bytes != 0) {
        return "payload of " + std::to_string(payload.size()) + " bytes is cut or padded (" +
               std::to_string(state_bytes) + " state bytes and whole 4-byte words expected)";
    }
    return {};
}

}  // namespace tarvex
