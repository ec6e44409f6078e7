#pragma once
// The errors of the codec drivers, each a kind of its own, so that every
// face (the Python module, the SQLite extension) tells them apart by type
// and never by message:
//
//   CorruptStream   a stream the compressor could not have written, whatever
//                   gave it away: a header claiming lengths its bytes cannot
//                   hold, a payload cut, padded or not decoding to its end,
//                   values that would make the decoder read outside its
//                   tables. The decoder lets no other error out for damage.
//   OutputTooLong   a stream whose text is longer than the caller's max_length.
//   TextTooLong     a text the stream header cannot describe: the text is
//                   fine, only too large for one stream.
//
// All three are standard exceptions of the kinds callers caught before they
// had classes of their own: CorruptStream a std::invalid_argument, the other
// two std::length_error.

#include <cstddef>
#include <stdexcept>
#include <string>

namespace tarvex {

class CorruptStream : public std::invalid_argument {
public:
    // What gave the damage away, as the decoder found it.
    enum class Cause {
        // A value of the header or the payload that no stream holds.
        content,
        // A length the stream claims that its bytes, or the memory a text
        // can take, cannot hold: the header's token count or leading length.
        impossible_length,
    };

    explicit CorruptStream(const std::string& reason, Cause cause = Cause::content)
        : std::invalid_argument(prefix + reason), cause_(cause) {}

    // The message without the words every CorruptStream starts with.
    const char* reason() const noexcept { return what() + prefix_length; }
    Cause cause() const noexcept { return cause_; }

private:
    static constexpr char prefix[] = "corrupt tarvex stream: ";
    static constexpr std::size_t prefix_length = sizeof(prefix) - 1;
    Cause cause_;
};

class OutputTooLong : public std::length_error {
public:
    explicit OutputTooLong(std::size_t max_length)
        : std::length_error("the decompressed text is longer than max_length (" + std::to_string(max_length) +
                            " bytes)") {}
};

class TextTooLong : public std::length_error {
public:
    explicit TextTooLong(const std::string& reason) : std::length_error("text too long: " + reason) {}
};

}  // namespace tarvex
