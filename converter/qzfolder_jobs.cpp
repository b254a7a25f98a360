#include "converter/qzfolder_jobs.h"

#include <new>
#include <string>
#include <vector>

#include "base/qzlog.h"
#include "base/qzsysfile.h"
#include "base/qzsystimer.h"
#include "base/qzthreadpool.h"
#include "converter/qzconverter_log.h"
#include "converter/qzconverter_state.h"
#include "converter/qzfolder_driver.h"
#include "converter/qzpoi_folder.h"
#include "converter/qzsource_names.h"

bool IsSkippedFolder(const qzpath& input_folder, const qzpath& path)
{
    qzpath below(u"/");
    if (path.Length() > input_folder.Length() && qzpath(path, 0, input_folder.Length()).View() == input_folder.View())
        below.Append(qzpath(path, input_folder.Length(), path.Length() - input_folder.Length()));
    else
        below.Append(path);
    if (below.Find("__") >= 0 || below.Find("/_") >= 0)
        return true;
    const uint64_t n = below.Length();
    return n >= 5 && below.Right(5).View() == std::u16string_view(u"/tex/");
}

namespace {

// The folder's own name: its last component, without the trailing '/'.
qzpath LastName(const qzpath& folder)
{
    uint64_t end = folder.Length();
    if (end > 0 && folder[end - 1] == u'/')
        --end;
    uint64_t start = end;
    while (start > 0 && folder[start - 1] != u'/')
        --start;
    return qzpath(folder, start, end - start);
}

bool StartsWith(const qzpath& path, const qzpath& prefix)
{
    return path.Length() >= prefix.Length() && qzpath(path, 0, prefix.Length()).View() == prefix.View();
}

}  // namespace

qzoutput_folder_ids::qzoutput_folder_ids(const qzstring& base_output_folder, const qz_config_folderpair& pair)
{
    const qzpath base(base_output_folder);
    Add(base);
    Add(base + pair.output_folder);
}

bool qzoutput_folder_ids::Holds(const qzpath& folder) const
{
    if (ids_.empty())
        return false;
    qzplatform::qzplatform_folderid id{};
    std::string system;
    if (!qzsysfile::ToSystemPath(folder, system) || !qzplatform::GetFolderId(system, id))
        return false;
    for (const qzplatform::qzplatform_folderid& known : ids_) {
        if (known.device == id.device && known.inode == id.inode)
            return true;
    }
    return false;
}

void qzoutput_folder_ids::Add(const qzpath& folder)
{
    qzplatform::qzplatform_folderid id{};
    std::string system;
    if (qzsysfile::ToSystemPath(folder, system) && qzplatform::GetFolderId(system, id))
        ids_.push_back(id);
}

vecn<qzpath> BuildFolderList(const qz_config_folderpair& pair, const qzstring& base_output_folder)
{
    vecn<qzpath> folders;
    const qzpath input(pair.input_folder);
    folders.Push(input);
    if (pair.recurse_level == 0)
        return folders;
    const int32_t max_depth = pair.recurse_level - 1 > 1023 ? 1023 : static_cast<int32_t>(pair.recurse_level - 1);
    vecn<qzpath> below = qzsysfile::ListFoldersRecursive(input, 0, max_depth);
    const qzoutput_folder_ids outputs(base_output_folder, pair);
    for (uint64_t i = 0; i < below.Count(); ++i) {
        if (outputs.Holds(below[i])) {
            qzlogargs args;
            args.AddPath(below[i]).AddPath(input);
            LogConverter(false, "(output folder '%s' lies inside input folder '%s' and is left out)\n", args);
            // The listing is in pre-order: the folders below it follow it.
            const qzpath left_out = below[i];
            while (i + 1 < below.Count() && StartsWith(below[i + 1], left_out))
                ++i;
            continue;
        }
        if (IsSkippedFolder(input, below[i]))
            continue;
        const qzname_fault fault = CheckListedName(LastName(below[i]), below[i]);
        if (fault != qzname_fault::kNone) {
            ReportUnusableName(fault, below[i], true);
            continue;
        }
        folders.Push(below[i]);
    }
    return folders;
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

void ConvertFolderPair(const qz_config& config, const qz_config_folderpair& pair)
{
    if (pair.input_folder.IsEmpty() || !qzsysfile::Exists(qzpath(pair.input_folder)))
        return;
    vecn<qzpath> folders = BuildFolderList(pair, config.base_output_folder);
    const uint32_t in_flight = config.single_threaded ? 1 : qzsysmisc::GetHardwareThreads();
    vecn<qzthreadpool_job*> slots;
    {
        qzthreadpool_options options;
        options.background_low_threads = in_flight;
        qzthreadpool pool(options);
        for (uint64_t f = 0; f < folders.Count(); ++f) {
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
            qzfunction<void(uint64_t)> task([pair_pointer, copy = config, folder = folders[f]](uint64_t) {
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
