// The "poi" folder driver: what stops a folder, which settings an image
// takes, light configurations and the second run.
#include "converter/qzpoi_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "converter/qzconverter_state.h"
#include "property/qz2file.h"
#include "property/qzsysfile_bundle.h"
#include "scenery/qzcultivation.h"
#include "tests/converter/poi_fixture.h"
#include "tests/converter/poi_fixture_images.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"

namespace fs = std::filesystem;

namespace {

// Builds one texture-settings entry from a single regex, an output type and the normal-conversion
// flag, with mipmaps always off. Entries are pushed in order, and a later entry that also matches
// an image takes precedence over the catch-all.
qz_config_texture_settings Settings(const char* pattern, const char* type, bool convert_normals)
{
    qz_config_texture_settings s;
    s.regex.Push(qzstring(pattern));
    s.type = qzstring8u(type);
    s.convert_normals = convert_normals;
    s.mipmaps = false;
    return s;
}

class PoiFolder : public ::testing::Test {
 protected:
    // Each test gets its own temp root and log file. The input folder is root/in/, while the
    // output folder "out/" is relative to base_output_folder, which places outputs under root/out/
    // where Out() looks. The single ".*" entry of type ttx_dxt turns every converted image into a
    // .ttx unless a later entry also matches.
    void SetUp() override
    {
        root_ = qztest::MakeTempDir("poi_folder");
        log_ = qztest::UseFreshLogFile("poi_folder_log");
        config_.base_output_folder = qzstring((root_ + "/").c_str());
        pair_.type = qzstring("poi");
        pair_.input_folder = qzstring((root_ + "/in/").c_str());
        pair_.output_folder = qzstring("out/");
        for (const char* t : {"tsc", "png", "wav", "tgi", "qzc", "txt"})
            pair_.file_types.Push(qzstring(t));
        pair_.texture_settings.Push(Settings(".*", "ttx_dxt", false));
    }
    // Removing the whole root keeps outputs and inputs from carrying over into the next test.
    void TearDown() override { fs::remove_all(root_); }

    std::string In(const std::string& rel) const { return root_ + "/in/" + rel; }
    std::string Out(const std::string& rel) const { return root_ + "/out/" + rel; }
    // An empty sub makes the driver convert the input folder itself, which the in-folder bundle
    // test relies on.
    int32_t Convert(const std::string& sub) const { return ConvertPoiFolder(config_, pair_, qzpath(In(sub).c_str())); }
    std::string Log() const { return qztest::ReadText(log_); }

