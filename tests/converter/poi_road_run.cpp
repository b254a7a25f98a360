// The "poi" road end to end: the program exports a place folder of our own
// (definition, three geometry parts with markers, images, a light
// configuration, a sound, a text file) with text copies and a bundle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "converter/qzconfig.h"
#include "geometry/qzxgl_file.h"
#include "property/qz2file.h"
#include "property/qzsysfile_bundle.h"
#include "scenery/qzcultivation.h"
#include "scenery/qzscenery_place.h"
#include "tests/converter/converter_run.h"
#include "tests/converter/poi_fixture.h"
#include "tests/converter/poi_fixture_images.h"
#include "tests/support/conversion_context.h"
#include "tests/support/little_memory.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"
#include "tests/support/text.h"

namespace fs = std::filesystem;

namespace {

using qztest::Has;

// What a test changes of the pair.
struct poi_pair_options {
    const char* output_folder = "places/";
    const char* regex = ".*";
    std::vector<const char*> airports_filter;
};

class PoiRoadRun : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("poi_road_run"); }
    void TearDown() override { fs::remove_all(dir_); }
    std::string S(const std::string& rel) const { return dir_ + "/" + rel; }

    void WriteConfig(const poi_pair_options& options = poi_pair_options())
    {
        qz_config c;
        c.base_output_folder = qzstring(S("out/").c_str());
        c.base_output_folder_file_bundles = qzstring(S("bundles/").c_str());
        c.write_text_format = true;
        qz_config_folderpair& p = c.folder_pairs.Push(qz_config_folderpair{});
        p.type = qzstring("poi");
        p.input_folder = qzstring(S("in/").c_str());
        p.output_folder = qzstring(options.output_folder);
        for (const char* t : {"tsc", "png", "tgi", "wav", "qzc", "txt"})
            p.file_types.Push(qzstring(t));
        for (const char* icao : options.airports_filter)
            p.airports_filter.Push(qzstring8u(icao));
        qz_config_texture_settings& s = p.texture_settings.Push(qz_config_texture_settings{});
        s.regex.Push(qzstring(options.regex));
        s.convert_normals = false;
        ASSERT_TRUE(qz2file::SaveText(qzpath(S("content_converter_config.qzc").c_str()),
                                      {&qz_config::GetTypeDescriptor(), &c}));
    }
    qztest::converter_result Run()
    {
        qztest::converter_result result = qztest::RunConverter(dir_, {});
        result.output = qztest::MessageText(result.output);
        return result;
    }

    std::string dir_;
};

