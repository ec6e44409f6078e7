#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "codec/codec_tables.h"
#include "codec/compressor.h"
#include "codec/decompressor.h"
#include "codec/model_set.h"
#include "codec/stream_error.h"
#include "common/codec_parts.h"
#include "entropy/ans_encoder.h"
#include "entropy/integer_coding.h"
#include "text/case_class.h"
#include "text/repeat_matcher.h"
#include "text/separator_coding.h"
#include "vocab/token_length_limit.h"
#include "vocab/vocabulary.h"

namespace tarvex {
namespace {

// 32 experts of two slots (ids 0..63 hold "w0".."w63" unless the test
// says otherwise), a flat router and, unless the test says otherwise, no
// shortcuts.
struct SmallVocabulary {
    static constexpr int32_t capacity = 2;
    const CodecTables tables;

    explicit SmallVocabulary(Vocabulary vocabulary = testing::numbered_vocabulary(capacity),
                             CodecSettings settings = testing::plain_settings())
        : tables(std::move(vocabulary), testing::flat_router(), settings) {}

    std::string decompress(const std::vector<uint8_t>& stream, std::size_t max_length = unlimited_length) const {
        return decompress_text(stream, tables, max_length);
    }
    std::vector<uint8_t> compress(std::string_view text) const { return compress_text(text, tables); }
};

// Writes steps by hand, including ones the compressor never writes.
class StreamWriter {
public:
    void literal(std::string_view word, std::string_view separator) {
        encoder_.put(models_.kind_model, static_cast<int>(TokenKind::Literal));
        encode_uint(encoder_, static_cast<uint32_t>(word.size()), models_.length_model);
        for (unsigned char c : word) encoder_.put(models_.byte_model, c);
        this->separator(separator);
    }
    // A word followed by a separator spelled out byte for byte, even one
    // that has a symbol of its own.
    void literal_with_explicit_separator(std::string_view word, std::string_view separator) {
        encoder_.put(models_.kind_model, static_cast<int>(TokenKind::Literal));
        encode_uint(encoder_, static_cast<uint32_t>(word.size()), models_.length_model);
        for (unsigned char c : word) encoder_.put(models_.byte_model, c);
        encoder_.put(models_.separator_model, static_cast<int>(SeparatorKind::Explicit));
        encode_uint(encoder_, static_cast<uint32_t>(separator.size()), models_.length_model);
        for (unsigned char c : separator) encoder_.put(models_.byte_model, c);
    }
    void new_expert(int expert, uint32_t slot) {
        encoder_.put(models_.kind_model, static_cast<int>(TokenKind::NewExpert));
        encoder_.put(models_.expert_model, expert);
        encode_uint(encoder_, slot, models_.slot_model);
    }
    void separator(std::string_view separator) {
        encode_separator<separator_symbols, length_symbols, byte_symbols>(
            encoder_, separator, models_.separator_model, models_.length_model, models_.byte_model);
    }
    // A whole vocabulary word: the predicted expert's or a new one, its
    // slot, its case and one space after it.
    void vocabulary_word(TokenKind kind, int expert, uint32_t slot, CaseClass case_class) {
        encoder_.put(models_.kind_model, static_cast<int>(kind));
        if (kind == TokenKind::NewExpert) encoder_.put(models_.expert_model, expert);
        encode_uint(encoder_, slot, models_.slot_model);
        encoder_.put(models_.case_model, static_cast<int>(case_class));
        separator(" ");
    }
    void repeat(uint32_t distance, uint32_t length) {
        encoder_.put(models_.kind_model, static_cast<int>(TokenKind::Repeat));
        encode_uint(encoder_, distance, models_.distance_model);
        encode_uint(encoder_, length, models_.repeat_length_model);
    }
    std::vector<uint8_t> stream(uint64_t token_count) const {
        std::vector<uint8_t> out = encode_varint(token_count);
        out.push_back(0);  // no leading whitespace
        const auto payload = encoder_.finish();
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    }

private:
    ModelSet models_{32};
    AnsEncoder encoder_;
};

TEST(Decompressor, OverlappingRepeatCopiesItsOwnOutput) {
    SmallVocabulary vocabulary;
    StreamWriter writer;
    writer.literal("x", " ");
    writer.repeat(1, 3);
    EXPECT_EQ(vocabulary.decompress(writer.stream(4)), "x x x x ");
}

// A token keeps its lengths in a byte each below 255 and apart from there
// on: words and separators at that edge, copied by a repeat that overlaps
// its own output and crosses a block of tokens, and by repeats whose source
// has long tokens before it in its block.
TEST(Decompressor, RepeatsCopyTokensAtTheEdgeOfTheShortRecord) {
    SmallVocabulary vocabulary;
    for (const std::size_t word_length : {1, 254, 255, 256, 32767}) {
        for (const std::size_t separator_length : {0, 2, 254, 255, 256}) {
            const std::string word(word_length, 'x');
            const std::string separator(separator_length, '\n');
            const std::string token = word + separator;
            StreamWriter writer;
            writer.literal("a", " ");
            writer.literal(word, separator);
            writer.repeat(1, 20);  // tokens 2 to 21
            writer.literal("b", " ");
            writer.repeat(22, 3);  // tokens 1 to 3
            writer.repeat(4, 1);   // token 22, after six long ones in its block
            std::string expected = "a ";
            for (int i = 0; i < 21; ++i) expected += token;
            expected += "b " + token + token + token + "b ";
            EXPECT_EQ(vocabulary.decompress(writer.stream(27)), expected) << word_length << ", " << separator_length;
        }
    }
}

TEST(Decompressor, RefusesReferencesOutsideItsTables) {
    SmallVocabulary vocabulary;
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
    };
    std::vector<Case> cases;
    {
        StreamWriter writer;  // expert 31, slot 5: id 67 of 64
        writer.new_expert(31, 5);
        cases.push_back({"id beyond the word list", writer.stream(1)});
    }
    {
        StreamWriter writer;
        writer.repeat(1, 1);
        cases.push_back({"repeat before any token", writer.stream(1)});
    }
    {
        StreamWriter writer;
        writer.literal("x", " ");
        writer.repeat(2, 1);
        cases.push_back({"repeat reaching before the text", writer.stream(2)});
    }
    {
        StreamWriter writer;
        writer.literal("x", " ");
        writer.repeat(0, 1);
        cases.push_back({"repeat of distance 0", writer.stream(2)});
    }
    {
        StreamWriter writer;  // a dozen bytes must not claim a billion tokens
        writer.literal("x", " ");
        writer.repeat(1, 1'000'000'000);
        cases.push_back({"repeat past the token count", writer.stream(3)});
    }
    for (const auto& [name, separator] : {std::pair{"separator of one space spelled out", " "},
                                          std::pair{"empty separator spelled out", ""},
                                          std::pair{"separator that is not whitespace", "\n-"}}) {
        StreamWriter writer;
        writer.literal_with_explicit_separator("x", separator);
        cases.push_back({name, writer.stream(1)});
    }
    {
        StreamWriter writer;  // expert 0 is predicted at the start: its words are SameExpert
        writer.vocabulary_word(TokenKind::NewExpert, 0, 1, CaseClass::Lower);
        cases.push_back({"new expert that is the predicted one", writer.stream(1)});
    }
    for (const Case& c : cases) {
        EXPECT_THROW(vocabulary.decompress(c.stream), CorruptStream) << c.name;
    }
    {
        StreamWriter writer;  // the same steps as the compressor writes them decode
        writer.literal_with_explicit_separator("x", "\n\t");
        writer.vocabulary_word(TokenKind::NewExpert, 1, 1, CaseClass::Lower);
        EXPECT_EQ(vocabulary.decompress(writer.stream(2)), "x\n\tw3 ");
    }
}

TEST(Decompressor, HeaderErrorsCarryTheirMessages) {
    SmallVocabulary vocabulary;
    const char* const not_whitespace = "corrupt tarvex stream: leading whitespace holding a byte that is not whitespace";
    std::vector<uint8_t> word_after_a_letter = vocabulary.compress(" w1");  // the leading space made a letter
    ASSERT_EQ(word_after_a_letter[1], 1);
    word_after_a_letter[2] = 'x';
    using Cause = CorruptStream::Cause;
    const struct {
        std::vector<uint8_t> stream;
        const char* message;
        Cause cause;
    } cases[] = {
        {{0x00, 0x05, 0x20}, "corrupt tarvex stream: vector too long", Cause::impossible_length},
        {{0x00, 0x80, 0x80, 0x80, 0x80, 0x08}, "corrupt tarvex stream: string too long", Cause::impossible_length},
        {{0xff, 0xff, 0xff, 0xff, 0x0f}, "corrupt tarvex stream: vector too long", Cause::impossible_length},
        {{0x00, 0x01, 'X'}, not_whitespace, Cause::content},
        {{0x00, 0x03, '\t', '\n', 0xa0}, not_whitespace, Cause::content},
        {word_after_a_letter, not_whitespace, Cause::content},
    };
    for (const auto& [stream, message, cause] : cases) {
        try {
            vocabulary.decompress(stream);
            ADD_FAILURE() << message;
        } catch (const CorruptStream& error) {
            EXPECT_STREQ(error.what(), message);
            EXPECT_EQ(error.cause(), cause) << message;
        }
    }
}

// Damage that the payload's layout or its end shows, each with the reason
// the error gives.
TEST(Decompressor, RefusesPayloadsCutPaddedOrNotEndingAtTheStart) {
    SmallVocabulary vocabulary;
    const std::vector<uint8_t> whole = vocabulary.compress("w1 w2 W3 unknown, words w1 w2 W3\n");
    ASSERT_GE(whole.size(), 8u);
    auto cut = [&](std::size_t bytes) { return std::vector<uint8_t>(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(bytes)); };
    auto padded = [&](std::vector<uint8_t> tail) {
        std::vector<uint8_t> stream = whole;
        stream.insert(stream.end(), tail.begin(), tail.end());
        return stream;
    };
    const std::pair<std::vector<uint8_t>, const char*> cases[] = {
        {{0x05}, "no payload for 5 tokens"},
        {{0x01, 0x00, 0x00, 0x13}, "state length is 0"},
        {{0x01, 0x00, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "state length is 9"},
        {{0x01, 0x00, 0x02, 0x13}, "cut or padded"},
        {cut(1), "cut or padded"},
        {padded({0x00}), "cut or padded"},
        // Whole words missing or added, or a token count too small: what
        // decoding then meets first depends on the words.
        {cut(4), ""},
        {padded({0x00, 0x00, 0x00, 0x00}), ""},
        {padded({0xff, 0xff, 0xff, 0xff}), ""},
        {[&] { auto s = whole; s[0] = 1; return s; }(), ""},
    };
    for (const auto& [stream, reason] : cases) {
        try {
            vocabulary.decompress(stream);
            ADD_FAILURE() << reason;
        } catch (const CorruptStream& error) {
            EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << reason << ": " << error.what();
        }
    }
}

// Whitespace alone has no token; with or without its (empty) payload it decodes.
TEST(Decompressor, NoTokensNeedNoPayload) {
    SmallVocabulary vocabulary;
    EXPECT_EQ(vocabulary.decompress({0x00}), "");
    EXPECT_EQ(vocabulary.decompress({0x00, 0x03, 0x20, 0x20, 0x20}), "   ");
    EXPECT_EQ(vocabulary.decompress({0x00, 0x03, 0x20, 0x20, 0x20, 0x01, 0x01}), "   ");
}

// Missing bytes read as zeros, so a payload that ends in zero bytes decodes
// to the same text without them: only its length gives the cut away.
TEST(Decompressor, RefusesACutThatRemovedOnlyZeroBytes) {
    SmallVocabulary vocabulary;
    std::mt19937 random(13);
    int found = 0;
    for (int attempt = 0; attempt < 20000 && found < 3; ++attempt) {
        std::string text;
        for (int word = 0; word < 6; ++word) text += "w" + std::to_string(random() % 80) + (random() % 3 ? " " : ",\n");
        const std::vector<uint8_t> stream = vocabulary.compress(text);
        if (stream.back() != 0) continue;
        ++found;
        ASSERT_EQ(vocabulary.decompress(stream), text);
        const std::vector<uint8_t> cut(stream.begin(), stream.end() - 1);
        EXPECT_THROW(vocabulary.decompress(cut), CorruptStream) << text;
    }
    EXPECT_EQ(found, 3);
}

TEST(Codec, RoundTripsWithAnyVocabulary) {
    SmallVocabulary vocabulary;
    const std::string texts[] = {
        "",
        "   ",
        "w1 w2 W3 w63 w64 w1 w2 W3\n\tunknown words, w5",
        "W0 w0 W0 w0 w0 w0 w0",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(vocabulary.decompress(vocabulary.compress(text)), text);
    }
}

// Repeats find their source from the start of its block of tokens and the
// lengths before it: sources at every place in a block, runs across
// blocks, and tokens longer than 255 bytes (word and separator) must all
// come back whole.
TEST(Codec, RepeatsOfTokensOfEveryLengthAndPlace) {
    SmallVocabulary vocabulary;
    std::mt19937 random(11);
    std::vector<std::string> tokens;
    for (int i = 0; i < 60; ++i) {
        const std::size_t word_length = random() % 4 == 0 ? 200 + random() % 900 : 1 + random() % 6;
        const std::size_t separator_length = random() % 5 == 0 ? 100 + random() % 700 : 1;
        tokens.push_back(std::string(word_length, static_cast<char>('a' + i % 26)) +
                         std::string(separator_length, i % 2 ? ' ' : '\n'));
    }
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        // Runs of one to forty tokens from anywhere in the list, so that
        // the repeats' sources fall at every place in a block of tokens.
        const std::size_t start = random() % tokens.size();
        const std::size_t run = 1 + random() % 40;
        for (std::size_t j = 0; j < run; ++j) text += tokens[(start + j) % tokens.size()];
    }
    EXPECT_EQ(vocabulary.decompress(vocabulary.compress(text)), text);
}

// The drivers take the tables' shape for granted: tables of any other are
// refused when they are built.
TEST(CodecTables, RefusesAShapeTheDriversCannotCode) {
    const auto with = [](int32_t experts, int32_t capacity) {
        Vocabulary vocabulary = testing::numbered_vocabulary(2);
        vocabulary.expert_count = experts;
        vocabulary.capacity_per_expert = capacity;
        return vocabulary;
    };
    const auto with_entry = [](std::string entry) {
        Vocabulary vocabulary = testing::numbered_vocabulary(2);
        vocabulary.id_to_word[5] = std::move(entry);
        return vocabulary;
    };
    const RouterState flat = testing::flat_router();
    const RouterState short_of_a_row(31, std::vector<int32_t>(32, 1));
    const RouterState short_of_a_column(32, std::vector<int32_t>(31, 1));
    const std::string wrong_vocabulary = "the vocabulary must have 32 experts of at least one slot";
    struct Case {
        const char* name;
        Vocabulary vocabulary;
        const RouterState& router;
        std::string message;  // empty: any
    };
    const Case cases[] = {
        {"31 experts", with(31, 2), flat, wrong_vocabulary},
        {"33 experts", with(33, 2), flat, wrong_vocabulary},
        {"no slots", with(32, 0), flat, wrong_vocabulary},
        {"router of 31 rows", with(32, 2), short_of_a_row, ""},
        {"router of 31 columns", with(32, 2), short_of_a_column, ""},
        {"an entry longer than a token", with_entry(std::string(max_token_bytes + 1, 'a')), flat,
         "a word list entry is longer than a token can be"},
    };
    for (const Case& c : cases) {
        try {
            const CodecTables tables(c.vocabulary, c.router);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const std::invalid_argument& error) {
            if (!c.message.empty()) {
                EXPECT_EQ(error.what(), c.message) << c.name;
            }
        }
    }
    EXPECT_NO_THROW(CodecTables(with(32, 1), flat));
}

}  // namespace
}  // namespace tarvex

