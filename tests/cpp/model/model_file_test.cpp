/*
 * Pins down the model file format from three sides: what the writer produces, what the reader
 * accepts, and the exact words with which it refuses the rest. The helpers build files of versions
 * 1, 2 and 3 byte by byte without the writer, so writer and reader cannot drift together unseen.
 * Tables of bad files start mostly from a good one with a single change and, where the fault lies
 * behind the checksum, make the checksum right again so that the later check is reached. The
 * fixture near the end loads files from disk, where system errors are reported apart from bad
 * content.
 */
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
#include "model/trainer.h"
#include "vocab/builtin_tables.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The shape is a parameter because tables of 31 or 33 rows, or 33 columns, must be refused. With a
// one-digit count a row takes 96 bytes and the whole text 32 * 96 + 31 * 2 + 2 = 3136.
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
    // The count comes in as text because some of those tested, such as 2147483648 or
    // -99999999999999999999, fit no int32_t; the other 1023 counts are 1.
    std::string text = "[";
    for (int r = 0; r < 32; ++r) {
        text += r ? ", [" : "[";
        for (int c = 0; c < 32; ++c) text += (c ? ", " : "") + (r == row && c == column ? count : std::string("1"));
        text += "]";
    }
    return text + "]";
}

// Has no starting counts, so versions 1 and 2 can hold it. The list is 25 bytes with no line feed
// at its end, which makes a version 1 file of 24 + 25 + 3136 + 4 = 3189 bytes.
const ModelContent small_content{"zebra\nquagga\nokapi quagga", uniform_router("2")};

// The size is given apart from the bytes so that a file's last four bytes, where the result is
// stored, can stay out of the sum. The inner call with a null pointer returns zlib's starting
// value.
uint32_t crc32_of(const Bytes& bytes, std::size_t size) {
    return static_cast<uint32_t>(::crc32(::crc32(0, nullptr, 0), bytes.data(), static_cast<uInt>(size)));
}

