#include "converter/qzimage_jobs.h"

#include <atomic>
#include <new>

#include "base/qzlog_tags.h"
#include "base/qzmemory_budget.h"
#include "base/qzparallel.h"
#include "base/qzsysfile.h"
#include "base/qzwork_pool.h"
#include "converter/qzconverter_state.h"
#include "converter/qzoutput_folders.h"
#include "converter/qzsource_watch.h"
#include "texture/texture_convert.h"
#include "texture/texture_memory.h"

void AddImageJob(vecn<qz_image_job>& jobs, const qzpath& source, const qztexture_plan& plan,
                 const qz_config_texture_settings& settings)
{
    if (jobs.Count() == jobs.Capacity())
        jobs.Reserve(jobs.Capacity() * 3 / 2 + 4);
    qz_image_job& job = jobs.Push(qz_image_job{});
    job.source = source;
    job.plan = plan;
    job.settings = settings;
}

bool ConvertImageJob(const qz_image_job& job, const qzconversion_context& context)
{
    // The estimate is only read when there is a budget to hold it against.
    const uint64_t peak = context.memory_budget != nullptr ? EstimateConversionBytes(job.source) : 0;
    // A job waiting for its share on a pool thread works on the pieces of
    // the running images meanwhile, so that they still use every core.
    qzwork_pool* pool = RunPool();
    const qzmemory_reservation hold(context.memory_budget, peak,
                                    pool != nullptr ? [pool] { return pool->HelpWithTask(); }
                                                    : qzmemory_budget::helper());
    qzsource_watch watch(job.source);
    if (!job.plan.partner.IsEmpty())
        watch.Add(job.plan.partner);
    ClearAllocationFailure();
    bool converted = false;
    bool out_of_memory = false;
    try {
        converted = ConvertTextureFile(job.source, job.plan, job.settings, context);
    } catch (const std::bad_alloc&) {
        // An allocation that failed where nothing caught it: this file's
        // failure, not the run's end.
        out_of_memory = true;
    }
    out_of_memory = out_of_memory || AllocationFailed();
    ClearAllocationFailure();
    if (converted && !out_of_memory) {
        if (job.plan.writes) {
            // Which alpha file made it: the next run's up-to-date test
            // reads it back (IsOutOfDate). A file system that cannot keep
            // it leaves the test to the times.
            if (job.plan.partner_mark != 0)
                (void)qzsysfile::SetWriteTimeMark(job.plan.destination, job.plan.partner_mark);
            watch.MarkIfChanged(job.plan.destination);
        }
        return true;
    }
    qzlogargs args;
    args.AddPath(job.source);
    if (out_of_memory)
        ReportError(context, kTagConverter, "(out of memory converting '%s'. errors=%u)\n", args);
    else
        ReportError(context, kTagConverter, "(cannot convert image file '%s'. errors=%u)\n", args);
    return false;
}

uint64_t RunImageJobs(const vecn<qz_image_job>& jobs, const qzconversion_context& context)
{
    std::atomic<uint64_t> failed{0};
    const auto convert = [&jobs, &context, &failed](uint64_t i) {
        if (!ConvertImageJob(jobs[i], context))
            failed.fetch_add(1, std::memory_order_relaxed);
    };
    if (qzwork_pool* pool = RunPool()) {
        // The run's pool: these images queue with every other folder's,
        // the largest source first.
        pool->RunJobs(
            static_cast<uint32_t>(jobs.Count()),
            [&](uint32_t i) {
                const int64_t size = qzsysfile::GetFileSize(jobs[i].source);
                return size > 0 ? uint64_t(size) : 0;
            },
            [&](uint32_t i) { convert(i); });
        return failed.load();
    }
    qzsysthread_parallel_for::DoWork(jobs.Count(), 0, [&convert](uint64_t index) { convert(index); });
    return failed.load();
}

const qz_config_texture_settings* qzfolder_image_planner::Match(const qzpath& name)
{
    if (pair_.texture_settings.Count() == 0)
        return nullptr;
    if (!patterns_)
        patterns_ = std::make_unique<qzpattern_table>(pair_);
    return patterns_->Match(PatternSubject(name), pick_);
}

bool qzfolder_image_planner::Plan(const qzpath& name, const qzpath& source, const qzpath& destination,
                                  const qz_config_texture_settings*& settings, qztexture_plan& plan, bool* refused)
{
    if (refused != nullptr)
        *refused = false;
    settings = Match(name);
    if (settings == nullptr)
        return false;
    plan = PlanTexture(source, destination, *settings);
    // Alpha parts and previews: their destination is a name that is never
    // written, so always out of date; the road skips them unread.
    if (!plan.writes)
        return true;
    if (!claims_.Claim(source, plan.destination)) {
        if (refused != nullptr)
            *refused = true;
        return false;
    }
    // A texture joined with an alpha file is as old as the newer of the two:
    // an edit of the alpha alone must make it again. The candidates are
    // looked for in one listing of the folder: each one absent would read
    // the whole folder again, on every run.
    plan.partner = FindTexturePartner(source, plan, *settings,
                                      [&](const qzpath& candidate) { return MayBeInSourceFolder(source, candidate); });
    // Without its alpha file, the texture is as old as its folder's names
    // too: an alpha file deleted or renamed since the texture was joined
    // with it leaves no newer file behind, and a fresh run would make the
    // texture without it (or fail, for a specular map). A folder that also
    // takes the outputs changes with every run, and is left to the times.
    // The mark on the texture's time tells which alpha file made it, where
    // the file system keeps it: one deleted while another candidate stays
    // leaves no newer file either, in any layout.
    plan.partner_mark = TexturePartnerMark(source, plan, *settings);
    uint64_t names_time = 0;
    qzsysfile::qzfolder_id folder{};
    if (plan.partner.IsEmpty() && TakesTexturePartner(source, plan, *settings) &&
        qzsysfile::GetFolderId(source.GetFolder(), folder) &&
        !qzsysfile::IsSameFolder(source.GetFolder(), plan.destination.GetFolder()))
        names_time = folder.write_time;
    return IsOutOfDate(source, plan.destination, verbose_, &outputs_, &plan.partner, names_time, plan.partner_mark);
}

bool qzfolder_image_planner::MayBeInSourceFolder(const qzpath& source, const qzpath& candidate)
{
    const qzpath folder = source.GetFolder();
    if (candidate.GetFolder() != folder)
        return true;
    if (!sources_ || sources_folder_ != folder) {
        sources_ = std::make_unique<qzplatform::qzplatform_folderlisting>();
        sources_folder_ = folder;
        std::string system;
        sources_listed_ = qzsysfile::ToSystemPath(folder, system) && sources_->Load(system);
    }
    std::string name;
    return !sources_listed_ || !qzsysfile::ToSystemPath(candidate.GetFileName(), name) || sources_->Has(name);
}
