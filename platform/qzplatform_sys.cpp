/*
 * Answers questions about the machine and the user for the rest of the program: how many CPUs and
 * how much memory may be used (container control-group limits included), where the user's
 * documents folder is, who the user is, a monotonic clock, page advice for large buffers, console
 * input and output, and whether a process exists. UsableCpusFrom and DocumentsFolderFrom work only
 * on text they are given; HardwareThreads and GetDocumentsFolder read the system files and pass
 * their contents in. A process-wide atomic override, set by OverrideHardwareThreads, is returned
 * by HardwareThreads in place of any measurement.
 */
#include "platform/qzplatform_sys.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <sched.h>
#include <sstream>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qzplatform {

namespace {

constexpr const char* kDocumentsKey = "XDG_DOCUMENTS_DIR";
constexpr const char* kDefaultDocuments = "/Documents";
constexpr const char* kHomeVariable = "$HOME";
// Room for the reentrant password database calls.
constexpr size_t kPasswordBuffer = 16384;
// Where the kernel states a control group's memory limit (v2, then v1).
constexpr const char* kCgroupMemoryMax = "/sys/fs/cgroup/memory.max";
constexpr const char* kCgroupV1MemoryLimit = "/sys/fs/cgroup/memory/memory.limit_in_bytes";
// Where the kernel states a control group's CPU quota (v2, then v1).
constexpr const char* kCgroupCpuMax = "/sys/fs/cgroup/cpu.max";
constexpr const char* kCgroupV1CpuQuota = "/sys/fs/cgroup/cpu/cpu.cfs_quota_us";
constexpr const char* kCgroupV1CpuPeriod = "/sys/fs/cgroup/cpu/cpu.cfs_period_us";
// The memory taken as usable when the system tells nothing.
constexpr uint64_t kFallbackMemoryBytes = uint64_t(4) << 30;

// $HOME when it is set and not empty, else the home folder in the password database for the
// effective user; empty when neither gives one.
std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    std::vector<char> buffer(kPasswordBuffer);
    passwd entry{};
    passwd* result = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return {};
}

// XDG_CONFIG_HOME is used only when it is an absolute path; the whole file comes back as text,
// empty when there is no file to read.
std::string UserDirsFile(const std::string& home)
{
    std::string path;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        path = std::string(config) + "/user-dirs.dirs";
    else if (!home.empty())
        path = home + "/.config/user-dirs.dirs";
    else
        return {};
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The value of XDG_DOCUMENTS_DIR in a user-dirs file: a quoted absolute
// path or one starting with $HOME; empty when absent or unusable.
std::string DocumentsFromUserDirs(const std::string& home, const std::string& text)
{
    std::istringstream lines(text);
    std::string line, found;
    while (std::getline(lines, line)) {
        size_t p = line.find_first_not_of(" \t");
        if (p == std::string::npos || line[p] == '#')
            continue;
        const std::string key = kDocumentsKey;
        // Only a prefix is compared here, but a longer key such as XDG_DOCUMENTS_DIR2 is still
        // passed over, because the next non-blank after the key must be '='.
        if (line.compare(p, key.size(), key) != 0)
            continue;
        p = line.find_first_not_of(" \t", p + key.size());
        if (p == std::string::npos || line[p] != '=')
            continue;
        p = line.find_first_not_of(" \t", p + 1);
        if (p == std::string::npos || line[p] != '"')
            continue;
        std::string value;
        bool closed = false;
        for (size_t i = p + 1; i < line.size(); ++i) {
            // A backslash keeps the character after it, so "A\"B" gives A"B; a backslash at the
            // very end of the line is kept as it is.
            if (line[i] == '\\' && i + 1 < line.size()) {
                value.push_back(line[++i]);
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value.push_back(line[i]);
            }
        }
        if (!closed)
            continue;
        const std::string var = kHomeVariable;
        // $HOME is replaced only when '/' or the end follows it: with home /home/a, "$HOME/Docs"
        // gives /home/a/Docs, while "$HOMEX" is not replaced and then fails as not absolute.
        if (value.compare(0, var.size(), var) == 0 && (value.size() == var.size() || value[var.size()] == '/')) {
            // Without a home this line is skipped, and an earlier accepted line keeps its value.
            if (home.empty())
                continue;
            value = home + value.substr(var.size());
        } else if (value.empty() || value[0] != '/') {
            continue;
        }
        found = value;  // the last assignment wins, as in a shell
    }
    return found;
}

}  // namespace

