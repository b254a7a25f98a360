#include "base/qzsysfile.h"

#include "base/qzlog.h"
#include "platform/qzplatform_fs.h"
#include "platform/qzplatform_text.h"

#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

namespace {

const qzhashedname kFileTag("win_file");

// Names longer than this (in units) are not listed, as the system's find
// calls cannot hold them.
constexpr size_t kMaxNameUnits = 260;

bool SystemText(const char16_t* units, uint64_t count, std::string& out)
{
    out.clear();
    if (count == 0 || count > qzsysfile::kMaxPathUnits)
        return false;
    qzplatform::AppendSystemText(units, count, out);
    return true;
}

int ComparePaths(const qzpath& a, const qzpath& b)
{
    return a.Compare(b);
}

int CompareNames(const qzstring8u& a, const qzstring8u& b)
{
    const uint64_t n = a.Length() < b.Length() ? a.Length() : b.Length();
    for (uint64_t i = 0; i < n; ++i) {
        const auto x = static_cast<uint8_t>(a[i]);
        const auto y = static_cast<uint8_t>(b[i]);
        if (x != y)
            return x - y;
    }
    return a.Length() < b.Length() ? -1 : a.Length() > b.Length() ? 1 : 0;
}

template <typename T, typename Compare>
void SortAll(vecn<T>& list, Compare compare)
{
    if (list.Count() >= 2)
        QuickSort(0, static_cast<int64_t>(list.Count()) - 1, list, compare);
}

bool IsSeparatorUnit(char16_t u)
{
    return u == u'/' || u == u'\\';
}

// Entries of a search spec (a folder, then a pattern), files or folders:
// calls take(system name, 16-bit name) for each. Only the folder is handed
// to the system and counts against the length limit: the pattern is
// matched here.
template <typename Take>
void VisitNames(const qzpath& search, bool folders, qzsysfile::qzlisting_failure* failure, Take take)
{
    uint64_t split = search.Length();
    while (split > 0 && !IsSeparatorUnit(search[split - 1]))
        --split;
    std::string system;
    int error = 0;
    if (split > qzsysfile::kMaxPathUnits) {
        error = ENAMETOOLONG;
    } else {
        SystemText(search.Data(), split, system);
        qzplatform::AppendSystemText(search.Data() + split, search.Length() - split, system);
        for (const qzplatform::qzplatform_direntry& e : qzplatform::ListEntries(system, &error)) {
            if (e.is_folder != folders)
                continue;
            const std::u16string name = qzplatform::DecodeSystemText(e.name);
            if (name.size() > kMaxNameUnits)
                continue;
            take(e.name, qzpath(std::u16string_view(name)));
        }
    }
    if (error != 0 && failure != nullptr) {
        failure->folder = qzpath(search, 0, split);
        failure->error = error;
    }
}

// Entries of a search spec as 16-bit names.
void ListNames(const qzpath& search, bool folders, vecn<qzpath>& out, qzsysfile::qzlisting_failure* failure)
{
    VisitNames(search, folders, failure, [&](const std::string&, qzpath&& name) { out.Push(std::move(name)); });
}

qzpath FileSearchSpec(const qzpath& folder, const qzstring& pattern)
{
    qzpath search;
    for (uint64_t i = 0; i < folder.Length(); ++i)
        search.Push(folder[i] == u'\\' ? u'/' : folder[i]);
    if (search[search.Length() - 1] != u'/')
        search.Push(u'/');
    search.Append(pattern);
    return search;
}

}  // namespace

namespace qzsysfile {

namespace {

bool HoldsBackslash(const qzpath& name)
{
    return name.View().find(u'\\') != std::u16string_view::npos;
}

// The folders one recursive listing has entered, by identity, with the
// least depth each was entered at. A folder is entered again only from a
// path that leaves it more levels to go: links back to a folder being walked
// never end the walk, and a web of links (two ways to each next folder, say)
// costs a walk of the folders it holds, not of its paths.
class qzwalked_folders {
 public:
    // Whether folder should be entered at depth (and then notes it so).
    bool Enter(const qzpath& folder, int32_t depth)
    {
        qzfolder_id id{};
        if (!GetFolderId(folder, id))
            return true;  // nothing to compare; its listing tells what it holds
        const auto [at, added] = least_depth_.try_emplace({id.device, id.inode}, depth);
        if (added)
            return true;
        if (depth >= at->second)
            return false;
        at->second = depth;
        return true;
    }
    // Whether the files of folder are still to be listed (once a folder).
    bool FirstListing(const qzpath& folder)
    {
        qzfolder_id id{};
        if (!GetFolderId(folder, id))
            return true;
        return listed_.insert({id.device, id.inode}).second;
    }

