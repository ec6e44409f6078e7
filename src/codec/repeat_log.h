#pragma once
// The repeats the compressor coded, in order, so that it can code a stretch
// of the text again without searching: the search's tables are gone by
// then, and everything else a step codes follows from the tokens. An entry
// holds the tokens coded on their own since the previous entry (or since
// the place a reader starts), then the repeat's distance and length, in
// three or four bytes for most repeats.
//
// Entry: a head byte, then the count and the length as LEB128 varints when
// the head does not hold them, then the distance in 1 to 3 bytes, least
// significant first. Head: bits 5-7 the count (7: in a varint), bits 2-4
// the length - 1 (7: in a varint), bits 0-1 the distance's bytes - 1.
//
// The bytes live in chunks that double up to 64 KiB, which an entry never
// straddles: a long log grows without copying itself. A chunk without room
// for the longest entry is followed at once by the next, so that end() is
// where the next entry will be.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tarvex {

class RepeatLog {
public:
    // Distances take at most three bytes.
    static constexpr uint32_t max_distance = (uint32_t{1} << 24) - 1;

    struct Entry {
        uint64_t words_before = 0;  // tokens coded on their own ahead of the repeat
        uint32_t distance = 0;      // 1..max_distance
        uint64_t length = 0;        // at least 1
    };
    // Where an entry starts: a reader given a mark reads from that entry on.
    struct Mark {
        std::size_t chunk = 0;
        std::size_t offset = 0;
        bool operator==(const Mark&) const = default;
    };

    // Inline: the compressor logs nearly every step of a text that repeats
    // itself, and reads the log back at the end.
    void append(const Entry& entry) {
        if (entry.words_before < in_varint && entry.length - 1 < in_varint && entry.distance != 0 &&
            entry.distance <= max_distance && !chunks_.empty()) {
            Chunk& chunk = chunks_.back();
            uint8_t* const out = chunk.bytes.data() + chunk.used;
            const unsigned distance_bytes = 1u + (entry.distance >> 8 != 0) + (entry.distance >> 16 != 0);
            out[0] = static_cast<uint8_t>(entry.words_before << 5 | (entry.length - 1) << 2 | (distance_bytes - 1));
            put_distance(out + 1, entry.distance);
            chunk.used += 1 + distance_bytes;
            if (chunk.bytes.size() - chunk.used < longest_entry) open_chunk();
            return;
        }
        append_long(entry);
    }
    // Where the next entry will start.
    Mark end() const;
    // Forgets every entry, keeping the first chunk for the next text.
    void clear();
    // Storage held, in bytes.
    std::size_t held_bytes() const;

    class Reader {
    public:
        Reader(const RepeatLog& log, Mark from) : log_(log), at_(from) {}
        // Whether the reader has come to `mark`.
        bool at(const Mark& mark) const { return at_ == mark; }
        // The entry at the reader, then moves past it. Must not be at the end.
        Entry next() {
            const Chunk& chunk = log_.chunks_[at_.chunk];
            const uint8_t* in = chunk.bytes.data() + at_.offset;
            const uint8_t head = *in++;
            Entry entry;
            entry.words_before = head >> 5u;
            entry.length = ((head >> 2u) & 7u) + 1u;
            if (entry.words_before == in_varint) entry.words_before = get_varint(in);
            if (entry.length == in_varint + 1) entry.length = get_varint(in);
            const unsigned distance_bytes = (head & 3u) + 1u;
            entry.distance = get_distance(in) & ((uint32_t{1} << (8 * distance_bytes)) - 1);
            at_.offset = static_cast<std::size_t>(in - chunk.bytes.data()) + distance_bytes;
            if (at_.offset == chunk.used && at_.chunk + 1 < log_.chunks_.size()) at_ = Mark{at_.chunk + 1, 0};
            return entry;
        }

    private:
        const RepeatLog& log_;
        Mark at_;
    };

private:
    static constexpr uint64_t in_varint = 7;  // a count or length field of the head
    static constexpr std::size_t first_chunk_bytes = 4096;
    static constexpr std::size_t largest_chunk_bytes = std::size_t{1} << 16;
    // Head, two varints of up to ten bytes and three distance bytes, with
    // room to spare: the distance is written and read as four bytes.
    static constexpr std::size_t longest_entry = 32;

    struct Chunk {
        std::vector<uint8_t> bytes;
        std::size_t used = 0;
    };

    // The distance's bytes, least significant first, and a zero byte after
    // them: four bytes whatever the distance takes (the log never leaves
    // the process, so the machine's order serves).
    static void put_distance(uint8_t* out, uint32_t distance) { std::memcpy(out, &distance, sizeof distance); }
    static uint32_t get_distance(const uint8_t* in) {
        uint32_t distance;
        std::memcpy(&distance, in, sizeof distance);
        return distance;
    }
    static uint64_t get_varint(const uint8_t*& in);
    // An entry with a count or length too large for the head, or the first.
    void append_long(const Entry& entry);
    void open_chunk();

    std::vector<Chunk> chunks_;
};

}  // namespace tarvex
