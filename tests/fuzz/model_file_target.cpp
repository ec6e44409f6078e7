#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "fuzz_targets.h"
#include "model/model.h"
#include "model/model_file.h"

namespace tarvex::fuzz {
namespace {

// The header's layout, as model_file.h documents it.
constexpr std::size_t header_bytes = 24;
constexpr std::size_t checksum_bytes = 4;
constexpr uint8_t magic[8] = {0x89, 'T', 'V', 'X', 'M', '\r', '\n', 0x1a};

void put_u32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get_u32(std::span<const uint8_t> bytes, std::size_t at) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= uint32_t{bytes[at + i]} << (8 * i);
    return value;
}

// The input as a file the loader reads up to its content: the word list's
// length is taken from the header modulo what fits, the router text gets
// the rest, and the id and checksum are those of that content. Nothing
// when the input is too short to hold a header.
std::vector<uint8_t> made_well_formed(std::span<const uint8_t> data) {
    if (data.size() < header_bytes + checksum_bytes) return {};
    std::vector<uint8_t> file(data.begin(), data.end());
    std::copy(std::begin(magic), std::end(magic), file.begin());
    put_u32(file, 8, model_file_version);
    const std::size_t content_bytes = file.size() - header_bytes - checksum_bytes;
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

// A text that reaches the model's own entries: the start of its word list
// as it stands, between words every list knows and a spelled-out one.
std::string text_for(const Model& model) {
    const std::string& list = model.content().word_list;
    return "The start of the list:\n" + list.substr(0, 600) + "\n\tends here, 42 Zebras' x7q!";
}

void load_and_use(std::span<const uint8_t> file) {
    try {
        const Model model = model_from_bytes(file);
        const std::vector<uint8_t> written = model_to_bytes(model);
        if (!std::equal(file.begin(), file.end(), written.begin(), written.end()))
            throw FuzzFinding("a model loaded from a file does not write the same file back");
        const std::string text = text_for(model);
        if (model.decompress(model.compress(text)) != text)
            throw FuzzFinding("a loaded model does not give back the text it compressed");
    } catch (const InvalidModel&) {
        // The loader's one way of saying no.
    }
}

}  // namespace

void model_file_any_bytes(std::span<const uint8_t> data) {
    load_and_use(data);
    const std::vector<uint8_t> well_formed = made_well_formed(data);
    if (!well_formed.empty() && !std::equal(data.begin(), data.end(), well_formed.begin(), well_formed.end()))
        load_and_use(well_formed);
}

}  // namespace tarvex::fuzz
