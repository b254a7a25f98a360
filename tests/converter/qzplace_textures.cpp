// Place textures: available names, images no geometry uses, missing
// textures, and the cleaning of slots and patches.
#include "converter/qzplace_textures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "converter/qzconverter_state.h"
#include "platform/qzplatform_fs.h"
#include "tests/property/support.h"
#include "tests/converter/converter_run.h"
#include "tests/converter/geometry_road_fixture.h"
#include "tests/support/conversion_context.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"

namespace {

// Wraps C strings into the qzstring8u list that the functions under test take.
vecn<qzstring8u> Names(std::initializer_list<const char*> names)
{
    vecn<qzstring8u> list;
    for (const char* name : names)
        list.Push(qzstring8u(name));
    return list;
}

// Turns a result list into std::string values so that whole lists compare with EXPECT_EQ.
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

// Adds a material with a name, a shader hint and slots in the given order. Each channel must be
// one that FindTextureIndexEntry finds, because its result is dereferenced.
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
    // With the line found, next is where the following line starts and end is that line's newline.
    const size_t next = at + line.size();
    const size_t end = text.find('\n', next);
    // The last colon before that newline must lie on the following line itself, and only spaces
    // may follow it, so the line holds a prefix and nothing else. A missing newline fails the
    // check.
    const size_t colon = text.rfind(':', end);
    return end != std::string::npos && colon > next && text.find_first_not_of(' ', colon + 1) == end;
}

// Lists slots as 'channel:name', for example 'normal:roof_normal'.
std::vector<std::string> SlotNames(qzxglmaterial& material)
{
    std::vector<std::string> out;
    for (qz_qztexture_index_pair& slot : material.texture_list)
        out.push_back(std::string(slot.index_name.short_name.View()) + ":" + qzproptest::Narrow(slot.GetName()));
    return out;
}

// Names are lower-cased and lose their extension, and the .txt and .tga files are never listed.
// With the flag false, wall_normal.png and x_bump.jpg are left out, while Roof_Bump.TIF is kept as
// roof_bump. With the flag true, all three are in. The bare name 'png' gives an empty name.
TEST(PlaceTextures, LocalImageNames)
{
    const vecn<qzstring8u> files = Names({"wall.png", "wall_normal.png", "Roof_Bump.TIF", "x_bump.jpg", "a.txt",
                                          "Sky.JPG", "pic.bmp", "tga.tga", "png"});
    EXPECT_EQ(Strings(ListLocalImageNames(files, false)),
              (std::vector<std::string>{"wall", "roof_bump", "sky", "pic", ""}));
    EXPECT_EQ(Strings(ListLocalImageNames(files, true)),
              (std::vector<std::string>{"wall", "wall_normal", "roof_bump", "x_bump", "sky", "pic", ""}));
}

// The given names come first. Then come the textures_shared folders on the way up from the place's
// folder, nearer levels first: old from a/b, then grass and brick from a. Then come the shared
// folders named relative to the root. brick.tif and brick.jpg give one 'brick', names are
// lower-cased, and the absent 'none/' adds nothing.
TEST(PlaceTextures, KnownNamesFromTheSharedFolders)
{
    const std::string dir = qztest::MakeTempDir("place_known_names");
    qztest::WriteFileText(dir + "/a/textures_shared/ground/Grass.png", "x");
    qztest::WriteFileText(dir + "/a/textures_shared/objects/brick.tif", "x");
    qztest::WriteFileText(dir + "/a/textures_shared/objects/brick.jpg", "x");
    qztest::WriteFileText(dir + "/a/b/textures_shared/objects_legacy/old.bmp", "x");
    qztest::WriteFileText(dir + "/mine/Extra.png", "x");
    qztest::WriteFileText(dir + "/a/b/c/d/e/place.tgi", "x");
    // The lambda is called at once to build the shared-folder list argument.
    const vecn<qzstring8u> known = ListKnownTextureNames(Names({"wall"}), qzpath((dir + "/a/b/c/d/e/").c_str()),
                                                         qzstring((dir + "/").c_str()), []() {
                                                             vecn<qzstring> shared;
                                                             shared.Push(qzstring("mine/"));
                                                             shared.Push(qzstring("none/"));
                                                             return shared;
                                                         }());
    EXPECT_EQ(Strings(known), (std::vector<std::string>{"wall", "old", "grass", "brick", "extra"}));
}

