/*
 * Loads an exchange scene from a property file and turns it into the runtime scene. Reading runs
 * in a fixed order: the reader keeps values that fail to read, FindMisreadParts sorts them by the
 * part holding them, invalid parts are dropped with one counted report, and only then are slot
 * textures loaded and patches linked to materials. ConvertToScene then narrows names and vertices,
 * logging each element it leaves out through LogLeftOut. It converts every material before any
 * geometry, because patches need the filled exchange-to-output material remap and stable pointers
 * into the output material list.
 */
#include "geometry/qzimpexp_import.h"

#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/qzlog.h"
#include "base/qzlog_tags.h"
#include "geometry/qzxgl_validate.h"
#include "property/qz2file.h"
#include "texture/qztexture_file.h"
#include "texture/qztexture_index_names.h"

namespace {

// Every texture loaded for a material slot gets this anisotropy.
constexpr float kTextureAnisotropy = 16.0f;
// Each fixed uniform always gets exactly this many values; MakeFixedUniform pads or zeroes to
// reach it.
constexpr int kUniformValues = 4;

// All import and conversion lines of this file go through here under the exchange tag.
void LogExchange(const qzhashedname& format, const qzlogargs& args)
{
    LogMessage(true, kTagExchange, format, args);
}

// The conversion's lines for what it leaves out name the element, not the
// file, and all but one end no line: for a scene read from a file, the same
// message goes on to name the file and where the element lies in it (list
// positions from 0) and ends its line, in one message, so that no other
// thread's line comes between.
void LogLeftOut(const qzpath& source, const qzhashedname& plain, const qzhashedname& with_file, qzlogargs args,
                std::initializer_list<uint64_t> where)
{
    // An empty source means a scene built in memory, so only the element is named.
    if (source.IsEmpty()) {
        LogExchange(plain, args);
        return;
    }
    // The path comes first, then the positions in order, matching the "%s" and then the "%u"
    // placeholders of the file tail.
    args.AddPath(source);
    for (uint64_t position : where)
        args.AddUInt(position);
    LogExchange(with_file, args);
}

// The two literals are joined at compile time, so the file form is the plain message followed by
// its tail: "(geometry '%s' is not supported / no uint8 string)" plus " (in geometry file '%s':
// geometry %u)\n". The trailing arguments become the position list.
#define QZ_LOG_LEFT_OUT(source, message, added, args, ...)                                                             \
    LogLeftOut(source, qzhashedname(message), qzhashedname(message added), args, {__VA_ARGS__})

// The values of an exchange file that did not read as their kind, by the
// part that holds them (positions as in the file): a count, id or flag that
// read as something else would change the geometry without a word, so the
// part is invalid data, left out and counted like any other.
struct misread_parts {
    // Keys are list positions in the file, before anything is dropped; a pair holds the outer and
    // the inner position.
    std::map<std::pair<uint64_t, uint64_t>, std::string> patches;  // geometry, patch
    std::map<uint64_t, std::string> geometries;
    std::map<uint64_t, std::string> references;
    std::map<uint64_t, std::string> virtuals;
    std::map<std::pair<uint64_t, uint64_t>, std::string> slots;  // material, texture slot
    std::map<uint64_t, std::string> materials;                   // values of a material itself