// Little-endian whatever the host: (16 << 20) + 1 is stored as 01 00 00 01. The four bytes must
// exist already, since operator[] does not grow the vector.
void put_u32(Bytes& bytes, std::size_t at, uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Makes the trailing checksum right for the bytes before it.
Bytes with_checksum(Bytes bytes) {
    // Needs the four checksum bytes in place, whatever they hold; with fewer than four bytes in
    // all the subtraction would wrap around.
    put_u32(bytes, bytes.size() - 4, crc32_of(bytes, bytes.size() - 4));
    return bytes;
}

// A model file written here from the layout its header documents, with
// the right id and checksum, for content the model builder may refuse.
Bytes file_of(const ModelContent& content) {
    // A header of 24 bytes: the magic, then version, id, word list length and router length at
    // offsets 8, 12, 16 and 20. The two texts follow with no separator, so the lengths alone tell
    // where one ends and the other begins.
    Bytes bytes{0x89, 'T', 'V', 'X', 'M', '\r', '\n', 0x1a};
    bytes.resize(24);
    put_u32(bytes, 8, 1);
    // The id is computed from the content without building a Model, which lets this function write
    // files that the builder would refuse.
    put_u32(bytes, 12, model_id(content));
    put_u32(bytes, 16, static_cast<uint32_t>(content.word_list.size()));
    put_u32(bytes, 20, static_cast<uint32_t>(content.router_text.size()));
    bytes.insert(bytes.end(), content.word_list.begin(), content.word_list.end());
    bytes.insert(bytes.end(), content.router_text.begin(), content.router_text.end());
    // Room for the checksum, which has to be filled in last, once the bytes it covers are final.
    bytes.resize(bytes.size() + 4);
    return with_checksum(std::move(bytes));
}

Bytes as_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// zlib's one-call compress at level 9: the settings the writer fixes.
Bytes compressed(const std::string& body) {
    // Goes in as the room compress2 may use and comes out as the bytes it did use. compressBound
    // allows for the worst case, so the buffer is cut to size afterwards.
    uLongf size = compressBound(static_cast<uLong>(body.size()));
    Bytes out(size);
    // EXPECT rather than ASSERT, whose plain return would not compile in a function that returns a
    // value.
    EXPECT_EQ(compress2(out.data(), &size, reinterpret_cast<const Bytef*>(body.data()), static_cast<uLong>(body.size()), 9),
              Z_OK);
    out.resize(size);
    return out;
}

// A version 2 file written here from the documented layout: a header
// naming `content`, `stored` as its body, `inflated` the size it declares.
Bytes v2_file_of(const ModelContent& content, const Bytes& stored, std::size_t inflated) {
    // Eight header bytes more than version 1: the stored size at 24 and the inflated size at 28.
    // The lengths at 16 and 20 are still those of the full texts, although the body may describe
    // the word list by a rule instead of spelling it out.
    Bytes bytes{0x89, 'T', 'V', 'X', 'M', '\r', '\n', 0x1a};
    bytes.resize(32);
    put_u32(bytes, 8, 2);
    put_u32(bytes, 12, model_id(content));
    put_u32(bytes, 16, static_cast<uint32_t>(content.word_list.size()));
    put_u32(bytes, 20, static_cast<uint32_t>(content.router_text.size()));
    put_u32(bytes, 24, static_cast<uint32_t>(stored.size()));
    // Taken from the caller instead of being worked out here, so that a test can declare a size
    // the body does not inflate to.
    put_u32(bytes, 28, static_cast<uint32_t>(inflated));
    bytes.insert(bytes.end(), stored.begin(), stored.end());
    bytes.resize(bytes.size() + 4);
    return with_checksum(std::move(bytes));
}

Bytes v2_file_of(const ModelContent& content, const std::string& body) {
    // The form for a file whose declared size is the true one.
    return v2_file_of(content, compressed(body), body.size());
}

// Two entries of its own, then the built-in list: what training writes.
const ModelContent extends_builtin{"xqzv\nquuxly\n" + embedded_word_list(), uniform_router("3")};
// Rule 1 (the rest of the built-in list follows), two own entries, a tag 0 for each because it is
// spelled out, then the entries and the router text. The length 4 is needed because a C string
// would end at its first zero byte. This must stay below extends_builtin: globals of one source
// file are initialised in the order of their definitions.
const std::string extends_builtin_body = std::string("\x01\x02\x00\x00", 4) + "xqzv\nquuxly\n" + extends_builtin.router_text;

// A version 3 file written here from the documented layout.
Bytes v3_file_of(const ModelContent& content, const std::string& body) {
    const Bytes stored = compressed(body);
    Bytes bytes{0x89, 'T', 'V', 'X', 'M', '\r', '\n', 0x1a};
    // The length of the starting counts takes offset 24, which moves the stored and inflated sizes
    // to 28 and 32. A case that patches a header must therefore use the offsets of its own
    // version.
    bytes.resize(36);
    put_u32(bytes, 8, 3);
    put_u32(bytes, 12, model_id(content));
    put_u32(bytes, 16, static_cast<uint32_t>(content.word_list.size()));
    put_u32(bytes, 20, static_cast<uint32_t>(content.router_text.size()));
    put_u32(bytes, 24, static_cast<uint32_t>(content.starting_counts.size()));
    put_u32(bytes, 28, static_cast<uint32_t>(stored.size()));
    put_u32(bytes, 32, static_cast<uint32_t>(body.size()));
    bytes.insert(bytes.end(), stored.begin(), stored.end());
    bytes.resize(bytes.size() + 4);
    return with_checksum(std::move(bytes));
}

// The same with its own starting counts for two models: version 3.
const std::string some_counts = "kind 900 40 20 40\nslot 1 1 1 1 1 2 5 9 20 30 40 20 10 5 2 1";
// Has the word list and router of extends_builtin, so the same body serves both, here with the
// counts added at its end.
const ModelContent extends_builtin_with_counts{extends_builtin.word_list, extends_builtin.router_text, some_counts};

// The bytes of a version 3 file of extends_builtin with `counts`, as they
// are, whatever the id of counts that do not hold.
Bytes with_counts_file(const std::string& counts) {
    // The counts follow the router text with nothing between them. No Model is built from them, so
    // text that the reader must refuse can be written too.
    return v3_file_of({extends_builtin.word_list, extends_builtin.router_text, counts}, extends_builtin_body + counts);
}

TEST(ModelFile, LayoutIsTheDocumentedOne) {
    // Compares whole files, so the header, the description and the zlib settings must all match.
    // Reading the file back would not notice a change made to writer and reader alike.
    EXPECT_EQ(model_to_bytes(Model(extends_builtin)), v2_file_of(extends_builtin, extends_builtin_body));
    EXPECT_EQ(model_to_bytes(Model(extends_builtin_with_counts)), with_counts_file(some_counts));
}

// Content of every shape the writer tells apart: lists that end with the
// built-in rule (trained, with built-in entries among their own, with none
// of their own) and lists that do not (the rule's lines out of order, one
// missing, lines the builder trims or skips, nothing at all).
std::vector<ModelContent> contents_to_round_trip() {
    const std::string builtin = embedded_word_list();
    // The line feed between the parts belongs to neither, so the first line, a line feed and the
    // remainder put together give the built-in list again.
    const std::string first_line = builtin.substr(0, builtin.find('\n'));
    const std::string without_first = builtin.substr(first_line.size() + 1);
    const std::vector<std::string> samples{"The zebra and the quagga met the okapi at the okapi inn.",
                                           "Zebras, quaggas and okapis: the zebra and the quagga again."};
    // Lines the builder trims or skips are still part of the content, so the list with the spaces,
    // carriage return, blank lines and repeated lines has to come back byte for byte, not in a
    // tidied form.
    return {
        small_content,
        Model::builtin().content(),
        train_model(samples, TrainingOptions{}),
        extends_builtin,
        {"zebra\nokapi\n" + first_line + "\n" + without_first, uniform_router("1")},  // first line as an own entry
        {without_first + "\n" + first_line, uniform_router("1")},                    // out of the rule's order
        {without_first, uniform_router("1")},                                        // a line missing
        {"  Zebra \r\n\nzebra\n" + first_line + "\n" + first_line + "\n\n" + builtin, uniform_router("1")},
        {"", uniform_router("1")},
        extends_builtin_with_counts,
    };
}

// Version 3 only for a model with starting counts, so that a reader of
// version 2 still reads every model without them.
TEST(ModelFile, RoundTripsThroughVersion2Or3WithTheIdsOfVersion1) {
    for (const ModelContent& content : contents_to_round_trip()) {
        SCOPED_TRACE(content.word_list.substr(0, 40));
        const Model model(content);
        const Bytes bytes = model_to_bytes(model);
        // The low byte of the version, which is stored little-endian at offset 8.
        EXPECT_EQ(bytes[8], content.starting_counts.empty() ? 2 : 3);
        const Model back = model_from_bytes(bytes);
        EXPECT_EQ(back.content(), content);
        EXPECT_EQ(back.id(), model.id());
        // Writing what was read gives the same bytes, so loading a model and saving it again does
        // not change its file.
        EXPECT_EQ(model_to_bytes(back), bytes);
        // The version 1 layout has no field for counts: file_of would leave them out of the file
        // while the id was still computed from content that has them.
        if (!content.starting_counts.empty()) continue;
        // Version 1 of the same content still loads, to the same model.
        const Model from_v1 = model_from_bytes(file_of(content));
        EXPECT_EQ(from_v1.content(), content);
        EXPECT_EQ(from_v1.id(), model.id());
    }
}

TEST(ModelFile, AModelThatExtendsTheBuiltInListStoresOnlyItsOwnEntries) {
    const Bytes builtin = model_to_bytes(Model::builtin());
    const Bytes extended = model_to_bytes(Model(extends_builtin));
    // The 2000 bytes asked for below leave no room for the spelled-out list, which alone takes the
    // version 1 file of the same content past 500,000 bytes.
    EXPECT_LT(builtin.size(), 2000u);
    EXPECT_LT(extended.size(), 2000u);
    EXPECT_GT(file_of(extends_builtin).size(), 500'000u);
}

// One refusal and the words expected for it. The message is compared in full, so new wording in
// the reader has to be repeated in these tables; the name just labels a failure.
struct BadFile {
    std::string name;
    Bytes bytes;
    std::string message;  // after "invalid tarvex model: "
};

// The order of the reader's checks shows in which cases repair the checksum. Magic, least size,
// version and total length are judged before it, so those cases leave it stale; the id and the
// content are judged after it, so their files carry a right one.
std::vector<BadFile> bad_files() {
    const Bytes good = file_of(small_content);
    const std::size_t size = good.size();
    const std::string described = "but its header describes " + std::to_string(size);
    // Works on a copy, so the cases cannot affect each other, and leaves the old checksum in
    // place; a case that needs it right wraps the result in with_checksum.
    auto changed = [&](std::function<void(Bytes&)> change) {
        Bytes bytes = good;
        change(bytes);
        return bytes;
    };
    const std::string no_magic = "not a tarvex model file (no model file magic number)";
    const std::string content_id = model_id_text(model_id(small_content));
    // One byte more than the 32767 an entry may have.
    const std::string long_entry(32768, 'q');
    // The boundaries are exact: 27 bytes are one less than header and checksum together, while 28
    // pass that check and fail on the length described. The described length must be added up in
    // more than 32 bits: 3189 - 25 + 4294967295 = 4294970459 would wrap to 3163, and the file
    // would seem too long instead of cut short. In the content cases, 1048576 line feeds make
    // 1048577 lines, since the last line needs none.
    return {
        {"empty", {}, no_magic},
        {"part of the magic", Bytes(good.begin(), good.begin() + 5), no_magic},
        {"magic of a text-mode transfer", changed([](Bytes& b) { b.erase(b.begin() + 5); }), no_magic},
        {"magic's first byte", changed([](Bytes& b) { b[0] = 'T'; }), no_magic},
        {"magic alone", Bytes(good.begin(), good.begin() + 8), "the file is cut short: 8 bytes, less than a header"},
        {"less than a header and checksum", Bytes(good.begin(), good.begin() + 27),
         "the file is cut short: 27 bytes, less than a header"},
        {"version 4", changed([](Bytes& b) { put_u32(b, 8, 4); }),
         "model file version 4 is not one this tarvex reads (1 to 3)"},
        {"version 0", changed([](Bytes& b) { put_u32(b, 8, 0); }),
         "model file version 0 is not one this tarvex reads (1 to 3)"},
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
             // Lengths of 26 and 3135 in place of 25 and 3136 keep the total at 3189, so the
             // length check passes. The id is what gives the change away, which is why it has to
             // depend on where the parts split and not just on their joined bytes.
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

// Seven bits to a byte, lowest first, with the high bit set while more follow: 1048577 becomes 81
// 80 40. Zero still takes one byte, because the last push is outside the loop.
std::string varint(uint64_t value) {
    std::string out;
    for (; value >= 0x80; value >>= 7) out.push_back(static_cast<char>(0x80 | (value & 0x7f)));
    out.push_back(static_cast<char>(value));
    return out;
}

std::size_t builtin_line_count() {
    const std::string builtin = embedded_word_list();
    // The last line has no line feed after it, hence the one added. Lines are numbered from 0, so
    // the highest valid number is this count less one.
    return static_cast<std::size_t>(std::count(builtin.begin(), builtin.end(), '\n')) + 1;
}

// Version 2 files: the header's lengths, the zlib stream, the description.
std::vector<BadFile> bad_v2_files() {
    // The sizes below are derived from the content, so the expected messages follow the built-in
    // list if it changes. The body itself is 4 + 12 + 3136 = 3152 bytes: rule, count and tags, the
    // two own entries, the router text.
    const Bytes good = v2_file_of(extends_builtin, extends_builtin_body);
    const std::size_t size = good.size();
    const std::size_t body = extends_builtin_body.size();
    const std::size_t router = extends_builtin.router_text.size();
    const std::size_t word_list = extends_builtin.word_list.size();
    const std::string described = "but its header describes " + std::to_string(size);
    // Unlike its namesake in bad_files, this one repairs the checksum, so that the changed header
    // field is what the reader objects to. Cases meant to fail on the file's length or checksum
    // edit a copy directly.
    auto changed = [&](std::function<void(Bytes&)> change) {
        Bytes bytes = good;
        change(bytes);
        return with_checksum(std::move(bytes));
    };
    // A description alone, with no router text after it.
    auto description = [](const std::string& bytes) { return v2_file_of({"", ""}, bytes); };
    // Files made by the description lambda declare an empty word list and an empty router text, so
    // a fault in the description has to be reported before those lengths are compared with what
    // was read.
    const std::size_t lines = builtin_line_count();
    // The most the header may claim for this body: the 16 bytes before the router text, plus twice
    // the built-in list with a line feed. The real word list stays well below that, at 12 bytes
    // plus the built-in list once.
    const uint64_t most_word_list = body - router + 2 * (embedded_word_list().size() + 1);
    // 34 bytes would be enough for version 1, whose least size is 28, but version 2 needs 32 + 4.
    // Taking five bytes off a zlib stream removes its four-byte Adler-32 and the last byte of
    // data. In a description tag 0 means spelled out and tag k means built-in line k - 1, so the
    // tag lines + 1 names the first line that does not exist. The number ff ff ff ff 10 leaves the
    // 32-bit range because its fifth byte adds 16 << 28 = 2^32.
    return {
        {"less than a version 2 header", Bytes(good.begin(), good.begin() + 34),
         "the file is cut short: 34 bytes, less than a header"},
        {"cut by a byte", Bytes(good.begin(), good.end() - 1),
         "the file is " + std::to_string(size - 1) + " bytes " + described + ": it is cut short"},
        {"a byte appended", [&] { Bytes b = good; b.push_back(0); return b; }(),
         "the file is " + std::to_string(size + 1) + " bytes " + described + ": bytes follow its end"},
        {"checksum", [&] { Bytes b = good; b.back() ^= 1; return b; }(), "checksum mismatch: the file is damaged"},
        {"a body byte", [&] { Bytes b = good; b[40] ^= 1; return b; }(), "checksum mismatch: the file is damaged"},
        {"a body declared past the cap", changed([](Bytes& b) { put_u32(b, 28, (16u << 20) + 1); }),
         "the header declares a body of 16777217 bytes, more than the 16777216 a model file may have"},
        {"a body declared a byte short", changed([&](Bytes& b) { put_u32(b, 28, static_cast<uint32_t>(body - 1)); }),
         "the body inflates past the " + std::to_string(body - 1) + " bytes its header declares"},
        {"a body declared a byte long", changed([&](Bytes& b) { put_u32(b, 28, static_cast<uint32_t>(body + 1)); }),
         "the body inflates to " + std::to_string(body) + " bytes, not the " + std::to_string(body + 1) +
             " its header declares"},
        {"8 MiB of zeros declared as 64 KiB", v2_file_of(extends_builtin, compressed(std::string(8 << 20, '\0')), 1 << 16),
         "the body inflates past the 65536 bytes its header declares"},
        {"not a zlib stream", v2_file_of(extends_builtin, as_bytes("not a zlib stream"), body),
         "the body is not a valid zlib stream (incorrect header check)"},
        {"a zlib stream cut short",
         [&] { Bytes z = compressed(extends_builtin_body); z.resize(z.size() - 5); return v2_file_of(extends_builtin, z, body); }(),
         "the body's zlib stream is cut short"},
        {"a byte after the zlib stream",
         [&] { Bytes z = compressed(extends_builtin_body); z.push_back(0); return v2_file_of(extends_builtin, z, body); }(),
         "1 bytes follow the body's zlib stream"},
        {"a word list declared past what its body can make", changed([](Bytes& b) { put_u32(b, 16, 0xffffffff); }),
         "the header gives a word list of 4294967295 bytes, more than the " + std::to_string(most_word_list) +
             " its body can make"},
        {"a word list declared a byte short",
         changed([&](Bytes& b) { put_u32(b, 16, static_cast<uint32_t>(word_list - 1)); }),
         "the word list grows past the " + std::to_string(word_list - 1) + " bytes the header gives it"},
        {"a word list declared a byte long",
         changed([&](Bytes& b) { put_u32(b, 16, static_cast<uint32_t>(word_list + 1)); }),
         "the word list is " + std::to_string(word_list) + " bytes, not the " + std::to_string(word_list + 1) +
             " its header gives"},
        {"a router text longer than the body", changed([&](Bytes& b) { put_u32(b, 20, static_cast<uint32_t>(body + 1)); }),
         "the header gives a router text of " + std::to_string(body + 1) + " bytes, more than its body of " +
             std::to_string(body) + " bytes"},
        {"a router text declared a byte short", changed([&](Bytes& b) { put_u32(b, 20, static_cast<uint32_t>(router - 1)); }),
         "the body holds " + std::to_string(router) + " bytes after the word list, not the " +
             std::to_string(router - 1) + " of router text its header gives"},
        {"the id", changed([](Bytes& b) { b[12] ^= 1; }),
         "the file names the model " + model_id_text(model_id(extends_builtin) ^ 1) + " but holds the model " +
             model_id_text(model_id(extends_builtin))},
        {"a reference past the built-in list", description("\x01\x01" + varint(lines + 1)),
         "own entry 1 refers to built-in line " + std::to_string(lines) + ", past the last (" +
             std::to_string(lines - 1) + ")"},
        {"a built-in line referred to twice", description(std::string("\x00\x03\x00\x01\x01", 5) + "zebra\n"),
         "own entry 3 refers to built-in line 0 a second time"},
        {"an unknown rule", description(std::string("\x02\x00", 2)),
         "the word list's rule is 2, not 0 (nothing follows the own entries) or 1 (the rest of the built-in list "
         "follows)"},
        {"more own entries than ids", description(std::string("\x00", 1) + varint(1048577)),
         "the word list has 1048577 own entries, more than the 1048576 a model can address"},
        {"fewer tags than own entries", description(std::string("\x00\x05\x00\x00", 4)),
         "the body ends inside the word list's description"},
        {"a spelled-out entry with no line feed", description(std::string("\x00\x01\x00", 3) + "zebra"),
         "the body ends inside the word list's description"},
        {"a number past 32 bits", description(std::string("\x00", 1) + "\xff\xff\xff\xff\x10"),
         "a number in the word list's description is past the 32-bit range"},
        {"a number of six bytes", description(std::string("\x00", 1) + "\x80\x80\x80\x80\x80\x01"),
         "a number in the word list's description is past the 32-bit range"},
        // Content the codec cannot use, in a file whose every check holds.
        {"no router", v2_file_of({"zebra", ""}, std::string("\x00\x01\x00", 3) + "zebra\n"),
         "the router table has 0 rows, not 32"},
    };
}

// Version 3: the counts' length in the header, and counts that do not hold
// in files whose every other check does.
std::vector<BadFile> bad_v3_files() {
    const Bytes good = with_counts_file(some_counts);
    // 3152 + 59 = 3211 bytes, which is below the cap of 8192. Declared as the length of the
    // counts, it therefore passes the cap and fails on the sum with the router text, the check
    // that case is for.
    const std::size_t body = extends_builtin_body.size() + some_counts.size();
    auto changed = [&](std::function<void(Bytes&)> change) {
        Bytes bytes = good;
        change(bytes);
        return with_checksum(std::move(bytes));
    };
    // Sixteen counts that are valid by themselves, so the cases using this line fail for the order
    // or the repetition of the models and for nothing else.
    const std::string slot_line = "slot 1 1 1 1 1 2 5 9 20 30 40 20 10 5 2 1";
    // Limits are met from just outside: 16000 + 300 + 80 + 3 = 16383 is one too many, and so are
    // five counts for four symbols. A line feed at the end makes an empty last line, read as a
    // model with an empty name, and a second space makes an empty count, which is why both
    // messages quote an empty string.
    return {
        {"counts declared past their cap", changed([](Bytes& b) { put_u32(b, 24, 8193); }),
         "the header gives starting counts of 8193 bytes, more than the 8192 they can take"},
        {"router and counts longer than the body", changed([&](Bytes& b) { put_u32(b, 24, static_cast<uint32_t>(body)); }),
         "the header gives a router text and starting counts of " +
             std::to_string(body + extends_builtin.router_text.size()) + " bytes, more than its body of " +
             std::to_string(body) + " bytes"},
        {"counts declared a byte short", changed([&](Bytes& b) { put_u32(b, 24, static_cast<uint32_t>(some_counts.size() - 1)); }),
         "the body holds " + std::to_string(extends_builtin.router_text.size() + some_counts.size()) +
             " bytes after the word list, not the " + std::to_string(extends_builtin.router_text.size()) +
             " of router text and " + std::to_string(some_counts.size() - 1) + " of starting counts its header gives"},
        {"a zero count", with_counts_file("kind 900 0 20 40"),
         "the starting counts of kind hold \"0\", not a count from 1 to 16382"},
        {"a negative count", with_counts_file("kind 900 -1 20 40"),
         "the starting counts of kind hold \"-1\", not a count from 1 to 16382"},
        {"a count past 32 bits", with_counts_file("kind 99999999999 1 1 1"),
         "the starting counts of kind hold \"99999999999\", not a count from 1 to 16382"},
        {"a total past the limit", with_counts_file("kind 16000 300 80 3"),
         "the starting counts of kind add up to 16383, more than the 16382 a model may start from"},
        {"a count too few", with_counts_file("kind 900 40 20"),
         "the starting counts of kind are 3, not one for each of its 4 symbols"},
        {"a count too many", with_counts_file("case 1 1 1 1 1"), "the starting counts of case have more than its 4 symbols"},
        {"no counts at all", with_counts_file("kind"), "the starting counts of kind are 0, not one for each of its 4 symbols"},
        {"an unknown model", with_counts_file("words 1 2"), "the starting counts name no model \"words\""},
        {"models out of order", with_counts_file(slot_line + "\nkind 1 1 1 1"),
         "the starting counts give kind out of order or twice; each model at most once, in the order kind, case, "
         "expert, separator, byte, slot, distance, repeat_length, length"},
        {"a model twice", with_counts_file(slot_line + "\n" + slot_line),
         "the starting counts give slot out of order or twice; each model at most once, in the order kind, case, "
         "expert, separator, byte, slot, distance, repeat_length, length"},
        {"a leading zero", with_counts_file("kind 0900 40 20 40"),
         "the starting counts are not written in their one form: single spaces, no leading zeros, no empty line"},
        {"a line feed at the end", with_counts_file("kind 900 40 20 40\n"),
         "the starting counts name no model \"\""},
        {"two spaces", with_counts_file("kind 900  40 20 40"),
         "the starting counts of kind hold \"\", not a count from 1 to 16382"},
    };
}

TEST(ModelFile, DamagedOrHostileFilesAreRefusedSayingWhy) {
    std::vector<BadFile> bad_ones = bad_files();
    // The returned vector is a temporary that lives until the loop ends, so its elements can be
    // moved out instead of copied.
    for (BadFile& bad : bad_v2_files()) bad_ones.push_back(std::move(bad));
    for (BadFile& bad : bad_v3_files()) bad_ones.push_back(std::move(bad));
    for (const BadFile& bad : bad_ones) {
        SCOPED_TRACE(bad.name);
        try {
            model_from_bytes(bad.bytes);
            // Reached when nothing was thrown. It does not end the test, so the remaining cases
            // still run; an exception of another type is not caught here and fails the test as a
            // whole.
            ADD_FAILURE() << "accepted";
        } catch (const InvalidModel& e) {
            EXPECT_EQ(std::string(e.what()), "invalid tarvex model: " + bad.message);
        }
    }
}

TEST(ModelFile, AVersion2Or3FileCutAnywhereIsRefused) {
    for (const ModelContent& content : {extends_builtin, extends_builtin_with_counts}) {
        const Bytes good = model_to_bytes(Model(content));
        // Tries each length from 0 to one byte short, so the cut falls in the magic, the header,
        // the zlib stream and the checksum in turn. Both contents extend the built-in list, which
        // keeps their files small enough to be read once for each length.
        for (std::size_t size = 0; size < good.size(); ++size)
            EXPECT_THROW(model_from_bytes(std::span(good).first(size)), InvalidModel) << size;
    }
}

// A fresh folder in the system's temporary folder, removed afterwards.
class ModelFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the path, so tests of this fixture that run at the same time
        // in separate processes do not share a folder.
        folder_ = fs::temp_directory_path() /
                  ("tarvex_model_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what a run that ended before TearDown left behind; create_directory alone would
        // accept the old folder with its files.
        fs::remove_all(folder_);
        fs::create_directory(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    const fs::path& folder() const { return folder_; }
    static void write(const fs::path& path, const Bytes& bytes) {
        // The stream is a temporary, flushed and closed at the end of this statement, so the file
        // is complete when a test loads it. Opening it also empties an earlier file of that name,
        // and binary mode keeps the line feeds in the magic and the texts as they are.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }

private:
    fs::path folder_;
};

// The error a call throws, as errno and path.
template <typename Call>
std::pair<int, fs::path> file_error_of(Call call) {
    // Just FileError is turned into a result; an InvalidModel, or another exception, goes on to
    // the test and fails it.
    try {
        call();
    } catch (const FileError& e) {
        return {e.code().value(), e.path()};
    }
    // No error: 0 is neither ENOENT nor EISDIR, so a call that returns normally fails the
    // comparison instead of passing unseen.
    return {0, {}};
}

// Writing files is the Python writer's work; loading reads what it wrote.
TEST_F(ModelFileOnDisk, LoadReadsWhatToBytesGives) {
    for (const Model& model : {Model(small_content), Model::builtin(), Model(extends_builtin), Model(extends_builtin_with_counts)}) {
        // One path for all the models, each write replacing the file before it.
        const fs::path path = folder() / "model.tvxm";
        write(path, model_to_bytes(model));
        const Model loaded = load_model_file(path);
        EXPECT_EQ(loaded.content(), model.content());
        EXPECT_EQ(loaded.id(), model.id());
        // A version 1 file could not hold the counts, so the loaded content would differ.
        if (!model.content().starting_counts.empty()) continue;
        write(path, file_of(model.content()));  // version 1
        EXPECT_EQ(load_model_file(path).content(), model.content());
    }
}

TEST_F(ModelFileOnDisk, LoadErrors) {
    const fs::path missing = folder() / "missing";
    // What the system reports arrives as a FileError with the errno and the path that was asked
    // for. A folder belongs here too: it is a path that cannot be read, not a damaged model.
    EXPECT_EQ(file_error_of([&] { load_model_file(missing); }), std::make_pair(ENOENT, missing));
    EXPECT_EQ(file_error_of([&] { load_model_file(folder()); }), std::make_pair(EISDIR, folder()));

    const Bytes good = file_of(small_content);
    Bytes damaged = good;
    // Inside the word list, which fills offsets 24 to 48, so the lengths still hold and the
    // checksum is what fails.
    damaged[30] ^= 1;
    const Bytes good_v2 = model_to_bytes(Model(extends_builtin));
    Bytes damaged_v2 = good_v2;
    // Past the 32-byte header, in the zlib stream. The message expected is the checksum's, not one
    // about inflating, so the checksum has to be judged first.
    damaged_v2[40] ^= 1;
    Bytes bomb_v2 = good_v2;
    // Declares 3151 bytes for a body of 3152. The checksum is repaired in the table below, so that
    // the load gets as far as inflating.
    put_u32(bomb_v2, 28, static_cast<uint32_t>(extends_builtin_body.size() - 1));
    // Parts of messages, not whole ones: for a short header the wording differs from that of
    // model_from_bytes, which also gives the size. The 30 bytes of version 2 are more than the 28
    // a version 1 file needs, so the least size must depend on the version here as well.
    const std::vector<std::pair<Bytes, std::string>> refused{
        {Bytes(good_v2.begin(), good_v2.begin() + 30), "cut short: less than a header"},
        {Bytes(good_v2.begin(), good_v2.end() - 1), ": it is cut short"},
        {damaged_v2, "checksum mismatch: the file is damaged"},
        {with_checksum(bomb_v2), "the body inflates past the"},
        {{}, "not a tarvex model file"},
        {Bytes{'z', 'e', 'b', 'r', 'a', '\n'}, "not a tarvex model file"},
        {Bytes(good.begin(), good.begin() + 20), "cut short: less than a header"},
        {Bytes(good.begin(), good.end() - 1), ": it is cut short"},
        {damaged, "checksum mismatch: the file is damaged"},
    };
    for (const auto& [bytes, message] : refused) {
        // The same name each time, which works because writing empties the file first; otherwise a
        // short case would keep the tail of a longer one.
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
    // The checksum is now stale as well, but the message expected is about the length, so the
    // length has to be compared first.
    put_u32(huge, 16, 0xffffffff);
    write(folder() / "bad", huge);
    EXPECT_THROW(
        {
            try {
                load_model_file(folder() / "bad");
            } catch (const InvalidModel& e) {
                EXPECT_NE(std::string(e.what()).find(": it is cut short"), std::string::npos) << e.what();
                // Thrown again for EXPECT_THROW, which checks the type and also fails if the load
                // succeeds, a case in which the message check above would not run at all.
                throw;
            }
        },
        InvalidModel);
}

}  // namespace
}  // namespace tarvex
