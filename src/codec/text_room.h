#pragma once
// The room the decoder's text grows in.
//
// A string that grows a doubling at a time moves its text each time, and
// the move holds the old text and its copy at once: the last one, made when
// the text is between half and all of its final length, costs up to that
// length again beside everything the decoder holds, far more than the text's
// own share of the peak. Here the room is reserved ahead, from what the
// tokens decoded so far project for the whole text (the header says how many
// tokens there are), so that a text of even words reaches its full room while
// it is still short, and moving it costs little. A repeat reserves all it
// copies at once, instead of doubling its way there. The room is only
// reserved, not touched, so room the text never fills costs address space,
// not memory.
//
// A caller that bounds the text's length bounds its room too: a bound of
// max_length bytes would otherwise be a bound of nearly twice that in
// memory. The text grows within max_length plus one step: the decoder
// checks the length after each step, and a step adds at most a word and a
// separator. Past half that ceiling, the text is moved once into a string
// of exactly the ceiling, and then never grows again.
//
// Checking is one comparison a step: the text's size against a watch mark,
// below which neither the limit nor the room needs a look.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvex {

class TextRoom {
public:
    // `max_length`: the longest text the caller accepts (unlimited_length for any);
    // `step_bytes`: the most one step of the decoder may append.
    TextRoom(std::size_t max_length, std::size_t step_bytes);

    // Room for the `expected` bytes a text is likely to reach, held to the
    // ceiling; then the same checks as after a step. `token_count`: the
    // tokens the text is made of, which projects its length from the tokens
    // decoded.
    void start(std::string& text, std::size_t expected, std::size_t token_count);

    // After a step, with `tokens` decoded: throws OutputTooLong past
    // max_length, and makes sure the next step cannot make the string grow
    // by itself.
    void after_step(std::string& text, std::size_t tokens) {
        if (text.size() > watch_) [[unlikely]] review(text, tokens);
    }

    // Before appending `bytes` at once (a repeat), which the caller has
    // checked to stay within max_length; `tokens` counts the repeat's own.
    void make_room(std::string& text, std::size_t bytes, std::size_t tokens) {
        if (text.capacity() - text.size() < bytes) [[unlikely]] grow(text, text.size() + bytes, text.size() + bytes, tokens);
    }

private:
    void review(std::string& text, std::size_t tokens);
    // Moves the text into room for `needed` bytes at least; `length` is the
    // text's length once its `tokens` are in.
    void grow(std::string& text, std::size_t needed, std::size_t length, std::size_t tokens) const;
    double projected_length(std::size_t length, std::size_t tokens) const;
    std::size_t projected_room(std::size_t needed, std::size_t length, std::size_t tokens) const;
    void set_watch(const std::string& text);

    std::size_t max_length_;
    std::size_t step_bytes_;
    std::size_t ceiling_;  // max_length plus a step: the most the text may ever hold
    std::size_t token_count_ = 0;
    std::size_t watch_ = 0;
};

}  // namespace tarvex
