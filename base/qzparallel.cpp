#include "base/qzparallel.h"

#include <future>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// What each extra thread runs: its range and its own copy of the function.
struct qzparallel_closure {
    uint64_t begin;
    uint64_t end;
    qzfunction<void(uint64_t)> function;

    void operator()() const
    {
        for (uint64_t i = begin; i < end; ++i)
            function(i);
    }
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

    std::vector<std::future<void>> futures;
    std::vector<std::thread> threads;
    futures.reserve(extra);
    threads.reserve(extra);
    std::vector<qzparallel_closure> not_started;
    for (uint64_t k = 0; k < extra; ++k) {
        qzparallel_closure closure{k * chunk, (k + 1) * chunk, function};
        std::packaged_task<void()> task(std::move(closure));
        std::future<void> done = task.get_future();
        try {
            threads.emplace_back(std::move(task));
            futures.push_back(std::move(done));
        } catch (const std::system_error&) {
            // No thread to be had: the caller takes this share as well.
            not_started.push_back({k * chunk, (k + 1) * chunk, function});
        }
    }
    for (uint64_t i = extra * chunk; i < count; ++i)
        function(i);
    for (const qzparallel_closure& share : not_started)
        share();
    for (std::future<void>& done : futures)
        done.wait();
    for (std::thread& thread : threads)
        thread.join();
}
