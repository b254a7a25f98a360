#include "converter/qzplace_textures.h"

#include <cerrno>
#include <string_view>

#include "base/qzhash.h"
#include "base/qzlog_tags.h"
#include "base/qzsysfile.h"
#include "converter/qzsource_names.h"
#include "geometry/qzplace_texture_check.h"

namespace {

constexpr uint64_t kDiffuseHash = qzstringhash::ComputeBytes("diffuse", 7);
constexpr std::string_view kTerrainGround = "terrain_ground";

// The companions a "_color" texture's name stands for.
constexpr std::string_view kColorCompanions[] = {
    "_normal",       "_specular",      "_specular_alpha", "_reflection",      "_light",
    "_detail_color", "_detail_normal", "_detail_bump",    "_detail_specular", "_detail_specular_alpha",
};

constexpr std::string_view kSharedFolders[] = {
    "../../../textures_shared/ground/",         "../../../textures_shared/objects/",
    "../../../textures_shared/objects_legacy/", "../../../../textures_shared/ground/",
    "../../../../textures_shared/objects/",     "../../../../textures_shared/objects_legacy/",
};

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

vecn<qzstring8u> ListLocalImageNames(const vecn<qzstring8u>& file_names, bool convert_normals)
{
    vecn<qzstring8u> names;
    for (const qzstring8u& file_name : file_names) {
        qzstring8u extension = file_name.Right(3);
        extension.ToLower();
        if (extension != "bmp" && extension != "tif" && extension != "png" && extension != "jpg")
            continue;
        if (!convert_normals && (file_name.Find("_normal.") >= 0 || file_name.Find("_bump.") >= 0))
            continue;
        qzstring8u name = file_name.Left(file_name.Length() < 4 ? 0 : file_name.Length() - 4);
        name.ToLower();
        names.Push(static_cast<qzstring8u&&>(name));
    }
    return names;
}

void ListImageNames(const qzpath& folder, vecn<qzstring8u>& names)
{
    for (const char* pattern : {"*.bmp", "*.png", "*.tif"}) {
        // A folder that is there but cannot be read would make its textures
        // look missing: it is named with its reason. One whose path is too
        // long (the shared folders climb from deep folders) may well not be
        // there; textures missing for it are counted by the check.
        qzsysfile::qzlisting_failure failure;
        vecn<qzstring8u> found = qzsysfile::ListFileNames(folder, qzstring(pattern), false, &failure);
        if (failure.Failed()) {
            if (failure.error != ENAMETOOLONG)
                ReportListingFailure(failure);
            return;
        }
        for (qzstring8u& name : found)
            names.Push(static_cast<qzstring8u&&>(name));
    }
}

vecn<qzstring8u> ListKnownTextureNames(const vecn<qzstring8u>& local_image_names, const qzpath& source_folder,
                                       const qzstring& input_folder, const vecn<qzstring>& textures_shared)
{
    vecn<qzstring8u> names = local_image_names;
    for (std::string_view relative : kSharedFolders)
        ListImageNames(source_folder + relative, names);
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

void ReportUnusedPlaceImages(const qzconversion_context& context, const qzpath& source,
                             const vecn<qzstring8u>& local_image_names, qzxglscene& scene, vecn<qzstring>& not_used)
{
    if (source.Find("__low.") > 0)
        return;
    for (const qzstring8u& image : local_image_names) {
        if (IsImageUsedByScene(scene, image) || image.Find("__") >= 0)
            continue;
        not_used.Push(qzstring(image));
        ReportError(context, kTagConverter, "(texture '%s' is not used by any geometry. errors=%u)\n\n",
                    qzlogargs().AddString(image));
        if (context.add_unused_texture != nullptr)
            context.add_unused_texture(qzstring(image));
    }
}

void CountMissingPlaceTextures(const qzconversion_context& context, const qzstring& place_name, qzxglscene& scene,
                               const vecn<qzstring8u>& known_texture_names, bool continue_on_error)
{
    uint32_t missing = 0;
    CheckPlaceTextures(qzstring8u(place_name), scene, known_texture_names, continue_on_error, missing);
    context.counters->errors.fetch_add(missing, std::memory_order_relaxed);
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
