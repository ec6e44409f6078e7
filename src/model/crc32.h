#pragma once
// zlib's CRC-32, the checksum of zlib.crc32, over byte ranges of any
// length: model ids and model files use it, so both can be checked
// without tarvex.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace tarvex {

// The CRC of the bytes following those that gave `crc` (0 to start).
inline uint32_t crc32_continued(uint32_t crc, std::string_view bytes) {
    // zlib takes at most 4 GiB - 1 per call.
    while (!bytes.empty()) {
        const auto chunk = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
        crc = static_cast<uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), chunk));
        bytes.remove_prefix(chunk);
    }
    return crc;
}

}  // namespace tarvex
