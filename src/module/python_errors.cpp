#include "module/python_errors.h"

#include <cerrno>
#include <stdexcept>

#include "codec/stream_error.h"
#include "model/model.h"
#include "model/model_file.h"
#include "record/record.h"

namespace py = pybind11;

namespace tarvex {

namespace {

// Looked up at each error, not kept: an error is rare, and a module-level
// reference would outlive the interpreter's own teardown.
py::object package_error(const char* name) { return py::module_::import("tarvex._errors").attr(name); }

// The type pybind11 gives a standard exception that is none of the above.
py::object standard_type(const std::exception& error) {
    PyObject* type = PyExc_RuntimeError;
    if (dynamic_cast<const std::out_of_range*>(&error)) type = PyExc_IndexError;
    else if (dynamic_cast<const std::overflow_error*>(&error)) type = PyExc_OverflowError;
    else if (dynamic_cast<const std::bad_alloc*>(&error)) type = PyExc_MemoryError;
    else if (dynamic_cast<const std::invalid_argument*>(&error) || dynamic_cast<const std::length_error*>(&error) ||
             dynamic_cast<const std::domain_error*>(&error) || dynamic_cast<const std::range_error*>(&error))
        type = PyExc_ValueError;
    return py::reinterpret_borrow<py::object>(type);
}

// The name of the package's class for one of the core's own errors;
// null for any other exception.
const char* package_class(const std::exception& error) {
    if (dynamic_cast<const OutputTooLong*>(&error)) return "OutputTooLong";
    if (dynamic_cast<const TextTooLong*>(&error)) return "TextTooLong";
    // Bytes that are no record are damaged data to the caller, as a damaged stream is.
    if (dynamic_cast<const CorruptStream*>(&error) || dynamic_cast<const BadRecord*>(&error)) return "CorruptStream";
    if (dynamic_cast<const InvalidModel*>(&error)) return "InvalidModel";
    return nullptr;
}

}  // namespace

py::object python_error_type(const std::exception& error) {
    if (const char* name = package_class(error)) return package_error(name);
    return standard_type(error);
}

std::string python_message(const std::exception& error) {
    const auto* corrupt = dynamic_cast<const CorruptStream*>(&error);
    if (corrupt && corrupt->cause() == CorruptStream::Cause::impossible_length) return corrupt->reason();
    return error.what();
}

void register_error_translator() {
    py::register_exception_translator([](std::exception_ptr pointer) {
        try {
            if (pointer) std::rethrow_exception(pointer);
        } catch (const FileError& error) {
            errno = error.code().value();
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, error.path().c_str());
        } catch (const std::exception& error) {
            const char* name = package_class(error);
            if (name == nullptr) throw;  // pybind11's own translation
            PyErr_SetString(package_error(name).ptr(), python_message(error).c_str());
        }
    });
}

}  // namespace tarvex
