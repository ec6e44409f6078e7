#pragma once
// The core's errors as the package's own exception classes (tarvex._errors):
// a damaged stream, or bytes that are no database record, is
// tarvex.CorruptStream, a text longer than max_length
// tarvex.OutputTooLong, a text too long for one stream tarvex.TextTooLong,
// a model the codec cannot use tarvex.InvalidModel, each a ValueError as
// before. Every other standard exception keeps the type pybind11 gives it.
//
// The messages are the core's, with one exception kept from the module's
// first release: a stream whose header claims lengths it cannot hold says
// only "vector too long" or "string too long", the words its decoder's
// containers refused the claim with then, which callers match.

#include <pybind11/pybind11.h>

#include <exception>
#include <string>

namespace tarvex {

// The Python class for a core error: the package's own where it has one,
// otherwise pybind11's standard type (ValueError, IndexError, ...).
pybind11::object python_error_type(const std::exception& error);

// The message Python shows for a core error.
std::string python_message(const std::exception& error);

// Makes pybind11 raise the package's classes for the core's errors, with
// their Python messages, and OSError with errno and the file name for a
// file the core could not read.
void register_error_translator();

}  // namespace tarvex
