#pragma once
// The file system as the engine expects it, over UTF-8 paths.
//
// The content this program converts is authored where file names are
// case-insensitive, so every path is resolved component by component before
// the system sees it: a component that exists is matched ignoring ASCII case
// (the exact name first, else the first match in 16-bit code-unit order); a
// component that does not exist is used exactly as given. '\' is accepted as
// a separator everywhere. The layer keeps no state; every call is thread safe
// (two writers of one path are the callers' concern).
//
// Whole-file writes and copies go to a temporary file in the destination
// folder that is renamed into place, so an interrupted run never leaves a
// truncated file that looks up to date.
#include <cstddef>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qzplatform {

// Seconds between 1601-01-01 and 1970-01-01: the origin of file times.
constexpr uint64_t kFileTimeEpochOffsetSeconds = 11644473600ull;
// File times count 100-nanosecond intervals.
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000ull;

// The path as the system should see it: separators turned into '/', every
// existing component matched as described above. When a folder along the
// path cannot be read to match a name (no descriptor left, no permission),
// the name is used as given and `error` (when given) receives the system's
// error number (errno); 0 otherwise. A missing folder is no error.
// `missing` (when given) tells whether some component is not there under
// any case (then nothing is at the path; a component that could not be
// looked up does not count).
std::string ResolvePath(const std::string& path, int* error = nullptr, bool* missing = nullptr);

// File time (100-ns units since 1601) of a modification time in seconds and
// nanoseconds since 1970; 0 for times before 1601.
uint64_t ToFileTime(int64_t seconds, int64_t nanoseconds);

// One state of a file: a file replaced (renamed over) or rewritten gets
// another stamp, so a conversion can tell whether the source it read is
// still the one on disk once its output is in place.
struct qzplatform_filestamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t seconds = 0;  // modification time since 1970
    int64_t nanoseconds = 0;

    bool operator==(const qzplatform_filestamp& other) const = default;
};

// The stamp of a file (not a folder); false when there is none.
bool GetFileStamp(const std::string& path, qzplatform_filestamp& stamp);

// Gives a file the modification time 1970-01-01, earlier than any source,
// so that the up-to-date test of the next run sees it out of date. On a
// file system whose times begin later (FAT: 1980), the second day of its
// first year. False when the file has no time that early after the call.
bool MarkOutOfDate(const std::string& path);

// True when the path names something that is neither a regular file nor a
// folder once links are followed: a named pipe, a socket or a device. Such
// a thing is never opened for reading (opening a pipe can wait for ever,
// and a device's content may never end). False for a missing path.
bool IsSpecialFile(const std::string& path);

// True when the path names a regular file once links are followed.
bool IsRegularFile(const std::string& path);

// Whether a path can be opened for reading, for a caller that must tell a
// file that is not there from one that cannot be read, and say why.
enum class qzplatform_readable {
    kYes,       // a regular file that opens for reading
    kAbsent,    // nothing of that name, not even a link
    kNotAFile,  // a folder, pipe, socket or device (never opened)
    kNo,        // there, but it cannot be opened: a link to nothing or to
                // itself, a file the process may not read
};
// With kNo and kAbsent, `error` holds the system's error number (errno).
qzplatform_readable CheckReadable(const std::string& path, int& error);

// The system's reason for an error number in words, as log lines quote it:
// strerror's text with its first letter lower-cased ("permission denied").
std::string ErrorText(int error);

// A descriptor opened for reading on a regular file, never waiting (see
// IsSpecialFile); -1 when the path names no regular file or it cannot be
// opened. The caller closes it.
int OpenFileDescriptor(const std::string& path);

// The error number (errno) of the calling thread's last open of a file for
// reading (OpenFileDescriptor, qzplatform_readfile::Open) that failed, kept
// until the next such open on that thread: a reader several layers up can
// say why its file could not be opened ("too many open files") without
// every layer handing the number up. 0 when that open succeeded or no call
// failed (the path names a folder, a pipe or a device); ENOENT for a file
// that is not there.
int LastReadError();
void ClearLastReadError();

// A file opened for reading; closed by the destructor. Only regular files
// open: folders, pipes, sockets and devices do not, and the open never
// waits.
class qzplatform_readfile {
 public:
    qzplatform_readfile() = default;
    ~qzplatform_readfile();
    qzplatform_readfile(const qzplatform_readfile&) = delete;
    qzplatform_readfile& operator=(const qzplatform_readfile&) = delete;

