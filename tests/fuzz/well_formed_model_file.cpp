/*
 * Overwrites the header fields and the trailing checksum in a copy of the input, leaving the bytes
 * between them as they came. Lengths and id are derived from that content first, and the checksum
 * is written last because it covers the finished header too.
 */
#include "well_formed_model_file.h"

#include <algorithm>
#include <string>

#include <zlib.h>

#include "model/model.h"
#include "model/model_file.h"

namespace tarvex::fuzz {
namespace {

// The header's layout, as model_file.h documents it.
constexpr std::size_t header_bytes = 24;
constexpr std::size_t checksum_bytes = 4;
constexpr uint8_t magic[8] = {0x89, 'T', 'V', 'X', 'M', '\r', '\n', 0x1a};

// Least significant byte first, with no bounds check: the caller ensures that at + 4 fits.
void put_u32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_u32(std::span<const uint8_t> bytes, std::size_t at) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= uint32_t{bytes[at + i]} << (8 * i);
    return value;
}

}  // namespace

std::vector<uint8_t> made_well_formed(std::span<const uint8_t> data) {
    if (data.size() < header_bytes + checksum_bytes) return {};
    std::vector<uint8_t> file(data.begin(), data.end());
    std::copy(std::begin(magic), std::end(magic), file.begin());
    put_u32(file, 8, 1);
    const std::size_t content_bytes = file.size() - header_bytes - checksum_bytes;
    // The + 1 lets the word list take all the content and keeps the divisor nonzero when there is
    // none. A 100-byte input has 72 content bytes; a field of 200 gives 200 % 73 = 54, leaving 18
    // for the router text.
    const auto word_list_bytes = static_cast<std::size_t>(get_u32(data, 16) % (content_bytes + 1));
    const ModelContent content{
        std::string(file.begin() + header_bytes, file.begin() + static_cast<std::ptrdiff_t>(header_bytes + word_list_bytes)),
        std::string(file.begin() + static_cast<std::ptrdiff_t>(header_bytes + word_list_bytes), file.end() - checksum_bytes)};
    put_u32(file, 12, model_id(content));
    put_u32(file, 16, static_cast<uint32_t>(content.word_list.size()));
    put_u32(file, 20, static_cast<uint32_t>(content.router_text.size()));
    const std::size_t checked = file.size() - checksum_bytes;
    put_u32(file, checked, static_cast<uint32_t>(::crc32(::crc32(0, nullptr, 0), file.data(), static_cast<uInt>(checked))));
    return file;
}

}  // namespace tarvex::fuzz
