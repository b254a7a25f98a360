#include "converter/qzimage_jobs.h"

#include "base/qzparallel.h"
#include "converter/qzconverter_state.h"
#include "texture/texture_convert.h"

void AddImageJob(vecn<qz_image_job>& jobs, const qzpath& source, const qzpath& destination,
                 const qz_config_texture_settings& settings)
{
    if (jobs.Count() == jobs.Capacity())
        jobs.Reserve(jobs.Capacity() * 3 / 2 + 4);
    qz_image_job& job = jobs.Push(qz_image_job{});
    job.source = source;
    job.destination = destination;
    job.settings = settings;
}

void ConvertImageJob(const qz_image_job& job, uint32_t verbose_mode)
{
    if (ConvertTextureFile(job.source, job.destination, job.settings, verbose_mode != 0))
        return;
    const uint32_t errors = RaiseCounter(error_counter);
    LogConverterErrorCount("(cannot convert image file '%s'. errors=%u)\n", job.source, errors);
}

void RunImageJobs(const vecn<qz_image_job>& jobs, uint32_t verbose_mode)
{
    const vecn<qz_image_job>* list = &jobs;
    qzsysthread_parallel_for::DoWork(
        jobs.Count(), 0, [list, verbose_mode](uint64_t index) { ConvertImageJob((*list)[index], verbose_mode); });
}
