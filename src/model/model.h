#pragma once
// A model: a word list and a router table, and the codec tables built and
// checked from them once, as one immutable value. The built-in tables are
// one model, trained models are others; a stream decodes only with the
// model that wrote it.
//
// A Model is cheap to copy (its tables are shared) and never changes after
// it is built, so any number of threads may use one at once.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codec/batch.h"
#include "codec/codec_tables.h"
#include "codec/stream_limits.h"
#include "vocab/vocabulary.h"

namespace tarvex {

// What a model is made of, exactly as it is stored: the word list in the
// word-list file's format (one entry per line; ids follow the built-in
// tables' entries and then the lines, in order), the router table as
// bracketed text, and the counts its streams' models start from
// (starting_counts.h; empty for the fixed counts, as the built-in tables
// have). The first two go through the same builder and parser as the
// built-in data.
struct ModelContent {
    std::string word_list;
    std::string router_text;
    std::string starting_counts = {};
    bool operator==(const ModelContent&) const = default;
};

// Content the codec cannot use, or a model file that does not hold a
// model. A std::invalid_argument, which Python sees as ValueError.
class InvalidModel : public std::invalid_argument {
public:
    explicit InvalidModel(const std::string& what) : std::invalid_argument("invalid tarvex model: " + what) {}
};

// The slot model codes slots up to 2^15 - 1, so an expert holds at most
// 2^15 ids and a word list at most 32 times that many entries.
inline constexpr int64_t max_model_entries = int64_t{32} * 32768;

// The short identifier of a model's content: its CRC-32, as zstd's 32-bit
// dictionary ids. Equal content gives an equal id on every machine, and
// content without starting counts the id it had before models carried them.
uint32_t model_id(const ModelContent& content);

// The id as eight lower-case hexadecimal digits, as people see it.
std::string model_id_text(uint32_t id);

class Model {
public:
    // Builds the tables from `content` and writes nothing anywhere. Throws
    // InvalidModel when the word list has more entries than slots can
    // address, an entry longer than a token can be, or an entry equal to
    // one of the names the builder gives its padding ids; or when the router
    // text is not 32 rows of 32 counts from 1 to 2^31 - 1, or the starting
    // counts do not hold (parse_starting_counts). `settings` change how the
    // codec works, never a stream: tests and the trainer turn shortcuts off.
    explicit Model(ModelContent content, const CodecSettings& settings = {});

    // The built-in tables, built as above from the embedded word list and
    // router text.
    static Model builtin();
    // The same, built once on first use and shared by every caller in the
    // process: the faces that read and write with the built-in tables over
    // and over (the SQLite extension, the C library).
    static const Model& shared_builtin();
    // The same tables built the way the module's first call builds them:
    // through the two loaders with an empty path, which write their four
    // console lines to `log`.
    static Model builtin_from_loaders(std::ostream& log);

    // The stream and the text of the module's compress and decompress, with
    // this model's tables, and the same errors.
    std::vector<uint8_t> compress(std::string_view text) const;
    // `max_length`: see decompress_text; OutputTooLong past it.
    std::string decompress(std::span<const uint8_t> data, std::size_t max_length = unlimited_length) const;

    // The same for many texts or streams at once, on up to `threads`
    // threads (1: the calling thread alone). Element i of the results is
    // what the single call gives for element i; when an element fails, the
    // results are incomplete and `failure` names the first one.
    template <class T>
    struct Batch {
        std::vector<T> results;
        std::optional<BatchFailure> failure;
    };
    Batch<std::vector<uint8_t>> compress_many(std::span<const std::string_view> texts, unsigned threads) const;
    Batch<std::string> decompress_many(std::span<const std::string_view> streams, unsigned threads,
                                       std::size_t max_length = unlimited_length) const;

    const ModelContent& content() const;
    uint32_t id() const;
    const Vocabulary& vocabulary() const;
    // All that the codec reads, built and checked with the model.
    const CodecTables& codec_tables() const;

private:
    struct Tables;
    explicit Model(std::shared_ptr<const Tables> tables) : tables_(std::move(tables)) {}
    std::shared_ptr<const Tables> tables_;
};

}  // namespace tarvex
