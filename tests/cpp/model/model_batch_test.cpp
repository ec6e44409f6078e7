#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "codec/compressor.h"
#include "codec/stream_error.h"
#include "model/model.h"

namespace tarvex {
namespace {

// The non-blank lines of some corpus books, each a text of its own: short
// and long, plain and punctuated, a few thousand of them.
std::vector<std::string> corpus_lines() {
    std::vector<std::string> lines;
    for (const char* name : {"alice29.txt", "asyoulik.txt"}) {
        std::ifstream in(std::string(TARVEX_CORPUS_DIR) + "/" + name, std::ios::binary);
        for (std::string line; std::getline(in, line);)
            if (line.find_first_not_of(" \t\r") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

std::vector<std::string_view> views_of(const std::vector<std::string>& texts) {
    return {texts.begin(), texts.end()};
}

std::string as_text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class ModelBatch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(lines.empty()) << "no corpus at " TARVEX_CORPUS_DIR;
        // With a workspace of their own: the calls under test reuse theirs.
        for (const std::string& line : lines) single_streams.push_back(as_text(compress_text(line, model.codec_tables())));
    }
    const Model model = Model::builtin();
    const std::vector<std::string> lines = corpus_lines();
    std::vector<std::string> single_streams;  // each line compressed alone, in a new workspace
};

TEST_F(ModelBatch, FourThreadsGiveTheSingleCallsResults) {
    const auto compressed = model.compress_many(views_of(lines), 4);
    ASSERT_FALSE(compressed.failure.has_value());
    ASSERT_EQ(compressed.results.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(as_text(compressed.results[i]), single_streams[i]) << i;

    const auto decompressed = model.decompress_many(views_of(single_streams), 4);
    ASSERT_FALSE(decompressed.failure.has_value());
    EXPECT_EQ(decompressed.results, lines);
}

// The single calls reuse their thread's workspace, batches one per worker,
// across texts long and short: one thread, a batch on one thread and one on
// several all give each text's own stream.
TEST_F(ModelBatch, ReusedWorkspacesGiveEachTextsOwnStream) {
    std::vector<std::string> texts(lines.begin(), lines.begin() + 200);
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    texts.insert(texts.begin() + 100, all);
    std::vector<std::string> fresh;
    for (const std::string& text : texts) fresh.push_back(as_text(compress_text(text, model.codec_tables())));
    for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(as_text(model.compress(texts[i])), fresh[i]) << i;
    for (const unsigned threads : {1u, 3u}) {
        const auto batch = model.compress_many(views_of(texts), threads);
        ASSERT_FALSE(batch.failure.has_value());
        for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(as_text(batch.results[i]), fresh[i]) << i;
        const auto back = model.decompress_many(views_of(fresh), threads);
        ASSERT_FALSE(back.failure.has_value());
        EXPECT_EQ(back.results, texts);
    }
}

TEST_F(ModelBatch, BatchesFromSeveralThreadsShareOneModel) {
    // Two callers, each with a pool of its own, the one compressing and the
    // other decompressing the same texts through the same tables.
    Model::Batch<std::vector<uint8_t>> compressed;
    Model::Batch<std::string> decompressed;
    {
        std::jthread compressing([&] { compressed = model.compress_many(views_of(lines), 3); });
        std::jthread decompressing([&] { decompressed = model.decompress_many(views_of(single_streams), 3); });
    }
    ASSERT_FALSE(compressed.failure.has_value());
    ASSERT_FALSE(decompressed.failure.has_value());
    for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(as_text(compressed.results[i]), single_streams[i]) << i;
    EXPECT_EQ(decompressed.results, lines);
}

TEST_F(ModelBatch, TheFirstDamagedStreamIsReportedAsTheSingleCallReportsIt) {
    std::vector<std::string> streams = single_streams;
    const std::size_t first = streams.size() / 2;
    // A cut stream and, later, one with a byte too many.
    streams[first].pop_back();
    streams[first + 7] += 'x';
    const auto batch = model.decompress_many(views_of(streams), 4);
    ASSERT_TRUE(batch.failure.has_value());
    EXPECT_EQ(batch.failure->index, first);

    std::string single_message;
    try {
        model.decompress(std::span(reinterpret_cast<const uint8_t*>(streams[first].data()), streams[first].size()));
    } catch (const CorruptStream& e) {
        single_message = e.what();
    }
    ASSERT_FALSE(single_message.empty()) << "the cut stream decoded";
    try {
        std::rethrow_exception(batch.failure->error);
    } catch (const CorruptStream& e) {
        EXPECT_EQ(e.what(), single_message);
    }
}

}  // namespace
}  // namespace tarvex
