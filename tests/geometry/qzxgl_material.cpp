// A material's texture slots: uv scales, repeated roles, removing and
// setting the texture of a role, and the handles they release.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "geometry/qzxgl_model.h"
#include "tests/geometry/geometry_support.h"

using namespace qzgeotest;

namespace {

// Builds a 4 by 4 RGBA texture with no pixel data, which the tests then find in the registry under
// the lowercase form of `name`.
qztexture Make(const char* name)
{
    return CreateTexture(qzstring(name), type_rgba, 4, 4, nullptr, true, 0, 0, 0.0f);
}

// Holds the registry lock only for the lookup; keys are passed in lowercase because a texture made
// as "Remove_N" is expected under "remove_n".
bool Registered(const char* key)
{
    std::lock_guard<std::mutex> guard(GetTextureRegistryLock());
    return FindTextureEntry(qzpath(key)) != nullptr;
}

// Appends a slot of role `role` without a texture, named `name`.
qz_qztexture_index_pair& AddSlot(qzxglmaterial& m, const char* role, const char* name, float uvscaling = 1.0f)
{
    // FindTextureIndexEntry is dereferenced unchecked, so `role` must be a known role name; the
    // slot starts with an empty texture handle.
    qz_qztexture_index_pair& slot = m.texture_list.Emplace(*FindTextureIndexEntry(role), qztexture());
    slot.name = qzstring(name);
    slot.uvscaling = uvscaling;
    return slot;
}

std::vector<std::string> Roles(const qzxglmaterial& m)
{
    // Collects each slot's short role name in list order, so the tests can check which slots
    // remain and where moved ones landed.
    std::vector<std::string> roles;
    for (const qz_qztexture_index_pair& slot : m.texture_list)
        roles.push_back(Str(slot.index_name.short_name));
    return roles;
}

// Expected values: diffuse takes 4 from the later "e" slot, not 2 from "a"; detail_diffuse's 7
// lands in none of the checked scales; specular has no slot and is reset from 9 to 1.
TEST(XglMaterial, UpdateUvScalesTakesTheLastSlotOfEachRole)
{
    qzxglmaterial m;
    AddSlot(m, "diffuse", "a", 2.0f);
    AddSlot(m, "normal", "b", 3.0f);
    AddSlot(m, "detail_diffuse", "c", 7.0f);
    AddSlot(m, "luminance", "d", 5.0f);
    AddSlot(m, "diffuse", "e", 4.0f);
    m.uvscale_specular = 9.0;
    m.UpdateUvScales();
    EXPECT_EQ(m.uvscale_diffuse, 4.0);
    EXPECT_EQ(m.uvscale_normal, 3.0);
    EXPECT_EQ(m.uvscale_specular, 1.0);
    EXPECT_EQ(m.uvscale_luminance, 5.0);
}

TEST(XglMaterial, RemoveDoubleIndexNamesKeepsTheFirstOfEachRole)
{
    // A fresh log file lets ErrorLines compare exactly the messages this test produces.
    const std::string log = qztest::UseFreshLogFile("xgl_double");
    qzxglmaterial m;
    AddSlot(m, "diffuse", "first", 2.0f);
    AddSlot(m, "normal", "bump", 1.0f);
    AddSlot(m, "diffuse", "second", 3.0f);
    AddSlot(m, "diffuse", "third", 4.0f);
    // Each later diffuse slot is dropped and logged against the first, so "second" and "third" go
    // while "first" keeps its scale of 2.
    m.RemoveDoubleIndexNames();
    EXPECT_EQ(Roles(m), (std::vector<std::string>{"diffuse", "normal"}));
    EXPECT_EQ(Str(qzstring8u(m.texture_list[0].name)), "first");
    EXPECT_EQ(m.uvscale_diffuse, 2.0);
    EXPECT_EQ(ErrorLines(log), "(remove double index name texture (diffuse first) -> (diffuse second)\n"
                               "(remove double index name texture (diffuse first) -> (diffuse third)\n");

    // One slot: only the scales are refreshed.
    qzxglmaterial single;
    AddSlot(single, "normal", "n", 6.0f);
    // With nothing to remove, the call still sets uvscale_normal from the slot's 6.
    single.RemoveDoubleIndexNames();
    EXPECT_EQ(single.uvscale_normal, 6.0);
}

TEST(XglMaterial, RemoveTextureMovesTheLastSlotIntoTheGap)
{
    // Each row lists the roles of the slots, the role removed and the roles expected to remain, in
    // order.
    struct row {
        std::vector<const char*> roles;
        const char* removed;
        std::vector<std::string> left;
    } rows[] = {
        {{"diffuse", "normal", "specular", "normal"}, "normal", {"diffuse", "specular"}},
        {{"normal", "diffuse", "specular"}, "normal", {"specular", "diffuse"}},
        {{"diffuse", "normal"}, "normal", {"diffuse"}},
        {{"normal"}, "normal", {}},
        {{"diffuse"}, "luminance", {"diffuse"}},
    };
    // First row traced: removing the normal at position 1 moves the last slot, also normal, into
    // the gap; that one is removed too and specular fills it, leaving diffuse, specular. A role
    // with no slot, as luminance, leaves the list unchanged.
    for (const row& r : rows) {
        qzxglmaterial m;
        for (const char* role : r.roles)
            AddSlot(m, role, role, 2.0f);
        // RemoveTexture takes a hash of the role name, built here from its raw bytes.
        m.RemoveTexture(qzstringhash::ComputeBytes(r.removed, std::strlen(r.removed)));
        EXPECT_EQ(Roles(m), r.left) << r.removed;
    }

    // The removed slot's texture leaves the registry; the moved one stays.
    qzxglmaterial m;
    qztexture n = Make("Remove_N");
    qztexture s = Make("Remove_S");
    // SetTexture takes the handle over, so after this the material holds the only reference to
    // each texture.
    ASSERT_TRUE(m.SetTexture(qzstring8u("normal"), n));
    ASSERT_TRUE(m.SetTexture(qzstring8u("specular"), s));
    m.RemoveTexture(qzstringhash("normal"));
    EXPECT_FALSE(Registered("remove_n"));
    EXPECT_TRUE(Registered("remove_s"));
    EXPECT_EQ(m.texture_list[0].texture->GetFileStem(), qzstring8u("remove_s"));
    // The slot moved into the gap still holds one reference: the material's.
    EXPECT_EQ(m.texture_list[0].texture.StrongCount(), 1);
}

TEST(XglMaterial, SetTexturePutsTheTextureIntoItsRole)
{
    const std::string log = qztest::UseFreshLogFile("xgl_settexture");
    qzxglmaterial m;
    AddSlot(m, "diffuse", "d", 3.0f);
    m.uvscale_luminance = 8.0;

    qztexture lum = Make("Set_Lum");
    // lum_copy stays behind to watch the reference count once lum has been handed over.
    qztexture lum_copy = lum;
    // lum is moved into a new luminance slot appended after diffuse; the luminance scale is reset
    // from 8 to that slot's 1, while diffuse keeps 3.
    ASSERT_TRUE(m.SetTexture(qzstring8u("luminance"), lum));
    EXPECT_TRUE(lum.IsEmpty());
    EXPECT_EQ(Roles(m), (std::vector<std::string>{"diffuse", "luminance"}));
    EXPECT_EQ(m.uvscale_luminance, 1.0);
    EXPECT_EQ(m.uvscale_diffuse, 3.0);
    // The slot is named after the texture's lowercase file stem, not after the role.
    EXPECT_EQ(Str(qzstring8u(m.texture_list[1].name)), "set_lum");
    // Two references: lum_copy and the material's slot.
    EXPECT_EQ(lum_copy.StrongCount(), 2);

    // The very texture again: nothing changes, the caller keeps its handle.
    qztexture again = lum_copy;
    ASSERT_TRUE(m.SetTexture(qzstring8u("luminance"), again));
    EXPECT_FALSE(again.IsEmpty());
    // Three references: lum_copy, again and the slot.
    EXPECT_EQ(lum_copy.StrongCount(), 3);
    again.Release();

    // Another texture replaces it and releases the former one.
    qztexture other = Make("Set_Lum2");
    ASSERT_TRUE(m.SetTexture(qzstring8u("luminance"), other));
    EXPECT_TRUE(other.IsEmpty());
    // Back to one, so the material dropped the former texture; the slot count stays at two because
    // the luminance slot was reused.
    EXPECT_EQ(lum_copy.StrongCount(), 1);
    EXPECT_EQ(m.texture_list.Count(), 2u);

    // An unknown role: false, logged, the handle is not taken.
    qztexture unknown = Make("Set_Unknown");
    EXPECT_FALSE(m.SetTexture(qzstring8u("tex2"), unknown));
    EXPECT_FALSE(unknown.IsEmpty());
    EXPECT_EQ(m.texture_list.Count(), 2u);
    // "tex2" matches no role, so no slot is added and the handle stays with the caller.
    EXPECT_EQ(ErrorLines(log), "index name 'tex2' is unknown\n");

    // Destroying the material releases its textures.
    lum_copy.Release();
    // Releasing lum_copy first and then replacing the material drops the last reference to
    // Set_Lum2, which takes it out of the registry.
    m = qzxglmaterial();
    EXPECT_FALSE(Registered("set_lum2"));
}

}  // namespace
