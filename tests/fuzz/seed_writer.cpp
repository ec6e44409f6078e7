// Writes the fuzzers' starting inputs from the texts of a corpus folder:
//   OUT/round_trip/NAME.N       each paragraph of NAME as it stands
//   OUT/decompress/NAME         NAME compressed whole
//   OUT/decompress/NAME.N       each paragraph of NAME compressed
//   OUT/decompress_max_length/  the same streams behind a max_length: for
//                               whole texts the largest there is, for
//                               paragraphs in turn the text's length, one
//                               byte less, half of it and none
//   OUT/model_file/...          small model files: the start of the built-in
//                               list, and of a list trained on NAME's paragraphs
//   OUT/record/NAME.N           each paragraph as a database record of the
//                               built-in tables, every fourth one under a
//                               model number of two header bytes
//   OUT/model_round_trip/...    those models each with a text, and models of
//                               long entries, each a prefix of the next, with
//                               words just shorter and longer than them
// Real streams start the decompress targets deep inside the grammar, where
// random bytes would take them a long time to reach; whole model files, with
// their checksums right, start the model targets inside the content. A
// missing corpus is not an error, since fuzzing works without seeds (only
// slower): it is reported and the fuzzers start from what needs no corpus.
//
// usage: tarvex_fuzz_seeds CORPUS_DIR OUT_DIR

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "model/model_file.h"
#include "record/record.h"
#include "model/trainer.h"
#include "prefixed_input.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const fs::path& path, std::string_view bytes) {
    write_file(path, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

bool has_texts(const fs::path& folder) {
    if (!fs::is_directory(folder)) return false;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".txt") return true;
    }
    return false;
}

// Where the first paragraph of `text` ends: after the blank line that
// closes it and any line endings that follow, in LF or CRLF text alike.
std::size_t paragraph_end(std::string_view text) {
    for (std::size_t newline = text.find('\n'); newline != std::string_view::npos;
         newline = text.find('\n', newline + 1)) {
        std::size_t next = newline + 1;
        if (next < text.size() && text[next] == '\r') ++next;
        if (next < text.size() && text[next] == '\n') return std::min(text.find_first_not_of("\r\n", next), text.size());
    }
    return text.size();
}

// Paragraphs with the blank lines that end them, so that they hold the
// separators of real text.
std::vector<std::string_view> paragraphs(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t end = paragraph_end(text);
        out.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return out;
}

// The first `lines` lines of a word list.
std::string first_lines(std::string_view list, std::size_t lines) {
    std::size_t end = 0;
    for (std::size_t line = 0; line < lines && end < list.size(); ++line) {
        end = list.find('\n', end);
        end = end == std::string_view::npos ? list.size() : end + 1;
    }
    return std::string(list.substr(0, end));
}

// A model file small enough for the fuzzer's length limit: a whole model
// of the built-in tables is over half a megabyte.
std::vector<uint8_t> model_file(const tarvex::ModelContent& content) {
    return tarvex::model_to_bytes(tarvex::Model(content));
}

// An input of the model_round_trip target: the model's file, then the text.
std::vector<uint8_t> model_and_text(const tarvex::ModelContent& content, std::string_view text) {
    std::vector<uint8_t> file = model_file(content);
    if (file.size() > std::numeric_limits<uint16_t>::max())
        throw std::length_error("a seed's model file is too long for its two-byte length");
    const auto file_length = static_cast<uint16_t>(file.size());
    file.insert(file.end(), text.begin(), text.end());
    return tarvex::fuzz::prefixed(file_length, file);
}

// Words every list knows around one it will have to spell out.
constexpr std::string_view plain_text = "The zebra and the quagga met an okapi, 42 times: x7q!\n";

int write_builtin_models(const fs::path& out) {
    const tarvex::ModelContent builtin = tarvex::Model::builtin().content();
    int seeds = 0;
    for (const std::size_t lines : {0, 1, 30, 300}) {
        const tarvex::ModelContent start{first_lines(builtin.word_list, lines), builtin.router_text};
        write_file(out / "model_file" / ("builtin-start." + std::to_string(lines)), model_file(start));
        write_file(out / "model_round_trip" / ("builtin-start." + std::to_string(lines)), model_and_text(start, plain_text));
        seeds += 2;
    }
    return seeds;
}

// Every count 1: the shortest router text a model takes, which leaves the
// room under the fuzzer's length limit to long entries and words.
std::string flat_router_text() {
    std::string text;
    for (int row = 0; row < 32; ++row) {
        text += '[';
        for (int column = 0; column < 32; ++column) text += "1;";
        text += "]\n";
    }
    return text;
}

// `length` bytes of `piece` over and over.
std::string repeated(std::string_view piece, std::size_t length) {
    std::string text;
    while (text.size() < length) text += piece;
    text.resize(length);
    return text;
}

