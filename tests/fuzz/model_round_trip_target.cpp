/*
 * Cuts one fuzz input into a model file and a text, and requires the model to give the text back
 * from the stream it compressed it to. Bytes that yield no model end the run quietly. Once a model
 * has loaded, a refused stream or a different text is thrown as a FuzzFinding.
 */
#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_targets.h"
#include "model/model.h"
#include "model/model_file.h"
#include "prefixed_input.h"
#include "well_formed_model_file.h"

namespace tarvex::fuzz {
namespace {

std::optional<Model> loaded(std::span<const uint8_t> model_bytes) {
    const std::vector<uint8_t> file = made_well_formed(model_bytes);
    if (file.empty()) return std::nullopt;
    try {
        return model_from_bytes(file);
    } catch (const InvalidModel&) {
        return std::nullopt;  // the loader's one way of saying no
    }
}

}  // namespace

void round_trip_with_any_model(std::span<const uint8_t> data) {
    const auto [model_length, rest] = split_prefixed(data);
    // The claimed length may exceed what is there: 500 claimed with 100 bytes left makes all 100
    // the model and leaves the text empty.
    const std::span<const uint8_t> model_bytes = rest.first(std::min<std::size_t>(model_length, rest.size()));
    const std::span<const uint8_t> text_bytes = rest.subspan(model_bytes.size());
    const std::string_view text(reinterpret_cast<const char*>(text_bytes.data()), text_bytes.size());
    const std::optional<Model> model = loaded(model_bytes);
    if (!model) return;
    const std::vector<uint8_t> stream = model->compress(text);
    const auto finding = [&](const std::string& what) {
        return FuzzFinding("a model of " + std::to_string(model->vocabulary().id_to_word.size()) + " ids, " + what +
                           " for " + std::to_string(text.size()) + " bytes of text");
    };
    std::string decoded;
    try {
        // The limit is the text's exact length, so a refusal for length is a finding too.
        decoded = model->decompress(stream, text.size());
    } catch (const std::exception& error) {
        throw finding("refused its own stream (" + std::string(error.what()) + ")");
    }
    if (decoded != text) throw finding("gave back " + std::to_string(decoded.size()) + " other bytes");
}

}  // namespace tarvex::fuzz
