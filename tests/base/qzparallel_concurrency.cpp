/*
 * Checks how qzsysthread_parallel_for::DoWork splits an index range. Extra threads run contiguous
 * chunks from the front, while the calling thread runs the remaining tail itself. Probe records
 * under one mutex which thread and which copy of the callable handled each index, and the order of
 * the calls. The tests read these records after DoWork returns. A nested DoWork inside each outer
 * index must still reach every pair exactly once.
 */
#include "base/qzparallel.h"

#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Which thread ran which index, and on which copy of the callable.
struct Record {
    std::mutex lock;
    std::map<uint64_t, std::thread::id> thread_of;
    std::map<uint64_t, const void*> copy_of;
    std::vector<uint64_t> order;
    // Counts every call, so a duplicate index shows up even though the maps would simply overwrite
    // it.
    int calls = 0;
};

struct Probe {
    Record* record;
    void operator()(uint64_t i) const
    {
        std::lock_guard<std::mutex> guard(record->lock);
        record->thread_of[i] = std::this_thread::get_id();
        // The callable's own address tells which copy of it handled the index.
        record->copy_of[i] = this;
        record->order.push_back(i);
        ++record->calls;
    }
};

TEST(ParallelFor, SplitsTheRangeAsDocumented)
{
    struct Case {
        uint64_t count;
        uint64_t caller_first;  // the caller runs caller_first .. count-1
        size_t threads;         // distinct threads, the caller's included
    } const cases[] = {
        {0, 0, 0}, {1, 0, 1}, {2, 1, 2}, {8, 7, 8}, {9, 7, 8}, {20, 14, 8}, {100, 84, 8},
    };
    // For count 20, seven helpers take two indices each (0 to 13) and the caller takes 14 to 19,
    // giving 8 threads. For 9, seven helpers take one index each and the caller takes 7 and 8. For
    // 2, one helper takes index 0.
    for (const Case& c : cases) {
        Record record;
        qzsysthread_parallel_for::DoWork(c.count, 0, Probe{&record});
        ASSERT_EQ(record.calls, static_cast<int>(c.count)) << c.count;
        std::set<std::thread::id> threads;
        for (uint64_t i = 0; i < c.count; ++i) {
            ASSERT_EQ(record.thread_of.count(i), 1u) << c.count << " " << i;
            threads.insert(record.thread_of[i]);
            // An index ran on the calling thread exactly when it lies in the caller's tail.
            EXPECT_EQ(record.thread_of[i] == std::this_thread::get_id(), i >= c.caller_first) << c.count << " " << i;
        }
        EXPECT_EQ(threads.size(), c.threads) << c.count;
    }
}

TEST(ParallelFor, EachThreadRunsItsRangeInOrderOnItsOwnCopy)
{
    Record record;
    qzsysthread_parallel_for::DoWork(20, 0, Probe{&record});
    // Chunks of two per extra thread: 0-1, 2-3, ..., 12-13.
    std::map<std::thread::id, std::vector<uint64_t>> per_thread;
    for (uint64_t i : record.order)
        per_thread[record.thread_of[i]].push_back(i);
    std::set<const void*> copies;
    for (auto& [id, indices] : per_thread) {
        if (id == std::this_thread::get_id()) {
            // The caller runs its tail in ascending order.
            EXPECT_EQ(indices, (std::vector<uint64_t>{14, 15, 16, 17, 18, 19}));
        } else {
            ASSERT_EQ(indices.size(), 2u);
            EXPECT_EQ(indices[0] % 2, 0u);
            EXPECT_EQ(indices[1], indices[0] + 1);
        }
        // Every index a thread handled must have gone through a single callable copy, the one
        // recorded for its first index.
        copies.insert(record.copy_of[indices[0]]);
        for (uint64_t i : indices)
            EXPECT_EQ(record.copy_of[i], record.copy_of[indices[0]]);
    }
    // Eight distinct addresses, one per helper plus the caller's, so no two threads shared a copy
    // of the callable.
    EXPECT_EQ(copies.size(), 8u);
}

TEST(ParallelFor, NestedLoopsCallEveryIndexOnce)
{
    // One atomic counter per (outer, inner) pair, at outer*9+inner, because inner loops run on
    // many threads at once.
    std::vector<std::atomic<int>> hits(12 * 9);
    qzsysthread_parallel_for::DoWork(12, 0, [&hits](uint64_t outer) {
        qzsysthread_parallel_for::DoWork(9, 0,
                                         [&hits, outer](uint64_t inner) { hits[outer * 9 + inner].fetch_add(1); });
    });
    for (auto& h : hits)
        EXPECT_EQ(h.load(), 1);
}

}  // namespace
