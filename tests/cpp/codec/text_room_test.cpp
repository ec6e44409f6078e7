#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "codec/decompressor.h"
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
    room.start(text, expected);
    Growth growth;
    try {
        while (text.size() < target) {
            if (random() % 8 == 0 && max_length != SIZE_MAX && text.size() < max_length) {
                const std::size_t run = 1 + random() % (max_length - text.size());
                room.make_room(text, run);
                text.append(run, 'r');
            } else {
                const std::size_t sizes[] = {1, 7, 300, 40'000, step_bytes};
                text.append(sizes[random() % std::size(sizes)], 's');
            }
            growth.largest_capacity = std::max(growth.largest_capacity, text.capacity());
            room.after_step(text);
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
    room.start(text, max_length);
    const char* const first = text.data();
    while (text.size() < max_length) {
        text.append(std::min<std::size_t>(1000, max_length - text.size()), 'x');
        room.after_step(text);
    }
    EXPECT_EQ(text.data(), first);
    EXPECT_LE(text.capacity(), max_length + step_bytes);
}

TEST(TextRoom, WithoutALimitTheTextGrowsFreely) {
    const Growth growth = grow_text(SIZE_MAX, 0, 10'000'000, 1);
    EXPECT_FALSE(growth.refused);
    EXPECT_GE(growth.final_size, 10'000'000u);
}

}  // namespace
}  // namespace tarvex