 private:
    std::map<std::pair<uint64_t, uint64_t>, int32_t> least_depth_;
    std::set<std::pair<uint64_t, uint64_t>> listed_;
};

// The walks keep their own stack of folders: a tree as deep as paths go
// must not need the thread's stack in proportion.
struct qzwalk_frame {
    qzpath folder;
    int32_t depth;
    vecn<qzpath> subfolders;
    uint64_t next = 0;
};

void NoteFailure(const qzlisting_failure& failure, vecn<qzlisting_failure>* failures)
{
    if (failure.Failed() && failures != nullptr)
        failures->Push(failure);
}

vecn<qzpath> SubfoldersOf(const qzpath& folder, vecn<qzlisting_failure>* failures)
{
    qzpath search = folder;
    search.Push(u'*');
    qzlisting_failure failure;
    vecn<qzpath> names = ListFolders(search, &failure);
    NoteFailure(failure, failures);
    return names;
}

// The walk both recursive listings take: the subfolders of `folder` in
// sorted order, each followed by its own. listed(sub) sees every subfolder
// listed; entered(sub, depth) every one the walk goes into (within
// max_depth; a folder walked before, an ancestor linked back to or one
// that links reach by another way, is not entered again, nor is one whose
// name holds '\': read as a separator, it would lead elsewhere). Its
// subfolders are listed after it returns true.
template <typename Listed, typename Entered>
void WalkFolders(const qzpath& folder, int32_t depth, int32_t max_depth, qzwalked_folders& walked,
                 vecn<qzlisting_failure>* failures, const Listed& listed, const Entered& entered)
{
    std::vector<qzwalk_frame> stack;
    stack.push_back({folder, depth, SubfoldersOf(folder, failures)});
    while (!stack.empty()) {
        qzwalk_frame& top = stack.back();
        if (top.next == top.subfolders.Count()) {
            stack.pop_back();
            continue;
        }
        const qzpath& name = top.subfolders[top.next++];
        qzpath sub = top.folder;
        sub.Append(name);
        sub.Push(u'/');
        listed(sub);
        const int32_t below = top.depth + 1;
        if (top.depth < max_depth && !HoldsBackslash(name) && walked.Enter(sub, below) && entered(sub, below)) {
            vecn<qzpath> subfolders = SubfoldersOf(sub, failures);
            stack.push_back({std::move(sub), below, std::move(subfolders)});
        }
    }
}

// Appends folder + name for the files of folder matching pattern, once a
// folder; false when they cannot be listed.
bool AppendFilesOf(const qzpath& folder, const qzstring& pattern, qzwalked_folders& walked, vecn<qzpath>& out,
                   vecn<qzlisting_failure>* failures)
{
    if (!walked.FirstListing(folder))
        return true;
    qzlisting_failure failure;
    const vecn<qzpath> names = ListFiles(folder, pattern, &failure);
    NoteFailure(failure, failures);
    for (const qzpath& name : names) {
        qzpath full = folder;
        full.Append(name);
        out.Push(std::move(full));
    }
    return !failure.Failed();
}

}  // namespace

bool ToSystemPath(const qzpath& path, std::string& out)
{
    return SystemText(path.Data(), path.Length(), out);
}

int OpenDescriptorForReading(const qzpath& path)
{
    qzplatform::ClearLastReadError();
    std::string system;
    if (!ToSystemPath(path, system))
        return -1;
    return qzplatform::OpenFileDescriptor(system);
}

FILE* OpenForReading(const qzpath& path)
{
    const int fd = OpenDescriptorForReading(path);
    if (fd < 0)
        return nullptr;
    FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr)
        ::close(fd);
    return file;
}

