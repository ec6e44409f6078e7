#include "module/batch_calls.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "module/python_errors.h"
#include "module/text_argument.h"

namespace tarvex {

namespace py = pybind11;

namespace {

unsigned thread_count(std::optional<int64_t> threads) {
    if (!threads) return default_batch_threads();
    if (*threads < 1) throw py::value_error("threads must be at least 1");
    // More threads than processors only adds switching; the pool never
    // starts more than there are elements anyway.
    return static_cast<unsigned>(std::min<int64_t>(*threads, std::numeric_limits<unsigned>::max()));
}

std::string type_name(py::handle object) {
    return py::str(py::type::handle_of(object).attr("__name__"));
}

// Every element as the single call would take it; a TypeError names the
// first that it would refuse.
std::vector<TextArgument> arguments_of(const py::iterable& elements) {
    // A str, bytes or bytearray is itself iterable, by characters or byte
    // values: almost certainly one text passed where a list was meant.
    if (PyUnicode_Check(elements.ptr()) || PyBytes_Check(elements.ptr()) || PyByteArray_Check(elements.ptr()))
        throw py::type_error("expected an iterable of texts, not a single " + type_name(elements) +
                             " (put it in a list)");
    std::vector<TextArgument> arguments;
    for (const py::handle element : elements) {
        TextArgument argument;
        if (!argument.load(element)) {
            const std::string index = std::to_string(arguments.size());
            if (PyUnicode_Check(element.ptr()))
                throw py::type_error("element " + index + TextArgument::no_utf8_form);
            throw py::type_error("element " + index + " is " + type_name(element) + ", not str, bytes or bytearray");
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

std::vector<std::string_view> views_of(const std::vector<TextArgument>& arguments) {
    std::vector<std::string_view> views;
    views.reserve(arguments.size());
    for (const TextArgument& argument : arguments) views.push_back(argument.view());
    return views;
}

// Raises what the single call would have raised for the element, as the
// same Python type, its message led by the element's index.
[[noreturn]] void raise_failure(const BatchFailure& failure) {
    const std::string prefix = "element " + std::to_string(failure.index) + ": ";
    try {
        std::rethrow_exception(failure.error);
    } catch (const std::bad_alloc&) {
        PyErr_SetString(PyExc_MemoryError, (prefix + "out of memory").c_str());
    } catch (const std::exception& e) {
        PyErr_SetString(python_error_type(e).ptr(), (prefix + python_message(e)).c_str());
    }
    throw py::error_already_set();
}

// A decoding error keeps its type and its place in the text; the index
// goes into its reason.
[[noreturn]] void raise_decode_error(std::size_t index) {
    py::error_already_set error;
    if (!error.matches(PyExc_UnicodeDecodeError)) throw error;
    PyObject* exception = error.value().ptr();
    Py_ssize_t start = 0;
    Py_ssize_t end = 0;
    PyUnicodeDecodeError_GetStart(exception, &start);
    PyUnicodeDecodeError_GetEnd(exception, &end);
    const py::object reason = py::reinterpret_steal<py::object>(PyUnicodeDecodeError_GetReason(exception));
    const py::object object = py::reinterpret_steal<py::object>(PyUnicodeDecodeError_GetObject(exception));
    const std::string new_reason = std::string(py::str(reason)) + " (element " + std::to_string(index) + ")";
    const char* bytes = PyBytes_AS_STRING(object.ptr());
    PyObject* replacement = PyUnicodeDecodeError_Create("utf-8", bytes, PyBytes_GET_SIZE(object.ptr()), start, end,
                                                        new_reason.c_str());
    if (replacement == nullptr) throw py::error_already_set();
    PyErr_SetObject(PyExc_UnicodeDecodeError, replacement);
    Py_DECREF(replacement);
    throw py::error_already_set();
}

}  // namespace

py::typing::List<py::bytes> compress_many(const Model& model, const TextArguments& texts, std::optional<int64_t> threads) {
    const unsigned workers = thread_count(threads);
    const std::vector<TextArgument> arguments = arguments_of(texts);
    const std::vector<std::string_view> views = views_of(arguments);
    Model::Batch<std::vector<uint8_t>> batch;
    {
        py::gil_scoped_release unlocked;
        batch = model.compress_many(views, workers);
    }
    if (batch.failure) raise_failure(*batch.failure);
    py::list results(batch.results.size());
    for (std::size_t i = 0; i < batch.results.size(); ++i) {
        const std::vector<uint8_t>& stream = batch.results[i];
        results[i] = py::bytes(reinterpret_cast<const char*>(stream.data()), stream.size());
        std::vector<uint8_t>().swap(batch.results[i]);  // the bytes object holds it now
    }
    return results;
}

std::size_t length_limit(std::optional<int64_t> max_length) {
    if (!max_length) return unlimited_length;
    if (*max_length < 0) throw py::value_error("max_length must not be negative");
    return static_cast<std::size_t>(*max_length);
}

py::typing::List<py::str> decompress_many(const Model& model, const TextArguments& streams,
                                          std::optional<int64_t> threads, std::optional<int64_t> max_length) {
    const unsigned workers = thread_count(threads);
    const std::size_t limit = length_limit(max_length);
    const std::vector<TextArgument> arguments = arguments_of(streams);
    const std::vector<std::string_view> views = views_of(arguments);
    Model::Batch<std::string> batch;
    {
        py::gil_scoped_release unlocked;
        batch = model.decompress_many(views, workers, limit);
    }
    // A text that is no UTF-8 fails its element as a damaged stream does,
    // so the texts before a damaged stream are decoded before it is
    // reported: the error is always the first element's.
    const std::size_t decoded_count = batch.failure ? batch.failure->index : batch.results.size();
    py::list results(decoded_count);
    for (std::size_t i = 0; i < decoded_count; ++i) {
        const std::string& text = batch.results[i];
        PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
        if (decoded == nullptr) raise_decode_error(i);
        results[i] = py::reinterpret_steal<py::object>(decoded);
        std::string().swap(batch.results[i]);
    }
    if (batch.failure) raise_failure(*batch.failure);
    return results;
}

}  // namespace tarvex
