#include "platform/qzplatform_fs.h"

#include "platform/qzplatform_sys.h"
#include "platform/qzplatform_text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qzplatform {

namespace {

// Permission bits of a new file before the umask (what "wb" would give).
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kNewFolderMode = 0777;
// Copy block for the copy road.
constexpr size_t kCopyBlock = 1 << 16;
// 1980-01-01, the first day a FAT file system's times can hold, in
// seconds since 1970.
constexpr time_t kFatFirstDay = 315532800;

char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    }
    return true;
}

bool LessByUnits(const std::string& a, const std::string& b)
{
    return DecodeSystemText(a) < DecodeSystemText(b);
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool StatPath(const std::string& path, struct stat& st)
{
    return ::stat(path.empty() ? "." : path.c_str(), &st) == 0;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return StatPath(path, st);
}

// A folder that is not there: its listing is empty, and no failure.
bool IsMissingFolderError(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

// The folder and count of CountListingsForTest.
struct listing_count_for_test {
    std::atomic<bool> set{false};
    uint64_t device = 0;
    uint64_t inode = 0;
    std::atomic<uint64_t>* count = nullptr;
};

listing_count_for_test& ListingCountForTest()
{
    static listing_count_for_test hook;
    return hook;
}

// Counts a read of the opened folder `dir` when it is the hook's.
void CountListingForTest(DIR* dir)
{
    listing_count_for_test& hook = ListingCountForTest();
    if (!hook.set.load(std::memory_order_acquire))
        return;
    struct stat st;
    if (::fstat(::dirfd(dir), &st) == 0 && static_cast<uint64_t>(st.st_dev) == hook.device &&
        static_cast<uint64_t>(st.st_ino) == hook.inode)
        hook.count->fetch_add(1, std::memory_order_relaxed);
}

// Calls visit for every entry of folder (empty: the working folder) but "."
// and "..". Returns 0, or the error number of the open or of a read: a
// listing cut short is no listing.
template <typename Visit>
int ReadFolder(const std::string& folder, Visit visit)
{
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return errno;
    CountListingForTest(dir);
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (e == nullptr) {
            error = errno;
            break;
        }
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            visit(*e);
    }
    ::closedir(dir);
    return error;
}

// Finds the entry of folder whose name equals name ignoring case, the
// smallest in code-unit order when several do; empty when none. A folder
// that is there but cannot be read sets error.
std::string FindFolded(const std::string& folder, const std::string& name, int& error)
{
    std::string best;
    const int failed = ReadFolder(folder, [&](const dirent& e) {
        const std::string candidate = e.d_name;
        if (!EqualIgnoringCase(candidate, name))
            return;
        if (best.empty() || LessByUnits(candidate, best))
            best = candidate;
    });
    if (failed != 0 && !IsMissingFolderError(failed)) {
        error = failed;
        return {};
    }
    return best;
}

// The folder and error of FailListingsForTest.
struct listing_failure_for_test {
    std::mutex lock;
    std::atomic<bool> set{false};
    std::string folder;
    int error = 0;
};

listing_failure_for_test& ListingFailureForTest()
{
    static listing_failure_for_test hook;
    return hook;
}

// The error FailListingsForTest asks of a listing of folder; 0 for none.
int ListingErrorForTest(const std::string& folder)
{
    listing_failure_for_test& hook = ListingFailureForTest();
    if (!hook.set.load(std::memory_order_acquire))
        return 0;
    std::string a = folder;
    while (a.size() > 1 && a.back() == '/')
        a.pop_back();
    std::lock_guard<std::mutex> guard(hook.lock);
    return a == hook.folder ? hook.error : 0;
}

int OpenCloexec(const std::string& path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool WriteAll(int fd, const void* data, size_t count)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (count > 0) {
        const ssize_t n = ::write(fd, p, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

std::string StripTrailingSeparators(std::string path)
{
    while (path.size() > 1 && IsSeparator(path.back()))
        path.pop_back();
    return path;
}

bool IsWildcard(char c)
{
    return c == '*' || c == '?';
}

bool MatchFrom(const std::string& p, size_t pi, const std::string& n, size_t ni)
{
    // Iterative glob match with one backtrack point: linear in practice and
    // never recursive on hostile patterns.
    size_t star = std::string::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = ni;
        } else if (pi < p.size() && (p[pi] == '?' || FoldAscii(p[pi]) == FoldAscii(n[ni]))) {
            ++pi;
            ++ni;
        } else if (star != std::string::npos) {
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}

std::atomic<uint64_t> g_temp_counter{0};

// Per thread: folder jobs write on many threads at once, and each reports
// the failure of its own write.
thread_local int t_last_write_error = 0;
// The same for the opens of files for reading: each loader says why its
// own file could not be opened.
thread_local int t_last_read_error = 0;

qzplatform_filestamp StampOf(const struct stat& st)
{
    qzplatform_filestamp stamp;
    stamp.device = static_cast<uint64_t>(st.st_dev);
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    stamp.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    stamp.seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    stamp.nanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
    return stamp;
}

// Temporary files of whole-file writes: "." + name + "." + process id + "."
// + counter + ".tmp".
constexpr const char* kTempSuffix = ".tmp";
// The longest name where the system cannot tell (POSIX's NAME_MAX).
constexpr size_t kDefaultNameMax = 255;

// The temporary name of a write of `name` into `folder` (empty: the working
// folder). A name near the folder's longest keeps only as much of itself as
// leaves room for the rest, cut before a UTF-8 sequence: every name the
// folder takes can be written. Process id and counter keep the name unique
// alone, and the form stays the one IsStaleTemporaryName knows.
std::string TemporaryName(const std::string& folder, const std::string& name, uint64_t n)
{
    std::string tail = ".";
    tail += std::to_string(::getpid());
    tail += '.';
    tail += std::to_string(n);
    tail += kTempSuffix;
    size_t keep = name.size();
    if (1 + keep + tail.size() > _POSIX_NAME_MAX) {
        const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
        const size_t name_max = limit > 0 ? static_cast<size_t>(limit) : kDefaultNameMax;
        if (1 + keep + tail.size() > name_max) {
            keep = name_max > tail.size() + 2 ? name_max - tail.size() - 1 : 1;
            for (int back = 0; back < 3 && keep > 1 && (static_cast<uint8_t>(name[keep]) & 0xC0) == 0x80; ++back)
                --keep;
        }
    }
    std::string temp;
    temp.reserve(1 + keep + tail.size());
    temp += '.';
    temp.append(name, 0, keep);
    temp += tail;
    return temp;
}

// The digits that end text[0, end) as a number, moving end before them;
// false when there are none or too many.
bool TakeNumberBefore(const std::string& text, size_t& end, uint64_t& value)
{
    size_t start = end;
    while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9')
        --start;
    if (start == end || end - start > 18)
        return false;
    value = 0;
    for (size_t i = start; i < end; ++i)
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    end = start;
    return true;
}

// The file systems EmulateFileSystemForTest pretends.
struct file_system_for_test {
    std::mutex lock;
    std::atomic<bool> set{false};
    qzplatform_fs_quirks_for_test quirks;
};

file_system_for_test& FileSystemForTest()
{
    static file_system_for_test hook;
    return hook;
}

// The quirks a test asked for; none in a run.
qzplatform_fs_quirks_for_test QuirksForTest()
{
    file_system_for_test& hook = FileSystemForTest();
    if (!hook.set.load(std::memory_order_acquire))
        return {};
    std::lock_guard<std::mutex> guard(hook.lock);
    return hook.quirks;
}

// utimensat or futimens (fd >= 0), returning 0 or the error number.
int SetTimesCall(int fd, const std::string& path, const struct timespec times[2])
{
    if (QuirksForTest().omitted_times_ignored && (times[0].tv_nsec == UTIME_OMIT || times[1].tv_nsec == UTIME_OMIT))
        return 0;
    const int r = fd >= 0 ? ::futimens(fd, times) : ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return r == 0 ? 0 : errno;
}

int ChangeModeCall(int fd, mode_t mode)
{
    if (const int error = QuirksForTest().mode_error)
        return error;
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

// Errors of a change of permission bits from a file system that keeps no
// such bits (a FAT file system through FUSE answers ENOSYS; others say the
// call is not supported, or refuse bits they cannot hold with EPERM, which
// on a file this process just created and owns means nothing else).
bool IsModeNotKept(int error)
{
    return error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP || error == EPERM;
}

// Gives the file (its descriptor, or its path when fd is -1) the write
// time `write`, its access time kept as `st` (its status, read before)
// holds it. Both times are always given: FUSE file systems (bindfs among
// them) answer a call that leaves one time as it is (UTIME_OMIT) with
// success and change nothing. `after` receives the status read after the
// call, so that the caller sees whether the time held: some file systems
// keep coarser times, or none before some year. 0 or the error number.
int SetWriteTime(int fd, const std::string& path, const struct stat& st, const struct timespec& write,
                 struct stat& after)
{
    const struct timespec times[2] = {st.st_atim, write};
    if (const int error = SetTimesCall(fd, path, times))
        return error;
    const int r = fd >= 0 ? ::fstat(fd, &after) : ::stat(path.c_str(), &after);
    return r == 0 ? 0 : errno;
}

bool SameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void FillFolderId(const struct stat& st, qzplatform_folderid& id)
{
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    id.write_time = ToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    id.change_time = ToFileTime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
}

}  // namespace

std::string ResolvePath(const std::string& path, int* error, bool* not_there)
{
    if (error != nullptr)
        *error = 0;
    if (not_there != nullptr)
        *not_there = false;
    std::string normal = path;
    for (char& c : normal) {
        if (c == '\\')
            c = '/';
    }
    if (normal.empty() || Exists(normal))
        return normal;

    std::string out;
    size_t pos = 0;
    if (normal[0] == '/') {
        out = "/";
        pos = 1;
    }
    bool missing = false;
    while (pos <= normal.size()) {
        size_t end = normal.find('/', pos);
        if (end == std::string::npos)
            end = normal.size();
        const std::string comp = normal.substr(pos, end - pos);
        if (!comp.empty() && comp != "." && comp != ".." && !missing) {
            if (!Exists(out + comp)) {
                int failed = 0;
                const std::string found = FindFolded(out, comp, failed);
                if (failed != 0 && error != nullptr && *error == 0)
                    *error = failed;
                if (found.empty()) {
                    missing = true;
                    if (not_there != nullptr && failed == 0)
                        *not_there = true;
                }
                out += found.empty() ? comp : found;
            } else {
                out += comp;
            }
        } else {
            out += comp;
        }
        if (end < normal.size())
            out += '/';
        pos = end + 1;
    }
    return out;
}

uint64_t ToFileTime(int64_t seconds, int64_t nanoseconds)
{
    const int64_t since1601 = seconds + static_cast<int64_t>(kFileTimeEpochOffsetSeconds);
    if (since1601 < 0)
        return 0;
    return static_cast<uint64_t>(since1601) * kFileTimeUnitsPerSecond + static_cast<uint64_t>(nanoseconds) / 100;
}

namespace {

// Opens a regular file for reading without ever waiting: a named pipe with
// no writer would hold open() up for ever, and reading a device or a socket
// never ends. Whatever the path names once links are followed is looked at
// before the open and again on the descriptor (it may have been replaced in
// between); only a regular file is kept. O_NONBLOCK keeps the open itself
// from waiting and is cleared again, reads of a regular file never wait.
// -1 when refused.
// -1 when refused, with the system's error number in `error` where a call
// failed (0 for a path that names no regular file).
int OpenRegular(const std::string& resolved, struct stat& st, int& error)
{
    error = 0;
    if (resolved.empty())
        return -1;
    if (!StatPath(resolved, st)) {
        error = errno;
        return -1;
    }
    if (!S_ISREG(st.st_mode))
        return -1;
    const int fd = OpenCloexec(resolved, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = S_ISREG(st.st_mode) ? errno : 0;
        ::close(fd);
        return -1;
    }
    return fd;
}

// The names and error of FailReadsForTest.
struct read_failure_for_test {
    std::mutex lock;
    std::atomic<bool> set{false};
    std::unordered_set<std::string> names;
    int error = 0;
};

read_failure_for_test& ReadFailureForTest()
{
    static read_failure_for_test hook;
    return hook;
}

// The error FailReadsForTest asks of an open of the resolved path; 0 for none.
int ReadErrorForTest(const std::string& resolved)
{
    read_failure_for_test& hook = ReadFailureForTest();
    if (!hook.set.load(std::memory_order_acquire))
        return 0;
    const size_t slash = resolved.rfind('/');
    const std::string name = slash == std::string::npos ? resolved : resolved.substr(slash + 1);
    std::lock_guard<std::mutex> guard(hook.lock);
    return hook.names.count(name) != 0 ? hook.error : 0;
}

// OpenRegular of a path as given, resolved first, keeping the reason of a
// failure as the thread's last read error. A folder along the path that
// could not be read to match a name's case (no descriptor left) is the
// reason when the name as given is then not found.
int OpenForRead(const std::string& path, struct stat& st, int& error)
{
    int resolve_error = 0;
    const std::string resolved = ResolvePath(path, &resolve_error);
    if (const int refused = ReadErrorForTest(resolved)) {
        error = refused;
        t_last_read_error = refused;
        return -1;
    }
    const int fd = OpenRegular(resolved, st, error);
    if (fd < 0 && (error == ENOENT || error == ENOTDIR) && resolve_error != 0)
        error = resolve_error;
    t_last_read_error = fd < 0 ? error : 0;
    return fd;
}

}  // namespace

bool IsSpecialFile(const std::string& path)
{
    struct stat st;
    const std::string resolved = ResolvePath(path);
    return !resolved.empty() && StatPath(resolved, st) && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path)
{
    struct stat st;
    const std::string resolved = ResolvePath(path);
    return !resolved.empty() && StatPath(resolved, st) && S_ISREG(st.st_mode);
}

qzplatform_readable CheckReadable(const std::string& path, int& error)
{
    error = 0;
    const std::string resolved = ResolvePath(path);
    struct stat st;
    if (resolved.empty()) {
        error = ENOENT;
        return qzplatform_readable::kAbsent;
    }
    if (!StatPath(resolved, st)) {
        error = errno;
        // A link whose target is gone (or that leads to itself) is a name in
        // its folder all the same: the author sees it there.
        struct stat link;
        if (::lstat(resolved.c_str(), &link) != 0 && errno == ENOENT)
            return qzplatform_readable::kAbsent;
        return qzplatform_readable::kNo;
    }
    if (!S_ISREG(st.st_mode))
        return qzplatform_readable::kNotAFile;
    const int fd = OpenCloexec(resolved, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = errno;
        return qzplatform_readable::kNo;
    }
    ::close(fd);
    return qzplatform_readable::kYes;
}

std::string ErrorText(int error)
{
    std::string text = std::strerror(error);
    if (!text.empty())
        text[0] = FoldAscii(text[0]);
    return text;
}

int OpenFileDescriptor(const std::string& path)
{
    struct stat st;
    int error = 0;
    return OpenForRead(path, st, error);
}

int LastReadError()
{
    return t_last_read_error;
}

void ClearLastReadError()
{
    t_last_read_error = 0;
}

qzplatform_readfile::~qzplatform_readfile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool qzplatform_readfile::Open(const std::string& path)
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    size_ = 0;
    struct stat st;
    const int fd = OpenForRead(path, st, error_);
    if (fd < 0)
        return false;
    fd_ = fd;
    size_ = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    mode_ = static_cast<uint32_t>(st.st_mode & 07777);
    stamp_ = StampOf(st);
    return true;
}

uint64_t qzplatform_readfile::ReadAt(uint64_t offset, void* data, uint64_t count)
{
    if (fd_ < 0)
        return 0;
    auto* p = static_cast<uint8_t*>(data);
    uint64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, p + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    return done;
}

qzplatform_filewriter::~qzplatform_filewriter()
{
    Discard();
}

void qzplatform_filewriter::Discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

bool qzplatform_filewriter::Begin(const std::string& path)
{
    return BeginResolved(ResolvePath(path));
}

bool qzplatform_filewriter::BeginResolved(const std::string& resolved)
{
    Discard();
    failed_ = false;
    keep_mode_ = false;
    keep_time_ = false;
    error_ = 0;
    t_last_write_error = 0;
    dest_ = resolved;
    if (dest_.empty())
        return false;
    // What the system would answer for a file opened there.
    struct stat st;
    if (dest_.back() == '/' || (StatPath(dest_, st) && S_ISDIR(st.st_mode)))
        return Fail(EISDIR);
    const size_t slash = dest_.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : dest_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? dest_ : dest_.substr(slash + 1);
    // Process id and a process-wide counter keep the name unique between
    // threads and processes; O_EXCL guards against leftovers of old runs.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const uint64_t n = g_temp_counter.fetch_add(1, std::memory_order_relaxed);
        std::string temp = folder + TemporaryName(folder, name, n);
        const int fd = OpenCloexec(temp, O_WRONLY | O_CREAT | O_EXCL, kNewFileMode);
        if (fd >= 0) {
            fd_ = fd;
            temp_ = std::move(temp);
            return true;
        }
        if (errno != EEXIST)
            return Fail(errno);
    }
    return Fail(EEXIST);
}

bool qzplatform_filewriter::Fail(int error)
{
    error_ = error;
    t_last_write_error = error;
    return false;
}

bool qzplatform_filewriter::Write(const void* data, size_t count)
{
    if (fd_ < 0 || failed_)
        return false;
    errno = 0;
    if (!WriteAll(fd_, data, count)) {
        failed_ = true;
        Fail(errno);
    }
    return !failed_;
}

bool qzplatform_filewriter::TakeAttributes(uint32_t mode, const qzplatform_filestamp& source)
{
    if (fd_ < 0)
        return false;
    // A file system that keeps no permission bits (FAT) takes the copy all
    // the same; any other failure fails it.
    const int mode_error = ChangeModeCall(fd_, static_cast<mode_t>(mode & 07777));
    if (mode_error != 0 && !IsModeNotKept(mode_error))
        return Fail(mode_error);
    struct stat st;
    if (::fstat(fd_, &st) != 0)
        return Fail(errno);
    kept_time_.tv_sec = static_cast<time_t>(source.seconds);
    kept_time_.tv_nsec = static_cast<long>(source.nanoseconds);
    struct stat after;
    if (const int error = SetWriteTime(fd_, temp_, st, kept_time_, after))
        return Fail(error);
    temp_device_ = static_cast<uint64_t>(st.st_dev);
    temp_inode_ = static_cast<uint64_t>(st.st_ino);
    keep_mode_ = true;
    keep_time_ = true;
    return true;
}

void qzplatform_filewriter::HoldWriteTime()
{
    // Some file systems give a file renamed the current time (FAT through
    // FUSE): the time goes on again, through the file itself, never whatever
    // else may have been put at its name since. One status read where it
    // held.
    struct stat named;
    if (::lstat(dest_.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || SameTime(named.st_mtim, kept_time_) ||
        static_cast<uint64_t>(named.st_dev) != temp_device_ || static_cast<uint64_t>(named.st_ino) != temp_inode_)
        return;
    const int fd = OpenCloexec(dest_, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return;
    struct stat st;
    struct stat after;
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_dev) == temp_device_ &&
        static_cast<uint64_t>(st.st_ino) == temp_inode_)
        (void)SetWriteTime(fd, dest_, st, kept_time_, after);
    ::close(fd);
}

bool qzplatform_filewriter::Commit()
{
    if (fd_ < 0 || failed_) {
        Discard();
        return false;
    }
    struct stat st;
    if (!keep_mode_ && StatPath(dest_, st))
        (void)ChangeModeCall(fd_, st.st_mode & 07777);
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!closed || ::rename(temp_.c_str(), dest_.c_str()) != 0) {
        Fail(errno);
        Discard();
        return false;
    }
    temp_.clear();
    if (QuirksForTest().renames_touch)
        (void)::utimensat(AT_FDCWD, dest_.c_str(), nullptr, 0);
    if (keep_time_)
        HoldWriteTime();
    return true;
}

int LastWriteError()
{
    return t_last_write_error;
}

void ClearLastWriteError()
{
    t_last_write_error = 0;
}

void SetLastWriteError(int error)
{
    t_last_write_error = error;
}

bool WriteWholeFile(const std::string& path, const void* data, size_t count)
{
    qzplatform_filewriter writer;
    return writer.Begin(path) && writer.Write(data, count) && writer.Commit();
}

bool AppendToFile(const std::string& path, const void* data, size_t count)
{
    const int fd = OpenCloexec(ResolvePath(path), O_WRONLY | O_CREAT | O_APPEND, kNewFileMode);
    if (fd < 0)
        return false;
    const bool ok = WriteAll(fd, data, count);
    return ::close(fd) == 0 && ok;
}

bool TruncateFile(const std::string& path)
{
    const int fd = OpenCloexec(ResolvePath(path), O_WRONLY | O_CREAT | O_TRUNC, kNewFileMode);
    if (fd < 0)
        return false;
    return ::close(fd) == 0;
}

bool AppendToOpenFile(int handle, const void* data, size_t count)
{
    return WriteAll(handle, data, count);
}

bool EmptyOpenFile(int handle)
{
    int result;
    do {
        result = ::ftruncate(handle, 0);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool CopyFileOver(const std::string& source, const std::string& destination)
{
    return CopyFileChecked(source, destination, qzplatform_copyoptions{}) != qzplatform_copyresult::kFailed;
}

qzplatform_copyresult CopyFileChecked(const std::string& source, const std::string& destination,
                                      const qzplatform_copyoptions& options)
{
    const auto failed = [&options](int error) {
        if (options.error != nullptr)
            *options.error = error;
        return qzplatform_copyresult::kFailed;
    };
    if (options.error != nullptr)
        *options.error = 0;
    qzplatform_readfile in;
    if (!in.Open(source))
        return failed(in.Error());
    qzplatform_filewriter out;
    if (!(options.destination_resolved ? out.BeginResolved(destination) : out.Begin(destination)))
        return failed(out.Error());
    std::vector<uint8_t> block(kCopyBlock);
    uint64_t offset = 0;
    while (offset < in.Size()) {
        const uint64_t want = std::min<uint64_t>(block.size(), in.Size() - offset);
        errno = 0;
        const uint64_t got = in.ReadAt(offset, block.data(), want);
        if (got != want)
            return failed(errno);
        if (!out.Write(block.data(), got))
            return failed(out.Error());
        offset += got;
    }
    // The times go on last (writing would move them again), and they are
    // those of the file that was read: the path may name another file by now.
    if (!out.TakeAttributes(in.Mode(), in.Stamp()))
        return failed(out.Error());
    if (options.after_read)
        options.after_read(options.user);
    const std::string placed = out.Destination();
    if (!out.Commit())
        return failed(out.Error());
    qzplatform_filestamp now;
    if (GetFileStamp(source, now) && now == in.Stamp())
        return qzplatform_copyresult::kCopied;
    MarkOutOfDate(placed);
    return qzplatform_copyresult::kSourceChanged;
}

bool GetFileStamp(const std::string& path, qzplatform_filestamp& stamp)
{
    struct stat st;
    const std::string resolved = ResolvePath(path);
    if (resolved.empty() || !StatPath(resolved, st) || S_ISDIR(st.st_mode))
        return false;
    stamp = StampOf(st);
    return true;
}

bool MarkOutOfDate(const std::string& path)
{
    const std::string resolved = ResolvePath(path);
    struct stat st;
    if (resolved.empty() || !StatPath(resolved, st))
        return false;
    // A file system whose times begin later than 1970 (FAT: 1980) may keep
    // another time for it, one in its far future even, which would stand as
    // newer than every source: its own first day then, earlier than any
    // source it can hold, a day in so that no time zone moves it before.
    for (const time_t when : {time_t(0), kFatFirstDay + 24 * 3600}) {
        struct stat after;
        if (SetWriteTime(-1, resolved, st, {when, 0}, after) != 0)
            return false;
        if (after.st_mtim.tv_sec <= when)
            return true;
        st = after;
    }
    return false;
}

uint64_t GetFileWriteTime(const std::string& path)
{
    return GetResolvedFileWriteTime(ResolvePath(path));
}

uint64_t GetResolvedFileWriteTime(const std::string& resolved)
{
    qzplatform_filetimes times;
    return GetResolvedFileTimes(resolved, times) ? times.write : 0;
}

bool GetResolvedFileTimes(const std::string& resolved, qzplatform_filetimes& times)
{
    times = qzplatform_filetimes{};
    // The name itself first: a link's own change time is when it was made
    // or pointed elsewhere, which its file's times do not show. A file that
    // is no link needs no second call.
    struct stat named;
    if (resolved.empty() || ::lstat(resolved.c_str(), &named) != 0)
        return false;
    struct stat st = named;
    if (S_ISLNK(named.st_mode) && !StatPath(resolved, st))
        return false;
    if (S_ISDIR(st.st_mode))
        return false;
    // Unreadable files have no time, as an open for reading would fail.
    if (::access(resolved.c_str(), R_OK) != 0)
        return false;
    times.write = ToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    times.status = ToFileTime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    const uint64_t link = ToFileTime(named.st_ctim.tv_sec, named.st_ctim.tv_nsec);
    times.change = std::max({times.write, times.status, link});
    times.mark = static_cast<uint32_t>(st.st_mtim.tv_nsec % 100);
    return times.write != 0;
}

bool GetFileTimes(const std::string& path, qzplatform_filetimes& times)
{
    return GetResolvedFileTimes(ResolvePath(path), times);
}

bool SetWriteTimeMark(const std::string& path, uint32_t mark)
{
    const std::string resolved = ResolvePath(path);
    struct stat st;
    if (mark == 0 || mark > 99 || resolved.empty() || !StatPath(resolved, st) || !S_ISREG(st.st_mode))
        return false;
    struct timespec marked = st.st_mtim;
    marked.tv_nsec = st.st_mtim.tv_nsec - st.st_mtim.tv_nsec % 100 + static_cast<long>(mark);
    struct stat after;
    if (SetWriteTime(-1, resolved, st, marked, after) != 0)
        return false;
    if (SameTime(after.st_mtim, marked))
        return true;
    // Not kept: the digits the file holds there would read as another
    // mark, and the file would be made again on every run. Cleared, they
    // read as none, and its times alone decide.
    if (after.st_mtim.tv_nsec % 100 != 0) {
        struct timespec cleared = after.st_mtim;
        cleared.tv_nsec -= cleared.tv_nsec % 100;
        struct stat again;
        (void)SetWriteTime(-1, resolved, after, cleared, again);
    }
    return false;
}

bool PathExists(const std::string& path)
{
    const std::string stripped = StripTrailingSeparators(path);
    if (stripped.empty())
        return false;
    return Exists(ResolvePath(stripped));
}

bool CreateOneFolder(const std::string& path, int* error)
{
    const std::string resolved = StripTrailingSeparators(ResolvePath(path));
    const bool made = !resolved.empty() && ::mkdir(resolved.c_str(), kNewFolderMode) == 0;
    if (error != nullptr)
        *error = made || resolved.empty() ? 0 : errno;
    return made;
}

bool RemoveOneFolder(const std::string& path)
{
    const std::string resolved = StripTrailingSeparators(ResolvePath(path));
    return !resolved.empty() && ::rmdir(resolved.c_str()) == 0;
}

bool DeleteOneFile(const std::string& path)
{
    const std::string resolved = ResolvePath(path);
    struct stat st;
    if (resolved.empty() || ::lstat(resolved.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    return ::unlink(resolved.c_str()) == 0;
}

bool GetFolderId(const std::string& path, qzplatform_folderid& id)
{
    // A path that is there as written is what ResolvePath gives back after
    // the same stat: one call then, not two (every claimed file asks this
    // of its folder).
    std::string normal = path;
    std::replace(normal.begin(), normal.end(), '\\', '/');
    struct stat st;
    if (!StatPath(normal, st) && !StatPath(ResolvePath(path), st))
        return false;
    if (!S_ISDIR(st.st_mode))
        return false;
    FillFolderId(st, id);
    return true;
}

namespace {

// The latest change time of the link `link` (whose own status is `named`)
// and of every link met on the way to what it names: a link to a link, and
// a link among the folders its target path passes through. Each is read
// by name as the system resolves it, so one pointed elsewhere further along
// counts as the first would. Resolution stops where a name is missing or
// past 40 links, as the system's would; what was met until then counts.
uint64_t LinkChainChangeTime(const std::string& link, const struct stat& named)
{
    constexpr int kMostLinks = 40;
    uint64_t latest = ToFileTime(named.st_ctim.tv_sec, named.st_ctim.tv_nsec);
    const size_t slash = link.rfind('/');
    // Every name added to `folder` has been read as no link, so the system
    // resolves it (".." included) as this walk did.
    std::string folder = slash == std::string::npos ? std::string("./") : link.substr(0, slash + 1);
    std::vector<std::string> pending;  // names still to walk, the next last
    std::string current = link;
    for (int links = 1;; ++links) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), target, sizeof target);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
            return latest;
        const std::string text(target, static_cast<size_t>(n));
        if (text[0] == '/')
            folder.assign(1, '/');
        std::vector<std::string> names;
        for (size_t start = 0; start <= text.size();) {
            size_t end = text.find('/', start);
            if (end == std::string::npos)
                end = text.size();
            if (end > start)
                names.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        pending.insert(pending.end(), names.rbegin(), names.rend());
        for (;;) {
            if (pending.empty())
                return latest;
            const std::string name = pending.back();
            pending.pop_back();
            if (name == ".")
                continue;
            if (name == "..") {
                folder += "../";
                continue;
            }
            struct stat st;
            if (::lstat((folder + name).c_str(), &st) != 0)
                return latest;
            if (S_ISLNK(st.st_mode)) {
                latest = std::max(latest, ToFileTime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec));
                current = folder + name;
                break;
            }
            folder += name + "/";
        }
        if (links >= kMostLinks)
            return latest;
    }
}

}  // namespace

bool GetFolderLevelId(const std::string& path, qzplatform_folderid& id)
{
    std::string normal = path;
    std::replace(normal.begin(), normal.end(), '\\', '/');
    normal = StripTrailingSeparators(normal);
    struct stat named;
    if (normal.empty() || ::lstat(normal.c_str(), &named) != 0) {
        normal = StripTrailingSeparators(ResolvePath(path));
        if (normal.empty() || ::lstat(normal.c_str(), &named) != 0)
            return false;
    }
    id.link_time = 0;
    id.holder_write_time = 0;
    if (!S_ISLNK(named.st_mode)) {
        if (!S_ISDIR(named.st_mode))
            return false;
        FillFolderId(named, id);
        return true;
    }
    struct stat st;
    if (!StatPath(normal, st) || !S_ISDIR(st.st_mode))
        return false;
    FillFolderId(st, id);
    id.link_time = LinkChainChangeTime(normal, named);
    // ".." after a link is the parent of the folder it reaches, whatever
    // links led there.
    struct stat holder;
    if (StatPath(normal + "/..", holder))
        id.holder_write_time = ToFileTime(holder.st_mtim.tv_sec, holder.st_mtim.tv_nsec);
    return true;
}

bool MatchPattern(const std::string& pattern, const std::string& name)
{
    if (MatchFrom(pattern, 0, name, 0))
        return true;
    // "*.*" and "x*.*" also match names without any '.'.
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 && name.find('.') == std::string::npos)
        return MatchFrom(pattern.substr(0, pattern.size() - 2), 0, name, 0);
    return false;
}

std::vector<qzplatform_direntry> ListEntries(const std::string& search_spec, int* error)
{
    std::vector<qzplatform_direntry> out;
    if (error != nullptr)
        *error = 0;
    std::string search = search_spec;
    for (char& c : search) {
        if (c == '\\')
            c = '/';
    }
    const size_t slash = search.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : search.substr(0, slash + 1);
    const std::string pattern = slash == std::string::npos ? search : search.substr(slash + 1);
    if (pattern.empty())
        return out;
    for (char c : folder) {
        if (IsWildcard(c))
            return out;
    }
    int failed = 0;
    const std::string resolved = folder.empty() ? std::string(".") : ResolvePath(folder, &failed);
    if (failed == 0)
        failed = ListingErrorForTest(resolved);
    if (failed == 0) {
        failed = ReadFolder(resolved, [&](const dirent& e) {
            const std::string name = e.d_name;
            if (!MatchPattern(pattern, name))
                return;
            bool is_folder = e.d_type == DT_DIR;
            if (e.d_type == DT_UNKNOWN || e.d_type == DT_LNK) {
                struct stat st;
                is_folder = StatPath(resolved + (resolved.back() == '/' ? "" : "/") + name, st) && S_ISDIR(st.st_mode);
            }
            out.push_back({name, is_folder});
        });
        if (IsMissingFolderError(failed))
            failed = 0;
    }
    if (failed != 0) {
        out.clear();
        if (error != nullptr)
            *error = failed;
    }
    return out;
}

void FailListingsForTest(const std::string& folder, int error)
{
    listing_failure_for_test& hook = ListingFailureForTest();
    std::lock_guard<std::mutex> guard(hook.lock);
    hook.folder = folder;
    while (hook.folder.size() > 1 && hook.folder.back() == '/')
        hook.folder.pop_back();
    hook.error = error;
    hook.set.store(!folder.empty(), std::memory_order_release);
}

void EmulateFileSystemForTest(const qzplatform_fs_quirks_for_test& quirks)
{
    file_system_for_test& hook = FileSystemForTest();
    std::lock_guard<std::mutex> guard(hook.lock);
    hook.quirks = quirks;
    hook.set.store(quirks.omitted_times_ignored || quirks.renames_touch || quirks.mode_error != 0,
                   std::memory_order_release);
}

void CountListingsForTest(const std::string& folder, std::atomic<uint64_t>* count)
{
    listing_count_for_test& hook = ListingCountForTest();
    hook.set.store(false, std::memory_order_release);
    struct stat st;
    if (folder.empty() || count == nullptr || !StatPath(folder, st))
        return;
    hook.device = static_cast<uint64_t>(st.st_dev);
    hook.inode = static_cast<uint64_t>(st.st_ino);
    hook.count = count;
    hook.set.store(true, std::memory_order_release);
}

void FailReadsForTest(const std::vector<std::string>& names, int error)
{
    read_failure_for_test& hook = ReadFailureForTest();
    std::lock_guard<std::mutex> guard(hook.lock);
    hook.names = std::unordered_set<std::string>(names.begin(), names.end());
    hook.error = error;
    hook.set.store(!names.empty(), std::memory_order_release);
}

bool IsStaleTemporaryName(const std::string& name)
{
    const size_t suffix = std::char_traits<char>::length(kTempSuffix);
    if (name.size() < suffix + 5 || name[0] != '.' || name.compare(name.size() - suffix, suffix, kTempSuffix) != 0)
        return false;
    size_t end = name.size() - suffix;
    uint64_t counter = 0, pid = 0;
    if (!TakeNumberBefore(name, end, counter) || end == 0 || name[--end] != '.')
        return false;
    if (!TakeNumberBefore(name, end, pid) || end < 3 || name[--end] != '.')
        return false;
    // end now stands after "." + the destination's name, which is not empty.
    if (pid == 0 || pid > static_cast<uint64_t>(INT32_MAX) || pid == static_cast<uint64_t>(::getpid()))
        return false;
    return !ProcessExists(static_cast<int64_t>(pid));
}

bool qzplatform_folderlisting::Load(const std::string& folder, int* error)
{
    int failed = 0;
    folder_ = folder.empty() ? std::string("./") : ResolvePath(folder, &failed);
    if (folder_.back() != '/')
        folder_ += '/';
    names_.clear();
    exact_.clear();
    folded_.clear();
    if (failed == 0)
        failed = ListingErrorForTest(folder_);
    if (failed == 0)
        failed = ReadFolder(folder_, [this](const dirent& e) { Add(e.d_name); });
    if (failed != 0) {
        names_.clear();
        exact_.clear();
        folded_.clear();
    }
    if (error != nullptr)
        *error = failed;
    return failed == 0;
}

void qzplatform_folderlisting::Add(const std::string& name)
{
    if (!exact_.insert(name).second)
        return;
    names_.push_back(name);
    std::string key = name;
    for (char& c : key)
        c = FoldAscii(c);
    auto [it, inserted] = folded_.try_emplace(std::move(key), name);
    if (!inserted && LessByUnits(name, it->second))
        it->second = name;
}

bool qzplatform_folderlisting::Has(const std::string& name) const
{
    if (exact_.count(name) != 0)
        return true;
    std::string key = name;
    for (char& c : key)
        c = FoldAscii(c);
    return folded_.count(key) != 0;
}

std::string qzplatform_folderlisting::Resolve(const std::string& name) const
{
    if (exact_.count(name) != 0)
        return folder_ + name;
    std::string key = name;
    for (char& c : key)
        c = FoldAscii(c);
    const auto it = folded_.find(key);
    return folder_ + (it == folded_.end() ? name : it->second);
}

namespace {

// A lock file that is not taken says why, for the caller's log line.
int RefuseLock(std::string* why, const std::string& reason)
{
    if (why != nullptr)
        *why = reason;
    return -1;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int LockFile(const std::string& path, const std::function<void(int64_t holder)>& waiting, std::string* why)
{
    const std::string resolved = ResolvePath(path);
    bool waited = false;
    for (;;) {
        // The lock file lies in an output folder that others write too: it
        // is never opened through a link, which would make the run create,
        // empty and remove a file somewhere else, and never opened so that
        // a device or pipe in its place could hold the run up.
        const int fd = OpenCloexec(resolved, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd < 0) {
            const int error = errno;
            struct stat named {};
            if (error == ELOOP && ::lstat(resolved.c_str(), &named) == 0 && S_ISLNK(named.st_mode))
                return RefuseLock(why, "it is a symbolic link");
            if (error == EISDIR)
                return RefuseLock(why, "it is a folder");
            return RefuseLock(why, ErrorText(error));
        }
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_nlink > 1) {
            const bool regular = S_ISREG(held.st_mode);
            ::close(fd);
            return RefuseLock(why, regular ? "it has another name too, a hard link" : "it is not a regular file");
        }
        int r = ::flock(fd, LOCK_EX | LOCK_NB);
        if (r != 0 && errno == EWOULDBLOCK) {
            if (!waited && waiting) {
                char text[32] = {};
                const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
                int64_t holder = 0;
                for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9' && holder < (int64_t(1) << 40); ++i)
                    holder = holder * 10 + (text[i] - '0');
                waiting(holder);
            }
            waited = true;
            do {
                r = ::flock(fd, LOCK_EX);
            } while (r != 0 && errno == EINTR);
        }
        if (r != 0) {
            const int error = errno;
            ::close(fd);
            return RefuseLock(why, ErrorText(error));
        }
        // The holder removes the file before it lets go: a lock on a file
        // no longer at the path is no lock, so take the one there now.
        struct stat named {};
        if (::lstat(resolved.c_str(), &named) == 0 && SameFile(held, named)) {
            const std::string pid = std::to_string(::getpid()) + "\n";
            if (::ftruncate(fd, 0) == 0)
                WriteAll(fd, pid.data(), pid.size());
            return fd;
        }
        ::close(fd);
    }
}

void UnlockFile(int handle, const std::string& path)
{
    if (handle < 0)
        return;
    // Only the file this run holds goes: whatever was put in its place
    // meanwhile, a link above all, is not the run's to remove.
    const std::string resolved = ResolvePath(path);
    struct stat held {};
    struct stat named {};
    if (::fstat(handle, &held) == 0 && ::lstat(resolved.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
        SameFile(held, named))
        ::unlink(resolved.c_str());
    ::close(handle);
}

}  // namespace qzplatform
