#include "converter/qzoutput_folders.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/qzsysfile.h"
#include "converter/qzconverter_log.h"
#include "converter/qzconverter_state.h"
#include "converter/qzsource_names.h"
#include "platform/qzplatform_fs.h"
#include "scenery/qzpoi.h"

namespace {

// The part of the folder path that names its output below output_folder.
qzpath FolderPart(const qz_config_folderpair& pair, const qzpath& folder)
{
    if (pair.use_last_folder_as_output) {
        qzpath trimmed = folder;
        if (trimmed.Length() > 0 && trimmed[trimmed.Length() - 1] == u'/')
            trimmed.Resize(trimmed.Length() - 1);
        for (uint64_t i = trimmed.Length(); i > 0; --i) {
            if (trimmed[i - 1] == u'/')
                return qzpath(folder, i, folder.Length() - i);
        }
    }
    const uint64_t n = pair.input_folder.Length();
    if (n == 0 || n > folder.Length())
        return folder;
    return qzpath(folder, n, folder.Length() - n);
}

// Creates one level; a level made meanwhile by another job is no failure.
// `error` gets the system's reason of a level that cannot be made.
bool EnsureFolder(const qzpath& candidate, int& error)
{
    error = 0;
    if (qzsysfile::Exists(candidate))
        return true;
    if (qzsysfile::CreateFolder(candidate, &error))
        NoteCreatedFolder(candidate);
    return qzsysfile::Exists(candidate);
}

// Names as the file layer finds an existing file: ASCII case ignored.
bool SameName(const qzpath& name, std::string_view literal)
{
    if (name.Length() != literal.size())
        return false;
    for (uint64_t i = 0; i < literal.size(); ++i) {
        char16_t u = name[i];
        if (u >= u'A' && u <= u'Z')
            u = static_cast<char16_t>(u - u'A' + u'a');
        if (u != static_cast<unsigned char>(literal[i]))
            return false;
    }
    return true;
}

// Creates every missing level of base + relative, outermost first (base
// itself is not made); false with the level that could not be made.
bool CreateLevels(const qzpath& base, const qzpath& relative, qzpath& failed, int& error)
{
    for (uint64_t i = 0; i <= relative.Length(); ++i) {
        if (i < relative.Length() && relative[i] != u'/')
            continue;
        qzpath candidate = base;
        candidate.Append(qzpath(relative, 0, i));
        if (candidate.IsEmpty())
            continue;
        if (!EnsureFolder(candidate, error)) {
            failed = candidate;
            return false;
        }
    }
    return true;
}

bool CreateLevels(const qzpath& base, const qzpath& relative, qzpath& failed)
{
    int error = 0;
    return CreateLevels(base, relative, failed, error);
}

}  // namespace

qzpath OutputFolderPath(const qz_config_folderpair& pair, const qzpath& folder, const qzstring& base,
                        const qzstring& inserted)
{
    qzpath path(base);
    path.Append(pair.output_folder);
    path.Append(inserted);
    path.Append(FolderPart(pair, folder));
    return path;
}

bool OutputFolderGrowsWithDepth(const qz_config_folderpair& pair)
{
    return !pair.use_last_folder_as_output;
}

qzpath GetOutputFolder(const qz_config_folderpair& pair, const qzpath& folder, const qzstring& base,
                       const qzstring& inserted)
{
    const qzpath base_path(base);
    const qzpath out_folder = OutputFolderPath(pair, folder, base, inserted);
    const qzpath relative(out_folder, base_path.Length(), out_folder.Length() - base_path.Length());
    if (out_folder.Length() > qzsysfile::kMaxPathUnits) {
        // The line names the path that passes the limit.
        if (folder.Length() > qzsysfile::kMaxPathUnits)
            ReportUnusableName(qzname_fault::kPathTooLong, folder, true);
        else
            ReportOutputPathTooLong(folder, out_folder, true);
        return qzpath();
    }
    qzpath failed;
    int error = 0;
    if (!CreateLevels(base_path, relative, failed, error)) {
        if (error != 0) {
            const std::string reason = qzplatform::ErrorText(error);
            qzlogargs args;
            args.AddPath(failed).AddText(reason);
            LogConverter(true, "(cannot create folder '%s': %s)\n", args);
        }
        ReportConverterError("(cannot create output folder '%s'. errors=%u)\n\n", failed);
        return qzpath();
    }
    return out_folder;
}

