// The Python face of tarvex: compress(str) -> bytes, decompress(bytes) -> str.
// Everything else lives in the core library; this file only converts
// arguments and results and makes sure the shared tables exist.

#include <pybind11/pybind11.h>

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "model/model_file.h"
#include "model/trainer.h"
#include "module/batch_calls.h"
#include "module/python_errors.h"
#include "module/shared_tables.h"
#include "module/text_argument.h"
#include "record/record.h"

// CPython 3.13 functions that pybind11 calls and older interpreters lack.
// The interpreter loads an extension with every symbol bound at once, so a
// strong reference to any of them would make an older interpreter refuse
// the file with "undefined symbol" before PyInit__core could say which
// version the module needs. Weak references load as null there; nothing
// calls them before the version check has passed.
#pragma weak PyThreadState_GetUnchecked
#pragma weak PyObject_VisitManagedDict
#pragma weak PyObject_ClearManagedDict

namespace py = pybind11;

namespace {

std::span<const uint8_t> as_bytes(std::string_view data) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

py::bytes to_python_bytes(const std::vector<uint8_t>& bytes) {
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Below these sizes a single call keeps the interpreter lock. Releasing it
// costs little in a plain loop (about 50 ns a call), but with several
// threads each release hands the lock to another thread and back, which on
// short inputs costs more than the work it frees them for: measured with
// two threads of a ThreadPoolExecutor, releasing lost up to a quarter of
// the throughput below half a kilobyte of text and gained from 2 KB on
// (1.7 to 1.9 times the throughput). A stream is about a third of its text.
constexpr std::size_t release_lock_from_text_bytes = 1024;
constexpr std::size_t release_lock_from_stream_bytes = 384;

// The core work of a single call, with the lock released when the input is
// large enough to make that worth it. Only plain C++ values cross it.
template <class Work>
auto without_lock_if_worth_it(std::size_t size, std::size_t threshold, Work work) {
    if (size < threshold) return work();
    py::gil_scoped_release unlocked;
    return work();
}

// A str arrives as its UTF-8 bytes, bytes and bytearray as they are (a
// bytearray copied, since another thread may change it). A str holding a
// lone surrogate has no UTF-8 form and fails the conversion with TypeError.
py::bytes compress_with(const tarvex::Model& model, const tarvex::TextArgument& text) {
    const std::string_view view = text.view();
    return to_python_bytes(without_lock_if_worth_it(view.size(), release_lock_from_text_bytes, [&] { return model.compress(view); }));
}

// The text's bytes, exactly as they were compressed; the str-returning
// calls decode them as strict UTF-8, the bytes-returning calls hand them on.
std::string decompress_with(const tarvex::Model& model, const tarvex::TextArgument& data,
                            std::size_t max_length = tarvex::unlimited_length) {
    const std::string_view view = data.view();
    return without_lock_if_worth_it(view.size(), release_lock_from_stream_bytes,
                                    [&] { return model.decompress(as_bytes(view), max_length); });
}

std::string model_decompress(const tarvex::Model& model, const tarvex::TextArgument& data,
                             std::optional<int64_t> max_length) {
    return decompress_with(model, data, tarvex::length_limit(max_length));
}

py::bytes model_decompress_bytes(const tarvex::Model& model, const tarvex::TextArgument& data,
                                 std::optional<int64_t> max_length) {
    const std::string text = decompress_with(model, data, tarvex::length_limit(max_length));
    return py::bytes(text.data(), text.size());
}

// The built-in model is filled with the lock held, before any release. The
// module's two functions announce it on their first call; nothing else does.
py::bytes compress(const tarvex::FirstReleaseTextArgument& text) {
    tarvex::announce_first_use();
    return compress_with(tarvex::builtin_model(), text);
}
std::string decompress(const tarvex::FirstReleaseTextArgument& data) {
    tarvex::announce_first_use();
    return decompress_with(tarvex::builtin_model(), data);
}

// Not one of the two calls that announce the tables: it builds them silently.
py::bytes decompress_bytes(const tarvex::TextArgument& data, std::optional<int64_t> max_length) {
    return model_decompress_bytes(tarvex::builtin_model(), data, max_length);
}

py::typing::List<py::bytes> compress_many(const tarvex::TextArguments& texts, std::optional<int64_t> threads) {
    return tarvex::compress_many(tarvex::builtin_model(), texts, threads);
}
py::typing::List<py::str> decompress_many(const tarvex::TextArguments& streams, std::optional<int64_t> threads,
                         std::optional<int64_t> max_length) {
    return tarvex::decompress_many(tarvex::builtin_model(), streams, threads, max_length);
}

// Every sample must be a str; its UTF-8 bytes are what the compressor
// will see. A str holding a lone surrogate has none, and is refused by its
// index as compress_many refuses such an element.
std::vector<std::string> samples_of(const py::iterable& samples) {
    std::vector<std::string> texts;
    for (const py::handle sample : samples) {
        const std::string index = std::to_string(texts.size());
        if (!py::isinstance<py::str>(sample))
            throw py::type_error("train() sample " + index + " is " +
                                 std::string(py::str(py::type::handle_of(sample).attr("__name__"))) + ", not str");
        tarvex::TextArgument text;
        if (!text.load(sample)) throw py::type_error("train() sample " + index + tarvex::TextArgument::no_utf8_form);
        texts.emplace_back(text.view());
    }
    return texts;
}

tarvex::Model train(const py::iterable& samples, int64_t min_count, int64_t max_entries, int64_t phrase_min_count,
                    int32_t router_row_sum, bool starting_counts) {
    const std::vector<std::string> texts = samples_of(samples);
    const tarvex::TrainingOptions options{min_count, max_entries, phrase_min_count, router_row_sum, starting_counts};
    // Training reads only its own copies, so other threads may run meanwhile.
    py::gil_scoped_release unlocked;
    return tarvex::Model(tarvex::train_model(texts, options));
}

// A database record's text, read by the core's one reader of records, for
// tarvex.sqlite.decode_record. `model_for(number)` is the caller's lookup of
// a stored model (numbers from 1 up): it runs Python, so it is called with
// the lock taken back, and whatever it raises passes through as it is. The
// built-in tables need no lookup. The text's bytes become a str here, so a
// raw text that is not UTF-8 raises UnicodeDecodeError.
std::string decode_record(const py::bytes& record, const py::function& model_for, std::optional<int64_t> max_length) {
    const std::size_t limit = tarvex::length_limit(max_length);
    const std::string_view view = record;
    // The lookup's answer, kept alive while its tables decode; declared
    // before the lock is released, so it is let go with the lock held.
    py::object stored;
    auto lookup = [&](int64_t number) -> const tarvex::Model& {
        py::gil_scoped_acquire locked;
        // The built-in tables are filled with the lock held (shared_tables.h).
        if (number == tarvex::builtin_model_number) return tarvex::builtin_model();
        stored = model_for(number);
        return stored.cast<const tarvex::Model&>();
    };
    return without_lock_if_worth_it(view.size(), release_lock_from_stream_bytes,
                                    [&] { return tarvex::read_record(as_bytes(view), lookup, limit); });
}

// What a model's content takes as text, the word list, the router table
// and the starting counts: the measure docs/model-file.md gives a model's
// memory in.
std::size_t model_content_bytes(const tarvex::Model& model) {
    const tarvex::ModelContent& content = model.content();
    return content.word_list.size() + content.router_text.size() + content.starting_counts.size();
}

tarvex::Model model_from_bytes(const tarvex::TextArgument& data) { return tarvex::model_from_bytes(as_bytes(data.view())); }

// The bytes go to the writer every tarvex file goes through (a new file
// renamed into place, a device or FIFO written in place), so that the
// file work lives in one place.
void save_model(const tarvex::Model& model, const py::object& path) {
    const py::bytes bytes = to_python_bytes(tarvex::model_to_bytes(model));
    py::module_::import("tarvex._files").attr("write_file")(path, bytes);
}

std::string model_repr(const tarvex::Model& model) {
    return "<tarvex.Model " + tarvex::model_id_text(model.id()) + ", " +
           std::to_string(model.vocabulary().id_to_word.size()) + " ids>";
}

void define_model(py::module_& m) {
    py::class_<tarvex::Model>(m, "Model",
                              "The tables one codec works with: a word list and a router table.\n\n"
                              "Model.builtin() gives the built-in tables, tarvex.train() a model of your own\n"
                              "texts. A stream decompresses only with the model that compressed it. Models\n"
                              "are immutable and may be used from many threads at once.")
        .def_static("builtin", &tarvex::builtin_model, "The built-in tables that tarvex.compress and tarvex.decompress use")
        .def("compress", &compress_with, py::arg("text"), py::pos_only(), "Compresses a string into tarvex bytes with this model")
        .def("decompress", &model_decompress, py::arg("data"), py::pos_only(), py::kw_only(),
             py::arg("max_length") = py::none(),
             "Decompresses tarvex bytes made with this model back into a string.\n\n"
             "max_length: the most UTF-8 bytes the text may have; a longer one raises\n"
             "tarvex.OutputTooLong (a ValueError).")
        .def("decompress_bytes", &model_decompress_bytes, py::arg("data"), py::pos_only(), py::kw_only(),
             py::arg("max_length") = py::none(),
             "Decompresses tarvex bytes made with this model into the exact bytes that were compressed.\n\n"
             "max_length: the most bytes the result may have; a longer one raises tarvex.OutputTooLong.")
        .def("compress_many", &tarvex::compress_many, py::arg("texts"), py::pos_only(), py::kw_only(),
             py::arg("threads") = py::none(),
             "Compresses many strings with this model on several threads; a list of bytes in their order")
        .def("decompress_many", &tarvex::decompress_many, py::arg("data"), py::pos_only(), py::kw_only(),
             py::arg("threads") = py::none(), py::arg("max_length") = py::none(),
             "Decompresses many tarvex byte strings made with this model on several threads; a list of str")
        .def("to_bytes", [](const tarvex::Model& model) { return to_python_bytes(tarvex::model_to_bytes(model)); },
             "The model file's bytes")
        .def_static("from_bytes", &model_from_bytes, py::arg("data"), py::pos_only(),
                    "The model a model file's bytes hold; ValueError if they hold none")
        .def("save", &save_model, py::arg("path"),
             "Writes the model file to path, whole or not at all (a device or FIFO in place)")
        // The lock is released while the file is read: the file may be a
        // FIFO that another thread of this process writes, or a slow disk.
        .def_static("load", &tarvex::load_model_file, py::arg("path"), py::call_guard<py::gil_scoped_release>(),
                    "Reads a model file; ValueError if it holds no model")
        .def_property_readonly("entries", [](const tarvex::Model& model) { return model.vocabulary().id_to_word.size(); },
                               "How many ids the model's vocabulary has: its words and phrases")
        .def_property_readonly("id", [](const tarvex::Model& model) { return tarvex::model_id_text(model.id()); },
                               "Eight hexadecimal digits derived from the model's content")
        .def("__eq__", [](const tarvex::Model& a, const tarvex::Model& b) { return a.content() == b.content(); },
             py::is_operator())
        .def("__hash__", [](const tarvex::Model& model) { return model.id(); })
        .def("__repr__", &model_repr)
        .def(py::pickle([](const tarvex::Model& model) { return to_python_bytes(tarvex::model_to_bytes(model)); },
                        [](const py::bytes& data) { return tarvex::model_from_bytes(as_bytes(std::string_view(data))); }));
}

}  // namespace

// Sub-interpreters are refused because the built-in model is filled without
// a lock (see shared_tables.h). The macro's entry point checks the
// interpreter version before anything else and answers a mismatch with
// ImportError; the weak references above let it get that far.
PYBIND11_MODULE(_core, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "tarvex Python extension module";
    m.attr("__version__") = TARVEX_VERSION;
    m.def("compress", &compress, "Compresses a string into tarvex bytes");
    m.def("decompress", &decompress, "Decompresses tarvex bytes back into a string");
    m.def("compress_many", &compress_many, py::arg("texts"), py::pos_only(), py::kw_only(),
          py::arg("threads") = py::none(),
          "Compresses many strings on several threads; a list of bytes in their order.\n\n"
          "threads=None uses every processor, threads=1 the calling thread alone.");
    m.def("decompress_many", &decompress_many, py::arg("data"), py::pos_only(), py::kw_only(),
          py::arg("threads") = py::none(), py::arg("max_length") = py::none(),
          "Decompresses many tarvex byte strings on several threads; a list of str in their order.\n\n"
          "threads=None uses every processor, threads=1 the calling thread alone. max_length: the\n"
          "most UTF-8 bytes each text may have; a longer one raises tarvex.OutputTooLong (a ValueError).");
    m.def("decompress_bytes", &decompress_bytes, py::arg("data"), py::pos_only(), py::kw_only(),
          py::arg("max_length") = py::none(),
          "Decompresses tarvex bytes into the exact bytes that were compressed, UTF-8 or not.\n\n"
          "max_length: the most bytes the result may have; a longer one raises tarvex.OutputTooLong\n"
          "(a ValueError) as soon as decoding passes it, which bounds the memory a stream can take.");
    define_model(m);
    // Shown and pickled as tarvex.Model, the name users know it by.
    m.attr("Model").attr("__module__") = "tarvex";
    const tarvex::TrainingOptions defaults;
    m.def("train", &train, py::arg("samples"), py::pos_only(), py::kw_only(),
          py::arg("min_count") = defaults.min_count, py::arg("max_entries") = defaults.max_entries,
          py::arg("phrase_min_count") = defaults.phrase_min_count,
          py::arg("router_row_sum") = defaults.router_row_sum, py::arg("starting_counts") = defaults.starting_counts,
          "Trains a model on sample texts, so that texts like them compress smaller.\n\n"
          "The same samples and options give the same model, byte for byte. starting_counts:\n"
          "learn the counts each text's adaptive models start from (False: the fixed ones).");
    // Private: tarvex.sqlite reads records and budgets models with them.
    m.def("_decode_record", &decode_record, py::arg("record"), py::arg("model_for"), py::arg("max_length"),
          py::pos_only(), "The text of a database record; model_for(number) gives a stored model");
    m.def("_model_content_bytes", &model_content_bytes, py::arg("model"), py::pos_only(),
          "The bytes of a model's word list and router text");
    tarvex::register_error_translator();
}