    // The rule of the part at `key`, or none.
    template <typename Key>
    static std::string RuleOf(const std::map<Key, std::string>& rules, const Key& key)
    {
        // An empty string means the part has no misread value; every caller tests for that.
        const auto found = rules.find(key);
        return found != rules.end() ? found->second : std::string();
    }
};

misread_parts FindMisreadParts(const std::vector<qz2file_key_note>& notes)
{
    misread_parts parts;
    for (const qz2file_key_note& note : notes) {
        // Notes about values that read, or that sit in no list, name no part and are skipped.
        if (!note.unreadable || note.within.empty())
            continue;
        std::string rule = "value '" + std::string(qzstring8u(note.value).View()) + "' of '" +
                           std::string(qzstring8u(note.name).View()) + "' on line " + std::to_string(note.line) +
                           " cannot be read";
        const std::string_view list = note.within[0].first->Name().View();
        const uint64_t at = note.within[0].second;
        // Only a note nested two lists deep can blame a patch or a texture slot. A deeper note
        // under geometry_list whose inner list is not patch_list counts against the whole
        // geometry. Lists not named below are ignored.
        const bool inner = note.within.size() >= 2;
        const std::string_view inner_list = inner ? note.within[1].first->Name().View() : std::string_view();
        const uint64_t inner_at = inner ? note.within[1].second : 0;
        // The first value of a part names it.
        if (list == "geometry_list" && inner && inner_list == "patch_list")
            parts.patches.emplace(std::make_pair(at, inner_at), std::move(rule));
        else if (list == "geometry_list")
            parts.geometries.emplace(at, std::move(rule));
        else if (list == "reference_geometry_list")
            parts.references.emplace(at, std::move(rule));
        else if (list == "virtual_geometry_list")
            parts.virtuals.emplace(at, std::move(rule));
        else if (list == "material_list" && inner && inner_list == "texture_list")
            parts.slots.emplace(std::make_pair(at, inner_at), std::move(rule));
        else if (list == "material_list")
            parts.materials.emplace(at, std::move(rule));
    }
    return parts;
}

// Leaves out each texture slot holding a value that did not read, and the
// slots of a material whose own value did not (the material then gives
// its patches no texture).
void DropMisreadSlots(qzxglscene_impexp& scene, const misread_parts& misread, qzdropped_parts& dropped)
{
    // m is still the file position, because materials are never removed from the list, so it
    // matches the misread keys.
    for (uint64_t m = 0; m < scene.material_list.Count(); ++m) {
        qzxglmaterial_impexp* material = scene.material_list[m];
        if (material == nullptr)
            continue;
        const std::string whole = misread_parts::RuleOf(misread.materials, m);
        // A misread value of the material itself empties all its slots but keeps the material, so
        // patch links to it stay valid.
        if (!whole.empty()) {
            dropped.Note(material->name, whole, "material");
            material->texture_list.Clear();
            continue;
        }
        // kept is the current slot's index in the shrinking list, while s stays the file position
        // used for lookup. Slots 0, 1 and 2 with slot 1 misread: s=0 keeps (kept=1); s=1 removes
        // at 1; file slot 2 now sits at index 1 and is kept (kept=2).
        uint64_t kept = 0;
        const uint64_t count = material->texture_list.Count();
        for (uint64_t s = 0; s < count; ++s) {
            const std::string rule = misread_parts::RuleOf(misread.slots, std::make_pair(m, s));
            if (rule.empty()) {
                ++kept;
                continue;
            }
            dropped.Note(material->name, "texture slot " + std::to_string(s) + ": " + rule, "material");
            material->texture_list.RemoveAt(kept);
        }
    }
}

// Leaves out every part holding a value that did not read, every geometry
// and placement placed by a matrix that is not finite, and every patch the
// model's rules reject, with one counted line.
void DropInvalidExchangePatches(const qzconversion_context& context, qzxglscene_impexp& scene, const qzpath& path,
                                const misread_parts& misread)
{
    // Every dropped part is noted here, and Report emits the single counted line at the end.
    qzdropped_parts dropped;
    DropMisreadSlots(scene, misread, dropped);
    // The same kept/file-position scheme as for slots: geometry_list[kept] is file geometry i.
    uint64_t kept = 0;
    const uint64_t count = scene.geometry_list.Count();
    for (uint64_t i = 0; i < count; ++i) {
        qzxglgeometry_impexp& geometry = scene.geometry_list[kept];
        std::string rule = misread_parts::RuleOf(misread.geometries, i);
        if (rule.empty()) {
            // A non-null result is the rule the matrix breaks; it is consulted only when no
            // misread value already condemns the geometry.
            if (const char* matrix_rule = ValidateMatrix(geometry.matrix))
                rule = matrix_rule;
        }
        if (!rule.empty()) {
            dropped.Note(geometry.name, std::move(rule));
            scene.geometry_list.RemoveAt(kept);
            continue;
        }
        // The patch check is reached only for a kept geometry. The callback finds misread patches
        // under file geometry i, not under its shifted index.
        DropInvalidPatchList(geometry.patch_list, ExchangePatchLayout, geometry.name, dropped,
                             [&](uint64_t p) { return misread_parts::RuleOf(misread.patches, std::make_pair(i, p)); });
        ++kept;
    }
    // References and virtual geometries are judged against their own misread maps by file
    // position.
    DropUnplacedPlacements(scene.reference_geometry_list, dropped,
                           [&](uint64_t r) { return misread_parts::RuleOf(misread.references, r); });
    DropUnplacedPlacements(scene.virtual_geometry_list, dropped,
                           [&](uint64_t v) { return misread_parts::RuleOf(misread.virtuals, v); });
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
            // A slot whose file is not found is skipped, so this pass does not set its texture.
            if (!FindTextureFile(request, found))
                continue;
            // LoadTexture resolves the request again, so that one file read
            // through different spellings of its name stays one texture.
            qztexture_load_options options;
            // A slot that does not repeat is clamped: repeat_s false gives clamp_s 1.
            options.clamp_s = slot.repeat_s ? 0 : 1;
            options.clamp_t = slot.repeat_t ? 0 : 1;
            options.uv_scale = slot.uvscaling;
            options.anisotropy = kTextureAnisotropy;
            slot.texture = LoadTexture(request, options);
        }
    }
}

