#pragma once
// The parallel loop: runs one function for every index of a range, spread
// over at most eight threads including the calling one. Threads are made per
// call, not pooled; calls may nest (a pool job may run a loop).
#include "base/qzfunction.h"

#include <cstdint>

class qzsysthread_parallel_for {
 public:
    // Most threads of one call, the caller's included.
    static constexpr uint64_t kMaxThreads = 8;

    // Calls function(i) for every i in [0, count) and returns when all calls
    // have returned. count 0 calls nothing; count 1 calls function(0) on the
    // calling thread. Otherwise total = min(count, 8) threads share the
    // range: each of the total - 1 extra threads k runs [k*chunk,
    // (k+1)*chunk) in ascending order, chunk = count / total, on its own copy
    // of the function, and the caller runs the rest, from (total-1)*chunk up
    // to count - 1. When the system refuses a thread, no more are started:
    // the calling thread runs the shares of those that did not start, and
    // one line says how many did (LogThreadShortfall). The function must be safe to call concurrently on
    // disjoint indices; it is destroyed before the call returns. The second
    // argument is not used.
    //
    // The indices are independent: one whose call throws (a failed
    // allocation) does not keep the others from running, on any thread.
    // Once every call has returned and every thread is joined, the
    // exception of the lowest index that threw is thrown again here.
    static void DoWork(uint64_t count, uint32_t unused, qzfunction<void(uint64_t)> function);
};