// A word the list lacks makes the splitter look for entries at each of its
// bytes; entries hundreds or thousands of bytes long, each a prefix of the
// next, give it the most lengths to try, above all in words just shorter
// than an entry. A word longer than every entry takes the prefix table.
int write_long_entry_models(const fs::path& out) {
    const std::string router = flat_router_text();
    const std::string chain = repeated("ab", 1200);
    const std::string capitalised = "A" + chain.substr(1);
    const tarvex::ModelContent prefix_chain{chain.substr(0, 300) + "\n" + chain.substr(0, 600) + "\n" + chain +
                                                "\nzebra\nquagga",
                                            router};
    write_file(out / "prefix-chain",
               model_and_text(prefix_chain, capitalised.substr(0, 1199) + " " + chain + "a\n" +
                                                chain.substr(0, 599) + "\t" + chain.substr(0, 301) + "x" +
                                                chain.substr(0, 300) + " zebra, quagga.\n"));

    const std::string long_entry = repeated("xy", 1900);
    write_file(out / "one-long-entry",
               model_and_text({long_entry + "\nxyz", router}, long_entry.substr(0, 1899) + " xyz " + long_entry + "x\n"));

    // Short entries, and words thousands of bytes long made of them.
    const std::string runs = repeated("zebraquaggaokapi", 2400);
    write_file(out / "long-words",
               model_and_text({"zebra\nquagga\nokapi\nzebraquagga", router},
                              runs + " " + repeated("qzx", 800) + "\n" + runs.substr(1)));
    return 3;
}

// The domain's own entries lead a trained list; the built-in list that
// follows them is left off.
tarvex::ModelContent trained_model(const std::vector<std::string_view>& paragraphs) {
    const std::vector<std::string> samples(paragraphs.begin(), paragraphs.end());
    const tarvex::ModelContent trained = tarvex::train_model(samples);
    return {first_lines(trained.word_list, 200), trained.router_text, trained.starting_counts};
}

// A paragraph that leaves the model and itself within the fuzzer's length
// limit: the longest of at most `room` bytes, or the text's first `room`
// bytes when none is that short.
std::string_view longest_within(std::string_view text, const std::vector<std::string_view>& paragraphs,
                                std::size_t room) {
    std::string_view longest;
    for (std::string_view paragraph : paragraphs)
        if (paragraph.size() <= room && paragraph.size() > longest.size()) longest = paragraph;
    return longest.empty() ? text.substr(0, room) : longest;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " CORPUS_DIR OUT_DIR\n";
        return 2;
    }
    const fs::path corpus = argv[1];
    const fs::path out = argv[2];
    for (const char* target : {"round_trip", "decompress", "decompress_max_length", "model_file", "model_round_trip", "record"})
        fs::create_directories(out / target);
    const int model_seeds = write_builtin_models(out) + write_long_entry_models(out / "model_round_trip");
    if (!has_texts(corpus)) {
        std::cerr << "note: no benchmark corpus: " << fs::absolute(corpus).lexically_normal().string()
                  << " holds no .txt files, so the codec fuzzers start without seeds\n";
        return 0;
    }

    const tarvex::Model builtin = tarvex::Model::builtin();
    const auto compress = [&](std::string_view text) { return builtin.compress(text); };
    const auto within = [](std::size_t length) {
        return static_cast<uint16_t>(std::min<std::size_t>(length, std::numeric_limits<uint16_t>::max()));
    };

    int seeds = model_seeds;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (entry.path().extension() != ".txt") continue;
        const std::string name = entry.path().stem().string();
        const std::string text = read_file(entry.path());
        const std::vector<uint8_t> whole = compress(text);
        write_file(out / "decompress" / name, whole);
        write_file(out / "decompress_max_length" / name, tarvex::fuzz::prefixed(within(text.size()), whole));
        const std::vector<std::string_view> parts = paragraphs(text);
        const tarvex::ModelContent trained = trained_model(parts);
        write_file(out / "model_file" / ("trained-" + name), model_file(trained));
        write_file(out / "model_round_trip" / ("trained-" + name),
                   model_and_text(trained, longest_within(text, parts, 3000)));
        seeds += 4;
        int number = 0;
        for (std::string_view paragraph : parts) {
            const std::string suffix = "." + std::to_string(number);
            const std::vector<uint8_t> stream = compress(paragraph);
            const std::size_t limits[] = {paragraph.size(), paragraph.size() - 1, paragraph.size() / 2, 0};
            write_file(out / "round_trip" / (name + suffix), paragraph);
            write_file(out / "decompress" / (name + suffix), stream);
            write_file(out / "decompress_max_length" / (name + suffix),
                       tarvex::fuzz::prefixed(within(limits[number % 4]), stream));
            write_file(out / "record" / (name + suffix),
                       tarvex::make_record(paragraph, builtin, number % 4 == 3 ? 300 : tarvex::builtin_model_number));
            seeds += 4;
            ++number;
        }
    }
    std::cerr << "wrote " << seeds << " seeds from " << corpus.string() << " to " << out.string() << "\n";
    return 0;
}
