// Writes the fuzzers' starting inputs from the texts of a corpus folder:
//   OUT/round_trip/NAME.N    each paragraph of NAME as it stands
//   OUT/decompress/NAME      NAME compressed whole
//   OUT/decompress/NAME.N    each paragraph of NAME compressed
//   OUT/model_file/...       small model files: the start of the built-in
//                            list, and of a list trained on NAME's paragraphs
// Real streams start the decompress target deep inside the grammar, where
// random bytes would take it a long time to reach; whole model files, with
// their checksums right, start the model_file target inside the content. A missing corpus is not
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
#include "model/model.h"
#include "model/model_file.h"
#include "model/trainer.h"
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
void write_model(const fs::path& path, const tarvex::ModelContent& content) {
    const std::vector<uint8_t> bytes = tarvex::model_to_bytes(tarvex::Model(content));
    write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

int write_builtin_models(const fs::path& out) {
    const tarvex::ModelContent builtin = tarvex::Model::builtin().content();
    int seeds = 0;
    for (const std::size_t lines : {0, 1, 30, 300}) {
        write_model(out / ("builtin-start." + std::to_string(lines)),
                    {first_lines(builtin.word_list, lines), builtin.router_text});
        ++seeds;
    }
    return seeds;
}

// The domain's own entries lead a trained list; the built-in list that
// follows them is left off.
void write_trained_model(const fs::path& path, const std::vector<std::string_view>& paragraphs) {
    const std::vector<std::string> samples(paragraphs.begin(), paragraphs.end());
    const tarvex::ModelContent trained = tarvex::train_model(samples);
    write_model(path, {first_lines(trained.word_list, 200), trained.router_text});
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
    fs::create_directories(out / "model_file");
    const int model_seeds = write_builtin_models(out / "model_file");
    if (!has_texts(corpus)) {
        std::cerr << "note: no benchmark corpus: " << fs::absolute(corpus).lexically_normal().string()
                  << " holds no .txt files, so the codec fuzzers start without seeds\n";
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

    int seeds = model_seeds;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (entry.path().extension() != ".txt") continue;
        const std::string name = entry.path().stem().string();
        const std::string text = read_file(entry.path());
        write_file(out / "decompress" / name, compress(text));
        ++seeds;
        write_trained_model(out / "model_file" / ("trained-" + name), paragraphs(text));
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
