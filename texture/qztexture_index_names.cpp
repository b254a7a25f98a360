/*
 * Turns the constexpr row list into the fixed table of texture index names once, in a
 * function-local static, filling in each entry's define name and short-name hash. Both lookups
 * scan that table in order: by hash they return a copy with stages set to 3, or a fallback built
 * on the spot; by short name they return a pointer into the table, or null. The slot type keeps a
 * texture handle beside its role and cached sampling values. Its constructors and SetTexture copy
 * the file stem and repeat flags from the texture, and its const getters refresh the mutable
 * caches from the held texture on every call.
 */
#include "texture/qztexture_index_names.h"

#include <utility>

#include "base/qzlog.h"
#include "base/qzlog_tags.h"

namespace {

// One compile-time row. BuildTable converts the rows in array order, so this order is the table's
// order and the first-match order of both lookups.
struct index_name_row {
    int32_t id;
    std::string_view short_name;
    std::string_view define_name;  // empty: "QZ_TEXTURE_" + the decimal id
    int32_t sampler_kind;
    int32_t stages;
};

// The order is the lookup order; decal_diffuse (29) stands before
// decal_alpha (28), and stored files rely on the first match.
constexpr index_name_row kRows[] = {
    {0, "0", "", 0, 2},
    {1, "1", "", 0, 2},
    {2, "2", "", 0, 2},
    {3, "3", "", 0, 2},
    {4, "4", "", 0, 2},
    {5, "5", "", 0, 2},
    {6, "6", "", 0, 2},
    {7, "7", "", 0, 2},
    {8, "8", "", 0, 2},
    {9, "9", "", 0, 2},
    {10, "10", "", 0, 2},
    {11, "array_0", "QZ_TEXTURE_ARRAY_0", 1, 2},
    {12, "3d0", "QZ_TEXTURE_3D_0", 5, 2},
    {13, "3d1", "QZ_TEXTURE_3D_1", 5, 2},
    {14, "diffuse", "QZ_TEXTURE_DIFFUSE", 0, 2},
    {15, "normal", "QZ_TEXTURE_NORMAL", 0, 2},
    {16, "specular", "QZ_TEXTURE_SPECULAR", 0, 2},
    {17, "ambient", "QZ_TEXTURE_AMBIENT", 0, 2},
    {18, "reflection", "QZ_TEXTURE_REFLECTION", 0, 2},
    {19, "environment", "QZ_TEXTURE_ENVIRONMENT", 2, 2},
    {20, "interior", "QZ_TEXTURE_INTERIOR", 2, 2},
    {21, "caustics", "QZ_TEXTURE_CAUSTICS", 1, 2},
    {22, "luminance", "QZ_TEXTURE_LUMINANCE", 0, 2},
    {23, "illumination", "QZ_TEXTURE_ILLUMINATION", 0, 2},
    {24, "diffuse1", "QZ_TEXTURE_DIFFUSE1", 0, 2},
    {25, "detail_diffuse", "QZ_TEXTURE_DETAIL_DIFFUSE", 0, 2},
    {26, "detail_normal", "QZ_TEXTURE_DETAIL_NORMAL", 0, 2},
    {27, "detail_specular", "QZ_TEXTURE_DETAIL_SPECULAR", 0, 2},
    {29, "decal_diffuse", "QZ_TEXTURE_DECAL_DIFFUSE", 0, 2},
    {28, "decal_alpha", "QZ_TEXTURE_DECAL_ALPHA", 0, 2},
    {30, "vertex_data", "QZ_TEXTURE_VERTEX_DATA", 0, 1},
    {31, "bone_transform", "QZ_TEXTURE_BONE_TRANSFORM", 6, 1},
    {32, "tree_data_position", "QZ_TEXTURE_TREE_DATA_POSITION", 6, 1},
    {33, "tree_data_other", "QZ_TEXTURE_TREE_DATA_OTHER", 6, 1},
    {34, "tree_data_2d_position", "QZ_TEXTURE_TREE_DATA_2D_POSITION", 0, 1},
    {35, "tree_data_2d_other", "QZ_TEXTURE_TREE_DATA_2D_OTHER", 0, 1},
    {36, "tree_images", "QZ_TEXTURE_TREE_IMAGES", 1, 2},
    {37, "diffuse_array", "QZ_TEXTURE_DIFFUSE_ARRAY", 1, 2},
    {38, "normal_array", "QZ_TEXTURE_NORMAL_ARRAY", 1, 2},
    {39, "specular_array", "QZ_TEXTURE_SPECULAR_ARRAY", 1, 2},
    {40, "reflection_array", "QZ_TEXTURE_REFLECTION_ARRAY", 1, 2},
    {41, "detail_diffuse_array", "QZ_TEXTURE_DETAIL_DIFFUSE_ARRAY", 1, 2},
    {42, "detail_normal_array", "QZ_TEXTURE_DETAIL_NORMAL_ARRAY", 1, 2},
    {43, "detail_specular_array", "QZ_TEXTURE_DETAIL_SPECULAR_ARRAY", 1, 2},
    {44, "luminance_array", "QZ_TEXTURE_LUMINANCE_ARRAY", 1, 2},
    {45, "terrain_diffuse_array", "QZ_TEXTURE_TERRAIN_DIFFUSE_ARRAY", 1, 2},
    {46, "terrain_index", "QZ_TEXTURE_TERRAIN_INDEX", 0, 2},
    {47, "terrain_array", "QZ_TEXTURE_TERRAIN_ARRAY", 1, 2},
    {48, "shadowmap_map", "QZ_TEXTURE_SHADOWMAP_MAP", 0, 2},
    {49, "shadowmap_map_array", "QZ_TEXTURE_SHADOWMAP_MAP_ARRAY", 1, 2},
    {50, "shadowmap_lookup", "QZ_TEXTURE_SHADOWMAP_LOOKUP", 0, 2},
};
// Adding or removing a row without changing kTextureIndexNameCount in the header stops the build
// here.
static_assert(std::size(kRows) == kTextureIndexNameCount);

// Stages of every copy handed out by FindTextureIndexName.
constexpr int32_t kFoundStages = 3;

// The hash is taken from the stored short name, so it must come after that assignment;
// FindTextureIndexName compares against exactly this value.
qztexture_index_name MakeEntry(int32_t id, std::string_view short_name, std::string_view define_name,
                               int32_t sampler_kind, int32_t stages)
{
    qztexture_index_name entry;
    entry.id = id;
    entry.define_name = qzstring8u(define_name);
    entry.sampler_kind = sampler_kind;
    entry.stages = stages;
    entry.short_name = qzstring8u(short_name);
    entry.hash = entry.short_name.Hash();
    return entry;
}

vecn<qztexture_index_name> BuildTable()
{
    vecn<qztexture_index_name> table;
    table.Reserve(kTextureIndexNameCount);
    for (const index_name_row& row : kRows) {
        // Rows 0 to 10 take this branch: row {7, "7", ""} gets the define name "QZ_TEXTURE_7".
        if (row.define_name.empty()) {
            qzstring8u define("QZ_TEXTURE_");
            define.AppendUInt64(static_cast<uint64_t>(row.id));
            table.Push(MakeEntry(row.id, row.short_name, define.View(), row.sampler_kind, row.stages));
        } else {
            table.Push(MakeEntry(row.id, row.short_name, row.define_name, row.sampler_kind, row.stages));
        }
    }
    return table;
}

// Built during static initialisation, like every registered type.
[[maybe_unused]] const vecn<qztexture_index_name>& kForceTable = GetTextureIndexNames();

}  // namespace

