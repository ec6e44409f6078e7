#pragma once
// The built-in model every module-level call reads. It is built on first
// use, not at import, because building it takes a noticeable moment. It is
// built silently: the loaders' console lines are kept, and only the
// module's own compress and decompress print them, on the first call of
// either, so that Model.builtin(), the batch calls and everything built on
// them (the file layer, the command line, a Dask worker) print nothing.
// After that it is only read.
//
// No lock: it is filled with the interpreter lock held, and the module
// refuses sub-interpreters, so one thread at a time fills it.

#include "model/model.h"

namespace tarvex {

// Builds the model on the first call; later calls return it at once.
const Model& builtin_model();

// Prints, on the first call only, the lines building the built-in model
// gave (the vocabulary's and the router's), to standard error.
void announce_first_use();

}  // namespace tarvex
