#pragma once
// Advisory locks (flock) that runs of the program hold on what they write,
// so that runs that would write one place wait for each other: a shared or
// exclusive lock on a folder, or on a file that is kept open (the log).
// The system drops a lock when its handle is closed or the process ends,
// however it ends. All functions are thread safe.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qzplatform {

// Opens path to hold a lock on it: a folder read-only (links followed), a
// file for appending, created when missing and never emptied here. A file that is
// not a regular file (a pipe, a device) is not opened: nothing can write
// into it for long enough to need a lock. -1, with errno set, when it
// cannot be opened.
int OpenForLock(const std::string& path, bool folder);

// Takes a lock on a handle of OpenForLock, exclusive or shared: at once
// when no other open file holds one that conflicts; else calls
// waiting(holder) once, holder being the process id of one process that
// holds the file locked (0 when the system does not tell), and waits until
// it can be had. False, with errno set, when it cannot be taken.
bool TakeLock(int handle, bool exclusive, const std::function<void(int64_t holder)>& waiting);

// Closes a handle of OpenForLock, which lets go of its lock.
void CloseLockHandle(int handle);

// A folder or file by its identity, as the system tells them apart.
struct qzplatform_lockid {
    uint64_t device;
    uint64_t inode;
    bool operator<(const qzplatform_lockid& other) const
    {
        return device != other.device ? device < other.device : inode < other.inode;
    }
    bool operator==(const qzplatform_lockid& other) const = default;
};

// The identity of a handle's file; false when the system cannot tell.
bool GetLockId(int handle, qzplatform_lockid& id);

// The name (without its folder) of the file a handle has open, as the
// system finds it now, links followed; empty when the system does not tell.
std::string OpenFileName(int handle);

// The folder at path and each folder above it up to the root, by their
// real paths (links followed, "." and ".." resolved), the folder first.
// Empty when path is no folder that can be found.
std::vector<std::string> FolderAndAncestors(const std::string& path);

}  // namespace qzplatform