TEST_F(PoiRoadRun, APlaceFolderBecomesItsRuntimeFilesAndABundle)
{
    qzpoitest::place_folder field;
    field.extra_images = {"__b.png", "wall_normal.png"};
    ASSERT_TRUE(qzpoitest::WritePlaceFolder(S("in/field"), field, qzpoitest::WriteTestPng));
    WriteConfig();
    const qztest::converter_result run = Run();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string& log = run.output;

    const std::string out = S("out/places/e00712n4683_field/");
    EXPECT_TRUE(Has(log, "converting folder place = '" + S("in/field/") + "'\n")) << log;
    EXPECT_TRUE(Has(log, "skipping texture '" + S("in/field/__b.png") + "'\n"));
    EXPECT_TRUE(Has(log, "  writing scenery tsl file '" + out + "field.tsl'\n"));

    // The parts are merged; their text copies stay.
    for (const char* gone : {"field_rwy.qzb", "field_decal.qzb", "field_obj.qzb"})
        EXPECT_FALSE(fs::exists(out + gone)) << gone;
    for (const char* made : {"field.qzb", "field_rwy.qzb.txt", "field_decal.qzb.txt", "field_obj.qzb.txt", "field.toc",
                             "field.toc.txt", "field.tsl", "field.tsl.txt", "field_tex.ttx", "field.tsb"})
        EXPECT_TRUE(fs::exists(out + made)) << made;
    for (const char* not_made : {"notes.txt", "__b.ttx", "wall_normal.ttx", "field.tsc", "field_light_config.qzc"})
        EXPECT_FALSE(fs::exists(out + not_made)) << not_made;

    qzxglscene merged;
    qztest::counted_context loading;
    ASSERT_EQ(LoadGeometryFile(loading.context, qzpath((out + "field.qzb").c_str()), merged), kGeometryLoaded);
    std::vector<std::string> tags;
    for (uint64_t i = 0; i < merged.geometry_list.Count(); ++i)
        tags.emplace_back(merged.geometry_list[i]->tag.View());
    for (const char* tag : {"type_ground_with_runway", "type_decal", "type_object_solid 0000"})
        EXPECT_NE(std::find(tags.begin(), tags.end(), tag), tags.end()) << tag;

    qzsimulator_scenery_place_simple list;
    ASSERT_TRUE(qztest::LoadRecord(out + "field.tsl", list));
    EXPECT_EQ(list.geometry, "field");
    EXPECT_EQ(list.cultivation, "field");
    ASSERT_EQ(list.objects.Count(), 3u);
    for (uint64_t i = 0; i < 3; ++i)
        EXPECT_TRUE(list.objects[i].geometry.IsEmpty()) << i;
    EXPECT_EQ(list.objects[2].type, "object");
    EXPECT_EQ(list.objects[2].tag, "0000");

    cultivation toc;
    ASSERT_TRUE(qztest::LoadRecord(out + "field.toc", toc));
    EXPECT_EQ(toc.light_list.Count(), 1u);  // light_red__dummy_virtual
    EXPECT_EQ(toc.plant_list.Count(), 1u);  // plant_type_oak_s800
    ASSERT_EQ(toc.lightc_group_list.Count(), 2u);
    EXPECT_EQ(toc.lightc_group_list[0].name, "apron");

    // The bundle holds every file of the output folder, bytes equal.
    const std::string bundle_path = S("bundles/e00712n4683_field.tbf");
    qzsysfile_bundle bundle;
    ASSERT_TRUE(qztest::LoadRecord(bundle_path, bundle));
    std::vector<std::string> on_disk;
    for (const auto& entry : fs::directory_iterator(out))
        on_disk.push_back(entry.path().filename().string());
    std::sort(on_disk.begin(), on_disk.end());
    ASSERT_EQ(bundle.files.Count(), on_disk.size());
    for (uint64_t i = 0; i < bundle.files.Count(); ++i) {
        const qzsysfile_bundle_file& entry = bundle.files[i];
        EXPECT_EQ(std::string(entry.filename.View()), on_disk[i]);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(qztest::ReadBytes(out + on_disk[i], bytes));
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), entry.data.begin(), entry.data.end())) << on_disk[i];
    }
    EXPECT_TRUE(Has(log, "poi 'e00712n4683_field':  file_bundle='" + bundle_path +
                             "'  files=" + std::to_string(on_disk.size()) + "\n"));

    EXPECT_TRUE(Has(log, "  1 files copied\n")) << log;  // the sound converter counts its file
    EXPECT_TRUE(Has(log, "  1 textures copied\n"));
    EXPECT_TRUE(Has(log, "  1 sounds converted\n"));
    EXPECT_TRUE(Has(log, "  3 geometries converted\n"));
    EXPECT_TRUE(Has(log, "  0 errors\n")) << log;
}