namespace {

// True when a pair of type "poi" is converted: only those write bundles.
bool ConvertsPoiPair(const qz_config& config)
{
    for (uint64_t p = 0; p < config.folder_pairs.Count(); ++p) {
        const qz_config_folderpair& pair = config.folder_pairs[p];
        if (pair.type.EqualsLiteral("poi") && !pair.input_folder.IsEmpty() &&
            qzsysfile::Exists(qzpath(pair.input_folder)))
            return true;
    }
    return false;
}

}  // namespace

vecn<qzpath> RunLockFolders(const qz_config& config)
{
    vecn<qzpath> folders;
    std::vector<qzsysfile::qzfolder_id> ids;
    auto add = [&](const qzpath& folder) {
        qzsysfile::qzfolder_id id{};
        if (!qzsysfile::GetFolderId(folder, id))
            return;
        for (const qzsysfile::qzfolder_id& known : ids) {
            if (known.device == id.device && known.inode == id.inode)
                return;  // one lock per folder: a second would wait for the first
        }
        ids.push_back(id);
        folders.Push(folder);
    };
    const qzpath base(config.base_output_folder);
    if (!config.base_output_folder.IsEmpty())
        add(base);
    if (config.base_output_folder.IsEmpty() || !qzsysfile::Exists(base)) {
        if (!config.base_output_folder_file_bundles.IsEmpty())
            add(qzpath(config.base_output_folder_file_bundles));
        return folders;
    }
    if (!config.base_output_folder_file_bundles.IsEmpty()) {
        const qzpath bundles(config.base_output_folder_file_bundles);
        // Made now, as a converted poi pair would make it, so that it is
        // locked before anything is written; inside the base output folder
        // the base's lock holds it already.
        if (!qzsysfile::Exists(bundles) && !LiesInside(bundles, base) && ConvertsPoiPair(config))
            qzsysfile::CreateFolderTree(bundles);
        add(bundles);
    }
    for (uint64_t p = 0; p < config.folder_pairs.Count(); ++p) {
        const qz_config_folderpair& pair = config.folder_pairs[p];
        if (pair.input_folder.IsEmpty() || !qzsysfile::Exists(qzpath(pair.input_folder)))
            continue;  // not converted: writes nothing
        const qzpath out = base + pair.output_folder;
        if (LiesInside(out, base) || qzsysfile::IsSameFolder(out, base))
            continue;
        // Made now, as the pair would make it, so that it can be locked
        // before anything is written; one that cannot be made is reported
        // when the pair gets to it.
        qzpath failed;
        if (CreateLevels(base, qzpath(pair.output_folder), failed))
            add(out);
    }
    return folders;
}

std::u16string OutputFolderKey(const qz_config_folderpair& pair, const qzstring& base, const qzpath& folder)
{
    const qzpath relative = qzpath(pair.output_folder) + FolderPart(pair, folder);
    const qzpath base_path(base);
    // From the whole output folder up to the base: the first level that
    // exists is the folder it is by identity, and the rest is read as
    // written. A folder the run makes later thus meets the folder another
    // spelling or a link of its parent reaches.
    uint64_t end = relative.Length();
    for (;;) {
        qzsysfile::qzfolder_id id{};
        const qzpath level = base_path + qzpath(relative, 0, end);
        if (!level.IsEmpty() && qzsysfile::GetFolderId(level, id)) {
            std::u16string key(1, u'\0');  // no path holds it: never meets a key read as written
            for (const uint64_t part : {id.device, id.inode}) {
                for (int shift = 0; shift < 64; shift += 16)
                    key.push_back(static_cast<char16_t>(part >> shift));
            }
            key.push_back(u'/');
            key.append(LexicalPathKey(qzpath(relative, end, relative.Length() - end)).View());
            return key;
        }
        if (end == 0)
            break;
        // Back to the '/' before this level's name.
        uint64_t cut = end - 1;
        while (cut > 0 && relative[cut - 1] != u'/')
            --cut;
        end = cut;
    }
    return std::u16string(LexicalPathKey(relative).View());
}

