#include "converter/qzpoi_outputs.h"

#include "base/qzlog_tags.h"
#include "base/qzreport.h"
#include "converter/qzoutput_folders.h"
#include "converter/qzsource_names.h"
#include "geometry/qzxgl_file.h"
#include "property/qz2file.h"
#include "property/qzsysfile_bundle.h"

namespace {

// The place path's file name without its extension: cut at its last '.'
// unless that is the name's first unit (the rule ReplaceExtension follows).
qzpath PlaceName(const qzpath& file_name)
{
    for (uint64_t i = file_name.Length(); i > 1; --i) {
        if (file_name[i - 1] == u'.')
            return qzpath(file_name, 0, i - 1);
    }
    return file_name;
}

// The scenery list is named after the ".tsc" by its last three characters,
// whatever stands before them.
qzpath ListFileName(const qzpath& file_name)
{
    const uint64_t keep = file_name.Length() > 3 ? file_name.Length() - 3 : 0;
    return qzpath(file_name, 0, keep) + std::string_view("tsl");
}

void WriteCultivation(const qzconversion_context& context, const qzpoi_outputs_inputs& inputs, const qzpath& place_name)
{
    cultivation& record = *inputs.cultivation_record;
    if (!record.HasContent())
        return;
    const qzpath path = inputs.output_folder + place_name + std::string_view(".toc");
    qzsimulator_scenery_cultivation& entry = inputs.place->cultivation_files.Emplace();
    entry.filename = place_name.ToString();
    entry.auto_height = false;
    entry.use_height_offset = false;
    WriteOrCount(context, path, [&] { return SaveCultivation(record, path, false); });
    if (inputs.write_text_format) {
        const qzpath text_path = TextCopyPath(path);
        WriteOrCount(context, text_path, [&] { return SaveCultivation(record, text_path, true); });
    }
}

struct place_part {
    std::string_view suffix;
    std::string_view tag;
};
constexpr place_part kPlaceParts[3] = {
    {"_rwy.qzb", kGroundPartTag}, {"_decal.qzb", kDecalPartTag}, {"_obj.qzb", kObjectPartTag}};

bool HasMergeShape(const qzsimulator_scenery_place& place)
{
    uint32_t grounds = 0, decals = 0, objects = 0;
    for (const qzsimulator_scenery_object& object : place.objects) {
        grounds += object.type == "ground" ? 1 : 0;
        decals += object.type == "decal" ? 1 : 0;
        objects += object.type == "object" ? 1 : 0;
    }
    return grounds == 1 && decals <= 1 && objects <= 1;
}

// Whether the folder's own sources (`sources`: its file names) write the
// three parts of the merge, named as the driver names their outputs: a
// geometry source's or a re-saved geometry's. Only then is "<place>.qzb"
// the place's before the conversions; without the parts it is free for a
// geometry file of the place's name, as the merge never writes it.
bool WritesMergeParts(const qzpath& output_folder, const qzpath& place_name, const vecn<qzpath>& sources)
{
    for (const place_part& part : kPlaceParts) {
        const qzpath key = LexicalPathKey(output_folder + place_name + part.suffix);
        bool written = false;
        for (uint64_t i = 0; i < sources.Count() && !written; ++i) {
            qzstring8u extension = sources[i].GetExtension();
            extension.ToLower();
            if (!IsGeometrySourceExtension(extension) && extension != "qzb")
                continue;
            qzpath destination = LowerCasedDestination(output_folder, sources[i]);
            destination.ReplaceExtension("qzb");
            written = LexicalPathKey(destination) == key;
        }
        if (!written)
            return false;
    }
    return true;
}

void ReportMergeFailure(const qzconversion_context& context, const qzpath& merged_path)
{
    qzlogargs args;
    args.AddPath(merged_path);
    ReportError(context, kTagConverter, "(cannot merge place geometry '%s'. errors=%u)\n", args);
}

// Whether the merge runs now: the place has the merge shape and its three
// parts (their paths set) exist with at least one byte.
bool MergeRuns(const qzpoi_outputs_inputs& inputs, const qzpath& place_name, qzpath (&part_paths)[3])
{
    if (!HasMergeShape(*inputs.place))
        return false;
    for (int i = 0; i < 3; ++i) {
        part_paths[i] = inputs.output_folder + place_name + kPlaceParts[i].suffix;
        if (qzsysfile::GetFileSize(part_paths[i]) <= 0)
            return false;
    }
    return true;
}

// Merges the place's ground, decal and object parts into one geometry file.
// The place and the parts change only once the merged file is in place, so
// a failure anywhere leaves a folder that the next run can merge.
void MergePlaceGeometry(const qzconversion_context& context, const qzpoi_outputs_inputs& inputs,
                        const qzpath& place_name)
{
    qzpath part_paths[3];
    if (!MergeRuns(inputs, place_name, part_paths)) {
        // A part that is there but cannot be read fails the merge; the
        // part that stopped it is the last one named.
        if (!HasMergeShape(*inputs.place))
            return;
        int last = 2;
        while (last > 0 && part_paths[last].IsEmpty())
            --last;
        if (SayWhyNotRead(part_paths[last]))
            ReportMergeFailure(context, inputs.output_folder + place_name + std::string_view(".qzb"));
        return;
    }
    const qzpath merged_path = inputs.output_folder + place_name + std::string_view(".qzb");
    qzxglscene parts[3];
    for (int i = 0; i < 3; ++i) {
        if (LoadGeometryFile(context, part_paths[i], parts[i]) != kGeometryLoaded) {
            ReportMergeFailure(context, merged_path);
            return;
        }
    }
    qzxglscene merged;
    for (int i = 0; i < 3; ++i) {
        const qzstring8u tag(kPlaceParts[i].tag);
        for (qzxglgeometry* geometry : parts[i].geometry_list) {
            if (geometry != nullptr)
                geometry->tag = tag;
        }
        for (qzxglgeometry_virtual& geometry : parts[i].virtual_geometry_list)
            geometry.tag = tag;
        merged.Merge(parts[i]);
    }
    if (!WriteOrCount(context, merged_path, [&] { return SaveGeometryFile(merged_path, merged, 1, false); })) {
        ReportMergeFailure(context, merged_path);
        return;
    }
    inputs.place->geometry = place_name.ToString8u();
    for (qzsimulator_scenery_object& object : inputs.place->objects) {
        object.geometry = qzstring8u();
        if (object.type == "object")
            object.tag = qzstring8u("0000");
    }
    for (const qzpath& part : part_paths) {
        if (!inputs.delete_file(part))
            ReportDeleteFailure(context, part);
    }
}

void WriteSceneryList(const qzconversion_context& context, const qzpoi_outputs_inputs& inputs, const qzpath& path)
{
    qzsimulator_scenery_place_simple simple = inputs.place->ConvertToSimple();
    const qzproperty_pair root{&qzsimulator_scenery_place_simple::GetTypeDescriptor(), &simple};
    qz2file file;
    WriteOrCount(context, path, [&] { return file.SaveBinary(path, root, 1, qzstring8u()); });
    if (inputs.write_text_format) {
        const qzpath text_path = TextCopyPath(path);
        WriteOrCount(context, text_path, [&] { return qz2file::SaveText(text_path, root); });
    }
}

// The bundle's name: the output folder's last name. False when the folder
// has no '/' before it (at index 1 or later).
bool BundleName(const qzpath& output_folder, qzpath& name)
{
    uint64_t end = output_folder.Length();
    while (end > 0 && output_folder[end - 1] == u'/')
        --end;
    for (uint64_t i = end; i > 1; --i) {
        if (output_folder[i - 1] == u'/') {
            name = qzpath(output_folder, i, end - i);
            return true;
        }
    }
    return false;
}

int32_t WriteBundle(const qzconversion_context& context, const qzpoi_outputs_inputs& inputs,
                    const qzpath& place_file_name)
{
    const qzpath bundle_folder(inputs.bundle_folder);
    // The file layer has said why a folder could not be made.
    qzsysfile::CreateFolderTree(bundle_folder);
    if (!qzsysfile::Exists(bundle_folder))
        return kPoiOutputsWritten;
    qzpath name;
    if (!BundleName(inputs.output_folder, name)) {
        qzlogargs args;
        args.AddPath(place_file_name);
        LogMessage(true, kTagConverter, "(poi '%s' has invalid out folder)\n", args);
        return kPoiOutputsInvalidFolder;
    }
    const qzpath bundle_path = bundle_folder + name + std::string_view(".tbf");
    const int64_t files = WriteFolderBundle(context, inputs.output_folder, bundle_path);
    if (files >= 0) {
        qzlogargs args;
        args.AddPath(name).AddPath(bundle_path).AddUInt(static_cast<uint64_t>(files));
        ReportInfo(kTagConverter, "poi '%s':  file_bundle='%s'  files=%u\n", args);
    }
    return kPoiOutputsWritten;
}

}  // namespace

