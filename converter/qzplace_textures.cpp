#include "converter/qzplace_textures.h"

#include <cerrno>
#include <string_view>

#include "base/qzhash.h"
#include "base/qzlog_tags.h"
#include "base/qzsysfile.h"
#include "converter/qzsource_names.h"
#include "geometry/qzimpexp_import.h"
#include "geometry/qznodedoc_geometry.h"
#include "property/qz2file.h"
#include "property/qzregister.h"
#include "texture/qztexture_plan.h"
#include "geometry/qzplace_texture_check.h"

namespace {

// An exchange file as the image check reads it: its materials alone. The
// reader walks over the geometry lists without reading their numbers, which
// are nearly all of a file's bytes.
struct qzxglscene_impexp_materials {
    vecn_owned<qzxglmaterial_impexp> material_list;
    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzxglscene_impexp_materials, "qzxglscene_impexp_materials",
                   qzfield("material_list", &self::material_list))

constexpr uint64_t kDiffuseHash = qzstringhash::ComputeBytes("diffuse", 7);
constexpr std::string_view kTerrainGround = "terrain_ground";

// The companions a "_color" texture's name stands for.
constexpr std::string_view kColorCompanions[] = {
    "_normal",       "_specular",      "_specular_alpha", "_reflection",      "_light",
    "_detail_color", "_detail_normal", "_detail_bump",    "_detail_specular", "_detail_specular_alpha",
};

// The shared folders, below a "textures_shared" folder three and four
// levels above the source folder.
constexpr std::string_view kSharedLevels[] = {"../../../", "../../../../"};
constexpr std::string_view kSharedRoot = "textures_shared";
constexpr std::string_view kSharedFolders[] = {"/ground/", "/objects/", "/objects_legacy/"};

// `name` less its last `n` units equals `image` less its last `m` bytes
// followed by `suffix` (empty for none).
bool StemEquals(const qzstring& name, uint64_t n, const qzstring8u& image, uint64_t m, std::string_view suffix)
{
    const uint64_t name_stem = name.Length() - n;
    const uint64_t image_stem = image.Length() - m;
    if (name_stem + suffix.size() != image_stem)
        return false;
    for (uint64_t i = 0; i < name_stem; ++i) {
        if (name[i] != static_cast<char16_t>(static_cast<unsigned char>(image[i])))
            return false;
    }
    for (uint64_t i = 0; i < suffix.size(); ++i) {
        if (image[name_stem + i] != suffix[i])
            return false;
    }
    return true;
}

bool SlotUsesImage(const qzstring& name, const qzstring8u& image)
{
    if (name == image)
        return true;
    if (name.EndsWith("_normal") && image.EndsWith("_bump"))
        return StemEquals(name, 7, image, 5, "");
    if (name.EndsWith("_specular") && image.EndsWith("_specular_alpha"))
        return StemEquals(name, 9, image, 15, "");
    if (name.EndsWith("_color")) {
        for (std::string_view suffix : kColorCompanions) {
            if (StemEquals(name, 6, image, 0, suffix))
                return true;
        }
    }
    return false;
}

const qzxglmaterial* MaterialOf(const qzxglscene& scene, const qzxglpatch& patch)
{
    if (patch.material_id < 0 || static_cast<uint64_t>(patch.material_id) >= scene.material_list.Count())
        return nullptr;
    return &scene.material_list[static_cast<uint64_t>(patch.material_id)];
}

bool HasDiffuseSlot(const qzxglmaterial* material)
{
    if (material == nullptr)
        return false;
    for (const qz_qztexture_index_pair& slot : material->texture_list) {
        if (slot.index_name.hash == kDiffuseHash)
            return true;
    }
    return false;
}

}  // namespace

bool GetLocalImageName(const qzstring8u& file_name, bool convert_normals, qzstring8u& name)
{
    qzstring8u extension = file_name.Right(3);
    extension.ToLower();
    if (extension != "bmp" && extension != "tif" && extension != "png" && extension != "jpg")
        return false;
    if (!convert_normals && (file_name.Find("_normal.") >= 0 || file_name.Find("_bump.") >= 0))
        return false;
    name = file_name.Left(file_name.Length() < 4 ? 0 : file_name.Length() - 4);
    name.ToLower();
    return true;
}