// Runs after the drops, so each pointer refers to a material that stays in the owned list.
void LinkMaterials(qzxglscene_impexp& scene)
{
    const uint64_t materials = scene.material_list.Count();
    for (qzxglgeometry_impexp& geometry : scene.geometry_list) {
        for (qzxglpatch_impexp& patch : geometry.patch_list) {
            // A negative id fails the first test before the cast, so the cast never sees a
            // negative number.
            const bool in_range = patch.material_id >= 0 && static_cast<uint64_t>(patch.material_id) < materials;
            patch.material = in_range ? scene.material_list[static_cast<uint64_t>(patch.material_id)] : nullptr;
        }
    }
}

// Every path pushes exactly one remap entry, so remap[m] always belongs to exchange material m.
void ConvertMaterial(const qzxglmaterial_impexp& source, const qzpath& file, uint64_t m, qzxglscene& scene,
                     vecn<int32_t>& remap)
{
    const std::optional<qzstring8u> name = source.name.TryToString8u();
    if (!name) {
        QZ_LOG_LEFT_OUT(file, "(material '%s' is not supported / no uint8 string)",
                        " (in geometry file '%s': material %u)\n", qzlogargs().AddString(source.name), m);
        remap.Push(-1);
        return;
    }
    const std::optional<qzstring8u> hint = source.shader_hint.TryToString8u();
    if (!hint) {
        QZ_LOG_LEFT_OUT(file, "(shader name hint '%s' is not supported / no uint8 string)",
                        " (in geometry file '%s': material %u)\n", qzlogargs().AddString(source.shader_hint), m);
        remap.Push(-1);
        return;
    }
    // The output position is the count before Emplace. With exchange materials A, B and C, where
    // B's name fails, remap becomes {0, -1, 1}.
    remap.Push(static_cast<int32_t>(scene.material_list.Count()));
    qzxglmaterial& material = scene.material_list.Emplace();
    material.name = *name;
    material.shader_hint = *hint;
    for (uint64_t s = 0; s < source.texture_list.Count(); ++s) {
        const qz_qztexture_index_pair_impexp& slot = source.texture_list[s];
        // Light slots are dropped without a log line.
        if (slot.channel.EqualsLiteral("light"))
            continue;
        const qztexture_index_name entry = FindTextureIndexName(slot.channel.Hash());
        // FindTextureIndexName gives an entry whose short name is "error" for a channel it does
        // not know.
        if (entry.short_name == "error") {
            QZ_LOG_LEFT_OUT(file, "(material '%s' uses unknown index name '%s' and texture '%s')\n",
                            "(in geometry file '%s': material %u, texture slot %u)\n",
                            qzlogargs().AddString(material.name).AddString(slot.channel).AddString(slot.name), m, s);
            continue;
        }
        qz_qztexture_index_pair& pair = material.texture_list.Emplace(entry, qztexture(slot.texture));
        pair.name = slot.name;
        pair.repeat_s = slot.repeat_s;
        pair.repeat_t = slot.repeat_t;
        pair.uvscaling = slot.uvscaling;
    }
    for (uint64_t u = 0; u < source.uniform_list.Count(); ++u) {
        const qz_shader_fixed_uniform_impexp& uniform = source.uniform_list[u];
        const std::optional<qzstring8u> uniform_name = uniform.uniform_name.TryToString8u();
        // Only the uniform is dropped; the material and its other uniforms stay.
        if (!uniform_name) {
            QZ_LOG_LEFT_OUT(file, "(uniform name '%s' is not supported / no uint8 string)",
                            " (in geometry file '%s': material %u, uniform %u)\n",
                            qzlogargs().AddString(uniform.uniform_name), m, u);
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
    // Each float64 component is narrowed separately, so values beyond float32 become infinities,
    // not wrapped values.
    for (double value : source.vertex_list)
        patch.vertices.Push(NarrowToFloat(value));
    patch.index_list = source.index_list;
    // The exchange id names a position in the exchange list; materials left
    // out move the others up, so the id is carried over to the new position.
    const bool in_range = source.material_id >= 0 && static_cast<uint64_t>(source.material_id) < remap.Count();
    patch.material_id = in_range ? remap[static_cast<uint64_t>(source.material_id)] : -1;
    // All materials exist before any patch is converted, so the output material list no longer
    // grows while patches hold these pointers.
    patch.material = patch.material_id >= 0 ? &scene.material_list[static_cast<uint64_t>(patch.material_id)] : nullptr;
    patch.vf_size = source.vertex_format_size;
    for (int i = 0; i < kVertexAttributeCount; ++i) {
        patch.vertex_attrib_size[i] = source.vertex_attrib_size[i];
        patch.vertex_attrib_offset[i] = source.vertex_attrib_offset[i];
    }
}

}  // namespace

// The exporter's num_vertices is not passed. The view gets vertex_list's length and its float64
// data, with the strip fields empty.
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
    // The comparisons are done in float64. NaN fails both and reaches the cast unchanged, and 1e39
    // gives +infinity.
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
    // Two values {a, b} give a, b, 0, 0. Five values fail count <= 4 and give four zeros, as do
    // none.
    for (uint64_t i = 0; i < kUniformValues; ++i)
        uniform.value_list.Push(count <= kUniformValues && i < count ? values[i] : 0.0f);
    return uniform;
}

