#pragma once
// A record: one text as a database column stores it. Its first byte says
// how the rest is read, so a record is never told its model and can never
// be read with another one:
//
//   first byte   then
//   0x00         the text itself, byte for byte (tarvex would not have
//                made it smaller)
//   0x01         a tarvex stream of the built-in tables
//   0x02..0xFE   a tarvex stream of the model numbered (first byte - 1),
//                1 to 253, in the database's model table
//   0xFF         the model's number n >= 254 as an unsigned LEB128 varint
//                of at most nine bytes, then the stream
//
// Every record, that of the empty text too, has its first byte: an empty
// blob is no record. A varint is refused unless it is the shortest form of
// a number of 254 and up, so each record has exactly one reading.
//
// The layout knows no database: the SQLite extension stores records, and it,
// the Python package and the fuzz target read them with this one code.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codec/decompressor.h"
#include "model/model.h"

namespace tarvex {

// The number the built-in tables go by. Stored models are numbered from 1
// up; a number is never given to two models of one database.
inline constexpr int64_t builtin_model_number = 0;

// Bytes that are no record: empty, or a header that does not hold.
class BadRecord : public std::invalid_argument {
public:
    explicit BadRecord(const std::string& what) : std::invalid_argument("not a tarvex record: " + what) {}
};

// A record's header read, and the bytes it leaves.
struct RecordView {
    // The text is stored as it is; `model_number` is then meaningless.
    bool raw = false;
    int64_t model_number = builtin_model_number;
    std::span<const uint8_t> body;
};

RecordView parse_record(std::span<const uint8_t> record);

// The record of `text` coded with `model`, which goes by `model_number`:
// the header and the stream, or the header 0x00 and the text when that is
// no longer. So a record is never more than one byte longer than its text.
std::vector<uint8_t> make_record(std::string_view text, const Model& model, int64_t model_number);

// The header a stream of the model numbered `model_number` takes.
void append_record_header(std::vector<uint8_t>& out, int64_t model_number);

}  // namespace tarvex

namespace tarvex {

// The text of `record`, whose stream (if it has one) `model_for(number)`
// decodes: a `const Model&` for each number it is given, or an exception of
// its own for a number it does not know. Throws BadRecord, the codec's
// CorruptStream for a stream its model did not write, and OutputTooLong for
// a text longer than `max_length`.
template <class ModelFor>
std::string read_record(std::span<const uint8_t> record, ModelFor&& model_for, std::size_t max_length) {
    const RecordView view = parse_record(record);
    if (!view.raw) return model_for(view.model_number).decompress(view.body, max_length);
    if (view.body.size() > max_length) throw OutputTooLong(max_length);
    return std::string(reinterpret_cast<const char*>(view.body.data()), view.body.size());
}

}  // namespace tarvex
