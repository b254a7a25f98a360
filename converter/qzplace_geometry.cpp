#include "converter/qzplace_geometry.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/qzlog_tags.h"
#include "base/qzsysfile.h"
#include "converter/qzgeometry_convert.h"
#include "converter/qzground_materials.h"
#include "converter/qzoutput_folders.h"
#include "converter/qzoutput_losses.h"
#include "converter/qzplace_collision.h"
#include "converter/qzplace_markers.h"
#include "converter/qzplace_membership.h"
#include "converter/qzplace_textures.h"
#include "converter/qzsource_names.h"
#include "converter/qzsource_watch.h"
#include "geometry/qzimpexp_import.h"
#include "geometry/qznodedoc_geometry.h"
#include "geometry/qzstrips.h"
#include "geometry/qzweld.h"
#include "geometry/qzxgl_file.h"

namespace {

// Loads one geometry the place names into the check scene. The checks read
// its materials alone, so only they are kept: a place that names one file
// thousands of times would otherwise hold its geometry as often, and each
// merge into the growing scene would cost as much as the scene.
bool MergePlaceGeometry(const qzconversion_context& context, const qzplace_geometry_job& job, const qzpath& path,
                        qzxglscene& check, const qzhashedname& failure)
{
    qzxglscene loaded;
    if (!LoadSourceGeometry(context, path, loaded, job.keys)) {
        ReportError(context, kTagConverter, failure, qzlogargs().AddPath(path).AddPath(job.place->sname));
        return false;
    }
    for (qzxglmaterial& material : loaded.material_list)
        check.material_list.Push(static_cast<qzxglmaterial&&>(material));
    return true;
}

// The file an object's geometry name stands for: ".tgi", else ".tgb"; an
// animated object's is always ".tgi". Only a ".tgi" that is not there gives
// way: one the run cannot read (out of descriptors, no permission, a link to
// nothing) is still the author's file, so its failure is named and counted
// rather than hidden behind an older ".tgb" beside it.
qzpath PlaceGeometryPath(const qzpath& folder, const qzstring8u& name, bool animated)
{
    const qzpath path = folder + name + std::string_view(".tgi");
    if (animated)
        return path;
    std::string reason;
    switch (qzsysfile::CheckReadable(path, reason)) {
        case qzplatform::qzplatform_readable::kAbsent:
            return folder + name + std::string_view(".tgb");
        case qzplatform::qzplatform_readable::kNo:
            (void)SourceWriteTime(path);  // says why, before the load's counted line
            break;
        default:
            break;
    }
    return path;
}

bool NothingCounted(const qzconversion_counters& counters)
{
    return counters.errors.load() == 0 && counters.copied_files.load() == 0 && counters.textures.load() == 0 &&
           counters.sounds.load() == 0 && counters.geometries.load() == 0;
}

// The folder's entry of a geometry name, found and loaded at its first use.
// The first load counts into a record of its own and holds its lines: when
// it loads and counts nothing, its materials and lines are kept for every
// use; otherwise they go, and the uses load it as they always did.
const qzplace_folder_cache::geometry& CachedPlaceGeometry(const qzconversion_context& context,
                                                          const qzplace_geometry_job& job, const qzpath& folder,
                                                          const qzstring8u& name, bool animated)
{
    qzplace_folder_cache& cache = *job.folder_cache;
    std::string key = animated ? "a:" : "o:";
    key.append(name.View());
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        const auto found = cache.geometries.find(key);
        if (found != cache.geometries.end())
            return found->second;
    }
    qzplace_folder_cache::geometry entry;
    entry.path = PlaceGeometryPath(folder, name, animated);
    qzconversion_counters own;
    qzconversion_context counted_apart = context;
    counted_apart.counters = &own;
    qzxglscene loaded;
    bool ok = false;
    {
        const qzlog_hold hold(entry.lines);
        ok = LoadSourceGeometry(counted_apart, entry.path, loaded, job.keys);
    }
    entry.reusable = ok && NothingCounted(own);
    if (entry.reusable) {
        for (qzxglmaterial& material : loaded.material_list)
            entry.materials.Push(static_cast<qzxglmaterial&&>(material));
    } else {
        entry.lines.messages.clear();
    }
    // A thread that added the name meanwhile loaded the same file: its entry
    // stands.
    std::lock_guard<std::mutex> guard(cache.lock);
    return cache.geometries.try_emplace(key, static_cast<qzplace_folder_cache::geometry&&>(entry)).first->second;
}

