/*
 * Answers file-time queries and copies for paths lying directly in one folder from a listing that
 * Load reads once, and passes every other path to qzsysfile. ResolveHere decides whether a path is
 * such a direct child and maps its name through the listing. The time queries, CopyFile and
 * NoteWritten all go through it. Until Load succeeds, every query falls back to the file layer.
 */
#include "base/qzfolder_listing.h"

#include "base/qzsysfile.h"
#include "platform/qzplatform_text.h"

#include <cerrno>

namespace {

// Only ASCII letters fold; every other unit compares as it is.
char16_t Fold(char16_t u)
{
    return (u >= u'A' && u <= u'Z') ? static_cast<char16_t>(u - u'A' + u'a') : u;
}

char16_t Separator(char16_t u)
{
    return u == u'\\' ? u'/' : u;
}

}  // namespace

bool qzfolder_listing::Load(const qzpath& folder, int* error)
{
    folder_ = folder;
    // An empty folder becomes "/". A trailing backslash already counts as a separator, so "out\"
    // gets no second one.
    if (folder_.IsEmpty() || Separator(folder_[folder_.Length() - 1]) != u'/')
        folder_.Push(u'/');
    std::string system;
    // Stays ENAMETOOLONG when ToSystemPath fails, because the && then skips listing_.Load.
    int failed = ENAMETOOLONG;
    loaded_ = qzsysfile::ToSystemPath(folder_, system) && listing_.Load(system, &failed);
    if (error != nullptr)
        *error = loaded_ ? 0 : failed;
    return loaded_;
}

bool qzfolder_listing::ResolveHere(const qzpath& path, std::string& resolved) const
{
    const uint64_t n = folder_.Length();
    // A name must follow the folder, so the folder itself is rejected.
    if (!loaded_ || path.Length() <= n || path.Length() > qzsysfile::kMaxPathUnits)
        return false;
    // The prefix is compared ignoring ASCII case, with '\\' equal to '/': with folder "Out/",
    // "out\a.txt" passes.
    for (uint64_t i = 0; i < n; ++i) {
        if (Fold(Separator(path[i])) != Fold(Separator(folder_[i])))
            return false;
    }
    // A separator after the prefix means a subfolder, which the listing does not cover.
    for (uint64_t i = n; i < path.Length(); ++i) {
        if (Separator(path[i]) == u'/')
            return false;
    }
    std::string name;
    qzplatform::AppendSystemText(path.Data() + n, path.Length() - n, name);
    resolved = listing_.Resolve(name);
    return true;
}

uint64_t qzfolder_listing::GetLastWriteTime(const qzpath& path) const
{
    std::string resolved;
    // Paths outside the folder, and every path before a successful Load, go to the file layer.
    if (!ResolveHere(path, resolved))
        return qzsysfile::GetLastWriteTime(path);
    return qzplatform::GetResolvedFileWriteTime(resolved);
}

bool qzfolder_listing::GetFileTimes(const qzpath& path, qzsysfile::qzfile_times& times) const
{
    std::string resolved;
    if (!ResolveHere(path, resolved))
        return qzsysfile::GetFileTimes(path, times);
    return qzplatform::GetResolvedFileTimes(resolved, times);
}

qzplatform::qzplatform_copyresult qzfolder_listing::CopyFile(const qzpath& source, const qzpath& destination,
                                                             void (*after_read)(void* user), void* user, int* error)
{
    std::string from, to;
    qzplatform::qzplatform_copyoptions options;
    options.after_read = after_read;
    options.user = user;
    options.error = error;
    // Only the destination is resolved through the listing; the source is always converted
    // directly.
    options.destination_resolved = ResolveHere(destination, to);
    if (!qzsysfile::ToSystemPath(source, from) ||
        (!options.destination_resolved && !qzsysfile::ToSystemPath(destination, to))) {
        if (error != nullptr)
            *error = ENAMETOOLONG;
        return qzplatform::qzplatform_copyresult::kFailed;
    }
    const qzplatform::qzplatform_copyresult result = qzplatform::CopyFileChecked(from, to, options);
    // Any result but kFailed, including a copy marked out of date, left a file at the destination,
    // so it is recorded.
    if (result != qzplatform::qzplatform_copyresult::kFailed)
        NoteWritten(destination);
    return result;
}

void qzfolder_listing::NoteWritten(const qzpath& path)
{
    std::string resolved;
    if (ResolveHere(path, resolved))
        listing_.Add(resolved.substr(listing_.Folder().size()));
}

vecn<qzpath> qzfolder_listing::RemoveStaleTemporaryFiles()
{
    vecn<qzpath> removed;
    if (!loaded_)
        return removed;
    for (const std::string& name : listing_.Names()) {
        if (!qzplatform::IsStaleTemporaryName(name))
            continue;
        const std::string path = listing_.Folder() + name;
        // Only names whose deletion succeeded are returned, rebuilt from the folder as given plus
        // the decoded name.
        if (qzplatform::DeleteOneFile(path))
            removed.Push(folder_ + qzpath(std::u16string_view(qzplatform::DecodeSystemText(name))));
    }
    return removed;
}
