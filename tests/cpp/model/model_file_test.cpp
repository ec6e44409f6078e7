#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "model/model.h"
#include "model/model_file.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string uniform_router(const std::string& count, int rows = 32, int columns = 32) {
    std::string text = "[";
    for (int row = 0; row < rows; ++row) {
        text += row ? ", [" : "[";
        for (int column = 0; column < columns; ++column) text += (column ? ", " : "") + count;
        text += "]";
    }
    return text + "]";
}

// The router text with one count replaced.
std::string router_with(int row, int column, const std::string& count) {
    std::string text = "[";
    for (int r = 0; r < 32; ++r) {
        text += r ? ", [" : "[";
        for (int c = 0; c < 32; ++c) text += (c ? ", " : "") + (r == row && c == column ? count : std::string("1"));
        text += "]";
    }
    return text + "]";
}

const ModelContent small_content{"zebra\nquagga\nokapi quagga", uniform_router("2")};

uint32_t crc32_of(const Bytes& bytes, std::size_t size) {
    return static_cast<uint32_t>(::crc32(::crc32(0, nullptr, 0), bytes.data(), static_cast<uInt>(size)));
}

void put_u32(Bytes& bytes, std::size_t at, uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Makes the trailing checksum right for the bytes before it.
Bytes with_checksum(Bytes bytes) {
    put_u32(bytes, bytes.size() - 4, crc32_of(bytes, bytes.size() - 4));
    return bytes;
}

// A model file written here from the layout its header documents, with
// the right id and checksum, for content the model builder may refuse.
Bytes file_of(const ModelContent& content) {
    Bytes bytes{0x89, 'T', 'V', 'X', 'M', '\r', '\n', 0x1a};
    bytes.resize(24);
    put_u32(bytes, 8, 1);
    put_u32(bytes, 12, model_id(content));
    put_u32(bytes, 16, static_cast<uint32_t>(content.word_list.size()));
    put_u32(bytes, 20, static_cast<uint32_t>(content.router_text.size()));
    bytes.insert(bytes.end(), content.word_list.begin(), content.word_list.end());
    bytes.insert(bytes.end(), content.router_text.begin(), content.router_text.end());
    bytes.resize(bytes.size() + 4);
    return with_checksum(std::move(bytes));
}

TEST(ModelFile, LayoutIsTheDocumentedOne) {
    const Model model(small_content);
    EXPECT_EQ(model_to_bytes(model), file_of(small_content));
}

TEST(ModelFile, BytesToModelToBytesIsExact) {
    for (const Model& model : {Model(small_content), Model::builtin()}) {
        const Bytes bytes = model_to_bytes(model);
        const Model back = model_from_bytes(bytes);
        EXPECT_EQ(back.content(), model.content());
        EXPECT_EQ(back.id(), model.id());
        EXPECT_EQ(model_to_bytes(back), bytes);
    }
}

struct BadFile {
    std::string name;
    Bytes bytes;
    std::string message;  // after "invalid tarvex model: "
};

std::vector<BadFile> bad_files() {
    const Bytes good = file_of(small_content);
    const std::size_t size = good.size();
    const std::string described = "but its header describes " + std::to_string(size);
    auto changed = [&](std::function<void(Bytes&)> change) {
        Bytes bytes = good;
        change(bytes);
        return bytes;
    };
    const std::string no_magic = "not a tarvex model file (no model file magic number)";
    const std::string content_id = model_id_text(model_id(small_content));
    const std::string long_entry(32768, 'q');
    return {
        {"empty", {}, no_magic},
        {"part of the magic", Bytes(good.begin(), good.begin() + 5), no_magic},
        {"magic of a text-mode transfer", changed([](Bytes& b) { b.erase(b.begin() + 5); }), no_magic},
        {"magic's first byte", changed([](Bytes& b) { b[0] = 'T'; }), no_magic},
        {"magic alone", Bytes(good.begin(), good.begin() + 8), "the file is cut short: 8 bytes, less than a header"},
        {"less than a header and checksum", Bytes(good.begin(), good.begin() + 27),
         "the file is cut short: 27 bytes, less than a header"},
        {"version 2", changed([](Bytes& b) { put_u32(b, 8, 2); }),
         "model file version 2 is not one this tarvex reads (1)"},
        {"version 0", changed([](Bytes& b) { put_u32(b, 8, 0); }),
         "model file version 0 is not one this tarvex reads (1)"},
        {"cut by a byte", Bytes(good.begin(), good.end() - 1),
         "the file is " + std::to_string(size - 1) + " bytes " + described + ": it is cut short"},
        {"cut after the header", Bytes(good.begin(), good.begin() + 28),
         "the file is 28 bytes " + described + ": it is cut short"},
        {"a byte appended", changed([](Bytes& b) { b.push_back(0); }),
         "the file is " + std::to_string(size + 1) + " bytes " + described + ": bytes follow its end"},
        {"huge word list length", changed([](Bytes& b) { put_u32(b, 16, 0xffffffff); }),
         "the file is " + std::to_string(size) + " bytes but its header describes " +
             std::to_string(size - small_content.word_list.size() + 0xffffffffull) + ": it is cut short"},
        {"huge router length", changed([](Bytes& b) { put_u32(b, 20, 0xfffffff0); }),
         "the file is " + std::to_string(size) + " bytes but its header describes " +
             std::to_string(size - small_content.router_text.size() + 0xfffffff0ull) + ": it is cut short"},
        {"checksum", changed([](Bytes& b) { b.back() ^= 0x40; }), "checksum mismatch: the file is damaged"},
        {"a word list byte", changed([](Bytes& b) { b[25] ^= 1; }), "checksum mismatch: the file is damaged"},
        {"the id", with_checksum(changed([](Bytes& b) { b[12] ^= 1; })),
         "the file names the model " + model_id_text(model_id(small_content) ^ 1) + " but holds the model " +
             content_id},
        // The same bytes split differently between the parts are other content.
        {"a byte moved between the parts", with_checksum(changed([&](Bytes& b) {
             put_u32(b, 16, static_cast<uint32_t>(small_content.word_list.size() + 1));
             put_u32(b, 20, static_cast<uint32_t>(small_content.router_text.size() - 1));
         })),
         "the file names the model " + content_id + " but holds the model " +
             model_id_text(model_id({small_content.word_list + "[", small_content.router_text.substr(1)}))},
        // Content the codec cannot use, in files whose id and checksum hold.
        {"one line too many", file_of({std::string(static_cast<std::size_t>(max_model_entries), '\n'), uniform_router("1")}),
         "the word list has 1048577 lines, more than the 1048576 entries a model can address"},
        {"entry of 32,768 bytes", file_of({"zebra\n" + long_entry, uniform_router("1")}),
         "the word list line 2: an entry of 32768 bytes, more than the 32767 a word can have"},
        // 57 table entries and one line make 58 ids; padding fills 58 to 63.
        {"first padding name", file_of({"padding58", uniform_router("1")}),
         "the word list holds \"padding58\", a name the builder gives one of its padding ids"},
        {"last padding name, upper case", file_of({"PADDING63", uniform_router("1")}),
         "the word list holds \"padding63\", a name the builder gives one of its padding ids"},
        {"no router", file_of({"zebra", ""}), "the router table has 0 rows, not 32"},
        {"31 rows", file_of({"zebra", uniform_router("1", 31)}), "the router table has 31 rows, not 32"},
        {"33 rows", file_of({"zebra", uniform_router("1", 33)}), "the router table has 33 rows, not 32"},
        {"33 counts a row", file_of({"zebra", uniform_router("1", 32, 33)}),
         "row 0 of the router table has 33 counts, not 32"},
        {"count 0", file_of({"zebra", router_with(5, 7, "0")}),
         "row 5 of the router table has the count 0; counts start at 1"},
        {"count -1", file_of({"zebra", router_with(31, 31, "-1")}),
         "row 31 of the router table has the count -1; counts start at 1"},
        {"count 2^31", file_of({"zebra", router_with(0, 0, "2147483648")}),
         "the router table holds a count outside the 32-bit range"},
        {"count far below", file_of({"zebra", router_with(0, 0, "-99999999999999999999")}),
         "the router table holds a count outside the 32-bit range"},
    };
}

TEST(ModelFile, DamagedOrHostileFilesAreRefusedSayingWhy) {
    for (const BadFile& bad : bad_files()) {
        SCOPED_TRACE(bad.name);
        try {
            model_from_bytes(bad.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const InvalidModel& e) {
            EXPECT_EQ(std::string(e.what()), "invalid tarvex model: " + bad.message);
        }
    }
}

// A fresh folder in the system's temporary folder, removed afterwards.
class ModelFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("tarvex_model_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder_);
        fs::create_directory(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    const fs::path& folder() const { return folder_; }
    static void write(const fs::path& path, const Bytes& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }

private:
    fs::path folder_;
};

// The error a call throws, as errno and path.
template <typename Call>
std::pair<int, fs::path> file_error_of(Call call) {
    try {
        call();
    } catch (const FileError& e) {
        return {e.code().value(), e.path()};
    }
    return {0, {}};
}

// Writing files is the Python writer's work; loading reads what it wrote.
TEST_F(ModelFileOnDisk, LoadReadsWhatToBytesGives) {
    for (const Model& model : {Model(small_content), Model::builtin()}) {
        const fs::path path = folder() / "model.tvxm";
        write(path, model_to_bytes(model));
        const Model loaded = load_model_file(path);
        EXPECT_EQ(loaded.content(), model.content());
        EXPECT_EQ(loaded.id(), model.id());
    }
}

TEST_F(ModelFileOnDisk, LoadErrors) {
    const fs::path missing = folder() / "missing";
    EXPECT_EQ(file_error_of([&] { load_model_file(missing); }), std::make_pair(ENOENT, missing));
    EXPECT_EQ(file_error_of([&] { load_model_file(folder()); }), std::make_pair(EISDIR, folder()));

    const Bytes good = file_of(small_content);
    Bytes damaged = good;
    damaged[30] ^= 1;
    const std::vector<std::pair<Bytes, std::string>> refused{
        {{}, "not a tarvex model file"},
        {Bytes{'z', 'e', 'b', 'r', 'a', '\n'}, "not a tarvex model file"},
        {Bytes(good.begin(), good.begin() + 20), "cut short: less than a header"},
        {Bytes(good.begin(), good.end() - 1), ": it is cut short"},
        {damaged, "checksum mismatch: the file is damaged"},
    };
    for (const auto& [bytes, message] : refused) {
        write(folder() / "bad", bytes);
        try {
            load_model_file(folder() / "bad");
            ADD_FAILURE() << message;
        } catch (const InvalidModel& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
    // A header that claims four gigabytes is refused by the file's size.
    Bytes huge = good;
    put_u32(huge, 16, 0xffffffff);
    write(folder() / "bad", huge);
    EXPECT_THROW(
        {
            try {
                load_model_file(folder() / "bad");
            } catch (const InvalidModel& e) {
                EXPECT_NE(std::string(e.what()).find(": it is cut short"), std::string::npos) << e.what();
                throw;
            }
        },
        InvalidModel);
}

}  // namespace
}  // namespace tarvex