// A place whose geometry or textures are not written writes no scenery
// list, cultivation file or bundle, which would name or hold what is not
// there: an output folder outside the pair's (no '/' after "places", so
// every destination is refused), or an image that does not convert. An
// image refused because a case twin of it writes its texture leaves the
// place whole.
TEST_F(PoiRoadRun, APlaceWhosePartsFailedWritesNoPlaceFiles)
{
    const struct {
        const char* name;
        const char* output_folder;
        const char* image;  // written over or beside the place's image
        bool valid;         // an image, or bytes that are none
        bool fails;
        std::string out;  // the place's output folder
    } cases[] = {
        {"outside", "places", nullptr, false, true, "out/placese00712n4683_field/"},
        {"image", "places/", "field_tex.png", false, true, "out/places/e00712n4683_field/"},
        {"twin", "places/", "Field_Tex.png", true, false, "out/places/e00712n4683_field/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        qzpoitest::place_folder field;
        ASSERT_TRUE(qzpoitest::WritePlaceFolder(S("in/field"), field, qzpoitest::WriteTestPng));
        if (c.image != nullptr && c.valid)
            ASSERT_TRUE(qzpoitest::WriteTestPng(S("in/field/") + c.image, field.image_side, 7));
        else if (c.image != nullptr)
            qztest::WriteFileText(S("in/field/") + c.image, "not an image");
        poi_pair_options options;
        options.output_folder = c.output_folder;
        WriteConfig(options);
        const qztest::converter_result run = Run();
        ASSERT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(Has(run.output, "(poi folder '" + S("in/field/") +
                                      "' writes no scenery list, cultivation file or bundle: a geometry or "
                                      "texture of its place failed)\n"),
                  c.fails)
            << run.output;
        EXPECT_NE(Has(run.output, "writing scenery tsl file"), c.fails) << run.output;
        EXPECT_NE(Has(run.output, "file_bundle="), c.fails) << run.output;
        for (const char* file : {"field.tsl", "field.tsl.txt", "field.toc", "field.toc.txt", "field.qzb"})
            EXPECT_NE(fs::exists(S(c.out + file)), c.fails) << file;
        EXPECT_NE(fs::exists(S("bundles/e00712n4683_field.tbf")), c.fails);
        EXPECT_FALSE(fs::exists(S("bundles/placese00712n4683_field.tbf")));
    }
}

// A texture the place needs whose image no texture setting converts (and
// that no earlier run made) is counted, with why, on every geometry file
// that checks it, as a missing one is.
TEST_F(PoiRoadRun, ATextureWhoseImageIsNotConvertedIsMissing)
{
    qzpoitest::place_folder field;
    ASSERT_TRUE(qzpoitest::WritePlaceFolder(S("in/field"), field, qzpoitest::WriteTestPng));
    poi_pair_options options;
    options.regex = ".*\\.PNG";
    WriteConfig(options);
    const qztest::converter_result run = Run();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string line = "(place 'field' -> texture 'field_tex' is missing: no texture setting's pattern matches "
                             "its image 'field_tex.png'. errors=1)\n\n";
    size_t lines = 0;
    for (size_t at = run.output.find(line); at != std::string::npos; at = run.output.find(line, at + 1))
        ++lines;
    EXPECT_EQ(lines, 3u) << run.output;
    EXPECT_TRUE(Has(run.output, "  3 errors\n")) << run.output;
    EXPECT_FALSE(fs::exists(S("out/places/e00712n4683_field/field_tex.ttx")));
}

// An image the place's geometry does not use is reported once for the
// folder (not once per geometry file), named with its folder, listed once,
// and not converted, though the pair lists images before geometry.
TEST_F(PoiRoadRun, AnUnusedImageIsReportedOnceAndNotConverted)
{
    qzpoitest::place_folder field;
    field.extra_images = {"poster.png"};
    ASSERT_TRUE(qzpoitest::WritePlaceFolder(S("in/field"), field, qzpoitest::WriteTestPng));
    WriteConfig();
    const qztest::converter_result run = Run();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string& log = run.output;
    for (const std::string& line : {
             std::string("(texture 'poster' is not used by any geometry. errors=1)\n\n"),
             "(texture 'poster' is not used by any geometry of folder '" + S("in/field/") +
                 "', so it is not converted)\n",
             std::string("  (texture 'poster' is not used by any geometry)\n"),
             "    in folder '" + S("in/field/") + "'\n",
             std::string("  1 errors\n"),
         }) {
        EXPECT_TRUE(Has(log, line)) << line << log;
        EXPECT_EQ(log.find(line), log.rfind(line)) << line << log;
    }
    EXPECT_FALSE(Has(log, "errors=2")) << log;
    EXPECT_FALSE(fs::exists(S("out/places/e00712n4683_field/poster.ttx")));
    EXPECT_TRUE(fs::exists(S("out/places/e00712n4683_field/field.tsl")));
}

// A place the airports filter leaves out is the configuration's choice: its
// line, and no error line.
TEST_F(PoiRoadRun, APlaceTheFilterSkipsIsNoError)
{
    qzpoitest::place_folder field;
    ASSERT_TRUE(qzpoitest::WritePlaceFolder(S("in/field"), field, qzpoitest::WriteTestPng));
    poi_pair_options options;
    options.airports_filter = {"LSZH"};
    WriteConfig(options);
    const qztest::converter_result run = Run();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(
        Has(run.output, "skipping place '" + S("in/field/field.tsc") + "' due to airports filter. identifier=''\n"))
        << run.output;
    EXPECT_FALSE(Has(run.output, "export place returned false")) << run.output;
    EXPECT_FALSE(Has(run.output, "ERROR:")) << run.output;
    EXPECT_TRUE(Has(run.output, "  0 errors\n")) << run.output;
}

// Two places whose output folders share their last name would write one
// bundle: the first in the pair's listing writes it, the other none, with
// one counted line naming both; whichever thread finishes first.
TEST_F(PoiRoadRun, NamesakePlacesLeaveTheBundleToTheFirstInTheListing)
{
    qzpoitest::place_folder field;
    for (const char* folder : {"in/x/same", "in/y/same"})
        ASSERT_TRUE(qzpoitest::WritePlaceFolder(S(folder), field, qzpoitest::WriteTestPng));
    WriteConfig();
    const qztest::converter_result run = Run();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string& log = run.output;
    const std::string bundle = S("bundles/same.tbf");
    size_t lines = 0;
    for (size_t at = log.find("file_bundle="); at != std::string::npos; at = log.find("file_bundle=", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_TRUE(Has(log, "(poi folder '" + S("in/y/same/") + "' writes no file bundle: '" + bundle +
                             "' is the bundle of poi folder '" + S("in/x/same/") + "'. errors=1)\n"))
        << log;
    EXPECT_TRUE(Has(log, "  1 errors\n")) << log;
    // The bundle is the first place's: its files, as its output folder has them.
    qzsysfile_bundle loaded;
    ASSERT_TRUE(qztest::LoadRecord(bundle, loaded));
    std::string x_out;
    for (const auto& e : fs::directory_iterator(S("out/places")))
        if (Has(e.path().filename().string(), "x"))
            x_out = e.path().string() + "/same/";
    ASSERT_FALSE(x_out.empty());
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(x_out))
        files += e.is_regular_file() && fs::file_size(e.path()) > 0 ? 1 : 0;
    EXPECT_EQ(loaded.files.Count(), files);
}

// A place definition whose content needs more memory than the run can
// have (millions of objects, about a hundred kilobytes compressed) fails
// its folder alone, with the definition's counted out-of-memory line; the
// run goes on to the other pair and its summary.
TEST_F(PoiRoadRun, ADefinitionBeyondTheRunsMemoryFailsItsFolderAlone)
{
    if (qztest::kAllocatorEndsOnFailure)
        GTEST_SKIP() << "a sanitizer's allocator ends the process where malloc would return null";
    std::string text = "<[file][][]\n<[qzsimulator_scenery_place][][]\n<[list_qzsimulator_scenery_object][objects][]\n";
    for (int i = 0; i < 4'500'000; ++i)
        text += "<[][element][]>";
    text += "\n>\n>\n>\n";
    vecn<uint8_t> payload;
    payload.Append(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    fs::create_directories(S("in/huge"));
    ASSERT_TRUE(qz2file::SaveCompressed(qzpath(S("in/huge/place.tsc").c_str()), payload, 2, qzstring8u()));
    qztest::WriteFileText(S("other/note.txt"), "copied");

    qz_config c;
    c.base_output_folder = qzstring(S("out/").c_str());
    c.single_threaded = true;  // few threads on any machine: what the limit holds back is the content
    qz_config_folderpair& poi = c.folder_pairs.Push(qz_config_folderpair{});
    poi.type = qzstring("poi");
    poi.input_folder = qzstring(S("in/").c_str());
    poi.output_folder = qzstring("places/");
    poi.file_types.Push(qzstring("tsc"));
    qz_config_folderpair& other = c.folder_pairs.Push(qz_config_folderpair{});
    other.input_folder = qzstring(S("other/").c_str());
    other.output_folder = qzstring("other/");
    other.file_types.Push(qzstring("txt"));
    ASSERT_TRUE(
        qz2file::SaveText(qzpath(S("content_converter_config.qzc").c_str()), {&qz_config::GetTypeDescriptor(), &c}));

    qztest::converter_result run = qztest::RunConverter(dir_, {}, uint64_t(1) << 30);
    run.output = qztest::MessageText(run.output);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "(out of memory converting '" + S("in/huge/place.tsc") + "'. errors=1)\n"))
        << run.output;
    EXPECT_TRUE(Has(run.output, "folder '" + S("in/huge/") + "': export place returned false\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "  1 errors\n")) << run.output;
    EXPECT_EQ(qztest::ReadText(S("out/other/note.txt")), "copied");
}

}  // namespace