int64_t ReadCounter()
{
    // Nanoseconds of the steady clock, whose epoch is unspecified: only differences between two
    // readings mean anything.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SleepMilliseconds(uint32_t milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace {

// Only the first line is returned, which is all the control-group files here hold; empty when the
// file cannot be opened.
std::string ReadSmallFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string text;
    std::getline(in, text);
    return text;
}

// A positive whole number of at most 18 digits; 0 for anything else.
uint64_t ParseCount(const std::string& text, size_t& pos)
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    uint64_t value = 0;
    size_t digits = 0;
    // The cap of 18 digits keeps value below 10^18, so it cannot overflow 64 bits; a 19th digit
    // makes the whole number read as 0 below.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 18) {
        value = value * 10 + uint64_t(text[pos] - '0');
        ++pos;
        ++digits;
    }
    // Text with no leading digits, such as "max" or "-1", reads as 0.
    if (digits == 0 || (pos < text.size() && text[pos] >= '0' && text[pos] <= '9'))
        return 0;
    return value;
}

// CPUs a quota of `quota` per `period` gives, rounded up; 0: no limit.
uint64_t QuotaCpus(uint64_t quota, uint64_t period)
{
    if (quota == 0 || period == 0)
        return 0;
    // Rounded up: a quota of 150000 per period of 100000 gives 1 + 1 = 2 CPUs.
    return quota / period + (quota % period != 0 ? 1 : 0);
}

}  // namespace

uint32_t UsableCpusFrom(uint32_t mask_cpus, uint32_t machine, const std::string& cpu_max, const std::string& v1_quota,
                        const std::string& v1_period)
{
    // The affinity mask's count is preferred; the machine's count is used only when the mask gave
    // 0.
    uint64_t cpus = mask_cpus != 0 ? mask_cpus : machine;
    uint64_t limit = 0;
    if (!cpu_max.empty()) {
        size_t pos = 0;
        const uint64_t quota = ParseCount(cpu_max, pos);  // "max" reads as 0: no limit
        // The period is read from where the quota ended: "50000 100000" gives quota 50000, period
        // 100000, so 1 CPU.
        const uint64_t period = quota != 0 ? ParseCount(cpu_max, pos) : 0;
        limit = QuotaCpus(quota, period);
    } else if (!v1_quota.empty() && !v1_period.empty()) {
        size_t qpos = 0, ppos = 0;
        const uint64_t quota = ParseCount(v1_quota, qpos);  // "-1" reads as 0: no limit
        limit = QuotaCpus(quota, ParseCount(v1_period, ppos));
    }
    // A quota only ever lowers the count, never raises it.
    if (limit != 0 && (cpus == 0 || limit < cpus))
        cpus = limit;
    // Never 0: with no count from anywhere the result is 1.
    return cpus == 0 ? 1u : static_cast<uint32_t>(cpus < UINT32_MAX ? cpus : UINT32_MAX);
}

namespace {

// 0 means no override is in force.
std::atomic<uint32_t> hardware_threads_override{0};

}  // namespace

void OverrideHardwareThreads(uint32_t threads)
{
    hardware_threads_override.store(threads, std::memory_order_relaxed);
}

uint32_t HardwareThreads()
{
    // A forced value is returned as it stands, without any quota applied.
    if (const uint32_t forced = hardware_threads_override.load(std::memory_order_relaxed); forced != 0)
        return forced;
    uint32_t mask_cpus = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    // When the affinity query fails, mask_cpus stays 0 and the machine's count is used.
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        mask_cpus = static_cast<uint32_t>(CPU_COUNT(&set));
    return UsableCpusFrom(mask_cpus, std::thread::hardware_concurrency(), ReadSmallFile(kCgroupCpuMax),
                          ReadSmallFile(kCgroupV1CpuQuota), ReadSmallFile(kCgroupV1CpuPeriod));
}

