/*
 * Collects the pieces for_each_within_limits cuts, in text order; the reserve covers one piece per
 * token, and cuts can grow the vector further.
 */
#include "text/overlong_tokens.h"

namespace tarvex {

void append_within_limits(const Token& token, std::vector<Token>& out) {
    for_each_within_limits(token, [&](const Token& piece) { out.push_back(piece); });
}

std::vector<Token> split_overlong_tokens(std::span<const Token> tokens) {
    std::vector<Token> out;
    out.reserve(tokens.size());
    for (const Token& token : tokens) append_within_limits(token, out);
    return out;
}

}  // namespace tarvex
