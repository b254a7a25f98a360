#include "converter/qzfolder_driver.h"

#include <algorithm>
#include <memory>
#include <new>

#include "base/qzsysfile.h"
#include "converter/qzconverter_log.h"
#include "converter/qzconverter_state.h"
#include "converter/qzgeometry_convert.h"
#include "converter/qzimage_jobs.h"
#include "converter/qzoutput_folders.h"
#include "converter/qzpattern_table.h"
#include "converter/qzruntime_files.h"
#include "converter/qzplace_geometry.h"
#include "converter/qzplace_textures.h"
#include "converter/qzsource_names.h"
#include "texture/qztexture_plan.h"

namespace {

// Folders run side by side and their lines interleave, so the copy line
// names the source with its folder, as every other file line does.
void LogCopy(const qzpath& source, const qzpath& destination)
{
    qzlogargs args;
    args.AddPath(source).AddPath(destination);
    LogConverter(false, "  copy file %s -> %s\n", args);
}

// Why a listed name cannot be used; the longer of its source and
// destination paths is the one that must fit.
qzname_fault ListedNameFault(const qzpath& name, const qzpath& folder, const qzpath& out_folder)
{
    return CheckListedFile(name, (out_folder.Length() > folder.Length() ? out_folder : folder) + name, folder + name);
}

// What the "xref" row knows of its folder before the first file: the file
// names and geometry sources the driver accepts, the images no geometry of
// the folder uses (not converted) and those the run leaves without texture.
struct xref_folder {
    vecn<qzstring8u> files;  // 8-bit, for matching image names
    vecn<qzpath> sources;    // as listed, for loading
    vecn<qzstring> not_used;
    vecn<qzwithheld_place_image> withheld;
    qzsimulator_scenery_place place;  // an "xref" folder has no place: empty
    // The names every file's texture check reads, listed at the first file:
    // a rerun with nothing to do checks every file, and the shared folders
    // may lie in big folders. The folder writes no image before its
    // geometry is done (its images are converted after its loop).
    qzplace_folder_cache names;
};

// Whether an image is used is a matter of the whole folder, whichever of its
// files are up to date: every run finds the same unused images, and each is
// reported once. A folder whose geometry is all low detail ("__low.")
// reports nothing, as each such file reports nothing.
std::unique_ptr<xref_folder> PrepareXrefFolder(const qz_config& config, const qz_config_folderpair& pair,
                                               const vecn<qzpath>& names, const qzpath& folder,
                                               const qzpath& out_folder, qzfolder_image_planner& images,
                                               const qzfolder_listing& outputs)
{
    auto xref = std::make_unique<xref_folder>();
    vecn<qzpath> accepted;
    bool reports = false;
    for (const qzpath& name : names) {
        if (ListedNameFault(name, folder, out_folder) != qzname_fault::kNone)
            continue;  // refused (and counted) where the loop reaches it
        accepted.Push(name);
        xref->files.Push(name.ToString8u());
        qzstring8u extension = name.GetExtension();
        extension.ToLower();
        if (IsGeometrySourceExtension(extension)) {
            xref->sources.Push(folder + name);
            reports = reports || xref->sources.Back().Find("__low.") <= 0;
        }
    }
    const bool convert_normals = pair.texture_settings.Count() == 0 || pair.texture_settings[0].convert_normals;
    if (reports) {
        const qzconversion_context context = ConverterContext(config.verbose_mode);
        const vecn<qzstring8u> unused = FindImagesNoSourceUses(
            context, xref->sources, ListLocalImageNames(xref->files, convert_normals), DocumentKeys(config));
        ReportUnusedFolderImages(context, folder, unused, xref->not_used);
    }
    xref->withheld = ListWithheldPlaceImages({.names = &accepted,
                                              .folder = folder,
                                              .out_folder = out_folder,
                                              .planner = &images,
                                              .outputs = &outputs,
                                              .convert_normals = convert_normals});
    return xref;
}

qzplace_geometry_job XrefGeometryJob(const qz_config& config, const qz_config_folderpair& pair, const qzpath& source,
                                     const qzpath& destination, xref_folder& xref)
{
    qzplace_geometry_job job;
    job.source = source;
    job.destination = destination;
    job.files = &xref.files;
    job.pair = &pair;
    job.place = &xref.place;
    job.convert_normals = pair.texture_settings.Count() == 0 || pair.texture_settings[0].convert_normals;
    job.continue_on_error = config.continue_on_error;
    job.write_text = config.write_text_format;
    job.is_xref = true;
    job.keys = DocumentKeys(config);
    job.withheld = &xref.withheld;
    job.folder_cache = &xref.names;
    return job;
}

// An image that the folder's "xref" geometry leaves unused is not converted:
// its file name less the extension equals an entry of the list.
bool IsUnusedImage(const std::unique_ptr<xref_folder>& xref, const qzpath& source)
{
    return xref && IsListedImageStem(xref->not_used, source.GetFileName());
}

// The texture check of an up-to-date "xref" file, on the folder's own
// thread: it reads the file's materials alone, which costs less than
// handing it to the run's pool and waiting for it, and a rerun with
// nothing to do checks every file. Out of memory fails the file as a
// conversion on the pool fails it.
bool CheckUpToDateXrefFile(const qzpath& source, const qzplace_geometry_job& job, const qzconversion_context& context)
{
    try {
        return CheckXrefGeometryTextures(context, job);
    } catch (const std::bad_alloc&) {
        ReportOutOfMemory(source);
        return false;
    }
}

}  // namespace

