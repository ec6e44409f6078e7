#include <gtest/gtest.h>

#include "common/temp_file.h"

#include <sstream>
#include <string>
#include <vector>

#include "codec/codec_tables.h"
#include "codec/compressor.h"
#include "codec/decompressor.h"
#include "router/router_state.h"
#include "vocab/token_length_limit.h"
#include "vocab/vocabulary.h"

namespace tarvex {
namespace {

class LongestEntry : public testing::TempFileTest {
protected:
    LongestEntry() : TempFileTest("tarvex_longest_entry_") {}
};

// The decoder keeps each token's word and separator lengths, and their sum,
// in 16 bits: the longest vocabulary word, alone and with the longest
// separator, decodes and is copied by repeats byte for byte, and repeats
// after such tokens find where they start.
TEST_F(LongestEntry, RoundTripsWithRepeats) {
    const std::string entry(max_token_bytes, 'q');
    std::ostringstream log;
    const CodecTables tables(load_vocabulary(write("hello\n" + entry + "\n"), log), load_router_state("", log));
    const std::string longest_separator(max_token_bytes, ' ');

    const std::string once_repeated = entry + " " + entry + " ";
    const std::vector<std::string> texts{
        once_repeated,
        entry + longest_separator + entry + longest_separator + entry,
        // A repeat that starts behind two of the longest tokens in its block.
        entry + longest_separator + entry + longest_separator + "hello world hello world",
    };
    for (const std::string& text : texts) {
        const std::vector<uint8_t> stream = compress_text(text, tables);
        const std::string back = decompress_text(stream, tables);
        EXPECT_EQ(back.size(), text.size());
        EXPECT_TRUE(back == text);
        if (text == once_repeated) {
            EXPECT_LT(stream.size(), 16u);  // coded from the vocabulary, not spelled out
        }
    }
}

}  // namespace
}  // namespace tarvex
