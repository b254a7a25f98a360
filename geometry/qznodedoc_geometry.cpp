/*
 * Loads a node document in text, enciphered or binary form, chosen by extension, and builds a
 * local scene from it that is merged into the caller's scene only at the end. Geometries and their
 * patches are read first. Each patch's material id, generated name and position are recorded in a
 * patch_entry, so that material nodes read afterwards attach only to the patches that use them.
 * References resolve against the geometry ids of the same document, and virtual geometries carry
 * only a name and a matrix. Lenient reads count misses on the document; the count is logged once
 * before the emptiness check, DropInvalidPatches and the merge.
 */
#include "geometry/qznodedoc_geometry.h"

#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/qzlog.h"
#include "base/qzlog_tags.h"
#include "base/qzreport.h"
#include "base/qzsysfile.h"
#include "geometry/qzimpexp_import.h"
#include "geometry/qzxgl_validate.h"
#include "texture/qztexture_registry.h"

namespace {

// Computes the 64-bit key that a child lookup takes from its name; being constexpr, it lets
// kOptionalAttributes be built at compile time.
constexpr uint64_t Key(std::string_view name)
{
    return qzstringhash::ComputeBytes(name.data(), name.size());
}

// The optional attributes: size key, offset key, attribute index.
struct attribute_keys {
    uint64_t size, offset;
    int index;
};
// Only these seven attributes are optional; the coordinate attribute is always read by ReadPatch,
// outside this table.
constexpr attribute_keys kOptionalAttributes[] = {
    {Key("vf_normalsize"), Key("vf_normaloffset"), kAttributeNormal},
    {Key("vf_colorsize"), Key("vf_coloroffset"), kAttributeColor},
    {Key("vf_weightssize"), Key("vf_weightsoffset"), kAttributeWeights},
    {Key("vf_texcoord0size"), Key("vf_texcoord0offset"), kAttributeTexcoord0},
    {Key("vf_texcoord1size"), Key("vf_texcoord1offset"), kAttributeTexcoord1},
    {Key("vf_texcoord2size"), Key("vf_texcoord2offset"), kAttributeTexcoord2},
    {Key("vf_texcoord3size"), Key("vf_texcoord3offset"), kAttributeTexcoord3},
};

// AddReflection tries these in this order, and the first that exists beside the document wins.
constexpr const char* kReflectionExtensions[] = {".bmp", ".tif", ".png", ".ttx"};

// A patch's place, recorded when it is read: its material id, its name and
// where it lies in the local scene.
struct patch_entry {
    int32_t material_id;
    qzstring8u name;
    // Indices into local.geometry_list and into that geometry's patch_list; they are checked
    // again, together with the name, when materials are assigned.
    uint64_t geometry;
    uint64_t patch;
};

// Every message goes under kTagExchange; `error` is passed straight through to LogMessage.
void LogExchange(bool error, const qzhashedname& format, const qzlogargs& args)
{
    LogMessage(error, kTagExchange, format, args);
}

// "matrix" when such a child exists (of another kind: a miss, identity),
// else "m_matrix" likewise, else identity.
qzmatrix4d ReadMatrix(const qzfile_node_ref& node)
{
    // The default value is returned when neither child is present or when the read of "m_matrix"
    // fails.
    qzmatrix4d matrix;
    // Presence is tested first, so that only the chosen child is read and an absent "matrix" falls
    // through to "m_matrix".
    if (node.Child(Key("matrix")).node) {
        node.GetChildMatrix4d(Key("matrix"), matrix);
    } else if (node.Child(Key("m_matrix")).node) {
        float values[16];
        // The float form is copied element by element into the double matrix, and only when the
        // read succeeds.
        if (node.GetChildMatrix4f(Key("m_matrix"), values)) {
            for (int i = 0; i < 16; ++i)
                matrix.m[i] = values[i];
        }
    }
    return matrix;
}

// The "string8" child's text; empty, and a miss with `count_miss`, without one.
qzstring ChildString(const qzfile_node_ref& node, uint64_t key, bool count_miss)
{
    qzstring text;
    // The miss is counted here, and only when `count_miss` is set.
    if (!node.TryGetChildString(key, text) && count_miss)
        node.document->AddMiss();
    return text;
}

void ReadPatch(const qzfile_node_ref& node, qzxglpatch& patch)
{
    // The values read into `unused` are discarded. nverts goes through GetChildInt32, while
    // nindices and nstripindices go through TryGetChildInt32.
    int32_t unused = 0;
    node.GetChildInt32(Key("nverts"), unused);
    patch.num_faces = static_cast<uint32_t>(node.ChildInt32(Key("nfaces")));
    node.TryGetChildInt32(Key("nindices"), unused);
    node.TryGetChildInt32(Key("nstripindices"), unused);
    node.GetChildInt32(Key("vf_size"), patch.vf_size);
    node.GetChildInt32(Key("vf_coordsize"), patch.vertex_attrib_size[kAttributeCoord]);
    node.GetChildInt32(Key("vf_coordoffset"), patch.vertex_attrib_offset[kAttributeCoord]);
    // An offset is read only when its size key is present; an attribute without one keeps the size
    // and offset the patch already held.
    for (const attribute_keys& keys : kOptionalAttributes) {
        if (node.TryGetChildInt32(keys.size, patch.vertex_attrib_size[keys.index]))
            node.GetChildInt32(keys.offset, patch.vertex_attrib_offset[keys.index]);
    }
    // Normalises every attribute, the coordinate included: a size below 1 or a negative offset
    // means absent and is stored as size 0, offset -1. Example: size 3 with offset -4 becomes 0,
    // -1.
    for (int i = 0; i < kVertexAttributeCount; ++i) {
        if (patch.vertex_attrib_size[i] < 1 || patch.vertex_attrib_offset[i] < 0) {
            patch.vertex_attrib_size[i] = 0;
            patch.vertex_attrib_offset[i] = -1;
        }
    }
    // Whatever the kind, the bytes are float32 values; a ragged tail is not
    // a value.
    vecn<uint8_t> bytes;
    if (node.GetBytes(Key("vertices"), bytes)) {
        // Example: 26 bytes give 6 floats, and the last 2 bytes are dropped.
        const uint64_t count = bytes.Count() / sizeof(float);
        patch.vertices.Resize(count);
        // The copy is skipped for zero values, so an empty vector's Data() is never handed to
        // memcpy.
        if (count != 0)
            std::memcpy(patch.vertices.Data(), bytes.Data(), count * sizeof(float));
    }
    node.Child(Key("indices")).GetIndexList(patch.index_list);
    // Strip indices are read only when the plain index list came back empty.
    if (patch.index_list.IsEmpty())
        node.Child(Key("stripindices")).GetIndexList(patch.strip_index_list);
}

// The narrowed, lower-cased name a slot's texture is registered under: the
// file name of folder + name without its extension.
qzstring8u TextureName(const qzpath& folder, const qzstring& name)
{
    // Folder and name are joined before taking the file name, so any folders inside `name` are
    // dropped as well.
    const qzpath file = (folder + name).GetFileName();
    uint64_t length = file.Length();
    // Scans back for the last dot, stopping before index 0, so a leading dot stays part of the
    // name. Example: "Wood.Color.PNG" has its last dot at index 10 and gives "wood.color"; ".png"
    // has no dot past index 0 and stays ".png".
    for (uint64_t i = file.Length(); i > 1; --i) {
        if (file[i - 1] == u'.') {
            length = i - 1;
            break;
        }
    }
    qzstring8u narrow = qzpath(file, 0, length).ToString8u();
    narrow.ToLower();
    return narrow;
}

// A registered texture of `name` waiting to be read by whoever needs it.
qztexture RegisterByName(const qzstring8u& name, int32_t clamp_s, int32_t clamp_t)
{
    // The value is built before taking the lock; only Make and RegisterTexture run under the
    // registry lock.
    qztexturevalue value(0, clamp_s, clamp_t, 1.0f, true, 1.0f, qzpath(name));
    std::lock_guard<std::mutex> lock(GetTextureRegistryLock());
    qztexture texture = qztexture::Make(std::move(value));
    RegisterTexture(texture);
    return texture;
}

// Gives the channel for a numeric id when no channel name is given: 0 diffuse, 1 normal, 2 to 10
// "tex2" to "tex10", and empty for anything else.
qzstring8u ChannelFromId(int32_t id)
{
    if (id == 0)
        return qzstring8u("diffuse");
    if (id == 1)
        return qzstring8u("normal");
    if (id >= 2 && id <= 10)
        return qzstring8u("tex").AppendUInt64(static_cast<uint64_t>(id));
    return qzstring8u();
}

void ReadTexture(const qzfile_node_ref& node, const qzpath& folder, qzxglmaterial& material)
{
    // A missing channel name is not counted as a miss, because the id serves as the fallback.
    qzstring8u channel(ChildString(node, Key("channel"), false));
    channel.ToLower();
    if (channel.IsEmpty()) {
        // id starts at 0, so diffuse is the fallback unless the read sets another value.
        int32_t id = 0;
        node.GetChildInt32(Key("id"), id);
        channel = ChannelFromId(id);
    }
    vecn<uint8_t> wrap;
    node.GetBytes(Key("wrap"), wrap);
    // A nonzero wrap byte gives clamp 0, and a missing or zero byte gives clamp 1. Example: wrap
    // {1} gives clamp_s 0 and clamp_t 1.
    const int32_t clamp_s = wrap.Count() >= 1 && wrap[0] != 0 ? 0 : 1;
    const int32_t clamp_t = wrap.Count() >= 2 && wrap[1] != 0 ? 0 : 1;
    const qzstring name = ChildString(node, Key("name"), true);
    // A slot without a name registers and sets nothing; its miss was already counted by
    // ChildString.
    if (name.IsEmpty())
        return;
    qztexture texture = RegisterByName(TextureName(folder, name), clamp_s, clamp_t);
    material.SetTexture(channel, texture);
    // An unknown channel leaves the texture with us: releasing it takes it
    // out of the registry again.
    texture.Release();
}

// Returns the start of the last occurrence of `literal` by trying every start from the end
// backwards, or -1 when none matches. Example: "a_color_color" with "_color" returns 7.
int64_t FindLast(const qzstring8u& text, std::string_view literal)
{
    if (literal.size() > text.Length())
        return -1;
    for (uint64_t at = text.Length() - literal.size() + 1; at > 0; --at) {
        if (std::memcmp(text.Data() + at - 1, literal.data(), literal.size()) == 0)
            return static_cast<int64_t>(at - 1);
    }
    return -1;
}

// Adds the "_reflection" companion of a "_color" diffuse texture when its
// file lies beside the document.
void AddReflection(const qzpath& folder, qzxglmaterial& material)
{
    const qz_qztexture_index_pair* diffuse = nullptr;
    // An existing reflection slot ends the work at once; otherwise the first diffuse slot is the
    // one kept.
    for (const qz_qztexture_index_pair& slot : material.texture_list) {
        if (slot.index_name.short_name == "reflection")
            return;
        if (diffuse == nullptr && slot.index_name.short_name == "diffuse")
            diffuse = &slot;
    }
    // A diffuse slot whose texture is empty gets no companion.
    if (diffuse == nullptr || diffuse->texture.IsEmpty())
        return;
    qzstring8u stem = diffuse->texture->GetFileStem();
    const int64_t at = FindLast(stem, "_color");
    if (at < 0)
        return;
    // Only the last "_color" is replaced. Example: "brick_color" becomes "brick_reflection", and
    // "a_color_color" becomes "a_color_reflection".
    stem.Truncate(static_cast<uint64_t>(at));
    stem.Append("_reflection");
    for (const char* extension : kReflectionExtensions) {
        // A size of 0 or less counts as absent. The first extension found registers the bare stem
        // without that extension, copying the diffuse slot's clamp settings.
        if (qzsysfile::GetFileSize(folder + stem + std::string_view(extension)) <= 0)
            continue;
        qztexture texture = RegisterByName(stem, diffuse->texture->clamp_s, diffuse->texture->clamp_t);
        material.SetTexture(qzstring8u("reflection"), texture);
        texture.Release();
        LogExchange(false, qzhashedname("automatically adding 'reflection' channel with texture '%s'\n"),
                    qzlogargs().AddString(stem));
        return;
    }
}

qzxglmaterial ReadMaterial(const qzfile_node_ref& node, const qzpath& folder)
{
    qzxglmaterial material;
    material.name = qzstring8u(node.GetString());
    material.shader_hint = qzstring8u(ChildString(node, Key("shader"), false));
    // Uniform nodes are sibling-linked from the first "shader_fixed_uniform" child, and each one
    // is pushed even when its values are missing.
    for (qzfile_node_ref u = node.Child(Key("shader_fixed_uniform")); u.node; u = u.NextSibling()) {
        const qzstring8u name(ChildString(u, Key("uniform_name"), true));
        vecn<uint8_t> bytes;
        u.GetBytes(Key("values"), bytes);
        float values[4] = {0, 0, 0, 0};
        const uint64_t count = bytes.Count() / sizeof(float);
        // Up to four floats are copied. With more than four, none are copied, but the full count
        // still goes to MakeFixedUniform; with none, values stay zero.
        if (count <= 4 && count != 0)
            std::memcpy(values, bytes.Data(), count * sizeof(float));
        material.uniform_list.Push(MakeFixedUniform(name, values, count));
    }
    for (qzfile_node_ref t = node.Child(Key("texture")); t.node; t = t.NextSibling())
        ReadTexture(t, folder, material);
    // Runs after every texture node, so a reflection slot given by the document stops the
    // automatic one.
    AddReflection(folder, material);
    return material;
}

// The extension is compared lower-cased, so "TGT" also loads as text. The keys are installed only
// for the enciphered form, and before that form is loaded.
qzfile_node_ref LoadDocument(qzfile_document& document, const qzpath& path, const qzfile_document_keys& keys)
{
    qzstring8u extension = path.GetExtension();
    extension.ToLower();
    if (extension == "tgt")
        return document.LoadText(path);
    if (extension == "tgc") {
        document.SetKeys(keys);
        return document.LoadEnciphered(path);
    }
    return document.LoadBinary(path);
}

}  // namespace

