// The place texture check: the default names and how each slot's texture
// name is found or reported.
#include "geometry/qzplace_texture_check.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/runtime_logfile.h"

namespace {

// Gives the scene one material whose slots hold these names and no
// textures.
void AddMaterial(qzxglscene& scene, std::initializer_list<std::u16string> names)
{
    qzxglmaterial& material = scene.material_list.Emplace();
    for (const std::u16string& name : names) {
        qz_qztexture_index_pair& slot = material.texture_list.Emplace();
        slot.name = qzstring(name.size(), name.data());
    }
}

vecn<qzstring8u> Names(std::initializer_list<const char*> names)
{
    vecn<qzstring8u> list;
    for (const char* name : names)
        list.Push(qzstring8u(name));
    return list;
}

size_t Count(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

TEST(QzPlaceTextureCheck, DefaultNames)
{
    const vecn<qzstring8u>& names = GetDefaultTextureNames();
    ASSERT_EQ(names.Count(), 339u);
    EXPECT_EQ(names[0], "asphalt_apron__typeblue__brightness00_color");
    EXPECT_EQ(names[48], "concrete_ground_green__typestd__variation00_color");
    EXPECT_EQ(names[70], "asphalt_apron_color");
    EXPECT_EQ(names[338], "terminal_wall_03_specular");
    std::set<std::string> distinct;
    for (const qzstring8u& name : names)
        distinct.insert(std::string(name.View()));
    EXPECT_EQ(distinct.size(), 339u);
}

TEST(QzPlaceTextureCheck, HowEachNameIsFound)
{
    const struct {
        std::u16string texture;
        std::initializer_list<const char*> place;
        bool found;
    } cases[] = {
        // Default names occur anywhere, ASCII letters in any case.
        {u"Asphalt_Runway_Color", {}, true},
        {u"my_asphalt_runway_color_2", {}, true},
        {u"x_TERMINAL_WALL_03_SPECULARx", {}, true},
        {u"\u0141_grass00_color", {}, true},
        {u"asphalt", {}, false},
        {u"asphalt_runway_colour", {}, false},
        // Place names are compared exactly, byte for unit.
        {u"rock", {"stone", "rock"}, true},
        {u"Rock", {"rock"}, false},
        {u"rock", {"rock.png"}, false},
        {u"caf\u00e9", {"caf\xe9"}, true},
        {u"caf\u01e9", {"caf\xe9"}, false},
        // A normal map of a place's bump image.
        {u"rock_normal", {"rock_bump"}, true},
        {u"rock_normal", {"rock_bump.png"}, false},
        {u"rock_normal", {"Rock_bump"}, false},
        {u"_normal", {"_bump"}, true},
        {u"rock_bump", {"rock_normal"}, false},
        // An empty name equals only an empty place name.
        {u"", {""}, true},
        {u"", {"rock"}, false},
    };
    for (const auto& c : cases) {
        qzxglscene scene;
        AddMaterial(scene, {c.texture});
        uint32_t errors = 0;
        const bool result = CheckPlaceTextures(qzstring8u("LSZH"), scene, Names(c.place), false, errors);
        EXPECT_EQ(result, c.found) << std::string(c.texture.begin(), c.texture.end());
        EXPECT_EQ(errors, c.found ? 0u : 1u);
    }
}

TEST(QzPlaceTextureCheck, MissingTexturesAreCountedLocally)
{
    const std::string log = qztest::UseFreshLogFile("qzplace_texture_check");
    qzxglscene scene;
    AddMaterial(scene, {u"Rock", u"grass00_color", u"sand_x"});
    scene.material_list.Emplace();  // no slots
    qzxglmaterial& second = scene.material_list.Emplace();
    second.texture_list.Emplace().name = qzstring("rock");

    // With the continue flag every slot is checked and the result is true;
    // the lines quote this check's own count.
    uint32_t errors = 0;
    EXPECT_TRUE(CheckPlaceTextures(qzstring8u("LSZH"), scene, Names({"rock"}), true, errors));
    EXPECT_EQ(errors, 2u);
    std::string text = qztest::ReadText(log);
    EXPECT_NE(text.find("ERROR:  (place 'LSZH' -> texture 'Rock' is missing. errors=1)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR:  (place 'LSZH' -> texture 'sand_x' is missing. errors=2)\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("-dummy"), std::string::npos) << text;
    EXPECT_EQ(Count(text, "is missing"), 2u);

    // Without it the check ends at the first missing texture.
    const std::string stop_log = qztest::UseFreshLogFile("qzplace_texture_check_stop");
    errors = 0;
    EXPECT_FALSE(CheckPlaceTextures(qzstring8u("LSZH"), scene, Names({"rock"}), false, errors));
    EXPECT_EQ(errors, 1u);
    text = qztest::ReadText(stop_log);
    EXPECT_EQ(Count(text, "is missing"), 1u) << text;
    EXPECT_NE(text.find("texture 'Rock' is missing. errors=1)"), std::string::npos);
}

// A texture found only through an image the run leaves without texture is
// missing too, and its line says why; found otherwise (a place name, a
// default name), it is not.
TEST(QzPlaceTextureCheck, AWithheldImageSaysWhyItsTextureIsMissing)
{
    const std::string log = qztest::UseFreshLogFile("qzplace_texture_check_withheld");
    qzxglscene scene;
    AddMaterial(scene, {u"crate_wood", u"rock_normal", u"grass00_color", u"stone", u"lamp"});
    vecn<qzwithheld_place_image> withheld;
    withheld.Push(qzwithheld_place_image{qzstring8u("crate_wood"), qzstring8u("no pattern matches 'crate_wood.png'")});
    withheld.Push(qzwithheld_place_image{qzstring8u("rock_bump"), qzstring8u("'rock_bump.png' is skipped")});
    withheld.Push(qzwithheld_place_image{qzstring8u("grass00_color"), qzstring8u("never said")});
    withheld.Push(qzwithheld_place_image{qzstring8u("stone"), qzstring8u("never said")});
    uint32_t errors = 0;
    EXPECT_TRUE(CheckPlaceTextures(qzstring8u("LSZH"), scene, Names({"stone"}), true, errors, &withheld));
    EXPECT_EQ(errors, 3u);
    const std::string text = qztest::ReadText(log);
    for (const char* line : {
             "ERROR:  (place 'LSZH' -> texture 'crate_wood' is missing: no pattern matches 'crate_wood.png'. "
             "errors=1)\n",
             "ERROR:  (place 'LSZH' -> texture 'rock_normal' is missing: 'rock_bump.png' is skipped. errors=2)\n",
             "ERROR:  (place 'LSZH' -> texture 'lamp' is missing. errors=3)\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_EQ(text.find("never said"), std::string::npos) << text;

    // Without the continue flag the first such texture ends the check.
    errors = 0;
    EXPECT_FALSE(CheckPlaceTextures(qzstring8u("LSZH"), scene, Names({"stone"}), false, errors, &withheld));
    EXPECT_EQ(errors, 1u);
}

TEST(QzPlaceTextureCheck, NothingToCheckIsSilent)
{
    const std::string log = qztest::UseFreshLogFile("qzplace_texture_check_empty");
    qzxglscene empty;
    uint32_t errors = 0;
    EXPECT_TRUE(CheckPlaceTextures(qzstring8u("LSZH"), empty, Names({}), false, errors));
    qzxglscene no_slots;
    no_slots.material_list.Emplace();
    no_slots.material_list.Emplace();
    EXPECT_TRUE(CheckPlaceTextures(qzstring8u("LSZH"), no_slots, Names({}), false, errors));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(qztest::ReadText(log).find("is missing"), std::string::npos);
}

}  // namespace
