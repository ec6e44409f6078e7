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

    void append(const Entry& entry);
    // Where the next entry will start.
    Mark end() const;

    class Reader {
    public:
        Reader(const RepeatLog& log, Mark from) : log_(log), at_(from) {}
        // Whether the reader has come to `mark`.
        bool at(const Mark& mark) const { return at_ == mark; }
        // The entry at the reader, then moves past it. Must not be at the end.
        Entry next();

    private:
        const RepeatLog& log_;
        Mark at_;
    };

private:
    static constexpr std::size_t first_chunk_bytes = 4096;
    static constexpr std::size_t largest_chunk_bytes = std::size_t{1} << 16;
    // Head, two varints of up to ten bytes and three distance bytes.
    static constexpr std::size_t longest_entry = 24;

    struct Chunk {
        std::vector<uint8_t> bytes;
        std::size_t used = 0;
    };

    void open_chunk();

    std::vector<Chunk> chunks_;
};

}  // namespace tarvex
