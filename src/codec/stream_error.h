#pragma once
// Errors of the codec drivers. A stream the compressor could not have
// written (a payload cut, padded or not decoding to its end, values that
// would make the decoder read outside its tables) is refused with
// CorruptStream; the Python face turns it, like any std::invalid_argument,
// into ValueError.

#include <stdexcept>
#include <string>

namespace tarvex {

class CorruptStream : public std::invalid_argument {
public:
    explicit CorruptStream(const std::string& what)
        : std::invalid_argument("corrupt tarvex stream: " + what) {}
};

}  // namespace tarvex
