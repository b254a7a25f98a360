#include "converter/qzimage_jobs.h"

#include "base/qzparallel.h"
#include "converter/qzconverter_state.h"

#if __has_include("texture/texture_convert.h")
#include "texture/texture_convert.h"
#define QZ_HAVE_TEXTURE_CONVERT 1
#else
#define QZ_HAVE_TEXTURE_CONVERT 0
#endif

void AddImageJob(vecn<qz_image_job>& jobs, const qzpath& source, const qzpath& destination,
                 const qz_config_texture_settings& settings) {
  if (jobs.Count() == jobs.Capacity()) jobs.Reserve(jobs.Capacity() * 3 / 2 + 4);
  qz_image_job& job = jobs.Push(qz_image_job{});
  job.source = source;
  job.destination = destination;
  job.settings = settings;
}

bool CanConvertImages() { return QZ_HAVE_TEXTURE_CONVERT != 0; }

void ConvertImageJob(const qz_image_job& job, uint32_t verbose_mode) {
#if QZ_HAVE_TEXTURE_CONVERT
  if (ConvertTextureFile(job.source, job.destination, job.settings, verbose_mode != 0)) return;
#else
  (void)verbose_mode;
#endif
  const uint32_t errors = RaiseCounter(error_counter);
  LogConverterErrorCount("(cannot convert image file '%s'. errors=%u)\n", job.source, errors);
}

void RunImageJobs(const vecn<qz_image_job>& jobs, uint32_t verbose_mode) {
  const vecn<qz_image_job>* list = &jobs;
  qzsysthread_parallel_for::DoWork(jobs.Count(), 0, [list, verbose_mode](uint64_t index) {
    ConvertImageJob((*list)[index], verbose_mode);
  });
}
