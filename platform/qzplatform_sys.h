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

// Hardware threads of the machine, at least 1.
uint32_t HardwareThreads();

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

// Writes the bytes to standard output as they are and flushes.
void WriteConsole(const char* data, size_t count);

// Reads one character from standard input (blocking); -1 at its end.
int ReadConsoleCharacter();

}  // namespace qzplatform
