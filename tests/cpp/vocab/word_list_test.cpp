// The committed word list is frozen data every stream depends on: these
// tests pin the properties the vocabulary's ids rely on, and that the
// build embeds exactly the committed bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vocab/builtin_tables.h"

namespace tarvex {
namespace {

std::string committed_list() {
    // Binary mode keeps line endings as stored, since sizes and the embedded copy are compared
    // byte for byte. A file that does not open reads as an empty string, which the size check then
    // reports.
    std::ifstream in(TARVEX_SOURCE_DIR "/src/vocab/word_list.txt", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What follows the last newline is kept as an entry too: two words with one newline between them
// give two entries, a further newline at the end gives a third, empty one, and an empty text gives
// a single empty entry.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

// Read once: the list is large and every test only reads it.
struct CommittedList {
    // Members are initialised in declaration order and each is built from the one before it, so
    // text, entries and positions must stay in this order.
    std::string text = committed_list();
    std::vector<std::string> entries = split_lines(text);
    std::unordered_map<std::string, std::size_t> positions = [this] {
        std::unordered_map<std::string, std::size_t> map;
        // emplace keeps the first index of a repeated entry and ignores later ones, so repeats
        // leave the map smaller than entries.
        for (std::size_t i = 0; i < entries.size(); ++i) map.emplace(entries[i], i);
        return map;
    }();

    // Gives the zero-based line of an entry, or npos when the list lacks it. As npos is the
    // largest size_t, a missing entry also fails a check for a position below some bound.
    std::size_t position(std::string_view entry) const {
        auto it = positions.find(std::string{entry});
        return it == positions.end() ? std::string::npos : it->second;
    }
};

const CommittedList& list() {
    static const CommittedList committed;
    return committed;
}

TEST(WordList, SizeAndDistinctEntries) {
    EXPECT_EQ(list().text.size(), 521'401u);
    EXPECT_EQ(list().entries.size(), 62'971u);
    EXPECT_EQ(list().positions.size(), list().entries.size()) << "repeated entries";
}

TEST(WordList, EveryEntryIsLowerCaseLettersWithinLength) {
    std::size_t multi_word = 0, apostrophes = 0, longest = 0;
    for (const std::string& entry : list().entries) {
        // front() and back() need a character to read, so an empty entry must end the test here.
        ASSERT_FALSE(entry.empty());
        ASSERT_NE(entry.front(), ' ') << entry;
        ASSERT_NE(entry.back(), ' ') << entry;
        ASSERT_EQ(entry.find("  "), std::string::npos) << entry;
        for (char c : entry) ASSERT_TRUE((c >= 'a' && c <= 'z') || c == ' ' || c == '\'') << entry;
        multi_word += entry.find(' ') != std::string::npos;
        apostrophes += entry.find('\'') != std::string::npos;
        longest = std::max(longest, entry.size());
    }
    EXPECT_EQ(multi_word, 51u);
    EXPECT_EQ(apostrophes, 2u);
    // The length of 'comprehensive overview detailing': 13 + 1 + 8 + 1 + 9.
    EXPECT_EQ(longest, 32u);
    EXPECT_EQ(list().position("comprehensive overview detailing"), 5038u);
    for (char letter = 'a'; letter <= 'z'; ++letter)
        EXPECT_NE(list().position(std::string(1, letter)), std::string::npos) << letter;
}

TEST(WordList, FixedEntriesAtTheirPlaces) {
    const std::vector<std::string> leading{
        "the", "of", "and", "to", "a", "in", "that", "i", "was", "he", "his", "with", "is", "it",
        "for", "as", "had", "you", "not", "be", "on", "at", "by", "her", "which", "have", "or", "from",
        "this", "but", "all", "him", "she", "were", "they", "my", "are", "so", "me", "their"};
    const std::vector<std::string> phrases{
        "hello world", "comprehensive overview detailing", "united states", "one of the actors",
        "sisters and brothers", "hello there", "i don't know", "let me know", "i want to",
        "do you want", "i have to", "a lot of", "i am going", "are you okay", "what are you",
        "i will be", "one of the", "out of the", "going to be", "i think i", "it is a",
        "how are you", "talk to you", "i love you", "what do you", "to do with", "as well as",
        "be able to", "i need to", "thank you for", "i mean i", "on the way", "be right back",
        "can you please", "at the same", "the end of", "is going to", "would like to", "to be a",
        "it was a", "i don't think", "you want to", "if you want", "i just wanted", "a bit of",
        "as soon as", "we need to", "you have to", "are we going", "i was just", "in front of"};
    EXPECT_TRUE(std::equal(leading.begin(), leading.end(), list().entries.begin()));
    // The 51 phrases fill positions 5037 to 5087. Each holds a space, so together with the count
    // of 51 above they are the list's only multi-word entries.
    EXPECT_TRUE(std::equal(phrases.begin(), phrases.end(), list().entries.begin() + 5037));
    EXPECT_EQ(list().entries.back(), "apennine");
}

// These overlaps fix the vocabulary's size (63,010) and the ids of every
// list entry, e.g. 'hello world' = 5,089.
TEST(WordList, OverlapWithTheBuiltinTables) {
    for (std::string_view word : builtin_common_words)
        EXPECT_LT(list().position(word), 140u) << word;

    std::size_t affixes_before_phrases = 0;
    for (std::string_view affix : builtin_affixes) {
        const std::size_t at = list().position(affix);
        const bool excluded = affix == "ible" || affix == "ity" || affix == "ers";
        // Checked both ways: one of the three turning up in the list fails as surely as another
        // affix going missing.
        EXPECT_EQ(at == std::string::npos, excluded) << affix;
        // The three missing affixes have position npos, so they add nothing here.
        affixes_before_phrases += at < 5037;
    }
    EXPECT_EQ(affixes_before_phrases, 5u);

    for (std::string_view ngram : builtin_ngrams)
        EXPECT_EQ(list().position(ngram) != std::string::npos, ngram == "united states") << ngram;
}

TEST(WordList, EmbeddedChunksJoinToTheCommittedFile) {
    std::vector<std::size_t> sizes;
    for (const char* chunk : word_list_chunks) sizes.push_back(std::char_traits<char>::length(chunk));
    // Parentheses matter: this is 32 elements of 16,000, where braces would give the two elements
    // 32 and 16,000. With the last chunk, 32 * 16,000 + 9,401 = 521,401, the size of the file.
    std::vector<std::size_t> expected(32, 16'000);
    expected.push_back(9'401);
    EXPECT_EQ(sizes, expected);

    const std::string joined = embedded_word_list();
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, half a megabyte each,
    // on a mismatch.
    EXPECT_TRUE(joined == list().text) << "rebuild after editing src/vocab/word_list.txt";

    // Entries straddle the seams, so no chunk is a list on its own.
    std::size_t seams_inside_entries = 0;
    // A seam is the index of a chunk's first byte, so seam - 1 is the last byte of the chunk
    // before. It cuts an entry only when neither byte is a newline; of the 32 seams from 16,000 to
    // 512,000, three touch one.
    for (std::size_t seam = 16'000; seam < joined.size(); seam += 16'000)
        seams_inside_entries += joined[seam - 1] != '\n' && joined[seam] != '\n';
    EXPECT_EQ(seams_inside_entries, 29u);
}

}  // namespace
}  // namespace tarvex
