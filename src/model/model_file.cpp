#include "model/model_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <string_view>

#include "model/crc32.h"

namespace tarvex {
namespace {

constexpr std::array<uint8_t, 8> magic{0x89, 'T', 'V', 'X', 'M', '\r', '\n', 0x1a};
constexpr std::size_t header_bytes = 24;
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

std::string as_string(std::span<const uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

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

}  // namespace

std::vector<uint8_t> model_to_bytes(const Model& model) {
    const ModelContent& content = model.content();
    std::vector<uint8_t> out(magic.begin(), magic.end());
    out.reserve(header_bytes + content.word_list.size() + content.router_text.size() + checksum_bytes);
    put_u32(out, model_file_version);
    put_u32(out, model.id());
    put_u32(out, static_cast<uint32_t>(content.word_list.size()));
    put_u32(out, static_cast<uint32_t>(content.router_text.size()));
    out.insert(out.end(), content.word_list.begin(), content.word_list.end());
    out.insert(out.end(), content.router_text.begin(), content.router_text.end());
    put_u32(out, crc32_of(out));
    return out;
}

// Checks what the header alone can show and returns the size of the whole
// file it describes. `header` holds at least header_bytes bytes.
uint64_t described_size(std::span<const uint8_t> header) {
    const uint32_t version = get_u32(header, 8);
    if (version != model_file_version)
        throw InvalidModel("model file version " + std::to_string(version) + " is not one this tarvex reads (" +
                           std::to_string(model_file_version) + ")");
    return header_bytes + uint64_t{get_u32(header, 16)} + get_u32(header, 20) + checksum_bytes;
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

namespace {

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

}  // namespace

Model model_from_bytes(std::span<const uint8_t> bytes) {
    check_magic(bytes);
    if (bytes.size() < header_bytes + checksum_bytes)
        throw InvalidModel("the file is cut short: " + std::to_string(bytes.size()) + " bytes, less than a header");
    check_size(bytes.size(), described_size(bytes));
    const uint64_t word_list_bytes = get_u32(bytes, 16);
    const uint64_t router_bytes = get_u32(bytes, 20);
    const std::size_t checked = bytes.size() - checksum_bytes;
    check_checksum(crc32_of(bytes.first(checked)), get_u32(bytes, checked));
    ModelContent content{as_string(bytes.subspan(header_bytes, word_list_bytes)),
                         as_string(bytes.subspan(header_bytes + word_list_bytes, router_bytes))};
    return model_of_content(get_u32(bytes, 12), std::move(content));
}

Model load_model_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError(errno, path);
    Descriptor file(fd);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) throw FileError(errno, path);
    if (S_ISDIR(status.st_mode)) throw FileError(EISDIR, path);

    std::array<uint8_t, header_bytes> header{};
    if (!read_exactly(file.get(), std::span(header).first(magic.size()), path)) check_magic({});
    check_magic(header);
    if (!read_exactly(file.get(), std::span(header).subspan(magic.size()), path))
        throw InvalidModel("the file is cut short: less than a header");
    const uint64_t size = described_size(header);
    const bool size_checked = S_ISREG(status.st_mode);
    if (size_checked) check_size(static_cast<uint64_t>(status.st_size), size);
    // Read straight into the content, which the model keeps: no copy of the
    // whole file is ever held beside it.
    ModelContent content;
    std::array<uint8_t, checksum_bytes> checksum{};
    if (!read_part(file.get(), content.word_list, get_u32(header, 16), size_checked, path) ||
        !read_part(file.get(), content.router_text, get_u32(header, 20), size_checked, path) ||
        !read_exactly(file.get(), checksum, path))
        throw InvalidModel("the file is cut short: it ends before the size its header describes");
    std::array<uint8_t, 1 << 12> beyond{};
    if (const std::size_t got = read_some(file.get(), beyond, path)) check_size(size + got, size);
    const uint32_t crc = crc32_continued(crc32_of(header), content.word_list);
    check_checksum(crc32_continued(crc, content.router_text), get_u32(checksum, 0));
    return model_of_content(get_u32(header, 12), std::move(content));
}

}  // namespace tarvex
