#pragma once
// Errors of the codec drivers. A damaged stream is mostly undetectable (the
// format has no checksum), but values that would make the decoder read
// outside its tables are refused with CorruptStream; the Python face turns
// it, like any std::invalid_argument, into ValueError.

#include <stdexcept>
#include <string>

namespace tarvex {

class CorruptStream : public std::invalid_argument {
public:
    explicit CorruptStream(const std::string& what)
        : std::invalid_argument("corrupt tarvex stream: " + what) {}
};

}  // namespace tarvex
