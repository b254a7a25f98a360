#pragma once
// The file layer: the engine's only access to files and folders. Whole-file
// reads and writes into byte arrays, sizes, existence, deletion, last-write
// times, sorted listings (also recursive), folder creation and the copy road.
//
// Paths are qzpath with '/' (a '\' is accepted as a separator). Existing
// components match ignoring ASCII case; see platform/qzplatform_fs.h. A path
// longer than kMaxPathUnits fails the operation with its failure result
// (cutting it would name another file). Whole-file writes and copies go to a
// temporary file that is renamed into place.
//
// No state and no locks: folder jobs on several threads call these at once
// on different files. Nothing logs except CreateFolderTree on failure (tag
// "win_file").
#include "base/qzstring.h"
#include "base/vecn.h"
#include "platform/qzplatform_fs.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qzsysfile {

// Longest path, in 16-bit units, handed to the system.
constexpr uint64_t kMaxPathUnits = 1023;

// Results of ReadFile and GetFileSize.
constexpr int64_t kEmptyPath = -1;    // the path is empty
constexpr int64_t kCannotOpen = -2;   // missing, unreadable, not a regular file or too long a path
constexpr int64_t kOffsetAtEnd = -3;  // the offset equals the size (every empty file read from 0)
constexpr int64_t kShortRead = -5;    // offset past the end, or fewer bytes read than asked

// Reads max_bytes (0: up to the end) from offset into data and returns the
// bytes read (> 0). data is replaced on success and emptied on kShortRead;
// it is left untouched for the other failures.
int64_t ReadFile(const qzpath& path, vecn<uint8_t>& data, uint64_t offset = 0, uint64_t max_bytes = 0);

// Creates or replaces the file with data (an empty array gives an empty
// file). True only when every byte was written and the file is in place.
bool WriteFile(const qzpath& path, const vecn<uint8_t>& data);

// Why the calling thread's last failed write (WriteFile, CopyFile, or a
// save built on them) failed: the system's error number (errno), or 0 when
// no system call failed (nothing written yet, an encoder that gave up
// before the write). A path longer than kMaxPathUnits fails for the
// reason the system gives such a path, ENAMETOOLONG. See
// qzplatform::LastWriteError.
int LastWriteError();
void ClearLastWriteError();

// Runs `write`, which writes one whole file through this layer, and sets
// `error` to the reason it failed (LastWriteError taken right after it; 0
// when it was written or no system call failed). Nothing of an earlier
// failure on the thread leaks into it. True when the file was written.
bool AttemptWrite(const std::function<bool()>& write, int& error);

// Why the calling thread's last open of a file for reading (ReadFile,
// GetFileSize, OpenForReading) failed: the system's error number (errno),
// ENOENT for a file that is not there, 0 when it opened or no call failed
// (a folder, a pipe, a path too long). See qzplatform::LastReadError.
int LastReadError();
void ClearLastReadError();

// Size in bytes; kEmptyPath or kCannotOpen (missing file, folder, pipe or
// device: see IsSpecialFile).
int64_t GetFileSize(const qzpath& path);

// Deletes a file; false when there is none, it is a folder or it cannot be
// deleted.
bool DeleteFile(const qzpath& path);

// True when a file or folder of that name exists; trailing separators are
// dropped; '*' and '?' are taken literally. False for an empty path.
bool Exists(const qzpath& path);

// Last-write time in 100-ns units since 1601-01-01; 0 for a missing or
// unreadable file and for a folder.
uint64_t GetLastWriteTime(const qzpath& path);

// The write, change and link-change times of a file, read as
// GetLastWriteTime reads the first (see platform/qzplatform_fs.h); false,
// all 0, where GetLastWriteTime gives 0.
using qzfile_times = qzplatform::qzplatform_filetimes;
bool GetFileTimes(const qzpath& path, qzfile_times& times);

// Leaves mark (1 to 99) in the digits of path's last-write time that no
// time comparison reads (qzfile_times::mark); false when it cannot, or it
// did not hold (see qzplatform::SetWriteTimeMark).
bool SetWriteTimeMark(const qzpath& path, uint32_t mark);

// What tells one state of a file from another (see platform/qzplatform_fs.h):
// a file replaced or rewritten gets another stamp.
using qzfile_stamp = qzplatform::qzplatform_filestamp;

// The stamp of a file; false for a missing file, a folder or a path that
// is too long.
bool GetFileStamp(const qzpath& path, qzfile_stamp& stamp);

// The identity of a folder (device and inode, shared by every spelling of
// its path and every link to it); false when path names no folder or is too
// long.
using qzfolder_id = qzplatform::qzplatform_folderid;
bool GetFolderId(const qzpath& folder, qzfolder_id& id);

// GetFolderId, and when the last name of `folder` is a link, when it or a
// link it resolves through was made or pointed elsewhere (link_time) and
// the last write time of the folder that holds the folder it reaches
// (holder_write_time); both 0 for a folder that is no link.
bool GetFolderLevelId(const qzpath& folder, qzfolder_id& id);

// True when a and b name one folder, by identity.
bool IsSameFolder(const qzpath& a, const qzpath& b);

// Gives a file the last-write time of 1970-01-01, earlier than any source,
// so that the next run's up-to-date test converts it again (the first days
// a file system keeps where its times begin later); false when there is
// no such file or its time cannot be set that early.
bool MarkOutOfDate(const qzpath& path);

// Creates every missing folder along the path ('\' read as '/'); parts with
// a ':' (drive parts) are never created. On failure logs
// "(cannot create folder '%s')\n\n" and returns false.
bool CreateFolderTree(const qzpath& path);