    // False for a missing or unreadable file and for anything that is not a
    // regular file.
    bool Open(const std::string& path);
    // Size in bytes at the time of Open.
    uint64_t Size() const { return size_; }
    // The stamp and permission bits of the opened file, taken from its
    // descriptor at the time of Open.
    const qzplatform_filestamp& Stamp() const { return stamp_; }
    uint32_t Mode() const { return mode_; }
    // Reads up to count bytes at offset into data; returns the bytes read
    // (fewer at the end of the file or on an error).
    uint64_t ReadAt(uint64_t offset, void* data, uint64_t count);
    // Why Open failed: the system's error number (errno), or 0 when no call
    // failed (the path names no regular file).
    int Error() const { return error_; }

 private:
    int fd_ = -1;
    int error_ = 0;
    uint64_t size_ = 0;
    uint32_t mode_ = 0;
    qzplatform_filestamp stamp_;
};

// A whole-file write in progress: Begin creates a unique temporary file in
// the destination's folder, Write appends, Commit renames it over the
// destination. Destroying the writer before Commit removes the temporary
// file and leaves any old destination untouched.
class qzplatform_filewriter {
 public:
    qzplatform_filewriter() = default;
    ~qzplatform_filewriter();
    qzplatform_filewriter(const qzplatform_filewriter&) = delete;
    qzplatform_filewriter& operator=(const qzplatform_filewriter&) = delete;

    // False when the folder does not exist, the destination is a folder or
    // the temporary file cannot be created. BeginResolved takes a path that
    // the caller resolved already (see qzplatform_folderlisting).
    bool Begin(const std::string& path);
    bool BeginResolved(const std::string& resolved);
    // False when not every byte was written.
    bool Write(const void* data, size_t count);
    // Gives the temporary file the destination's permission bits (those of
    // a new file when there is none) and renames it into place. A time
    // TakeAttributes gave that the rename lost (some file systems give a
    // file renamed the current time) is given again.
    bool Commit();
    // Gives the file the permission bits and modification time of the
    // source as it was read, before Commit (the copy road keeps them). A
    // file system that keeps no permission bits (ENOSYS, EOPNOTSUPP, EPERM
    // for a change of them) takes the file without; one that keeps coarser
    // times keeps what it can of the time.
    bool TakeAttributes(uint32_t mode, const qzplatform_filestamp& source);
    // The destination as resolved by Begin.
    const std::string& Destination() const { return dest_; }
    // Why the last step failed: the system's error number (errno), or 0
    // when no call failed. A folder in the destination's place gives EISDIR,
    // as an open of it for writing would.
    int Error() const { return error_; }

 private:
    void Discard();
    // Keeps `error` as this writer's and the thread's last write error;
    // always false.
    bool Fail(int error);
    // After the rename: gives the destination kept_time_ again where it
    // does not hold it and is still the file written.
    void HoldWriteTime();

    int fd_ = -1;
    int error_ = 0;
    bool failed_ = false;
    bool keep_mode_ = false;
    bool keep_time_ = false;
    struct timespec kept_time_ = {};
    uint64_t temp_device_ = 0;
    uint64_t temp_inode_ = 0;
    std::string temp_;
    std::string dest_;
};

// The error number of the calling thread's last failed step of a
// qzplatform_filewriter (and so of WriteWholeFile and the copies), kept
// until the next writer begins on that thread: a caller several layers up
// can say why a write failed without every layer handing the number up.
// 0 when the last write began has not failed on a system call. Appends
// and truncations (the log's) leave it alone, so that logging a failure
// never replaces its reason.
int LastWriteError();
void ClearLastWriteError();
// Gives the calling thread's last write the reason of a step that failed
// before it reached the system (a path too long to hand over).
void SetLastWriteError(int error);

// Writes count bytes as the whole new content of path (see above).
bool WriteWholeFile(const std::string& path, const void* data, size_t count);

// Appends to a file, creating it; false when it cannot be opened or written.
bool AppendToFile(const std::string& path, const void* data, size_t count);

// Empties a file, creating it; false when it cannot be opened.
bool TruncateFile(const std::string& path);

// Appends to, or empties, a file through a handle it is held open by (the
// log's, of OpenForLock): no descriptor more is needed, so that the log is
// written when the run has none to spare. False when it cannot be written.
bool AppendToOpenFile(int handle, const void* data, size_t count);
bool EmptyOpenFile(int handle);

// Copies a file with its permission bits and modification time, replacing
// the destination; false when the source cannot be read or the destination
// cannot be written.
bool CopyFileOver(const std::string& source, const std::string& destination);

enum class qzplatform_copyresult {
    kFailed,
    kCopied,
    // Copied, but the source on disk is no longer the one that was read
    // (replaced or rewritten meanwhile): the copy is marked out of date
    // (MarkOutOfDate), so the next run copies it again.
    kSourceChanged,
};

