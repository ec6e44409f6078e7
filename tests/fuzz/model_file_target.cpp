#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_targets.h"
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
