#pragma once
// Process services that the engine takes from the operating system: the
// monotonic clock, sleeping, the number of hardware threads, the user's
// documents folder and name, and the console. All functions are thread safe.
#include <cstddef>
#include <cstdint>
#include <string>

namespace qzplatform {

// Ticks of the monotonic clock per second.
constexpr int64_t kCounterFrequency = 1000000000;

// The monotonic clock in ticks (nanoseconds); never goes backwards.
int64_t ReadCounter();

// Sleeps the calling thread for the given milliseconds.
void SleepMilliseconds(uint32_t milliseconds);

// Hardware threads this process may use, at least 1: the CPUs of its
// affinity mask, fewer when its control group's CPU quota allows fewer
// (quota / period, rounded up). Every count of threads the program starts
// comes from here.
uint32_t HardwareThreads();

// Makes HardwareThreads return `threads` whatever the machine has (0: the
// machine's count again). For tests that need several threads to show what
// they test, and for golden runs that must log the same counts on any
// machine; the program itself never calls it.
void OverrideHardwareThreads(uint32_t threads);

// The same count from explicit inputs, for tests: mask_cpus the CPUs of the
// affinity mask (0: unknown, then `machine`, the machine's hardware
// threads), cpu_max the text of a version 2 "cpu.max" ("max 100000" or
// "<quota> <period>"), v1_quota and v1_period those of version 1's
// "cpu.cfs_quota_us" and "cpu.cfs_period_us" (a quota of -1: none). Empty
// texts mean the file was not there; unreadable ones set no limit.
uint32_t UsableCpusFrom(uint32_t mask_cpus, uint32_t machine, const std::string& cpu_max, const std::string& v1_quota,
                        const std::string& v1_period);

// Bytes of memory the process may use: the machine's physical memory, or
// the memory limit of its control group when that is lower. 4 GiB when
// neither can be read.
uint64_t UsableMemoryBytes();

// Asks the system to back the whole pages inside [p, p + bytes) with large
// pages where it gives them only on request. A hint: contents unchanged,
// ignored where unsupported. Worth it for blocks of megabytes that are
// touched whole soon after allocation, where faulting in small pages one by
// one costs more than writing them (several times so in virtual machines).
void AdviseLargePages(void* p, size_t bytes);

// Backs the whole pages inside [p, p + bytes) with memory now, as a first
// write would, without changing a byte: another thread may be writing
// there. False where the system cannot (then the pages come on first
// touch, as ever).
bool PopulatePages(void* p, size_t bytes);

// The user's documents folder: XDG_DOCUMENTS_DIR from the user-dirs file
// ($XDG_CONFIG_HOME/user-dirs.dirs, else ~/.config/user-dirs.dirs) when it
// sets one, else the home folder followed by "/Documents" ($HOME, else the
// password database). '/' separators and exactly one trailing '/'. False
// when no home folder is known.
bool GetDocumentsFolder(std::string& folder);

// The same lookup from explicit inputs, for tests: home is the home folder
// ("" when unknown) and user_dirs the content of the user-dirs file.
bool DocumentsFolderFrom(const std::string& home, const std::string& user_dirs, std::string& folder);

// The effective user's name from the password database, else the login
// name; empty when neither is known.
std::string GetUserName();

// True while a process of that id exists (also one of another user).
bool ProcessExists(int64_t pid);

// Makes a write past the file-size limit ("ulimit -f", RLIMIT_FSIZE) fail
// with EFBIG, as a full disk fails with ENOSPC, instead of ending the
// process with SIGXFSZ: the one file is reported and the others go on. For
// the whole process; call before its threads start.
void IgnoreFileSizeSignal();

// Writes the bytes to standard output as they are and flushes.
void WriteConsole(const char* data, size_t count);

// Reads one character from standard input (blocking); -1 at its end.
int ReadConsoleCharacter();

}  // namespace qzplatform