// A function-local static is built once, on the first call, and C++ makes that first
// initialisation thread safe. The reference in the unnamed namespace makes that first call happen
// during static initialisation.
const vecn<qztexture_index_name>& GetTextureIndexNames()
{
    static const vecn<qztexture_index_name> table = BuildTable();
    return table;
}

// Linear scan where the first match wins. Only the returned copy gets stages 3; the table entry
// keeps its own value.
qztexture_index_name FindTextureIndexName(uint64_t hash)
{
    for (const qztexture_index_name& entry : GetTextureIndexNames()) {
        if (entry.hash == hash) {
            qztexture_index_name copy = entry;
            copy.stages = kFoundStages;
            return copy;
        }
    }
    // Built anew on each miss, not taken from the table. Its short name "error" is in no row, so
    // FindTextureIndexEntry never returns it.
    return MakeEntry(11, "error", "QZ_TEXTURE_0", 0, kFoundStages);
}

// The pointer points into the static table and stays valid for the rest of the program; the
// comparison is case sensitive.
const qztexture_index_name* FindTextureIndexEntry(std::string_view short_name)
{
    for (const qztexture_index_name& entry : GetTextureIndexNames()) {
        if (entry.short_name.View() == short_name)
            return &entry;
    }
    return nullptr;
}