std::string ResolveInputPath(const qzpath& path)
{
    std::string system = ResolveSystemPath(path);
    if (!system.empty() && !qzplatform::IsRegularFile(system))
        system.clear();
    return system;
}

bool IsSpecialFile(const qzpath& path)
{
    std::string system;
    return ToSystemPath(path, system) && qzplatform::IsSpecialFile(system);
}

qzplatform::qzplatform_readable CheckReadable(const qzpath& path, std::string& reason)
{
    std::string system;
    int error = 0;
    // A path this layer refuses names no file it could ever open.
    qzplatform::qzplatform_readable readable = qzplatform::qzplatform_readable::kAbsent;
    if (!ToSystemPath(path, system))
        error = path.IsEmpty() ? ENOENT : ENAMETOOLONG;
    else
        readable = qzplatform::CheckReadable(system, error);
    reason = error != 0 ? qzplatform::ErrorText(error) : std::string();
    return readable;
}

bool IsSurelyAbsent(const qzpath& path)
{
    std::string system;
    if (!ToSystemPath(path, system))
        return false;
    int error = 0;
    bool missing = false;
    (void)qzplatform::ResolvePath(system, &error, &missing);
    return error == 0 && missing;
}

std::string ResolveSystemPath(const qzpath& path)
{
    std::string system;
    if (!ToSystemPath(path, system))
        return system;
    return qzplatform::ResolvePath(system);
}

int64_t ReadFile(const qzpath& path, vecn<uint8_t>& data, uint64_t offset, uint64_t max_bytes)
{
    qzplatform::ClearLastReadError();
    if (path.IsEmpty())
        return kEmptyPath;
    std::string system;
    qzplatform::qzplatform_readfile file;
    if (!ToSystemPath(path, system) || !file.Open(system))
        return kCannotOpen;
    const uint64_t size = file.Size();
    if (offset == size)
        return kOffsetAtEnd;
    if (offset > size) {
        data.Clear();
        return kShortRead;
    }
    const uint64_t rest = size - offset;
    const uint64_t n = (max_bytes != 0 && max_bytes < rest) ? max_bytes : rest;
    data.Clear();
    data.Resize(n, 0);
    if (file.ReadAt(offset, data.Data(), n) != n) {
        data.Clear();
        return kShortRead;
    }
    return static_cast<int64_t>(n);
}

bool WriteFile(const qzpath& path, const vecn<uint8_t>& data)
{
    qzplatform::ClearLastWriteError();
    std::string system;
    if (!ToSystemPath(path, system)) {
        // A path too long fails before any system call, for the reason the
        // system gives a path too long for it (as the copy road says).
        if (path.Length() > kMaxPathUnits)
            qzplatform::SetLastWriteError(ENAMETOOLONG);
        return false;
    }
    return qzplatform::WriteWholeFile(system, data.Data(), data.Count());
}

int LastWriteError()
{
    return qzplatform::LastWriteError();
}

void ClearLastWriteError()
{
    qzplatform::ClearLastWriteError();
}

bool AttemptWrite(const std::function<bool()>& write, int& error)
{
    qzplatform::ClearLastWriteError();
    const bool written = write();
    error = written ? 0 : qzplatform::LastWriteError();
    qzplatform::ClearLastWriteError();
    return written;
}

int LastReadError()
{
    return qzplatform::LastReadError();
}

void ClearLastReadError()
{
    qzplatform::ClearLastReadError();
}

int64_t GetFileSize(const qzpath& path)
{
    qzplatform::ClearLastReadError();
    if (path.IsEmpty())
        return kEmptyPath;
    std::string system;
    qzplatform::qzplatform_readfile file;
    if (!ToSystemPath(path, system) || !file.Open(system))
        return kCannotOpen;
    return static_cast<int64_t>(file.Size());
}

bool DeleteFile(const qzpath& path)
{
    std::string system;
    return ToSystemPath(path, system) && qzplatform::DeleteOneFile(system);
}