namespace tarvex {
namespace {

// The segmentation tables only make compress faster: same stream either way,
// including words long enough to need the prefix table.
TEST(Codec, SegmentationTablesLeaveTheStreamUnchanged) {
    Vocabulary with_a_phrase = testing::numbered_vocabulary(SmallVocabulary::capacity);
    with_a_phrase.id_to_word[5] = "w5 w6";  // a phrase key, so phrase windows are tried
    testing::reindex(with_a_phrase);
    const SmallVocabulary plain(with_a_phrase);
    const SmallVocabulary segmenting(with_a_phrase, testing::looking_repeats_up());
    ASSERT_NE(segmenting.tables.segmentation(), nullptr);
    const std::string texts[] = {
        "w1 w2 W3 w5 w6 W5 W6 w5  w6 unknown",
        std::string(70'000, '7') + " w" + std::string(40'000, 'w') + "w1w2w3",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(segmenting.compress(text), plain.compress(text));
    }
}

}  // namespace
}  // namespace tarvex

namespace tarvex {
namespace {

TEST(CodecTables, OnlyALowerCaseListWithOneKeyPerEntryRoutesRepeatsById) {
    const RouterState flat = testing::flat_router();
    const Vocabulary distinct = testing::numbered_vocabulary(2);
    EXPECT_TRUE(CodecTables(distinct, flat).experts_follow_ids());
    EXPECT_FALSE(CodecTables(distinct, flat, testing::looking_repeats_up()).experts_follow_ids());
    Vocabulary repeated = distinct;  // the later id wins the key: id 0 no longer maps to itself
    repeated.id_to_word[0] = "w1";
    testing::reindex(repeated);
    EXPECT_FALSE(CodecTables(repeated, flat).experts_follow_ids());
    Vocabulary upper = distinct;  // looked up in lower case, "W7" is not its own key
    upper.id_to_word[7] = "W7";
    EXPECT_FALSE(CodecTables(upper, flat).experts_follow_ids());
}

// Expert 3, slot 3 is id 9, which lies in expert 4's block. The repeat of
// that word moves the router to expert 4, as its lookup says, and the next
// word of the predicted expert (the previous one, the router being flat)
// comes from expert 4: "w8", not expert 3's "w6".
TEST(Decompressor, ASlotPastItsExpertRoutesRepeatsByTheId) {
    StreamWriter writer;
    writer.vocabulary_word(TokenKind::NewExpert, 3, 3, CaseClass::Lower);
    writer.repeat(1, 1);
    writer.vocabulary_word(TokenKind::SameExpert, 0, 0, CaseClass::Lower);
    const std::vector<uint8_t> stream = writer.stream(3);
    for (const bool by_id : {false, true}) {
        const SmallVocabulary vocabulary(testing::numbered_vocabulary(SmallVocabulary::capacity),
                                         by_id ? CodecSettings{} : testing::looking_repeats_up());
        ASSERT_EQ(vocabulary.tables.experts_follow_ids(), by_id);
        EXPECT_EQ(vocabulary.decompress(stream), "w9 w9 w8 ");
    }
}

// Runs of non-empty lines, each line with its ending as stored.
std::vector<std::string> paragraphs_of(const std::string& text) {
    std::vector<std::string> paragraphs;
    std::string current;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line == "\r") {
            if (!current.empty()) paragraphs.push_back(std::move(current));
            current.clear();
        } else {
            current += line + '\n';
        }
    }
    if (!current.empty()) paragraphs.push_back(current);
    return paragraphs;
}

