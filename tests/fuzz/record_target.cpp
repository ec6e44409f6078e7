// The record target: the SQLite extension's record layout on arbitrary
// bytes, read as a record and taken as a text to store.

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codec/stream_error.h"
#include "fuzz_targets.h"
#include "record/record.h"

namespace tarvex::fuzz {
namespace {

// Room enough for any text the fuzzer's inputs code, little enough that a
// stream claiming billions of tokens is refused quickly.
constexpr std::size_t record_max_length = 1 << 16;

struct UnknownNumber : std::runtime_error {
    UnknownNumber() : std::runtime_error("no such model") {}
};

const Model& builtin() {
    static const Model model = Model::builtin();
    return model;
}

const Model& only_builtin(int64_t number) {
    if (number != builtin_model_number) throw UnknownNumber();
    return builtin();
}

// A header that parses has exactly one spelling: writing its number again
// gives back the bytes read.
void check_header(std::span<const uint8_t> data, const RecordView& view) {
    std::vector<uint8_t> header;
    if (view.raw) {
        header.push_back(0);
    } else {
        append_record_header(header, view.model_number);
    }
    const std::size_t read = data.size() - view.body.size();
    if (header.size() != read || !std::equal(header.begin(), header.end(), data.begin())) {
        throw FuzzFinding("a record header parses to a number written otherwise");
    }
}

void read_as_record(std::span<const uint8_t> data) {
    RecordView view;
    try {
        view = parse_record(data);
    } catch (const BadRecord&) {
        return;
    }
    check_header(data, view);
    try {
        const std::string text = read_record(data, only_builtin, record_max_length);
        if (text.size() > record_max_length) throw FuzzFinding("a record's text passed max_length");
    } catch (const UnknownNumber&) {
    } catch (const CorruptStream& error) {
        check_length_refusal(error);
    } catch (const OutputTooLong&) {
    }
}

void store_as_text(std::span<const uint8_t> data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    for (const int64_t number : {int64_t{0}, int64_t{253}, int64_t{254}, int64_t{1} << 40}) {
        const std::vector<uint8_t> record = make_record(text, builtin(), number);
        if (record.size() > text.size() + 1) throw FuzzFinding("a record is longer than its text and one byte");
        const std::string back = read_record(record, [](int64_t) -> const Model& { return builtin(); }, text.size());
        if (back != text) throw FuzzFinding("a record does not give its text back");
    }
}

}  // namespace

void record_any_bytes(std::span<const uint8_t> data) {
    read_as_record(data);
    store_as_text(data);
}

}  // namespace tarvex::fuzz
