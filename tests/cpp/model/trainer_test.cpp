#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "model/model_file.h"
#include "model/trainer.h"
#include "codec/starting_counts.h"
#include "router/router_state.h"

namespace tarvex {
namespace {

std::string corpus_text(const std::string& name) {
    std::ifstream in(std::string(TARVEX_CORPUS_DIR) + "/" + name, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> paragraphs(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        std::size_t end = text.find("\r\n\r\n");
        end = end == std::string_view::npos ? text.size() : end + 4;
        out.emplace_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return out;
}

std::vector<std::string> lines_of(std::string_view list) {
    std::vector<std::string> out;
    while (!list.empty()) {
        const std::size_t end = std::min(list.find('\n'), list.size());
        out.emplace_back(list.substr(0, end));
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    return out;
}

// Samples of every kind of separator and token, with phrases frequent
// enough to enter at the options below.
std::vector<std::string> messy_samples() {
    std::vector<std::string> samples;
    for (int i = 0; i < 40; ++i) {
        samples.push_back("Fixed bug #" + std::to_string(i % 7) + " in foo_bar.c (closes: #" + std::to_string(1000 + i) +
                          ").\r\n\tNew  upstream\treleasE;  new upstream release\n\nnew\u00a0upstream \u00a0 v2.0-1");
        samples.push_back("the cat sat on the mat.  The cat sat on the mat\t\tthe\vcat\fsat");
    }
    return samples;
}

TrainingOptions eager_phrases() {
    TrainingOptions options;
    options.phrase_min_count = 2;
    return options;
}

TEST(Trainer, SameSamplesAndOptionsGiveTheSameContent) {
    const std::vector<std::string> samples = messy_samples();
    const ModelContent first = train_model(samples, eager_phrases());
    EXPECT_EQ(train_model(samples, eager_phrases()), first);
    EXPECT_EQ(model_to_bytes(Model(train_model(samples, eager_phrases()))), model_to_bytes(Model(first)));
    // Options matter: a different one gives a different model.
    EXPECT_NE(train_model(samples), first);
}

// The content a trainer writes is part of every stream its model codes: it
// may not change. The long words make training cut words against entries of
// thousands of bytes. The ids of the content it writes for them since its
// models carry starting counts.
TEST(Trainer, ContentStaysWhatItWas) {
    std::vector<std::string> samples = messy_samples();
    EXPECT_EQ(model_id_text(model_id(train_model(samples, eager_phrases()))), "2593897b");
    samples.insert(samples.end(), 2, std::string(3000, 'x') + " end");
    std::string runs;
    for (int i = 0; i < 30; ++i) {
        for (int j = 0; j < 40; ++j) runs += "ab";
        runs += "c";
    }
    samples.push_back(std::string(2999, 'x') + " " + std::string(3001, 'y') + " " + runs + " " + std::string(40, 'x') + "q");
    EXPECT_EQ(model_id_text(model_id(train_model(samples, eager_phrases()))), "ec0357d7");
}

TEST(Trainer, OptionsOutOfRangeAreRefused) {
    const std::vector<std::pair<std::function<void(TrainingOptions&)>, std::string>> refused{
        {[](TrainingOptions& o) { o.min_count = 0; }, "min_count must be at least 1"},
        {[](TrainingOptions& o) { o.min_count = -5; }, "min_count must be at least 1"},
        {[](TrainingOptions& o) { o.max_entries = -1; }, "max_entries must not be negative"},
        {[](TrainingOptions& o) { o.phrase_min_count = 0; }, "phrase_min_count must be at least 1"},
        {[](TrainingOptions& o) { o.router_row_sum = 31; }, "router_row_sum must be between 32 and 128"},
        {[](TrainingOptions& o) { o.router_row_sum = 129; }, "router_row_sum must be between 32 and 128"},
    };
    const std::vector<std::string> samples{"the cat sat"};
    for (const auto& [change, message] : refused) {
        TrainingOptions options;
        change(options);
        try {
            train_model(samples, options);
            ADD_FAILURE() << message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    // The ends of each range are accepted.
    const std::vector<std::function<void(TrainingOptions&)>> accepted{
        [](TrainingOptions& o) { o.min_count = 1; },     [](TrainingOptions& o) { o.max_entries = 0; },
        [](TrainingOptions& o) { o.phrase_min_count = 1; }, [](TrainingOptions& o) { o.router_row_sum = 32; },
        [](TrainingOptions& o) { o.router_row_sum = 128; },
    };
    for (const auto& change : accepted) {
        TrainingOptions options;
        change(options);
        EXPECT_NO_THROW(Model(train_model(samples, options)));
    }
}

TEST(Trainer, EntriesHoldNoWhitespaceButSingleSpaces) {
    const ModelContent content = train_model(messy_samples(), eager_phrases());
    int phrases = 0;
    for (const std::string& entry : lines_of(content.word_list)) {
        EXPECT_EQ(entry.find_first_of("\t\r\n\v\f"), std::string::npos) << entry;
        EXPECT_EQ(entry.find("  "), std::string::npos) << entry;
        EXPECT_FALSE(entry.empty());
        EXPECT_NE(entry.front(), ' ') << entry;
        EXPECT_NE(entry.back(), ' ') << entry;
        phrases += entry.find(' ') != std::string::npos;
    }
    // Not vacuous: phrases were learnt, and the samples' own tokens lead.
    EXPECT_GT(phrases, 0);
    const std::vector<std::string> entries = lines_of(content.word_list);
    EXPECT_NE(std::find(entries.begin(), entries.end(), "new upstream release"), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "foo_bar"), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), ")."), entries.end());
}

TEST(Trainer, SamplesFullOfPaddingNamesStillMakeAModel) {
    std::vector<std::string> samples;
    for (int i = 0; i < 30; ++i)
        samples.push_back("padding58 Padding60 padding63 padding1000000 padding padding64 padding5");
    const ModelContent content = train_model(samples, eager_phrases());
    const Model model(content);  // throws InvalidModel on a collision
    for (const std::string& text : samples) EXPECT_EQ(model.decompress(model.compress(text)), text);
}

TEST(Trainer, RouterRowsStayWithinTheirSum) {
    for (const int32_t row_sum : {32, 64, 128}) {
        TrainingOptions options = eager_phrases();
        options.router_row_sum = row_sum;
        const RouterState router = parse_router_state(train_model(messy_samples(), options).router_text);
        ASSERT_EQ(router.size(), 32u);
        for (const std::vector<int32_t>& row : router) {
            int64_t sum = 0;
            for (const int32_t count : row) {
                EXPECT_GE(count, 1);
                sum += count;
            }
            EXPECT_LE(sum, row_sum);
        }
    }
}

TEST(Trainer, TrainedModelCodesTextsItWasNotTrainedOn) {
    const std::string book = corpus_text("alice29.txt");
    ASSERT_FALSE(book.empty()) << "no corpus at " TARVEX_CORPUS_DIR;
    const std::vector<std::string> all = paragraphs(book);
    ASSERT_GT(all.size(), 100u);
    const std::vector<std::string> first_half(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2));
    const Model model(train_model(first_half));

    std::vector<std::string> held_out(all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2), all.end());
    held_out.push_back(corpus_text("asyoulik.txt"));
    held_out.push_back(std::string("caf\xe9 \0\0 \xff\xfe NUL and bytes that are not UTF-8\n", 44));
    held_out.push_back("");
    held_out.push_back("   \n\t ");
    for (const std::string& text : held_out) ASSERT_EQ(model.decompress(model.compress(text)), text) << text.substr(0, 80);
}

// Counts are learned where they pay, and make texts the trainer never saw
// smaller than the same word list and router without them; off, or with too
// few samples to hold some out, the model has none.
TEST(Trainer, StartingCountsAreLearnedWhereTheyPay) {
    const std::vector<std::string> all = paragraphs(corpus_text("alice29.txt"));
    ASSERT_GT(all.size(), 100u) << "no corpus at " TARVEX_CORPUS_DIR;
    const auto middle = all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2);
    const std::vector<std::string> first_half(all.begin(), middle);
    const ModelContent content = train_model(first_half);
    ASSERT_FALSE(content.starting_counts.empty());
    const StartingCounts counts = parse_starting_counts(content.starting_counts);
    EXPECT_FALSE(counts.of(CodedModel::Byte).empty());

