#include "converter/qzfolder_jobs.h"

#include <map>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/qzlog.h"
#include "base/qzsysfile.h"
#include "base/qzsystimer.h"
#include "base/qzthreadpool.h"
#include "converter/qzconverter_log.h"
#include "converter/qzconverter_state.h"
#include "converter/qzfolder_driver.h"
#include "converter/qzoutput_folders.h"
#include "converter/qzpoi_folder.h"
#include "converter/qzsource_names.h"

namespace {

enum class qzfolder_skip {
    kNone,
    kThisFolder,    // "/tex/": the folders below it carry no mark
    kWithAllBelow,  // "__" or "/_": every folder below it carries the mark too
};

qzfolder_skip FolderSkip(const qzpath& input_folder, const qzpath& path)
{
    qzpath below(u"/");
    if (path.Length() > input_folder.Length() && qzpath(path, 0, input_folder.Length()).View() == input_folder.View())
        below.Append(qzpath(path, input_folder.Length(), path.Length() - input_folder.Length()));
    else
        below.Append(path);
    if (below.Find("__") >= 0 || below.Find("/_") >= 0)
        return qzfolder_skip::kWithAllBelow;
    const uint64_t n = below.Length();
    return n >= 5 && below.Right(5).View() == std::u16string_view(u"/tex/") ? qzfolder_skip::kThisFolder
                                                                            : qzfolder_skip::kNone;
}

}  // namespace

bool IsSkippedFolder(const qzpath& input_folder, const qzpath& path)
{
    return FolderSkip(input_folder, path) != qzfolder_skip::kNone;
}

qzoutput_folder_ids::qzoutput_folder_ids(const qzstring& base_output_folder, const qz_config_folderpair& pair)
{
    const qzpath base(base_output_folder);
    Add(base);
    Add(base + pair.output_folder);
}

bool qzoutput_folder_ids::Holds(const qzpath& folder) const
{
    qzsysfile::qzfolder_id id{};
    return !ids_.empty() && qzsysfile::GetFolderId(folder, id) && Holds(id);
}

bool qzoutput_folder_ids::Holds(const qzsysfile::qzfolder_id& id) const
{
    for (const qzsysfile::qzfolder_id& known : ids_) {
        if (known.device == id.device && known.inode == id.inode)
            return true;
    }
    return false;
}

void qzoutput_folder_ids::Add(const qzpath& folder)
{
    qzsysfile::qzfolder_id id{};
    if (qzsysfile::GetFolderId(folder, id))
        ids_.push_back(id);
}

namespace {

using qzfolder_key = std::pair<uint64_t, uint64_t>;
using qzentered_key = std::tuple<uint64_t, uint64_t, bool>;

// How a walk listed the subfolders of a folder: at which depth, and whether
// the recurse level cut it.
struct qzentered {
    int32_t depth;
    bool cut;
};

// The walk below one pair's input folder. Links may lead to one folder by
// many ways (a web of links doubles the ways with every level), so each
// folder is converted under the first way that reaches it, and its
// subfolders are listed from the first way that leaves room for them below
// the recurse level: the walk stays as large as the tree of real folders.
class qzpair_walk {
 public:
    qzpair_walk(const qz_config_folderpair& pair, const qzstring& base_output_folder, vecn<qzpath>& folders)
        : pair_(pair), base_(base_output_folder), input_(pair.input_folder),
          max_depth_(pair.recurse_level - 1 > 1023 ? 1023 : static_cast<int32_t>(pair.recurse_level - 1)),
          outputs_(base_output_folder, pair), folders_(folders)
    {}

    void Run()
    {
        qzsysfile::qzfolder_id id{};
        if (qzsysfile::GetFolderId(input_, id)) {
            converted_.emplace(Key(id), input_);
            entered_.emplace(qzentered_key{id.device, id.inode, false}, qzentered{0, true});
        }
        Walk(input_, 0);
    }

 private:
    static qzfolder_key Key(const qzsysfile::qzfolder_id& id) { return {id.device, id.inode}; }

    // One folder whose subfolders are being walked, `depth` levels below
    // the input folder's own subfolders. The walk keeps these on a stack of
    // its own: a tree as deep as paths go must not need the thread's stack
    // in proportion.
    struct qzwalk_level {
        qzpath folder;
        int32_t depth;
        vecn<qzpath> subfolders;
        uint64_t next = 0;
        // True when the recurse level cut the walk somewhere below folder:
        // only then can a shorter way to it find more.
        bool cut = false;
        // How the folder was entered, to be told whether it was cut once its
        // walk ends (null for the input folder).
        qzentered* entry = nullptr;
    };

