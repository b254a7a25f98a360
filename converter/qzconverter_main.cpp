#include "converter/qzconverter_main.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/qzcompress.h"
#include "base/qzlog.h"
#include "base/qzmodule.h"
#include "base/qzsysfile.h"
#include "base/qzsystimer.h"
#include "base/qzwork_pool.h"
#include "converter/qzconfig_load.h"
#include "converter/qzconverter_log.h"
#include "converter/qzconverter_state.h"
#include "converter/qzfolder_jobs.h"
#include "converter/qzoutput_folders.h"
#include "converter/qzsource_names.h"
#include "platform/qzplatform_fs.h"  // the lock of the output folders
#include "platform/qzplatform_lock.h"
#include "platform/qzplatform_sys.h"
#include "scenery/qzpoi.h"

namespace {

constexpr const char* kDefaultConfigName = "content_converter_config.qzc";
constexpr qzhashedname
    kRule("//------------------------------------------------------------------------------------\n");

void LogBanner()
{
    LogConverterInfo(kRule);
    LogConverterInfo("// content_converter: converts authoring content into the simulator's runtime files\n");
    LogConverterInfo("// Copyright the content_converter authors. All rights reserved.\n");
    LogConverterInfo("// Distributed to content authors of the simulator only; do not pass it on.\n");
    LogConverterInfo("// Provided as is, without warranty of any kind.\n");
    LogConverterInfo(kRule);
    LogConverterInfo("\n");
}

// Never writes below the file-system root: a base folder there means that
// no documents folder was found.
bool CreateBaseFolder(const qzstring& base)
{
    const qzpath path(base);
    if (base.IsEmpty() || base.View().starts_with(u"/Nimbora VX 4/"))
        return false;
    if (qzsysfile::Exists(path))
        return true;
    return qzsysfile::CreateFolderTree(path) && qzsysfile::Exists(path);
}

// Paths are joined by plain concatenation, so a folder value without its
// separator runs into the name after it ("content" + "a.png"): its files are
// never found and nothing else would say why. A trailing backslash
// separates as well. Empty values mean something of their own and are not
// named.
void WarnFolderWithoutSeparator(const qzstring& folder, const std::string& role, const qzstring& joined)
{
    if (folder.IsEmpty() || folder[folder.Length() - 1] == u'/' || folder[folder.Length() - 1] == u'\\')
        return;
    qzlogargs args;
    args.AddPath(folder).AddText(role).AddPath(joined);
    LogConverter(false, "WARNING:  folder '%s' (%s) does not end in '/': it is joined as '%s'.\n", args);
}

qzstring Joined(const qzstring& first, const qzstring& second, const char* rest)
{
    qzstring text = first;
    text.Append(second);
    text.Append(rest);
    return text;
}

void WarnFoldersWithoutSeparator(const qz_config& config)
{
    const qzstring none;
    const qzstring& base = config.base_output_folder;
    WarnFolderWithoutSeparator(base, "base_output_folder", Joined(base, none, "<output_folder>"));
    const qzstring& bundles = config.base_output_folder_file_bundles;
    WarnFolderWithoutSeparator(bundles, "base_output_folder_file_bundles", Joined(bundles, none, "<folder name>.tbf"));
    for (uint64_t k = 0; k < config.folder_pairs.Count(); ++k) {
        const qz_config_folderpair& pair = config.folder_pairs[k];
        const std::string of_pair = " of folder pair " + std::to_string(k);
        WarnFolderWithoutSeparator(pair.input_folder, "input_folder" + of_pair,
                                   Joined(pair.input_folder, none, "<name>"));
        WarnFolderWithoutSeparator(pair.output_folder, "output_folder" + of_pair,
                                   Joined(base, pair.output_folder, "<name>"));
        for (uint64_t i = 0; i < pair.textures_shared.Count(); ++i) {
            WarnFolderWithoutSeparator(pair.textures_shared[i], "textures_shared entry " + std::to_string(i) + of_pair,
                                       Joined(pair.input_folder, pair.textures_shared[i], "<name>"));
        }
    }
}

// Two runs on the same output folders would interleave their writes there
// (one merging part files the other is still naming), so a run holds a lock
// on each base output folder, and on each output folder it writes outside
// them, for its whole length; a second run waits.
//
// Two kinds of lock. The lock file in each such folder names the run that
// holds it. The folder itself is locked too, exclusively, and every folder
// above it shared: a run whose output folders lie inside another run's, or
// around them, whatever path reaches them, then waits for it as well, while
// runs on folders side by side share their common parents and never wait.
// Every lock a run takes is taken in one order, the same for every run:
// first the log file in the working folder (LogHoldFile, before the
// configuration is read, while the run holds no other lock), then the lock
// files, by the identity (device, inode) of their folders, then the
// folders, by their identity. All of them are taken here, before any pair
// is converted; nothing is locked later. A run thus never waits for a lock
// while it holds one that comes later in that order, and no two runs wait
// crosswise, whatever spelling, link or base names their folders. (By the
// paths as written, "/w/out" and "../bund" in one run, "../out" and
// "/w/bund" in another, two runs would take the same two lock files in
// opposite orders.)
class qzoutput_locks {
 public:
    explicit qzoutput_locks(const qz_config& config)
    {
        std::vector<std::pair<qzplatform::qzplatform_lockid, std::string>> folders;
        for (const qzpath& folder : RunLockFolders(config)) {
            std::string system = qzsysfile::ResolveSystemPath(folder);
            if (system.empty())
                continue;
            while (system.size() > 1 && system.back() == '/')
                system.pop_back();
            // A folder gone since it was listed has no lock file that could
            // be taken, nor waited for: it goes last, to be named below.
            qzplatform::qzplatform_folderid found{};
            qzplatform::qzplatform_lockid id{UINT64_MAX, UINT64_MAX};
            if (qzplatform::GetFolderId(system, found))
                id = {found.device, found.inode};
            folders.emplace_back(id, system);
        }
        std::stable_sort(folders.begin(), folders.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> paths;
        for (auto& folder : folders)
            paths.push_back(std::move(folder.second));
        TakeLockFiles(paths);
        TakeFolderLocks(paths);
    }
    ~qzoutput_locks()
    {
        for (const auto& [handle, path] : held_)
            qzplatform::UnlockFile(handle, path);
        for (const int handle : folders_)
            qzplatform::CloseLockHandle(handle);
    }
    qzoutput_locks(const qzoutput_locks&) = delete;
    qzoutput_locks& operator=(const qzoutput_locks&) = delete;

 private:
    // In the order of `folders`, each folder once (RunLockFolders).
    void TakeLockFiles(const std::vector<std::string>& folders)
    {
        for (const std::string& folder : folders) {
            const std::string path = folder + "/" + kLockFileName;
            std::string why;
            const int handle = qzplatform::LockFile(
                path,
                [&path](int64_t holder) {
                    qzlogargs args;
                    args.AddBytes(path.data(), path.size()).AddInt(holder);
                    LogConverter(false, "waiting for lock file '%s' held by process %d\n", args);
                },
                &why);
            if (handle >= 0) {
                held_.push_back({handle, path});
                continue;
            }
            // The run goes on unlocked, but a second run on the folder
            // would not wait for it: say so.
            qzlogargs args;
            args.AddBytes(path.data(), path.size()).AddText(why);
            LogConverter(
                false, "WARNING:  lock file '%s' cannot be taken (%s): the folder is not locked against other runs.\n",
                args);
        }
    }

    struct qzfolder_lock {
        std::string path;
        int handle;
        bool exclusive;
    };

    void TakeFolderLocks(const std::vector<std::string>& folders)
    {
        std::map<qzplatform::qzplatform_lockid, qzfolder_lock> wanted;
        for (const std::string& root : folders) {
            const std::vector<std::string> chain = qzplatform::FolderAndAncestors(root);
            if (chain.empty())
                WarnUnlockedFolder(root, errno);
            for (size_t i = 0; i < chain.size(); ++i) {
                const bool exclusive = i == 0;
                const int handle = qzplatform::OpenForLock(chain[i], true);
                qzplatform::qzplatform_lockid id{};
                if (handle < 0 || !qzplatform::GetLockId(handle, id)) {
                    // A folder above that the run may not read is no
                    // folder it writes: a run writing there could not
                    // lock it either, and says so itself.
                    if (exclusive || (errno != EACCES && errno != EPERM))
                        WarnUnlockedFolder(chain[i], errno);
                    qzplatform::CloseLockHandle(handle);
                    continue;
                }
                const auto [entry, fresh] = wanted.try_emplace(id, qzfolder_lock{chain[i], handle, exclusive});
                if (!fresh) {
                    qzplatform::CloseLockHandle(handle);
                    entry->second.exclusive = entry->second.exclusive || exclusive;
                }
            }
        }
        for (auto& [id, lock] : wanted) {
            const std::string& path = lock.path;
            const bool taken = qzplatform::TakeLock(lock.handle, lock.exclusive, [&path](int64_t holder) {
                qzlogargs args;
                args.AddBytes(path.data(), path.size()).AddInt(holder);
                LogConverter(false, "waiting for folder '%s' held by process %d\n", args);
            });
            if (taken) {
                folders_.push_back(lock.handle);
                continue;
            }
            WarnUnlockedFolder(path, errno);
            qzplatform::CloseLockHandle(lock.handle);
        }
    }

    // The run goes on, but runs on folders inside or around this one would
    // not wait for it: say so.
    static void WarnUnlockedFolder(const std::string& path, int error)
    {
        const std::string reason = qzplatform::ErrorText(error);
        qzlogargs args;
        args.AddBytes(path.data(), path.size()).AddText(reason);
        LogConverter(false,
                     "WARNING:  folder '%s' cannot be locked (%s): runs that write into it or around it are not kept "
                     "apart from this one.\n",
                     args);
    }

    std::vector<std::pair<int, std::string>> held_;
    std::vector<int> folders_;
};

// A list that adds nothing to the merged list is named and counted: the
// points of interest it holds would be missing without a word.
void ReportPoiListFailure(const qzpath& path, qzpoi_list_failure why)
{
    switch (why) {
        case qzpoi_list_failure::kSpecialFile:
            ReportUnusableName(qzname_fault::kSpecialFile, path, false);
            break;
        case qzpoi_list_failure::kOutOfMemory:
            ReportOutOfMemory(path);
            break;
        case qzpoi_list_failure::kNotLoaded:
            ReportConverterError("(cannot load points-of-interest list '%s'. errors=%u)\n", path);
            break;
    }
}

// Runs on the main thread, before any folder job: memory that one of its
// steps cannot have fails that step alone (counted), never the run, which
// would end without its summary and leave its lock files behind.
void MergePoiLists(const qz_config& config)
{
    qzsimulator_poi_infos merged;
    qzpath first_lists;  // "<input folder>*.tpi" of the first pair whose lists were merged
    for (uint64_t i = 0; i < config.folder_pairs.Count(); ++i) {
        // A pair without an input folder is not converted, and its lists
        // would be searched for from the root of the file system.
        if (config.folder_pairs[i].input_folder.IsEmpty())
            continue;
        const qzpath input(config.folder_pairs[i].input_folder);
        const uint64_t before = merged.pois.Count();
        try {
            const qzoutput_folder_ids outputs(config.base_output_folder, config.folder_pairs[i]);
            // The merged lists this run writes are never read back, also
            // where the base output folder is the input folder itself.
            vecn<qzsysfile::qzlisting_failure> not_listed;
            AppendPoiLists(
                input, merged, [&](const qzpath& path) { return IsRunOwnFile(config, path) || outputs.Holds(path); },
                ReportPoiListFailure, &not_listed);
            // A folder too long to list is named where the pair's walk meets
            // it, once.
            for (const qzsysfile::qzlisting_failure& failure : not_listed) {
                if (failure.error != ENAMETOOLONG)
                    ReportListingFailure(failure);
            }
        } catch (const std::bad_alloc&) {
            ReportOutOfMemory(input);  // the listing itself
        }
        if (first_lists.IsEmpty() && merged.pois.Count() > before)
            first_lists = input + std::string_view("*.tpi");
    }
    // Written before any folder job, the merged lists are the run's first
    // claims: a pair whose file would land on one is refused.
    if (!first_lists.IsEmpty()) {
        vecn<qzpath> files;
        files.Push(qzpath(config.base_output_folder) + kMergedPoiListName);
        files.Push(qzpath(config.base_output_folder) + kMergedPoiTextName);
        ClaimRunOutputs(first_lists, files);
    }
    try {
        WriteMergedPois(merged, config.base_output_folder, ConverterContext(config.verbose_mode));
    } catch (const std::bad_alloc&) {
        ReportOutOfMemory(qzpath(config.base_output_folder) + kMergedPoiListName);
    }
}

void LogSummary(const qz_config& config)
{
    LogConverterInfo("\n");
    const vecn<qzunused_texture>& unused = GetUnusedTextures();
    if (unused.Count() > 0) {
        LogConverterInfo("\n");
        LogConverterInfo(kRule);
        LogConverterInfo("// SUMMARY OF TEXTURES NOT USED\n");
        LogConverterInfo(kRule);
        for (const qzunused_texture& entry : unused) {
            if (entry.name.Find("__") >= 0)
                continue;
            LogConverterErrorText("  (texture '%s' is not used by any geometry)\n", entry.name);
            // Names repeat across folders: the folder tells the images apart.
            LogConverterInfoText("    in folder '%s'\n", entry.folder);
        }
        LogConverterInfo("\n\n");
    }
    LogConverterInfo(kRule);
    LogConverterInfo("// SUMMARY\n");
    LogConverterInfo(kRule);
    for (uint64_t k = 0; k < config.folder_pairs.Count(); ++k) {
        const qz_config_folderpair& pair = config.folder_pairs[k];
        qzlogargs input;
        input.AddUInt(k).AddPath(pair.input_folder);
        LogConverter(false, "  input folder  %u   = '%s'\n", input);
        qzstring output = config.base_output_folder;
        output.Append(pair.output_folder);
        qzlogargs out;
        out.AddUInt(k).AddPath(output);
        LogConverter(false, "  output folder %u   = '%s'\n", out);
        LogConverterInfo("  file types        = ");
        for (uint64_t t = 0; t < pair.file_types.Count(); ++t) {
            LogConverterInfoText("'%s' ", pair.file_types[t]);
        }
        LogConverterInfo(" \n");
    }
    const struct {
        const std::atomic<uint32_t>* counter;
        qzhashedname format;
    } lines[] = {{&converter_counters.copied_files, "  %d files copied\n"},
                 {&converter_counters.textures, "  %d textures copied\n"},
                 {&converter_counters.sounds, "  %d sounds converted\n"},
                 {&converter_counters.geometries, "  %d geometries converted\n"},
                 {&converter_counters.errors, "  %d errors\n"}};
    for (const auto& line : lines) {
        qzlogargs args;
        args.AddInt(line.counter->load());
        LogConverter(false, line.format, args);
    }
    if (converter_counters.errors.load() != 0) {
        for (uint64_t k = 0; k < config.folder_pairs.Count(); ++k) {
            qzstring output = config.base_output_folder;
            output.Append(config.folder_pairs[k].output_folder);
            RemoveEmptyFolders(output);
        }
        LogConverterErrorText("(you have made some mistakes, please fix them!)\n", qzstring());
    }
}

}  // namespace

const char* UnknownTextureTypeFormat()
{
    static const std::string format = [] {
        std::string text = "(texture setting type field must be ";
        bool first = true;
        for (const qztexture_type_row& row : TextureTypes()) {
            if (!row.accepted)
                continue;
            const std::string_view type = row.name;
            if (!first)
                text += ',';
            first = false;
            text += '\'';
            text += type;
            text += '\'';
        }
        text += " -> '%s' found. errors=%u)\n";
        return text;
    }();
    return format.c_str();
}

bool CompleteBaseFolders(qz_config& config)
{
    bool known = true;
    if (config.base_output_folder.IsEmpty()) {
        const qzstring user_folder = qzsysmisc::GetUserFolder();
        known = !user_folder.IsEmpty();
        config.base_output_folder = user_folder;
        config.base_output_folder.Append("/Nimbora VX 4/");
        LogConverterInfoText("using output folder '%s'\n", config.base_output_folder);
    }
    const qzpath base(config.base_output_folder);
    if (config.base_output_folder.Length() >= 10 && base.FindNoCase("%USERNAME%") >= 0) {
        const qzstring placeholder("%USERNAME%");
        const qzstring user = qzsysmisc::GetUserName();
        config.base_output_folder.ReplaceAll(placeholder, user);
        config.base_output_folder_file_bundles.ReplaceAll(placeholder, user);
    }
    return known;
}

namespace {

void ReportMissingInputFolder(const qz_config_folderpair& pair)
{
    ReportConverterError("(input folder '%s' not found. errors=%u)\n\n", pair.input_folder);
}

// No pair runs after a validation that fails: the folders it left to their
// pairs' turns are checked now; always false.
bool ReportNow(const qz_config& config, const std::vector<uint64_t>& later)
{
    for (const uint64_t k : later) {
        if (!qzsysfile::Exists(qzpath(config.folder_pairs[k].input_folder)))
            ReportMissingInputFolder(config.folder_pairs[k]);
    }
    return false;
}

// True when the output folder of a pair before pair k holds pair k's input
// folder, or is it (read lexically): that pair makes it, so it is there
// when its own pair's turn comes (the way to check a sound: a second pair
// reading the first pair's output).
bool MadeByEarlierPair(const qz_config& config, uint64_t k)
{
    const qzpath input(config.folder_pairs[k].input_folder);
    const qzpath input_key = LexicalPathKey(input);
    for (uint64_t e = 0; e < k; ++e) {
        const qzpath output = qzpath(config.base_output_folder) + config.folder_pairs[e].output_folder;
        if (LexicalPathKey(output).View() == input_key.View() || LiesInside(input, output))
            return true;
    }
    return false;
}

}  // namespace

bool ValidateConfig(qz_config& config, std::vector<uint64_t>* checked_later)
{
    std::vector<uint64_t> later;
    for (uint64_t k = 0; k < config.folder_pairs.Count(); ++k) {
        qz_config_folderpair& pair = config.folder_pairs[k];
        if (!qzsysfile::Exists(qzpath(pair.input_folder))) {
            if (checked_later != nullptr && MadeByEarlierPair(config, k))
                later.push_back(k);
            else
                ReportMissingInputFolder(pair);
        }
        if (!IsKnownFolderType(pair.type)) {
            ReportConverterError("(type field must be 'default','place' or 'xref' -> '%s' found. errors=%u)\n\n",
                                 pair.type);
            ExplainFolderType(pair, k);
            return ReportNow(config, later);
        }
        if (pair.file_types.Count() == 0) {
            ReportConverterError("(no file types specified. errors=%u)\n\n", qzlogargs());
            ExplainNoFileTypes(pair, k);
            return ReportNow(config, later);
        }
        for (uint64_t t = 0; t < pair.texture_settings.Count(); ++t) {
            qz_config_texture_settings& settings = pair.texture_settings[t];
            CompleteTextureType(settings, config.texture_base_type);
            if (!IsKnownTextureType(settings.type)) {
                const char* format = UnknownTextureTypeFormat();
                qzlogargs args;
                args.AddString(settings.type);
                ReportConverterError(
                    qzhashedname(format, static_cast<uint32_t>(std::char_traits<char>::length(format))), args);
                ExplainTextureType(pair, k, t);
                return ReportNow(config, later);
            }
        }
    }
    if (checked_later != nullptr)
        *checked_later = std::move(later);
    return true;
}

int RunContentConverter(int argc, char** argv)
{
    qzplatform::IgnoreFileSizeSignal();
    LogSetShowTag(false);
    LogSetTextColumn(16);
    // A second run in this working folder waits here, before its first
    // message would reach the log of the run before it, and before it holds
    // any other lock (the order of a run's locks: qzoutput_locks). A log
    // that is a lock file through a link is not held: that lock would be
    // out of its turn.
    const int log_error = LogHoldFile([](const std::string& name) { return IsLockFileName(qzpath(name.c_str())); });
    qzmodule::InitModules();
    LogInit();
    LogBanner();
    if (log_error != 0) {
        // The console has every line; the file may have none, or an older
        // run's, which must not pass for this one's.
        const std::string log_path = LogGetFilePath();
        const std::string reason = qzplatform::ErrorText(log_error);
        qzlogargs args;
        args.AddBytes(log_path.data(), log_path.size()).AddText(reason);
        LogConverter(false, "WARNING:  log file '%s' cannot be opened (%s): the lines of this run may not reach it.\n",
                     args);
    }

    qzstring config_name(kDefaultConfigName);
    if (argc > 1 && argv[1] != nullptr)
        config_name = qzstring(argv[1]);
    const qzpath config_path(config_name);

    // A pipe or device is never opened (that could wait for ever); being
    // there, it is a configuration that cannot be loaded.
    if (qzsysfile::GetFileSize(config_path) < 0 && !qzsysfile::IsSpecialFile(config_path)) {
        // "Not found" is for a file that is not there: one that is there but
        // cannot be opened (out of descriptors, no permission, a folder, a
        // link to nothing) is a configuration that cannot be loaded, and the
        // system says why.
        std::string reason;
        const qzplatform::qzplatform_readable readable = qzsysfile::CheckReadable(config_path, reason);
        if (readable == qzplatform::qzplatform_readable::kAbsent || config_path.IsEmpty()) {
            ReportConverterError("(config file '%s' not found. errors=%u)\n", config_name);
            return 255;
        }
        if (readable != qzplatform::qzplatform_readable::kYes) {
            // Pipes and devices went on above: only a folder has no reason.
            if (readable == qzplatform::qzplatform_readable::kNotAFile)
                reason = qzplatform::ErrorText(EISDIR);
            qzlogargs args;
            args.AddPath(config_path).AddText(reason);
            LogConverter(true, "(config file '%s' cannot be opened: %s)\n", args);
            ReportConverterError("(error loading config file '%s'. errors=%u)\n", config_name);
            return 254;
        }
    }
    qz_config config;
    qzconfig_refusal refusal = qzconfig_refusal::kNone;
    bool loaded = false;
    try {
        loaded = LoadConfigFile(config_path, config, &refusal);
    } catch (const std::bad_alloc&) {
        ReportOutOfMemory(config_path);
    }
    if (!loaded) {
        ReportConverterError("(error loading config file '%s'. errors=%u)\n", config_name);
        LogConfigRefusal(refusal, config_name);
        return 254;
    }

    const bool base_known = CompleteBaseFolders(config);
    WarnFoldersWithoutSeparator(config);
    // The base folder is made before the merged lists are written into it.
    const bool base_ready = base_known && CreateBaseFolder(config.base_output_folder);
    const qzoutput_locks locks(config);
    if (base_ready) {
        MergePoiLists(config);
    } else {
        RaiseCounter(converter_counters.errors);
        LogConverterErrorText("unable to create base output folder '%s'\n", config.base_output_folder);
    }

    std::vector<uint64_t> checked_later;
    const bool valid = ValidateConfig(config, &checked_later);
    if (valid && !base_ready)
        ReportNow(config, checked_later);
    if (valid) {
        if (base_ready) {
            // One pool for every image of the run, as many threads as the
            // process may use CPUs. With a single CPU the folder thread
            // converts its images itself: a pool thread would only take
            // turns with it.
            const uint32_t cpus = qzsysmisc::GetHardwareThreads();
            qzwork_pool pool(config.single_threaded ? 1 : cpus > 1 ? cpus : qzwork_pool::kNoThreads);
            SetRunPool(&pool);
            qzcompress::SetHelperPool(&pool);
            for (uint64_t k = 0; k < config.folder_pairs.Count(); ++k) {
                if (std::find(checked_later.begin(), checked_later.end(), k) != checked_later.end() &&
                    !qzsysfile::Exists(qzpath(config.folder_pairs[k].input_folder)))
                    ReportMissingInputFolder(config.folder_pairs[k]);
                // The pair's own steps on this thread (its folder list, say)
                // end that pair alone when memory runs out.
                try {
                    ConvertFolderPair(config, config.folder_pairs[k]);
                } catch (const std::bad_alloc&) {
                    ReportOutOfMemory(qzpath(config.folder_pairs[k].input_folder));
                }
            }
            qzcompress::SetHelperPool(nullptr);
            SetRunPool(nullptr);
        }
    }
    try {
        LogSummary(config);
    } catch (const std::bad_alloc&) {
        // Whatever the summary could not print, its counters stand.
        ReportOutOfMemory(config_path);
    }
    LogFlush();
    return 0;
}
