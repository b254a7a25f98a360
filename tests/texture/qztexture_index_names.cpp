// Texture index names and texture slots: the table, its lookups, the slot's
// properties and how slots hold texture handles.
#include "texture/qztexture_index_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "property/qz2file.h"
#include "tests/support/runtime_logfile.h"

namespace {

// Copies the bytes of an 8-bit string for comparison.
std::string Str(const qzstring8u& s)
{
    return std::string(s.Data(), s.Length());
}

// Keeps the low eight bits of each unit, which is enough for the ASCII names these tests use.
std::string Str(const qzstring& s)
{
    std::string out;
    for (char16_t u : s)
        out.push_back(static_cast<char>(u));
    return out;
}

// A 4x4 type_rgba texture with no pixels; only the name and clamp flags vary. As
// SlotPropertiesFollowTheTexture shows, clamp_s 1 reads back as repeat_s false.
qztexture Make(const char* name, int32_t clamp_s = 0, int32_t clamp_t = 0)
{
    return CreateTexture(qzstring(name), type_rgba, 4, 4, nullptr, true, clamp_s, clamp_t, 0.0f);
}

// Holds the registry lock during the lookup. The key is the name in lower case, as the registry
// stores it.
bool Registered(const char* key)
{
    std::lock_guard<std::mutex> guard(GetTextureRegistryLock());
    return FindTextureEntry(qzpath(key)) != nullptr;
}

TEST(TextureIndexNames, PinnedRows)
{
    const vecn<qztexture_index_name>& table = GetTextureIndexNames();
    // Capacity equal to the count means exactly 51 entries were reserved, with no spare room.
    ASSERT_EQ(table.Count(), 51u);
    EXPECT_EQ(table.Capacity(), 51u);
    // Positions 28 and 29 hold ids 29 and 28, so an entry's place in the table is not its id.
    struct row {
        uint64_t position;
        int32_t id;
        const char* define_name;
        const char* short_name;
        int32_t sampler_kind, stages;
    } rows[] = {
        {0, 0, "QZ_TEXTURE_0", "0", 0, 2},
        {7, 7, "QZ_TEXTURE_7", "7", 0, 2},
        {10, 10, "QZ_TEXTURE_10", "10", 0, 2},
        {11, 11, "QZ_TEXTURE_ARRAY_0", "array_0", 1, 2},
        {12, 12, "QZ_TEXTURE_3D_0", "3d0", 5, 2},
        {13, 13, "QZ_TEXTURE_3D_1", "3d1", 5, 2},
        {14, 14, "QZ_TEXTURE_DIFFUSE", "diffuse", 0, 2},
        {19, 19, "QZ_TEXTURE_ENVIRONMENT", "environment", 2, 2},
        {20, 20, "QZ_TEXTURE_INTERIOR", "interior", 2, 2},
        {21, 21, "QZ_TEXTURE_CAUSTICS", "caustics", 1, 2},
        {28, 29, "QZ_TEXTURE_DECAL_DIFFUSE", "decal_diffuse", 0, 2},
        {29, 28, "QZ_TEXTURE_DECAL_ALPHA", "decal_alpha", 0, 2},
        {30, 30, "QZ_TEXTURE_VERTEX_DATA", "vertex_data", 0, 1},
        {31, 31, "QZ_TEXTURE_BONE_TRANSFORM", "bone_transform", 6, 1},
        {32, 32, "QZ_TEXTURE_TREE_DATA_POSITION", "tree_data_position", 6, 1},
        {33, 33, "QZ_TEXTURE_TREE_DATA_OTHER", "tree_data_other", 6, 1},
        {34, 34, "QZ_TEXTURE_TREE_DATA_2D_POSITION", "tree_data_2d_position", 0, 1},
        {35, 35, "QZ_TEXTURE_TREE_DATA_2D_OTHER", "tree_data_2d_other", 0, 1},
        {36, 36, "QZ_TEXTURE_TREE_IMAGES", "tree_images", 1, 2},
        {46, 46, "QZ_TEXTURE_TERRAIN_INDEX", "terrain_index", 0, 2},
        {49, 49, "QZ_TEXTURE_SHADOWMAP_MAP_ARRAY", "shadowmap_map_array", 1, 2},
        {50, 50, "QZ_TEXTURE_SHADOWMAP_LOOKUP", "shadowmap_lookup", 0, 2},
    };
    for (const row& r : rows) {
        const qztexture_index_name& e = table[r.position];
        EXPECT_EQ(e.id, r.id) << r.position;
        EXPECT_EQ(Str(e.define_name), r.define_name) << r.position;
        EXPECT_EQ(Str(e.short_name), r.short_name) << r.position;
        EXPECT_EQ(e.sampler_kind, r.sampler_kind) << r.position;
        EXPECT_EQ(e.stages, r.stages) << r.position;
    }
    // Every row's hash is the hash of its short name's bytes. The six rows with stages 1 are
    // positions 30 to 35, pinned above, and there are no others.
    int data_roles = 0;
    for (const qztexture_index_name& e : table) {
        EXPECT_EQ(e.hash, qzstringhash::ComputeBytes(e.short_name.Data(), e.short_name.Length()));
        data_roles += e.stages == 1;
    }
    EXPECT_EQ(data_roles, 6);
}

TEST(TextureIndexNames, FindByHash)
{
    // Matching is exact, so "Diffuse" and "" miss. A miss returns the fallback: id 11 with
    // define_name QZ_TEXTURE_0, short name "error" and the hash of "error".
    struct row {
        const char* name;
        int32_t id;
        const char* define_name;
        const char* short_name;
        int32_t sampler_kind;
    } rows[] = {
        {"decal_alpha", 28, "QZ_TEXTURE_DECAL_ALPHA", "decal_alpha", 0},
        {"decal_diffuse", 29, "QZ_TEXTURE_DECAL_DIFFUSE", "decal_diffuse", 0},
        {"10", 10, "QZ_TEXTURE_10", "10", 0},
        {"tree_data_other", 33, "QZ_TEXTURE_TREE_DATA_OTHER", "tree_data_other", 6},
        {"tex2", 11, "QZ_TEXTURE_0", "error", 0},
        {"Diffuse", 11, "QZ_TEXTURE_0", "error", 0},
        {"", 11, "QZ_TEXTURE_0", "error", 0},
    };
    for (const row& r : rows) {
        // Each result is a copy, and its stages is 3 for hits and misses alike, unlike the table's
        // own 2 or 1.
        const qztexture_index_name e = FindTextureIndexName(qzstringhash::ComputeBytes(r.name, std::strlen(r.name)));
        EXPECT_EQ(e.id, r.id) << r.name;
        EXPECT_EQ(e.stages, 3) << r.name;
        EXPECT_EQ(e.sampler_kind, r.sampler_kind) << r.name;
        EXPECT_EQ(Str(e.define_name), r.define_name) << r.name;
        EXPECT_EQ(Str(e.short_name), r.short_name) << r.name;
        EXPECT_EQ(e.hash, qzstringhash::ComputeBytes(r.short_name, std::strlen(r.short_name))) << r.name;
    }
}

TEST(TextureIndexNames, ChannelSetterTakesTableEntriesOnly)
{
    const std::string log = qztest::UseFreshLogFile("index_channel");
    // A default slot reports channel "uninitialized", holds entry id 0 and has uvscaling 1.
    qz_qztexture_index_pair slot;
    EXPECT_EQ(Str(slot.GetChannel()), "uninitialized");
    EXPECT_EQ(slot.index_name.id, 0);
    EXPECT_EQ(Str(slot.index_name.define_name), "QZ_TEXTURE_0");
    EXPECT_EQ(slot.uvscaling, 1.0f);

    // The name is set first so the error lines name texture 'wall'.
    slot.name = qzstring("wall");
    // Channel names are case-sensitive, so "Diffuse" is refused and logged, and the entry does not
    // change.
    slot.SetChannel(qzstring8u("Diffuse"));
    EXPECT_EQ(Str(slot.GetChannel()), "uninitialized");
    slot.SetChannel(qzstring8u("diffuse"));
    EXPECT_EQ(slot.index_name.id, 14);
    EXPECT_EQ(Str(slot.index_name.define_name), "QZ_TEXTURE_DIFFUSE");
    EXPECT_EQ(slot.index_name.stages, 2);  // the table's own value
    // A refused name keeps the last accepted entry, id 14.
    slot.SetChannel(qzstring8u("nope"));
    EXPECT_EQ(slot.index_name.id, 14);

    const std::string text = qztest::ReadText(log);
    EXPECT_NE(text.find("ERROR:  (index name 'Diffuse' not supported.  texture='wall')\n"), std::string::npos);
    EXPECT_NE(text.find("ERROR:  (index name 'nope' not supported.  texture='wall')\n"), std::string::npos);
}

// Slot properties in a text file: the getters answer from the texture when
// one is held and write that answer back into the slot.
TEST(TextureIndexNames, SlotPropertiesFollowTheTexture)
{
    // The slot copies the texture's lower-cased name and takes repeat flags opposite to the clamp
    // arguments: clamp_s 1 gives repeat_s false, clamp_t 0 gives repeat_t true.
    qz_qztexture_index_pair slot(*FindTextureIndexEntry("normal"), Make("Slot_Props", 1, 0));
    EXPECT_EQ(Str(slot.name), "slot_props");
    EXPECT_FALSE(slot.repeat_s);
    EXPECT_TRUE(slot.repeat_t);
    // Both changes come after construction, so the slot's own fields now differ from the texture.
    slot.repeat_s = true;
    slot.texture->uv_scale = 2.5f;
    EXPECT_EQ(slot.uvscaling, 1.0f);  // not taken at construction

    qzstring text;
    // Writing calls the getters. They read repeat_s false and uvscaling 2.5 from the texture and
    // store them in the slot, which overwrites the true set just above.
    qz2file::WriteText(text, {&qz_qztexture_index_pair::GetTypeDescriptor(), &slot});
    EXPECT_EQ(Str(text), "<[file][][]\n"
                         "    <[qz_qztexture_index_pair][][]\n"
                         "        <[string8u][channel][normal]>\n"
                         "        <[string8][name][slot_props]>\n"
                         "        <[bool][repeat_s][false]>\n"
                         "        <[bool][repeat_t][true]>\n"
                         "        <[float32][uvscaling][2.5]>\n"
                         "    >\n"
                         ">\n");
    EXPECT_FALSE(slot.repeat_s);
    EXPECT_EQ(slot.uvscaling, 2.5f);

    // The UTF-16 text is narrowed to bytes and parsed into a fresh slot. The channel "normal"
    // resolves to id 15, and no texture is loaded.
    qz_qztexture_index_pair read;
    vecn<uint8_t> bytes;
    for (char16_t u : text)
        bytes.Push(static_cast<uint8_t>(u));
    qz2file file;
    ASSERT_TRUE(file.LoadFromMemory(bytes, qzpath("slot.txt"), {&qz_qztexture_index_pair::GetTypeDescriptor(), &read},
                                    qzstring8u()));
    EXPECT_EQ(read.index_name.id, 15);
    EXPECT_EQ(Str(read.name), "slot_props");
    EXPECT_FALSE(read.repeat_s);
    EXPECT_TRUE(read.repeat_t);
    EXPECT_EQ(read.uvscaling, 2.5f);
    EXPECT_TRUE(read.texture.IsEmpty());
}

TEST(TextureIndexNames, SlotsOwnTheirHandles)
{
    const qztexture_index_name& diffuse = *FindTextureIndexEntry("diffuse");
    {
        qztexture a = Make("Slot_A");
        qztexture keep_a = a;
        // Moving empties a. The slot and keep_a now share the texture, so the strong count is 2.
        qz_qztexture_index_pair slot(diffuse, std::move(a));
        EXPECT_TRUE(a.IsEmpty());
        EXPECT_EQ(keep_a.StrongCount(), 2);

        // SetTexture: the slot takes the new handle and releases the old one.
        qztexture b = Make("Slot_B", 0, 1);
        qztexture keep_b = b;
        // SetTexture empties b even though b is passed by name. It copies b's name and flags, so
        // clamp_t 1 gives repeat_t false.
        slot.SetTexture(b);
        EXPECT_TRUE(b.IsEmpty());
        EXPECT_EQ(keep_a.StrongCount(), 1);
        EXPECT_EQ(keep_b.StrongCount(), 2);
        EXPECT_EQ(Str(slot.name), "slot_b");
        EXPECT_TRUE(slot.repeat_s);
        EXPECT_FALSE(slot.repeat_t);

        // An empty handle empties the slot and keeps name and flags.
        qztexture none;
        slot.SetTexture(none);
        EXPECT_TRUE(slot.texture.IsEmpty());
        EXPECT_EQ(keep_b.StrongCount(), 1);
        EXPECT_EQ(Str(slot.name), "slot_b");
        EXPECT_FALSE(slot.repeat_t);

        // Move assignment releases the target's former texture.
        qz_qztexture_index_pair other(diffuse, Make("Slot_C"));
        // Copy assignment gives the slot a second reference to keep_a, which the move assignment
        // below must drop.
        slot.texture = keep_a;
        EXPECT_EQ(keep_a.StrongCount(), 2);
        slot = std::move(other);
        EXPECT_EQ(keep_a.StrongCount(), 1);
        EXPECT_TRUE(other.texture.IsEmpty());
        EXPECT_EQ(Str(slot.GetName()), "slot_c");
        // The handle made inline for other was moved into the slot, so the slot is its last holder
        // and "slot_c" is still registered.
        EXPECT_TRUE(Registered("slot_c"));
    }
    // The last slot holding "slot_c" is gone, and so is its registry entry.
    EXPECT_FALSE(Registered("slot_c"));
}

TEST(TextureIndexNames, GetNameRefreshesFromTheTexture)
{
    // GetNameProperty returns the stored field unchanged. GetName reads the name from the texture
    // and writes it back into the field.
    qz_qztexture_index_pair slot(*FindTextureIndexEntry("specular"), Make("Refresh"));
    slot.name = qzstring("stale");
    EXPECT_EQ(Str(slot.GetNameProperty()), "stale");  // the property gives the stored name
    EXPECT_EQ(Str(slot.GetName()), "refresh");
    EXPECT_EQ(Str(slot.name), "refresh");
}

}  // namespace
