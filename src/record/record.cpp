#include "record/record.h"

#include "entropy/integer_coding.h"

namespace tarvex {
namespace {

constexpr uint8_t raw_tag = 0x00;
constexpr uint8_t builtin_tag = 0x01;
constexpr uint8_t long_number_tag = 0xFF;
// Numbers 1..253 ride in the tag itself as number + 1.
constexpr int64_t first_long_number = long_number_tag - 1;
// Nine groups of seven bits hold every number up to 2^63 - 1, SQLite's
// largest integer, which is as far as a model's number can go.
constexpr std::size_t max_number_bytes = 9;

int64_t read_long_number(std::span<const uint8_t> record, std::size_t& position) {
    uint64_t number = 0;
    for (std::size_t group = 0; group < max_number_bytes; ++group) {
        if (position == record.size()) throw BadRecord("its model number is cut off");
        const uint8_t byte = record[position++];
        number |= uint64_t{byte & 0x7Fu} << (7 * group);
        if ((byte & 0x80u) == 0) {
            if (group > 0 && byte == 0) throw BadRecord("its model number is not in its shortest form");
            if (number < static_cast<uint64_t>(first_long_number) || number > uint64_t{INT64_MAX}) {
                throw BadRecord("its model number is out of range");
            }
            return static_cast<int64_t>(number);
        }
    }
    throw BadRecord("its model number is too long");
}

}  // namespace

RecordView parse_record(std::span<const uint8_t> record) {
    if (record.empty()) throw BadRecord("it is empty");
    const uint8_t tag = record[0];
    std::size_t position = 1;
    RecordView view;
    if (tag == raw_tag) {
        view.raw = true;
    } else if (tag == long_number_tag) {
        view.model_number = read_long_number(record, position);
    } else {
        view.model_number = tag - builtin_tag;
    }
    view.body = record.subspan(position);
    return view;
}

void append_record_header(std::vector<uint8_t>& out, int64_t model_number) {
    if (model_number < builtin_model_number) throw std::invalid_argument("a model number is never negative");
    if (model_number < first_long_number) {
        out.push_back(static_cast<uint8_t>(builtin_tag + model_number));
        return;
    }
    out.push_back(long_number_tag);
    append_varint(out, static_cast<uint64_t>(model_number));
}

std::vector<uint8_t> make_record(std::string_view text, const Model& model, int64_t model_number) {
    std::vector<uint8_t> record;
    append_record_header(record, model_number);
    const std::vector<uint8_t> stream = model.compress(text);
    // The text as it is takes one byte of header; a model numbered 254 or
    // more takes more, so the whole records are compared.
    if (record.size() + stream.size() < 1 + text.size()) {
        record.insert(record.end(), stream.begin(), stream.end());
    } else {
        record.clear();
        record.reserve(1 + text.size());
        record.push_back(raw_tag);
        record.insert(record.end(), text.begin(), text.end());
    }
    return record;
}

}  // namespace tarvex
