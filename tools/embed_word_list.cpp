// Build-time tool: turns the committed word list into the C++ source of
// tarvex::word_list_chunks.
//
//   embed_word_list <word_list.txt> <output.cpp>
//
// The list is cut at fixed 16,000-byte intervals, regardless of where
// entries end, so that no single string literal exceeds what every
// supported compiler accepts. Each chunk is written as a run of short
// adjacent literals, one per line of the list, to keep the file readable.

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t chunk_bytes = 16'000;

// Escapes one byte for a string literal. Octal escapes always take three
// digits so that a following digit can never extend them.
void put_escaped(std::ostream& out, unsigned char byte) {
    switch (byte) {
    case '\n': out << "\\n"; return;
    case '"': out << "\\\""; return;
    case '\\': out << "\\\\"; return;
    case '?': out << "\\?"; return;
    default: break;
    }
    if (byte >= 0x20 && byte < 0x7F) {
        out << static_cast<char>(byte);
        return;
    }
    char octal[5];
    std::snprintf(octal, sizeof octal, "\\%03o", byte);
    out << octal;
}

void write_chunk(std::ostream& out, std::string_view chunk, std::size_t number) {
    out << "    // chunk " << number << ", " << chunk.size() << " bytes\n    \"";
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        put_escaped(out, static_cast<unsigned char>(chunk[i]));
        if (chunk[i] == '\n' && i + 1 < chunk.size()) out << "\"\n    \"";
    }
    out << "\",\n";
}

std::string generate(std::string_view list) {
    std::size_t chunk_count = (list.size() + chunk_bytes - 1) / chunk_bytes;
    std::ostringstream out;
    out << "// Generated at build time from src/vocab/word_list.txt by\n"
           "// tools/embed_word_list.cpp. Do not edit.\n\n"
           "#include \"vocab/builtin_tables.h\"\n\n"
           "namespace tarvex {\n\n"
           "static_assert(word_list_chunk_count == "
        << chunk_count << ", \"the word list no longer fills the chunk array\");\n"
        << "static_assert(word_list_chunk_bytes == " << chunk_bytes << ");\n\n"
        << "const std::array<const char*, word_list_chunk_count> word_list_chunks{\n";
    for (std::size_t i = 0; i < chunk_count; ++i)
        write_chunk(out, list.substr(i * chunk_bytes, chunk_bytes), i + 1);
    out << "};\n\n}  // namespace tarvex\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: embed_word_list <word_list.txt> <output.cpp>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "embed_word_list: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::string list{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (list.find('\0') != std::string::npos) {
        std::cerr << "embed_word_list: " << argv[1] << " holds a NUL byte\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << generate(list);
    if (!out.flush()) {
        std::cerr << "embed_word_list: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
