#pragma once
// The images a folder job queues and converts at its end, in parallel.
#include <memory>

#include "base/qzreport.h"
#include "base/qzstring.h"
#include "base/vecn.h"
#include "base/qzfolder_listing.h"
#include "converter/qzconfig.h"
#include "converter/qzpattern_table.h"
#include "converter/qzsource_names.h"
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
// counter, logs one line naming the source and returns false; the caller
// goes on. When the source, or the alpha file it is joined with, changed
// while it was converted, the texture is marked out of date (qzsource_watch)
// with one information line.
bool ConvertImageJob(const qz_image_job& job, const qzconversion_context& context);

// Converts every queued image and returns when all are done: on the run's
// pool when it is set (largest sources first among all queued images), else
// on up to eight threads of their own. Returns how many failed.
uint64_t RunImageJobs(const vecn<qz_image_job>& jobs, const qzconversion_context& context);

// What a folder driver does with an image of its folder, up to the queue:
// the texture-settings entry its name picks and the plan of its texture.
// One per folder job; not thread safe. The pair, claims and listing must
// outlive it.
class qzfolder_image_planner {
 public:
    qzfolder_image_planner(const qz_config_folderpair& pair, qzpattern_pick pick, qzdestination_claims& claims,
                           const qzfolder_listing& outputs, uint32_t verbose)
        : pair_(pair), pick_(pick), claims_(claims), outputs_(outputs), verbose_(verbose)
    {}

    // False when the image is left alone: the pair has no entry or none
    // matches its name (as listed), its destination is claimed by another
    // source (counted there) or up to date: newer than the source and the
    // alpha file it is joined with (FindTexturePartner), both readable
    // (IsOutOfDate). Alpha parts and previews write nothing, so they claim
    // nothing. `destination` is the name in the output folder. With
    // `refused`, it tells whether the destination was refused (counted
    // there): the image is then written by no source of it.
    bool Plan(const qzpath& name, const qzpath& source, const qzpath& destination,
              const qz_config_texture_settings*& settings, qztexture_plan& plan, bool* refused = nullptr);

    // The entry the image's name picks, null when none; claims and logs
    // nothing.
    const qz_config_texture_settings* Match(const qzpath& name);

 private:
    // False only when the candidate's folder is the source's and the
    // listing of that folder (read at the first call) lacks its name.
    bool MayBeInSourceFolder(const qzpath& source, const qzpath& candidate);

    const qz_config_folderpair& pair_;
    qzpattern_pick pick_;
    qzdestination_claims& claims_;
    const qzfolder_listing& outputs_;
    uint32_t verbose_;
    std::unique_ptr<qzpattern_table> patterns_;  // compiled at the first image
    std::unique_ptr<qzplatform::qzplatform_folderlisting> sources_;
    qzpath sources_folder_;
    bool sources_listed_ = false;
};