// A "textures_shared" folder is found under another case, as each of its
// folders is, and one that is not there at one level leaves the other
// level's alone.
TEST(PlaceTextures, KnownNamesFromSharedFoldersUnderAnotherCase)
{
    const std::string dir = qztest::MakeTempDir("place_known_folded");
    qztest::WriteFileText(dir + "/a/Textures_Shared/OBJECTS/Brick.PNG", "x");
    qztest::WriteFileText(dir + "/a/b/TEXTURES_SHARED", "a file, not a folder");
    qztest::WriteFileText(dir + "/a/b/c/d/e/place.tgi", "x");
    const vecn<qzstring8u> known = ListKnownTextureNames(Names({"wall"}), qzpath((dir + "/a/b/c/d/e/").c_str()),
                                                         qzstring((dir + "/").c_str()), vecn<qzstring>());
    // a/b's TEXTURES_SHARED is a file, so only a's folder gives names.
    EXPECT_EQ(Strings(known), (std::vector<std::string>{"wall", "brick"}));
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
    // converter_counters is the run's shared counter, so the expected count is taken relative to
    // its value now.
    const uint32_t before = converter_counters.errors.load();
    // Makes listing dir/mine fail with EMFILE, whose text shows in the counted line as 'too many
    // open files'.
    qzplatform::FailListingsForTest(dir + "/mine", EMFILE);
    const vecn<qzstring8u> known = ListKnownTextureNames(Names({"wall"}), qzpath((dir + "/a/b/c/d/e/").c_str()),
                                                         qzstring((dir + "/").c_str()), shared);
    // Resets the injected failure before any check, so a failed expectation cannot leave later
    // listings failing.
    qzplatform::FailListingsForTest("", 0);
    // mine's extra.png is lost and other's o.png is found. The absent none/ gives neither a name
    // nor an error.
    EXPECT_EQ(Strings(known), (std::vector<std::string>{"wall", "o"}));
    EXPECT_EQ(converter_counters.errors.load(), before + 1);
    EXPECT_NE(qztest::ReadText(log).find("(cannot list folder '" + dir +
                                         "/mine/': too many open files. errors=" + std::to_string(before + 1) + ")\n"),
              std::string::npos);
    std::filesystem::remove_all(dir);
}

// Slot names match images case-sensitively and through related suffixes. roof_normal makes
// roof_bump and roof_normal used, but not roof. brick_color makes brick_detail_normal and
// brick_specular_alpha used, but not brick_gloss or brick. metal_specular makes
// metal_specular_alpha used. Slot 'Wall' does not use image 'wall'.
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

// Filled by CollectUnused and cleared by the test that uses it, because it lives across tests.
std::vector<std::string> Unused;

// Set as add_unused_texture; records each report as 'name in folder'.
void CollectUnused(const qzstring& name, const qzpath& folder)
{
    Unused.push_back(qzproptest::Narrow(name) + " in " + qzproptest::Narrow(folder.ToString()));
}

