#include "geometry/qzimpexp_import.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "base/qzlog.h"
#include "base/qzlog_tags.h"
#include "geometry/qzxgl_validate.h"
#include "property/qz2file.h"
#include "texture/qztexture_file.h"
#include "texture/qztexture_index_names.h"

namespace {

constexpr float kTextureAnisotropy = 16.0f;
constexpr int kUniformValues = 4;

void LogExchange(const qzhashedname& format, const qzlogargs& args)
{
    LogMessage(true, kTagExchange, format, args);
}

// Leaves out every geometry and placement placed by a matrix that is not
// finite, and every patch the model's rules reject, with one counted line.
void DropInvalidExchangePatches(const qzconversion_context& context, qzxglscene_impexp& scene, const qzpath& path)
{
    qzdropped_parts dropped;
    uint64_t kept = 0;
    const uint64_t count = scene.geometry_list.Count();
    for (uint64_t i = 0; i < count; ++i) {
        qzxglgeometry_impexp& geometry = scene.geometry_list[kept];
        if (const char* rule = ValidateMatrix(geometry.matrix)) {
            dropped.Note(geometry.name, rule);
            scene.geometry_list.RemoveAt(kept);
            continue;
        }
        DropInvalidPatchList(geometry.patch_list, ExchangePatchLayout, geometry.name, dropped);
        ++kept;
    }
    DropUnplacedPlacements(scene.reference_geometry_list, dropped);
    DropUnplacedPlacements(scene.virtual_geometry_list, dropped);
    dropped.Report(context, path);
}

void LoadSlotTextures(qzxglscene_impexp& scene)
{
    for (qzxglmaterial_impexp* material : scene.material_list) {
        if (material == nullptr)
            continue;
        for (qz_qztexture_index_pair_impexp& slot : material->texture_list) {
            const qzpath request(slot.name);
            qzpath found;
            if (!FindTextureFile(request, found))
                continue;
            // LoadTexture resolves the request again, so that one file read
            // through different spellings of its name stays one texture.
            qztexture_load_options options;
            options.clamp_s = slot.repeat_s ? 0 : 1;
            options.clamp_t = slot.repeat_t ? 0 : 1;
            options.uv_scale = slot.uvscaling;
            options.anisotropy = kTextureAnisotropy;
            slot.texture = LoadTexture(request, options);
        }
    }
}

void LinkMaterials(qzxglscene_impexp& scene)
{
    const uint64_t materials = scene.material_list.Count();
    for (qzxglgeometry_impexp& geometry : scene.geometry_list) {
        for (qzxglpatch_impexp& patch : geometry.patch_list) {
            const bool in_range = patch.material_id >= 0 && static_cast<uint64_t>(patch.material_id) < materials;
            patch.material = in_range ? scene.material_list[static_cast<uint64_t>(patch.material_id)] : nullptr;
        }
    }
}

void ConvertMaterial(const qzxglmaterial_impexp& source, qzxglscene& scene, vecn<int32_t>& remap)
{
    const std::optional<qzstring8u> name = source.name.TryToString8u();
    if (!name) {
        LogExchange(qzhashedname("(material '%s' is not supported / no uint8 string)"),
                    qzlogargs().AddString(source.name));
        remap.Push(-1);
        return;
    }
    const std::optional<qzstring8u> hint = source.shader_hint.TryToString8u();
    if (!hint) {
        LogExchange(qzhashedname("(shader name hint '%s' is not supported / no uint8 string)"),
                    qzlogargs().AddString(source.shader_hint));
        remap.Push(-1);
        return;
    }
    remap.Push(static_cast<int32_t>(scene.material_list.Count()));
    qzxglmaterial& material = scene.material_list.Emplace();
    material.name = *name;
    material.shader_hint = *hint;
    for (const qz_qztexture_index_pair_impexp& slot : source.texture_list) {
        if (slot.channel.EqualsLiteral("light"))
            continue;
        const qztexture_index_name entry = FindTextureIndexName(slot.channel.Hash());
        if (entry.short_name == "error") {
            LogExchange(qzhashedname("(material '%s' uses unknown index name '%s' and texture '%s')\n"),
                        qzlogargs().AddString(material.name).AddString(slot.channel).AddString(slot.name));
            continue;
        }
        qz_qztexture_index_pair& pair = material.texture_list.Emplace(entry, qztexture(slot.texture));
        pair.name = slot.name;
        pair.repeat_s = slot.repeat_s;
        pair.repeat_t = slot.repeat_t;
        pair.uvscaling = slot.uvscaling;
    }
    for (const qz_shader_fixed_uniform_impexp& uniform : source.uniform_list) {
        const std::optional<qzstring8u> uniform_name = uniform.uniform_name.TryToString8u();
        if (!uniform_name) {
            LogExchange(qzhashedname("(uniform name '%s' is not supported / no uint8 string)"),
                        qzlogargs().AddString(uniform.uniform_name));
            continue;
        }
        material.uniform_list.Push(
            MakeFixedUniform(*uniform_name, uniform.value_list.Data(), uniform.value_list.Count()));
    }
}

void ConvertPatch(const qzxglpatch_impexp& source, const vecn<int32_t>& remap, qzxglscene& scene,
                  qzxglgeometry& geometry)
{
    qzxglpatch& patch = geometry.patch_list.Emplace();
    patch.num_faces = source.num_faces;
    patch.vertices.Reserve(source.vertex_list.Count());
    for (double value : source.vertex_list)
        patch.vertices.Push(NarrowToFloat(value));
    patch.index_list = source.index_list;
    // The exchange id names a position in the exchange list; materials left
    // out move the others up, so the id is carried over to the new position.
    const bool in_range = source.material_id >= 0 && static_cast<uint64_t>(source.material_id) < remap.Count();
    patch.material_id = in_range ? remap[static_cast<uint64_t>(source.material_id)] : -1;
    patch.material = patch.material_id >= 0 ? &scene.material_list[static_cast<uint64_t>(patch.material_id)] : nullptr;
    patch.vf_size = source.vertex_format_size;
    for (int i = 0; i < kVertexAttributeCount; ++i) {
        patch.vertex_attrib_size[i] = source.vertex_attrib_size[i];
        patch.vertex_attrib_offset[i] = source.vertex_attrib_offset[i];
    }
}

}  // namespace

