// The run's memory budget on one thread: what a reservation holds, the
// request larger than the whole budget, and the default size.
#include "base/qzmemory_budget.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/qzplatform_sys.h"

TEST(qzmemory_budget, ReservationsHoldWhatTheyAskUpToTheWholeBudget)
{
    qzmemory_budget budget(1000);
    struct row {
        uint64_t ask, held, total;
    } rows[] = {{300, 300, 300}, {0, 0, 300}, {700, 700, 1000}};
    uint64_t given[3] = {};
    for (int i = 0; i < 3; ++i) {
        given[i] = budget.Reserve(rows[i].ask);
        EXPECT_EQ(given[i], rows[i].held);
        EXPECT_EQ(budget.Held(), rows[i].total);
    }
    for (uint64_t g : given)
        budget.Release(g);
    EXPECT_EQ(budget.Held(), 0u);
    // Larger than the budget: holds all of it, so nothing runs beside it.
    const uint64_t all = budget.Reserve(5000);
    EXPECT_EQ(all, 1000u);
    EXPECT_EQ(budget.Held(), 1000u);
    budget.Release(all);
    EXPECT_EQ(budget.Waiting(), 0u);

    qzmemory_budget none(0);
    EXPECT_EQ(none.Capacity(), 1u);
    EXPECT_EQ(none.Reserve(7), 1u);
}

TEST(qzmemory_budget, ScopedReservationsAndNoBudget)
{
    qzmemory_budget budget(100);
    {
        qzmemory_reservation a(&budget, 40);
        qzmemory_reservation b(&budget, 60);
        EXPECT_EQ(budget.Held(), 100u);
    }
    EXPECT_EQ(budget.Held(), 0u);
    qzmemory_reservation nothing(nullptr, uint64_t(1) << 60);  // no budget: never waits
}

TEST(qzmemory_budget, DefaultIsHalfTheUsableMemory)
{
    const uint64_t usable = qzplatform::UsableMemoryBytes();
    EXPECT_GT(usable, uint64_t(64) << 20);
    EXPECT_EQ(DefaultMemoryBudget(), usable / 2);
}

TEST(qzmemory_budget, AllocationFailuresAreNotedPerThread)
{
    ClearAllocationFailure();
    EXPECT_FALSE(AllocationFailed());
    NoteAllocationFailure();
    EXPECT_TRUE(AllocationFailed());
    bool other = true;
    std::thread([&] { other = AllocationFailed(); }).join();
    EXPECT_FALSE(other);
    ClearAllocationFailure();
    EXPECT_FALSE(AllocationFailed());
}