TEST(PlaceTextures, UnusedImagesAreReportedOnceAFolderListedAndCounted)
{
    const std::string log = qztest::UseFreshLogFile("place_unused");
    qztest::counted_context counted;
    counted.context.add_unused_texture = CollectUnused;
    Unused.clear();
    qzxglscene scene;
    AddMaterial(scene, "m", "", {{"diffuse", "Wall"}, {"diffuse", "roof"}});
    vecn<qzstring> not_used;
    // "door" twice: door.png and door.tif are one name.
    const vecn<qzstring8u> images = Names({"wall", "roof", "tree__winter", "door", "door"});
    // Slot 'Wall' does not use 'wall', and 'roof' is used. The name with '__' is not reported, and
    // the doubled 'door' is reported once. So wall and door are counted as errors 1 and 2.
    ReportUnusedPlaceImages(counted.context, qzpath("/p/in/house.tgi"), images, scene, not_used);
    // The folder's next geometry file finds them again: nothing more.
    ReportUnusedPlaceImages(counted.context, qzpath("/p/in/shed.tgi"), images, scene, not_used);
    EXPECT_EQ(Unused, (std::vector<std::string>{"wall in /p/in/", "door in /p/in/"}));
    // The second call, given this same list, added nothing to it or to the reports.
    ASSERT_EQ(not_used.Count(), 2u);
    EXPECT_EQ(qzproptest::Narrow(not_used[1]), "door");
    EXPECT_EQ(counted.counters.errors.load(), 2u);
    const std::string text = qztest::ReadText(log);
    for (const char* image : {"wall", "door"}) {
        const std::string line = "ERROR:  (texture '" + std::string(image) +
                                 "' is not used by any geometry. errors=" + (image[0] == 'w' ? "1" : "2") + ")\n";
        EXPECT_TRUE(HasLineThenBlank(text, line)) << line << text;
        const std::string folder_line = "ERROR:  (texture '" + std::string(image) +
                                        "' is not used by any geometry of folder '/p/in/', so it is not converted)\n";
        // Each name's folder line comes after its counted line and appears only once, since its
        // first and last finds agree.
        EXPECT_GT(text.find(folder_line), text.find(line)) << folder_line << text;
        EXPECT_EQ(text.find(folder_line), text.rfind(folder_line)) << text;
    }

    // A low-detail file reports nothing.
    vecn<qzstring> low_not_used;
    ReportUnusedPlaceImages(counted.context, qzpath("/p/in/house__low.tgi"), images, scene, low_not_used);
    // Neither the counter nor low_not_used changes for the __low file.
    EXPECT_EQ(counted.counters.errors.load(), 2u);
    EXPECT_EQ(low_not_used.Count(), 0u);
}

// The images no geometry source of a folder uses, read from every source of
// it: exchange files by their materials alone, node documents whole;
// nothing the readings would say is logged or counted.
TEST(PlaceTextures, ImagesNoSourceOfTheFolderUses)
{
    const std::string dir = qztest::MakeTempDir("place_folder_images");
    // Saves an exchange file whose one material has a diffuse slot for the given texture and a
    // 'Diffuse' slot, with a geometry of one grid patch.
    const auto write = [&](const char* name, const char* texture) {
        qzxglscene_impexp scene;
        qzroadtest::AddMaterial(scene, texture, "lit");
        qz_qztexture_index_pair_impexp& slot = scene.material_list[0]->texture_list.Emplace();
        slot.channel = qzstring("diffuse");
        slot.name = qzstring(texture);
        // A slot of a channel no index name has: the full reading logs it.
        qz_qztexture_index_pair_impexp& odd = scene.material_list[0]->texture_list.Emplace();
        odd.channel = qzstring("Diffuse");
        odd.name = qzstring("odd");
        qzroadtest::AddGeometry(scene, name, 1).patch_list.Push(qzroadtest::GridPatch(2, 0, false));
        // An ASSERT in a lambda returning void ends only the lambda, not the test.
        ASSERT_TRUE(qzroadtest::SaveExchangeFile(dir + "/" + name + ".tgi", scene));
    };
    write("shed", "wood");
    write("rock", "rock_color");
    // One source is not a document and one stops after its headers; neither may log or count
    // anything.
    qztest::WriteFileText(dir + "/broken.tgb", "not a document");
    qztest::WriteFileText(dir + "/cut.tgi", "<[file][][]\n<[qzxglscene_impexp][][]\n");
    vecn<qzpath> sources;
    for (const char* name : {"broken.tgb", "cut.tgi", "shed.tgi", "rock.tgi"})
        sources.Push(qzpath((dir + "/" + name).c_str()));

    const std::string log = qztest::UseFreshLogFile("place_folder_images");
    qztest::counted_context counted;
    const struct {
        std::vector<const char*> images;
        std::vector<std::string> unused;
    } cases[] = {
        {{"wood", "rock_normal", "unused", "odd", "rock"}, {"unused", "odd", "rock"}},
        {{"wood", "rock_specular"}, {}},
        {{}, {}},
    };
    // In the first case, wood is used by shed and rock_normal through rock's rock_color slot. rock
    // itself, the unreferenced 'unused' and 'odd' are not used; 'odd' appears only in the
    // 'Diffuse' slot. In the second case, rock_specular is used through rock_color.
    for (const auto& c : cases) {
        vecn<qzstring8u> images;
        for (const char* image : c.images)
            images.Push(qzstring8u(image));
        EXPECT_EQ(Strings(FindImagesNoSourceUses(counted.context, sources, images, qzfile_document_keys())), c.unused);
    }
    EXPECT_EQ(counted.counters.errors.load(), 0u);
    EXPECT_EQ(qztest::ReadText(log), "<missing>");  // nothing logged
}