// The built-in tables, once as the module builds them and once looking
// repeated words up, and the corpus cut into paragraphs.
struct BuiltinCodec {
    const CodecTables tables{testing::quiet_builtin_vocabulary(), testing::quiet_builtin_router()};
    const CodecTables looking_up{testing::quiet_builtin_vocabulary(), testing::quiet_builtin_router(),
                                 testing::looking_repeats_up()};
    std::vector<std::string> paragraphs;

    BuiltinCodec() {
        for (const char* name : {"alice29.txt", "lcet10.txt"}) {
            std::ifstream in(std::string(TARVEX_CORPUS_DIR) + "/" + name, std::ios::binary);
            const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            for (std::string& paragraph : paragraphs_of(text)) paragraphs.push_back(std::move(paragraph));
        }
    }
    // The text, or the error's message.
    static std::string decompress(const std::vector<uint8_t>& stream, const CodecTables& tables) {
        try {
            return decompress_text(stream, tables);
        } catch (const std::exception& error) {
            return std::string("error: ") + error.what();
        }
    }
};

// What the shortcut takes for granted, checked against the lookup it skips:
// every entry, in every case the decoder can give it, is routed by its id.
TEST(CodecTables, BuiltinVocabularyRoutesEveryEntryByItsId) {
    const BuiltinCodec codec;
    const Vocabulary& vocabulary = codec.tables.vocabulary();
    ASSERT_TRUE(codec.tables.experts_follow_ids());
    for (std::size_t id = 0; id < vocabulary.id_to_word.size(); ++id) {
        const std::string& entry = vocabulary.id_to_word[id];
        for (int case_value = 0; case_value < 4; ++case_value) {
            ASSERT_EQ(word_expert(restore_case(entry, case_value), vocabulary.word_to_id, vocabulary.capacity_per_expert),
                      static_cast<int>(id) / vocabulary.capacity_per_expert)
                << entry << " in case " << case_value;
        }
    }
}

