#pragma once
// The buffers one decompress call works in, kept between calls: the
// records of the decoded tokens and the adaptive models. A caller that
// decompresses many texts (a batch, a thread serving short ones) passes the
// same workspace to each call and allocates these once instead of every
// time.
//
// Every call starts the workspace afresh (the models copied from the
// starting set, no tokens), so whatever an earlier call left, even one that
// threw on a damaged stream, never reaches the next text. A workspace
// serves one call at a time: threads each need their own. It holds no
// pointer into any text, stream or tables, and may be moved between calls.

#include "codec/decoded_tokens.h"
#include "codec/model_set.h"

namespace tarvex {

class DecoderWorkspace {
public:
    DecoderWorkspace();

    // Gives back the room the token records hold (the models keep theirs,
    // a little over a kilobyte).
    void release() { tokens_.release(); }

    // For the decompressor: the models as every text starts them, copied
    // from `start` (the tables' starting set) unless they are still the
    // fixed set the workspace was built with and `start` is that set; and
    // the token records, which the call starts itself.
    ModelSet& starting_models(const ModelSet& start) {
        if (models_used_ || &start != &starting_model_set()) models_.restore(start);
        models_used_ = true;  // before the call can change them, or throw
        return models_;
    }
    DecodedTokens& tokens() { return tokens_; }

private:
    ModelSet models_;
    bool models_used_ = false;
    DecodedTokens tokens_;
};

}  // namespace tarvex
