#include <gtest/gtest.h>

#include "common/temp_file.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "vocab/builtin_tables.h"
#include "vocab/token_length_limit.h"
#include "vocab/vocabulary.h"

namespace tarvex {
namespace {

struct Loaded {
    Vocabulary vocabulary;
    std::string log;
};

Loaded load(const std::string& path) {
    std::ostringstream log;
    Vocabulary vocabulary = load_vocabulary(path, log);
    return {std::move(vocabulary), log.str()};
}

// The embedded vocabulary takes a moment to build; the tests share one.
const Loaded& embedded() {
    static const Loaded loaded = load("");
    return loaded;
}

// A word-list file in the test's temporary folder, removed afterwards.
class WordListFile : public testing::TempFileTest {
protected:
    WordListFile() : TempFileTest("tarvex_words_") {}
};

TEST(EmbeddedVocabulary, ConsoleLinesAndShape) {
    EXPECT_EQ(embedded().log,
              "'' not found on disk. Loading embedded vocabulary chunks from binary...\n"
              "Loaded 63010 unique tokens (including N-Grams).\n"
              "Experts: 32 | Capacity/Exp: 1970\n");
    const Vocabulary& v = embedded().vocabulary;
    EXPECT_EQ(v.expert_count, 32);
    EXPECT_EQ(v.capacity_per_expert, 1970);
    EXPECT_EQ(v.id_to_word.size(), 63'040u);
    EXPECT_EQ(v.word_to_id.size(), 63'040u);
}

TEST(EmbeddedVocabulary, Ids) {
    const Vocabulary& v = embedded().vocabulary;
    const std::vector<std::pair<std::string, int32_t>> cases{
        {"of the", 0},     {"united states", 21}, {"have been", 36}, {"the", 37},
        {"a", 42},         {"i", 46},             {"what", 76},      {"ing", 77},
        {"ible", 84},      {"ity", 88},           {"ers", 89},       {"re", 96},
        {"was", 97},       {"is", 98},            {"had", 99},       {"which", 100},
        {"hello world", 5089}, {"martin luther", 17}, {"abraham lincoln", 19},
        {"apennine", 63'009}, {"padding63010", 63'010}, {"padding63039", 63'039},
    };
    for (const auto& [word, id] : cases) {
        EXPECT_EQ(v.word_to_id.find(word), id) << word;
        EXPECT_EQ(v.id_to_word[static_cast<std::size_t>(id)], word) << id;
    }
    // "hello world" lies in expert 2 at slot 1,149; the padding in expert 31.
    EXPECT_EQ(5089 / v.capacity_per_expert, 2);
    EXPECT_EQ(5089 % v.capacity_per_expert, 1149);
    EXPECT_EQ(63'039 / v.capacity_per_expert, 31);
    EXPECT_EQ(63'039 % v.capacity_per_expert, 1969);
    // Lookups are exact: callers lower-case first.
    EXPECT_EQ(v.word_to_id.find("The"), WordIndex::not_found);
    // The plain word is an ordinary list entry, apart from the padding.
    EXPECT_LT(v.word_to_id.find("padding"), 63'009);
}

TEST(EmbeddedVocabulary, IndexAndIdsAgreeEverywhere) {
    const Vocabulary& v = embedded().vocabulary;
    for (std::size_t id = 0; id < v.id_to_word.size(); ++id)
        ASSERT_EQ(v.word_to_id.find(v.id_to_word[id]), static_cast<int32_t>(id)) << v.id_to_word[id];
}

TEST(EmbeddedVocabulary, MissingFileFallsBackToTheEmbeddedList) {
    const Loaded loaded = load("/nonexistent/tarvex/words.txt");
    EXPECT_EQ(loaded.log.substr(0, loaded.log.find('\n') + 1),
              "'/nonexistent/tarvex/words.txt' not found on disk. Loading embedded vocabulary chunks from binary...\n");
    EXPECT_EQ(loaded.vocabulary.id_to_word, embedded().vocabulary.id_to_word);
}

TEST_F(WordListFile, EmptyFileHoldsOnlyTheTables) {
    for (const std::string content : {"", "\n\n", " \r\n  \n\r\r\n   "}) {
        const Loaded loaded = load(write(content));
        EXPECT_EQ(loaded.log, "Loaded 57 unique tokens (including N-Grams).\nExperts: 32 | Capacity/Exp: 2\n");
        const std::vector<std::string>& words = loaded.vocabulary.id_to_word;
        ASSERT_EQ(words.size(), 64u);
        EXPECT_TRUE(std::equal(builtin_ngrams.begin(), builtin_ngrams.end(), words.begin()));
        EXPECT_TRUE(std::equal(builtin_affixes.begin(), builtin_affixes.end(), words.begin() + 37));
        for (int32_t id = 57; id < 64; ++id)
            EXPECT_EQ(words[static_cast<std::size_t>(id)], "padding" + std::to_string(id));
        // Short lists put padding below the last expert: id 57 is expert 28.
        EXPECT_EQ(57 / loaded.vocabulary.capacity_per_expert, 28);
    }
}

TEST_F(WordListFile, LinesAreTrimmedLowerCasedAndDeduplicated) {
    const Vocabulary v = load(write("The\r\nthe \n  THE\nzebra\n\tWord\t \nword\nALPHA\xC3\x84\n  zebra  ")).vocabulary;
    // the, zebra, "\tword\t", word, "alpha\xC3\x84" plus 20 affixes and 37 N-Grams.
    EXPECT_EQ(v.id_to_word.size(), 32u * 2);
    EXPECT_EQ(v.word_to_id.find("the"), 37);
    EXPECT_EQ(v.word_to_id.find("zebra"), 58);
    EXPECT_EQ(v.word_to_id.find("\tword\t"), 59);  // tabs are kept at both ends
    EXPECT_EQ(v.word_to_id.find("word"), 60);
    EXPECT_EQ(v.word_to_id.find("alpha\xC3\x84"), 61);  // only ASCII letters change case
    EXPECT_EQ(v.id_to_word[62], "padding62");
}

TEST_F(WordListFile, TableEntriesComeFirstInTableOrder) {
    // 'what' precedes 'the' in the file but follows it in the common-word
    // table; common words the file lacks leave no gap. An affix or N-Gram
    // already in the file is not added twice.
    const Vocabulary v = load(write("zebra\nwhat\nre\nthe\nof the")).vocabulary;
    EXPECT_EQ(v.word_to_id.find("of the"), 0);
    EXPECT_EQ(v.word_to_id.find("the"), 37);
    EXPECT_EQ(v.word_to_id.find("what"), 38);
    EXPECT_EQ(v.word_to_id.find("ing"), 39);
    EXPECT_EQ(v.word_to_id.find("re"), 58);
    EXPECT_EQ(v.word_to_id.find("zebra"), 59);
    EXPECT_EQ(v.word_to_id.size(), 64u);  // 60 entries, 4 padding
}

TEST_F(WordListFile, PaddingThatEqualsAnEntryTakesTheLargerId) {
    // 58 entries: 'padding60' from the file gets id 57, then padding id 60
    // carries the same text and replaces it in the index.
    const Vocabulary v = load(write("padding60")).vocabulary;
    EXPECT_EQ(v.id_to_word[57], "padding60");
    EXPECT_EQ(v.id_to_word[60], "padding60");
    EXPECT_EQ(v.word_to_id.find("padding60"), 60);
    EXPECT_EQ(v.word_to_id.size(), 63u);
}

TEST_F(WordListFile, FullExpertsNeedNoPadding) {
    // 7 words and 57 table entries fill 32 experts of 2 exactly.
    const Vocabulary v = load(write("b\nc\nd\ne\nf\ng\nh\n")).vocabulary;
    EXPECT_EQ(v.capacity_per_expert, 2);
    EXPECT_EQ(v.id_to_word.size(), 64u);
    EXPECT_EQ(v.id_to_word.back(), "h");
}

TEST_F(WordListFile, EntriesLongerThanAWordCanBeAreRefusedByLine) {
    const std::string longest(max_token_bytes, 'x');
    // The trimmed entry counts, not the line.
    const Vocabulary v = load(write("a\n  " + longest + " \r\nb")).vocabulary;
    EXPECT_EQ(v.word_to_id.find(longest), 58);

    const std::string path = write("a\n\n" + longest + "y\nb");
    std::ostringstream log;
    try {
        load_vocabulary(path, log);
        FAIL() << "an entry of 32768 bytes was accepted";
    } catch (const std::length_error& error) {
        EXPECT_STREQ(error.what(), ("'" + path + "' line 3: an entry of 32768 bytes, more than the 32767 a word can have").c_str());
    }
    EXPECT_EQ(log.str(), "");  // no fallback to the embedded list
}

}  // namespace
}  // namespace tarvex
