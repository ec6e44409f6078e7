/*
 * Appends the stored entry to the output and then recases just those new bytes in place, so text
 * already in the output stays untouched.
 */
#include "text/case_restore.h"

#include "text/byte_classes.h"
#include "text/case_class.h"

#include <span>

namespace tarvex {

void append_restored_case(std::string& out, std::string_view entry, int case_class_value) {
    const std::size_t begin = out.size();
    out.append(entry);
    // Taken after the append, which may move the string's storage; `begin` is an offset for the
    // same reason.
    const auto word = std::span<char>(out).subspan(begin);
    switch (static_cast<CaseClass>(case_class_value)) {
        case CaseClass::Capitalized:
            for (char& byte : word) byte = ascii_lower(byte);
            if (!word.empty()) word[0] = ascii_upper(word[0]);
            break;
        case CaseClass::Upper:
            for (char& byte : word) byte = ascii_upper(byte);
            break;
        case CaseClass::Title: {
            // "new york" becomes "New York", but "3d" stays "3d", because the digit already took
            // the part's start.
            bool starts_part = true;
            for (char& byte : word) {
                if (is_whitespace_byte(static_cast<unsigned char>(byte))) {
                    starts_part = true;
                } else {
                    byte = starts_part ? ascii_upper(byte) : ascii_lower(byte);
                    starts_part = false;
                }
            }
            break;
        }
        default:
            break;  // Lower, and anything else: the entry as stored
    }
}

}  // namespace tarvex