namespace {

// madvise over the whole pages inside [p, p + bytes), which is all it
// takes; 0 when there are none.
int AdviseWholePages(void* p, size_t bytes, int advice)
{
    static const long page_size = sysconf(_SC_PAGESIZE);
    // 4096 is taken when the page size cannot be read.
    const uintptr_t page = page_size > 0 ? uintptr_t(page_size) : 4096;
    // The start is rounded up and the end down: with p 0x1010, bytes 0x3000 and pages of 0x1000,
    // first is 0x2000 and end 0x4000, two whole pages.
    const uintptr_t first = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
    return end > first ? madvise(reinterpret_cast<void*>(first), end - first, advice) : 0;
}

}  // namespace

void AdviseLargePages(void* p, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    // The result is ignored: the advice changes nothing the caller relies on.
    AdviseWholePages(p, bytes, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

bool PopulatePages(void* p, size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    // True only when the pages were faulted in; false wherever the flag is unknown.
    return AdviseWholePages(p, bytes, MADV_POPULATE_WRITE) == 0;
#else
    (void)p;
    (void)bytes;
    return false;
#endif
}

uint64_t UsableMemoryBytes()
{
    uint64_t usable = 0;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0)
        usable = uint64_t(pages) * uint64_t(page_size);
    // A container's limit: control groups v2, then v1 ("max" or a number far
    // above the machine's memory mean no limit).
    for (const char* limit_file : {kCgroupMemoryMax, kCgroupV1MemoryLimit}) {
        std::ifstream in(limit_file);
        uint64_t limit = 0;
        if (in >> limit && limit > 0 && (usable == 0 || limit < usable))
            usable = limit;
    }
    // 4 GiB is returned when neither physical memory nor any limit could be read.
    return usable != 0 ? usable : kFallbackMemoryBytes;
}

bool DocumentsFolderFrom(const std::string& home, const std::string& user_dirs, std::string& folder)
{
    // The default is the home folder plus "/Documents"; false only when the user-dirs text gives
    // nothing and there is no home, and then folder is left untouched.
    std::string path = DocumentsFromUserDirs(home, user_dirs);
    if (path.empty()) {
        if (home.empty())
            return false;
        path = home + kDefaultDocuments;
    }
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    // Trailing slashes are cut and one is added, so "/home/a/Docs//" gives "/home/a/Docs/" while
    // "/" stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path != "/")
        path.push_back('/');
    folder = path;
    return true;
}

bool GetDocumentsFolder(std::string& folder)
{
    const std::string home = HomeFolder();
    return DocumentsFolderFrom(home, UserDirsFile(home), folder);
}

std::string GetUserName()
{
    std::vector<char> buffer(kPasswordBuffer);
    passwd entry{};
    passwd* result = nullptr;
    // The database's name for the effective user comes first; the login name is the fallback, and
    // empty is returned when neither is known.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_name &&
        *result->pw_name)
        return result->pw_name;
    // One byte more than the size passed, so the name always ends in a zero.
    std::vector<char> login(256 + 1, '\0');
    if (::getlogin_r(login.data(), login.size() - 1) == 0)
        return login.data();
    return {};
}

int ReadConsoleCharacter()
{
    const int c = std::getchar();
    // -1 at the end of input or on a read error.
    return c == EOF ? -1 : c;
}

void WriteConsole(const char* data, size_t count)
{
    if (count > 0)
        std::fwrite(data, 1, count, stdout);
    // The flush happens even for zero bytes, so earlier buffered output appears.
    std::fflush(stdout);
}

bool ProcessExists(int64_t pid)
{
    // kill treats 0 and negative ids as process groups, so they are refused here.
    if (pid <= 0)
        return false;
    // Signal 0 only asks; EPERM means it exists under another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void IgnoreFileSizeSignal()
{
    struct sigaction ignore {};
    // With SIGXFSZ ignored, a write past the file-size limit fails with EFBIG instead of ending
    // the process.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace qzplatform