bool Exists(const qzpath& path)
{
    std::string system;
    return ToSystemPath(path, system) && qzplatform::PathExists(system);
}

uint64_t GetLastWriteTime(const qzpath& path)
{
    std::string system;
    if (!ToSystemPath(path, system))
        return 0;
    return qzplatform::GetFileWriteTime(system);
}

bool GetFileTimes(const qzpath& path, qzfile_times& times)
{
    times = qzfile_times{};
    std::string system;
    return ToSystemPath(path, system) && qzplatform::GetFileTimes(system, times);
}

bool SetWriteTimeMark(const qzpath& path, uint32_t mark)
{
    std::string system;
    return ToSystemPath(path, system) && qzplatform::SetWriteTimeMark(system, mark);
}

bool GetFileStamp(const qzpath& path, qzfile_stamp& stamp)
{
    std::string system;
    return ToSystemPath(path, system) && qzplatform::GetFileStamp(system, stamp);
}

bool GetFolderId(const qzpath& folder, qzfolder_id& id)
{
    std::string system;
    return ToSystemPath(folder, system) && qzplatform::GetFolderId(system, id);
}

bool GetFolderLevelId(const qzpath& folder, qzfolder_id& id)
{
    std::string system;
    return ToSystemPath(folder, system) && qzplatform::GetFolderLevelId(system, id);
}

bool IsSameFolder(const qzpath& a, const qzpath& b)
{
    qzfolder_id x{};
    qzfolder_id y{};
    return GetFolderId(a, x) && GetFolderId(b, y) && x.device == y.device && x.inode == y.inode;
}

bool MarkOutOfDate(const qzpath& path)
{
    std::string system;
    return ToSystemPath(path, system) && qzplatform::MarkOutOfDate(system);
}

bool CreateFolder(const qzpath& path, int* error)
{
    if (error != nullptr)
        *error = 0;
    std::string system;
    return ToSystemPath(path, system) && qzplatform::CreateOneFolder(system, error);
}

bool RemoveFolder(const qzpath& path)
{
    std::string system;
    return ToSystemPath(path, system) && qzplatform::RemoveOneFolder(system);
}

bool CopyFile(const qzpath& source, const qzpath& destination)
{
    std::string from, to;
    if (!ToSystemPath(source, from) || !ToSystemPath(destination, to)) {
        qzplatform::ClearLastWriteError();
        if (source.Length() > kMaxPathUnits || destination.Length() > kMaxPathUnits)
            qzplatform::SetLastWriteError(ENAMETOOLONG);
        return false;
    }
    return qzplatform::CopyFileOver(from, to);
}

bool CreateFolderTree(const qzpath& path)
{
    qzpath p;
    for (uint64_t i = 0; i < path.Length(); ++i)
        p.Push(path[i] == u'\\' ? u'/' : path[i]);
    if (Exists(path))
        return true;
    const uint64_t length = p.Length();
    auto next_slash = [&p, length](uint64_t from) {
        uint64_t i = from;
        while (i < length && p[i] != u'/')
            ++i;
        return i;
    };
    uint64_t start = 0;
    uint64_t end = next_slash(0);
    while (end <= length) {
        const uint64_t take = end < length ? end + 1 : length;
        const qzpath prefix(p, 0, take);
        bool drive = false;
        for (uint64_t i = start; i < take; ++i)
            drive = drive || prefix[i] == u':';
        if (!drive && !(take > 0 && Exists(prefix))) {
            // A folder made meanwhile by another job counts as made.
            if (!CreateFolder(prefix) && !(take > 0 && Exists(prefix))) {
                qzlogargs args;
                args.AddPath(prefix);
                LogMessage(true, kFileTag, "(cannot create folder '%s')\n\n", args);
                return false;
            }
        }
        start = end + 1;
        end = next_slash(start);
        if (start > length)
            break;
    }
    return true;
}

vecn<qzpath> ListFiles(const qzpath& folder, const qzstring& pattern, qzlisting_failure* failure)
{
    vecn<qzpath> out;
    if (folder.IsEmpty())
        return out;
    ListNames(FileSearchSpec(folder, pattern), false, out, failure);
    SortAll(out, ComparePaths);
    return out;
}

