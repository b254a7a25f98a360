// Ground materials: airport shader hints, ground keys in texture names, the
// key-less textures they leave and the colour uniform.
#include "converter/qzground_materials.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "texture/qztexture_registry.h"

#include "tests/property/support.h"

namespace {

// Appends a material with the given name and shader hint, and one texture slot per name in
// slot_names. Each slot carries only its name and holds no texture, which is the state
// ApplyGroundMaterials starts from in most rows below.
qzxglmaterial& AddMaterial(qzxglscene& scene, const char* name, const char* hint, std::vector<const char*> slot_names)
{
    qzxglmaterial& material = scene.material_list.Emplace();
    material.name = qzstring8u(name);
    material.shader_hint = qzstring8u(hint);
    for (const char* slot_name : slot_names) {
        qz_qztexture_index_pair& slot = material.texture_list.Emplace();
        slot.name = qzstring(slot_name);
    }
    return material;
}

// One row of the single-slot table. The name and hint go in, and the expected slot name, hint and
// uniform come out after ApplyGroundMaterials. A colour of all zeros means the colour is not
// checked here; the brightness test checks those rows against GroundBrightnessColor instead.
struct ground_case {
    const char* texture;  // the one keyed slot's name ("" for no slot)
    const char* hint_in;
    const char* name_out;  // the slot's name afterwards
    const char* hint_out;
    bool uniform;    // a base_color uniform is added
    double r, g, b;  // its colour
};

// Each row gets a fresh scene with one material "m" holding one slot. The keys are cut from the
// slot's name and decide the colour. For example, "grass__typedry__variation04_b" becomes
// "grass_b", keeping what follows the variation digits, with colour 118/255, 156/255, 97/255. Of
// the two airport hints, one is rewritten and still gets a colour. The other stays as it is and
// gets no uniform at all.
TEST(GroundMaterials, KeysHintsAndColoursOfOneSlot)
{
    const ground_case cases[] = {
        {"grass__typeblue__brightness05", "", "grass", "", true, 0.50796, 0.56555, 0.62670},
        {"grass__typedry__brightness00", "", "grass", "", true, 0.02744, 0.02911, 0.03090},
        // Keys in any case; "9x" reads 9, limited to 7.
        {"grass__TYPEdry__brightness9x", "", "grass", "", true, 0, 0, 0},
        {"grass__typedry__variation04_b", "", "grass_b", "", true, 118 / 255.0, 156 / 255.0, 97 / 255.0},
        {"grass__typedry__variation07", "", "grass", "", true, 88 / 255.0, 107 / 255.0, 76 / 255.0},
        {"grass__typedry__variation1", "", "grass", "", true, 75 / 255.0, 107 / 255.0, 85 / 255.0},
        // A brightness key without a unit after its digit, and one cut short
        // after the key: nothing is read beyond the name.
        {"grass__typedry__brightness5", "", "grass", "", true, 0, 0, 0},
        {"grass__typedry__brightness", "", "grass", "", true, 0, 0, 0},
        {"g__type__variation", "", "g", "", true, 88 / 255.0, 107 / 255.0, 76 / 255.0},
        // Brightness before the type, or the type at the start: no key.
        {"grass__brightness05__typedry", "", "grass__brightness05__typedry", "", true, 1, 1, 1},
        {"__typedry__brightness05", "", "__typedry__brightness05", "", true, 1, 1, 1},
        {"plain", "", "plain", "", true, 1, 1, 1},
        {"plain", "terrain_rwy_t1g1r0d1d1", "plain", "terrain_rwy_t1g1r0d0d1", true, 1, 1, 1},
        {"plain", "terrain_rwy_t1g0r0d0d0", "plain", "terrain_rwy_t1g0r0d0d0", false, 0, 0, 0},
    };
    // The texture name labels any failure, so a broken row can be told from the others.
    for (const ground_case& c : cases) {
        SCOPED_TRACE(c.texture);
        qzxglscene scene;
        AddMaterial(scene, "m", c.hint_in, {c.texture});
        ApplyGroundMaterials(scene);
        qzxglmaterial& material = scene.material_list[0];
        EXPECT_EQ(qzproptest::Narrow(material.texture_list[0].GetName()), c.name_out);
        EXPECT_EQ(std::string(material.shader_hint.View()), c.hint_out);
        // This is an ASSERT, so uniform_list[0] below is read only when a uniform exists. A row
        // expecting none stops here.
        ASSERT_EQ(material.uniform_list.Count(), c.uniform ? 1u : 0u);
        if (!c.uniform)
            continue;
        const qz_shader_fixed_uniform& uniform = material.uniform_list[0];
        EXPECT_EQ(std::string(uniform.uniform_name.View()), "base_color");
        // Four values: red, green, blue, then an alpha that is always 1 in these rows.
        ASSERT_EQ(uniform.value_list.Count(), 4u);
        EXPECT_EQ(uniform.value_list[3], 1.0f);
        // A row whose expected colour is all zeros leaves its colour to the exact checks of the
        // brightness test.
        if (c.r == 0 && c.g == 0 && c.b == 0)
            continue;  // colours pinned by the brightness table below
        EXPECT_NEAR(uniform.value_list[0], c.r, 1e-5);
        EXPECT_NEAR(uniform.value_list[1], c.g, 1e-5);
        EXPECT_NEAR(uniform.value_list[2], c.b, 1e-5);
    }
}

// GroundBrightnessColor clamps its level to 0..7, so 9 gives the colour of 7 and -3 gives that of
// 0. The blue type has its own red and blue at level 5, but its green equals the non-blue green at
// that level. GroundVariationColor gives -1 and 0 the colour of 6.
TEST(GroundMaterials, BrightnessIsLimitedAndTheBlueTypeHasItsOwnBases)
{
    EXPECT_EQ(GroundBrightnessColor(9, false), GroundBrightnessColor(7, false));
    EXPECT_EQ(GroundBrightnessColor(-3, true), GroundBrightnessColor(0, true));
    const qzvector3d blue = GroundBrightnessColor(5, true);
    EXPECT_NEAR(blue.x, 0.50796, 1e-5);
    EXPECT_NEAR(blue.y, 0.56555, 1e-5);
    EXPECT_NEAR(blue.z, 0.62670, 1e-5);
    EXPECT_EQ(GroundBrightnessColor(5, false).y, blue.y);
    EXPECT_EQ(GroundVariationColor(0), GroundVariationColor(6));
    EXPECT_EQ(GroundVariationColor(-1), GroundVariationColor(6));

    // The slot cases read their keys into these colours.
    const struct {
        const char* texture;
        qzvector3d color;
    } keyed[] = {
        {"grass__TYPEdry__brightness9x", GroundBrightnessColor(7, false)},
        {"grass__typedry__brightness5", GroundBrightnessColor(5, false)},
        {"grass__typedry__brightness", GroundBrightnessColor(0, false)},
    };
    // Exact equality, not EXPECT_NEAR, since the uniform holds the computed colour cast to float.
    // "9x" reads 9 and is clamped to 7. A bare "5" reads 5. A key with no digits reads 0.
    for (const auto& c : keyed) {
        SCOPED_TRACE(c.texture);
        qzxglscene scene;
        AddMaterial(scene, "m", "", {c.texture});
        ApplyGroundMaterials(scene);
        const qz_shader_fixed_uniform& uniform = scene.material_list[0].uniform_list[0];
        EXPECT_EQ(uniform.value_list[0], static_cast<float>(c.color.x));
        EXPECT_EQ(uniform.value_list[1], static_cast<float>(c.color.y));
        EXPECT_EQ(uniform.value_list[2], static_cast<float>(c.color.z));
    }
}

// Slot 0 has no keys, so it keeps its name and gets no texture. Slot 1 puts brightness before
// type, so it is not keyed, as in the single-slot table. Slot 2 is the first keyed slot: its keys
// are cut off, leaving "mud", and its variation02 gives a red of 47/255. Slot 3 is keyed too but
// keeps its full name, because only the first keyed slot is read.
TEST(GroundMaterials, OnlyTheFirstKeyedSlotCountsAndUnkeyedSlotsStay)
{
    qzxglscene scene;
    AddMaterial(scene, "m", "",
                {"rock", "a__brightness03__typex", "mud__typedry__variation02", "sand__typeblue__brightness05"});
    ApplyGroundMaterials(scene);
    qzxglmaterial& material = scene.material_list[0];
    EXPECT_EQ(qzproptest::Narrow(material.texture_list[0].GetName()), "rock");
    // A slot left without keys gets no texture object made for it.
    EXPECT_FALSE(material.texture_list[0].texture);
    EXPECT_EQ(qzproptest::Narrow(material.texture_list[1].GetName()), "a__brightness03__typex");
    EXPECT_EQ(qzproptest::Narrow(material.texture_list[2].GetName()), "mud");
    EXPECT_EQ(qzproptest::Narrow(material.texture_list[3].GetName()), "sand__typeblue__brightness05");
    EXPECT_NEAR(material.uniform_list[0].value_list[0], 47 / 255.0, 1e-6);
}

// A keyed slot that has no texture gets a new registry texture. It is RGBA, 2D, with empty data
// and with uv_scale taken from the slot's uvscaling. Its clamp flags are the inverse of the slot's
// repeat flags: repeat_s true gives clamp_s 0, and repeat_t false gives clamp_t 1. StrongCount 1
// shows that only the slot holds it, so the registry entry goes when the scene is destroyed.
TEST(GroundMaterials, TheNewTextureIsRegisteredUntilTheSceneGoes)
{
    const uint64_t before = GetTextureRegistryCount();
    {
        qzxglscene scene;
        qzxglmaterial& material = AddMaterial(scene, "m", "", {"grass__typedry__variation04_b"});
        material.texture_list[0].repeat_s = true;
        material.texture_list[0].repeat_t = false;
        material.texture_list[0].uvscaling = 2.5f;
        // A uniform already present stays; the colour comes second.
        material.uniform_list.Emplace().uniform_name = qzstring8u("other");
        ApplyGroundMaterials(scene);
        ASSERT_EQ(material.uniform_list.Count(), 2u);
        EXPECT_EQ(std::string(material.uniform_list[1].uniform_name.View()), "base_color");

        const qz_qztexture_index_pair& slot = material.texture_list[0];
        ASSERT_TRUE(slot.texture);
        // Only the slot holds a reference, so destroying the scene is enough to drop the registry
        // entry.
        EXPECT_EQ(slot.texture.StrongCount(), 1);
        EXPECT_EQ(slot.texture->type, type_rgba);
        EXPECT_EQ(slot.texture->target, target_2d);
        EXPECT_EQ(std::string(slot.texture->type_name.View()), "type_rgba");
        EXPECT_EQ(std::string(slot.texture->target_name.View()), "target_2d");
        EXPECT_EQ(slot.texture->clamp_s, 0);
        EXPECT_EQ(slot.texture->clamp_t, 1);
        EXPECT_EQ(slot.texture->uv_scale, 2.5f);
        EXPECT_EQ(slot.texture->data.Count(), 0u);
        EXPECT_TRUE(slot.repeat_s);
        EXPECT_FALSE(slot.repeat_t);
        // Exactly one registry entry is added per keyed slot that had no texture.
        EXPECT_EQ(GetTextureRegistryCount(), before + 1);

        // A slot holding a texture passes that texture's clamp flags on.
        qzxglscene again;
        qzxglmaterial& other = AddMaterial(again, "m", "", {});
        qztexture dirt =
            CreateTexture(qzstring("dirt__typex__brightness1"), type_rgba, 1, 1, nullptr, true, 1, 0, 0.0f);
        // The slot holds a texture whose own name carries the keys. The keys are read from that
        // name and the slot is renamed "dirt".
        other.texture_list.Emplace().SetTexture(dirt);
        other.texture_list[0].repeat_s = true;
        ApplyGroundMaterials(again);
        EXPECT_EQ(qzproptest::Narrow(other.texture_list[0].GetName()), "dirt");
        // The texture's clamp flags win over the slot: the slot's repeat_s, set true above, is
        // turned false to match clamp_s 1.
        EXPECT_EQ(other.texture_list[0].texture->clamp_s, 1);
        EXPECT_EQ(other.texture_list[0].texture->clamp_t, 0);
        EXPECT_FALSE(other.texture_list[0].repeat_s);
        // The count is two above the start: the grass texture from the first scene, which is still
        // alive, and "dirt". So applying to a slot that already holds a texture adds no further
        // entry.
        EXPECT_EQ(GetTextureRegistryCount(), before + 2);
    }
    // The block has destroyed both scenes and `dirt`, releasing both entries.
    EXPECT_EQ(GetTextureRegistryCount(), before);
}

// RenameAirportMaterials picks out names containing "__airport__" in any letter case and sets
// their hints, overwriting what was there. Apron and runway get the same hint and keep their
// slots. The "outside" material gets another hint, loses all its slots, and its uvscale_diffuse is
// reset to 1.0. "airport_apron" lacks the double underscores, so it keeps "keep".
TEST(GroundMaterials, AirportMaterialNames)
{
    qzxglscene scene;
    AddMaterial(scene, "Field__Airport__Apron_02", "x", {"a"});
    AddMaterial(scene, "r__AIRPORT__runway", "", {"a"});
    qzxglmaterial& outside = AddMaterial(scene, "x__airport__outside", "y", {"a", "b"});
    // The material's scales are updated from a 4.0 slot before the rename, so the 1.0 checked
    // below comes from the rename dropping the slots.
    outside.texture_list[0].uvscaling = 4.0f;
    outside.UpdateUvScales();
    AddMaterial(scene, "airport_apron", "keep", {"a"});
    RenameAirportMaterials(scene);
    EXPECT_EQ(std::string(scene.material_list[0].shader_hint.View()), "terrain_rwy_t1g1r0d0d1");
    EXPECT_EQ(scene.material_list[0].texture_list.Count(), 1u);
    EXPECT_EQ(std::string(scene.material_list[1].shader_hint.View()), "terrain_rwy_t1g1r0d0d1");
    EXPECT_EQ(std::string(outside.shader_hint.View()), "terrain_rwy_t1g0r0d0d0");
    EXPECT_EQ(outside.texture_list.Count(), 0u);
    EXPECT_EQ(outside.uvscale_diffuse, 1.0);
    EXPECT_EQ(std::string(scene.material_list[3].shader_hint.View()), "keep");

    // The outside surface then gets no colour.
    ApplyGroundMaterials(scene);
    EXPECT_EQ(outside.uniform_list.Count(), 0u);
    EXPECT_EQ(scene.material_list[0].uniform_list.Count(), 1u);
}

}  // namespace