qzsysfile::qzfile_times SourceTimes(const qzpath& source, std::string* named)
{
    if (named != nullptr)
        named->clear();
    qzsysfile::qzfile_times times;
    if (qzsysfile::GetFileTimes(source, times))
        return times;
    // Folders, pipes and devices are named where the folder is listed.
    std::string reason;
    const qzplatform::qzplatform_readable readable = qzsysfile::CheckReadable(source, reason);
    if (readable == qzplatform::qzplatform_readable::kNo || readable == qzplatform::qzplatform_readable::kAbsent) {
        LogUnreadableFile(source, reason);
        if (named != nullptr)
            *named = reason;
    }
    return times;
}

uint64_t SourceWriteTime(const qzpath& source, std::string* named)
{
    return SourceTimes(source, named).write;
}

uint64_t SourceFolderMovedTime(const qz_config_folderpair& pair, const qzpath& folder, const qzstring& base)
{
    const qzpath input(pair.input_folder);
    if (input.IsEmpty() || folder.Length() <= input.Length() ||
        qzsysfile::IsSameFolder(qzpath(base) + pair.output_folder, input))
        return 0;
    uint64_t moved = 0;
    qzsysfile::qzfolder_id parent{};
    if (!qzsysfile::GetFolderId(input, parent))
        return 0;
    // One status read a level (a few for a link), once a folder: no file
    // pays for it.
    for (uint64_t end = input.Length() + 1; end <= folder.Length(); ++end) {
        if (end < folder.Length() ? folder[end] != u'/' : folder[end - 1] == u'/')
            continue;
        qzsysfile::qzfolder_id level{};
        if (!qzsysfile::GetFolderLevelId(qzpath(folder, 0, end), level))
            break;
        // A rename changes the level and the names of its parent; a file
        // added changes only the first, a sibling added only the second.
        // A link level arrives twice: as a link, made anew when pointed
        // elsewhere, and as the folder it reaches, moved in under its name
        // in the folder that holds it (not in the link's parent).
        const uint64_t holder = level.link_time != 0 ? level.holder_write_time : parent.write_time;
        uint64_t both = level.change_time < holder ? level.change_time : holder;
        both = level.link_time > both ? level.link_time : both;
        moved = both > moved ? both : moved;
        parent = level;
    }
    return moved;
}

bool IsOutOfDate(const qzpath& source, const qzpath& destination, uint32_t verbose, const qzfolder_listing* outputs,
                 const qzpath* partner, uint64_t names_time, uint32_t partner_mark)
{
    qzsysfile::qzfile_times written;
    if (outputs != nullptr)
        (void)outputs->GetFileTimes(destination, written);
    else
        (void)qzsysfile::GetFileTimes(destination, written);
    const uint64_t destination_time = written.write;
    // The change time counts with the write time: a source moved over
    // another, restored with its old times or reached through a link
    // pointed elsewhere is as new as its arrival.
    uint64_t source_time = SourceTimes(source).change;
    bool unreadable = source_time == 0;
    if (partner != nullptr && !partner->IsEmpty()) {
        const uint64_t partner_time = SourceTimes(*partner).change;
        unreadable = unreadable || partner_time == 0;
        source_time = partner_time > source_time ? partner_time : source_time;
    }
    if (outputs != nullptr && outputs->OutdatedUpTo() > names_time)
        names_time = outputs->OutdatedUpTo();
    if (!unreadable && names_time > source_time)
        source_time = names_time;
    const bool other_partner = partner_mark != 0 && written.mark != 0 && written.mark != partner_mark;
    if (unreadable || destination_time <= source_time || other_partner)
        return destination_time == 0 || MayWriteOver(source, destination);
    if (verbose >= 2)
        LogConverterInfoText("  (file '%s' is up to date)\n", destination);
    return false;
}

bool MayWriteOver(const qzpath& source, const qzpath& destination)
{
    qzsysfile::qzfile_stamp written;
    qzsysfile::qzfile_stamp read;
    if (!qzsysfile::GetFileStamp(destination, written) || !qzsysfile::GetFileStamp(source, read) ||
        written.device != read.device || written.inode != read.inode)
        return true;
    qzlogargs args;
    args.AddPath(destination).AddPath(source);
    ReportConverterError("(destination '%s' of '%s' is the source file itself. errors=%u)\n", args);
    return false;
}

