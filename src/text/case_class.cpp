/*
 * Sorts words into case classes and rebuilds cased forms, so that a lower-case entry plus any
 * class but Mixed stands for the exact input bytes. case_class only scans the word and builds no
 * string, while the upper, capitalized and title transforms go through restore_case into
 * append_restored_case. The scans must agree with that function, or a classified word would come
 * back with different bytes.
 */
#include "text/case_class.h"

#include <algorithm>

#include "text/byte_classes.h"
#include "text/case_restore.h"

namespace tarvex {

namespace {

bool has_upper_letter(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char b) { return is_upper_letter(static_cast<unsigned char>(b)); });
}

bool has_lower_letter(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char b) { return is_lower_letter(static_cast<unsigned char>(b)); });
}

// w == capitalize(w), tested without building the transform.
bool is_capitalized(std::string_view word) {
    return !word.empty() && !is_lower_letter(static_cast<unsigned char>(word[0])) &&
           !has_upper_letter(word.substr(1));
}

// w == title_case(w), tested without building the transform.
bool is_title_case(std::string_view word) {
    // Mirrors the Title branch of append_restored_case: the first non-whitespace byte uses up the
    // part's start even when it is a digit, so "3D" fails on its D.
    bool starts_part = true;
    for (const char byte : word) {
        const auto b = static_cast<unsigned char>(byte);
        if (is_whitespace_byte(b)) {
            starts_part = true;
        } else if (starts_part) {
            if (is_lower_letter(b)) return false;
            starts_part = false;
        } else if (is_upper_letter(b)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string to_lower(std::string_view text) {
    std::string out;
    lower_into(text, out);
    return out;
}

// The transforms are written once, in the decoder's in-place form.
std::string to_upper(std::string_view text) { return restore_case(text, static_cast<int>(CaseClass::Upper)); }

std::string capitalize(std::string_view text) {
    return restore_case(text, static_cast<int>(CaseClass::Capitalized));
}

std::string title_case(std::string_view text) { return restore_case(text, static_cast<int>(CaseClass::Title)); }

void lower_into(std::string_view text, std::string& out) {
    // Sized first, since transform overwrites existing bytes and cannot grow the string.
    out.resize(text.size());
    std::transform(text.begin(), text.end(), out.begin(), ascii_lower);
}

CaseClass case_class(std::string_view word) {
    // The order settles ties: "A" fits Capitalized, Upper and Title and becomes Capitalized. "3D"
    // becomes Upper, "New York" Title and "aB" Mixed. An empty word holds no capital, so it is
    // Lower.
    if (!has_upper_letter(word)) return CaseClass::Lower;
    if (is_capitalized(word)) return CaseClass::Capitalized;
    if (!has_lower_letter(word)) return CaseClass::Upper;
    if (is_title_case(word)) return CaseClass::Title;
    return CaseClass::Mixed;
}

bool has_case(std::string_view word) {
    return std::any_of(word.begin(), word.end(), [](char b) {
        const auto u = static_cast<unsigned char>(b);
        return is_upper_letter(u) || is_lower_letter(u);
    });
}

std::string restore_case(std::string_view entry, int case_class_value) {
    std::string word;
    append_restored_case(word, entry, case_class_value);
    return word;
}

}  // namespace tarvex