// Adds what the check scene needs of the geometry an object (or animated
// object) names: from the folder's cache when the job has one, else loaded
// for this call.
bool AddPlaceGeometry(const qzconversion_context& context, const qzplace_geometry_job& job, const qzpath& folder,
                      const qzstring8u& name, bool animated, qzxglscene& check, const qzhashedname& failure)
{
    if (job.folder_cache == nullptr)
        return MergePlaceGeometry(context, job, PlaceGeometryPath(folder, name, animated), check, failure);
    const qzplace_folder_cache::geometry& entry = CachedPlaceGeometry(context, job, folder, name, animated);
    if (!entry.reusable)
        return MergePlaceGeometry(context, job, entry.path, check, failure);
    qzlog_held lines = entry.lines;
    LogWriteHeld(lines);
    for (const qzxglmaterial& material : entry.materials)
        check.material_list.Push(material);
    return true;
}

// Every object (".tgi", else ".tgb") and animated object (".tgi") of the
// place, merged in list order.
bool BuildPlaceCheckScene(const qzconversion_context& context, const qzplace_geometry_job& job, const qzpath& folder,
                          qzxglscene& check)
{
    for (const qzsimulator_scenery_object& object : job.place->objects) {
        if (!AddPlaceGeometry(context, job, folder, object.geometry, false, check,
                              "(unable to load geometry '%s' that is given in tsc file '%s'. errors=%u)\n\n"))
            return false;
    }
    for (const qzsimulator_scenery_object_animated& animated : job.place->objects_animated) {
        if (!AddPlaceGeometry(context, job, folder, animated.geometry, true, check,
                              "(unable to load geometry '%s' that is given in tsc file '%s'. errors=%u)\n"))
            return false;
    }
    RenameAirportMaterials(check);
    return true;
}

// An "xref" file's check scene: the file itself. With `materials_only`, its
// materials alone when it reads so; else (or when it does not) loaded as
// the conversion loads it.
bool BuildXrefCheckScene(const qzconversion_context& context, const qzplace_geometry_job& job, bool materials_only,
                         qzxglscene& check)
{
    if (materials_only) {
        qzxglscene read;
        if (ReadSourceMaterials(context, job.source, read, job.keys)) {
            for (qzxglmaterial& material : read.material_list)
                check.material_list.Push(static_cast<qzxglmaterial&&>(material));
            return true;
        }
    }
    if (LoadSourceGeometry(context, job.source, check, job.keys))
        return true;
    ReportError(context, kTagConverter, "(unable to load xref geometry '%s'. errors=%u)\n",
                qzlogargs().AddPath(job.source));
    return false;
}

void CutSuffix(qzstring8u& name, std::string_view suffix)
{
    if (name.EndsWith(suffix))
        name.Truncate(name.Length() - suffix.size());
}

// Geometries without patches go; the last geometry takes each freed place.
void RemoveEmptyGeometries(const qzconversion_context& context, qzxglscene& scene)
{
    vecn<qzxglgeometry*> kept;
    for (uint64_t i = 0; i < scene.geometry_list.Count(); ++i)
        kept.Push(scene.geometry_list.Release(i));
    scene.geometry_list.DeleteAll();
    uint64_t i = 0;
    while (i < kept.Count()) {
        qzxglgeometry* geometry = kept[i];
        if (geometry != nullptr && !geometry->patch_list.IsEmpty()) {
            ++i;
            continue;
        }
        if (geometry != nullptr) {
            ReportError(context, kTagConverter, "(bad geometry '%s'. empty patch list. errors=%u)\n\n",
                        qzlogargs().AddString(geometry->name));
            delete geometry;
        }
        kept[i] = kept.Back();
        kept.RemoveLast();
    }
    for (qzxglgeometry* geometry : kept)
        scene.geometry_list.Push(geometry);
}

// An author at a console sees the fault before the run goes on; a batch run
// (no terminal on standard input) never waits.
void WaitForConsole()
{
    if (isatty(STDIN_FILENO) != 0)
        (void)std::getchar();
}

void WeldAndStrip(const qzconversion_context& context, qzxglscene& scene)
{
    for (qzxglgeometry* geometry : scene.geometry_list) {
        if (geometry == nullptr)
            continue;
        for (qzxglpatch& patch : geometry->patch_list) {
            if (patch.index_list.IsEmpty())
                continue;
            WeldPatchVertices(patch);
            if (patch.num_faces == 0) {
                ReportError(context, kTagConverter, "(bad geometry '%s'. errors=%u)\n\n",
                            qzlogargs().AddString(geometry->name));
                WaitForConsole();
                continue;
            }
            OptimizePatchStrips(patch, geometry->name, context.verbose_mode >= 2);
            if (!patch.strip_index_list.IsEmpty())
                patch.index_list.Clear();
        }
    }
}