// Words at slot 0 of their expert, each followed by a space, are what a
// stream can end in while the coder's state is back at its start: texts
// made of them must still decode, whatever the order and repeats.
TEST(Decompressor, TextsOfWordsAtSlotZeroRoundTrip) {
    const BuiltinCodec codec;
    const Vocabulary& vocabulary = codec.tables.vocabulary();
    std::mt19937 random(7);
    for (int attempt = 0; attempt < 3000; ++attempt) {
        std::string text;
        const auto words = 1 + random() % 80;
        for (std::size_t i = 0; i < words; ++i) {
            const auto expert = random() % 32;
            const auto slot = random() % 8 == 0 ? random() % 4 : 0;
            text += vocabulary.id_to_word[expert * static_cast<uint32_t>(vocabulary.capacity_per_expert) + slot];
            text += random() % 16 == 0 ? "\n" : " ";
        }
        ASSERT_EQ(codec.decompress(compress_text(text, codec.tables), codec.tables), text);
    }
}

// Intact streams, and streams the compressor never writes (slots past
// their expert's block, repeats of repeats), decode to the same text, or
// fail the same way, whether repeats look their words up or take the
// experts of their ids.
TEST(Decompressor, ExpertsFromIdsDecodeExactlyAsLookups) {
    const BuiltinCodec codec;
    const Vocabulary& vocabulary = codec.tables.vocabulary();
    ASSERT_FALSE(codec.paragraphs.empty()) << "no corpus at " TARVEX_CORPUS_DIR;
    for (const std::string& paragraph : codec.paragraphs) {
        ASSERT_EQ(codec.decompress(compress_text(paragraph, codec.tables), codec.tables), paragraph);
    }
    std::mt19937 random(5);
    int decoded_texts = 0;
    for (int attempt = 0; attempt < 300; ++attempt) {
        StreamWriter writer;
        uint32_t tokens = 0;
        for (int step = 0; step < 40; ++step) {
            const auto choice = random() % 8;
            if (choice < 5 && tokens > 0) {
                const auto kind = choice < 2 ? TokenKind::SameExpert : TokenKind::NewExpert;
                const auto slot = static_cast<uint32_t>(random() % (2 * vocabulary.capacity_per_expert));
                writer.vocabulary_word(kind, static_cast<int>(random() % 30), slot, static_cast<CaseClass>(random() % 4));
                ++tokens;
            } else if (choice == 5 || tokens == 0) {
                writer.literal(random() % 2 ? "Xyzzy" : "THE", random() % 2 ? " " : "\n");
                ++tokens;
            } else {
                const auto distance = 1 + static_cast<uint32_t>(random() % tokens);
                const auto length = 1 + static_cast<uint32_t>(random() % distance);
                writer.repeat(distance, length);
                tokens += length;
            }
        }
        const std::vector<uint8_t> stream = writer.stream(tokens);
        const std::string by_lookup = codec.decompress(stream, codec.looking_up);
        ASSERT_EQ(codec.decompress(stream, codec.tables), by_lookup);
        decoded_texts += by_lookup.starts_with("error: ") ? 0 : 1;
    }
    EXPECT_GT(decoded_texts, 100) << "many hand-written streams decode to some text";
}

}  // namespace
}  // namespace tarvex