vecn<qzstring8u> ListLocalImageNames(const vecn<qzstring8u>& file_names, bool convert_normals)
{
    vecn<qzstring8u> names;
    for (const qzstring8u& file_name : file_names) {
        qzstring8u name;
        if (GetLocalImageName(file_name, convert_normals, name))
            names.Push(static_cast<qzstring8u&&>(name));
    }
    return names;
}

void ListImageNames(const qzpath& folder, vecn<qzstring8u>& names)
{
    // One listing for the three kinds: the shared folders often lie in big
    // folders (a home folder), and each look-up of one that is not there
    // reads the folder above it.
    // A folder that is there but cannot be read would make its textures
    // look missing: it is named with its reason. One whose path is too
    // long (the shared folders climb from deep folders) may well not be
    // there; textures missing for it are counted by the check.
    qzsysfile::qzlisting_failure failure;
    vecn<vecn<qzstring8u>> found =
        qzsysfile::ListFileNamesByPattern(folder, {"*.bmp", "*.png", "*.tif"}, false, &failure);
    if (failure.Failed()) {
        if (failure.error != ENAMETOOLONG)
            ReportListingFailure(failure);
        return;
    }
    for (vecn<qzstring8u>& kind : found) {
        for (qzstring8u& name : kind)
            names.Push(static_cast<qzstring8u&&>(name));
    }
}

vecn<qzstring8u> ListKnownTextureNames(const vecn<qzstring8u>& local_image_names, const qzpath& source_folder,
                                       const qzstring& input_folder, const vecn<qzstring>& textures_shared)
{
    vecn<qzstring8u> names = local_image_names;
    for (std::string_view level : kSharedLevels) {
        // Most sources have no "textures_shared" above them: one look-up
        // tells so for its three folders, each of which would read the
        // folder above once more to find it under another case.
        const qzpath root = source_folder + level + kSharedRoot;
        if (qzsysfile::IsSurelyAbsent(root))
            continue;
        for (std::string_view shared : kSharedFolders)
            ListImageNames(root + shared, names);
    }
    for (const qzstring& entry : textures_shared)
        ListImageNames(qzpath(input_folder + entry), names);
    for (qzstring8u& name : names)
        name.ToLower();
    return names;
}

bool IsImageUsedByScene(qzxglscene& scene, const qzstring8u& image)
{
    for (qzxglmaterial& material : scene.material_list) {
        for (qz_qztexture_index_pair& slot : material.texture_list) {
            if (SlotUsesImage(slot.GetName(), image))
                return true;
        }
    }
    return false;
}

void ReportUnusedFolderImages(const qzconversion_context& context, const qzpath& folder, const vecn<qzstring8u>& unused,
                              vecn<qzstring>& not_used)
{
    for (const qzstring8u& image : unused) {
        const qzstring name(image);
        // One image, one finding a folder: every geometry file of the
        // folder would find it again, and an image of two extensions has
        // one name.
        bool reported = image.Find("__") >= 0;
        for (uint64_t i = 0; !reported && i < not_used.Count(); ++i)
            reported = not_used[i] == name;
        if (reported)
            continue;
        not_used.Push(name);
        ReportError(context, kTagConverter, "(texture '%s' is not used by any geometry. errors=%u)\n\n",
                    qzlogargs().AddString(image));
        LogMessage(true, kTagConverter,
                   "(texture '%s' is not used by any geometry of folder '%s', so it is not converted)\n",
                   qzlogargs().AddString(image).AddPath(folder));
        if (context.add_unused_texture != nullptr)
            context.add_unused_texture(name, folder);
    }
}

void ReportUnusedPlaceImages(const qzconversion_context& context, const qzpath& source,
                             const vecn<qzstring8u>& local_image_names, qzxglscene& scene, vecn<qzstring>& not_used)
{
    if (source.Find("__low.") > 0)
        return;
    vecn<qzstring8u> unused;
    for (const qzstring8u& image : local_image_names) {
        if (!IsImageUsedByScene(scene, image))
            unused.Push(image);
    }
    ReportUnusedFolderImages(context, source.GetFolder(), unused, not_used);
}