namespace {

// ListFileNames' names from listed 16-bit names.
vecn<qzstring8u> NarrowFileNames(const vecn<qzpath>& names, bool keep_extension)
{
    vecn<qzstring8u> out;
    for (const qzpath& name : names) {
        qzstring8u narrow;
        bool wide = false;
        for (uint64_t i = 0; i < name.Length() && !wide; ++i) {
            if (name[i] >= 256)
                wide = true;
            else
                narrow.Push(static_cast<char>(name[i]));
        }
        if (wide)
            continue;
        if (!keep_extension) {
            uint64_t dot = narrow.Length();
            for (uint64_t i = narrow.Length(); i > 0; --i) {
                if (narrow[i - 1] == '.') {
                    dot = i - 1;
                    break;
                }
            }
            if (dot > 0 && dot < narrow.Length())
                narrow.Truncate(dot);
        }
        out.Push(std::move(narrow));
    }
    SortAll(out, CompareNames);
    return out;
}

}  // namespace

vecn<qzstring8u> ListFileNames(const qzpath& folder, const qzstring& pattern, bool keep_extension,
                               qzlisting_failure* failure)
{
    if (folder.IsEmpty())
        return {};
    vecn<qzpath> names;
    ListNames(FileSearchSpec(folder, pattern), false, names, failure);
    return NarrowFileNames(names, keep_extension);
}

vecn<vecn<qzstring8u>> ListFileNamesByPattern(const qzpath& folder, std::initializer_list<std::string_view> patterns,
                                              bool keep_extension, qzlisting_failure* failure)
{
    vecn<vecn<qzpath>> listed;
    const std::vector<std::string> wanted(patterns.begin(), patterns.end());
    for (uint64_t i = 0; i < wanted.size(); ++i)
        listed.Push(vecn<qzpath>());
    if (!folder.IsEmpty()) {
        VisitNames(FileSearchSpec(folder, qzstring("*")), false, failure,
                   [&](const std::string& system, qzpath&& name) {
                       for (uint64_t i = 0; i < wanted.size(); ++i) {
                           if (qzplatform::MatchPattern(wanted[i], system))
                               listed[i].Push(name);
                       }
                   });
    }
    vecn<vecn<qzstring8u>> out;
    for (const vecn<qzpath>& names : listed)
        out.Push(NarrowFileNames(names, keep_extension));
    return out;
}

vecn<qzpath> ListFolders(const qzpath& search_pattern, qzlisting_failure* failure)
{
    vecn<qzpath> out;
    if (search_pattern.IsEmpty())
        return out;
    vecn<qzpath> names;
    ListNames(search_pattern, true, names, failure);
    for (qzpath& name : names) {
        if (name.IsEmpty() || name[0] == u'.')
            continue;
        out.Push(std::move(name));
    }
    SortAll(out, ComparePaths);
    return out;
}

vecn<qzpath> ListFoldersRecursive(const qzpath& folder, int32_t depth, int32_t max_depth,
                                  vecn<qzlisting_failure>* failures)
{
    vecn<qzpath> out;
    qzwalked_folders walked;
    walked.Enter(folder, depth);
    WalkFolders(
        folder, depth, max_depth, walked, failures, [&out](const qzpath& sub) { out.Push(sub); },
        [](const qzpath&, int32_t) { return true; });
    return out;
}

void ListFilesRecursive(const qzpath& folder, const qzstring& pattern, int32_t max_depth, int32_t depth,
                        vecn<qzpath>& out, vecn<qzlisting_failure>* failures)
{
    qzwalked_folders walked;
    walked.Enter(folder, depth);
    // One failure a folder: one whose files cannot be listed is not walked.
    if (!AppendFilesOf(folder, pattern, walked, out, failures) || depth >= max_depth)
        return;
    WalkFolders(
        folder, depth, max_depth, walked, failures, [](const qzpath&) {},
        [&](const qzpath& sub, int32_t at) {
            return AppendFilesOf(sub, pattern, walked, out, failures) && at < max_depth;
        });
}

}  // namespace qzsysfile
