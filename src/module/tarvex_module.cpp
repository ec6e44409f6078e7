// The Python face of tarvex: compress(str) -> bytes, decompress(bytes) -> str.
// Everything else lives in the core library; this file only converts
// arguments and results and makes sure the shared tables exist.

#include <pybind11/pybind11.h>

#include <span>
#include <string>
#include <string_view>

#include "codec/compressor.h"
#include "codec/decompressor.h"
#include "module/shared_tables.h"

// CPython 3.13 functions that pybind11 calls and older interpreters lack.
// The interpreter loads an extension with every symbol bound at once, so a
// strong reference to any of them would make an older interpreter refuse
// the file with "undefined symbol" before PyInit_tarvex could say which
// version the module needs. Weak references load as null there; nothing
// calls them before the version check has passed.
#pragma weak PyThreadState_GetUnchecked
#pragma weak PyObject_VisitManagedDict
#pragma weak PyObject_ClearManagedDict

namespace py = pybind11;

namespace {

// A str arrives as its UTF-8 bytes, bytes and bytearray as they are; the
// view points into the argument, which outlives the call. A str holding a
// lone surrogate has no UTF-8 form and fails the conversion with TypeError.
py::bytes compress(std::string_view text) {
    const tarvex::SharedTables& tables = tarvex::ensure_shared_tables();
    const std::vector<uint8_t> stream =
        tarvex::compress_text(text, tables.vocabulary.word_to_id, *tables.router_table, tables.vocabulary.expert_count,
                              tables.vocabulary.capacity_per_expert, &*tables.segmentation);
    return py::bytes(reinterpret_cast<const char*>(stream.data()), stream.size());
}

// The result goes back as a str, decoded as strict UTF-8.
std::string decompress(std::string_view data) {
    const tarvex::SharedTables& tables = tarvex::ensure_shared_tables();
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    const tarvex::Vocabulary& vocabulary = tables.vocabulary;
    return tarvex::decompress_text(bytes, vocabulary.id_to_word, vocabulary.word_to_id, *tables.router_table,
                                   vocabulary.expert_count, vocabulary.capacity_per_expert, tables.word_indexing);
}

}  // namespace

// Sub-interpreters are refused because the shared tables are filled and read
// without a lock (see shared_tables.h). The macro's entry point checks the
// interpreter version before anything else and answers a mismatch with
// ImportError; the weak references above let it get that far.
PYBIND11_MODULE(tarvex, m, py::multiple_interpreters::not_supported()) {
    m.doc() = "tarvex Python extension module";
    m.attr("__version__") = TARVEX_VERSION;
    m.def("compress", &compress, "Compresses a string into tarvex bytes");
    m.def("decompress", &decompress, "Decompresses tarvex bytes back into a string");
}
