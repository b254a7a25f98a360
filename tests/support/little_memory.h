#pragma once
// Running a step in a process whose address space may grow only a little,
// for tests that a size a file merely declares makes no memory for itself:
// under the limit such an allocation fails, which ends the process, so the
// step's own result only comes out when nothing of the kind was tried. For
// death tests (EXPECT_EXIT), which run it in a child process.
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace qztest {

// True in a build with a sanitizer (address and undefined behaviour, or
// thread): its runtime works in the process too, and meets the limits a
// test sets.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// A sanitizer's allocator ends the process where malloc would return null,
// so steps that are to survive a failed allocation cannot be tried there.
inline constexpr bool kAllocatorEndsOnFailure = kSanitizedBuild;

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

// A zlib stream of `bytes` zero bytes (a whole number of megabytes): content
// far larger than the stream, about a thousandth of it.
inline std::vector<uint8_t> ZerosAsZlib(uint64_t bytes)
{
    std::vector<uint8_t> stream(bytes / 64 + 4096);
    z_stream z{};
    if (deflateInit(&z, 1) != Z_OK)
        return {};
    const std::vector<uint8_t> zeros(1 << 20, 0);
    z.next_out = stream.data();
    z.avail_out = uInt(stream.size());
    const uint64_t steps = bytes >> 20;
    for (uint64_t i = 0; i < steps; ++i) {
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = uInt(zeros.size());
        deflate(&z, i + 1 == steps ? Z_FINISH : Z_NO_FLUSH);
    }
    stream.resize(z.total_out);
    deflateEnd(&z);
    return stream;
}

}  // namespace qztest
