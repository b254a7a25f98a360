#pragma once
// Running a step in a process whose address space may grow only a little,
// for tests that a size a file merely declares makes no memory for itself:
// under the limit such an allocation fails, which ends the process, so the
// step's own result only comes out when nothing of the kind was tried. For
// death tests (EXPECT_EXIT), which run it in a child process.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace qztest {

// A sanitizer's allocator ends the process where malloc would return null,
// so steps that are to survive a failed allocation cannot be tried there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kAllocatorEndsOnFailure = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kAllocatorEndsOnFailure = true;
#else
inline constexpr bool kAllocatorEndsOnFailure = false;
#endif
#else
inline constexpr bool kAllocatorEndsOnFailure = false;
#endif

inline uint64_t VirtualBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0)
            return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

// Limits the address space to what it is now plus `headroom` bytes, runs
// `step` and exits with what it returns.
template <typename Step>
[[noreturn]] void ExitWithLittleMemory(uint64_t headroom, Step&& step)
{
    rlimit limit{};
    limit.rlim_cur = VirtualBytes() + headroom;
    limit.rlim_max = RLIM_INFINITY;
    setrlimit(RLIMIT_AS, &limit);
    _exit(step());
}

}  // namespace qztest
