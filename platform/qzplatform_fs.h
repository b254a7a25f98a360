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
#include <cstdint>
#include <string>
#include <vector>

namespace qzplatform {

// Seconds between 1601-01-01 and 1970-01-01: the origin of file times.
constexpr uint64_t kFileTimeEpochOffsetSeconds = 11644473600ull;
// File times count 100-nanosecond intervals.
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000ull;

// The path as the system should see it: separators turned into '/', every
// existing component matched as described above.
std::string ResolvePath(const std::string& path);

// File time (100-ns units since 1601) of a modification time in seconds and
// nanoseconds since 1970; 0 for times before 1601.
uint64_t ToFileTime(int64_t seconds, int64_t nanoseconds);

// A file opened for reading; closed by the destructor. Folders do not open.
class qzplatform_readfile {
 public:
    qzplatform_readfile() = default;
    ~qzplatform_readfile();
    qzplatform_readfile(const qzplatform_readfile&) = delete;
    qzplatform_readfile& operator=(const qzplatform_readfile&) = delete;

    // False for a missing or unreadable file and for a folder.
    bool Open(const std::string& path);
    // Size in bytes at the time of Open.
    uint64_t Size() const { return size_; }
    // Reads up to count bytes at offset into data; returns the bytes read
    // (fewer at the end of the file or on an error).
    uint64_t ReadAt(uint64_t offset, void* data, uint64_t count);

 private:
    int fd_ = -1;
    uint64_t size_ = 0;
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
    // the temporary file cannot be created.
    bool Begin(const std::string& path);
    // False when not every byte was written.
    bool Write(const void* data, size_t count);
    // Gives the temporary file the destination's permission bits (those of
    // a new file when there is none) and renames it into place.
    bool Commit();
    // Copies permission bits and modification time from a source file
    // before Commit (the copy road keeps them).
    bool TakeAttributesFrom(int source_fd);

 private:
    void Discard();

    int fd_ = -1;
    bool failed_ = false;
    bool keep_mode_ = false;
    std::string temp_;
    std::string dest_;
};

// Writes count bytes as the whole new content of path (see above).
bool WriteWholeFile(const std::string& path, const void* data, size_t count);

// Appends to a file, creating it; false when it cannot be opened or written.
bool AppendToFile(const std::string& path, const void* data, size_t count);

// Empties a file, creating it; false when it cannot be opened.
bool TruncateFile(const std::string& path);

// Copies a file with its permission bits and modification time, replacing
// the destination; false when the source cannot be read or the destination
// cannot be written.
bool CopyFileOver(const std::string& source, const std::string& destination);

// Last write time of a file as a file time; 0 for a missing or unreadable
// file and for a folder.
uint64_t GetFileWriteTime(const std::string& path);

// True when a file or folder of exactly that (resolved) name exists; the
// name is taken literally, '*' and '?' included. Trailing separators are
// dropped first.
bool PathExists(const std::string& path);

// Creates one folder; false when it exists already or cannot be created.
bool CreateOneFolder(const std::string& path);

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
};

// False when path is not a folder.
bool GetFolderId(const std::string& path, qzplatform_folderid& id);

// Lists the entries of a search spec "folder/pattern" (the folder part may
// be empty for the working folder): '*' matches any run and '?' one
// character, case-insensitively, and a pattern ending in ".*" also matches
// names without a '.'. "." and ".." are never listed. A missing folder or a
// wildcard in the folder part gives an empty list. Unsorted.
std::vector<qzplatform_direntry> ListEntries(const std::string& search_spec);

// Case-insensitive (ASCII) wildcard match of one name, as ListEntries uses.
bool MatchPattern(const std::string& pattern, const std::string& name);

}  // namespace qzplatform
