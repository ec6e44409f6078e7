/*
 * Starts the models as the fixed set, so a first call may skip restoring.
 */
#include "codec/decoder_workspace.h"

namespace tarvex {

DecoderWorkspace::DecoderWorkspace() : models_(starting_model_set()) {}

}  // namespace tarvex