    // The subfolders of folder; none, after the counted line that names it,
    // when it cannot be listed. A folder skipped with all below it is
    // walked only for the output folders it may hold: nothing of it is lost
    // when it cannot be listed.
    vecn<qzpath> ListSubfolders(const qzpath& folder) const
    {
        qzpath search = folder;
        search.Push(u'*');
        qzsysfile::qzlisting_failure failure;
        vecn<qzpath> names = qzsysfile::ListFolders(search, &failure);
        if (FolderSkip(input_, folder) != qzfolder_skip::kWithAllBelow)
            ReportListingFailure(failure);
        return names;
    }

    // Lists the subfolders of the input folder and, level by level, of
    // every folder below it down to the recurse level.
    void Walk(const qzpath& folder, int32_t depth)
    {
        std::vector<qzwalk_level> stack;
        stack.push_back({folder, depth, ListSubfolders(folder)});
        while (!stack.empty()) {
            qzwalk_level& level = stack.back();
            if (level.next == level.subfolders.Count()) {
                const bool cut = level.cut;
                if (level.entry != nullptr)
                    level.entry->cut = cut;
                stack.pop_back();
                if (!stack.empty())
                    stack.back().cut |= cut;
                continue;
            }
            const qzpath name = level.subfolders[level.next++];
            qzpath sub = level.folder;
            sub.Append(name);
            sub.Push(u'/');
            qzentered* entry = nullptr;
            if (!Enter(name, sub, level.depth, level.cut, entry))
                continue;
            const int32_t below = level.depth + 1;
            vecn<qzpath> subfolders = ListSubfolders(sub);
            stack.push_back({std::move(sub), below, std::move(subfolders), 0, false, entry});
        }
    }

    // Converts or leaves out the subfolder `sub` (named `name`) of a folder
    // `depth` levels down, and tells whether its own subfolders are to be
    // walked; `cut` is raised where the recurse level cuts the walk. When
    // they are, `entry` is how it was entered (null: it has no identity to
    // compare).
    bool Enter(const qzpath& name, const qzpath& sub, int32_t depth, bool& cut, qzentered*& entry)
    {
        qzsysfile::qzfolder_id id{};
        const bool known = qzsysfile::GetFolderId(sub, id);
        if (known && outputs_.Holds(id)) {
            qzlogargs args;
            args.AddPath(sub).AddPath(input_);
            LogConverter(false, "(output folder '%s' lies inside input folder '%s' and is left out)\n", args);
            return false;  // with every folder below it
        }
        const qzfolder_skip skip = FolderSkip(input_, sub);
        if (skip == qzfolder_skip::kNone && !Convert(name, sub, known, id))
            return false;  // with every folder below it
        if (skip == qzfolder_skip::kThisFolder && OutputPastLimit(sub))
            return false;
        // A folder whose name holds '\' is not entered: read as a
        // separator, it would lead elsewhere.
        if (name.View().find(u'\\') != std::u16string_view::npos)
            return false;
        if (depth >= max_depth_) {
            cut = true;
            return false;
        }
        // A path too long to list holds nothing the run can reach. Where the
        // folder is converted its line said so; a "tex" folder, whose
        // subfolders would be, gets the line here.
        if (sub.Length() > qzsysfile::kMaxPathUnits) {
            if (skip == qzfolder_skip::kThisFolder)
                ReportUnusableName(qzname_fault::kPathTooLong, sub, true);
            return false;
        }
        if (!known)
            return true;  // nothing to compare; its listing tells what it holds
        // Folders skipped with all below them are still walked for the
        // output folders they may hold, apart from the others: their ways
        // must not take a folder from the ways that convert it.
        const qzentered_key key{id.device, id.inode, skip == qzfolder_skip::kWithAllBelow};
        const auto [at, fresh] = entered_.emplace(key, qzentered{depth + 1, true});
        if (!fresh && (at->second.depth <= depth + 1 || !at->second.cut)) {
            cut |= at->second.cut;  // listed before, as far as it goes from here
            return false;
        }
        // While its walk runs, a folder counts as cut: a way back to it from
        // below cannot know yet.
        at->second = qzentered{depth + 1, true};
        entry = &at->second;
        return true;
    }

    // Converts `sub` unless its name cannot be used or another way to it
    // was converted. False when its output folder is past the length limit:
    // then it is named, and the walk leaves it with every folder below it,
    // whose output folders are longer still.
    bool Convert(const qzpath& name, const qzpath& sub, bool known, const qzsysfile::qzfolder_id& id)
    {
        const qzname_fault fault = CheckListedName(name, sub);
        if (fault != qzname_fault::kNone) {
            ReportUnusableName(fault, sub, true);
            return true;
        }
        if (known) {
            const auto [first, fresh] = converted_.emplace(Key(id), sub);
            if (!fresh) {
                qzlogargs args;
                args.AddPath(sub).AddPath(first->second);
                LogConverter(false, "(folder '%s' is another way to folder '%s' and is left out)\n", args);
                return true;
            }
        }
        if (OutputPastLimit(sub))
            return false;
        folders_.Push(sub);
        return true;
    }

