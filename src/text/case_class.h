#pragma once
// Byte-wise ASCII case transforms and the case class that lets a vocabulary
// entry, stored in lower case, be given back in the case of the input.
// Only A-Z and a-z change; every other byte, 0x80..0xFF included, maps to
// itself, whatever the process locale.

#include <string>
#include <string_view>

namespace tarvex {

enum class CaseClass : int { Mixed = -1, Lower = 0, Capitalized = 1, Upper = 2, Title = 3 };

constexpr bool is_upper_letter(unsigned char byte) { return byte >= 'A' && byte <= 'Z'; }
constexpr bool is_lower_letter(unsigned char byte) { return byte >= 'a' && byte <= 'z'; }
constexpr char ascii_lower(char byte) {
    return is_upper_letter(static_cast<unsigned char>(byte)) ? static_cast<char>(byte + 0x20) : byte;
}
constexpr char ascii_upper(char byte) {
    return is_lower_letter(static_cast<unsigned char>(byte)) ? static_cast<char>(byte - 0x20) : byte;
}

std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// Everything lower case, then the first byte upper case.
std::string capitalize(std::string_view text);
// The first byte of each whitespace-delimited part upper case, the rest lower
// case; hyphens, apostrophes and digits do not start a part.
std::string title_case(std::string_view text);

// Overwrites `out` with to_lower(text), reusing its storage: lookups in hot
// loops lower-case into one buffer instead of allocating a string each time.
void lower_into(std::string_view text, std::string& out);

// The first of Lower, Capitalized, Upper, Title whose transform leaves the
// word unchanged, or Mixed when none does.
CaseClass case_class(std::string_view word);
// True when the word holds an ASCII letter, i.e. when its class carries
// information; only then is a class coded.
bool has_case(std::string_view word);
// The entry in the case of class `case_class_value`; 0 and unknown values
// leave it as stored.
std::string restore_case(std::string_view entry, int case_class_value);

}  // namespace tarvex
