/*
 * Pins down the text form of a 32 x 32 table of counts and how it is parsed and loaded.
 * builtin_table() rebuilds the expected counts by hand and format() lays a table out as text, so
 * the embedded text is first checked without the parser. The parser is then held to its loose
 * grammar and its number limits, and the file tests write texts to disk and load them back.
 * Parsing accepts uneven rows and empty tables; it is loading that insists on the full shape.
 */
#include <gtest/gtest.h>

#include "common/temp_file.h"

#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>

#include "router/router_state.h"

namespace tarvex {
namespace {

RouterState builtin_table() {
    RouterState table(32, std::vector<int32_t>(32, 1));
    // Row, column and count of the entries that differ from 1.
    const int learnt[][3] = {{0, 0, 16}, {0, 2, 9},  {0, 4, 3},  {0, 16, 4},  {0, 31, 3},
                             {1, 0, 4},  {2, 0, 8},  {2, 31, 3}, {4, 0, 4},   {15, 16, 2},
                             {16, 0, 2}, {16, 2, 2}, {16, 4, 2}, {16, 15, 2}, {31, 1, 4}};
    for (const auto& [row, column, count] : learnt) table[row][column] = count;
    return table;
}

// The text layout of a table: "[[a, b], [c, d]]".
std::string format(const RouterState& table) {
    std::string text = "[";
    for (std::size_t r = 0; r < table.size(); ++r) {
        text += r ? ", [" : "[";
        for (std::size_t c = 0; c < table[r].size(); ++c) text += (c ? ", " : "") + std::to_string(table[r][c]);
        text += "]";
    }
    return text + "]";
}

TEST(EmbeddedRouterState, ExactTextAndValues) {
    // A row of one-digit counts takes 32 digits, 62 characters of separators and 2 brackets, 96 in
    // all. Thirty-two rows make 3072, the separators between them 62, the outer brackets 2, and
    // the one two-digit count, 16, adds the last character.
    EXPECT_EQ(embedded_router_state.size(), 3137u);
    EXPECT_EQ(embedded_router_state, format(builtin_table()));
    const RouterState table = parse_router_state(embedded_router_state);
    EXPECT_EQ(table, builtin_table());

    std::vector<int32_t> sums;
    for (const auto& row : table) sums.push_back(std::accumulate(row.begin(), row.end(), 0));
    // A row of ones sums to 32, and each larger count adds its excess: row 2 holds 8 and 3, so 32
    // + 7 + 2 = 41.
    std::vector<int32_t> expected(32, 32);
    expected[0] = 62;
    expected[1] = expected[4] = expected[31] = 35;
    expected[2] = 41;
    expected[15] = 33;
    expected[16] = 36;
    EXPECT_EQ(sums, expected);
}

TEST(ParseRouterState, LooseGrammar) {
    const std::vector<std::pair<std::string, RouterState>> cases{
        {"[[1, 2], [3]]", {{1, 2}, {3}}},
        {"[1, 2 [3, 4]]", {{3, 4}}},              // a "[" inside a row drops what came before
        {"5, 6]", {{5, 6}}},                      // numbers count without an opening bracket
        {"[7, 8", {}},                            // an unclosed row is dropped
        {"[1] 2 [3]", {{1}, {2, 3}}},             // after a row ends, "[" drops nothing
        {"[1, -2, 3-4]", {{1, -2, 3, -4}}},
        {"[1.5, +7]", {{1, 5, 7}}},
        {"[--5]", {{-5}}},
        {"[- 5, 9-]", {{5, 9}}},                  // a minus counts only right before a digit
        {"[]", {}},
        {"[[]]", {}},
        {"", {}},
        {"[007, 0]\n[\t1 2\r\n]", {{7, 0}, {1, 2}}},
        {"[1] [2]] ]x[3]", {{1}, {2}, {3}}},
        {"[-2147483648, 2147483647]", {{-2147483648, 2147483647}}},
    };
    for (const auto& [text, rows] : cases) EXPECT_EQ(parse_router_state(text), rows) << text;
}

TEST(ParseRouterState, NumbersOutsideInt32AreOutOfRange) {
    // One past each end of int32_t, then a number too large even for 64 bits. The wording of the
    // exception is part of the check, not just its type.
    for (const std::string text : {"[2147483648]", "[-2147483649]", "[1, 99999999999999999999]"}) {
        try {
            parse_router_state(text);
            ADD_FAILURE() << text << " parsed";
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(error.what(), "stoi argument out of range") << text;
        }
    }
}

class RouterStateFile : public testing::TempFileTest {
protected:
    RouterStateFile() : TempFileTest("tarvex_router_") {}
};

TEST(LoadRouterState, MissingFileWarnsAndUsesTheBuiltinTable) {
    for (const std::string path : {"", "/nonexistent/tarvex/router.txt"}) {
        std::ostringstream log;
        EXPECT_EQ(load_router_state(path, log), builtin_table());
        EXPECT_EQ(log.str(), "[WARN] Router state '" + path +
                                 "' not found on disk. Loading embedded router state from memory.\n");
    }
}

TEST_F(RouterStateFile, FullTableIsReadSilently) {
    RouterState table = builtin_table();
    // One count differs from the builtin table, so silently falling back to that table would fail
    // the comparison.
    table[7][9] = 40;
    std::ostringstream log;
    EXPECT_EQ(load_router_state(write(format(table)), log), table);
    EXPECT_EQ(log.str(), "");
}

TEST_F(RouterStateFile, OtherShapesAreRejected) {
    RouterState short_row = builtin_table();
    short_row[5].pop_back();
    // Too few rows, one row of 31 entries, and a file without rows. A file that exists but has the
    // wrong shape is an error, not a reason to use the builtin table.
    for (const std::string& text : {std::string{"[[16, 1, 9, 1], [4, 1, 1, 1]]"}, format(short_row), std::string{}}) {
        const std::string path = write(text);
        try {
            load_router_state(path);
            ADD_FAILURE() << "accepted " << text.substr(0, 40);
        } catch (const std::length_error& error) {
            EXPECT_NE(std::string(error.what()).find("not a 32 x 32 table"), std::string::npos) << error.what();
        }
    }
}

TEST_F(RouterStateFile, OutOfRangeNumberPropagates) {
    // This text also has the wrong shape, so getting out_of_range rather than length_error shows
    // that the number is rejected before the shape is checked.
    EXPECT_THROW(load_router_state(write("[[1, 4294967296]]")), std::out_of_range);
}

}  // namespace
}  // namespace tarvex
