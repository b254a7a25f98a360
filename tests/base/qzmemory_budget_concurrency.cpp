// The run's memory budget under many threads: held bytes never pass the
// budget, a request larger than the budget runs alone, and requests are
// served in the order they came.
#include "base/qzmemory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

void WaitFor(const std::function<bool()>& done)
{
    while (!done())
        std::this_thread::yield();
}

}  // namespace

TEST(qzmemory_budget_concurrency, HeldBytesNeverPassTheBudgetAndBigJobsRunAlone)
{
    constexpr uint64_t kCapacity = 1000;
    qzmemory_budget budget(kCapacity);
    std::atomic<uint64_t> inside{0};  // what the running jobs hold
    std::atomic<int> running{0};
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Every 17th job asks for more than the whole budget.
                const uint64_t ask = (i * 7 + t * 13) % 17 == 0 ? 3 * kCapacity : 50 + (i * 37 + t * 11) % 400;
                qzmemory_reservation hold(&budget, ask);
                const uint64_t held = ask < kCapacity ? ask : kCapacity;
                const int others = running.fetch_add(1);
                if (inside.fetch_add(held) + held > kCapacity)
                    ++faults;
                if (held == kCapacity && others != 0)
                    ++faults;
                inside.fetch_sub(held);
                running.fetch_sub(1);
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(budget.Held(), 0u);
    EXPECT_EQ(budget.Waiting(), 0u);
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