// Creates one folder (its parent must exist); false when it exists already
// or cannot be created, with the system's error number (errno) in `error`
// (when given; 0 when no call failed: a path too long).
bool CreateFolder(const qzpath& path, int* error = nullptr);

// Removes one empty folder; false otherwise.
bool RemoveFolder(const qzpath& path);

// Copies a file over the destination with its bytes, permission bits and
// modification time (so the copy is up to date against its source); a file
// system that keeps no permission bits takes the copy without them.
bool CopyFile(const qzpath& source, const qzpath& destination);

// A folder whose listing cannot be trusted: it is there, but it could not
// be read (no descriptor left, no permission, an error while reading), or
// its path is longer than kMaxPathUnits. A listing that fails is empty, as
// one of a missing folder is; the failure is what tells them apart.
struct qzlisting_failure {
    qzpath folder;  // as the caller gave it
    int error = 0;  // the system's error number (errno); ENAMETOOLONG for a path too long; 0: none
    bool Failed() const { return error != 0; }
};

// File names (no folder part) in folder matching pattern (e.g. "*.png",
// case-insensitive), sorted by qzpath::Compare (case-sensitive, by unit).
// Folders are not listed. Empty for an empty or missing folder, and for one
// that cannot be read, which also sets `failure` (when given). The pattern
// is matched here, so only the folder's path counts against kMaxPathUnits.
vecn<qzpath> ListFiles(const qzpath& folder, const qzstring& pattern, qzlisting_failure* failure = nullptr);

// The same names as 8-bit strings (names with a unit of 256 or more are left
// out); without keep_extension each is cut at its last '.', unless that '.'
// is its first character. Sorted by unsigned byte values after cutting.
vecn<qzstring8u> ListFileNames(const qzpath& folder, const qzstring& pattern, bool keep_extension,
                               qzlisting_failure* failure = nullptr);

// ListFileNames for each of `patterns` (in their order) from one listing of
// the folder: a name matching several patterns is in each of their lists.
// The folder is looked up and read once, however many patterns there are.
vecn<vecn<qzstring8u>> ListFileNamesByPattern(const qzpath& folder, std::initializer_list<std::string_view> patterns,
                                              bool keep_extension, qzlisting_failure* failure = nullptr);

// Subfolder names matching a search pattern (a folder followed by "*" or
// "/*"), without names beginning with '.', sorted by qzpath::Compare.
// A folder that cannot be read sets `failure` (as ListFiles).
vecn<qzpath> ListFolders(const qzpath& search_pattern, qzlisting_failure* failure = nullptr);

// Full paths of the subfolders of folder (ending in '/'), each ending in
// '/', in pre-order: each folder is followed by its own subfolders while
// depth < max_depth. With depth 0 the listing reaches max_depth + 1 levels.
// A folder the listing has entered before (by device and inode: a link back
// to a folder being walked, or another way to one) is listed but entered
// again only where it has more levels to go; one whose name holds '\'
// (which would read as a separator) is listed but not entered. Each folder
// it would enter but cannot read, or whose path is too long to enter, is
// appended to `failures` (when given) and left out. Needs no stack in
// proportion to the depth.
vecn<qzpath> ListFoldersRecursive(const qzpath& folder, int32_t depth, int32_t max_depth,
                                  vecn<qzlisting_failure>* failures = nullptr);

// Appends folder + name for every file of folder (ending in '/') matching
// pattern, sorted; then, while depth < max_depth, the files of each
// subfolder in sorted order. The files of a folder are listed once, under
// the first way the listing reaches it; folders entered before (as above)
// and folders whose name holds '\' are not entered again. Folders that
// cannot be read or whose path is too long go to `failures` (as above).
void ListFilesRecursive(const qzpath& folder, const qzstring& pattern, int32_t max_depth, int32_t depth,
                        vecn<qzpath>& out, vecn<qzlisting_failure>* failures = nullptr);

// The system form (UTF-8, '/') of a path; false when it is empty or longer
// than kMaxPathUnits.
bool ToSystemPath(const qzpath& path, std::string& out);

// Opens the file for reading as bytes, for readers that stream through a C
// file (the image libraries); the caller closes it. Null for a path
// ToSystemPath refuses, a file that cannot be opened and anything that is
// not a regular file (see IsSpecialFile), which is never opened.
FILE* OpenForReading(const qzpath& path);
// The same as a descriptor (-1 when refused), for a library that reads
// through one (TIFF); the caller closes it.
int OpenDescriptorForReading(const qzpath& path);

// ResolveSystemPath for a library that opens an input by name: empty unless
// the path names a regular file, so that a pipe or device never reaches an
// open() that could wait for ever.
std::string ResolveInputPath(const qzpath& path);

// True when the path names a named pipe, a socket or a device (links
// followed): no input is ever read from one. Every read of this layer
// refuses them (as kCannotOpen, without opening them); the converter names
// them where it lists its inputs.
bool IsSpecialFile(const qzpath& path);

// Whether the path names a file that opens for reading (see
// qzplatform::CheckReadable); with kNo (or kAbsent), `reason` gets the
// system's reason in words ("permission denied"). A path ToSystemPath
// refuses is absent ("file name too long").
qzplatform::qzplatform_readable CheckReadable(const qzpath& path, std::string& reason);

// True when nothing is at the path, under any case of the components that
// are not there as written, and every folder its look-up read could be
// read: a listing of anything below it is then surely empty and fails
// nowhere. False for a path ToSystemPath refuses (it may still be there).
bool IsSurelyAbsent(const qzpath& path);

// The system form of a path (ToSystemPath) resolved as every engine path
// (separators, the case of existing components), for libraries that open
// files by name; empty for a path ToSystemPath refuses.
std::string ResolveSystemPath(const qzpath& path);

}  // namespace qzsysfile