struct qzplatform_copyoptions {
    // The destination was resolved by the caller (qzplatform_folderlisting)
    // and is used as it is.
    bool destination_resolved = false;
    // Called once the whole source has been read and written to the
    // temporary file, before the copy goes into place (a test hook: a test
    // replaces the source there). May be null.
    void (*after_read)(void* user) = nullptr;
    void* user = nullptr;
    // Receives, when not null, the system's error number (errno) of the
    // step that failed (reading the source, writing the copy), 0 when none
    // is known.
    int* error = nullptr;
};

// CopyFileOver that takes the source's times from the descriptor it read and
// tells whether the source changed while it was copied.
qzplatform_copyresult CopyFileChecked(const std::string& source, const std::string& destination,
                                      const qzplatform_copyoptions& options);

// The file time of a resolved path (see GetFileWriteTime).
uint64_t GetResolvedFileWriteTime(const std::string& resolved);

// The times an up-to-date test reads of a file, from the one status read
// that GetFileWriteTime makes (one more for a symbolic link). All 0 for a
// missing or unreadable file and for a folder.
struct qzplatform_filetimes {
    // The last write time, as GetFileWriteTime gives it.
    uint64_t write = 0;
    // The last time the file, or the link that names it, was changed, put
    // in place or renamed (the later of its change and write times, and the
    // link's change time), as a file time: a file moved over another, or
    // unpacked with its old write time, is as new as that.
    uint64_t change = 0;
    // The file's own change time alone, as a file time.
    uint64_t status = 0;
    // The write time's nanoseconds below one file-time unit (0 to 99): the
    // mark SetWriteTimeMark left, 0 where none was left or the file system
    // keeps no such digits.
    uint32_t mark = 0;
};
bool GetResolvedFileTimes(const std::string& resolved, qzplatform_filetimes& times);
bool GetFileTimes(const std::string& path, qzplatform_filetimes& times);

// Sets the nanoseconds below one file-time unit of path's write time to
// mark (1 to 99), the write time otherwise kept: a record of how the file
// was made that costs none of its bytes and no file-time comparison sees.
// False when it cannot be set, or did not hold (a file system that keeps
// coarser times); digits it holds there instead are then cleared where
// they can be, so that they read as no mark.
bool SetWriteTimeMark(const std::string& path, uint32_t mark);

// The entries of one folder, read once, answering for names in that folder
// what ResolvePath would find, without reading the folder again: a first
// run over a folder of n new files would otherwise read it once per lookup.
// The owner adds the names it writes; changes made by others after Load are
// not seen. Not thread safe: one per job.
class qzplatform_folderlisting {
 public:
    // Reads the folder (resolved first; a trailing '/' is optional). False
    // when it cannot be read, with the system's error number in `error`
    // (when given); the listing is then empty.
    bool Load(const std::string& folder, int* error = nullptr);
    // The folder as resolved, ending in '/'.
    const std::string& Folder() const { return folder_; }
    // Folder() + the entry that ResolvePath would choose for name (the
    // exact name, else the first match ignoring ASCII case in 16-bit unit
    // order), or Folder() + name when there is none.
    std::string Resolve(const std::string& name) const;
    // Records that name now exists in the folder.
    void Add(const std::string& name);
    // True when name is listed, ignoring ASCII case as Resolve matches it.
    bool Has(const std::string& name) const;
    // Every name listed by Load or added since.
    const std::vector<std::string>& Names() const { return names_; }

 private:
    std::string folder_;
    std::vector<std::string> names_;
    std::unordered_set<std::string> exact_;
    std::unordered_map<std::string, std::string> folded_;  // folded name -> the match chosen
};

// True for a temporary file name of a whole-file write (qzplatform_filewriter)
// of a process other than this one that no longer runs: left behind by a
// killed run, it would stay forever.
bool IsStaleTemporaryName(const std::string& name);

// Last write time of a file as a file time; 0 for a missing or unreadable
// file and for a folder.
uint64_t GetFileWriteTime(const std::string& path);

// True when a file or folder of exactly that (resolved) name exists; the
// name is taken literally, '*' and '?' included. Trailing separators are
// dropped first.
bool PathExists(const std::string& path);

// Creates one folder; false when it exists already or cannot be created,
// with the system's error number in `error` (when given; 0 when no call
// failed).
bool CreateOneFolder(const std::string& path, int* error = nullptr);

// Removes an empty folder; false otherwise.
bool RemoveOneFolder(const std::string& path);

// Deletes a file (not a folder); false when there is none or it cannot be
// deleted.
bool DeleteOneFile(const std::string& path);