bool ReadSourceMaterials(const qzconversion_context& context, const qzpath& path, qzxglscene& scene,
                         const qzfile_document_keys& keys)
{
    qzconversion_counters dropped;
    qzconversion_context quiet = context;
    quiet.counters = &dropped;
    quiet.step_errors = nullptr;
    qzlog_held lines;
    const qzlog_hold hold(lines);
    // The extension picks the reader as the conversion's does ("tgi"
    // exactly).
    if (path.GetExtension() == qzstring8u("tgi")) {
        qzxglscene_impexp_materials materials;
        qz2file file;
        // The geometry lists are keys the materials-only record does not
        // know: their lines would be made for nothing (every up-to-date
        // file of an "xref" folder is read so on every run).
        file.key_lines = false;
        if (!file.LoadFile(path, {&qzxglscene_impexp_materials::GetTypeDescriptor(), &materials}, qzstring8u()))
            return false;
        qzxglscene_impexp exchange;
        exchange.material_list = static_cast<vecn_owned<qzxglmaterial_impexp>&&>(materials.material_list);
        exchange.ConvertToScene(scene);
        return true;
    }
    return LoadQzfileGeometry(quiet, path, scene, keys) > 0;
}

vecn<qzstring8u> FindImagesNoSourceUses(const qzconversion_context& context, const vecn<qzpath>& sources,
                                        const vecn<qzstring8u>& images, const qzfile_document_keys& keys)
{
    vecn<qzstring8u> unused = images;
    for (uint64_t s = 0; s < sources.Count() && !unused.IsEmpty(); ++s) {
        qzxglscene scene;
        (void)ReadSourceMaterials(context, sources[s], scene, keys);
        for (uint64_t i = 0; i < unused.Count();) {
            if (IsImageUsedByScene(scene, unused[i]))
                unused.RemoveAt(i);
            else
                ++i;
        }
    }
    return unused;
}

void CountMissingPlaceTextures(const qzconversion_context& context, const qzstring& place_name, qzxglscene& scene,
                               const vecn<qzstring8u>& known_texture_names, bool continue_on_error,
                               const vecn<qzwithheld_place_image>* withheld)
{
    uint32_t missing = 0;
    CheckPlaceTextures(qzstring8u(place_name), scene, known_texture_names, continue_on_error, missing, withheld);
    context.counters->errors.fetch_add(missing, std::memory_order_relaxed);
}

namespace {

// The texture of an image that no settings entry matches, where an earlier
// run may have left one: ".ttx", or ".ttc" for some types.
bool HasNewerTexture(const qzfolder_image_fates& folder, const qzpath& source, const qzpath& destination)
{
    qzsysfile::qzfile_times read;
    (void)qzsysfile::GetFileTimes(source, read);
    const uint64_t source_time = read.change;
    for (const char* extension : {"ttx", "ttc"}) {
        qzpath texture = destination;
        texture.ReplaceExtension(extension);
        if (folder.outputs->GetLastWriteTime(texture) > source_time)
            return true;
    }
    return false;
}

// Why the image `name` (its fate as the drivers will decide it) gets no
// texture in this run; empty when it does (converted, or, unless
// `whatever_outputs`, its texture is up to date).
qzstring8u WithheldReason(const qzfolder_image_fates& folder, const qzpath& name, bool whatever_outputs)
{
    const qzpath source = folder.folder + name;
    const qzpath destination = LowerCasedDestination(folder.out_folder, name);
    const qzstring8u image = PatternSubject(name);
    const qz_config_texture_settings* settings = folder.planner->Match(name);
    qzstring8u reason;
    if (settings == nullptr) {
        if (!whatever_outputs && HasNewerTexture(folder, source, destination))
            return reason;
        reason.Append("no texture setting's pattern matches its image '");
        reason.Append(image.View());
        reason.Append("'");
        return reason;
    }
    const qztexture_plan plan = PlanTexture(source, destination, *settings);
    if (folder.skips_double_underscore && name.Length() >= 2 && name[0] == u'_' && name[1] == u'_') {
        reason.Append("its image '");
        reason.Append(image.View());
        reason.Append("' begins with '__', which is not converted");
    } else if (!plan.writes) {
        reason.Append("its image '");
        reason.Append(image.View());
        reason.Append("' is an alpha part or a preview, not a texture of its own");
    } else if (!plan.queued) {
        reason.Append("its image '");
        reason.Append(image.View());
        reason.Append("' is a normal map and its texture setting's convert_normals is false");
    } else {
        return reason;  // converted, or up to date
    }
    qzsysfile::qzfile_times read;
    if (!whatever_outputs && plan.writes && qzsysfile::GetFileTimes(source, read) &&
        folder.outputs->GetLastWriteTime(plan.destination) > read.change)
        return qzstring8u();
    return reason;
}

// Why a normal or bump image is no texture of the place when the pair's
// convert_normals is off: its texture, made now or earlier, is never among
// the place's names, so the reason holds whatever the output folder holds.
qzstring8u LeftOutNormalMapReason(const qzfolder_image_fates& folder, const qzpath& name)
{
    qzstring8u reason = WithheldReason(folder, name, true);
    if (!reason.IsEmpty())
        return reason;
    // Converted by a later setting that turns convert_normals on: the place
    // still goes by the first one.
    reason.Append("its image '");
    reason.Append(PatternSubject(name).View());
    reason.Append("' is a normal map and the pair's first texture setting's convert_normals is false");
    return reason;
}

}  // namespace

