#pragma once
// A word list as its difference from the built-in one: the list a trained
// model stores is its own entries (the samples' tokens and phrases, most
// frequent first) followed by every built-in entry it does not already
// hold, so the built-in part need not be stored at all.
//
// The description, as it sits at the front of a version 2 model file's body:
//
//   1 byte, the rule for what follows the own entries:
//       0             nothing: the list is the own entries
//       1             every built-in line that equals no own entry,
//                     in built-in order
//   varint N          the number of own entries
//   N varints, one an own entry, in order:
//       0             the next spelled-out entry
//       i + 1         built-in line i (counting from 0)
//   the spelled-out entries, in order, each ended by a line feed
//
// The rule comes first so that a reader knows, before it reads the
// entries, whether it has to keep a set of them to filter the built-in
// lines by. The references and the spelled-out text are kept apart because
// deflate codes each better on its own than interleaved (a tenth smaller
// for a model trained on changelog entries).
//
// The word list is the own entries and then what the rule adds, joined by
// line feeds, byte for byte the list the description was made from (so
// its id is unchanged). Varints are LEB128: 7 bits a byte, low first, at
// most 5 bytes, at most 2^32 - 1.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex {

// The description of `word_list`: the shortest split into own entries and
// the built-in rule that gives the list back exactly, or, when no split
// does, every line as an own entry and rule 0. A line equal to a built-in
// line is stored as a reference to it, the first time only.
std::string describe_word_list(std::string_view word_list);

// The word list a description at the front of `body` gives; `body` is left
// at the byte after the last spelled-out entry. Throws InvalidModel when the description is
// cut short or malformed, refers to a line past the built-in list's end or
// to one built-in line twice, or when the list grows past `max_bytes`.
std::string expand_word_list(std::string_view& body, uint64_t max_bytes);

// The most bytes the word list of a description of `description_bytes`
// bytes can have. A spelled-out entry costs at least its own bytes and its
// separator; each built-in line is referred to at most once; the rule adds
// each built-in line at most once: so a list is at most the description
// plus twice the built-in list (with separators).
uint64_t max_expanded_word_list_bytes(uint64_t description_bytes);

}  // namespace tarvex
