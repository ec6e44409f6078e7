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

// The workers run_batch(count, threads, ...) uses: one per thread, the
// calling thread among them; none when there is no item.
unsigned batch_workers(std::size_t count, unsigned threads);

// run_batch that also tells each call its worker: work(worker, i), with
// worker below batch_workers(count, threads) and 0 the calling thread. A
// worker runs one item at a time, so state kept per worker (a workspace
// reused from item to item) needs no locking.
std::optional<BatchFailure> run_batch_on_workers(std::size_t count, unsigned threads,
                                                 const std::function<void(unsigned, std::size_t)>& work);

}  // namespace tarvex
