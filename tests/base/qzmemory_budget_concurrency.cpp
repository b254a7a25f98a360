// The run's memory budget under many threads: held bytes never pass the
// budget, a request larger than the budget runs alone, and requests are
// served in the order they came; on the run's pool, jobs waiting for their
// share neither deadlock nor keep their threads from the jobs that hold it.
#include "base/qzmemory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/qzwork_pool.h"

namespace {

void WaitFor(const std::function<bool()>& done)
{
    while (!done())
        std::this_thread::yield();
}

// Waits up to ten seconds: false when `done` never held.
bool WaitAtMost(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// What the running jobs hold, told by the jobs themselves: a fault when
// they hold more than the budget together, or when one holding all of it
// runs beside another.
struct held_by_jobs {
    explicit held_by_jobs(uint64_t capacity) : capacity(capacity) {}
    // Enter and Leave take what the job asked for.
    void Enter(uint64_t ask)
    {
        const uint64_t held = Held(ask);
        const int others = running.fetch_add(1);
        if (inside.fetch_add(held) + held > capacity || (held == capacity && others != 0))
            ++faults;
    }
    void Leave(uint64_t ask)
    {
        inside.fetch_sub(Held(ask));
        running.fetch_sub(1);
    }
    uint64_t Held(uint64_t ask) const { return ask < capacity ? ask : capacity; }
    // Once every job has left: no fault, nothing held, nobody waiting.
    void ExpectSettled(const qzmemory_budget& budget) const
    {
        EXPECT_EQ(faults.load(), 0);
        EXPECT_EQ(budget.Held(), 0u);
        EXPECT_EQ(budget.Waiting(), 0u);
    }
    const uint64_t capacity;
    std::atomic<uint64_t> inside{0};
    std::atomic<int> running{0};
    std::atomic<int> faults{0};
};

// Ends the test process when the scope is not left within a minute, so that
// a deadlock fails the suite instead of hanging it.
class deadlock_watch {
 public:
    deadlock_watch()
        : watcher_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!left_.wait_for(lock, std::chrono::minutes(1), [this] { return done_; })) {
                  std::fprintf(stderr, "deadlock: the pool's jobs did not finish within a minute\n");
                  std::abort();
              }
          })
    {}
    ~deadlock_watch()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        left_.notify_all();
        watcher_.join();
    }

 private:
    std::mutex mutex_;
    std::condition_variable left_;
    bool done_ = false;
    std::thread watcher_;
};

}  // namespace

TEST(qzmemory_budget_concurrency, HeldBytesNeverPassTheBudgetAndBigJobsRunAlone)
{
    constexpr uint64_t kCapacity = 1000;
    qzmemory_budget budget(kCapacity);
    held_by_jobs jobs(kCapacity);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Every 17th job asks for more than the whole budget.
                const uint64_t ask = (i * 7 + t * 13) % 17 == 0 ? 3 * kCapacity : 50 + (i * 37 + t * 11) % 400;
                qzmemory_reservation hold(&budget, ask);
                jobs.Enter(ask);
                jobs.Leave(ask);
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    jobs.ExpectSettled(budget);
}

TEST(qzmemory_budget_concurrency, AWaitingBigRequestIsNotPassedBySmallOnes)
{
    qzmemory_budget budget(100);
    const uint64_t first = budget.Reserve(50);
    std::atomic<int> order{0};
    int big_turn = -1, small_turn = -1;
    std::thread big([&] {
        qzmemory_reservation hold(&budget, 100);
        big_turn = order.fetch_add(1);
    });
    WaitFor([&] { return budget.Waiting() == 1; });
    // Would fit beside the first reservation, but the big request came first.
    std::thread small([&] {
        qzmemory_reservation hold(&budget, 1);
        small_turn = order.fetch_add(1);
    });
    WaitFor([&] { return budget.Waiting() == 2; });
    EXPECT_EQ(budget.Held(), 50u);
    budget.Release(first);
    big.join();
    small.join();
    EXPECT_EQ(big_turn, 0);
    EXPECT_EQ(small_turn, 1);
}

// Two pool threads, a budget for one job: the job holding it splits into two
// pieces that can only finish side by side, so the second piece must run on
// the thread whose job is waiting for the budget. A waiting job that kept
// its thread idle would leave the holder alone with both pieces.
TEST(qzmemory_budget_concurrency, AJobWaitingOnThePoolHelpsTheJobHoldingTheBudget)
{
    const deadlock_watch watch;
    qzwork_pool pool(2);
    ASSERT_EQ(pool.Threads(), 2u);
    qzmemory_budget budget(100);
    const qzmemory_budget::helper help = [&] { return pool.HelpWithTask(); };
    std::atomic<bool> first{true};
    std::atomic<bool> waiter_seen{false}, side_by_side{false};
    pool.RunJobs(2, nullptr, [&](uint32_t) {
        qzmemory_reservation hold(&budget, 100, help);
        if (!first.exchange(false))
            return;
        waiter_seen = WaitAtMost([&] { return budget.Waiting() == 1; });
        std::atomic<int> started{0};
        std::atomic<int> met{0};
        pool.RunTasks(2, [&](uint32_t) {
            ++started;
            if (WaitAtMost([&] { return started.load() == 2; }))
                ++met;
        });
        side_by_side = met.load() == 2;
    });
    EXPECT_TRUE(waiter_seen.load());
    EXPECT_TRUE(side_by_side.load()) << "the waiting job's thread did not help";
    EXPECT_EQ(budget.Held(), 0u);
}

// Every pool thread waiting, requests larger than the whole budget, jobs of
// two callers queued together, each job splitting into pieces: every job and
// piece runs once, the budget is never passed and the big ones run alone.
TEST(qzmemory_budget_concurrency, PoolJobsLargerThanTheBudgetNeitherDeadlockNorOverlap)
{
    const deadlock_watch watch;
    constexpr uint64_t kCapacity = 100;
    constexpr uint32_t kJobs = 10, kPieces = 4, kCallers = 2;
    for (uint32_t threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(threads);
        qzwork_pool pool(threads);
        qzmemory_budget budget(kCapacity);
        const qzmemory_budget::helper help = [&] { return pool.HelpWithTask(); };
        held_by_jobs jobs(kCapacity);
        std::vector<std::atomic<uint32_t>> runs(kCallers * kJobs * kPieces);
        std::vector<std::thread> callers;
        for (uint32_t c = 0; c < kCallers; ++c) {
            callers.emplace_back([&, c] {
                pool.RunJobs(
                    kJobs, [](uint32_t i) { return uint64_t(i % 3); },
                    [&, c](uint32_t job) {
                        // Every third job asks for three times the budget.
                        const uint64_t ask = job % 3 == 0 ? 3 * kCapacity : 20 + 13 * job;
                        const qzmemory_reservation hold(&budget, ask, help);
                        jobs.Enter(ask);
                        pool.RunTasks(kPieces, [&](uint32_t piece) { ++runs[(c * kJobs + job) * kPieces + piece]; });
                        jobs.Leave(ask);
                    });
            });
        }
        for (std::thread& t : callers)
            t.join();
        jobs.ExpectSettled(budget);
        for (size_t i = 0; i < runs.size(); ++i)
            ASSERT_EQ(runs[i].load(), 1u) << "piece " << i;
    }
}
