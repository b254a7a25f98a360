#include "base/qzsysfile.h"

#include "base/qzlog.h"
#include "platform/qzplatform_fs.h"
#include "platform/qzplatform_text.h"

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

// Entries of a search search as 16-bit names, files or folders.
void ListNames(const qzpath& search, bool folders, vecn<qzpath>& out)
{
    std::string system;
    if (!qzsysfile::ToSystemPath(search, system))
        return;
    for (const qzplatform::qzplatform_direntry& e : qzplatform::ListEntries(system)) {
        if (e.is_folder != folders)
            continue;
        const std::u16string name = qzplatform::DecodeSystemText(e.name);
        if (name.size() > kMaxNameUnits)
            continue;
        out.Push(qzpath(std::u16string_view(name)));
    }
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

// Pushes the identity of folder onto the chain of folders being walked;
// false when it is already on it (a link back to an ancestor).
bool AddAncestor(const qzpath& folder, std::vector<qzplatform::qzplatform_folderid>& ancestors)
{
    std::string system;
    qzplatform::qzplatform_folderid id{};
    if (!ToSystemPath(folder, system) || !qzplatform::GetFolderId(system, id))
        return true;  // nothing to compare; its listing is empty anyway
    for (const qzplatform::qzplatform_folderid& a : ancestors) {
        if (a.device == id.device && a.inode == id.inode)
            return false;
    }
    ancestors.push_back(id);
    return true;
}

void FoldersBelow(const qzpath& folder, int32_t depth, int32_t max_depth,
                  std::vector<qzplatform::qzplatform_folderid>& ancestors, vecn<qzpath>& out)
{
    qzpath search = folder;
    search.Push(u'*');
    for (const qzpath& name : ListFolders(search)) {
        qzpath sub = folder;
        sub.Append(name);
        sub.Push(u'/');
        out.Push(sub);
        // A folder linked back to one of its ancestors is listed but not
        // entered: the walk would otherwise never end. Nor is one whose
        // name holds '\': read as a separator, it would lead elsewhere.
        const size_t before = ancestors.size();
        if (depth < max_depth && !HoldsBackslash(name) && AddAncestor(sub, ancestors)) {
            FoldersBelow(sub, depth + 1, max_depth, ancestors, out);
            ancestors.resize(before);
        }
    }
}

void FilesBelow(const qzpath& folder, const qzstring& pattern, int32_t max_depth, int32_t depth,
                std::vector<qzplatform::qzplatform_folderid>& ancestors, vecn<qzpath>& out)
{
    for (const qzpath& name : ListFiles(folder, pattern)) {
        qzpath full = folder;
        full.Append(name);
        out.Push(std::move(full));
    }
    if (depth >= max_depth)
        return;
    qzpath search = folder;
    search.Append(std::string_view("/*"));
    for (const qzpath& name : ListFolders(search)) {
        qzpath sub = folder;
        sub.Append(name);
        sub.Push(u'/');
        const size_t before = ancestors.size();
        if (HoldsBackslash(name) || !AddAncestor(sub, ancestors))
            continue;
        FilesBelow(sub, pattern, max_depth, depth + 1, ancestors, out);
        ancestors.resize(before);
    }
}

}  // namespace

bool ToSystemPath(const qzpath& path, std::string& out)
{
    return SystemText(path.Data(), path.Length(), out);
}

FILE* OpenForReading(const qzpath& path)
{
    const std::string system = ResolveSystemPath(path);
    return system.empty() ? nullptr : std::fopen(system.c_str(), "rb");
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
    std::string system;
    if (!ToSystemPath(path, system))
        return false;
    return qzplatform::WriteWholeFile(system, data.Data(), data.Count());
}

int64_t GetFileSize(const qzpath& path)
{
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

bool GetFileStamp(const qzpath& path, qzfile_stamp& stamp)
{
    std::string system;
    return ToSystemPath(path, system) && qzplatform::GetFileStamp(system, stamp);
}

bool MarkOutOfDate(const qzpath& path)
{
    std::string system;
    return ToSystemPath(path, system) && qzplatform::MarkOutOfDate(system);
}

bool CreateFolder(const qzpath& path)
{
    std::string system;
    return ToSystemPath(path, system) && qzplatform::CreateOneFolder(system);
}

bool RemoveFolder(const qzpath& path)
{
    std::string system;
    return ToSystemPath(path, system) && qzplatform::RemoveOneFolder(system);
}

bool CopyFile(const qzpath& source, const qzpath& destination)
{
    std::string from, to;
    return ToSystemPath(source, from) && ToSystemPath(destination, to) && qzplatform::CopyFileOver(from, to);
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

vecn<qzpath> ListFiles(const qzpath& folder, const qzstring& pattern)
{
    vecn<qzpath> out;
    if (folder.IsEmpty())
        return out;
    ListNames(FileSearchSpec(folder, pattern), false, out);
    SortAll(out, ComparePaths);
    return out;
}

vecn<qzstring8u> ListFileNames(const qzpath& folder, const qzstring& pattern, bool keep_extension)
{
    vecn<qzstring8u> out;
    if (folder.IsEmpty())
        return out;
    vecn<qzpath> names;
    ListNames(FileSearchSpec(folder, pattern), false, names);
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

vecn<qzpath> ListFolders(const qzpath& search_pattern)
{
    vecn<qzpath> out;
    if (search_pattern.IsEmpty())
        return out;
    vecn<qzpath> names;
    ListNames(search_pattern, true, names);
    for (qzpath& name : names) {
        if (name.IsEmpty() || name[0] == u'.')
            continue;
        out.Push(std::move(name));
    }
    SortAll(out, ComparePaths);
    return out;
}

vecn<qzpath> ListFoldersRecursive(const qzpath& folder, int32_t depth, int32_t max_depth)
{
    vecn<qzpath> out;
    std::vector<qzplatform::qzplatform_folderid> ancestors;
    AddAncestor(folder, ancestors);
    FoldersBelow(folder, depth, max_depth, ancestors, out);
    return out;
}

void ListFilesRecursive(const qzpath& folder, const qzstring& pattern, int32_t max_depth, int32_t depth,
                        vecn<qzpath>& out)
{
    std::vector<qzplatform::qzplatform_folderid> ancestors;
    AddAncestor(folder, ancestors);
    FilesBelow(folder, pattern, max_depth, depth, ancestors, out);
}

}  // namespace qzsysfile
