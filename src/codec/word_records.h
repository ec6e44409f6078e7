#pragma once
// The word list as the decoder reads it: every entry's bytes one after
// another in one block, and for each id one eight-byte record of where its
// bytes lie, how many there are, and whether a case class is coded for it.
// A decoded word is one record and one run of bytes, where a list of
// strings made the decoder load a string of 32 bytes (and, past fifteen
// bytes, follow its pointer): the records of the built-in list take a
// quarter of the room, and more of them stay in the cache.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

class WordRecords {
public:
    // A record packs, from the low bits up: the length (16 bits; entries are
    // at most max_token_bytes), whether the entry has case (1 bit), and the
    // offset of its bytes in the block (the top 40 bits).
    class Record {
    public:
        Record() = default;
        Record(uint64_t offset, std::size_t length, bool has_case)
            : packed_(offset << offset_shift | uint64_t{has_case} << case_shift | length) {}
        std::size_t length() const { return static_cast<std::size_t>(packed_ & 0xffff); }
        bool has_case() const { return (packed_ >> case_shift & 1) != 0; }
        uint64_t offset() const { return packed_ >> offset_shift; }

    private:
        static constexpr int case_shift = 16;
        static constexpr int offset_shift = 24;
        uint64_t packed_ = 0;
    };

    // Throws std::invalid_argument for an entry longer than max_token_bytes,
    // which the decoder could not give back.
    explicit WordRecords(const std::vector<std::string>& id_to_word);

    std::size_t size() const { return records_.size(); }
    // `id` below size().
    Record record(std::size_t id) const { return records_[id]; }
    std::string_view word(Record record) const { return {bytes_.data() + record.offset(), record.length()}; }

private:
    std::vector<Record> records_;
    std::string bytes_;
};

}  // namespace tarvex
