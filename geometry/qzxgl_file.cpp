/*
 * Reads and writes geometry scene files and their scene summaries. A load first checks the file
 * size to tell a missing file from a failing one. It then reads into a temporary scene that is
 * cleaned, resolved and merged into the caller's scene only after the whole file has parsed.
 * Saving hands the scene to the property-file writer in text or binary form. The summary's path
 * and stored name are derived from the geometry path.
 */
#include "geometry/qzxgl_file.h"

#include "base/qzlog.h"
#include "base/qzlog_tags.h"
#include "base/qzreport.h"
#include "base/qzsysfile.h"
#include "geometry/qzxgl_validate.h"
#include "property/qz2file.h"

namespace {

// Room a typical file fills without regrowing a list.
constexpr uint64_t kReserveGeometries = 1024;
constexpr uint64_t kReserveMaterials = 1024;
constexpr uint64_t kReserveReferences = 512;
constexpr uint64_t kReserveVirtuals = 4096;

qzproperty_pair Root(const qzxglscene& scene)
{
    // The writers only read the object.
    return {&qzxglscene::GetTypeDescriptor(), const_cast<qzxglscene*>(&scene)};
}

}  // namespace

bool SaveGeometryFile(const qzpath& path, const qzxglscene& scene, uint8_t mode, bool as_text)
{
    if (as_text)
        return qz2file::SaveText(path, Root(scene));
    qz2file file;
    return file.SaveBinary(path, Root(scene), mode, qzstring8u());
}

int32_t LoadGeometryFile(const qzconversion_context& context, const qzpath& path, qzxglscene& scene)
{
    // A size below 1 covers both a missing file and an empty one; SayWhyNotRead decides which of
    // the two messages follows.
    if (qzsysfile::GetFileSize(path) < 1) {
        // A file that is there but cannot be opened is not missing: its
        // reason, then the line of a geometry that could not be loaded.
        if (SayWhyNotRead(path)) {
            LogMessage(true, kTagModel, qzhashedname("(error loading geometry '%s')\n"), qzlogargs().AddPath(path));
            return kGeometryLoadFailed;
        }
        LogMessage(true, kTagModel, qzhashedname("(geometry '%s' not found)\n"), qzlogargs().AddPath(path));
        return kGeometryNotFound;
    }
    // ReadGeometryFile gives only 1 or -1, so `<= 0` catches every failure.
    if (ReadGeometryFile(context, path, scene) <= 0) {
        LogMessage(true, kTagModel, qzhashedname("(error loading geometry '%s')\n"), qzlogargs().AddPath(path));
        return kGeometryLoadFailed;
    }
    return kGeometryLoaded;
}

int32_t ReadGeometryFile(const qzconversion_context& context, const qzpath& path, qzxglscene& scene)
{
    // Loading into a separate scene keeps `scene` untouched when LoadFile fails; Merge later
    // empties `loaded`, so its destruction deletes none of the moved geometries.
    qzxglscene loaded;
    loaded.geometry_list.Reserve(kReserveGeometries);
    loaded.material_list.Reserve(kReserveMaterials);
    loaded.reference_geometry_list.Reserve(kReserveReferences);
    loaded.virtual_geometry_list.Reserve(kReserveVirtuals);
    qz2file file;
    file.root_type_required = true;
    if (!file.LoadFile(path, {&qzxglscene::GetTypeDescriptor(), &loaded}, qzstring8u()))
        return -1;
    DropInvalidPatches(context, loaded, path);
    // References are resolved while the ids are still the file's own, before Merge shifts the
    // geometry ids and ref_ids.
    loaded.ResolveReferences();
    // The uv scales are not stored, so they are rebuilt from the loaded texture slots.
    for (qzxglmaterial& material : loaded.material_list)
        material.UpdateUvScales();
    scene.Merge(loaded);
    return 1;
}

bool SaveSceneInfo(const qzpath& geometry_path, qzxglscene_info& info)
{
    qzpath stem = geometry_path.GetFileName();
    stem.ReplaceExtension("qzi");
    // Example: "dir/house.qzb" gives "house.qzb", then "house.qzi"; cutting 4 characters removes
    // ".qzi" and leaves "house".
    stem.Resize(stem.Length() - 4);
    info.filename = stem.ToString();
    qzpath path = geometry_path;
    // The summary path keeps the geometry file's folder; only the extension changes.
    path.ReplaceExtension("qzi");
    return qz2file::SaveText(path, {&qzxglscene_info::GetTypeDescriptor(), &info});
}