qzpatch_layout_view ExchangePatchLayout(const qzxglpatch_impexp& patch)
{
    return {patch.vertex_format_size,
            patch.vertex_list.Count(),
            patch.vertex_attrib_size,
            patch.vertex_attrib_offset,
            patch.num_faces,
            patch.index_list.Data(),
            patch.index_list.Count(),
            nullptr,
            0,
            nullptr,
            patch.vertex_list.Data()};
}

float NarrowToFloat(double value)
{
    if (value > static_cast<double>(FLT_MAX))
        return std::numeric_limits<float>::infinity();
    if (value < -static_cast<double>(FLT_MAX))
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

qz_shader_fixed_uniform MakeFixedUniform(const qzstring8u& name, const float* values, uint64_t count)
{
    qz_shader_fixed_uniform uniform;
    uniform.uniform_name = name;
    for (uint64_t i = 0; i < kUniformValues; ++i)
        uniform.value_list.Push(count <= kUniformValues && i < count ? values[i] : 0.0f);
    return uniform;
}

qzxglscene_impexp LoadImpexpScene(const qzconversion_context& context, const qzpath& path)
{
    qzxglscene_impexp scene;
    qz2file file;
    file.root_type_required = true;
    if (!file.LoadFile(path, {&qzxglscene_impexp::GetTypeDescriptor(), &scene}, qzstring8u())) {
        LogExchange(qzhashedname("(error loading geometry '%s')\n"), qzlogargs().AddPath(path));
        return qzxglscene_impexp();
    }
    DropInvalidExchangePatches(context, scene, path);
    LoadSlotTextures(scene);
    LinkMaterials(scene);
    return scene;
}

void qzxglscene_impexp::ConvertToScene(qzxglscene& scene) const
{
    vecn<int32_t> remap;  // exchange material position -> output position or -1
    remap.Reserve(material_list.Count());
    for (const qzxglmaterial_impexp* material : material_list) {
        if (material != nullptr)
            ConvertMaterial(*material, scene, remap);
        else
            remap.Push(-1);
    }
    for (const qzxglgeometry_impexp& source : geometry_list) {
        const std::optional<qzstring8u> name = source.name.TryToString8u();
        if (!name) {
            LogExchange(qzhashedname("(geometry '%s' is not supported / no uint8 string)"),
                        qzlogargs().AddString(source.name));
            continue;
        }
        qzxglgeometry* geometry = scene.geometry_list.Emplace();
        geometry->id = source.id;
        geometry->name = *name;
        geometry->matrix = source.matrix;
        for (const qzxglpatch_impexp& patch : source.patch_list) {
            if (!patch.index_list.IsEmpty())
                ConvertPatch(patch, remap, scene, *geometry);
        }
    }
    for (const qzxglgeometry_reference_impexp& source : reference_geometry_list) {
        const std::optional<qzstring8u> name = source.name.TryToString8u();
        const std::optional<qzstring8u> ref_name = source.ref_name.TryToString8u();
        if (!name || !ref_name) {
            LogExchange(qzhashedname("(geometry '%s' and ref geometry '%s' is not supported / no uint8 string)"),
                        qzlogargs().AddString(source.name).AddString(source.ref_name));
            continue;
        }
        scene.reference_geometry_list.Emplace(*name, source.matrix, nullptr, source.ref_id, *ref_name);
    }
    for (const qzxglgeometry_virtual_impexp& source : virtual_geometry_list) {
        const std::optional<qzstring8u> name = source.name.TryToString8u();
        if (!name) {
            LogExchange(qzhashedname("(virtual geometry '%s' is not supported / no uint8 string)"),
                        qzlogargs().AddString(source.name));
            continue;
        }
        qzxglgeometry_virtual& placement = scene.virtual_geometry_list.Emplace();
        placement.name = *name;
        placement.matrix = source.matrix;
    }
}