    std::string root_;
    std::string log_;
    qz_config config_;
    qz_config_folderpair pair_;
};

TEST_F(PoiFolder, AFolderWithoutFilesOfTheTypesIsDoneSilently)
{
    // The only file is a readme.md, whose type is not in the list, so the driver reports the
    // folder as converted and never logs its "converting folder place" line.
    qztest::WriteFileText(In("empty/readme.md"), "x");
    EXPECT_EQ(Convert("empty/"), kPoiFolderConverted);
    EXPECT_EQ(Log().find("converting folder place"), std::string::npos);
}

TEST_F(PoiFolder, AnUnloadableDefinitionEndsTheFolder)
{
    qztest::WriteFileText(In("bad/bad.tsc"), "not a place");
    // The error counter is shared across the whole process, so each check compares against a
    // snapshot taken just before the call, never against zero.
    const uint32_t before = converter_counters.errors.load();
    EXPECT_EQ(Convert("bad/"), kPoiFolderNotExported);
    EXPECT_EQ(converter_counters.errors.load(), before + 1);
    const std::string log = Log();
    // The expected line embeds the running total after the increment: with before = 4 the line
    // ends "errors=5)".
    const std::string load = "(error loading scenery definition file '" + In("bad/bad.tsc") +
                             "'. errors=" + std::to_string(before + 1) + ")\n";
    const std::string folder = "folder '" + In("bad/") + "': export place returned false\n";
    ASSERT_NE(log.find(load), std::string::npos) << log;
    // Both checks order the lines: the folder-start line comes first, then the load error, then
    // the driver's "export place returned false".
    EXPECT_GT(log.find(folder), log.find(load));
    EXPECT_LT(log.find("converting folder place = '" + In("bad/") + "'\n"), log.find(load));
}

TEST_F(PoiFolder, AFailingSoundStopsTheFolderWithoutOutputs)
{
    qzpoitest::place_folder p;
    p.wav = false;
    ASSERT_TRUE(qzpoitest::WritePlaceFolder(In("field"), p, qzpoitest::WriteTestPng));
    // The fixture writes no sound of its own here, so the folder's only sound is this file holding
    // just "RIFF", which the wav converter rejects.
    qztest::WriteFileText(In("field/broken.wav"), "RIFF");
    // The bundle folder is set so the test can show that a failed folder does not even create the
    // bundles directory.
    config_.base_output_folder_file_bundles = qzstring((root_ + "/bundles/").c_str());
    const uint32_t before = converter_counters.errors.load();
    EXPECT_EQ(Convert("field/"), kPoiFolderConversionFailed);
    // The converter's own line and the driver's.
    EXPECT_EQ(converter_counters.errors.load(), before + 2);
    EXPECT_NE(Log().find("(cannot convert wav file '" + In("field/broken.wav") + "'. errors="), std::string::npos);
    // Outputs go to out/<prefix>_<sub-folder>/; a place in the input folder itself gets an empty
    // folder part, as in "e00712n4683_/".
    const std::string out = Out("e00712n4683_field/");
    EXPECT_FALSE(fs::exists(out + "field.tsl"));
    EXPECT_FALSE(fs::exists(out + "field.toc"));
    EXPECT_FALSE(fs::exists(out + "field_tex.ttx"));  // queued before the sound, dropped
    EXPECT_FALSE(fs::exists(root_ + "/bundles"));
}

TEST_F(PoiFolder, APlaceInTheInputFolderItselfIsWrittenAndBundledInItsOwnFolder)
{
    qzpoitest::place_folder p;
    ASSERT_TRUE(qzpoitest::WritePlaceFolder(root_ + "/in", p, qzpoitest::WriteTestPng));
    config_.base_output_folder_file_bundles = qzstring((root_ + "/bundles/").c_str());
    EXPECT_EQ(Convert(""), kPoiFolderConverted);
    EXPECT_TRUE(fs::exists(Out("e00712n4683_/field.tsl")));
    EXPECT_TRUE(fs::exists(Out("e00712n4683_/field.qzb")));
    // No flat file named after the prefix and the place: the place's outputs live only inside
    // their own folder.
    EXPECT_FALSE(fs::exists(Out("e00712n4683_field.tsl")));
    qzsysfile_bundle bundle;
    qz2file file;
    ASSERT_TRUE(file.LoadFile(qzpath((root_ + "/bundles/e00712n4683_.tbf").c_str()),
                              {&qzsysfile_bundle::GetTypeDescriptor(), &bundle}, qzstring8u()));
    uint64_t files = 0;
    // Counts only files with at least one byte, because those are the ones the bundle is expected
    // to hold.
    for (const auto& entry : fs::directory_iterator(Out("e00712n4683_")))
        files += entry.file_size() > 0 ? 1 : 0;
    EXPECT_EQ(bundle.files.Count(), files);
    // Requiring at least five files stops an empty folder and an empty bundle from passing the
    // equality check.
    EXPECT_GE(files, 5u);
}

TEST_F(PoiFolder, ImagesTakeTheLastMatchingSettings)
{
    qzpoitest::place_folder p;
    // A leading double underscore makes the converter skip an image and log the skip, while one
    // inside the name (a__b) does not.
    p.extra_images = {"a__b.png", "__b.png", "wall.png", "wall_normal.png", "tree.png"};
    ASSERT_TRUE(qzpoitest::WritePlaceFolder(In("field"), p, qzpoitest::WriteTestPng));
    // The decal and the object draw wall and tree: images no geometry uses
    // are not converted.
    ASSERT_TRUE(qzpoitest::WritePartScene(In("field/field_decal.tgi"), "field_decal", "wall", 2, nullptr));
    ASSERT_TRUE(qzpoitest::WritePartScene(In("field/field_obj.tgi"), "field_obj", "tree", 2, nullptr));
    // This entry is pushed after ".*", so tree.png matches both and the later one wins: tree.ttc
    // is written and tree.ttx is not.
    pair_.texture_settings.Push(Settings("tree\\.png", "ttc_etc2", false));
    const uint32_t textures = converter_counters.textures.load();
    EXPECT_EQ(Convert("field/"), kPoiFolderConverted);
    const std::string out = Out("e00712n4683_field/");
    for (const char* made : {"field_tex.ttx", "a__b.ttx", "wall.ttx", "tree.ttc"})
        EXPECT_TRUE(fs::exists(out + made)) << made;
    for (const char* not_made : {"__b.ttx", "wall_normal.ttx", "tree.ttx", "notes.txt"})
        EXPECT_FALSE(fs::exists(out + not_made)) << not_made;
    // The four textures are exactly the four files in the made list: field_tex, a__b, wall and
    // tree.
    EXPECT_EQ(converter_counters.textures.load(), textures + 4);
    EXPECT_NE(Log().find("skipping texture '" + In("field/__b.png") + "'\n"), std::string::npos);
    EXPECT_EQ(Log().find("skipping texture '" + In("field/a__b.png")), std::string::npos);
}

TEST_F(PoiFolder, ImagesNoGeometryUsesAreNotConverted)
{
    // Geometry first or images first: the images wait for the place's
    // geometry to name those it does not use.
    for (const std::vector<const char*>& types :
         {std::vector<const char*>{"tsc", "tgi", "png"}, std::vector<const char*>{"tsc", "png", "tgi"}}) {
        // The trace labels each pass by its second type, "tgi" or "png".
        SCOPED_TRACE(types[1]);
        // Clearing the output folder before each pass keeps the second pass from passing on files
        // the first one wrote.
        fs::remove_all(root_ + "/out");
        // Only the order of the types changes between passes; the list is emptied and refilled
        // each time.
        pair_.file_types.Clear();
        for (const char* t : types)
            pair_.file_types.Push(qzstring(t));
        qzpoitest::place_folder p;
        p.extra_images = {"tree.png"};
        ASSERT_TRUE(qzpoitest::WritePlaceFolder(In("field"), p, qzpoitest::WriteTestPng));
        EXPECT_EQ(Convert("field/"), kPoiFolderConverted);
        EXPECT_TRUE(fs::exists(Out("e00712n4683_field/field_tex.ttx")));
        EXPECT_FALSE(fs::exists(Out("e00712n4683_field/tree.ttx")));
    }
}

TEST_F(PoiFolder, LightConfigurationsAreFoundByTheirWholePath)
{
    qzpoitest::place_folder p;
    // The fixture writes no light configuration here; the test writes one good file and one broken
    // file instead.
    p.light_config = false;
    ASSERT_TRUE(qzpoitest::WritePlaceFolder(In("light_config_set"), p, qzpoitest::WriteTestPng));
    ASSERT_TRUE(qzpoitest::WriteLightConfig(In("light_config_set/config.qzc")));
    // Listed first; it does not load: counted, and the next one counts.
    qztest::WriteFileText(In("light_config_set/broken_light_config.qzc"), "no lights");
    const uint32_t before = converter_counters.errors.load();
    EXPECT_EQ(Convert("light_config_set/"), kPoiFolderConverted);
    // The broken file costs exactly one error, and converting it does not stop the good file from
    // loading, as the group checks below show.
    EXPECT_EQ(converter_counters.errors.load(), before + 1);
    EXPECT_NE(Log().find("(cannot load light configuration '" + In("light_config_set/broken_light_config.qzc") +
                         "'. errors="),
              std::string::npos);

    cultivation back;
    qz2file file;
    ASSERT_TRUE(file.LoadFile(qzpath(Out("e00712n4683_light_config_set/field.toc").c_str()),
                              {&cultivation::GetTypeDescriptor(), &back}, qzstring8u()));
    // The good configuration yields two groups; the first group's second light is checked field by
    // field.
    ASSERT_EQ(back.lightc_group_list.Count(), 2u);
    EXPECT_EQ(back.lightc_group_list[0].name, "apron");
    ASSERT_EQ(back.lightc_group_list[0].lights.Count(), 2u);
    EXPECT_EQ(back.lightc_group_list[0].lights[1].intensity, 3.5f);
    EXPECT_EQ(back.lightc_group_list[0].lights[1].position, (qzvector3d{10.0, 5.0, 3.0}));
    EXPECT_EQ(back.lightc_group_list[1].name, "gate");
    // Files not named so are no light configurations.
    EXPECT_EQ(back.light_list.Count(), 1u);  // the marker's
}

TEST_F(PoiFolder, ASecondRunConvertsGeometryAgainButNoImage)
{
    qzpoitest::place_folder p;
    ASSERT_TRUE(qzpoitest::WritePlaceFolder(In("field"), p, qzpoitest::WriteTestPng));
    ASSERT_EQ(Convert("field/"), kPoiFolderConverted);
    // Snapshots are taken after the first run, so only what the second run adds is measured.
    const uint32_t textures = converter_counters.textures.load();
    const uint32_t geometries = converter_counters.geometries.load();
    const uint32_t errors = converter_counters.errors.load();
    ASSERT_EQ(Convert("field/"), kPoiFolderConverted);
    EXPECT_EQ(converter_counters.textures.load(), textures);
    // Three geometries are converted again on the second run, while no image is, and no new error
    // is counted.
    EXPECT_EQ(converter_counters.geometries.load(), geometries + 3);
    EXPECT_EQ(converter_counters.errors.load(), errors);
    EXPECT_TRUE(fs::exists(Out("e00712n4683_field/field.tsl")));
}

}  // namespace
