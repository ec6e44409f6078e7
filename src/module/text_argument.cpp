/*
 * Gives the codec a contiguous view of a Python argument's bytes, either by pointing into the
 * object while a reference keeps it alive, or by copying.
 */
#include "module/text_argument.h"

namespace tarvex {

namespace py = pybind11;

bool TextArgument::load(py::handle source) {
    PyObject* object = source.ptr();
    if (PyUnicode_Check(object)) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
        if (utf8 == nullptr) {
            // A false return tells pybind11 to try another overload or raise its own TypeError,
            // and neither may start with this exception still pending.
            PyErr_Clear();
            return false;
        }
        keep_ = py::reinterpret_borrow<py::object>(source);
        view_ = std::string_view(utf8, static_cast<std::size_t>(size));
        return true;
    }
    if (PyBytes_Check(object)) {
        keep_ = py::reinterpret_borrow<py::object>(source);
        view_ = std::string_view(PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object)));
        return true;
    }
    if (PyByteArray_Check(object)) {
        copy_.assign(PyByteArray_AS_STRING(object), static_cast<std::size_t>(PyByteArray_GET_SIZE(object)));
        copied_ = true;
        return true;
    }
    return false;
}

}  // namespace tarvex