// Everything is read into `local`, and `scene` is touched only at the very end, so every failure
// return leaves the caller's scene as it was.
int32_t LoadQzfileGeometry(const qzconversion_context& context, const qzpath& path, qzxglscene& scene,
                           const qzfile_document_keys& keys)
{
    // A negative size means the file cannot be read; an empty file still goes on to the loader.
    if (qzsysfile::GetFileSize(path) < 0) {
        SayWhyNotRead(path);
        LogExchange(true, qzhashedname("(loading geometry '%s' failed)\n"), qzlogargs().AddPath(path));
        return kNodeGeometryMissing;
    }
    const qzpath folder = path.GetFolder();
    qzfile_document document;
    const qzfile_node_ref root = LoadDocument(document, path, keys);
    // Both the node and its document must be set, because later reads and the miss counter go
    // through the document.
    if (root.node == nullptr || root.document == nullptr) {
        LogExchange(true, qzhashedname("(error loading geometry '%s')\n"), qzlogargs().AddPath(path));
        return kNodeGeometryUnreadable;
    }
    int32_t version = 0;
    root.GetChildInt32(Key("version"), version);

    qzxglscene local;
    std::vector<patch_entry> patches;
    for (qzfile_node_ref g = root.Child(Key("geometry")); g.node; g = g.NextSibling()) {
        // The index is taken before Emplace, so it equals the new geometry's position.
        const uint64_t geometry_index = local.geometry_list.Count();
        qzxglgeometry* geometry = local.geometry_list.Emplace();
        geometry->name = qzstring8u(g.GetString());
        g.GetChildInt32(Key("id"), geometry->id);
        geometry->matrix = ReadMatrix(g);
        for (qzfile_node_ref p = g.Child(Key("patch")); p.node; p = p.NextSibling()) {
            // The counter runs over all geometries, so the third patch of the document is
            // "dummy_patch_name_3" whichever geometry holds it. The name is unique within the
            // document and lets the stored position be verified later.
            qzstring8u name("dummy_patch_name_");
            name.AppendUInt64(patches.size() + 1);
            qzxglpatch& patch = geometry->patch_list.Emplace(qzstring8u(name));
            ReadPatch(p, patch);
            // The material id is recorded now but applied only once the material nodes have been
            // read.
            patches.push_back(
                {p.ChildInt32(Key("materialid")), name, geometry_index, geometry->patch_list.Count() - 1});
        }
    }

    // Groups patch entries by material id, so each material node finds its users directly; a
    // material with no users never enters the material list.
    std::unordered_map<int32_t, std::vector<size_t>> patches_of_material;
    for (size_t i = 0; i < patches.size(); ++i)
        patches_of_material[patches[i].material_id].push_back(i);
    for (qzfile_node_ref m = root.Child(Key("material")); m.node; m = m.NextSibling()) {
        const int32_t id = m.ChildInt32(Key("id"));
        const auto users = patches_of_material.find(id);
        if (users == patches_of_material.end())
            continue;
        // The material's position in local.material_list becomes each user's material_id. Example:
        // if the first used material is the third node, it still gets 0. When two nodes share an
        // id, both are pushed, and the later position overwrites the earlier one.
        const int32_t position = static_cast<int32_t>(local.material_list.Count());
        local.material_list.Push(ReadMaterial(m, folder));
        for (size_t i : users->second) {
            const patch_entry& entry = patches[i];
            qzxglpatch* patch = nullptr;
            // Both indices and the generated name are checked, so an entry that does not lead to
            // its own patch is logged and skipped.
            if (entry.geometry < local.geometry_list.Count() &&
                entry.patch < local.geometry_list[entry.geometry]->patch_list.Count())
                patch = &local.geometry_list[entry.geometry]->patch_list[entry.patch];
            if (patch == nullptr || !(patch->name == entry.name)) {
                LogExchange(true, qzhashedname("no patch found to set material '%s'\n"),
                            qzlogargs().AddString(local.material_list.Back().name));
                continue;
            }
            patch->material_id = position;
        }
    }

    for (qzfile_node_ref r = root.Child(Key("geometry_reference")); r.node; r = r.NextSibling()) {
        // Without both children no lookup is made, and the reference is logged as unresolved with
        // an empty name and id 0.
        const bool complete = r.Child(Key("reference_name")).node && r.Child(Key("reference_id")).node;
        const qzstring8u ref_name(complete ? ChildString(r, Key("reference_name"), true) : qzstring());
        const int32_t id = complete ? r.ChildInt32(Key("reference_id")) : 0;
        qzxglgeometry* target = nullptr;
        if (complete) {
            // The first local geometry with a matching id is the target.
            for (qzxglgeometry* geometry : local.geometry_list) {
                if (geometry->id == id) {
                    target = geometry;
                    break;
                }
            }
        }
        if (target == nullptr) {
            LogExchange(true, qzhashedname("unable to resolve reference geometry '%s' id=%u for '%s'\n"),
                        qzlogargs().AddString(ref_name).AddUInt(static_cast<uint32_t>(id)).AddPath(path));
            continue;
        }
        const qzstring8u name(r.GetString());
        local.reference_geometry_list.Emplace(name, ReadMatrix(r), target, id, ref_name);
    }

    for (qzfile_node_ref v = root.Child(Key("geometry_virtual")); v.node; v = v.NextSibling()) {
        qzxglgeometry_virtual& placement = local.virtual_geometry_list.Emplace();
        placement.name = qzstring8u(v.GetString());
        placement.matrix = ReadMatrix(v);
    }

    // The count alone ends no line and names no file; what follows it on
    // the line says which file, in the same message, so that no other
    // thread's line can come between.
    if (document.GetMissCounter() != 0)
        LogExchange(false, qzhashedname("(file errors=%d) (in geometry file '%s': keys missing or of another type)\n"),
                    qzlogargs().AddInt(static_cast<int64_t>(document.GetMissCounter())).AddPath(path));

    // Returns before DropInvalidPatches and the merge when nothing was read; the miss line above
    // has still been logged.
    if (local.geometry_list.IsEmpty() && local.virtual_geometry_list.IsEmpty() && local.material_list.IsEmpty())
        return kNodeGeometryEmpty;
    // Patches are dropped from the local scene first, so the merge receives only patches that pass
    // the model's rules.
    DropInvalidPatches(context, local, path);
    scene.Merge(local);
    return kNodeGeometryLoaded;
}