vecn<qzpath> PoiOutputFiles(const qzpath& output_folder, const qzpath& place_path,
                            const qzsimulator_scenery_place& place, const vecn<qzpath>& sources, bool write_text_format)
{
    const qzpath file_name = place_path.GetFileName();
    const qzpath place_name = PlaceName(file_name);
    vecn<qzpath> files;
    const qzpath toc = output_folder + place_name + std::string_view(".toc");
    const qzpath tsl = output_folder + ListFileName(file_name);
    for (const qzpath& file : {tsl, toc}) {
        files.Push(file);
        if (write_text_format)
            files.Push(TextCopyPath(file));
    }
    if (HasMergeShape(place) && WritesMergeParts(output_folder, place_name, sources))
        files.Push(output_folder + place_name + std::string_view(".qzb"));
    return files;
}

bool ClaimPoiOutputs(const qzpath& output_folder, const qzpath& place_path, const qzsimulator_scenery_place& place,
                     const vecn<qzpath>& sources, bool write_text_format)
{
    return ClaimRunOutputs(place_path, PoiOutputFiles(output_folder, place_path, place, sources, write_text_format));
}

bool ClaimMergedGeometry(const qzpoi_outputs_inputs& inputs)
{
    const qzpath place_name = PlaceName(inputs.place_path.GetFileName());
    qzpath part_paths[3];
    if (!MergeRuns(inputs, place_name, part_paths))
        return true;
    vecn<qzpath> merged;
    merged.Push(inputs.output_folder + place_name + std::string_view(".qzb"));
    return ClaimRunOutputs(inputs.place_path, merged);
}

