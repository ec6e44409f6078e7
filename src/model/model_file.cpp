#include "model/model_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include "model/compact_word_list.h"
#include "model/crc32.h"
#include "model/deflated_body.h"

namespace tarvex {
namespace {

constexpr std::array<uint8_t, 8> magic{0x89, 'T', 'V', 'X', 'M', '\r', '\n', 0x1a};
constexpr std::size_t header_bytes_v1 = 24;
constexpr std::size_t header_bytes_v2 = 32;
constexpr std::size_t header_bytes_v3 = 36;
constexpr std::size_t checksum_bytes = 4;

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t get_u32(std::span<const uint8_t> bytes, std::size_t at) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= uint32_t{bytes[at + i]} << (8 * i);
    return value;
}

uint32_t crc32_of(std::span<const uint8_t> bytes) {
    return crc32_continued(0, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string_view as_view(std::span<const uint8_t> bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string as_string(std::span<const uint8_t> bytes) { return std::string(as_view(bytes)); }

// Owns a file descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// One read(), retried when a signal interrupts it; 0 at the end of the file.
std::size_t read_some(int fd, std::span<uint8_t> bytes, const std::filesystem::path& path) {
    for (;;) {
        const ssize_t got = ::read(fd, bytes.data(), bytes.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw FileError(errno, path);
    }
}

// Reads exactly bytes.size() bytes; false at an early end of file.
bool read_exactly(int fd, std::span<uint8_t> bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const std::size_t got = read_some(fd, bytes, path);
        if (got == 0) return false;
        bytes = bytes.subspan(got);
    }
    return true;
}

// The header's fields, as the versions lay them out.
struct Header {
    uint32_t version;
    uint32_t id;
    uint32_t word_list_bytes;
    uint32_t router_bytes;
    uint32_t counts_bytes;         // version 3 only
    uint32_t stored_body_bytes;    // versions 2 and 3
    uint32_t inflated_body_bytes;  // versions 2 and 3
};

std::size_t header_size(uint32_t version) {
    return version == 1 ? header_bytes_v1 : version == 2 ? header_bytes_v2 : header_bytes_v3;
}

void put_header(std::vector<uint8_t>& out, const Header& header) {
    out.assign(magic.begin(), magic.end());
    put_u32(out, header.version);
    put_u32(out, header.id);
    put_u32(out, header.word_list_bytes);
    put_u32(out, header.router_bytes);
    if (header.version == 3) put_u32(out, header.counts_bytes);
    if (header.version >= 2) {
        put_u32(out, header.stored_body_bytes);
        put_u32(out, header.inflated_body_bytes);
    }
}

std::vector<uint8_t> version_1_bytes(const Model& model) {
    const ModelContent& content = model.content();
    std::vector<uint8_t> out;
    out.reserve(header_bytes_v1 + content.word_list.size() + content.router_text.size() + checksum_bytes);
    put_header(out, {1, model.id(), static_cast<uint32_t>(content.word_list.size()),
                     static_cast<uint32_t>(content.router_text.size()), 0, 0, 0});
    out.insert(out.end(), content.word_list.begin(), content.word_list.end());
    out.insert(out.end(), content.router_text.begin(), content.router_text.end());
    put_u32(out, crc32_of(out));
    return out;
}

// Version 2, or 3 for a model with starting counts: version 2 readers
// then still read every model that has none.
std::vector<uint8_t> compact_bytes(const Model& model, std::string_view body) {
    const ModelContent& content = model.content();
    const uint32_t version = content.starting_counts.empty() ? 2 : 3;
    const std::string stored = deflated(body);
    std::vector<uint8_t> out;
    out.reserve(header_size(version) + stored.size() + checksum_bytes);
    put_header(out, {version, model.id(), static_cast<uint32_t>(content.word_list.size()),
                     static_cast<uint32_t>(content.router_text.size()),
                     static_cast<uint32_t>(content.starting_counts.size()), static_cast<uint32_t>(stored.size()),
                     static_cast<uint32_t>(body.size())});
    out.insert(out.end(), stored.begin(), stored.end());
    put_u32(out, crc32_of(out));
    return out;
}

}  // namespace

std::vector<uint8_t> model_to_bytes(const Model& model) {
    const ModelContent& content = model.content();
    const std::string body = describe_word_list(content.word_list) + content.router_text + content.starting_counts;
    // A body past the cap a reader enforces (only a list of many megabytes
    // of its own entries makes one) is written as version 1, which any
    // reader takes at the size of the file; version 1 has no room for
    // starting counts, and the trainer leaves them out of such a model.
    if (body.size() > max_inflated_body_bytes) {
        if (!content.starting_counts.empty())
            throw InvalidModel("a model with starting counts whose body takes more than " +
                               std::to_string(max_inflated_body_bytes) + " bytes cannot be stored");
        return version_1_bytes(model);
    }
    return compact_bytes(model, body);
}

namespace {

// Checks what the first header_bytes_v1 bytes can show: the version.
uint32_t checked_version(std::span<const uint8_t> start) {
    const uint32_t version = get_u32(start, 8);
    if (version < 1 || version > model_file_version)
        throw InvalidModel("model file version " + std::to_string(version) + " is not one this tarvex reads (1 to " +
                           std::to_string(model_file_version) + ")");
    return version;
}

// `bytes` holds at least header_size(version) bytes.
Header header_of(std::span<const uint8_t> bytes, uint32_t version) {
    Header header{version, get_u32(bytes, 12), get_u32(bytes, 16), get_u32(bytes, 20), 0, 0, 0};
    std::size_t at = header_bytes_v1;
    if (version == 3) {
        header.counts_bytes = get_u32(bytes, at);
        at += 4;
    }
    if (version >= 2) {
        header.stored_body_bytes = get_u32(bytes, at);
        header.inflated_body_bytes = get_u32(bytes, at + 4);
    }
    return header;
}

// The size of the whole file a header describes.
uint64_t described_size(const Header& header) {
    const uint64_t parts = header.version == 1 ? uint64_t{header.word_list_bytes} + header.router_bytes
                                               : uint64_t{header.stored_body_bytes};
    return header_size(header.version) + parts + checksum_bytes;
}

void check_magic(std::span<const uint8_t> start) {
    if (start.size() < magic.size() || !std::equal(magic.begin(), magic.end(), start.begin()))
        throw InvalidModel("not a tarvex model file (no model file magic number)");
}

void check_size(uint64_t actual, uint64_t described) {
    if (actual != described)
        throw InvalidModel("the file is " + std::to_string(actual) + " bytes but its header describes " +
                           std::to_string(described) + (described > actual ? ": it is cut short" : ": bytes follow its end"));
}

void check_checksum(uint32_t computed, uint32_t stored) {
    if (computed != stored) throw InvalidModel("checksum mismatch: the file is damaged");
}

// The checksum only shows the bytes were written as they are; the id shows
// they are the content it names.
Model model_of_content(uint32_t stored_id, ModelContent content) {
    const uint32_t content_id = model_id(content);
    if (content_id != stored_id)
        throw InvalidModel("the file names the model " + model_id_text(stored_id) + " but holds the model " +
                           model_id_text(content_id));
    return Model(std::move(content));
}

// A version 2 or 3 header's lengths, checked before anything is inflated:
// the body is capped, and the word list can be no longer than its
// description can make, so what a small file can make the reader hold is
// bounded too.
void check_body_lengths(const Header& header) {
    if (header.inflated_body_bytes > max_inflated_body_bytes)
        throw InvalidModel("the header declares a body of " + std::to_string(header.inflated_body_bytes) +
                           " bytes, more than the " + std::to_string(max_inflated_body_bytes) + " a model file may have");
    if (header.counts_bytes > max_starting_counts_bytes)
        throw InvalidModel("the header gives starting counts of " + std::to_string(header.counts_bytes) +
                           " bytes, more than the " + std::to_string(max_starting_counts_bytes) + " they can take");
    const uint64_t tail_bytes = uint64_t{header.router_bytes} + header.counts_bytes;
    if (tail_bytes > header.inflated_body_bytes)
        throw InvalidModel("the header gives a router text" + std::string(header.counts_bytes ? " and starting counts" : "") +
                           " of " + std::to_string(tail_bytes) + " bytes, more than its body of " +
                           std::to_string(header.inflated_body_bytes) + " bytes");
    const uint64_t most = max_expanded_word_list_bytes(header.inflated_body_bytes - tail_bytes);
    if (header.word_list_bytes > most)
        throw InvalidModel("the header gives a word list of " + std::to_string(header.word_list_bytes) +
                           " bytes, more than the " + std::to_string(most) + " its body can make");
}

// The content of a version 2 or 3 file whose size and checksum hold. The
// inflated body is let go before the model is built from the content.
ModelContent content_of_body(const Header& header, std::string_view stored) {
    check_body_lengths(header);
    const std::string body = inflated(stored, header.inflated_body_bytes);
    std::string_view rest = body;
    ModelContent content;
    content.word_list = expand_word_list(rest, header.word_list_bytes);
    if (content.word_list.size() != header.word_list_bytes)
        throw InvalidModel("the word list is " + std::to_string(content.word_list.size()) + " bytes, not the " +
                           std::to_string(header.word_list_bytes) + " its header gives");
    if (rest.size() != uint64_t{header.router_bytes} + header.counts_bytes)
        throw InvalidModel("the body holds " + std::to_string(rest.size()) + " bytes after the word list, not the " +
                           std::to_string(header.router_bytes) + " of router text" +
                           (header.version == 3 ? " and " + std::to_string(header.counts_bytes) + " of starting counts" : "") +
                           " its header gives");
    content.router_text = rest.substr(0, header.router_bytes);
    content.starting_counts = rest.substr(header.router_bytes);
    return content;
}

// Reads the next `size` bytes of the file into `out`; false at an early end
// of file. A file whose size was checked against the header is read in one
// allocation; anything else (a pipe has no size to check first) in pieces,
// so that memory follows the bytes that arrive rather than the header's claim.
bool read_part(int fd, std::string& out, std::size_t size, bool size_checked, const std::filesystem::path& path) {
    if (size_checked) {
        out.resize(size);
        return read_exactly(fd, std::span(reinterpret_cast<uint8_t*>(out.data()), size), path);
    }
    std::array<uint8_t, 1 << 16> piece{};
    while (out.size() < size) {
        const std::size_t got = read_some(fd, std::span(piece).first(std::min(piece.size(), size - out.size())), path);
        if (got == 0) return false;
        out.append(reinterpret_cast<const char*>(piece.data()), got);
    }
    return true;
}

[[noreturn]] void refuse_less_than_a_header(std::size_t size) {
    throw InvalidModel("the file is cut short: " + std::to_string(size) + " bytes, less than a header");
}

}  // namespace

Model model_from_bytes(std::span<const uint8_t> bytes) {
    check_magic(bytes);
    if (bytes.size() < header_bytes_v1 + checksum_bytes) refuse_less_than_a_header(bytes.size());
    const uint32_t version = checked_version(bytes);
    const std::size_t at = header_size(version);
    if (bytes.size() < at + checksum_bytes) refuse_less_than_a_header(bytes.size());
    const Header header = header_of(bytes, version);
    check_size(bytes.size(), described_size(header));
    const std::size_t checked = bytes.size() - checksum_bytes;
    check_checksum(crc32_of(bytes.first(checked)), get_u32(bytes, checked));
    if (version >= 2)
        return model_of_content(header.id, content_of_body(header, as_view(bytes.subspan(at, header.stored_body_bytes))));
    ModelContent content{as_string(bytes.subspan(at, header.word_list_bytes)),
                         as_string(bytes.subspan(at + header.word_list_bytes, header.router_bytes))};
    return model_of_content(header.id, std::move(content));
}

Model load_model_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError(errno, path);
    Descriptor file(fd);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) throw FileError(errno, path);
    if (S_ISDIR(status.st_mode)) throw FileError(EISDIR, path);

    std::array<uint8_t, header_bytes_v3> header_buffer{};
    if (!read_exactly(file.get(), std::span(header_buffer).first(magic.size()), path)) check_magic({});
    check_magic(header_buffer);
    if (!read_exactly(file.get(), std::span(header_buffer).subspan(magic.size(), header_bytes_v1 - magic.size()), path))
        throw InvalidModel("the file is cut short: less than a header");
    const uint32_t version = checked_version(header_buffer);
    const std::span<const uint8_t> header_bytes = std::span(header_buffer).first(header_size(version));
    if (!read_exactly(file.get(), std::span(header_buffer).subspan(header_bytes_v1, header_bytes.size() - header_bytes_v1), path))
        throw InvalidModel("the file is cut short: less than a header");
    const Header header = header_of(header_bytes, version);
    const uint64_t size = described_size(header);
    const bool size_checked = S_ISREG(status.st_mode);
    if (size_checked) check_size(static_cast<uint64_t>(status.st_size), size);
    // A version 1 file is read straight into the content, which the model
    // keeps: no copy of the whole file is ever held beside it.
    ModelContent content;
    std::string stored_body;
    const bool parts_read =
        version == 1 ? read_part(file.get(), content.word_list, header.word_list_bytes, size_checked, path) &&
                           read_part(file.get(), content.router_text, header.router_bytes, size_checked, path)
                     : read_part(file.get(), stored_body, header.stored_body_bytes, size_checked, path);
    std::array<uint8_t, checksum_bytes> checksum{};
    if (!parts_read || !read_exactly(file.get(), checksum, path))
        throw InvalidModel("the file is cut short: it ends before the size its header describes");
    std::array<uint8_t, 1 << 12> beyond{};
    if (const std::size_t got = read_some(file.get(), beyond, path)) check_size(size + got, size);
    uint32_t crc = crc32_of(header_bytes);
    for (std::string_view part : {std::string_view(content.word_list), std::string_view(content.router_text),
                                  std::string_view(stored_body)})
        crc = crc32_continued(crc, part);
    check_checksum(crc, get_u32(checksum, 0));
    if (version >= 2) content = content_of_body(header, stored_body);
    return model_of_content(header.id, std::move(content));
}

}  // namespace tarvex
