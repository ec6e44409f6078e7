#include "model/model.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>
#include <unordered_set>

#include "codec/compressor.h"
#include "codec/decompressor.h"
#include "codec/thread_workspace.h"
#include "model/crc32.h"
#include "router/router_state.h"
#include "vocab/builtin_tables.h"
#include "vocab/experts.h"

namespace tarvex {

// A model's content beside the codec tables built from it.
struct Model::Tables {
    Tables(ModelContent content_in, Vocabulary vocabulary, const RouterState& router, const StartingCounts& counts,
           const CodecSettings& settings = {})
        : content(std::move(content_in)), id(model_id(content)), codec(std::move(vocabulary), router, settings, counts) {}

    ModelContent content;
    uint32_t id;
    CodecTables codec;
};

namespace {

// Counted before the builder runs, so that a list too long for the slots is
// refused before its index is allocated.
void check_entry_count(std::string_view word_list) {
    const auto lines = static_cast<int64_t>(std::count(word_list.begin(), word_list.end(), '\n')) + 1;
    if (lines > max_model_entries)
        throw InvalidModel("the word list has " + std::to_string(lines) + " lines, more than the " +
                           std::to_string(max_model_entries) + " entries a model can address");
}

Vocabulary build_model_vocabulary(std::string_view word_list) {
    check_entry_count(word_list);
    std::ostream silent(nullptr);  // a model is built without console lines
    Vocabulary vocabulary;
    try {
        vocabulary = build_vocabulary(word_list, "the word list", silent);
    } catch (const std::length_error& e) {
        throw InvalidModel(e.what());
    }
    const int64_t ids = static_cast<int64_t>(vocabulary.id_to_word.size());
    if (ids > max_model_entries)
        throw InvalidModel("the word list makes " + std::to_string(ids) + " ids with the padding of its last expert, more than the " +
                           std::to_string(max_model_entries) + " a model can address");
    return vocabulary;
}

// The builder names the ids above the last entry "padding" + id. An entry
// of the same text would share its index key with one of them, and the
// larger id would take the key.
void check_padding_names(const Vocabulary& vocabulary) {
    if (vocabulary.word_to_id.size() == vocabulary.id_to_word.size()) return;
    std::unordered_set<std::string_view> entries;
    for (const std::string& word : vocabulary.id_to_word) {
        if (!entries.insert(word).second)
            throw InvalidModel("the word list holds \"" + word + "\", a name the builder gives one of its padding ids");
    }
}

RouterState parse_model_router(std::string_view text) {
    RouterState table;
    try {
        table = parse_router_state(text);
    } catch (const std::out_of_range&) {
        throw InvalidModel("the router table holds a count outside the 32-bit range");
    }
    const auto experts = static_cast<std::size_t>(vocabulary_expert_count);
    if (table.size() != experts)
        throw InvalidModel("the router table has " + std::to_string(table.size()) + " rows, not 32");
    for (std::size_t row = 0; row < experts; ++row) {
        if (table[row].size() != experts)
            throw InvalidModel("row " + std::to_string(row) + " of the router table has " +
                               std::to_string(table[row].size()) + " counts, not 32");
        // Counts start at 1 and only grow, or halve down to 1: a count of 0
        // or below is no state the router can be in.
        for (std::size_t column = 0; column < experts; ++column)
            if (table[row][column] < 1)
                throw InvalidModel("row " + std::to_string(row) + " of the router table has the count " +
                                   std::to_string(table[row][column]) + "; counts start at 1");
    }
    return table;
}

StartingCounts parse_model_counts(std::string_view text) {
    try {
        return parse_starting_counts(text);
    } catch (const InvalidStartingCounts& e) {
        throw InvalidModel(e.what());
    }
}

uint32_t crc_of_length(uint32_t crc, std::size_t size) {
    const auto length = static_cast<uint64_t>(size);
    std::array<char, 8> length_bytes{};
    for (std::size_t i = 0; i < length_bytes.size(); ++i)
        length_bytes[i] = static_cast<char>((length >> (8 * i)) & 0xff);
    return crc32_continued(crc, std::string_view(length_bytes.data(), length_bytes.size()));
}

}  // namespace

uint32_t model_id(const ModelContent& content) {
    // The word list's length goes first, so that moving bytes between the
    // two parts changes the id.
    uint32_t crc = crc_of_length(0, content.word_list.size());
    crc = crc32_continued(crc, content.word_list);
    crc = crc32_continued(crc, content.router_text);
    // Counts follow the router text's length, for the same reason; content
    // without them keeps the id it always had.
    if (content.starting_counts.empty()) return crc;
    crc = crc_of_length(crc, content.router_text.size());
    return crc32_continued(crc, content.starting_counts);
}

std::string model_id_text(uint32_t id) {
    std::array<char, 9> text{};
    std::snprintf(text.data(), text.size(), "%08x", static_cast<unsigned>(id));
    return std::string(text.data(), 8);
}

Model::Model(ModelContent content, const CodecSettings& settings) {
    // A model file stores both lengths in 32 bits.
    if (content.word_list.size() > UINT32_MAX || content.router_text.size() > UINT32_MAX)
        throw InvalidModel("the content is larger than a model file can hold");
    // The smallest part first: a model whose counts do not hold is refused
    // before its word list is built.
    const StartingCounts counts = parse_model_counts(content.starting_counts);
    Vocabulary vocabulary = build_model_vocabulary(content.word_list);
    check_padding_names(vocabulary);
    const RouterState router = parse_model_router(content.router_text);
    tables_ = std::make_shared<const Tables>(std::move(content), std::move(vocabulary), router, counts, settings);
}

namespace {
ModelContent builtin_content() { return ModelContent{embedded_word_list(), std::string(embedded_router_state), {}}; }
}  // namespace

Model Model::builtin() { return Model(builtin_content()); }

const Model& Model::shared_builtin() {
    static const Model model = builtin();
    return model;
}

Model Model::builtin_from_loaders(std::ostream& log) {
    Vocabulary vocabulary = load_vocabulary("", log);
    const RouterState router = load_router_state("", log);
    return Model(std::make_shared<const Tables>(builtin_content(), std::move(vocabulary), router, StartingCounts{}));
}

namespace {

// Runs call(workspace, i) for every item of a batch, each worker thread
// with one workspace for all its items: the calling thread lends its own,
// the others get one each for the batch.
template <class Workspace, class Call>
std::optional<BatchFailure> run_batch_with_workspaces(std::size_t count, unsigned threads, Call&& call) {
    ThreadWorkspace<Workspace> calling_thread;
    const unsigned workers = batch_workers(count, threads);
    std::vector<Workspace> helpers(workers > 1 ? workers - 1 : 0);
    return run_batch_on_workers(count, threads, [&](unsigned worker, std::size_t i) {
        call(worker == 0 ? *calling_thread : helpers[worker - 1], i);
    });
}

// The decompressor's workspace keeps its token records, about three and a
// half bytes a token, from call to call. After a text of more than this many bytes (so
// more than as many tokens, as each holds a byte), or a call that threw,
// they are given back: a kept workspace then holds at most a few MiB,
// like the compressor's, whatever came before.
constexpr std::size_t kept_decoded_text_bytes = std::size_t{512} << 10;

std::string decompress_in(std::span<const uint8_t> data, const CodecTables& tables, std::size_t max_length,
                          DecoderWorkspace& workspace) {
    std::string text;
    try {
        text = decompress_text(data, tables, max_length, workspace);
    } catch (...) {
        workspace.release();
        throw;
    }
    if (text.size() > kept_decoded_text_bytes) workspace.release();
    return text;
}

}  // namespace

std::vector<uint8_t> Model::compress(std::string_view text) const {
    ThreadWorkspace<CompressorWorkspace> workspace;
    return compress_text(text, tables_->codec, *workspace);
}

std::string Model::decompress(std::span<const uint8_t> data, std::size_t max_length) const {
    ThreadWorkspace<DecoderWorkspace> workspace;
    return decompress_in(data, tables_->codec, max_length, *workspace);
}

Model::Batch<std::vector<uint8_t>> Model::compress_many(std::span<const std::string_view> texts,
                                                      unsigned threads) const {
    Batch<std::vector<uint8_t>> batch;
    batch.results.resize(texts.size());
    batch.failure = run_batch_with_workspaces<CompressorWorkspace>(
        texts.size(), threads,
        [&](CompressorWorkspace& workspace, std::size_t i) { batch.results[i] = compress_text(texts[i], tables_->codec, workspace); });
    return batch;
}

Model::Batch<std::string> Model::decompress_many(std::span<const std::string_view> streams, unsigned threads,
                                                std::size_t max_length) const {
    Batch<std::string> batch;
    batch.results.resize(streams.size());
    batch.failure = run_batch_with_workspaces<DecoderWorkspace>(
        streams.size(), threads, [&](DecoderWorkspace& workspace, std::size_t i) {
            const std::string_view data = streams[i];
            batch.results[i] = decompress_in(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
                                             tables_->codec, max_length, workspace);
        });
    return batch;
}

const ModelContent& Model::content() const { return tables_->content; }
uint32_t Model::id() const { return tables_->id; }
const Vocabulary& Model::vocabulary() const { return tables_->codec.vocabulary(); }
const CodecTables& Model::codec_tables() const { return tables_->codec; }

}  // namespace tarvex