vecn<qzwithheld_place_image> ListWithheldPlaceImages(const qzfolder_image_fates& folder)
{
    vecn<qzwithheld_place_image> withheld;
    vecn<qzstring8u> textured;  // names with at least one image that gets its texture
    for (const qzpath& name : *folder.names) {
        const qzstring8u subject = PatternSubject(name);
        qzstring8u local;
        if (!GetLocalImageName(subject, true, local))
            continue;
        qzstring8u kept;
        const bool left_out = !GetLocalImageName(subject, folder.convert_normals, kept);
        qzstring8u reason = left_out ? LeftOutNormalMapReason(folder, name) : WithheldReason(folder, name, false);
        if (reason.IsEmpty()) {
            textured.Push(local);
            continue;
        }
        bool listed = false;
        for (const qzwithheld_place_image& entry : withheld)
            listed = listed || entry.name == local;
        if (!listed)
            withheld.Push(qzwithheld_place_image{local, reason});
    }
    // A name is withheld only when none of its images is textured.
    for (uint64_t i = 0; i < withheld.Count();) {
        bool found = false;
        for (const qzstring8u& name : textured)
            found = found || name == withheld[i].name;
        if (found)
            withheld.RemoveAt(i);
        else
            ++i;
    }
    // An image of a kind whose name is no texture name of the place (".tga",
    // ".dds", ...) may well get its texture, but the slot it was meant for
    // is missing all the same: said for a name no other image accounts for.
    for (const qzpath& name : *folder.names) {
        const qzstring8u subject = PatternSubject(name);
        qzstring8u local;
        if (GetLocalImageName(subject, true, local))
            continue;
        qzstring8u extension = name.GetExtension();
        extension.ToLower();
        // The subject is cut at its longest: its end must be the extension.
        if (!IsImageExtension(extension) || subject.Length() <= extension.Length() ||
            subject[subject.Length() - extension.Length() - 1] != '.')
            continue;
        local = subject.Left(subject.Length() - extension.Length() - 1);
        local.ToLower();
        bool listed = false;
        for (const qzwithheld_place_image& entry : withheld)
            listed = listed || entry.name == local;
        for (const qzstring8u& other : textured)
            listed = listed || other == local;
        if (listed)
            continue;
        qzstring8u reason("its image '");
        reason.Append(subject.View());
        reason.Append("' is not a png, bmp, tif or jpg image, the only kinds a place takes its texture names from");
        withheld.Push(qzwithheld_place_image{local, reason});
    }
    return withheld;
}

