#pragma once
// The built-in model every module-level call reads. It is built on first
// use, not at import, because building it takes a noticeable moment and
// prints the loaders' console lines. After that it is only read.
//
// No lock: it is filled with the interpreter lock held, and the module
// refuses sub-interpreters, so one thread at a time fills it.

#include "model/model.h"

namespace tarvex {

// Builds the model on the first call; later calls return it at once.
const Model& builtin_model();

}  // namespace tarvex
