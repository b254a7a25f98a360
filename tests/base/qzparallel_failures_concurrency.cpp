// The parallel loop when its function throws: every index still runs, on
// every thread, every thread is joined, and the exception of the lowest index
// that threw reaches the caller once all calls have returned.
#include "base/qzparallel.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Calls {
    std::mutex lock;
    std::vector<int> per_index;
    std::set<std::thread::id> threads;
    std::atomic<int> running{0};
    explicit Calls(uint64_t count) : per_index(count, 0) {}
};

// Throws for the indices of `throwing`; index `slow` takes a while, so that
// it is still running when the others have thrown.
struct Piece {
    Calls* calls;
    const std::set<uint64_t>* throwing;
    uint64_t slow;

    void operator()(uint64_t i) const
    {
        ++calls->running;
        {
            std::lock_guard<std::mutex> guard(calls->lock);
            ++calls->per_index[i];
            calls->threads.insert(std::this_thread::get_id());
        }
        if (i == slow)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        --calls->running;
        if (throwing->count(i) != 0)
            throw std::runtime_error("index " + std::to_string(i));
    }
};

TEST(ParallelForFailures, TheLowestThrowingIndexReachesTheCallerAfterEveryCall)
{
    // count 20: seven extra threads of two indices each (0-1 ... 12-13), the
    // caller 14-19.
    struct Case {
        const char* what;
        std::set<uint64_t> throwing;
        uint64_t slow;
        const char* expected;  // what() of the exception that arrives; null: none
    } const cases[] = {
        {"the caller's piece", {17}, 0, "index 17"},
        {"a helper's first piece", {2}, 19, "index 2"},
        {"a helper's piece while another helper is slow", {4}, 12, "index 4"},
        {"a helper's and the caller's", {15, 9}, 1, "index 9"},
        {"every piece", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 20, "index 0"},
        {"none", {}, 13, nullptr},
    };
    for (const Case& c : cases) {
        Calls calls(20);
        std::string arrived;
        try {
            qzsysthread_parallel_for::DoWork(20, 0, Piece{&calls, &c.throwing, c.slow});
        } catch (const std::runtime_error& e) {
            arrived = e.what();
        }
        // Every call has returned (the slow one too) and ran exactly once:
        // an index that threw took none of the rest of its range with it.
        EXPECT_EQ(calls.running.load(), 0) << c.what;
        for (size_t i = 0; i < calls.per_index.size(); ++i)
            EXPECT_EQ(calls.per_index[i], 1) << c.what << " " << i;
        EXPECT_EQ(calls.threads.size(), 8u) << c.what;
        EXPECT_EQ(arrived, c.expected != nullptr ? c.expected : "") << c.what;
    }
}

// Two indices: one helper thread and the caller; each side's exception
// reaches the caller, the other side's work done.
TEST(ParallelForFailures, TwoIndicesEitherSideThrows)
{
    for (const uint64_t thrower : {0u, 1u}) {
        Calls calls(2);
        const std::set<uint64_t> throwing{thrower};
        EXPECT_THROW(qzsysthread_parallel_for::DoWork(2, 0, Piece{&calls, &throwing, 1 - thrower}), std::runtime_error);
        EXPECT_EQ(calls.per_index, (std::vector<int>{1, 1})) << thrower;
        EXPECT_EQ(calls.running.load(), 0);
    }
}

}  // namespace
