#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "codec/codec_tables.h"
#include "codec/compressor.h"
#include "codec/decoder_workspace.h"
#include "codec/decompressor.h"
#include "common/codec_parts.h"

namespace tarvex {
namespace {

// What a call gives: its text, or the type and message of its error.
std::string outcome(const std::function<std::string()>& call) {
    try {
        return "text: " + call();
    } catch (const std::exception& error) {
        return std::string("error ") + typeid(error).name() + ": " + error.what();
    }
}

std::string repeated_prose(int copies) {
    std::string text;
    for (int i = 0; i < copies; ++i) {
        text += "The Queen said to the Hatter, \"Off with his head!\" and nobody moved. Chapter " +
                std::to_string(i) + "\n\tTHE END  of part " + std::to_string(i % 7) + ".\n";
    }
    return text;
}

// A workspace reused across texts of every size, damaged streams that throw
// part way, limits that refuse a text, and the empty stream, gives each
// call exactly what a fresh call gives: nothing an earlier call left (its
// models, its token records, the room they took) reaches the next.
TEST(DecoderWorkspace, ReusedAcrossTextsAndErrorsDecodesAsAFreshCall) {
    const CodecTables tables(testing::quiet_builtin_vocabulary(), testing::quiet_builtin_router());
    const std::vector<uint8_t> long_stream = compress_text(repeated_prose(400), tables);
    const std::vector<uint8_t> short_stream = compress_text("  Hello, World!  hello again.", tables);
    std::vector<uint8_t> damaged = long_stream;
    damaged[damaged.size() / 2] ^= 0x5a;
    std::vector<uint8_t> cut(long_stream.begin(), long_stream.end() - 3);
    struct Call {
        const std::vector<uint8_t>* stream;
        std::size_t max_length;
    };
    const std::vector<uint8_t> empty;
    const Call calls[] = {
        {&long_stream, unlimited_length}, {&short_stream, unlimited_length}, {&damaged, unlimited_length},
        {&short_stream, unlimited_length}, {&cut, unlimited_length}, {&long_stream, 1000},
        {&empty, unlimited_length}, {&long_stream, unlimited_length}, {&short_stream, 29},
        {&short_stream, 28},
    };
    DecoderWorkspace workspace;
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        const Call& call = calls[i];
        const std::string fresh = outcome([&] { return decompress_text(*call.stream, tables, call.max_length); });
        const std::string reused =
            outcome([&] { return decompress_text(*call.stream, tables, call.max_length, workspace); });
        EXPECT_EQ(reused, fresh) << "call " << i;
    }
    workspace.release();
    EXPECT_EQ(decompress_text(short_stream, tables, unlimited_length, workspace), "  Hello, World!  hello again.");
}

}  // namespace
}  // namespace tarvex
