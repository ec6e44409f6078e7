#pragma once
// The model file: a model's content with what it takes to trust it.
//
//   offset  size  field (version 1)
//   0       8     magic 89 54 56 58 4d 0d 0a 1a ("\x89TVXM\r\n\x1a")
//   8       4     format version, 1
//   12      4     the model's id (model_id of the content)
//   16      4     W, the word list's length in bytes
//   20      4     R, the router text's length in bytes
//   24      W     the word list
//   24 + W  R     the router text
//   24+W+R  4     CRC-32 of every byte before it
//
//   offset  size  field (version 2: the same content, compact)
//   0       8     magic, as above
//   8       4     format version, 2
//   12      4     the model's id, the same as version 1 gives it
//   16      4     W, the word list's length in bytes, once expanded
//   20      4     R, the router text's length in bytes
//   24      4     S, the stored body's length in bytes
//   28      4     U, the body's length once inflated
//   32      S     the body as one zlib stream; inflated, it is the word
//                 list's description (compact_word_list.h), then the
//                 router text
//   32 + S  4     CRC-32 of every byte before it
//
//   offset  size  field (version 3: version 2 with starting counts)
//   0       8     magic, as above
//   8       4     format version, 3
//   12      4     the model's id (it covers the counts)
//   16      4     W, the word list's length in bytes, once expanded
//   20      4     R, the router text's length in bytes
//   24      4     C, the starting counts' length in bytes
//   28      4     S, the stored body's length in bytes
//   32      4     U, the body's length once inflated
//   36      S     the body as one zlib stream; inflated, the description,
//                 the router text, then the starting counts' text
//   36 + S  4     CRC-32 of every byte before it
//
// Integers are unsigned, little-endian. As in PNG's signature, the magic's
// first byte is not ASCII and its line-ending bytes show a file that went
// through a text-mode transfer.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "model/model.h"

namespace tarvex {

// The newest version model_to_bytes writes, for a model with starting
// counts; it writes version 2 for one without, and every older file is
// still read.
inline constexpr uint32_t model_file_version = 3;

// The most bytes a version 2 body may declare it inflates to. It bounds what
// a small file can make the reader allocate; a model whose body would be
// larger (many megabytes of its own entries) is written as version 1.
inline constexpr uint32_t max_inflated_body_bytes = 16u << 20;

// The model file's bytes. Writing them to a file is left to the caller (the
// Python module hands them to the writer every tarvex file goes through).
std::vector<uint8_t> model_to_bytes(const Model& model);

// Throws InvalidModel, saying what is wrong, for anything but a whole
// model file of a version this build reads whose checksum, id and content
// all hold. Every length is checked against the bytes at hand before
// anything is allocated for it.
Model model_from_bytes(std::span<const uint8_t> bytes);

// A file that could not be read: the system's error code and
// the path, for the caller to report as the system would.
class FileError : public std::system_error {
public:
    FileError(int error_number, std::filesystem::path path)
        : std::system_error(error_number, std::generic_category(), path.string()), path_(std::move(path)) {}
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Reads and checks a model file. The header is read first, so a file that
// is no model, or one larger than its header says, is refused before the
// rest is read. Throws FileError or InvalidModel.
Model load_model_file(const std::filesystem::path& path);

}  // namespace tarvex