int ConvertFolder(const qz_config& config, const qz_config_folderpair& pair, const qzpath& folder)
{
    if (folder.Length() > qzsysfile::kMaxPathUnits) {
        ReportUnusableName(qzname_fault::kPathTooLong, folder, true);
        return 2;
    }
    qzsysfile::qzlisting_failure unlisted;
    vecn<qzpath> names = ListTypedFiles(pair, folder, &unlisted);
    if (unlisted.Failed()) {
        ReportListingFailure(unlisted);
        return 2;
    }
    LeaveOutRunFiles(config, folder, names);
    if (names.Count() == 0)
        return 0;

    LogConverterInfo("\n====================================================================================\n");
    LogConverterInfoText("converting folder = '%s'\n", folder);

    const qzpath out_folder = GetOutputFolder(pair, folder, config.base_output_folder, qzstring());
    if (out_folder.IsEmpty()) {
        LogConverterErrorText("folder '%s': unable to create out_folder\n", folder);
        return 2;
    }

    const uint32_t verbose = config.verbose_mode;
    vecn<qz_image_job> image_jobs;
    std::unique_ptr<qzgeometry_convert_options> geometry_options;  // made at the first geometry source

    qzfolder_listing outputs;
    ListOutputFolder(outputs, out_folder);
    outputs.SetOutdatedUpTo(SourceFolderMovedTime(pair, folder, config.base_output_folder));
    qzdestination_claims claims(qzpath(config.base_output_folder) + pair.output_folder);
    qzfolder_image_planner images(pair, qzpattern_pick::kFirst, claims, outputs, verbose);
    std::unique_ptr<xref_folder> xref;
    if (pair.type.EqualsLiteral("xref"))
        xref = PrepareXrefFolder(config, pair, names, folder, out_folder, images, outputs);
    const bool copies_into_input = qzsysfile::IsSameFolder(folder, out_folder);
    for (uint64_t n = 0; n < names.Count(); ++n) {
        const qzpath& name = names[n];
        const qzpath source = folder + name;
        qzpath destination = LowerCasedDestination(out_folder, name);
        const qzname_fault fault = ListedNameFault(name, folder, out_folder);
        if (fault == qzname_fault::kPathTooLong && source.Length() <= qzsysfile::kMaxPathUnits) {
            ReportOutputPathTooLong(source, destination, false);  // the path that passes the limit
            continue;
        }
        if (fault != qzname_fault::kNone) {
            ReportUnusableName(fault, source, false);
            continue;
        }
        qzstring8u extension = source.GetExtension();
        extension.ToLower();

        const qzruntime_file_result runtime =
            ConvertRuntimeFile(extension, source, destination, claims, outputs, verbose);
        if (runtime == qzruntime_file_result::kFailed)
            return 2;
        if (runtime == qzruntime_file_result::kDone)
            continue;
        if (IsGeometrySourceExtension(extension)) {
            const bool is_xref = pair.type.EqualsLiteral("xref");
            destination.ReplaceExtension("qzb");
            if (!pair.type.EqualsLiteral("default") && !is_xref) {
                // "place" folders leave their geometry sources alone; the
                // up-to-date test still runs first, for its verbose line.
                // Nothing is written, so nothing is claimed, and a source
                // that cannot be read is no failure: nothing reads it.
                if (qzsysfile::GetLastWriteTime(source) != 0)
                    (void)IsOutOfDate(source, destination, verbose, &outputs);
                continue;
            }
            const vecn<qzpath> beside = GeometryFilesBeside(destination, config.write_text_format,
                                                            is_xref && pair.geometry_settings.write_object_summary);
            if (!claims.Claim(source, destination, beside))
                continue;
            const bool out_of_date = IsOutOfDate(source, destination, verbose, &outputs);
            if (is_xref) {
                // An up-to-date file's textures are checked all the same: a
                // texture removed since counts as it does in a fresh run.
                const qzplace_geometry_job job = XrefGeometryJob(config, pair, source, destination, *xref);
                const qzconversion_context context = ConverterContext(verbose);
                if (!(out_of_date ? ConvertOnRunPool(source, [&] { return ConvertPlaceGeometryFile(context, job); })
                                  : CheckUpToDateXrefFile(source, job, context))) {
                    ReportConverterError("(cannot convert geometry file '%s'. errors=%u)\n\n", source);
                    return 2;
                }
                if (out_of_date)
                    outputs.NoteWritten(destination);
                continue;
            }
            if (!out_of_date)
                continue;
            if (!geometry_options) {
                geometry_options = std::make_unique<qzgeometry_convert_options>();
                geometry_options->settings = pair.geometry_settings;
                geometry_options->write_text = config.write_text_format;
                geometry_options->keys = DocumentKeys(config);
            }
            const qzgeometry_convert_options& options = *geometry_options;
            if (!ConvertOnRunPool(source, [&] {
                    return ConvertGeometryFile(ConverterContext(verbose), source, destination, options);
                })) {
                ReportConverterError("(cannot convert geometry file '%s'. errors=%u)\n\n", source);
                return 2;
            }
            outputs.NoteWritten(destination);
        } else if (IsImageExtension(extension)) {
            const qz_config_texture_settings* settings = nullptr;
            qztexture_plan plan;
            if (!images.Plan(name, source, destination, settings, plan))
                continue;
            if (IsUnusedImage(xref, source))
                continue;
            if (!plan.queued)
                continue;
            AddImageJob(image_jobs, source, plan, *settings);
        } else if (extension == "qzc") {
            if (!claims.Claim(source, destination) ||
                (outputs.GetLastWriteTime(destination) != 0 && !MayWriteOver(source, destination)))
                continue;
            std::string unreadable;  // names a source that cannot be read before its failed copy
            (void)SourceWriteTime(source, &unreadable);
            LogCopy(source, destination);
            if (!CopyIntoOutput(outputs, source, destination, unreadable))
                return 2;
            RaiseCounter(converter_counters.copied_files);
        } else {
            if (!claims.Claim(source, destination))
                continue;
            qzsysfile::qzfile_times copy;
            (void)outputs.GetFileTimes(destination, copy);
            const uint64_t destination_time = copy.write;
            std::string unreadable;
            const qzsysfile::qzfile_times read = SourceTimes(source, &unreadable);
            const uint64_t source_time = read.write;
            // A source without a time cannot be read (a link to nothing or
            // to itself, a file the run may not read): it is no older than
            // its copy nor up to date, it is a copy that fails, and says so.
            const bool readable = source_time != 0;
            // A copy keeps its source's write time, so the arrival of
            // another source (moved over it, restored with its old time, a
            // link pointed elsewhere, its folder renamed) is told by the
            // change times: the copy's is when it was made.
            const uint64_t moved = std::max(read.change, outputs.OutdatedUpTo());
            // A file system that keeps coarser times holds the copy's as far
            // as it can; one that keeps no change time of the copy's own
            // (FAT) cannot say when it was made, and leaves it to the write
            // times.
            bool no_change_time = false;
            const bool coarse = readable && HoldsSourceTimeCoarsely(copy, source_time, no_change_time);
            if (readable && destination_time != 0 && moved > copy.status && !(coarse && no_change_time)) {
                if (copies_into_input && !MayWriteOver(source, destination))
                    continue;
            } else if (readable && destination_time > source_time) {
                qzlogargs args;
                args.AddPath(destination).AddPath(source);
                ReportConverterError("(destination file '%s' is newer than '%s'. errors=%u)\n", args);
                return 2;
            } else if (readable && (destination_time == source_time || coarse)) {
                // Equal times write nothing, so a destination that is the
                // source (which has its time) comes to no harm here. It is
                // named where the output folder is the input folder; other
                // up-to-date copies of a rerun are not looked up once more.
                if (copies_into_input && !MayWriteOver(source, destination))
                    continue;
                if (verbose >= 2)
                    LogConverterInfoText("  (file '%s' is up to date)\n", destination);
                continue;
            }
            RaiseCounter(converter_counters.copied_files);
            LogCopy(source, destination);
            if (!CopyIntoOutput(outputs, source, destination, unreadable))
                return 2;
        }
    }

    if (image_jobs.Count() > 0) {
        qzlogargs args;
        args.AddUInt(image_jobs.Count());
        LogConverter(false, "\n  converting %u image files in parallel\n", args);
        RunImageJobs(image_jobs, ConverterContext(verbose));
    }
    return 0;
}
