#pragma once
// What every payload AnsEncoder::finish() writes has in common, so that a
// reader can tell a whole payload from a cut or padded one.
//
// Layout: one byte n (1..8), the final state in n bytes, then w whole
// four-byte words; 1 + n + 4w bytes in all. Decoding every event of such a
// payload takes each of its bytes and leaves the state where the encoder
// started. The format spends no byte on this: it holds for every payload
// the encoder can write, so a reader that finds otherwise has damaged data.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tarvex {

struct PayloadLayout {
    // The encoder's state before its first event, and so the decoder's after its last.
    static constexpr uint64_t starting_state = 1;
    static constexpr std::size_t word_bytes = 4;
    static constexpr int max_state_bytes = 8;

    // Empty when `payload` has the layout above; otherwise what is wrong,
    // in a few words. Looks at the length and the first byte only.
    static std::string problem_with(std::span<const uint8_t> payload);
};

}  // namespace tarvex
