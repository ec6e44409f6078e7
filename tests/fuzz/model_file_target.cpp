#include <algorithm>
#include <string>
#include <vector>

#include <zlib.h>

#include "fuzz_targets.h"
#include "model/compact_word_list.h"
#include "model/deflated_body.h"
#include "model/model.h"
#include "model/model_file.h"
#include "well_formed_model_file.h"

namespace tarvex::fuzz {
namespace {

// A text that reaches the model's own entries: the start of its word list
// as it stands, between words every list knows and a spelled-out one.
std::string text_for(const Model& model) {
    const std::string& list = model.content().word_list;
    return "The start of the list:\n" + list.substr(0, 600) + "\n\tends here, 42 Zebras' x7q!";
}

void load_and_use(std::span<const uint8_t> file) {
    try {
        const Model model = model_from_bytes(file);
        // A file may store a model in more than one way (either version, a
        // different split into own entries); what it writes back must load
        // to the same model and write itself back byte for byte.
        const std::vector<uint8_t> written = model_to_bytes(model);
        const Model reloaded = model_from_bytes(written);
        if (reloaded.content() != model.content() || reloaded.id() != model.id())
            throw FuzzFinding("a model written to a file does not load back as the same model");
        if (model_to_bytes(reloaded) != written) throw FuzzFinding("a model file does not write itself back");
        const std::string text = text_for(model);
        if (model.decompress(model.compress(text)) != text)
            throw FuzzFinding("a loaded model does not give back the text it compressed");
    } catch (const InvalidModel&) {
        // The loader's one way of saying no.
    }
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The input as the inflated body of a version 2 file, framed as the writer
// frames one (header, zlib stream, checksum), so that inputs reach the
// description's reader and the model built from it rather than stopping at
// the checksum. What follows the router text's last ']', if anything, is
// the starting counts of a version 3 file, so that inputs reach their
// reader and streams that start from them. Nothing when the input is no
// description.
std::vector<uint8_t> as_compact_body(std::span<const uint8_t> data) {
    const std::string body(data.begin(), data.end());
    std::string_view rest = body;
    ModelContent content;
    try {
        content.word_list = expand_word_list(rest, max_expanded_word_list_bytes(body.size()));
    } catch (const InvalidModel&) {
        return {};
    }
    const std::size_t router_end = rest.rfind(']') == std::string_view::npos ? rest.size() : rest.rfind(']') + 1;
    content.router_text = rest.substr(0, router_end);
    content.starting_counts = rest.substr(router_end);
    const bool counted = !content.starting_counts.empty();
    const std::string stored = deflated(body);
    std::vector<uint8_t> file{0x89, 'T', 'V', 'X', 'M', '\r', '\n', 0x1a};
    put_u32(file, counted ? 3 : 2);
    for (uint32_t field : {model_id(content), static_cast<uint32_t>(content.word_list.size()),
                           static_cast<uint32_t>(content.router_text.size())})
        put_u32(file, field);
    if (counted) put_u32(file, static_cast<uint32_t>(content.starting_counts.size()));
    for (uint32_t field : {static_cast<uint32_t>(stored.size()), static_cast<uint32_t>(body.size())}) put_u32(file, field);
    file.insert(file.end(), stored.begin(), stored.end());
    put_u32(file, static_cast<uint32_t>(::crc32(::crc32(0, nullptr, 0), file.data(), static_cast<uInt>(file.size()))));
    return file;
}

}  // namespace

void model_file_any_bytes(std::span<const uint8_t> data) {
    load_and_use(data);
    const std::vector<uint8_t> well_formed = made_well_formed(data);
    if (!well_formed.empty() && !std::equal(data.begin(), data.end(), well_formed.begin(), well_formed.end()))
        load_and_use(well_formed);
    const std::vector<uint8_t> compact = as_compact_body(data);
    if (!compact.empty()) load_and_use(compact);
}

}  // namespace tarvex::fuzz
