#include "codec/batch.h"
#include "codec/thread_workspace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvex {
namespace {

// How often run_batch called work(i) for each i.
std::vector<int> calls_per_index(std::size_t count, unsigned threads) {
    std::vector<std::atomic<int>> calls(count);
    const auto failure = run_batch(count, threads, [&](std::size_t i) { calls[i].fetch_add(1); });
    EXPECT_FALSE(failure.has_value());
    std::vector<int> seen;
    for (const auto& call : calls) seen.push_back(call.load());
    return seen;
}

TEST(RunBatch, RunsEveryIndexExactlyOnce) {
    struct Case {
        std::size_t count;
        unsigned threads;
    };
    // Zero threads counts as one; more threads than items start no idle ones.
    for (const Case c : {Case{0, 4}, Case{1, 1}, Case{5, 0}, Case{3, 64}, Case{10'000, 1}, Case{10'000, 2},
                         Case{10'000, 4}, Case{10'000, 16}}) {
        SCOPED_TRACE("count " + std::to_string(c.count) + ", threads " + std::to_string(c.threads));
        EXPECT_EQ(calls_per_index(c.count, c.threads), std::vector<int>(c.count, 1));
    }
}

TEST(RunBatch, OneThreadIsTheCallingThread) {
    std::vector<std::thread::id> ran_on(100);
    run_batch(ran_on.size(), 1, [&](std::size_t i) { ran_on[i] = std::this_thread::get_id(); });
    EXPECT_EQ(ran_on, std::vector<std::thread::id>(ran_on.size(), std::this_thread::get_id()));
}

TEST(RunBatch, ItemsRunAtOnceOnSeveralThreads) {
    // Each of four items waits for the other three: run one after the
    // other, the first would wait out its whole deadline alone.
    constexpr std::size_t items = 4;
    std::mutex lock;
    std::condition_variable changed;
    std::size_t arrived = 0;
    std::atomic<int> met{0};
    run_batch(items, items, [&](std::size_t) {
        std::unique_lock<std::mutex> hold(lock);
        ++arrived;
        changed.notify_all();
        if (changed.wait_for(hold, std::chrono::seconds(20), [&] { return arrived == items; })) met.fetch_add(1);
    });
    EXPECT_EQ(met.load(), static_cast<int>(items));
}

TEST(RunBatch, ReportsTheLowestFailingIndexAndItsError) {
    // Every item from 500 on that is 3 modulo 7 fails: many failures race
    // to be reported, on every run of the loop.
    for (int run = 0; run < 20; ++run) {
        std::vector<std::atomic<int>> calls(5'000);
        const auto failure = run_batch(calls.size(), 4, [&](std::size_t i) {
            calls[i].fetch_add(1);
            if (i >= 500 && i % 7 == 3) throw std::invalid_argument("item " + std::to_string(i));
        });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->index, 500u);  // 500 is 3 modulo 7
        try {
            std::rethrow_exception(failure->error);
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "item 500");
        }
        // Every item before the failure ran, once; none ran twice.
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (i <= failure->index) {
                ASSERT_EQ(calls[i].load(), 1) << "item " << i;
            } else {
                ASSERT_LE(calls[i].load(), 1) << "item " << i;
            }
        }
    }
}

TEST(RunBatch, ASlowEarlyFailureWinsOverFastLaterOnes) {
    // Item 1 fails late, after the other threads have seen later items fail.
    const auto failure = run_batch(200, 4, [](std::size_t i) {
        if (i == 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            throw std::runtime_error("slow");
        }
        if (i > 1) throw std::runtime_error("fast");
    });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->index, 1u);
}

TEST(RunBatch, AFailureLeavesNoThreadRunning) {
    // The call returns only after every thread has stopped touching `done`.
    for (int run = 0; run < 20; ++run) {
        std::vector<int> done(1'000, 0);
        run_batch(done.size(), 8, [&](std::size_t i) {
            if (i == 10) throw std::runtime_error("stop");
            done[i] = 1;
        });
        done.assign(done.size(), 2);  // a data race if any thread were still writing
    }
}

// Each worker runs on one thread, one item at a time, the calling thread
// as worker 0: state kept per worker needs no lock.
TEST(RunBatch, EachWorkerKeepsToOneThread) {
    for (const unsigned threads : {1u, 3u, 8u}) {
        const unsigned workers = batch_workers(5'000, threads);
        EXPECT_EQ(workers, threads);
        std::vector<std::thread::id> thread_of(workers);
        std::vector<int> busy(workers, 0);  // a data race if two threads shared a worker
        const auto failure = run_batch_on_workers(5'000, threads, [&](unsigned worker, std::size_t) {
            ASSERT_LT(worker, workers);
            if (thread_of[worker] == std::thread::id()) thread_of[worker] = std::this_thread::get_id();
            EXPECT_EQ(thread_of[worker], std::this_thread::get_id());
            EXPECT_EQ(busy[worker]++, 0);
            --busy[worker];
        });
        EXPECT_FALSE(failure.has_value());
        // Worker 0 may find every item taken before it starts.
        if (thread_of[0] != std::thread::id()) {
            EXPECT_EQ(thread_of[0], std::this_thread::get_id());
        }
    }
    EXPECT_EQ(batch_workers(0, 4), 0u);
    EXPECT_EQ(batch_workers(2, 4), 2u);
}

struct Counter {
    int calls = 0;
};

// A thread's calls borrow its own workspace one after another; a call made
// while it is lent gets a fresh one, and another thread has its own.
TEST(ThreadWorkspace, LendsEachThreadItsOwnOneCallAtATime) {
    Counter* own = nullptr;
    {
        ThreadWorkspace<Counter> outer;
        EXPECT_TRUE(outer.is_thread_workspace());
        own = &*outer;
        ++(*outer).calls;
        ThreadWorkspace<Counter> nested;
        EXPECT_FALSE(nested.is_thread_workspace());
        EXPECT_NE(&*nested, own);
        EXPECT_EQ((*nested).calls, 0);
    }
    {
        ThreadWorkspace<Counter> again;
        EXPECT_EQ(&*again, own);
        EXPECT_EQ((*again).calls, 1);
    }
    std::thread([own] {
        ThreadWorkspace<Counter> other;
        EXPECT_TRUE(other.is_thread_workspace());
        EXPECT_NE(&*other, own);
    }).join();
}

}  // namespace
}  // namespace tarvex