qzxglscene_impexp LoadImpexpScene(const qzconversion_context& context, const qzpath& path)
{
    qzxglscene_impexp scene;
    qz2file file;
    file.root_type_required = true;
    // Values that do not read are taken by the reader and judged here, part
    // by part, so that one bad value costs its part, not the file.
    file.unreadable_values = qzunreadable_values::kTake;
    // On a failed load a fresh scene is returned, discarding whatever the reader filled in.
    if (!file.LoadFile(path, {&qzxglscene_impexp::GetTypeDescriptor(), &scene}, qzstring8u())) {
        LogExchange(qzhashedname("(error loading geometry '%s')\n"), qzlogargs().AddPath(path));
        return qzxglscene_impexp();
    }
    // The checks run before textures load and patches link, so dropped slots never load a texture
    // and the links see the final lists.
    DropInvalidExchangePatches(context, scene, path, FindMisreadParts(file.key_notes));
    // The path is set only on success; ConvertToScene names it in its log lines.
    scene.source_path = path;
    LoadSlotTextures(scene);
    LinkMaterials(scene);
    return scene;
}

void qzxglscene_impexp::ConvertToScene(qzxglscene& scene) const
{
    // Null materials still take a -1 entry, keeping remap aligned with exchange positions.
    vecn<int32_t> remap;  // exchange material position -> output position or -1
    remap.Reserve(material_list.Count());
    for (uint64_t m = 0; m < material_list.Count(); ++m) {
        if (material_list[m] != nullptr)
            ConvertMaterial(*material_list[m], source_path, m, scene, remap);
        else
            remap.Push(-1);
    }
    for (uint64_t g = 0; g < geometry_list.Count(); ++g) {
        const qzxglgeometry_impexp& source = geometry_list[g];
        const std::optional<qzstring8u> name = source.name.TryToString8u();
        if (!name) {
            QZ_LOG_LEFT_OUT(source_path, "(geometry '%s' is not supported / no uint8 string)",
                            " (in geometry file '%s': geometry %u)\n", qzlogargs().AddString(source.name), g);
            continue;
        }
        // A geometry dropped for its name leaves out its patches too; later geometries shift up in
        // the output list.
        qzxglgeometry* geometry = scene.geometry_list.Emplace();
        geometry->id = source.id;
        geometry->name = *name;
        geometry->matrix = source.matrix;
        for (const qzxglpatch_impexp& patch : source.patch_list) {
            // A patch without indices is left out without a log line.
            if (!patch.index_list.IsEmpty())
                ConvertPatch(patch, remap, scene, *geometry);
        }
    }
    for (uint64_t r = 0; r < reference_geometry_list.Count(); ++r) {
        const qzxglgeometry_reference_impexp& source = reference_geometry_list[r];
        const std::optional<qzstring8u> name = source.name.TryToString8u();
        const std::optional<qzstring8u> ref_name = source.ref_name.TryToString8u();
        if (!name || !ref_name) {
            QZ_LOG_LEFT_OUT(source_path, "(geometry '%s' and ref geometry '%s' is not supported / no uint8 string)",
                            " (in geometry file '%s': reference %u)\n",
                            qzlogargs().AddString(source.name).AddString(source.ref_name), r);
            continue;
        }
        // The target geometry is not linked here: the pointer stays null and only ref_id and
        // ref_name are carried.
        scene.reference_geometry_list.Emplace(*name, source.matrix, nullptr, source.ref_id, *ref_name);
    }
    for (uint64_t v = 0; v < virtual_geometry_list.Count(); ++v) {
        const qzxglgeometry_virtual_impexp& source = virtual_geometry_list[v];
        const std::optional<qzstring8u> name = source.name.TryToString8u();
        if (!name) {
            QZ_LOG_LEFT_OUT(source_path, "(virtual geometry '%s' is not supported / no uint8 string)",
                            " (in geometry file '%s': virtual geometry %u)\n", qzlogargs().AddString(source.name), v);
            continue;
        }
        // Virtual geometries keep only their name and matrix.
        qzxglgeometry_virtual& placement = scene.virtual_geometry_list.Emplace();
        placement.name = *name;
        placement.matrix = source.matrix;
    }
}
