#pragma once
// Runs the items of a batch on a few native threads. Items are handed out
// one at a time from a shared counter, so a long text holds up only the
// thread that took it; each item writes only its own result, so results
// stay in input order without any locking.

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>

namespace tarvex {

// The item that failed first in input order, and what it threw.
struct BatchFailure {
    std::size_t index;
    std::exception_ptr error;
};

// The threads a batch uses when the caller does not say: one per processor
// this process may run on.
unsigned default_batch_threads();

// Calls work(i) for every i below `count` on up to `threads` threads, the
// calling thread among them (threads = 1 runs everything on it). When an
// item throws, items after it are skipped where they have not started, but
// every item before it still runs, so the failure reported is always the
// lowest failing index, whatever the timing.
std::optional<BatchFailure> run_batch(std::size_t count, unsigned threads,
                                      const std::function<void(std::size_t)>& work);

}  // namespace tarvex
