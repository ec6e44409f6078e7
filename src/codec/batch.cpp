/*
 * Spreads numbered work items over threads and returns the failure with the lowest index, if one
 * occurs. The calling thread is worker 0 and claims items from the same atomic counter as the
 * spawned threads, so no item runs twice. The work function must tolerate concurrent calls.
 */
#include "codec/batch.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvex {

unsigned default_batch_threads() {
    // The affinity mask, not the machine's count: a process confined to
    // some processors (a container, taskset) gains nothing from more.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
    // hardware_concurrency may return 0 when the count is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned batch_workers(std::size_t count, unsigned threads) {
    // Taking the minimum in size_t keeps the cast from truncating a huge count. 8 threads for 3
    // items give 3, and 0 threads count as 1.
    return static_cast<unsigned>(std::min<std::size_t>(std::max(threads, 1u), count));
}

std::optional<BatchFailure> run_batch(std::size_t count, unsigned threads,
                                      const std::function<void(std::size_t)>& work) {
    return run_batch_on_workers(count, threads, [&](unsigned, std::size_t i) { work(i); });
}

std::optional<BatchFailure> run_batch_on_workers(std::size_t count, unsigned threads,
                                                 const std::function<void(unsigned, std::size_t)>& work) {
    std::atomic<std::size_t> next{0};
    // Items at or past the lowest failure found so far need not run.
    std::atomic<std::size_t> stop_at{count};
    std::mutex failure_lock;
    std::optional<BatchFailure> failure;

    auto drain = [&](unsigned worker) {
        for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            // Indices are claimed in ascending order, so those below a failing one are already
            // claimed and still run. A stale limit only costs extra work.
            if (i >= stop_at.load(std::memory_order_relaxed)) return;
            try {
                work(worker, i);
            } catch (...) {
                const std::lock_guard<std::mutex> hold(failure_lock);
                // Failures can arrive out of order: if 7 fails before 4, 4 replaces it.
                if (!failure || i < failure->index) {
                    failure = BatchFailure{i, std::current_exception()};
                    stop_at.store(i, std::memory_order_relaxed);
                }
            }
        }
    };
    const unsigned workers = batch_workers(count, threads);
    {
        std::vector<std::jthread> pool;
        pool.reserve(workers > 0 ? workers - 1 : 0);
        for (unsigned worker = 1; worker < workers; ++worker) pool.emplace_back(drain, worker);
        drain(0);
    }  // the pool joins here
    // Joining makes the workers' writes visible, so this read needs no lock.
    return failure;
}

}  // namespace tarvex
