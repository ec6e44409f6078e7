#include "codec/repeat_log.h"

#include <algorithm>
#include <stdexcept>

namespace tarvex {

namespace {

constexpr unsigned in_varint = 7;  // a count or length field of the head

uint8_t* put_varint(uint8_t* out, uint64_t value) {
    while (value >= 128) {
        *out++ = static_cast<uint8_t>((value & 127) | 128);
        value >>= 7;
    }
    *out++ = static_cast<uint8_t>(value);
    return out;
}

uint64_t get_varint(const uint8_t*& in) {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const uint8_t byte = *in++;
        value |= static_cast<uint64_t>(byte & 127) << shift;
        if (byte < 128) return value;
    }
}

}  // namespace

void RepeatLog::open_chunk() {
    const std::size_t size =
        chunks_.empty() ? first_chunk_bytes : std::min(2 * chunks_.back().bytes.size(), largest_chunk_bytes);
    chunks_.push_back(Chunk{std::vector<uint8_t>(size), 0});
}

void RepeatLog::append(const Entry& entry) {
    if (entry.distance == 0 || entry.distance > max_distance || entry.length == 0) {
        throw std::invalid_argument("RepeatLog::append: distance or length out of range");
    }
    if (chunks_.empty()) open_chunk();
    Chunk& chunk = chunks_.back();
    uint8_t* const start = chunk.bytes.data() + chunk.used;
    const unsigned count_field = entry.words_before < in_varint ? static_cast<unsigned>(entry.words_before) : in_varint;
    const unsigned length_field = entry.length - 1 < in_varint ? static_cast<unsigned>(entry.length - 1) : in_varint;
    const unsigned distance_bytes = entry.distance < (1u << 8) ? 1 : entry.distance < (1u << 16) ? 2 : 3;
    uint8_t* out = start;
    *out++ = static_cast<uint8_t>(count_field << 5 | length_field << 2 | (distance_bytes - 1));
    if (count_field == in_varint) out = put_varint(out, entry.words_before);
    if (length_field == in_varint) out = put_varint(out, entry.length);
    for (unsigned i = 0; i < distance_bytes; ++i) *out++ = static_cast<uint8_t>(entry.distance >> (8 * i));
    chunk.used += static_cast<std::size_t>(out - start);
    if (chunk.bytes.size() - chunk.used < longest_entry) open_chunk();
}

RepeatLog::Mark RepeatLog::end() const {
    return chunks_.empty() ? Mark{} : Mark{chunks_.size() - 1, chunks_.back().used};
}

RepeatLog::Entry RepeatLog::Reader::next() {
    const Chunk& chunk = log_.chunks_[at_.chunk];
    const uint8_t* in = chunk.bytes.data() + at_.offset;
    const uint8_t head = *in++;
    Entry entry;
    entry.words_before = head >> 5;
    if (entry.words_before == in_varint) entry.words_before = get_varint(in);
    entry.length = ((head >> 2) & 7) + 1;
    if (entry.length == in_varint + 1) entry.length = get_varint(in);
    const unsigned distance_bytes = (head & 3) + 1u;
    for (unsigned i = 0; i < distance_bytes; ++i) entry.distance |= uint32_t{*in++} << (8 * i);
    at_.offset = static_cast<std::size_t>(in - chunk.bytes.data());
    if (at_.offset == chunk.used && at_.chunk + 1 < log_.chunks_.size()) at_ = Mark{at_.chunk + 1, 0};
    return entry;
}

}  // namespace tarvex