// Which of a folder's images the run leaves without texture, decided before
// any image is reached: by the settings' patterns, a "poi" folder's "__"
// names, alpha parts, normal maps the pair leaves out, and textures an
// earlier run made that are up to date.
TEST(PlaceTextures, ImagesTheRunLeavesWithoutTexture)
{
    namespace fs = std::filesystem;
    const std::string dir = qztest::MakeTempDir("place_withheld");
    vecn<qzpath> names;
    for (const char* name : {"__b.png", "crate_wood.png", "glass_alpha.png", "grass.png", "notes.txt", "old.png",
                             "roof.png", "roof.tif", "wall_normal.png"}) {
        qztest::WriteFileText(dir + "/in/" + name, "x");
        names.Push(qzpath(name));
    }
    // An earlier run's texture of old.png, newer than it.
    qztest::WriteFileText(dir + "/out/old.ttx", "x");
    // Sets old.ttx one hour past old.png so that it counts as newer whatever the file system's
    // time resolution.
    fs::last_write_time(dir + "/out/old.ttx", fs::last_write_time(dir + "/in/old.png") + std::chrono::hours(1));

    qz_config_folderpair pair;
    qz_config_texture_settings& entry = pair.texture_settings.Push(qz_config_texture_settings{});
    // One setting whose pattern matches exactly these five file names; roof.png is left out of it
    // while roof.tif is in.
    entry.regex.Push(qzstring("(grass|__b|glass_alpha|wall_normal)\\.png|roof\\.tif"));
    entry.convert_normals = false;
    qzfolder_listing outputs;
    outputs.Load(qzpath((dir + "/out/").c_str()));
    qzdestination_claims claims(qzpath((dir + "/out/").c_str()));
    qzfolder_image_planner planner(pair, qzpattern_pick::kLast, claims, outputs, 2);

    const std::string log = qztest::UseFreshLogFile("place_withheld");
    for (bool poi : {true, false}) {
        SCOPED_TRACE(poi ? "poi" : "xref");
        qzfolder_image_fates fates;
        fates.names = &names;
        fates.folder = qzpath((dir + "/in/").c_str());
        fates.out_folder = qzpath((dir + "/out/").c_str());
        fates.planner = &planner;
        fates.outputs = &outputs;
        fates.convert_normals = false;
        // Only poi folders leave out '__' names, so __b appears first, and only in the poi run.
        fates.skips_double_underscore = poi;
        std::vector<std::string> found;
        for (const qzwithheld_place_image& image : ListWithheldPlaceImages(fates))
            found.push_back(std::string(image.name.View()) + ": " + std::string(image.reason.View()));
        std::vector<std::string> expected = {
            "crate_wood: no texture setting's pattern matches its image 'crate_wood.png'",
            "glass_alpha: its image 'glass_alpha.png' is an alpha part or a preview, not a texture of its own",
            // The pair's convert_normals is off: never a texture of the place.
            "wall_normal: its image 'wall_normal.png' is a normal map and its texture setting's convert_normals is "
            "false",
        };
        if (poi)
            expected.insert(expected.begin(), "__b: its image '__b.png' begins with '__', which is not converted");
        EXPECT_EQ(found, expected);
    }
    // Nothing claimed, nothing logged: the images' own turn comes later.
    EXPECT_EQ(qztest::ReadText(log), "<missing>");  // nothing logged
    // Claiming grass.ttx for another image still succeeds, which shows that the listing made no
    // claim.
    EXPECT_TRUE(claims.Claim(qzpath((dir + "/in/other.png").c_str()), qzpath((dir + "/out/grass.ttx").c_str())));
}

