#include "entropy/frequency_model.h"

#include <stdexcept>
#include <utility>

namespace tarvex {

FrequencyModel::FrequencyModel(int symbol_count) {
    if (symbol_count < 1) {
        throw std::invalid_argument("FrequencyModel: needs at least one symbol");
    }
    frequencies_.assign(static_cast<std::size_t>(symbol_count), 1);
    rebuild_cumulative();
}

FrequencyModel::FrequencyModel(std::vector<int32_t> initial_frequencies)
    : frequencies_(std::move(initial_frequencies)) {
    if (frequencies_.empty()) {
        throw std::invalid_argument("FrequencyModel: needs at least one symbol");
    }
    for (int32_t f : frequencies_) {
        if (f < 1) throw std::invalid_argument("FrequencyModel: every frequency must be at least 1");
    }
    rebuild_cumulative();
}

void FrequencyModel::rebuild_cumulative() {
    cumulative_.resize(frequencies_.size() + 1);
    cumulative_[0] = 0;
    for (std::size_t i = 0; i < frequencies_.size(); ++i) {
        cumulative_[i + 1] = cumulative_[i] + frequencies_[i];
    }
}

void FrequencyModel::rescale() {
    // (f >> 1) | 1 rather than a rounded half: every count stays odd and >= 1.
    for (int32_t& f : frequencies_) f = (f >> 1) | 1;
    rebuild_cumulative();
}

int FrequencyModel::symbol_at_by_bisection(uint32_t slot) const {
    int lo = 0;
    int hi = size() - 1;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (static_cast<int64_t>(slot) < cumulative_[mid + 1]) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

}  // namespace tarvex