// The text twin, the summary and then the ".qzb". The ".qzb" is what the
// up-to-date test reads, so it is committed last: a run killed before it
// finds the source out of date next time and writes everything again. A
// twin or summary that cannot be written is counted alone
// (WriteOrCount); false only when the ".qzb" failed, which is counted and
// leaves any earlier geometry file older than its source.
bool SavePlaceGeometry(const qzconversion_context& context, const qzplace_geometry_job& job, qzxglscene& scene)
{
    ReportInfo(
        kTagConverter, "  saving '%s':  geom=%u  materials=%u\n",
        qzlogargs().AddPath(job.destination).AddUInt(scene.geometry_list.Count()).AddUInt(scene.material_list.Count()));
    if (job.write_text) {
        const qzpath text = TextCopyPath(job.destination);
        (void)WriteOrCount(context, text, [&] { return SaveGeometryFile(text, scene, 0, true); });
    }
    if (job.pair->geometry_settings.write_object_summary) {
        qzxglscene_info info;
        for (qzxglgeometry* geometry : scene.geometry_list) {
            if (geometry != nullptr)
                info.geometries.Emplace(geometry->name, geometry->GetBoundingBox(), geometry->GetBoundingSphere());
        }
        (void)WriteOrCount(context, SceneSummaryPath(job.destination),
                           [&] { return SaveSceneInfo(job.destination, info); });
    }
    return WriteOrCount(context, job.destination, [&] { return SaveGeometryFile(job.destination, scene, 1, false); });
}

// Adds the seconds since the last charge to a phase's total, when measuring.
class phase_clock {
 public:
    explicit phase_clock(qzplace_step_times* times) : times_(times), start_(Now()) {}
    void Charge(double qzplace_step_times::*phase)
    {
        if (times_ == nullptr)
            return;
        const double now = Now();
        times_->*phase += now - start_;
        start_ = now;
    }

 private:
    double Now() const
    {
        if (times_ == nullptr)
            return 0.0;
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    qzplace_step_times* times_;
    double start_;
};

// The names the check phase reads: the folder's own images, and the names
// the place's textures may use. Listed once per folder when the job has a
// cache (they are the same for every file of the folder, and an "xref"
// folder checks thousands of files on a run with nothing to do); else
// listed for the call.
class check_names {
 public:
    check_names(const qzplace_geometry_job& job, const qzpath& folder)
    {
        if (job.folder_cache == nullptr) {
            List(job, folder, own_local_, own_known_);
            local_ = &own_local_;
            known_ = &own_known_;
            return;
        }
        qzplace_folder_cache& cache = *job.folder_cache;
        {
            std::lock_guard<std::mutex> guard(cache.lock);
            if (!cache.known_listed) {
                List(job, folder, cache.local, cache.known);
                cache.known_listed = true;
            }
        }
        // Never changed once listed.
        local_ = &cache.local;
        known_ = &cache.known;
    }
    check_names(const check_names&) = delete;
    check_names& operator=(const check_names&) = delete;

    const vecn<qzstring8u>& Local() const { return *local_; }
    const vecn<qzstring8u>& Known() const { return *known_; }

 private:
    static void List(const qzplace_geometry_job& job, const qzpath& folder, vecn<qzstring8u>& local,
                     vecn<qzstring8u>& known)
    {
        local = ListLocalImageNames(*job.files, job.convert_normals);
        // An image the run leaves without texture is no texture of the place.
        known = ListKnownTextureNames(WithoutWithheld(local, job.withheld), folder, job.pair->input_folder,
                                      job.pair->textures_shared);
    }

    vecn<qzstring8u> own_local_;
    vecn<qzstring8u> own_known_;
    const vecn<qzstring8u>* local_ = nullptr;
    const vecn<qzstring8u>* known_ = nullptr;
};

}  // namespace

