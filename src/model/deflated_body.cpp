/*
 * Packs a byte string into a single zlib stream and unpacks one under a known size. Packing is one
 * call into a buffer sized for the worst case; unpacking loops through a fixed 64 KiB piece,
 * checking the running total before each append. Both directions share the window size, and both
 * release zlib's state through a scope guard, so a throw midway leaks nothing.
 */
#include "model/deflated_body.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>

#include "model/model.h"

namespace tarvex {
namespace {

constexpr int level = 9;
// Inflating with a smaller window than the stream was written with would be refused.
constexpr int window_bits = 15;  // a 32 KiB window, with the zlib header and trailer
constexpr int memory_level = 8;

Bytef* bytes_of(std::string_view text) {
    // zlib takes a non-const pointer but does not write through next_in.
    return reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
}

struct DeflateEnd {
    void operator()(z_stream* stream) const { deflateEnd(stream); }
};
struct InflateEnd {
    void operator()(z_stream* stream) const { inflateEnd(stream); }
};

}  // namespace

std::string deflated(std::string_view bytes) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, window_bits, memory_level, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::bad_alloc();
    // Set up only after init succeeds, as there is no state to end before that.
    const std::unique_ptr<z_stream, DeflateEnd> end(&stream);
    // The bodies written are far below 4 GiB (the writer caps them), so one
    // call takes the whole input.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = bytes_of(bytes);
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::logic_error("deflate did not finish within its bound");
    out.resize(stream.total_out);
    return out;
}

std::string inflated(std::string_view stored, uint64_t declared_bytes) {
    z_stream stream{};
    if (inflateInit2(&stream, window_bits) != Z_OK) throw std::bad_alloc();
    const std::unique_ptr<z_stream, InflateEnd> end(&stream);
    stream.next_in = bytes_of(stored);
    stream.avail_in = static_cast<uInt>(stored.size());
    std::string out;
    std::array<char, 1 << 16> piece{};
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(piece.data());
        stream.avail_out = static_cast<uInt>(piece.size());
        status = inflate(&stream, Z_NO_FLUSH);
        // When input runs out early, a further call makes no progress and gives Z_BUF_ERROR. A
        // stream asking for a preset dictionary also lands here, as Z_NEED_DICT.
        if (status != Z_OK && status != Z_STREAM_END) {
            if (status == Z_BUF_ERROR) throw InvalidModel("the body's zlib stream is cut short");
            throw InvalidModel(std::string("the body is not a valid zlib stream (") +
                               (stream.msg ? stream.msg : "zlib error " + std::to_string(status)) + ")");
        }
        const std::size_t got = piece.size() - stream.avail_out;
        // Tested before appending, so out never exceeds the declared size: with 100000 declared, a
        // first piece of 65536 leaves room for 34464 more.
        if (out.size() + got > declared_bytes)
            throw InvalidModel("the body inflates past the " + std::to_string(declared_bytes) +
                               " bytes its header declares");
        out.append(piece.data(), got);
    }
    // Input left after Z_STREAM_END lies beyond the Adler-32 trailer.
    if (stream.avail_in != 0)
        throw InvalidModel(std::to_string(stream.avail_in) + " bytes follow the body's zlib stream");
    if (out.size() != declared_bytes)
        throw InvalidModel("the body inflates to " + std::to_string(out.size()) + " bytes, not the " +
                           std::to_string(declared_bytes) + " its header declares");
    return out;
}

}  // namespace tarvex
