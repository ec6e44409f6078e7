#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "text/case_class.h"
#include "text/repeat_matcher.h"
#include "text/tokenizer.h"
#include "text_test_support.h"
#include "vocab/experts.h"

namespace tarvex {
namespace {

// (position, distance, length); distance and length are 0 for a token coded on its own.
using Step = std::tuple<std::size_t, int32_t, int32_t>;

// The compressor's walk: one search per step, a repeat skips the tokens it covers.
std::vector<Step> walk(const std::vector<Token>& tokens) {
    RepeatHistory history;
    std::vector<Step> steps;
    for (std::size_t i = 0; i < tokens.size();) {
        const RepeatMatch m = find_repeat(tokens, i, history);
        if (m.found) {
            EXPECT_GE(m.length, 1);
            EXPECT_LE(m.length, m.distance);
            EXPECT_LE(static_cast<std::size_t>(m.distance), i);
            steps.emplace_back(i, m.distance, m.length);
            i += static_cast<std::size_t>(m.length);
        } else {
            steps.emplace_back(i, 0, 0);
            ++i;
        }
    }
    return steps;
}

std::vector<Step> walk(std::string_view text) { return walk(tokenize(text).tokens); }

std::string repeated(std::string_view unit, std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) s += unit;
    return s;
}

TEST(FindRepeat, WorkedExamples) {
    // The second 'cat' has a space after it, the last one has not; position 3
    // lay inside a repeat and was never recorded.
    EXPECT_EQ(walk("the cat the cat the cat"),
              (std::vector<Step>{{0, 0, 0}, {1, 0, 0}, {2, 2, 2}, {4, 2, 1}, {5, 0, 0}}));
    // Separators must match: 'end.' vs 'end\n'.
    EXPECT_EQ(walk("end. end\nend\n"), (std::vector<Step>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 1, 1}}));
    // Case matters.
    EXPECT_EQ(walk("The the the "), (std::vector<Step>{{0, 0, 0}, {1, 0, 0}, {2, 1, 1}}));
    // Among equal runs the nearest wins.
    EXPECT_EQ(walk("a b a c a "), (std::vector<Step>{{0, 0, 0}, {1, 0, 0}, {2, 2, 1}, {3, 0, 0}, {4, 2, 1}}));
}

TEST(FindRepeat, RunsDoubleUntilLongEnoughThenStayAt32) {
    const std::vector<Step> expected = {{0, 0, 0},     {1, 1, 1},     {2, 2, 2},     {4, 4, 4},
                                        {8, 8, 8},     {16, 16, 16},  {32, 32, 32},  {64, 32, 32},
                                        {96, 32, 32},  {128, 32, 32}, {160, 32, 32}, {192, 32, 8}};
    EXPECT_EQ(walk(repeated("w ", 200)), expected);
}

TEST(FindRepeat, LongEnoughStopsTheSearchButNotTheRun) {
    std::string half;
    for (int i = 0; i < 40; ++i) half.append("t").append(std::to_string(i)).append(" ");
    const std::vector<Step> steps = walk(half + half);
    ASSERT_EQ(steps.size(), 41u);
    EXPECT_EQ(steps.back(), Step(40, 40, 40));
}

TEST(FindRepeat, ExaminesOnlyThe128NewestCandidates) {
    // 'x A', then k times 'x B', then 'x A': only the oldest 'x' continues
    // with 'A', and it is reached only while it is among the 128 newest.
    for (const auto& [pairs, expected] : {std::pair{127, Step(256, 256, 2)}, std::pair{128, Step(258, 2, 1)}}) {
        const std::string text = "x A " + repeated("x B ", pairs) + "x A ";
        const std::vector<Token> tokens = tokenize(text).tokens;
        RepeatHistory history;
        RepeatMatch m;
        const std::size_t last_x = tokens.size() - 2;
        for (std::size_t i = 0; i <= last_x; ++i) m = find_repeat(tokens, i, history);
        EXPECT_EQ(Step(last_x, m.distance, m.length), expected) << pairs;
    }
}

TEST(FindRepeat, NeverReachesMoreThanTheWindowBack) {
    for (const auto& [gap, found] : {std::pair{std::size_t{2'000'000}, true}, std::pair{std::size_t{2'000'001}, false}}) {
        std::vector<Token> tokens(gap + 1, Token{"y", " "});
        tokens.front() = tokens.back() = Token{"x", " "};
        RepeatHistory history;
        EXPECT_FALSE(find_repeat(tokens, 0, history).found);
        const RepeatMatch m = find_repeat(tokens, gap, history);
        EXPECT_EQ(m.found, found) << gap;
        EXPECT_EQ(m.distance, found ? 2'000'000 : 0);
    }
}

