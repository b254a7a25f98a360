#pragma once
// The images a folder job queues and converts at its end, in parallel.
#include "base/qzreport.h"
#include "base/qzstring.h"
#include "base/vecn.h"
#include "converter/qzconfig.h"
#include "texture/qztexture_plan.h"

struct qz_image_job {
    qzpath source;
    // What the source becomes (PlanTexture), as the driver tested it.
    qztexture_plan plan;
    // A copy of the settings entry whose pattern matched the name.
    qz_config_texture_settings settings;
};

void AddImageJob(vecn<qz_image_job>& jobs, const qzpath& source, const qztexture_plan& plan,
                 const qz_config_texture_settings& settings);

// Converts one queued image into its texture. A failure raises the error
// counter and logs one line naming the source; the caller goes on. When the
// source changed while it was converted, the texture is marked out of date
// (qzsysfile::MarkOutOfDate) with one information line.
void ConvertImageJob(const qz_image_job& job, const qzconversion_context& context);

// Converts every queued image and returns when all are done: on the run's
// pool when it is set (largest sources first among all queued images), else
// on up to eight threads of their own.
void RunImageJobs(const vecn<qz_image_job>& jobs, const qzconversion_context& context);
