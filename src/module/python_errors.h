#pragma once
// The core's errors as the package's own exception classes (tarvex._errors):
// a damaged stream, or bytes that are no database record, is
// tarvex.CorruptStream, a text longer than max_length
// tarvex.OutputTooLong, a model the codec cannot use tarvex.InvalidModel,
// each a ValueError as before, with the core's message as it stands.
// Every other standard exception keeps the type pybind11 gives it.

#include <pybind11/pybind11.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace tarvex {

// Which way a call was coding: a standard length error from the decoder
// means a damaged stream, from the compressor a text too long to code.
enum class Coding { compressing, decompressing };

// The Python class for a core error: the package's own where it has one,
// otherwise pybind11's standard type (ValueError, IndexError, ...).
pybind11::object python_error_type(const std::exception& error, Coding coding);

// Makes pybind11 raise the package's classes for the core's errors, and
// OSError with errno and the file name for a file the core could not read.
void register_error_translator();

// Raises `error` in Python as python_error_type gives it, its message as it
// stands. Needs the interpreter lock.
[[noreturn]] void raise_in_python(const std::exception& error, Coding coding);

// Runs a decoding, with the lock held when it ends. The translator cannot
// tell which way a call was coding, so a decoding's length errors (a
// header claiming a length the data cannot hold) are raised here, as the
// damaged stream they are.
template <class Work>
auto decoding(Work&& work) {
    try {
        return std::forward<Work>(work)();
    } catch (const std::length_error& error) {
        raise_in_python(error, Coding::decompressing);
    }
}

}  // namespace tarvex
