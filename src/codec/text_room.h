#pragma once
// The room the decoder's text may take when the caller bounds its length.
//
// A string that grows a doubling at a time can hold twice what it needs,
// and a bound of max_length bytes is then a bound of nearly twice that in
// memory. Here the text grows within max_length plus one step: the decoder
// checks the length after each step, and a step adds at most a word and a
// separator. Growth stays with the string while a doubling cannot pass that
// ceiling; past it, the text is moved once into a string of exactly the
// ceiling, and then never grows again.
//
// Checking is one comparison a step: the text's size against a watch mark,
// below which neither the limit nor the room needs a look. Without a limit
// the mark is never reached and the string grows as any string does.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvex {

class TextRoom {
public:
    // `max_length`: the longest text the caller accepts (SIZE_MAX for any);
    // `step_bytes`: the most one step of the decoder may append.
    TextRoom(std::size_t max_length, std::size_t step_bytes);

    // Room for the `expected` bytes a text is likely to reach, held to the
    // ceiling; then the same checks as after a step.
    void start(std::string& text, std::size_t expected);

    // After a step: throws OutputTooLong past max_length, and makes sure the
    // next step cannot make the string grow past the ceiling.
    void after_step(std::string& text) {
        if (text.size() > watch_) [[unlikely]] review(text);
    }

    // Before appending `bytes` at once (a repeat), which the caller has
    // checked to stay within max_length.
    void make_room(std::string& text, std::size_t bytes) {
        if (text.capacity() - text.size() < bytes) [[unlikely]] make_more_room(text, bytes);
    }

private:
    void make_more_room(std::string& text, std::size_t bytes);
    void review(std::string& text);
    void grow(std::string& text, std::size_t needed) const;
    void set_watch(const std::string& text);

    std::size_t max_length_;
    std::size_t step_bytes_;
    std::size_t ceiling_;  // max_length plus a step: the most the text may ever hold
    std::size_t watch_ = 0;
};

}  // namespace tarvex
