#include "base/qzparallel.h"

#include "base/qzthread_start.h"

#include <cerrno>
#include <exception>
#include <thread>
#include <vector>

namespace {

// Runs function(i) for i in [begin, end) in ascending order. An index that
// throws does not keep the rest of the range from running: the indices are
// independent (one image each), and the range's first exception is kept in
// `failure` for the caller, which throws it again once every share is done.
void RunShare(const qzfunction<void(uint64_t)>& function, uint64_t begin, uint64_t end, std::exception_ptr& failure)
{
    for (uint64_t i = begin; i < end; ++i) {
        try {
            function(i);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
}

// What each extra thread runs: its range, its own copy of the function and
// the place for its range's first exception, which only it writes until it
// is joined.
struct qzparallel_closure {
    uint64_t begin;
    uint64_t end;
    qzfunction<void(uint64_t)> function;
    std::exception_ptr* failure;

    void operator()() const { RunShare(function, begin, end, *failure); }
};

}  // namespace

void qzsysthread_parallel_for::DoWork(uint64_t count, uint32_t /*unused*/, qzfunction<void(uint64_t)> function)
{
    if (count == 0)
        return;
    if (count == 1) {
        function(0);
        return;
    }
    const uint64_t total = count < kMaxThreads ? count : kMaxThreads;
    const uint64_t extra = total - 1;
    const uint64_t chunk = count / total;

    // Everything that can fail to allocate is had before the first thread
    // starts: from then on nothing may leave this call before every thread
    // is joined (a joinable thread destroyed ends the process).
    std::vector<std::exception_ptr> failures(total);  // share k's first exception; the caller's last
    std::vector<qzparallel_closure> closures;         // live until every thread is joined
    std::vector<std::thread> threads;
    std::vector<bool> started(extra, false);
    closures.reserve(extra);
    threads.reserve(extra);
    int refused = 0;
    for (uint64_t k = 0; k < extra && refused == 0; ++k) {
        // No thread (or no copy of the function) to be had: the caller
        // takes this share and, the system being at its limit, the rest.
        try {
            const qzparallel_closure& closure =
                closures.emplace_back(qzparallel_closure{k * chunk, (k + 1) * chunk, function, &failures[k]});
            started[k] = TryStartThread(
                threads, [&closure] { closure(); }, refused);
        } catch (...) {
            refused = ENOMEM;
        }
    }
    if (refused != 0)
        LogThreadShortfall("parallel loop", static_cast<uint32_t>(threads.size()), static_cast<uint32_t>(extra),
                           refused);
    RunShare(function, extra * chunk, count, failures[extra]);
    for (uint64_t k = 0; k < extra; ++k) {
        if (!started[k])
            RunShare(function, k * chunk, (k + 1) * chunk, failures[k]);
    }
    for (std::thread& thread : threads)
        thread.join();
    // The exception of the lowest index that threw: the shares lie in index
    // order, the caller's last.
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}
