#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "codec/decompressor.h"
#include "codec/stream_limits.h"
#include "codec/text_room.h"

namespace tarvex {
namespace {

constexpr std::size_t step_bytes = 65534;

struct Growth {
    std::size_t largest_capacity = 0;
    std::size_t final_size = 0;
    bool refused = false;
};

// Appends steps of random sizes up to step_bytes (and now and then a
// repeat-sized run within the limit) the way the decoder does, until the
// text passes max_length or reaches `target`.
Growth grow_text(std::size_t max_length, std::size_t expected, std::size_t target, unsigned seed) {
    std::mt19937_64 random(seed);
    TextRoom room(max_length, step_bytes);
    std::string text;
    room.start(text, expected, SIZE_MAX);
    Growth growth;
    std::size_t tokens = 0;
    try {
        while (text.size() < target) {
            if (random() % 8 == 0 && max_length != unlimited_length && text.size() < max_length) {
                const std::size_t run = 1 + random() % (max_length - text.size());
                tokens += 1 + run / 8;
                room.make_room(text, run, tokens);
                text.append(run, 'r');
            } else {
                const std::size_t sizes[] = {1, 7, 300, 40'000, step_bytes};
                text.append(sizes[random() % std::size(sizes)], 's');
                ++tokens;
            }
            growth.largest_capacity = std::max(growth.largest_capacity, text.capacity());
            room.after_step(text, tokens);
        }
    } catch (const OutputTooLong&) {
        growth.refused = true;
    }
    growth.final_size = text.size();
    return growth;
}

// Whatever the limit and the first guess, the string never holds more than
// max_length and one step, and the limit is enforced after every step.
TEST(TextRoom, NeverGrowsPastTheLimitAndAStep) {
    for (const std::size_t max_length : {std::size_t{0}, std::size_t{100}, std::size_t{70'000}, std::size_t{1} << 20,
                                         std::size_t{3'000'001}}) {
        for (const std::size_t expected : {std::size_t{0}, std::size_t{64}, max_length / 3, max_length}) {
            for (unsigned seed = 0; seed < 8; ++seed) {
                const Growth growth = grow_text(max_length, expected, SIZE_MAX, seed);
                EXPECT_TRUE(growth.refused);
                EXPECT_GT(growth.final_size, max_length);
                EXPECT_LE(growth.largest_capacity, max_length + step_bytes)
                    << "max_length " << max_length << ", expected " << expected << ", seed " << seed;
            }
        }
    }
}

// A text that is exactly as long as the limit, as a file's frame declares
// it, fits, and when the first guess covers it the string is never moved.
TEST(TextRoom, ATextOfExactlyTheLimitFitsInOneReservation) {
    const std::size_t max_length = 4 << 20;
    TextRoom room(max_length, step_bytes);
    std::string text;
    room.start(text, max_length, max_length / 1000);
    const char* const first = text.data();
    for (std::size_t tokens = 1; text.size() < max_length; ++tokens) {
        text.append(std::min<std::size_t>(1000, max_length - text.size()), 'x');
        room.after_step(text, tokens);
    }
    EXPECT_EQ(text.data(), first);
    EXPECT_LE(text.capacity(), max_length + step_bytes);
}

TEST(TextRoom, WithoutALimitTheTextGrowsFreely) {
    const Growth growth = grow_text(unlimited_length, 0, 10'000'000, 1);
    EXPECT_FALSE(growth.refused);
    EXPECT_GE(growth.final_size, 10'000'000u);
}

// Each move of the text holds it twice for a moment. Tokens of even length,
// as in most texts, project the whole text's length early: the text takes
// its full room while it is still short, and never moves again (nor at all
// when its first room holds it). Where the
// projection falls short (tokens far longer at the end than at the start)
// the text still grows a doubling at least at a time.
TEST(TextRoom, TheLastMoveComesWhileTheTextIsShort) {
    struct Case {
        const char* name;
        std::size_t max_length;
        std::size_t expected;
        std::size_t first_tokens, first_bytes;  // tokens of first_bytes each, then
        std::size_t last_tokens, last_bytes;    // tokens of last_bytes each
        std::size_t largest_moved;              // the longest text a move may copy
    };
    const std::size_t mib = std::size_t{1} << 20;
    const Case cases[] = {
        {"even, no limit", unlimited_length, 0, 2'000'000, 5, 0, 0, mib / 8},
        {"even, a good first guess", unlimited_length, 2 * mib, 2'000'000, 5, 0, 0, 2 * mib},
        {"even, within a step of its first guess", unlimited_length, 10'030'000, 2'000'000, 5, 0, 0, 0},
        {"even, a limit far off", 1'000 * mib, 64, 2'000'000, 5, 0, 0, mib / 8},
        {"long tokens at the end", unlimited_length, 0, 1'000'000, 2, 1'000, 30'000, 18 * mib},
    };
    for (const Case& c : cases) {
        TextRoom room(c.max_length, step_bytes);
        std::string text;
        const std::size_t token_count = c.first_tokens + c.last_tokens;
        room.start(text, c.expected, token_count);
        std::size_t largest_moved = 0;
        int moves = 0;
        for (std::size_t tokens = 1; tokens <= token_count; ++tokens) {
            const char* const before = text.data();
            const std::size_t length = text.size();
            text.append(tokens <= c.first_tokens ? c.first_bytes : c.last_bytes, 'x');
            room.after_step(text, tokens);
            if (text.data() != before) {
                largest_moved = std::max(largest_moved, length);
                ++moves;
            }
        }
        const std::size_t final_size = c.first_tokens * c.first_bytes + c.last_tokens * c.last_bytes;
        ASSERT_EQ(text.size(), final_size) << c.name;
        EXPECT_LE(largest_moved, c.largest_moved) << c.name;
        EXPECT_LE(moves, 24) << c.name;  // doublings from the small string's first 15 bytes, and a few more
        if (c.last_tokens == 0) {
            EXPECT_LE(text.capacity(), final_size + final_size / 8 + step_bytes) << c.name;
        }
    }
}

// A repeat reserves what it copies in one move, however much that is.
TEST(TextRoom, ARepeatTakesItsRoomInOneMove) {
    for (const std::size_t max_length : {unlimited_length, std::size_t{100'000'000}}) {
        TextRoom room(max_length, step_bytes);
        std::string text;
        room.start(text, 40, 1'000'000);
        text.append(33, 'w');
        room.after_step(text, 1);
        room.make_room(text, 33 * 999'999, 1'000'000);
        const char* const reserved = text.data();
        EXPECT_GE(text.capacity(), 33'000'000u);
        while (text.size() < 33'000'000) text.append(text, 0, std::min<std::size_t>(text.size(), 33'000'000 - text.size()));
        room.after_step(text, 1'000'000);
        EXPECT_EQ(text.data(), reserved) << max_length;
    }
}

}  // namespace
}  // namespace tarvex
