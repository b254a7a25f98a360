#pragma once
// Peak resident memory of one call, for benchmarks that print it: the
// kernel's high-water mark is reset, then read after the call.
#include <cstdint>
#include <fstream>
#include <string>

namespace qzbench {

// A "/proc/self/status" field in kilobytes (0 when missing).
inline uint64_t StatusKilobytes(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::stoull(line.substr(std::string(key).size()));
    }
    return 0;
}

// Kilobytes by which the peak resident size during `call` exceeded the
// resident size before it.
template <typename Call>
uint64_t ExtraPeakKilobytes(Call&& call)
{
    std::ofstream("/proc/self/clear_refs") << "5";
    const uint64_t before = StatusKilobytes("VmRSS:");
    call();
    const uint64_t peak = StatusKilobytes("VmHWM:");
    return peak > before ? peak - before : 0;
}

}  // namespace qzbench