bool HoldsSourceTimeCoarsely(const qzsysfile::qzfile_times& copy, uint64_t source_write, bool& no_change_time)
{
    // The coarsest write times kept are a FAT file system's, to two seconds.
    constexpr uint64_t kCoarsestTime = 2 * qzplatform::kFileTimeUnitsPerSecond;
    no_change_time = copy.status == copy.write;
    return copy.write != 0 && copy.write % qzplatform::kFileTimeUnitsPerSecond == 0 && copy.write <= source_write &&
           source_write - copy.write < kCoarsestTime;
}

bool IsLockFileName(const qzpath& name)
{
    return SameName(name, kLockFileName);
}

bool IsRunOwnFile(const qz_config& config, const qzpath& path)
{
    const qzpath name = path.GetFileName();
    const bool lock = IsLockFileName(name);
    if (!lock && !SameName(name, kMergedPoiListName) && !SameName(name, kMergedPoiTextName))
        return false;
    const qzpath folder = path.GetFolder();
    if (qzsysfile::IsSameFolder(folder, qzpath(config.base_output_folder)) ||
        (lock && qzsysfile::IsSameFolder(folder, qzpath(config.base_output_folder_file_bundles))))
        return true;
    // The lock of a pair's output folder outside the base (RunLockFolders).
    for (uint64_t p = 0; lock && p < config.folder_pairs.Count(); ++p) {
        if (qzsysfile::IsSameFolder(folder, qzpath(config.base_output_folder) + config.folder_pairs[p].output_folder))
            return true;
    }
    return false;
}

void LeaveOutRunFiles(const qz_config& config, const qzpath& folder, vecn<qzpath>& names)
{
    for (uint64_t i = 0; i < names.Count();) {
        if (IsRunOwnFile(config, folder + names[i]))
            names.RemoveAt(i);
        else
            ++i;
    }
}

void RemoveEmptyFolders(const qzstring& path)
{
    const qzpath root(path);
    vecn<qzpath> folders;
    folders.Push(root);
    vecn<qzpath> below = qzsysfile::ListFoldersRecursive(root, 0, 1023);
    for (uint64_t i = 0; i < below.Count(); ++i)
        folders.Push(below[i]);
    for (uint64_t i = folders.Count(); i > 0; --i) {
        if (WasCreatedByRun(folders[i - 1]))
            qzsysfile::RemoveFolder(folders[i - 1]);
    }
}

bool CopyIntoOutput(qzfolder_listing& outputs, const qzpath& source, const qzpath& destination,
                    const std::string& source_reason, void (*after_read)(void* user), void* user)
{
    int error = 0;
    switch (outputs.CopyFile(source, destination, after_read, user, &error)) {
        case qzplatform::qzplatform_copyresult::kCopied:
            return true;
        case qzplatform::qzplatform_copyresult::kSourceChanged:
            LogConverterInfoText("  (file '%s' changed while it was copied: it is copied again next run)\n", source);
            return true;
        case qzplatform::qzplatform_copyresult::kFailed:
            break;
    }
    const std::string reason = error != 0 ? qzplatform::ErrorText(error) : std::string();
    if (!reason.empty() && reason != source_reason) {
        // Out of descriptors, disk space or permission: the system says which.
        qzlogargs args;
        args.AddPath(source).AddPath(destination).AddText(reason);
        LogConverter(true, "(cannot copy file '%s' to '%s': %s)\n", args);
    }
    ReportConverterError("(cannot copy file '%s'. errors=%u)\n", source);
    return false;
}

void ListOutputFolder(qzfolder_listing& outputs, const qzpath& out_folder)
{
    qzsysfile::qzlisting_failure failure;
    failure.folder = out_folder;
    outputs.Load(out_folder, &failure.error);
    ReportListingFailure(failure);
    const vecn<qzpath> removed = outputs.RemoveStaleTemporaryFiles();
    for (uint64_t i = 0; i < removed.Count(); ++i)
        LogConverterInfoText("  (removed '%s', left by a run that ended while writing it)\n", removed[i]);
}
