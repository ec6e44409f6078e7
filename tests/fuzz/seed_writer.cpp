// Writes the fuzzers' starting inputs from the texts of a corpus folder:
//   OUT/round_trip/NAME.N    each paragraph of NAME as it stands
//   OUT/decompress/NAME      NAME compressed whole
//   OUT/decompress/NAME.N    each paragraph of NAME compressed
// Real streams start the decompress target deep inside the grammar, where
// random bytes would take it a long time to reach. A missing corpus is not
// an error, since fuzzing works without seeds (only slower): it is reported
// and the fuzzers start from nothing.
//
// usage: tarvex_fuzz_seeds CORPUS_DIR OUT_DIR

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "codec/compressor.h"
#include "router/router_state.h"
#include "vocab/vocabulary.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool has_texts(const fs::path& folder) {
    if (!fs::is_directory(folder)) return false;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".txt") return true;
    }
    return false;
}

// Paragraphs with the blank lines that end them, so that they hold the
// separators of real text.
std::vector<std::string_view> paragraphs(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        std::size_t end = text.find("\n\n");
        end = end == std::string_view::npos ? text.size() : text.find_first_not_of("\r\n", end);
        if (end == std::string_view::npos) end = text.size();
        out.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " CORPUS_DIR OUT_DIR\n";
        return 2;
    }
    const fs::path corpus = argv[1];
    const fs::path out = argv[2];
    fs::create_directories(out / "round_trip");
    fs::create_directories(out / "decompress");
    if (!has_texts(corpus)) {
        std::cerr << "note: no benchmark corpus: " << fs::absolute(corpus).lexically_normal().string()
                  << " holds no .txt files, so the fuzzers start without seeds\n";
        return 0;
    }

    std::ostream quiet(nullptr);
    const tarvex::Vocabulary vocabulary = tarvex::load_vocabulary("", quiet);
    const tarvex::RouterState router = tarvex::load_router_state("", quiet);
    const auto compress = [&](std::string_view text) {
        const std::vector<uint8_t> stream =
            tarvex::compress_text(text, vocabulary.word_to_id, router, vocabulary.expert_count,
                                  vocabulary.capacity_per_expert);
        return std::string(stream.begin(), stream.end());
    };

    int seeds = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (entry.path().extension() != ".txt") continue;
        const std::string name = entry.path().stem().string();
        const std::string text = read_file(entry.path());
        write_file(out / "decompress" / name, compress(text));
        ++seeds;
        int number = 0;
        for (std::string_view paragraph : paragraphs(text)) {
            const std::string suffix = "." + std::to_string(number++);
            write_file(out / "round_trip" / (name + suffix), paragraph);
            write_file(out / "decompress" / (name + suffix), compress(paragraph));
            seeds += 2;
        }
    }
    std::cerr << "wrote " << seeds << " seeds from " << corpus.string() << " to " << out.string() << "\n";
    return 0;
}