bool PoiBundlePath(const qzpoi_outputs_inputs& inputs, qzpath& path)
{
    qzpath name;
    if (!BundleName(inputs.output_folder, name))
        return false;
    path = qzpath(inputs.bundle_folder) + name + std::string_view(".tbf");
    return true;
}

uint32_t ReportDeleteFailure(const qzconversion_context& context, const qzpath& path)
{
    qzlogargs args;
    args.AddPath(path);
    return ReportError(context, kTagConverter, "(cannot delete file '%s'. errors=%u)\n", args);
}

int64_t WriteFolderBundle(const qzconversion_context& context, const qzpath& folder, const qzpath& bundle_path)
{
    qzsysfile::qzlisting_failure failure;
    vecn<qzpath> names = qzsysfile::ListFiles(folder, qzstring("*.*"), &failure);
    if (failure.Failed()) {
        // A bundle of what could be listed would look whole.
        ReportListingFailure(context, failure);
        return -1;
    }
    // The lock a run holds in an output folder (one outside the base output
    // folder, or the base itself) is the run's, never the place's.
    for (uint64_t i = 0; i < names.Count();) {
        if (IsLockFileName(names[i]))
            names.RemoveAt(i);
        else
            ++i;
    }
    uint64_t data_bytes = 0;
    for (const qzpath& name : names) {
        const int64_t size = qzsysfile::GetFileSize(folder + name);
        data_bytes += size > 0 ? static_cast<uint64_t>(size) : 0;
    }
    qzsysfile_bundle_writer writer(data_bytes, names.Count());
    // One entry, reused: its data buffer grows to the largest file once.
    qzsysfile_bundle_file entry;
    for (const qzpath& name : names) {
        const qzpath path = folder + name;
        const int64_t read = qzsysfile::ReadFile(path, entry.data);
        if (read == qzsysfile::kOffsetAtEnd)
            continue;  // an empty file has nothing to bundle
        if (read <= 0) {
            SayWhyNotRead(path);
            qzlogargs args;
            args.AddPath(path);
            ReportError(context, kTagConverter, "(cannot read file '%s'. errors=%u)\n", args);
            continue;
        }
        entry.filename = name.ToString8u();
        writer.AddFile(entry);
    }
    if (!WriteOrCount(context, bundle_path, [&] { return writer.Save(bundle_path); }))
        return -1;
    return static_cast<int64_t>(writer.FileCount());
}

int32_t WritePoiOutputs(const qzconversion_context& context, const qzpoi_outputs_inputs& inputs)
{
    const qzpath file_name = inputs.place_path.GetFileName();
    const qzpath place_name = PlaceName(file_name);
    WriteCultivation(context, inputs, place_name);

    const qzpath list_path = inputs.output_folder + ListFileName(file_name);
    qzlogargs args;
    args.AddPath(list_path);
    ReportInfo(kTagConverter, "  writing scenery tsl file '%s'\n", args);

    MergePlaceGeometry(context, inputs, place_name);
    WriteSceneryList(context, inputs, list_path);
    if (inputs.bundle_folder.IsEmpty())
        return kPoiOutputsWritten;
    return WriteBundle(context, inputs, file_name);
}