TEST(PlaceTextures, MissingTexturesAreAddedToTheErrorCounter)
{
    qztest::UseFreshLogFile("place_missing");
    qztest::counted_context counted;
    qzxglscene scene;
    AddMaterial(scene, "m", "", {{"diffuse", "a"}, {"diffuse", "b"}, {"diffuse", "c"}});
    // Slots a and c have no texture among the known names, so there are two errors. With the last
    // argument false, the same two missing names add only one more.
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
    // Material a's normal slot roof_bump becomes roof_normal, and the rename is logged. Material
    // b, with two normal slots, keeps its names.
    RenameBumpNormalSlots(scene);
    EXPECT_EQ(SlotNames(bump), (std::vector<std::string>{"diffuse:roof", "normal:roof_normal"}));
    EXPECT_EQ(SlotNames(two), (std::vector<std::string>{"normal:x", "normal:y_bump"}));
    EXPECT_NE(qztest::ReadText(log).find("    rename normal material from 'roof_bump' to 'roof_normal'\n"),
              std::string::npos);

    // The second of b's normal slots goes, and the terrain_ground material loses its diffuse slot.
    RemoveDoubleAndTerrainDiffuseSlots(scene);
    EXPECT_EQ(SlotNames(two), (std::vector<std::string>{"normal:x"}));
    EXPECT_EQ(SlotNames(ground), (std::vector<std::string>{"normal:g_normal"}));

    qzxglscene normals;
    qzxglmaterial& three =
        AddMaterial(normals, "d", "", {{"diffuse", "d"}, {"normal", "n"}, {"specular", "s"}, {"normal", "n2"}});
    // Every normal slot goes, each one logged, and the other slots keep their order.
    RemoveNormalMaps(normals);
    EXPECT_EQ(SlotNames(three), (std::vector<std::string>{"diffuse:d", "specular:s"}));
    EXPECT_NE(qztest::ReadText(log).find("removing normal map 'n2' from material\n"), std::string::npos);
}

// A diffuse slot without texture coordinates gives 'no texture coordinates'. Texture coordinates
// without a diffuse slot give 'no diffuse texture', unless the hint is terrain_ground. No slots
// give 'no textures', followed by 'no diffuse texture' when coordinates are present and the hint
// is not terrain_ground. A material id outside the list behaves as an empty material and is named
// '' in the message.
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
            // The first patch uses material 0, or 5 (past both materials) when the case has no
            // material name. The second patch always uses 1, the 'ok' material added below.
            patch.material_id = i == 0 && *c.material ? 0 : (i == 0 ? 5 : 1);
            if (i == 0 && c.texcoords) {
                patch.vertex_attrib_offset[kAttributeTexcoord0] = 3;
                patch.vertex_attrib_size[kAttributeTexcoord0] = 2;
            }
        }
        // The second patch, without texture coordinates or a diffuse slot,
        // always stays.
        AddMaterial(scene, "ok", "", {{"normal", "n"}});
        // The first patch is deleted once, however many findings it has, while each finding is
        // counted and numbered in its own line.
        CheckPlacePatches(counted.context, qzstring("LSZH"), scene);
        EXPECT_EQ(geometry->patch_list.Count(), c.messages.empty() ? 2u : 1u);
        // The remaining patch is the second one, with material 1.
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
