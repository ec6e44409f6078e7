/*
 * Stores entries for Reader::next to read back. The inline append writes an entry whose count and
 * length fit the head and leaves the others, and the first of a new log, to append_long. Both
 * write at the last chunk's used mark and open a new chunk once fewer than longest_entry bytes
 * remain, so neither needs to check for room first.
 */
#include "codec/repeat_log.h"

#include <algorithm>
#include <stdexcept>

#include "entropy/integer_coding.h"

namespace tarvex {

uint64_t RepeatLog::get_varint(const uint8_t*& in) {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const uint8_t byte = *in++;
        value |= static_cast<uint64_t>(byte & 127) << shift;
        if (byte < 128) return value;
    }
}

// Sizes run 4096, 8192, 16384, 32768, then 65536 from there on. The push may move the Chunk
// objects, so a reference taken before it must not be used after.
void RepeatLog::open_chunk() {
    const std::size_t size =
        chunks_.empty() ? first_chunk_bytes : std::min(2 * chunks_.back().bytes.size(), largest_chunk_bytes);
    chunks_.push_back(Chunk{std::vector<uint8_t>(size), 0});
}

void RepeatLog::append_long(const Entry& entry) {
    if (entry.distance == 0 || entry.distance > max_distance || entry.length == 0) {
        throw std::invalid_argument("RepeatLog::append: distance or length out of range");
    }
    if (chunks_.empty()) open_chunk();
    Chunk& chunk = chunks_.back();
    uint8_t* const start = chunk.bytes.data() + chunk.used;
    const auto count_field = static_cast<unsigned>(std::min(entry.words_before, in_varint));
    // The field holds the length less one, the varint the length itself: 7 gives field 6, 8 gives
    // field 7 and a varint of 8.
    const auto length_field = static_cast<unsigned>(std::min(entry.length - 1, in_varint));
    const unsigned distance_bytes = 1u + (entry.distance >> 8 != 0) + (entry.distance >> 16 != 0);
    uint8_t* out = start;
    *out++ = static_cast<uint8_t>(count_field << 5 | length_field << 2 | (distance_bytes - 1));
    if (count_field == in_varint) out = write_varint(out, entry.words_before);
    if (length_field == in_varint) out = write_varint(out, entry.length);
    put_distance(out, entry.distance);
    // put_distance wrote four bytes, but only distance_bytes count; the next entry overwrites the
    // rest.
    chunk.used += static_cast<std::size_t>(out - start) + distance_bytes;
    if (chunk.bytes.size() - chunk.used < longest_entry) open_chunk();
}

void RepeatLog::clear() {
    if (chunks_.size() > 1) chunks_.resize(1);
    if (!chunks_.empty()) chunks_[0].used = 0;
}

std::size_t RepeatLog::held_bytes() const {
    std::size_t bytes = chunks_.capacity() * sizeof(Chunk);
    for (const Chunk& chunk : chunks_) bytes += chunk.bytes.capacity();
    return bytes;
}

RepeatLog::Mark RepeatLog::end() const {
    return chunks_.empty() ? Mark{} : Mark{chunks_.size() - 1, chunks_.back().used};
}

}  // namespace tarvex