    // True, after the counted line that names it, when the output folder of
    // `sub` (a folder whose own path fits) is longer than paths go and the
    // output folders below it are longer still.
    bool OutputPastLimit(const qzpath& sub) const
    {
        if (!OutputFolderGrowsWithDepth(pair_) || sub.Length() > qzsysfile::kMaxPathUnits)
            return false;
        const qzpath out = OutputFolderPath(pair_, sub, base_, qzstring());
        if (out.Length() <= qzsysfile::kMaxPathUnits)
            return false;
        ReportOutputPathTooLong(sub, out, true);
        return true;
    }

    const qz_config_folderpair& pair_;
    const qzstring base_;
    const qzpath input_;
    const int32_t max_depth_;
    const qzoutput_folder_ids outputs_;
    vecn<qzpath>& folders_;
    std::map<qzfolder_key, qzpath> converted_;  // folder -> the way it is converted under
    // (folder, walked as skipped) -> how its subfolders were listed
    std::map<qzentered_key, qzentered> entered_;
};

}  // namespace

vecn<qzpath> BuildFolderList(const qz_config_folderpair& pair, const qzstring& base_output_folder)
{
    vecn<qzpath> folders;
    // An input folder whose output folder is past the length limit has
    // every folder below it past it too: one line for the pair.
    const qzpath input(pair.input_folder);
    if (OutputFolderGrowsWithDepth(pair) && input.Length() <= qzsysfile::kMaxPathUnits) {
        const qzpath out = OutputFolderPath(pair, input, base_output_folder, qzstring());
        if (out.Length() > qzsysfile::kMaxPathUnits) {
            ReportOutputPathTooLong(input, out, true);
            return folders;
        }
    }
    folders.Push(input);
    if (pair.recurse_level == 0)
        return folders;
    qzpair_walk(pair, base_output_folder, folders).Run();
    return folders;
}

qzpath FindReadingPair(const qz_config& config, const qzpath& folder)
{
    // The folder and its parents as the system finds them ("../" after a
    // link leads to the link's target's parent), with the names of the
    // levels below each as written.
    std::vector<qzsysfile::qzfolder_id> levels;
    qzpath up = folder;
    if (up.IsEmpty() || up[up.Length() - 1] != u'/')
        up.Push(u'/');
    for (int32_t k = 0; k <= 1024; ++k) {
        qzsysfile::qzfolder_id id{};
        if (!qzsysfile::GetFolderId(up, id))
            break;
        if (!levels.empty() && levels.back().device == id.device && levels.back().inode == id.inode)
            break;  // the root
        levels.push_back(id);
        up.Append(std::string_view("../"));
    }
    std::vector<std::u16string> names;  // names[j]: the last name but j, as written
    {
        std::u16string part;
        const std::u16string_view view = folder.View();
        for (size_t i = view.size(); i > 0; --i) {
            const char16_t u = view[i - 1];
            if (u == u'/' || u == u'\\') {
                if (!part.empty())
                    names.push_back(std::u16string(part.rbegin(), part.rend()));
                part.clear();
            } else {
                part.push_back(u);
            }
        }
        if (!part.empty())
            names.push_back(std::u16string(part.rbegin(), part.rend()));
    }
    for (uint64_t p = 0; p < config.folder_pairs.Count(); ++p) {
        const qz_config_folderpair& pair = config.folder_pairs[p];
        if (pair.input_folder.IsEmpty())
            continue;
        qzsysfile::qzfolder_id input{};
        if (!qzsysfile::GetFolderId(qzpath(pair.input_folder), input))
            continue;
        const qzoutput_folder_ids outputs(config.base_output_folder, pair);
        const uint64_t reach = pair.recurse_level;
        for (size_t k = 0; k < levels.size() && k <= reach; ++k) {
            if (k > 0 && outputs.Holds(levels[k - 1]))
                break;  // left out of the walk, with everything below it
            if (levels[k].device != input.device || levels[k].inode != input.inode)
                continue;
            // The names between the input folder and the folder decide
            // whether the walk skips it; names it cannot tell ("..") do not.
            qzpath below(pair.input_folder);
            bool known = k <= names.size();
            for (size_t j = k; known && j > 0; --j) {
                known = names[j - 1] != u".." && names[j - 1] != u".";
                below.Append(qzpath(std::u16string_view(names[j - 1])));
                below.Push(u'/');
            }
            if (k == 0 || !known || !IsSkippedFolder(qzpath(pair.input_folder), below))
                return qzpath(pair.input_folder);
        }
    }
    return qzpath();
}

