#pragma once
// The last step of a "poi" folder: once its files are converted, the
// place's runtime files go into the output folder: the cultivation file
// ("toc"), the merged place geometry (".qzb") when the place has the simple
// ground/decal/object shape, the scenery list ("tsl") and, when the
// configuration names a bundle folder, a file bundle (".tbf") of the whole
// output folder.
//
// Every file that cannot be written, read for the bundle or deleted costs
// one counted error line naming it, and the step goes on with the next
// file; only an output folder that cannot name a bundle changes the result.
// Runs on the folder's job thread; the files it touches belong to that
// folder's output folder (two folders with one last name share a bundle
// path).
#include <cstdint>

#include "base/qzreport.h"
#include "base/qzstring.h"
#include "base/qzsysfile.h"
#include "base/vecn.h"
#include "scenery/qzcultivation.h"
#include "scenery/qzscenery_place.h"

// Results of WritePoiOutputs, which become the folder's result.
inline constexpr int32_t kPoiOutputsWritten = 0;
// The output folder has no '/' before its last name, so the bundle has no
// name: "(poi '<place file>' has invalid out folder)", not counted.
inline constexpr int32_t kPoiOutputsInvalidFolder = 2;

// The tags the merged place geometry gives the geometries of each part.
inline constexpr std::string_view kGroundPartTag = "type_ground_with_runway";
inline constexpr std::string_view kDecalPartTag = "type_decal";
inline constexpr std::string_view kObjectPartTag = "type_object_solid 0000";

struct qzpoi_outputs_inputs {
    // Where everything is written, ending in '/'.
    qzpath output_folder;
    // The last "*.tsc" file read for the place; its file name names the
    // outputs.
    qzpath place_path;
    // The place as the folder's conversions left it. Not null. Changed:
    // gains its cultivation file entry, and a merge gives it the merged
    // geometry's name (its objects lose theirs).
    qzsimulator_scenery_place* place = nullptr;
    // What the folder's geometries and light configurations produced. Not
    // null. The writers drop its faulty records.
    cultivation* cultivation_record = nullptr;
    // The configuration's "write_text_format": text copies of the "toc"
    // and "tsl" files ("<file>.txt").
    bool write_text_format = false;
    // The configuration's "base_output_folder_file_bundles"; empty: no
    // bundle.
    qzstring bundle_folder;
    // Deletes the merged part files. The file layer's DeleteFile in a run;
    // a test puts a failing one in its place.
    bool (*delete_file)(const qzpath& path) = qzsysfile::DeleteFile;
};

// Writes the folder's outputs, in this order:
// 1. When the cultivation holds anything: "<place>.toc" (and its text copy),
//    and the place gains the entry {filename "<place>", no building
//    textures folder, auto_height and use_height_offset false}.
// 2. The line "  writing scenery tsl file '<tsl path>'".
// 3. When the place has exactly one "ground" object, at most one "decal"
//    and at most one "object", and "<place>_rwy.qzb", "_decal.qzb" and
//    "_obj.qzb" exist with at least one byte: the three parts are loaded,
//    their geometries and virtual geometries tagged (kGroundPartTag,
//    kDecalPartTag, kObjectPartTag) and merged into "<place>.qzb"
//    (compressed). Only once that file is written does the place take the
//    geometry "<place>", its objects lose theirs ("object"s get the tag
//    "0000") and the parts are deleted. A part that does not load, or a
//    merged file not written, leaves parts and place as they were and costs
//    "(cannot merge place geometry '<merged path>'. errors=<n>)".
// 4. "<place>.tsl": the simple place, compressed (and its text copy).
// 5. With a bundle folder: the folder is created; when it then does not
//    exist, nothing more is done. The bundle "<bundle folder><output
//    folder's last name>.tbf" holds every file of the output folder with at
//    least one byte, in sorted order, and the line "poi '<name>':
//    file_bundle='<path>'  files=<n>" says so.
// "<place>" is the place path's file name without its extension. Failed
// writes cost "(cannot write file ...)" (ReportWriteFailure), failed
// deletions "(cannot delete file ...)", each counted in the context.
// Returns kPoiOutputsWritten, or kPoiOutputsInvalidFolder (see above).
int32_t WritePoiOutputs(const qzconversion_context& context, const qzpoi_outputs_inputs& inputs);

// The files of a place that WritePoiOutputs may write into its output
// folder (the place's definition at place_path), whatever the folder's
// conversions bring: the scenery list and "<place>.toc", each with its
// text copy under write_text_format, and, when the place has the merge
// shape and the folder's files (`sources`, their names) include sources of
// all three parts ("<place>_rwy", "_decal" and "_obj" as ".tgi", ".tgb",
// ".tgc" or ".qzb", ASCII case ignored), "<place>.qzb". Without them the
// merge does not run, and "<place>.qzb" is the output of a geometry file of
// the place's name (parts that come from elsewhere: ClaimMergedGeometry).
vecn<qzpath> PoiOutputFiles(const qzpath& output_folder, const qzpath& place_path,
                            const qzsimulator_scenery_place& place, const vecn<qzpath>& sources,
                            bool write_text_format);

// Claims PoiOutputFiles for the place (its definition is the claimant)
// before anything of it is written or cleaned up. False, after the counted
// line naming both (ClaimRunOutputs), when another place or source of the
// run came first with one of them: the place is then left alone.
bool ClaimPoiOutputs(const qzpath& output_folder, const qzpath& place_path, const qzsimulator_scenery_place& place,
                     const vecn<qzpath>& sources, bool write_text_format);

// Claims "<place>.qzb" for the place (its definition is the claimant) when
// WritePoiOutputs would merge into it now: the place has the merge shape
// and its three parts exist (step 3). The place's own part sources had it
// claimed before the conversions (ClaimPoiOutputs); parts that came from
// elsewhere claim it here, so that the merge never writes over another
// source's output. False, after the counted line naming both
// (ClaimRunOutputs), when another source of the run writes it: the place
// is then left alone. True when nothing is merged.
bool ClaimMergedGeometry(const qzpoi_outputs_inputs& inputs);

// The bundle path WritePoiOutputs writes (step 5); false when the output
// folder cannot name one.
bool PoiBundlePath(const qzpoi_outputs_inputs& inputs, qzpath& path);

// Packs every file of `folder` (ending in '/'; not its subfolders) into the
// bundle `bundle_path`, in sorted order, each entry named by the file's
// name; the files are read one at a time into the bundle's payload, so
// the step holds the folder's bytes about once besides the compressor's
// own memory and the compressed file. An empty file is left out silently;
// one that exists but cannot be read costs "(cannot read file '<path>'.
// errors=<n>)" and is left out. Returns the entries written, or -1 when
// the bundle could not be written (counted with ReportWriteFailure) or the
// folder could not be listed (counted with ReportListingFailure; nothing
// is written).
int64_t WriteFolderBundle(const qzconversion_context& context, const qzpath& folder, const qzpath& bundle_path);

// Counts a file that could not be deleted: raises the context's error
// counter and logs "(cannot delete file '<path>'. errors=<n>)" under the
// converter's tag. Returns the new count.
uint32_t ReportDeleteFailure(const qzconversion_context& context, const qzpath& path);
