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

    // For the decompressor: the models as every text starts them (copied
    // from the starting set unless no call has used them yet), and the
    // token records, which the call starts itself.
    ModelSet& starting_models() {
        if (models_used_) models_.restore(starting_model_set());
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