// ---- Slots ----

namespace {

// Each byte becomes one UTF-16 unit of the same value, without UTF-8 decoding. The cast through
// unsigned char keeps byte 0xE9 as 0x00E9 instead of a sign-extended value.
qzstring Widen(const qzstring8u& bytes)
{
    qzstring text;
    for (char c : bytes)
        text.Push(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return text;
}

// A clamp value of 0 means repeat and any other value means clamp; uv_scale is left to
// GetUvScaling.
void TakeTextureSettings(qz_qztexture_index_pair& slot, const qztexture& texture)
{
    slot.name = Widen(texture->GetFileStem());
    slot.repeat_s = texture->clamp_s == 0;
    slot.repeat_t = texture->clamp_t == 0;
}

}  // namespace

qz_qztexture_index_pair::qz_qztexture_index_pair() : index_name(MakeEntry(0, "uninitialized", "QZ_TEXTURE_0", 0, 2)) {}

qz_qztexture_index_pair::qz_qztexture_index_pair(const qztexture_index_name& index_name_, qztexture&& texture_)
    : texture(std::move(texture_)), index_name(index_name_)
{
    if (texture)
        TakeTextureSettings(*this, texture);
}

qz_qztexture_index_pair::qz_qztexture_index_pair(qz_qztexture_index_pair&& other) noexcept
    : texture(std::move(other.texture)), index_name(std::move(other.index_name)), name(std::move(other.name)),
      repeat_s(other.repeat_s), repeat_t(other.repeat_t), uvscaling(other.uvscaling)
{}

qz_qztexture_index_pair& qz_qztexture_index_pair::operator=(qz_qztexture_index_pair&& other) noexcept
{
    // Without this check, a self-move would swap the handle with itself and the Release below
    // would then empty this slot.
    if (this == &other)
        return *this;
    // After the swap the source holds this slot's former texture, so releasing it drops that
    // handle now rather than when the source is destroyed.
    std::swap(texture, other.texture);
    other.texture.Release();
    // Moved, not copied: a copy could fail to allocate here, where nothing
    // may throw.
    index_name = std::move(other.index_name);
    name = std::move(other.name);
    repeat_s = other.repeat_s;
    repeat_t = other.repeat_t;
    uvscaling = other.uvscaling;
    return *this;
}

// Compares the stored name unit by unit with the widened stem and rewrites it only when they
// differ. Without a texture, the stored name (possibly set through the name property) is returned
// as it is.
const qzstring& qz_qztexture_index_pair::GetName()
{
    if (!texture)
        return name;
    const qzstring8u stem = texture->GetFileStem();
    bool same = name.Length() == stem.Length();
    for (uint64_t i = 0; same && i < stem.Length(); ++i)
        same = name[i] == static_cast<char16_t>(static_cast<unsigned char>(stem[i]));
    if (!same)
        name = Widen(stem);
    return name;
}

void qz_qztexture_index_pair::SetTexture(qztexture& given)
{
    // The settings are read from `given` before the swap, because afterwards `given` holds the
    // slot's former texture, which is then released.
    if (given)
        TakeTextureSettings(*this, given);
    std::swap(texture, given);
    given.Release();
}

void qz_qztexture_index_pair::SetChannel(const qzstring8u& short_name)
{
    const qztexture_index_name* entry = FindTextureIndexEntry(short_name.View());
    if (entry == nullptr) {
        // The message carries the slot's current name to identify the texture.
        LogMessage(true, kTagModel, qzhashedname("(index name '%s' not supported.  texture='%s')\n"),
                   qzlogargs().AddString(short_name).AddString(name));
        return;
    }
    index_name = *entry;
}

// A const getter that writes the mutable cache: while a texture is held, its clamp setting
// overrides any value from SetRepeatS, and the last value read remains after the texture is
// removed.
bool qz_qztexture_index_pair::GetRepeatS() const
{
    if (texture)
        repeat_s = texture->clamp_s == 0;
    return repeat_s;
}

bool qz_qztexture_index_pair::GetRepeatT() const
{
    if (texture)
        repeat_t = texture->clamp_t == 0;
    return repeat_t;
}

float qz_qztexture_index_pair::GetUvScaling() const
{
    // Unlike the constructor, this takes the texture's uv_scale, so a slot built with a texture
    // reports that scale only through this getter.
    if (texture)
        uvscaling = texture->uv_scale;
    return uvscaling;
}
