#include "platform/qzplatform_lock.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qzplatform {

namespace {

// The system's table of the locks held, one a line:
// "<n>: FLOCK  ADVISORY  WRITE <pid> <major>:<minor>:<inode> 0 EOF", the
// waiting requests marked "->" after the number.
constexpr const char* kLockTable = "/proc/locks";

// The process id of one holder of a flock lock on the file of `held`, read
// from the system's lock table; 0 when it is not found there. A file system
// that stacks on another (overlay) may list the lock under the lower file's
// device: then one held lock of the same inode is taken.
int64_t FindLockHolder(const struct stat& held)
{
    FILE* table = std::fopen(kLockTable, "re");
    if (table == nullptr)
        return 0;
    int64_t exact = 0;
    int64_t same_inode = 0;
    char line[256];
    while (exact == 0 && std::fgets(line, sizeof line, table) != nullptr) {
        char kind[16] = {};
        char access[16] = {};
        char mode[16] = {};
        long long pid = 0;
        unsigned major_number = 0;
        unsigned minor_number = 0;
        unsigned long long inode = 0;
        // Waiting requests ("->") do not parse and are passed over.
        if (std::sscanf(line, "%*d: %15s %15s %15s %lld %x:%x:%llu", kind, access, mode, &pid, &major_number,
                        &minor_number, &inode) != 7 ||
            std::string(kind) != "FLOCK" || inode != static_cast<unsigned long long>(held.st_ino))
            continue;
        if (major_number == major(held.st_dev) && minor_number == minor(held.st_dev))
            exact = pid;
        else if (same_inode == 0)
            same_inode = pid;
    }
    std::fclose(table);
    return exact != 0 ? exact : same_inode;
}

}  // namespace

int OpenForLock(const std::string& path, bool folder)
{
    int fd;
    do {
        // Non-blocking, so that a pipe in a file's place cannot hold the
        // open up; a regular file is written as usual by others.
        fd = folder ? ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                    : ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 || folder)
        return fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool TakeLock(int handle, bool exclusive, const std::function<void(int64_t holder)>& waiting)
{
    const int operation = exclusive ? LOCK_EX : LOCK_SH;
    if (::flock(handle, operation | LOCK_NB) == 0)
        return true;
    if (errno != EWOULDBLOCK)
        return false;
    if (waiting) {
        struct stat held {};
        waiting(::fstat(handle, &held) == 0 ? FindLockHolder(held) : 0);
    }
    int r;
    do {
        r = ::flock(handle, operation);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

void CloseLockHandle(int handle)
{
    if (handle >= 0)
        ::close(handle);
}

bool GetLockId(int handle, qzplatform_lockid& id)
{
    struct stat st {};
    if (::fstat(handle, &st) != 0)
        return false;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

std::string OpenFileName(int handle)
{
    const std::string link = "/proc/self/fd/" + std::to_string(handle);
    char target[PATH_MAX] = {};
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return {};
    const std::string path(target, static_cast<size_t>(n));
    return path.substr(path.rfind('/') + 1);
}

std::vector<std::string> FolderAndAncestors(const std::string& path)
{
    std::vector<std::string> folders;
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return folders;
    std::string folder = real;
    std::free(real);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return folders;
    for (;;) {
        folders.push_back(folder);
        const size_t slash = folder.rfind('/');
        if (slash == std::string::npos || folder == "/")
            break;
        folder.erase(slash == 0 ? 1 : slash);
    }
    return folders;
}

}  // namespace qzplatform
