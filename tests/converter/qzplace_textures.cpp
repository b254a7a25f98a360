// Place textures: available names, images no geometry uses, missing
// textures, and the cleaning of slots and patches.
#include "converter/qzplace_textures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "converter/qzconverter_state.h"
#include "platform/qzplatform_fs.h"
#include "tests/property/support.h"
#include "tests/converter/converter_run.h"
#include "tests/support/conversion_context.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"

namespace {

vecn<qzstring8u> Names(std::initializer_list<const char*> names)
{
    vecn<qzstring8u> list;
    for (const char* name : names)
        list.Push(qzstring8u(name));
    return list;
}

std::vector<std::string> Strings(const vecn<qzstring8u>& names)
{
    std::vector<std::string> out;
    for (const qzstring8u& name : names)
        out.emplace_back(name.View());
    return out;
}

struct slot_row {
    const char* channel;
    const char* name;
};

qzxglmaterial& AddMaterial(qzxglscene& scene, const char* name, const char* hint, std::vector<slot_row> slots)
{
    qzxglmaterial& material = scene.material_list.Emplace();
    material.name = qzstring8u(name);
    material.shader_hint = qzstring8u(hint);
    for (const slot_row& row : slots) {
        qz_qztexture_index_pair& slot = material.texture_list.Emplace();
        slot.index_name = *FindTextureIndexEntry(row.channel);
        slot.name = qzstring(row.name);
    }
    return material;
}

// The log holds `line` (a counted error's text ending in ")\n") followed by
// an empty line: the message's second newline.
bool HasLineThenBlank(const std::string& text, const std::string& line)
{
    const size_t at = text.find(line);
    if (at == std::string::npos)
        return false;
    const size_t next = at + line.size();
    const size_t end = text.find('\n', next);
    const size_t colon = text.rfind(':', end);
    return end != std::string::npos && colon > next && text.find_first_not_of(' ', colon + 1) == end;
}

std::vector<std::string> SlotNames(qzxglmaterial& material)
{
    std::vector<std::string> out;
    for (qz_qztexture_index_pair& slot : material.texture_list)
        out.push_back(std::string(slot.index_name.short_name.View()) + ":" + qzproptest::Narrow(slot.GetName()));
    return out;
}

TEST(PlaceTextures, LocalImageNames)
{
    const vecn<qzstring8u> files = Names({"wall.png", "wall_normal.png", "Roof_Bump.TIF", "x_bump.jpg", "a.txt",
                                          "Sky.JPG", "pic.bmp", "tga.tga", "png"});
    EXPECT_EQ(Strings(ListLocalImageNames(files, false)),
              (std::vector<std::string>{"wall", "roof_bump", "sky", "pic", ""}));
    EXPECT_EQ(Strings(ListLocalImageNames(files, true)),
              (std::vector<std::string>{"wall", "wall_normal", "roof_bump", "x_bump", "sky", "pic", ""}));
}

TEST(PlaceTextures, KnownNamesFromTheSharedFolders)
{
    const std::string dir = qztest::MakeTempDir("place_known_names");
    qztest::WriteFileText(dir + "/a/textures_shared/ground/Grass.png", "x");
    qztest::WriteFileText(dir + "/a/textures_shared/objects/brick.tif", "x");
    qztest::WriteFileText(dir + "/a/textures_shared/objects/brick.jpg", "x");
    qztest::WriteFileText(dir + "/a/b/textures_shared/objects_legacy/old.bmp", "x");
    qztest::WriteFileText(dir + "/mine/Extra.png", "x");
    qztest::WriteFileText(dir + "/a/b/c/d/e/place.tgi", "x");
    const vecn<qzstring8u> known = ListKnownTextureNames(Names({"wall"}), qzpath((dir + "/a/b/c/d/e/").c_str()),
                                                         qzstring((dir + "/").c_str()), []() {
                                                             vecn<qzstring> shared;
                                                             shared.Push(qzstring("mine/"));
                                                             shared.Push(qzstring("none/"));
                                                             return shared;
                                                         }());
    EXPECT_EQ(Strings(known), (std::vector<std::string>{"wall", "old", "grass", "brick", "extra"}));
}

// A shared folder that is there but cannot be listed would make its
// textures look missing: it is named with the system's reason in a counted
// line. A shared folder that is not there costs nothing.
TEST(PlaceTextures, ASharedFolderThatCannotBeListedIsCounted)
{
    const std::string dir = qztest::MakeTempDir("place_unlisted_names");
    const std::string log = qztest::UseFreshLogFile("place_unlisted_names_log");
    qztest::WriteFileText(dir + "/mine/extra.png", "x");
    qztest::WriteFileText(dir + "/other/o.png", "x");
    vecn<qzstring> shared;
    for (const char* folder : {"mine/", "other/", "none/"})
        shared.Push(qzstring(folder));
    const uint32_t before = converter_counters.errors.load();
    qzplatform::FailListingsForTest(dir + "/mine", EMFILE);
    const vecn<qzstring8u> known = ListKnownTextureNames(Names({"wall"}), qzpath((dir + "/a/b/c/d/e/").c_str()),
                                                         qzstring((dir + "/").c_str()), shared);
    qzplatform::FailListingsForTest("", 0);
    EXPECT_EQ(Strings(known), (std::vector<std::string>{"wall", "o"}));
    EXPECT_EQ(converter_counters.errors.load(), before + 1);
    EXPECT_NE(qztest::ReadText(log).find("(cannot list folder '" + dir +
                                         "/mine/': too many open files. errors=" + std::to_string(before + 1) + ")\n"),
              std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(PlaceTextures, ImagesUsedBySlots)
{
    qzxglscene scene;
    AddMaterial(scene, "m", "", {{"diffuse", "roof_normal"}, {"normal", "brick_color"}, {"diffuse", "Wall"}});
    AddMaterial(scene, "n", "", {{"specular", "metal_specular"}});
    const struct {
        const char* image;
        bool used;
    } cases[] = {
        {"roof_bump", true},
        {"roof", false},
        {"brick_detail_normal", true},
        {"brick_specular_alpha", true},
        {"brick_gloss", false},
        {"brick", false},
        {"wall", false},
        {"metal_specular_alpha", true},
        {"metal_bump", false},
        {"roof_normal", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsImageUsedByScene(scene, qzstring8u(c.image)), c.used) << c.image;
}

std::vector<std::string> Unused;

void CollectUnused(const qzstring& name)
{
    Unused.push_back(qzproptest::Narrow(name));
}

TEST(PlaceTextures, UnusedImagesAreReportedListedAndCounted)
{
    const std::string log = qztest::UseFreshLogFile("place_unused");
    qztest::counted_context counted;
    counted.context.add_unused_texture = CollectUnused;
    Unused.clear();
    qzxglscene scene;
    AddMaterial(scene, "m", "", {{"diffuse", "Wall"}, {"diffuse", "roof"}});
    vecn<qzstring> not_used;
    const vecn<qzstring8u> images = Names({"wall", "roof", "tree__winter", "door"});
    ReportUnusedPlaceImages(counted.context, qzpath("/p/in/house.tgi"), images, scene, not_used);
    EXPECT_EQ(Unused, (std::vector<std::string>{"wall", "door"}));
    ASSERT_EQ(not_used.Count(), 2u);
    EXPECT_EQ(qzproptest::Narrow(not_used[1]), "door");
    EXPECT_EQ(counted.counters.errors.load(), 2u);
    const std::string text = qztest::ReadText(log);
    EXPECT_TRUE(HasLineThenBlank(text, "ERROR:  (texture 'wall' is not used by any geometry. errors=1)\n")) << text;
    EXPECT_TRUE(HasLineThenBlank(text, "ERROR:  (texture 'door' is not used by any geometry. errors=2)\n"));

    // A low-detail file reports nothing.
    ReportUnusedPlaceImages(counted.context, qzpath("/p/in/house__low.tgi"), images, scene, not_used);
    EXPECT_EQ(counted.counters.errors.load(), 2u);
}

TEST(PlaceTextures, MissingTexturesAreAddedToTheErrorCounter)
{
    qztest::UseFreshLogFile("place_missing");
    qztest::counted_context counted;
    qzxglscene scene;
    AddMaterial(scene, "m", "", {{"diffuse", "a"}, {"diffuse", "b"}, {"diffuse", "c"}});
    CountMissingPlaceTextures(counted.context, qzstring("LSZH"), scene, Names({"b"}), true);
    EXPECT_EQ(counted.counters.errors.load(), 2u);
    CountMissingPlaceTextures(counted.context, qzstring("LSZH"), scene, Names({"b"}), false);
    EXPECT_EQ(counted.counters.errors.load(), 3u);
}

TEST(PlaceTextures, SlotCleaning)
{
    const std::string log = qztest::UseFreshLogFile("place_slot_cleaning");
    qzxglscene scene;
    qzxglmaterial& bump = AddMaterial(scene, "a", "", {{"diffuse", "roof"}, {"normal", "roof_bump"}});
    qzxglmaterial& two = AddMaterial(scene, "b", "", {{"normal", "x"}, {"normal", "y_bump"}});
    qzxglmaterial& ground = AddMaterial(scene, "c", "terrain_ground", {{"diffuse", "g"}, {"normal", "g_normal"}});
    RenameBumpNormalSlots(scene);
    EXPECT_EQ(SlotNames(bump), (std::vector<std::string>{"diffuse:roof", "normal:roof_normal"}));
    EXPECT_EQ(SlotNames(two), (std::vector<std::string>{"normal:x", "normal:y_bump"}));
    EXPECT_NE(qztest::ReadText(log).find("    rename normal material from 'roof_bump' to 'roof_normal'\n"),
              std::string::npos);

    RemoveDoubleAndTerrainDiffuseSlots(scene);
    EXPECT_EQ(SlotNames(two), (std::vector<std::string>{"normal:x"}));
    EXPECT_EQ(SlotNames(ground), (std::vector<std::string>{"normal:g_normal"}));

    qzxglscene normals;
    qzxglmaterial& three =
        AddMaterial(normals, "d", "", {{"diffuse", "d"}, {"normal", "n"}, {"specular", "s"}, {"normal", "n2"}});
    RemoveNormalMaps(normals);
    EXPECT_EQ(SlotNames(three), (std::vector<std::string>{"diffuse:d", "specular:s"}));
    EXPECT_NE(qztest::ReadText(log).find("removing normal map 'n2' from material\n"), std::string::npos);
}

TEST(PlaceTextures, PatchChecks)
{
    const struct {
        const char* material;  // "" for a material id outside the list
        const char* hint;
        std::vector<slot_row> slots;
        bool texcoords;
        std::vector<const char*> messages;  // the findings, in order
    } cases[] = {
        {"m", "", {{"diffuse", "d"}}, true, {}},
        {"m", "", {{"diffuse", "d"}}, false, {"no texture coordinates"}},
        {"m", "", {{"normal", "n"}}, false, {}},
        {"m", "", {{"normal", "n"}}, true, {"no diffuse texture"}},
        {"m", "terrain_ground", {{"normal", "n"}}, true, {}},
        {"m", "terrain_ground", {}, true, {"no textures"}},
        {"m", "", {}, false, {"no textures"}},
        {"m", "", {}, true, {"no textures", "no diffuse texture"}},
        {"", "", {}, true, {"no textures", "no diffuse texture"}},
        {"", "", {}, false, {"no textures"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.material) + "/" + c.hint + "/" + std::to_string(c.slots.size()) +
                     (c.texcoords ? "/uv" : ""));
        const std::string log = qztest::UseFreshLogFile("place_patch_checks");
        qztest::counted_context counted;
        qzxglscene scene;
        AddMaterial(scene, c.material, c.hint, c.slots);
        qzxglgeometry* geometry = new qzxglgeometry;
        geometry->name = qzstring8u("Hall");
        scene.geometry_list.Push(geometry);
        for (int i = 0; i < 2; ++i) {
            qzxglpatch& patch = geometry->patch_list.Emplace();
            patch.num_faces = 7;
            patch.material_id = i == 0 && *c.material ? 0 : (i == 0 ? 5 : 1);
            if (i == 0 && c.texcoords) {
                patch.vertex_attrib_offset[kAttributeTexcoord0] = 3;
                patch.vertex_attrib_size[kAttributeTexcoord0] = 2;
            }
        }
        // The second patch, without texture coordinates or a diffuse slot,
        // always stays.
        AddMaterial(scene, "ok", "", {{"normal", "n"}});
        CheckPlacePatches(counted.context, qzstring("LSZH"), scene);
        EXPECT_EQ(geometry->patch_list.Count(), c.messages.empty() ? 2u : 1u);
        EXPECT_EQ(geometry->patch_list.Back().material_id, 1);
        EXPECT_EQ(counted.counters.errors.load(), c.messages.size());
        const std::string text = qztest::ReadText(log);
        uint32_t count = 0;
        for (const char* message : c.messages) {
            const std::string line = "ERROR:  (place 'LSZH' -> geometry 'Hall' tries to use material '" +
                                     std::string(c.material) + "' but has " + message +
                                     ". patch has 7 faces. deleting patch. errors=" + std::to_string(++count) + ")\n";
            EXPECT_NE(text.find(line), std::string::npos) << line << text;
        }
    }
}

}  // namespace
