#pragma once
// Runners for the codecs' parallel entry points: tasks taken from a shared
// counter by `threads` threads (the caller one of them), or run on the
// caller in reverse order; either must give the bytes of a plain call.
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace qztest {

inline std::function<void(uint32_t, const std::function<void(uint32_t)>&)> ThreadRunner(uint32_t threads)
{
    return [threads](uint32_t count, const std::function<void(uint32_t)>& task) {
        std::atomic<uint32_t> next{0};
        const auto work = [&] {
            for (uint32_t i = next++; i < count; i = next++)
                task(i);
        };
        std::vector<std::thread> helpers;
        for (uint32_t t = 1; t < threads; ++t)
            helpers.emplace_back(work);
        work();
        for (std::thread& h : helpers)
            h.join();
    };
}

inline std::function<void(uint32_t, const std::function<void(uint32_t)>&)> ReverseRunner()
{
    return [](uint32_t count, const std::function<void(uint32_t)>& task) {
        for (uint32_t i = count; i-- > 0;)
            task(i);
    };
}

}  // namespace qztest