bool RefuseReadOutputFolder(const qz_config& run, const qzpath& folder, const qzpath& out_folder)
{
    const qzpath reader = FindReadingPair(run, out_folder);
    if (reader.IsEmpty())
        return false;
    qzlogargs args;
    args.AddPath(folder).AddPath(out_folder).AddPath(reader);
    ReportConverterError(
        "(output folder of poi folder '%s' is '%s', which the folder pair of input folder '%s' reads. errors=%u)\n",
        args);
    return true;
}

int RunFolderJob(const qz_config& config, const qz_config_folderpair& pair, const qzpath& folder)
{
    // Memory that a folder's own steps (its listing, a place's outputs)
    // cannot have ends that folder, counted, never the run: the job's
    // thread would end the process.
    try {
        if (pair.type.EqualsLiteral("poi"))
            return ConvertPoiFolder(config, pair, folder);
        return ConvertFolder(config, pair, folder);
    } catch (const std::bad_alloc&) {
        ReportOutOfMemory(folder);
        return 2;
    }
}

namespace {

// How long the main thread sleeps while every job place is taken. Short, so
// that a place freed by a quick folder (one with nothing to do, say) is
// taken at once: a run with nothing to convert stays a fraction of a
// second, and a busy run does not idle a place for long.
constexpr uint32_t kPollMilliseconds = 5;

// Waits on, frees and removes every slot that is no longer busy.
void PurgeIdle(vecn<qzthreadpool_job*>& slots)
{
    for (uint64_t i = 0; i < slots.Count();) {
        if (slots[i]->IsBusy()) {
            ++i;
            continue;
        }
        slots[i]->Wait();
        delete slots[i];
        slots[i] = slots[slots.Count() - 1];
        slots.RemoveLast();
    }
}

}  // namespace

std::vector<std::vector<qzpath>> GroupFoldersByOutput(const qz_config_folderpair& pair, const qzstring& base,
                                                      const vecn<qzpath>& folders)
{
    std::vector<std::vector<qzpath>> groups;
    std::map<std::u16string, size_t> group_of;
    for (uint64_t f = 0; f < folders.Count(); ++f) {
        const auto [it, fresh] = group_of.try_emplace(OutputFolderKey(pair, base, folders[f]), groups.size());
        if (fresh)
            groups.emplace_back();
        groups[it->second].push_back(folders[f]);
    }
    return groups;
}

void ConvertFolderPair(const qz_config& config, const qz_config_folderpair& pair)
{
    if (pair.input_folder.IsEmpty() || !qzsysfile::Exists(qzpath(pair.input_folder)))
        return;
    const std::vector<std::vector<qzpath>> groups =
        GroupFoldersByOutput(pair, config.base_output_folder, BuildFolderList(pair, config.base_output_folder));
    const uint32_t in_flight = config.single_threaded ? 1 : qzsysmisc::GetHardwareThreads();
    vecn<qzthreadpool_job*> slots;
    {
        qzthreadpool_options options;
        options.background_low_threads = in_flight;
        qzthreadpool pool(options);
        for (const std::vector<qzpath>& group : groups) {
            PurgeIdle(slots);
            while (slots.Count() >= in_flight) {
                qzsysmisc::Sleep(kPollMilliseconds);
                PurgeIdle(slots);
            }
            if (slots.Count() == slots.Capacity())
                slots.Reserve(slots.Capacity() * 3 / 2 + 8);
            qzthreadpool_job* job = nullptr;
            qzthreadpool_job::Create(job);
            slots.Push(job);

            const qz_config_folderpair* pair_pointer = &pair;
            qzfunction<void(uint64_t)> task([pair_pointer, copy = config, group](uint64_t) {
                for (const qzpath& folder : group)
                    RunFolderJob(copy, *pair_pointer, folder);
            });
            if (job->IsBusy()) {
                qzthreadpool::LogError("job is still busy.\n");
                continue;
            }
            job->SetTask(task);
            qzthreadpool_job* pushed = job;
            if (!pool.GetBackgroundLowQueue().Push(pushed)) {
                qzthreadpool::LogError("(work queue background low is full. error in code logic)\n");
            }
        }
        for (uint64_t i = 0; i < slots.Count(); ++i) {
            slots[i]->Wait();
            delete slots[i];
        }
        slots.Clear();
    }
}