bool CheckXrefGeometryTextures(const qzconversion_context& context, const qzplace_geometry_job& job)
{
    qzlog_held lines;
    bool checked = false;
    {
        const qzlog_hold hold(lines);
        const check_names names(job, job.source.GetFolder());
        qzxglscene check;
        checked = BuildXrefCheckScene(context, job, true, check);
        if (checked)
            CountMissingPlaceTextures(context, job.place->sname, check, names.Known(), job.continue_on_error,
                                      job.withheld);
    }
    if (!lines.messages.empty())
        ReportInfo(kTagConverter, "  checking the textures of up-to-date geometry file '%s'...\n",
                   qzlogargs().AddPath(job.source));
    LogWriteHeld(lines);
    return checked;
}

bool ConvertPlaceGeometryFile(const qzconversion_context& context, const qzplace_geometry_job& job)
{
    phase_clock clock(job.times);
    ReportInfo(kTagConverter, "  converting geometry file '%s'...\n", qzlogargs().AddPath(job.source));
    // Before the check phase, which reads the source already.
    const qzsource_watch watch(job.source);
    const qzpath folder = job.source.GetFolder();
    const check_names names(job, folder);
    // A place's object adds to the names its own (FindPlaceMembership).
    vecn<qzstring8u> place_known;
    const vecn<qzstring8u>* known = &names.Known();

    qzplace_membership membership;
    membership.object_type = job.is_xref ? kPlaceObjectXref : kPlaceObject;
    {
        qzxglscene check;
        if (job.is_xref) {
            if (!BuildXrefCheckScene(context, job, false, check))
                return false;
        } else {
            place_known = names.Known();
            known = &place_known;
            if (!FindPlaceMembership(context, *job.place, job.source, place_known, membership))
                return false;
            if (!BuildPlaceCheckScene(context, job, folder, check))
                return false;
        }
        if (!job.is_xref) {
            vecn<qzstring> scratch;
            ReportUnusedPlaceImages(context, job.source, names.Local(), check,
                                    job.not_used != nullptr ? *job.not_used : scratch);
        }
        CountMissingPlaceTextures(context, job.place->sname, check, *known, job.continue_on_error, job.withheld);
        if (job.times != nullptr)
            job.times->check_scene_geometries += check.geometry_list.Count() + check.virtual_geometry_list.Count() +
                                                 check.reference_geometry_list.Count();
    }
    clock.Charge(&qzplace_step_times::check);

    // What the conversion phase counts is this file's loss; what the check
    // phase finds is the place's, and comes back on every run by itself.
    const qzoutput_losses losses(context);
    const qzconversion_context& converting = losses.Context();
    qzxglscene scene;
    if (!LoadSourceGeometry(converting, job.source, scene, job.keys))
        return false;
    const qzplace_object_type type = membership.object_type;
    const qzplace_object_type_row& row = GetPlaceObjectTypeRow(type);
    vecn_owned<qzxglgeometry> collision;
    ExtractCollisionGeometries(scene, collision);
    if (row.ground_materials) {
        RenameAirportMaterials(scene);
        ApplyGroundMaterials(scene);
    }
    RenameBumpNormalSlots(scene);
    PreparePlaceGeometry(scene, type);
    RemoveDoubleAndTerrainDiffuseSlots(scene);
    if (row.patch_checks)
        CheckPlacePatches(converting, job.place->sname, scene);
    qzplace_collision_settings collision_settings;
    collision_settings.object_type = type;
    collision_settings.ground_collision = membership.ground_collision;
    collision_settings.collision_mesh_quality = job.pair->geometry_settings.collision_mesh_quality;
    collision_settings.verbose_mode = context.verbose_mode;
    collision_settings.source = job.source;
    collision_settings.run_tasks = context.run_tasks;
    MakePlaceCollisionMeshes(scene, collision, collision_settings);
    if (!job.place->objects.IsEmpty())
        ExtractPlaceMarkers(*job.place, type, scene, job.target);
    if (type == kPlaceObjectXref) {
        for (qzxglgeometry* geometry : scene.geometry_list) {
            if (geometry != nullptr)
                CutSuffix(geometry->name, "_orig");
        }
    }
    collision.DeleteAll();
    for (qzxglgeometry_virtual& marker : scene.virtual_geometry_list)
        CutSuffix(marker.name, "_virtual");
    if (!job.convert_normals)
        RemoveNormalMaps(scene);
    RemoveEmptyGeometries(converting, scene);
    WeldAndStrip(converting, scene);
    converting.BeforeOutputWrite();
    const bool saved = SavePlaceGeometry(converting, job, scene);
    clock.Charge(&qzplace_step_times::convert);
    if (!saved)
        return false;
    watch.MarkIfChanged(job.destination);
    losses.MarkIfCounted(job.destination);
    RaiseCounter(context.counters->geometries);
    return true;
}
