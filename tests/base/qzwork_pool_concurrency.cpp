// The run's pool: every job and every task runs exactly once, whatever the
// thread count and however callers and jobs nest; queued jobs run heaviest
// first.
#include "base/qzwork_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

TEST(WorkPoolConcurrency, JobsFromManyCallersSplittingIntoTasksRunOnceEach)
{
    for (uint32_t threads : {1u, 2u, 8u}) {
        qzwork_pool pool(threads);
        constexpr uint32_t kCallers = 4, kJobs = 12, kTasks = 9;
        std::vector<std::atomic<uint32_t>> runs(kCallers * kJobs * kTasks);
        std::vector<std::thread> callers;
        for (uint32_t c = 0; c < kCallers; ++c)
            callers.emplace_back([&, c] {
                pool.RunJobs(
                    kJobs, [](uint32_t i) { return uint64_t(i % 3); },
                    [&](uint32_t job) {
                        // A job splits itself; the pieces may land on any thread.
                        pool.RunTasks(kTasks, [&](uint32_t task) { ++runs[(c * kJobs + job) * kTasks + task]; });
                    });
            });
        for (std::thread& t : callers)
            t.join();
        for (size_t i = 0; i < runs.size(); ++i)
            ASSERT_EQ(runs[i].load(), 1u) << "threads " << threads << " piece " << i;
    }
}

TEST(WorkPoolConcurrency, QueuedJobsRunHeaviestFirstInQueueOrderForTies)
{
    // One thread: all jobs are queued before it takes the first.
    qzwork_pool pool(1);
    const uint64_t weights[] = {5, 90, 5, 0, 90, 17};
    std::mutex lock;
    std::vector<uint32_t> order;
    pool.RunJobs(
        6, [&](uint32_t i) { return weights[i]; },
        [&](uint32_t i) {
            std::lock_guard<std::mutex> guard(lock);
            order.push_back(i);
        });
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 4, 5, 0, 2, 3}));
}

TEST(WorkPoolConcurrency, TasksFromOutsideThePoolRunOnce)
{
    qzwork_pool eight(8);
    std::vector<std::atomic<uint32_t>> runs(1000);
    eight.Runner()(1000, [&](uint32_t i) { ++runs[i]; });
    for (auto& r : runs)
        EXPECT_EQ(r.load(), 1u);
    eight.RunJobs(0, nullptr, [](uint32_t) { FAIL(); });
}

}  // namespace

namespace {

TEST(WorkPoolConcurrency, IdleClaimsNeverExceedTheThreads)
{
    qzwork_pool pool(4);
    // Run something once so that the threads have been around; claims then
    // count at most the idle threads, whoever asks.
    pool.RunTasks(8, [](uint32_t) {});
    const uint32_t first = pool.ReserveIdle(3);
    const uint32_t second = pool.ReserveIdle(10);
    EXPECT_LE(first, 3u);
    EXPECT_LE(first + second, 4u);
    pool.ReleaseIdle(first + second);
    pool.ReleaseIdle(5);  // more than claimed: nothing goes below zero
    EXPECT_LE(pool.ReserveIdle(10), 4u);
}

TEST(WorkPoolConcurrency, JobsKnowTheirPoolAndOnlyTheirs)
{
    qzwork_pool pool(2), other(2);
    EXPECT_FALSE(pool.OnOwnThread());
    std::atomic<uint32_t> own{0}, foreign{0};
    pool.RunJobs(4, nullptr, [&](uint32_t) {
        own += pool.OnOwnThread() ? 1 : 0;
        foreign += other.OnOwnThread() ? 1 : 0;
    });
    EXPECT_EQ(own.load(), 4u);
    EXPECT_EQ(foreign.load(), 0u);
}

// A failed allocation in a piece of work that a pool thread runs comes back
// to the caller as what it was, once every piece has returned, so that the
// file it belongs to fails there; the thread and the pool go on.
TEST(WorkPoolConcurrency, FailedAllocationInAPieceReachesTheCaller)
{
    qzwork_pool pool(4);
    const std::thread::id caller = std::this_thread::get_id();

    // Tasks: the caller's own piece waits until a pool thread has failed
    // one, so the failure is always a pool thread's.
    std::atomic<bool> failed{false};
    EXPECT_THROW(pool.RunTasks(64,
                               [&](uint32_t) {
                                   if (std::this_thread::get_id() != caller) {
                                       failed = true;
                                       throw std::bad_alloc();
                                   }
                                   const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                                   while (!failed && std::chrono::steady_clock::now() < until)
                                       std::this_thread::yield();
                               }),
                 std::bad_alloc);
    EXPECT_TRUE(failed.load());

    // Jobs are independent: the others all run, on the pool's threads or,
    // in a pool without threads, on the caller.
    qzwork_pool none(qzwork_pool::kNoThreads);
    for (qzwork_pool* runner : {&pool, &none}) {
        std::atomic<uint32_t> jobs{0};
        EXPECT_THROW(runner->RunJobs(16, nullptr,
                                     [&](uint32_t i) {
                                         ++jobs;
                                         if (i == 5)
                                             throw std::bad_alloc();
                                     }),
                     std::bad_alloc);
        EXPECT_EQ(jobs.load(), 16u);
    }

    // Every thread is still there to serve.
    std::vector<std::atomic<uint32_t>> runs(200);
    pool.RunTasks(200, [&](uint32_t i) { ++runs[i]; });
    pool.RunJobs(8, nullptr, [&](uint32_t i) { ++runs[i]; });
    for (uint32_t i = 0; i < 200; ++i)
        EXPECT_EQ(runs[i].load(), i < 8 ? 2u : 1u) << i;
}

}  // namespace