struct qzplatform_direntry {
    std::string name;  // the name as the system holds it (no folder part)
    bool is_folder;
};

// Identity of a folder (links to one folder share it).
struct qzplatform_folderid {
    uint64_t device;
    uint64_t inode;
    // The last time a name was added to it, removed or renamed in it, as a
    // file time (see GetFileWriteTime); not part of its identity.
    uint64_t write_time = 0;
    // The last time it changed, also by being renamed or moved itself, as
    // a file time; not part of its identity.
    uint64_t change_time = 0;
    // Set by GetFolderLevelId alone, and only for a path whose last name is
    // a link (0 otherwise): the latest change time of the links that name
    // resolves through (each is made anew when pointed elsewhere), and the
    // last write time of the folder that holds the folder reached, the one
    // its arrival by a rename shows in.
    uint64_t link_time = 0;
    uint64_t holder_write_time = 0;
};

// False when path is not a folder.
bool GetFolderId(const std::string& path, qzplatform_folderid& id);

// GetFolderId, with link_time and holder_write_time for a path whose last
// name is a link: one status read for a folder that is no link, a few more
// for a link (one a name its targets pass through, at most 40 links).
bool GetFolderLevelId(const std::string& path, qzplatform_folderid& id);

// Lists the entries of a search spec "folder/pattern" (the folder part may
// be empty for the working folder): '*' matches any run and '?' one
// character, case-insensitively, and a pattern ending in ".*" also matches
// names without a '.'. "." and ".." are never listed. A missing folder or a
// wildcard in the folder part gives an empty list. Unsorted.
// A folder that is there but cannot be read (no descriptor left, no
// permission, an error while reading it) gives an empty list too, and its
// error number (errno) in `error` (when given; 0 otherwise): the caller
// tells it from an empty folder.
std::vector<qzplatform_direntry> ListEntries(const std::string& search_spec, int* error = nullptr);

// A test hook: every listing of `folder` (ListEntries, qzplatform_folderlisting,
// compared as resolved and without trailing '/') fails with `error` as if
// the system had refused to open it, until called with an empty folder.
// Never set in a run; set it while nothing lists.
void FailListingsForTest(const std::string& folder, int error);

// A test hook: from now on adds one to `count` at every read of the folder
// `folder` (a folder that is there, known by its identity, whatever path
// reaches it): its listings and the look-ups of a name in another case,
// until called with an empty folder. `count` may lie in memory shared with
// a forked run. Never set in a run; set it while nothing lists.
void CountListingsForTest(const std::string& folder, std::atomic<uint64_t>* count);

// A test hook: every open for reading (OpenFileDescriptor,
// qzplatform_readfile::Open) of a file whose name (the last component, as
// resolved) is one of `names` fails with `error` as if the system had
// refused it, until called with no names. Never set in a run; set it while
// nothing reads.
void FailReadsForTest(const std::vector<std::string>& names, int error);

// A test hook: file system behaviour met on FUSE file systems, for every
// file this process writes, until called with the defaults.
struct qzplatform_fs_quirks_for_test {
    // A call that sets one file time and leaves the other as it is
    // (UTIME_OMIT) answers success and changes nothing (bindfs).
    bool omitted_times_ignored = false;
    // A file renamed into place gets the current time (fusefat).
    bool renames_touch = false;
    // Every change of permission bits fails with this error (fusefat:
    // ENOSYS); 0: none.
    int mode_error = 0;
};
// Never set in a run; set it while nothing writes.
void EmulateFileSystemForTest(const qzplatform_fs_quirks_for_test& quirks);

// Case-insensitive (ASCII) wildcard match of one name, as ListEntries uses.
bool MatchPattern(const std::string& pattern, const std::string& name);

// An advisory lock that runs of the program take on a folder they write,
// so that a second run on the same folder waits for the first. Creates the
// file and takes an exclusive lock on it, released by UnlockFile (which
// removes the file, when the path still names it) or when the process ends
// (which leaves it for the next run to take). While another open file holds
// the lock, calls waiting(holder) once with the process id the holder wrote
// into the file (0 when unknown) and then waits for it. Writes the caller's
// process id into the file once the lock is held. Only a regular file of
// one name is taken; a link, a folder or anything else at the path is left
// as it is. Returns a handle for UnlockFile, or -1 when the lock cannot be
// taken, with the reason in words in `why` (when given).
int LockFile(const std::string& path, const std::function<void(int64_t holder)>& waiting, std::string* why = nullptr);
void UnlockFile(int handle, const std::string& path);

}  // namespace qzplatform