namespace tarvex {
namespace {

TEST(Decompressor, MaxLengthAdmitsTheTextAndRefusesOneByteLess) {
    SmallVocabulary vocabulary;
    // Leading whitespace alone, vocabulary words, spelled-out words and
    // separators, repeats, and tokens of one byte each (as many as the limit).
    for (const std::string text : {"  \n", "w1 w2 w3", "x y\t\tz", "w5 ab w5 ab w5 ab w5 ab w5 ab.", " a,b.c,d"}) {
        const std::vector<uint8_t> stream = vocabulary.compress(text);
        EXPECT_EQ(vocabulary.decompress(stream, text.size()), text);
        EXPECT_THROW(vocabulary.decompress(stream, text.size() - 1), OutputTooLong) << text;
    }
}

TEST(Decompressor, MaxLengthStopsAHugeRepeatBeforeItIsCopied) {
    // Two bytes of text, then a repeat claiming two billion tokens: without
    // a limit the decoder would build gigabytes before finding it wrong.
    SmallVocabulary vocabulary;
    StreamWriter writer;
    writer.literal("x", " ");
    writer.repeat(1, 2'000'000'000u);
    const std::vector<uint8_t> stream = writer.stream(2'000'000'001u);
    try {
        vocabulary.decompress(stream, 1000);
        FAIL() << "a two-billion-token repeat passed a limit of 1000 bytes";
    } catch (const OutputTooLong& e) {
        EXPECT_STREQ(e.what(), "the decompressed text is longer than max_length (1000 bytes)");
    }
}

}  // namespace
}  // namespace tarvex

namespace tarvex {
namespace {

std::string refusal(const std::function<std::string()>& decompress) {
    try {
        return "decoded " + std::to_string(decompress().size()) + " bytes";
    } catch (const std::exception& error) {
        return error.what();
    }
}

// A token that adds no byte to the text is refused wherever it comes from:
// a literal of no bytes or an empty vocabulary entry (a padding slot of the
// word list), with an empty separator. With a separator of its own, an
// empty word is what a cut of an over-long separator gives, and decodes.
TEST(Decompressor, RefusesATokenOfNoBytes) {
    Vocabulary with_an_empty_entry = testing::numbered_vocabulary(SmallVocabulary::capacity);
    with_an_empty_entry.id_to_word[2] = "";  // expert 1, slot 0
    const SmallVocabulary vocabulary(with_an_empty_entry);
    constexpr const char* refused = "corrupt tarvex stream: a token with neither a word nor a separator";
    struct Case {
        const char* name;
        std::function<void(StreamWriter&)> steps;
        uint64_t tokens;
        std::string outcome;
    };
    const Case cases[] = {
        {"empty literal", [](StreamWriter& w) { w.literal("", ""); }, 1, refused},
        {"empty entry", [](StreamWriter& w) { w.new_expert(1, 0); w.separator(""); }, 1, refused},
        // The first token of no bytes stops the stream, before the repeat that would copy it.
        {"empty literal, then a long repeat", [](StreamWriter& w) { w.literal("", ""); w.repeat(1, 1'000'000); },
         1'000'001, refused},
        {"a token, then an empty literal", [](StreamWriter& w) { w.literal("x", " "); w.literal("", ""); }, 2, refused},
        {"empty literal with a separator", [](StreamWriter& w) { w.literal("", "\n\n"); }, 1, "decoded 2 bytes"},
        {"empty entry with a separator", [](StreamWriter& w) { w.new_expert(1, 0); w.separator(" "); }, 1,
         "decoded 1 bytes"},
    };
    for (const Case& c : cases) {
        StreamWriter writer;
        c.steps(writer);
        const std::vector<uint8_t> stream = writer.stream(c.tokens);
        EXPECT_EQ(refusal([&] { return vocabulary.decompress(stream); }), c.outcome) << c.name;
    }
}

// With a limit, the header alone settles a claim the limit cannot hold: a
// text has its leading whitespace and a byte a token at least. The claim is
// refused before the payload is looked at, even a payload that is missing.
TEST(Decompressor, MaxLengthRefusesTheHeaderBeforeDecoding) {
    SmallVocabulary vocabulary;
    auto decompress = [&](std::vector<uint8_t> stream, std::size_t max_length) {
        return refusal([&] { return vocabulary.decompress(stream, max_length); });
    };
    const std::string too_long_4 = "the decompressed text is longer than max_length (4 bytes)";
    EXPECT_EQ(decompress({0x05}, 4), too_long_4);
    EXPECT_EQ(decompress({0x05}, 5), "corrupt tarvex stream: no payload for 5 tokens");
    EXPECT_EQ(decompress({0x02, 0x03, ' ', ' ', ' '}, 4), too_long_4);  // 3 + 2 > 4
    EXPECT_EQ(decompress({0x00, 0x05, ' ', ' ', ' ', ' ', ' '}, 4), too_long_4);
    EXPECT_EQ(decompress({0x80, 0x80, 0x80, 0x80, 0x07, 0x00}, 1'000'000), "the decompressed text is longer than "
                                                                            "max_length (1000000 bytes)");
    // A negative count, as without a limit.
    EXPECT_EQ(decompress({0xff, 0xff, 0xff, 0xff, 0x0f}, 4), "corrupt tarvex stream: vector too long");
}

// The two streams of a few bytes that once decoded to an empty text
// through up to two billion empty tokens, taking gigabytes: each starts
// with an empty token and then repeats it.
TEST(Decompressor, StreamsOfEmptyTokensAreRefusedAtOnce) {
    const BuiltinCodec codec;
    const std::vector<uint8_t> streams[] = {
        {0x80, 0x80, 0x80, 0x80, 0x01, 0x00, 0x07, 0x88, 0xd5, 0x7f, 0xfe, 0xf2, 0x8b, 0x1f},
        {0xff, 0xff, 0xff, 0xff, 0x07, 0x00, 0x08, 0x04, 0x46, 0xab, 0xff, 0xf7, 0x32, 0x73, 0x5f},
    };
    for (const std::vector<uint8_t>& stream : streams) {
        auto decompress = [&](std::size_t max_length) {
            return refusal([&] { return decompress_text(stream, codec.looking_up, max_length); });
        };
        EXPECT_EQ(decompress(unlimited_length), "corrupt tarvex stream: a token with neither a word nor a separator");
        EXPECT_EQ(decompress(1), "the decompressed text is longer than max_length (1 bytes)");
    }
}

// Decoded with its exact length as the limit (as a file's frame does), a
// text much longer than its stream's first guess of it grows within the
// limit and a step, not to the next doubling.
TEST(Decompressor, MaxLengthBoundsTheTextsRoom) {
    SmallVocabulary vocabulary;
    for (const std::size_t words : {30'000, 45'000, 100'000, 300'000}) {
        std::string text;
        for (std::size_t i = 0; i < words; ++i) text += i % 7 == 0 ? "w1\n" : "w2 ";
        const std::vector<uint8_t> stream = vocabulary.compress(text);
        const std::string back = vocabulary.decompress(stream, text.size());
        EXPECT_EQ(back, text);
        EXPECT_LE(back.capacity(), text.size() + 2 * max_token_bytes) << words << " words";
    }
}

}  // namespace
}  // namespace tarvex
