#include "codec/text_room.h"

#include <algorithm>
#include <new>

#include "codec/decompressor.h"
#include "codec/stream_limits.h"

namespace tarvex {

namespace {

// A projection is held to this many times the room needed now: a stream
// whose first tokens are long (or that claims tokens it does not hold)
// cannot have the text reserve far more address space than it has earned.
// Room reserved is not memory until it is written, and a reservation the
// system refuses falls back to a doubling, so the bound is generous: the
// four books of the corpus 600 times over (700 MB from a stream of 360 KB)
// take their full room at their first move, at 2 MB, which 256 would not.
constexpr double most_room_per_room_needed = 4096;

}  // namespace

TextRoom::TextRoom(std::size_t max_length, std::size_t step_bytes)
    : max_length_(max_length),
      step_bytes_(step_bytes),
      ceiling_(max_length > SIZE_MAX - step_bytes ? SIZE_MAX : max_length + step_bytes) {}

void TextRoom::start(std::string& text, std::size_t expected, std::size_t token_count) {
    token_count_ = token_count;
    // From past half the ceiling a doubling would overshoot it: take the
    // ceiling at once, which a text that long then never leaves.
    text.reserve(expected > ceiling_ / 2 ? ceiling_ : expected);
    review(text, 0);
}

void TextRoom::review(std::string& text, std::size_t tokens) {
    if (text.size() > max_length_) throw OutputTooLong(max_length_);
    const std::size_t capacity = text.capacity();
    // A small string may grow by itself while its doubling stays below the
    // ceiling; once it is as large as a step, or past half the ceiling, it
    // grows here, before a step could need it to. After the last token no
    // step comes: the room it would need is never reserved.
    const bool grows_here = capacity >= step_bytes_ || capacity > ceiling_ / 2;
    if (grows_here && capacity - text.size() < step_bytes_ && tokens < token_count_) {
        // Without a limit the string may as well grow by itself, a doubling,
        // where the projection says the text fits: moving it now would be a
        // move it may never have needed.
        if (max_length_ == unlimited_length && tokens > 0 && projected_length(text.size(), tokens) <= static_cast<double>(capacity)) {
            watch_ = capacity;
            return;
        }
        grow(text, text.size() + step_bytes_, text.size(), tokens);
    }
    set_watch(text);
}

// The text's length as its `tokens` so far, of `length` bytes, project it:
// as many bytes a token for the rest.
double TextRoom::projected_length(std::size_t length, std::size_t tokens) const {
    return static_cast<double>(length) / static_cast<double>(tokens) * static_cast<double>(token_count_);
}

// Room for the projected length and an eighth more, for the ways the rest
// may differ, but no less than is needed and no more than
// most_room_per_room_needed times it.
std::size_t TextRoom::projected_room(std::size_t needed, std::size_t length, std::size_t tokens) const {
    if (tokens == 0 || tokens >= token_count_) return needed;
    const double projected = projected_length(length, tokens);
    const double room = std::min(projected + projected / 8, most_room_per_room_needed * static_cast<double>(needed));
    return room > static_cast<double>(needed) ? static_cast<std::size_t>(room) : needed;
}

// A doubling at least, or the projected room when that is more; whatever
// would pass half the ceiling goes to the ceiling instead. A new string,
// reserved then filled: reserving in place may round up to twice the old
// size.
void TextRoom::grow(std::string& text, std::size_t needed, std::size_t length, std::size_t tokens) const {
    const auto held = [this](std::size_t target) { return target > ceiling_ / 2 ? ceiling_ : target; };
    const std::size_t doubled = held(std::max(2 * text.capacity(), needed));
    const std::size_t projected = held(std::max(doubled, projected_room(needed, length, tokens)));
    std::string grown;
    try {
        grown.reserve(projected);
    } catch (const std::bad_alloc&) {
        // Address space the system will not lend so far ahead: the text
        // grows a doubling at a time, as it would have without the projection.
        if (projected == doubled) throw;
        grown.reserve(doubled);
    }
    grown.append(text);
    text = std::move(grown);
}

// Up to the watch, a step can neither pass max_length unseen (the step is
// checked after it) nor make the string grow past its room.
void TextRoom::set_watch(const std::string& text) {
    const std::size_t capacity = text.capacity();
    const std::size_t room_mark = capacity >= step_bytes_ ? capacity - step_bytes_ : capacity;
    watch_ = std::min(max_length_, room_mark);
}

}  // namespace tarvex
