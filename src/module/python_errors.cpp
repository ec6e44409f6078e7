#include "module/python_errors.h"

#include <cerrno>

#include "codec/decompressor.h"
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

}  // namespace

py::object python_error_type(const std::exception& error, Coding coding) {
    if (dynamic_cast<const OutputTooLong*>(&error)) return package_error("OutputTooLong");
    // Bytes that are no record are damaged data to the caller, as a damaged stream is.
    if (dynamic_cast<const CorruptStream*>(&error) || dynamic_cast<const BadRecord*>(&error) ||
        (coding == Coding::decompressing && dynamic_cast<const std::length_error*>(&error)))
        return package_error("CorruptStream");
    if (dynamic_cast<const InvalidModel*>(&error)) return package_error("InvalidModel");
    return standard_type(error);
}

void raise_in_python(const std::exception& error, Coding coding) {
    PyErr_SetString(python_error_type(error, coding).ptr(), error.what());
    throw py::error_already_set();
}

void register_error_translator() {
    py::register_exception_translator([](std::exception_ptr pointer) {
        try {
            if (pointer) std::rethrow_exception(pointer);
        } catch (const FileError& error) {
            errno = error.code().value();
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, error.path().c_str());
        } catch (const OutputTooLong& error) {
            PyErr_SetString(package_error("OutputTooLong").ptr(), error.what());
        } catch (const CorruptStream& error) {
            PyErr_SetString(package_error("CorruptStream").ptr(), error.what());
        } catch (const BadRecord& error) {
            PyErr_SetString(package_error("CorruptStream").ptr(), error.what());
        } catch (const InvalidModel& error) {
            PyErr_SetString(package_error("InvalidModel").ptr(), error.what());
        }
    });
}

}  // namespace tarvex