// The search rules taken literally: a list of positions per word, oldest
// first, compared token by token.
std::vector<Step> reference_walk(const std::vector<Token>& tokens) {
    std::map<std::string_view, std::deque<std::size_t>> lists;
    std::vector<Step> steps;
    for (std::size_t a = 0; a < tokens.size();) {
        std::deque<std::size_t>& list = lists[tokens[a].word];
        const std::size_t lower_bound = a > 2'000'000 ? a - 2'000'000 : 0;
        while (!list.empty() && list.front() < lower_bound) list.pop_front();
        std::size_t best = 0;
        std::size_t distance = 0;
        std::size_t examined = 0;
        for (auto e = list.rbegin(); e != list.rend() && examined < 128; ++e, ++examined) {
            std::size_t i = 0;
            while (a + i < tokens.size() && *e + i < a && tokens[*e + i] == tokens[a + i]) ++i;
            if (i > best) {
                best = i;
                distance = a - *e;
                if (best >= 32) break;
            }
        }
        list.push_back(a);
        if (list.size() > 128) list.pop_front();
        steps.emplace_back(a, static_cast<int32_t>(distance), static_cast<int32_t>(best));
        a += best > 0 ? best : 1;
    }
    return steps;
}

// Few distinct words and separators, so that runs, near misses (same word,
// other separator) and lists longer than 128 are all common; and many
// distinct words, so that the rings grow, move and reuse their blocks.
TEST(FindRepeat, AgreesWithTheRulesOnRandomTokens) {
    std::vector<std::string> words = {"a", "b", "A", "ab", "", "c"};
    for (int i = 0; i < 2000; ++i) words.push_back("w" + std::to_string(i));
    static const std::string_view separators[] = {" ", "", "\n", "  "};
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        const std::size_t size = 1 + rng() % 4000;
        const std::size_t word_kinds = round % 3 == 2 ? words.size() : 1 + rng() % 6;
        const std::size_t separator_kinds = 1 + rng() % std::size(separators);
        std::vector<Token> tokens;
        for (std::size_t i = 0; i < size; ++i) {
            // Stretches copied from earlier give long runs of every length.
            if (i > 50 && rng() % 40 == 0) {
                const std::size_t from = rng() % i;
                for (std::size_t k = 0, n = rng() % 80; k < n && from + k < i; ++k) tokens.push_back(tokens[from + k]);
            }
            tokens.push_back(Token{words[rng() % word_kinds], separators[rng() % separator_kinds]});
        }
        const std::vector<Step> expected = reference_walk(tokens);
        ASSERT_EQ(walk(tokens), expected) << "round " << round;
    }
}

// More distinct tokens than two-byte codes hold, so that the search runs on
// four-byte codes, with runs from before the codes widened and after.
TEST(FindRepeat, AgreesWithTheRulesPastTwoByteCodes) {
    std::vector<std::string> words;
    for (int i = 0; i < 67'000; ++i) words.push_back("w" + std::to_string(i));
    std::mt19937 rng(8);
    std::vector<Token> tokens;
    for (const std::string& word : words) tokens.push_back(Token{word, " "});
    for (int i = 0; i < 3'000; ++i) {
        const std::size_t from = rng() % tokens.size();
        for (std::size_t k = 0, n = rng() % 40; k < n && from + k < tokens.size(); ++k) tokens.push_back(tokens[from + k]);
    }
    EXPECT_EQ(walk(tokens), reference_walk(tokens));
}

TEST(WordExpert, IsTheIdsExpertForCodableWordsElseEscape) {
    WordIndex index;
    index.assign("the", 5);
    index.assign("hello world", 9);
    index.assign("2024", 14);
    constexpr int32_t capacity = 4;
    const std::pair<std::string, int> cases[] = {
        {"the", 1},         {"The", 1},         {"THE", 1},          {"tHe", escape_expert},
        {"Hello World", 2}, {"hello World", escape_expert},          {"2024", 3},
        {"them", escape_expert},                {"", escape_expert},
    };
    for (const auto& [word, expert] : cases) EXPECT_EQ(word_expert(word, index, capacity), expert) << word;

    // The history's answer, cached per distinct word, is the same, whatever
    // order the words come in and however often.
    std::vector<Token> tokens;
    for (int round = 0; round < 2; ++round) {
        for (const auto& [word, expert] : cases) tokens.push_back(Token{word, " "});
    }
    RepeatHistory history;
    for (std::size_t i = tokens.size(); i-- > 0;) {
        EXPECT_EQ(history.word_expert(tokens, i, index, capacity), cases[i % std::size(cases)].second) << i;
    }
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const WordLookup lookup = history.look_up(tokens, i, index);
        EXPECT_EQ(lookup.id, index.find(to_lower(tokens[i].word))) << i;
        if (lookup.id == WordIndex::not_found) continue;
        EXPECT_EQ(lookup.case_class, case_class(tokens[i].word)) << i;
        EXPECT_EQ(lookup.has_case, has_case(tokens[i].word)) << i;
    }
}

}  // namespace
}  // namespace tarvex
