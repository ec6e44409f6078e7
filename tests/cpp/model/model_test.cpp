#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec_tables.h"
#include "codec/compressor.h"
#include "common/codec_parts.h"
#include "model/model.h"
#include "router/router_state.h"
#include "vocab/builtin_tables.h"
#include "vocab/token_length_limit.h"
#include "vocab/vocabulary.h"

namespace tarvex {
namespace {

std::string corpus_text(const std::string& name) {
    std::ifstream in(std::string(TARVEX_CORPUS_DIR) + "/" + name, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A router table with every count `count`, but one transition made likely.
std::string uniform_router(const std::string& count) {
    std::string text = "[";
    for (int row = 0; row < 32; ++row) {
        text += row ? ", [" : "[";
        for (int column = 0; column < 32; ++column) text += (column ? ", " : "") + count;
        text += "]";
    }
    return text + "]";
}

const std::string sample_text =
    "Zebra zebra ZEBRA quagga, the okapi; 42 okapis & 7 quaggas.\n\n  The zebra ran. zebra-quagga!\t";

// The id of the first padding entry the builder gives a one-line list:
// every entry of the built-in tables plus the line itself come before it.
int32_t first_padding_id_of_a_one_line_list() {
    return static_cast<int32_t>(builtin_affixes.size() + builtin_ngrams.size()) + 1;
}

TEST(BuiltinModel, SameTablesAsTheLoadersAndSilent) {
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const Model model = Model::builtin();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    std::ostringstream log;
    const Vocabulary loaded = load_vocabulary("", log);
    const RouterState router = load_router_state("", log);
    EXPECT_EQ(model.vocabulary().id_to_word, loaded.id_to_word);
    EXPECT_EQ(model.vocabulary().capacity_per_expert, loaded.capacity_per_expert);
    EXPECT_EQ(model.vocabulary().expert_count, loaded.expert_count);
    EXPECT_EQ(parse_router_state(model.content().router_text), router);

    // The module's path goes through the loaders and says so, in the
    // loaders' own words; its content and id are the built-in model's.
    std::ostringstream module_log;
    const Model from_loaders = Model::builtin_from_loaders(module_log);
    EXPECT_EQ(module_log.str(), log.str());
    EXPECT_EQ(from_loaders.content(), model.content());
    EXPECT_EQ(from_loaders.id(), model.id());

    // Both code the corpus as compress_text does with the loaders' tables,
    // on its plain paths.
    const std::string text = corpus_text("alice29.txt");
    ASSERT_FALSE(text.empty()) << "no corpus at " TARVEX_CORPUS_DIR;
    const std::vector<uint8_t> expected = compress_text(text, CodecTables(loaded, router, testing::plain_settings()));
    EXPECT_EQ(model.compress(text), expected);
    EXPECT_EQ(from_loaders.compress(text), expected);
    EXPECT_EQ(model.decompress(expected), text);
}

TEST(Model, CodesAsCompressTextDoesWithTheSameTables) {
    const ModelContent content{"zebra\nquagga\nOkapi\nzebra quagga\n&\n42", uniform_router("3")};
    const Model model(content);
    std::ostream silent(nullptr);
    const Vocabulary vocabulary = build_vocabulary(content.word_list, "list", silent);
    const RouterState router = parse_router_state(content.router_text);
    EXPECT_EQ(model.vocabulary().id_to_word, vocabulary.id_to_word);

    const std::vector<uint8_t> expected = compress_text(sample_text, CodecTables(vocabulary, router, testing::plain_settings()));
    EXPECT_EQ(model.compress(sample_text), expected);
    EXPECT_EQ(model.decompress(expected), sample_text);
    // The tables differ from the built-in ones, and so does the stream.
    EXPECT_NE(Model::builtin().compress(sample_text), expected);
    EXPECT_EQ(model.content(), content);
    EXPECT_EQ(model.id(), model_id(content));
}

// A model with starting counts codes as tables with those counts do, from
// each call's start: one thread's workspace serves it, the same model
// without counts and the built-in tables in turn, and a new thread's
// workspace starts from its counts at its first call.
TEST(Model, StreamsStartFromTheModelsOwnCounts) {
    const ModelContent plain{"zebra\nquagga\nOkapi\nzebra quagga\n&\n42", uniform_router("3")};
    ModelContent counted = plain;
    counted.starting_counts = "kind 1 1 60 1\nlength 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 200";
    const Model without(plain);
    const Model with(counted);
    std::ostream silent(nullptr);
    const std::vector<uint8_t> expected =
        compress_text(sample_text, CodecTables(build_vocabulary(plain.word_list, "list", silent),
                                               parse_router_state(plain.router_text), testing::plain_settings(),
                                               parse_starting_counts(counted.starting_counts)));
    EXPECT_NE(without.compress(sample_text), expected);
    std::thread([&] { EXPECT_EQ(with.decompress(expected), sample_text); }).join();
    std::thread([&] { EXPECT_EQ(with.compress(sample_text), expected); }).join();
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(with.compress(sample_text), expected);
        EXPECT_EQ(with.decompress(expected), sample_text);
        EXPECT_EQ(without.decompress(without.compress(sample_text)), sample_text);
        EXPECT_EQ(Model::builtin().decompress(Model::builtin().compress(sample_text)), sample_text);
    }
}

TEST(Model, CopiesShareTheirTables) {
    const Model model(ModelContent{"zebra", uniform_router("1")});
    const Model copy = model;
    EXPECT_EQ(&copy.vocabulary(), &model.vocabulary());
    EXPECT_EQ(copy.compress(sample_text), model.compress(sample_text));
}

TEST(ModelId, CoversBothPartsAndWhereTheyMeet) {
    // Values from Python: zlib.crc32(len(W).to_bytes(8, 'little') + W + R).
    EXPECT_EQ(model_id(ModelContent{"", ""}), 0x6522df69u);
    EXPECT_EQ(model_id(ModelContent{"zebra", "[[1]]"}), 0x324632a5u);
    EXPECT_NE(model_id(ModelContent{"ab", "c"}), model_id(ModelContent{"a", "bc"}));
    // Starting counts follow len(R).to_bytes(8, 'little'); none, none of it.
    EXPECT_EQ(model_id(ModelContent{"zebra", "[[1]]", "kind 1 1 1 1"}), 0xf723ef81u);
    EXPECT_NE(model_id(ModelContent{"zebra", "[[1]]k", "ind 1 1 1 1"}), 0xf723ef81u);
    EXPECT_EQ(model_id_text(0x324632a5u), "324632a5");
    EXPECT_EQ(model_id_text(0x0000000fu), "0000000f");
}

// Content at the edges of what a model may hold: each builds, and codes a
// text back to itself.
TEST(Model, ContentAtTheLimitsWorks) {
    const int32_t first_padding = first_padding_id_of_a_one_line_list();
    const std::vector<std::pair<std::string, ModelContent>> cases{
        {"longest entry", {std::string(max_token_bytes, 'q'), uniform_router("1")}},
        {"padding name below the padding", {"padding" + std::to_string(first_padding - 1), uniform_router("1")}},
        {"padding name above the padding", {"padding64", uniform_router("1")}},
        {"largest counts", {"zebra", uniform_router("2147483647")}},
        {"router text in the loose grammar", {"zebra", "rows: " + uniform_router("+7") + " end"}},
        {"empty word list", {"", uniform_router("1")}},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        const Model model(content);
        for (const std::string& text : {sample_text, content.word_list + " " + content.word_list})
            EXPECT_EQ(model.decompress(model.compress(text)), text);
    }
}

TEST(Model, LargestWordListFillsEverySlot) {
    // Distinct entries that, with the 57 table entries, make exactly the
    // most ids a model can address: 32 experts of 32,768 slots, the last
    // slot being 32,767, the largest the slot model codes.
    const int64_t table_entries = static_cast<int64_t>(builtin_affixes.size() + builtin_ngrams.size());
    std::string list;
    for (int64_t i = 0; i < max_model_entries - table_entries; ++i) list += "w" + std::to_string(i) + "\n";
    const Model model(ModelContent{list, uniform_router("1")});
    ASSERT_EQ(model.vocabulary().capacity_per_expert, 32768);
    const std::string last = model.vocabulary().id_to_word.back();
    EXPECT_EQ(model.vocabulary().word_to_id.find(last), max_model_entries - 1);
    const std::string text = "w0 " + last + " w5 " + last + ". W1048000";
    EXPECT_EQ(model.decompress(model.compress(text)), text);

    // One entry more needs a 32,769th slot in every expert.
    list += "one-more";
    try {
        Model(ModelContent{list, uniform_router("1")});
        FAIL() << "a word list one id too long was accepted";
    } catch (const InvalidModel& e) {
        EXPECT_EQ(std::string(e.what()), "invalid tarvex model: the word list makes 1048608 ids with the padding of its "
                                         "last expert, more than the "
                                         "1048576 a model can address");
    }
}

}  // namespace
}  // namespace tarvex
