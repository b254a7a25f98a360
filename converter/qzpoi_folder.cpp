#include "converter/qzpoi_folder.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>

#include "base/qzfolder_listing.h"
#include "base/qzsysfile.h"
#include "converter/qzconverter_log.h"
#include "converter/qzconverter_state.h"
#include "converter/qzfolder_jobs.h"
#include "converter/qzgeometry_convert.h"
#include "converter/qzimage_jobs.h"
#include "converter/qzoutput_folders.h"
#include "converter/qzpattern_table.h"
#include "converter/qzplace_geometry.h"
#include "converter/qzplace_textures.h"
#include "converter/qzpoi_outputs.h"
#include "converter/qzpoi_place.h"
#include "converter/qzruntime_files.h"
#include "converter/qzsource_names.h"
#include "scenery/qzcultivation.h"
#include "scenery/qzlights_config.h"
#include "texture/qztexture_plan.h"

namespace {

// The light groups of a light configuration file replace the cultivation's
// (of several files the last one handled counts). A file that does not load
// is counted and leaves the groups as they were.
void TakeLightGroups(const qzpath& source, cultivation& target)
{
    qzlights_config config;
    if (!LoadLightsConfig(source, config)) {
        ReportConverterError("(cannot load light configuration '%s'. errors=%u)\n", source);
        return;
    }
    target.SetLightcGroupList(LightcGroupsOf(config));
}

// A folder's last name, without its trailing '/'.
std::u16string FolderName(const qzpath& folder)
{
    std::u16string name(folder.Data(), folder.Length());
    while (!name.empty() && name.back() == u'/')
        name.pop_back();
    const size_t slash = name.rfind(u'/');
    return slash == std::u16string::npos ? name : name.substr(slash + 1);
}

// Names as the file layer matches existing ones: ignoring ASCII case.
bool SameName(const std::u16string& a, const std::u16string& b)
{
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

// Whether the folder's output folder ends in the folder's own name: for a
// folder two or more levels below the input folder (the place's prefix goes
// before the first level).
bool NamedLikeItsOutput(const qz_config_folderpair& pair, const qzpath& folder)
{
    const uint64_t start = pair.input_folder.Length();
    if (pair.use_last_folder_as_output || folder.Length() <= start)
        return false;
    uint64_t levels = 0;
    for (uint64_t i = start; i + 1 < folder.Length(); ++i)
        levels += folder[i] == u'/' ? 1 : 0;
    return levels >= 1;
}

// The place folders of the pair write at once, and the bundle of each is
// named by its output folder's last name, below the first level the
// folder's own. The first of two namesakes in the pair's listing writes the
// bundle, whichever finishes first: this finds the folder before `folder`
// that does (empty when none).
qzpath EarlierNamesake(const qz_config_folderpair& pair, const qzpath& folder)
{
    const qzpath input(pair.input_folder);
    if (pair.recurse_level == 0 || !NamedLikeItsOutput(pair, folder))
        return qzpath();
    const std::u16string name = FolderName(folder);
    const int32_t max_depth = pair.recurse_level - 1 > 1023 ? 1023 : static_cast<int32_t>(pair.recurse_level - 1);
    const vecn<qzpath> below = qzsysfile::ListFoldersRecursive(input, 0, max_depth);
    for (uint64_t i = 0; i < below.Count(); ++i) {
        const qzpath& other = below[i];
        if (other == folder)
            break;
        if (!SameName(FolderName(other), name) || !NamedLikeItsOutput(pair, other) || IsSkippedFolder(input, other) ||
            other.Length() > qzsysfile::kMaxPathUnits ||
            CheckListedName(qzpath(FolderName(other).c_str()), other) != qzname_fault::kNone)
            continue;
        if (ListTypedFiles(pair, other).Count() > 0)
            return other;
    }
    return qzpath();
}

// Whether this place writes its bundle: not when an earlier place of the
// pair's listing, or a place that claimed it before (of an earlier pair, or
// whose bundle name carries its place's prefix), has that bundle. A refused
// place costs one counted line naming both.
bool ClaimBundle(const qz_config_folderpair& pair, const qzpath& folder, const qzpoi_outputs_inputs& inputs)
{
    qzpath bundle;
    if (!PoiBundlePath(inputs, bundle))
        return true;  // WritePoiOutputs reports the folder
    qzpath owner = EarlierNamesake(pair, folder);
    if (owner.IsEmpty() && ClaimRunFile(bundle, folder, owner))
        return true;
    qzlogargs args;
    args.AddPath(folder).AddPath(bundle).AddPath(owner);
    ReportConverterError("(poi folder '%s' writes no file bundle: '%s' is the bundle of poi folder '%s'. errors=%u)\n",
                         args);
    return false;
}

// The geometry and texture files the place's own sources write. A refused
// destination fails the place unless another source of the place writes it
// (case twins, an image in two formats): then the place has its file.
class place_destinations {
 public:
    void Note(const qzpath& destination, bool refused, bool& failed)
    {
        const qzpath key = LexicalPathKey(destination);
        std::u16string text(key.Data(), key.Length());
        if (!refused)
            keys_.insert(std::move(text));
        else if (keys_.count(text) == 0)
            failed = true;
    }

 private:
    std::unordered_set<std::u16string> keys_;
};

// The files whose outputs the place files name or bundle: its geometry and
// its textures.
bool IsPlacePart(const qzpath& name)
{
    qzstring8u extension = name.GetExtension();
    extension.ToLower();
    return IsGeometrySourceExtension(extension) || IsImageExtension(extension);
}

}  // namespace

int32_t ConvertPoiFolder(const qz_config& config, const qz_config_folderpair& pair, const qzpath& folder)
{
    if (folder.Length() > qzsysfile::kMaxPathUnits) {
        ReportUnusableName(qzname_fault::kPathTooLong, folder, true);
        return kPoiFolderConversionFailed;
    }
    qzsysfile::qzlisting_failure unlisted;
    vecn<qzpath> listed = ListTypedFiles(pair, folder, &unlisted);
    if (unlisted.Failed()) {
        ReportListingFailure(unlisted);
        return kPoiFolderConversionFailed;
    }
    LeaveOutRunFiles(config, folder, listed);
    if (listed.Count() == 0)
        return kPoiFolderConverted;

    LogConverterInfo("\n====================================================================================\n");
    LogConverterInfoText("converting folder place = '%s'\n", folder);

    vecn<qzpath> names;
    vecn<qzstring8u> names8;  // as the place geometry converter reads them
    // Set when a geometry or texture of the place is not written: the place
    // files would name what is not there, so none is written.
    bool part_failed = false;
    for (uint64_t i = 0; i < listed.Count(); ++i) {
        const qzpath source = folder + listed[i];
        const qzname_fault fault = CheckListedFile(listed[i], source, source);
        if (fault != qzname_fault::kNone) {
            ReportUnusableName(fault, source, false);
            part_failed = part_failed || IsPlacePart(listed[i]);
            continue;
        }
        names.Push(listed[i]);
        names8.Push(PatternSubject(listed[i]));
    }

    const uint32_t verbose = config.verbose_mode;
    qzpoi_place_export exported;
    bool place_exported = false;
    try {
        place_exported = ExportPlaces(pair, folder, names, config.base_output_folder, verbose, exported, &config);
    } catch (const std::bad_alloc&) {
        // The definition being loaded, or the folder when none was reached.
        ReportOutOfMemory(exported.place_path.IsEmpty() ? folder : exported.place_path);
    }
    if (!place_exported) {
        // A place the airports filter leaves out is the configuration's
        // choice, which its own line has said.
        if (!exported.filtered)
            LogConverterErrorText("folder '%s': export place returned false\n", folder);
        return kPoiFolderNotExported;
    }
    const qzpath& out_folder = exported.out_folder;

    const bool convert_normals = pair.texture_settings.Count() == 0 || pair.texture_settings[0].convert_normals;
    const qzconversion_context context = ConverterContext(verbose);
    cultivation place_cultivation;  // "lonlat", as constructed
    vecn<qzstring> not_used;
    vecn<qz_image_job> image_jobs;
    const qzfile_document_keys keys = DocumentKeys(config);
    qzplace_folder_cache folder_cache;  // the geometry files' shared lookups

    qzfolder_listing outputs;
    ListOutputFolder(outputs, out_folder);
    outputs.SetOutdatedUpTo(SourceFolderMovedTime(pair, folder, config.base_output_folder));
    qzdestination_claims claims(qzpath(config.base_output_folder) + pair.output_folder);
    qzfolder_image_planner images(pair, qzpattern_pick::kLast, claims, outputs, verbose);
    const vecn<qzwithheld_place_image> withheld = ListWithheldPlaceImages({.names = &names,
                                                                           .folder = folder,
                                                                           .out_folder = out_folder,
                                                                           .planner = &images,
                                                                           .outputs = &outputs,
                                                                           .convert_normals = convert_normals,
                                                                           .skips_double_underscore = true});
    place_destinations written;
    for (uint64_t n = 0; n < names.Count(); ++n) {
        const qzpath& name = names[n];
        const qzpath source = folder + name;
        qzpath destination = LowerCasedDestination(out_folder, name);
        if (CheckListedName(name, destination) != qzname_fault::kNone) {
            if (source.Length() <= qzsysfile::kMaxPathUnits)
                ReportOutputPathTooLong(source, destination, false);
            else
                ReportUnusableName(qzname_fault::kPathTooLong, destination, false);
            part_failed = part_failed || IsPlacePart(name);
            continue;
        }
        qzstring8u extension = source.GetExtension();
        extension.ToLower();

        const qzruntime_file_result runtime =
            ConvertRuntimeFile(extension, source, destination, claims, outputs, verbose);
        if (runtime == qzruntime_file_result::kFailed)
            return kPoiFolderConversionFailed;
        if (runtime == qzruntime_file_result::kDone)
            continue;
        if (IsImageExtension(extension)) {
            const qz_config_texture_settings* settings = nullptr;
            qztexture_plan plan;
            bool refused = false;
            const bool planned = images.Plan(name, source, destination, settings, plan, &refused);
            if (settings != nullptr && plan.writes)
                written.Note(plan.destination, refused, part_failed);
            if (!planned)
                continue;
            if (name.Length() >= 2 && name[0] == u'_' && name[1] == u'_') {
                LogConverterInfoText("skipping texture '%s'\n", source);
                continue;
            }
            if (!plan.queued)
                continue;
            AddImageJob(image_jobs, source, plan, *settings);
        } else if (IsGeometrySourceExtension(extension)) {
            destination.ReplaceExtension("qzb");
            const vecn<qzpath> beside =
                GeometryFilesBeside(destination, config.write_text_format, pair.geometry_settings.write_object_summary);
            const bool claimed = claims.Claim(source, destination, beside);
            written.Note(destination, !claimed, part_failed);
            if (!claimed)
                continue;
            if (!IsOutOfDate(source, destination, verbose, &outputs))
                continue;
            qzplace_geometry_job job;
            job.source = source;
            job.destination = destination;
            job.files = &names8;
            job.pair = &pair;
            job.place = &exported.place;
            job.target = &place_cultivation;
            job.convert_normals = convert_normals;
            job.continue_on_error = config.continue_on_error;
            job.write_text = config.write_text_format;
            job.is_xref = false;
            job.keys = keys;
            job.not_used = &not_used;
            job.withheld = &withheld;
            job.folder_cache = &folder_cache;
            if (!ConvertOnRunPool(source, [&] { return ConvertPlaceGeometryFile(context, job); })) {
                ReportConverterError("(cannot convert geometry file '%s'. errors=%u)\n\n", source);
                return kPoiFolderConversionFailed;
            }
            outputs.NoteWritten(destination);
        } else if (extension == "qzc") {
            // Light configurations are named so; other "qzc" files of a
            // place folder have no use.
            if (source.Find("light_config") >= 0) {
                try {
                    TakeLightGroups(source, place_cultivation);
                } catch (const std::bad_alloc&) {
                    ReportOutOfMemory(source);  // the groups stay as they were, as for a file that does not load
                }
            }
        }
        // Any other file stays where it is: poi folders copy nothing.
    }

    // Images the place's geometry does not use are not converted, wherever
    // they come in the listing: every geometry file has been checked now.
    vecn<qz_image_job> used_images;
    for (qz_image_job& job : image_jobs) {
        if (!IsListedImageStem(not_used, job.source.GetFileName()))
            used_images.Push(static_cast<qz_image_job&&>(job));
    }
    if (used_images.Count() > 0 && RunImageJobs(used_images, context) > 0)
        part_failed = true;
    if (part_failed) {
        LogConverterErrorText("(poi folder '%s' writes no scenery list, cultivation file or bundle: a geometry or "
                              "texture of its place failed)\n",
                              folder);
        return kPoiFolderConversionFailed;
    }

    qzpoi_outputs_inputs inputs;
    inputs.output_folder = out_folder;
    inputs.place_path = exported.place_path;
    inputs.place = &exported.place;
    inputs.cultivation_record = &place_cultivation;
    inputs.write_text_format = config.write_text_format;
    inputs.bundle_folder = config.base_output_folder_file_bundles;
    if (!ClaimMergedGeometry(inputs))
        return kPoiFolderConversionFailed;
    if (!inputs.bundle_folder.IsEmpty() && !ClaimBundle(pair, folder, inputs))
        inputs.bundle_folder = qzstring();
    return WritePoiOutputs(context, inputs) == kPoiOutputsWritten ? kPoiFolderConverted : kPoiFolderConversionFailed;
}