vecn<qzstring8u> WithoutWithheld(const vecn<qzstring8u>& names, const vecn<qzwithheld_place_image>* withheld)
{
    if (withheld == nullptr || withheld->IsEmpty())
        return names;
    vecn<qzstring8u> kept;
    for (const qzstring8u& name : names) {
        bool found = false;
        for (const qzwithheld_place_image& entry : *withheld)
            found = found || entry.name == name;
        if (!found)
            kept.Push(name);
    }
    return kept;
}

void RenameBumpNormalSlots(qzxglscene& scene)
{
    for (qzxglmaterial& material : scene.material_list) {
        for (qz_qztexture_index_pair& slot : material.texture_list) {
            if (slot.index_name.short_name != "normal")
                continue;
            const qzstring old_name = slot.GetName();
            if (old_name.EndsWith("_bump")) {
                qzstring renamed(old_name.Length() - 5, old_name.Data());
                renamed.Append("_normal");
                slot.name = renamed;
                ReportInfo(kTagConverter, "    rename normal material from '%s' to '%s'\n",
                           qzlogargs().AddString(old_name).AddString(renamed));
            }
            break;
        }
    }
}

void RemoveDoubleAndTerrainDiffuseSlots(qzxglscene& scene)
{
    for (qzxglmaterial& material : scene.material_list)
        material.RemoveDoubleIndexNames();
    for (qzxglmaterial& material : scene.material_list) {
        if (material.shader_hint.View() == kTerrainGround)
            material.RemoveTexture(kDiffuseHash);
    }
}

void CheckPlacePatches(const qzconversion_context& context, const qzstring& place_name, qzxglscene& scene)
{
    static const qzstring8u kNoName;
    for (qzxglgeometry* geometry : scene.geometry_list) {
        if (geometry == nullptr)
            continue;
        vecn<qzxglpatch> kept;
        for (qzxglpatch& patch : geometry->patch_list) {
            const qzxglmaterial* material = MaterialOf(scene, patch);
            const qzstring8u& material_name = material != nullptr ? material->name : kNoName;
            const bool texcoords = patch.HasAttribute(kAttributeTexcoord0);
            const bool diffuse = HasDiffuseSlot(material);
            const auto report = [&](const qzhashedname& format) {
                ReportError(context, kTagConverter, format,
                            qzlogargs()
                                .AddString(place_name)
                                .AddString(geometry->name)
                                .AddString(material_name)
                                .AddUInt(patch.num_faces));
            };
            bool deleted = false;
            if (material == nullptr || material->texture_list.IsEmpty()) {
                report(qzhashedname(
                    "(place '%s' -> geometry '%s' tries to use material '%s' but has no textures. patch has %u "
                    "faces. deleting patch. errors=%u)\n"));
                deleted = true;
            }
            if (!texcoords && diffuse) {
                report(qzhashedname(
                    "(place '%s' -> geometry '%s' tries to use material '%s' but has no texture coordinates. "
                    "patch has %u faces. deleting patch. errors=%u)\n"));
                deleted = true;
            } else if (texcoords && !diffuse &&
                       (material == nullptr || material->shader_hint.View() != kTerrainGround)) {
                report(qzhashedname(
                    "(place '%s' -> geometry '%s' tries to use material '%s' but has no diffuse texture. patch "
                    "has %u faces. deleting patch. errors=%u)\n"));
                deleted = true;
            }
            if (!deleted)
                kept.Push(static_cast<qzxglpatch&&>(patch));
        }
        geometry->patch_list.Swap(kept);
    }
}

void RemoveNormalMaps(qzxglscene& scene)
{
    for (qzxglmaterial& material : scene.material_list) {
        uint64_t i = 0;
        while (i < material.texture_list.Count()) {
            qz_qztexture_index_pair& slot = material.texture_list[i];
            if (slot.index_name.short_name != "normal") {
                ++i;
                continue;
            }
            ReportInfo(kTagConverter, "removing normal map '%s' from material\n",
                       qzlogargs().AddString(slot.GetName()));
            const uint64_t last = material.texture_list.Count() - 1;
            if (i != last)
                slot = static_cast<qz_qztexture_index_pair&&>(material.texture_list[last]);
            material.texture_list.RemoveLast();
        }
    }
}
