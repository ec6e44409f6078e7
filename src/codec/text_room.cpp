#include "codec/text_room.h"

#include <algorithm>

#include "codec/decompressor.h"

namespace tarvex {

TextRoom::TextRoom(std::size_t max_length, std::size_t step_bytes)
    : max_length_(max_length),
      step_bytes_(step_bytes),
      ceiling_(max_length > SIZE_MAX - step_bytes ? SIZE_MAX : max_length + step_bytes) {}

void TextRoom::start(std::string& text, std::size_t expected) {
    if (max_length_ == SIZE_MAX) {
        text.reserve(expected);
        watch_ = SIZE_MAX;
        return;
    }
    // From past half the ceiling a doubling would overshoot it: take the
    // ceiling at once, which a text that long then never leaves.
    text.reserve(expected > ceiling_ / 2 ? ceiling_ : expected);
    review(text);
}

void TextRoom::make_more_room(std::string& text, std::size_t bytes) {
    if (max_length_ != SIZE_MAX) grow(text, text.size() + bytes);
}

void TextRoom::review(std::string& text) {
    if (text.size() > max_length_) throw OutputTooLong(max_length_);
    const std::size_t capacity = text.capacity();
    // A small string may grow by itself while its doubling stays below the
    // ceiling; once it is as large as a step, or past half the ceiling, it
    // grows here, before a step could need it to.
    const bool grows_here = capacity >= step_bytes_ || capacity > ceiling_ / 2;
    if (grows_here && capacity - text.size() < step_bytes_) grow(text, text.size() + step_bytes_);
    set_watch(text);
}

// A doubling that would pass half the ceiling goes to the ceiling instead.
// A new string, reserved then filled: reserving in place may round up to
// twice the old size.
void TextRoom::grow(std::string& text, std::size_t needed) const {
    std::size_t target = std::max(2 * text.capacity(), needed);
    if (target > ceiling_ / 2) target = ceiling_;
    std::string grown;
    grown.reserve(target);
    grown.append(text);
    text = std::move(grown);
}

// Up to the watch, a step can neither pass max_length unseen (the step is
// checked after it) nor make the string grow past the ceiling.
void TextRoom::set_watch(const std::string& text) {
    const std::size_t capacity = text.capacity();
    const std::size_t room_mark = capacity >= step_bytes_ ? capacity - step_bytes_ : capacity;
    watch_ = std::min(max_length_, room_mark);
}

}  // namespace tarvex