    TrainingOptions off;
    off.starting_counts = false;
    ModelContent without = train_model(first_half, off);
    EXPECT_EQ(without.starting_counts, "");
    EXPECT_EQ(without.word_list, content.word_list);
    EXPECT_EQ(without.router_text, content.router_text);
    EXPECT_EQ(train_model(std::span(first_half).first(49)).starting_counts, "");

    const Model with_counts(content);
    const Model without_counts(without);
    std::size_t with_bytes = 0, without_bytes = 0;
    for (auto paragraph = middle; paragraph != all.end(); ++paragraph) {
        const std::vector<uint8_t> stream = with_counts.compress(*paragraph);
        ASSERT_EQ(with_counts.decompress(stream), *paragraph);
        with_bytes += stream.size();
        without_bytes += without_counts.compress(*paragraph).size();
    }
    EXPECT_LT(static_cast<double>(with_bytes), 0.95 * static_cast<double>(without_bytes));
}

// The samples' own entries come in the order segmentation codes them, most
// often first, and a router row the samples never left takes the pooled
// transitions of the others rather than all ones.
TEST(Trainer, OwnEntriesByUseAndUnseenRowsPooled) {
    std::vector<std::string> samples;
    for (int i = 0; i < 20; ++i) samples.push_back("zyx zyx zyx zyx qwv. qwv");
    for (int i = 0; i < 30; ++i) samples.push_back("qwv");
    const ModelContent content = train_model(samples);
    const std::vector<std::string> entries = lines_of(content.word_list);
    // The samples hold qwv 70 times and zyx 80, but segmentation codes
    // "zyx zyx" as one phrase entry, leaving zyx itself coded less often.
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0], "qwv");
    // The samples leave a few experts only; no row is left at all ones.
    const RouterState router = parse_router_state(content.router_text);
    for (const std::vector<int32_t>& row : router) EXPECT_NE(row, std::vector<int32_t>(32, 1));
}

TEST(Trainer, NoSamplesGiveAValidModel) {
    for (const std::vector<std::string>& samples : {std::vector<std::string>{}, std::vector<std::string>{"", " \n"}}) {
        const Model model(train_model(samples));
        const std::string text = "The best of times, the worst of times.";
        EXPECT_EQ(model.decompress(model.compress(text)), text);
    }
}

}  // namespace
}  // namespace tarvex
