// The geometry roads of the folder driver end to end: the program runs on
// fixture trees of our own geometry, animations and other files, and its
// output, counters and written files are checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <regex>
#include <string>

#include "converter/qzconfig.h"
#include "geometry/qzxgl_animation.h"
#include "geometry/qzxgl_file.h"
#include "property/qz2file.h"
#include "tests/converter/converter_run.h"
#include "tests/converter/geometry_road_fixture.h"
#include "tests/converter/poi_fixture_images.h"
#include "tests/geometry/geometry_support.h"
#include "tests/support/little_memory.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"
#include "tests/support/text.h"

namespace fs = std::filesystem;
using namespace qzgeotest;

namespace {

// Fixture for the converter's folder runs: each test gets a fresh temporary folder, writes sources
// under "in/" and a configuration at its root, runs the converter on that folder, and checks the
// messages and the files under "out/".
class GeometryRoadRun : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("geometry_road_run"); }
    // Removes the whole tree, sources and outputs alike, so no test sees another test's files.
    void TearDown() override { fs::remove_all(dir_); }

    // Makes a path absolute under the test folder, e.g. S("in/a.tgi") gives dir_ + "/in/a.tgi"; P
    // gives the same path as a qzpath.
    std::string S(const std::string& rel) const { return dir_ + "/" + rel; }
    qzpath P(const std::string& rel) const { return qzpath(S(rel).c_str()); }

    // Only the input folder is made absolute. The output stays relative and is expected under
    // base_output_folder, so output "o/" lands in S("out/o/"). The folder type is "default" unless
    // one is named.
    qz_config_folderpair& AddPair(qz_config& c, const std::string& input, const std::string& output,
                                  std::initializer_list<const char*> types, const char* type = "default")
    {
        return qztest::AddFolderPair(c, S(input), output, types, type);
    }
    qz_config BaseConfig() const
    {
        // The trailing slash lets relative output folders be joined directly, as in "out/" + "o/".
        qz_config c;
        c.base_output_folder = qzstring(S("out/").c_str());
        return c;
    }
    // The converter reads this file from the test folder, so it must be written before Run. A
    // failing ASSERT_TRUE here only leaves this helper; the test itself goes on.
    void WriteConfig(qz_config& c)
    {
        ASSERT_TRUE(qz2file::SaveText(P("content_converter_config.qzc"), {&qz_config::GetTypeDescriptor(), &c}));
    }
    // The run, with its messages as the program wrote them (console
    // prefixes removed).
    qztest::converter_result Run()
    {
        // No extra arguments; the test folder is where the converter finds its configuration.
        qztest::converter_result result = qztest::RunConverter(dir_, {});
        result.output = qztest::MessageText(result.output);
        return result;
    }

    // With `finite` false, the patch's first coordinate is not a number.
    void WriteScene(const std::string& rel, bool finite = true) const
    {
        // A one-geometry runtime scene: geometry "wall" with one 32-triangle patch using material
        // 0, "stone".
        qzxglscene scene;
        scene.material_list.Emplace().name = qzstring8u("stone");
        qzxglgeometry* geometry = AddGeometry(scene, 0, "wall");
        geometry->patch_list.Push(TrianglePatch(32)).material_id = 0;
        // A NaN in the first coordinate makes the source damaged for the left-out-parts test.
        if (!finite)
            geometry->patch_list[0].vertices[0] = std::numeric_limits<float>::quiet_NaN();
        // Creates the parent folders first, so nested paths such as "in/d.qzb" have a folder to be
        // saved into.
        fs::create_directories(fs::path(S(rel)).parent_path());
        ASSERT_TRUE(SaveGeometryFile(P(rel), scene, 0, false));
    }
    void WriteAnimation(const std::string& rel) const
    {
        qzxgl_animation animation;
        // 1.5 seconds is what the run reports as "duration=1.50s".
        animation.duration = 1.5;
        animation.sequence_list.Emplace().geometry_name = qzstring8u("Door");
        fs::create_directories(fs::path(S(rel)).parent_path());
        ASSERT_TRUE(SaveAnimationFile(animation, qzpath(), P(rel)));
    }

    // Root of this test's files; set in SetUp and removed in TearDown.
    std::string dir_;
};

using qztest::Has;

// Runtime ".qzb" and ".qza" sources are not copied. Each is loaded and saved again in the output,
// the geometry counting as converted, and both outputs load back. A second run finds them up to
// date and reports nothing for them.
TEST_F(GeometryRoadRun, RuntimeFilesAreSavedAgainCompressed)
{
    WriteScene("in/d.qzb");
    WriteAnimation("in/e.qza");
    qz_config c = BaseConfig();
    AddPair(c, "in/", "o/", {"qzb", "qza"});
    WriteConfig(c);
    const qztest::converter_result first = Run();
    ASSERT_EQ(first.exit_code, 0) << first.output;
    // Only the prefix is checked, because the compressed size that follows is not fixed.
    EXPECT_TRUE(Has(first.output, "  geometry file '" + S("out/o/d.qzb") + "':  geom=1  materials=1  compressed="))
        << first.output;
    EXPECT_TRUE(Has(first.output, "  animation file '" + S("out/o/e.qza") + "':  duration=1.50s\n"));
    EXPECT_TRUE(Has(first.output, "  0 files copied\n"));
    EXPECT_TRUE(Has(first.output, "  1 geometries converted\n"));
    EXPECT_TRUE(Has(first.output, "  0 errors\n"));
    qzxglscene scene;
    EXPECT_EQ(LoadGeometryFile(test_context().context, P("out/o/d.qzb"), scene), kGeometryLoaded);
    qzxgl_animation animation;
    EXPECT_TRUE(LoadAnimationFile(animation, P("out/o/e.qza"), nullptr));

    // Same configuration and sources, so every output is now current.
    const qztest::converter_result second = Run();
    EXPECT_TRUE(Has(second.output, "  0 geometries converted\n")) << second.output;
    EXPECT_FALSE(Has(second.output, "animation file '"));
}

// A source that is not a valid runtime file costs two errors, and the rest of its folder is not
// processed. The still-missing "z.txt" shows that.
TEST_F(GeometryRoadRun, DamagedRuntimeFilesCostTwoErrorsAndEndTheFolder)
{
    struct row {
        const char* name;
        const char* bytes;
        std::string lines;
    };
    // Both ".qzb" rows damage the same file and expect the same run to print both lines: the load
    // error and the invalid-file line.
    const row rows[] = {
        {"a.qzb", "damaged", "(error loading geometry '" + S("in/a.qzb") + "')\n"},
        {"a.qzb", "damaged", "(qzb file '" + S("in/a.qzb") + "' is invalid. errors=1)\n\n"},
        {"a.qza", "damaged", "(animation file '" + S("in/a.qza") + "' is invalid. errors=1)\n\n"},
    };
    for (const row& r : rows) {
        // Each row starts from empty input and output folders, so outputs from the previous row
        // cannot hide a missing write.
        fs::remove_all(S("in"));
        fs::remove_all(S("out"));
        qztest::WriteFileText(S("in/") + r.name, r.bytes);
        // A plain file in the same folder that would be copied if the folder went on.
        qztest::WriteFileText(S("in/z.txt"), "after");
        qz_config c = BaseConfig();
        AddPair(c, "in/", "o/", {"qzb", "qza", "txt"});
        WriteConfig(c);
        const qztest::converter_result run = Run();
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_TRUE(Has(run.output, r.lines)) << r.name << "\n" << run.output;
        EXPECT_TRUE(Has(run.output, "  2 errors\n")) << run.output;
        EXPECT_FALSE(fs::exists(S("out/o/z.txt")));  // the folder ended at the damaged file
    }
}

// A scene of one geometry whose patch lists `count` zero coordinates: a
// few tens of kilobytes compressed, but reading its list takes a token for
// every number, far more than a run of 1 GiB can have.
std::string ZeroCoordinatesScene(uint64_t count)
{
    // A text property file nesting scene, geometry list, geometry "g", patch list and patch, then
    // a float64 vertex list. Element counts are not checked against the list here.
    std::string text =
        "<[file][][]\n<[qzxglscene_impexp][][]\n<[list_qzxglgeometry_impexp][geometry_list][]\n"
        "<[qzxglgeometry_impexp][element][0]\n<[string8][name][g]>\n<[list_qzxglpatch_impexp][patch_list][]\n"
        "<[qzxglpatch_impexp][element][0]\n<[int32][vertex_format_size][3]>\n<[list_float64][vertex_list][";
    // Two characters per "0 " plus room for the closing brackets, so the string grows without
    // reallocation. For 20,000,000 zeros that is 40,000,064 bytes.
    text.reserve(text.size() + 2 * count + 64);
    for (uint64_t i = 0; i < count; ++i)
        text += "0 ";
    // Closes the vertex list with "]>", then the six groups still open: patch, patch list,
    // geometry, geometry list, scene and file.
    text += "]>\n>\n>\n>\n>\n>\n>\n";
    return text;
}

// A file whose content needs more memory than the run can have fails
// alone, with its counted out-of-memory line, and the run goes on to the
// other pair and its summary.
TEST_F(GeometryRoadRun, FileBeyondTheRunsMemoryFailsAloneAndTheRunGoesOn)
{
    // With such an allocator the converter process would end instead of reporting its own failure,
    // so the test cannot hold.
    if (qztest::kAllocatorEndsOnFailure)
        GTEST_SKIP() << "a sanitizer's allocator ends the process where malloc would return null";
    fs::create_directories(S("large"));
    // About 40 MB of text whose read needs a token per number, far beyond the 1 GiB limit below.
    const std::string scene = ZeroCoordinatesScene(20'000'000);
    vecn<uint8_t> payload;
    payload.Append(reinterpret_cast<const uint8_t*>(scene.data()), scene.size());
    ASSERT_TRUE(qz2file::SaveCompressed(P("large/coordinates.tgi"), payload, 2, qzstring8u()));
    qzxglscene_impexp small;
    qzroadtest::FillGroundScene(small, 2, false);
    fs::create_directories(S("small"));
    // A small, valid second pair. Its output must still appear after the large file fails.
    ASSERT_TRUE(qzroadtest::SaveExchangeFile(S("small/ground.tgi"), small));
    qz_config c = BaseConfig();
    c.single_threaded = true;  // few threads on any machine: what the limit holds back is the content
    AddPair(c, "large/", "large/", {"tgi"});
    AddPair(c, "small/", "small/", {"tgi"});
    WriteConfig(c);

    // Run with a memory limit of 1 << 30 bytes (1 GiB). It does not go through Run(), so the
    // message prefixes are stripped here.
    const qztest::converter_result run = qztest::RunConverter(dir_, {}, uint64_t(1) << 30);
    const std::string output = qztest::MessageText(run.output);
    EXPECT_EQ(run.exit_code, 0) << output;
    const std::string source = S("large/coordinates.tgi");
    // Error lines carry the running count: the out-of-memory line is the first error and the
    // cannot-convert line the second, which matches the summary of 2.
    EXPECT_TRUE(Has(output, "(out of memory converting '" + source + "'. errors=1)\n")) << output;
    EXPECT_TRUE(Has(output, "(cannot convert geometry file '" + source + "'. errors=2)\n\n")) << output;
    EXPECT_TRUE(Has(output, "  2 errors\n")) << output;
    EXPECT_FALSE(fs::exists(S("out/large/coordinates.qzb")));
    EXPECT_TRUE(fs::exists(S("out/small/ground.qzb"))) << output;
}

// A folder sitting at an output path makes that save fail. The run still ends with exit code 0 and
// counts the failures.
TEST_F(GeometryRoadRun, FolderWhereTheOutputGoesFailsTheSave)
{
    WriteScene("in/d.qzb");
    WriteAnimation("in/e.qza");
    // Blocks the geometry output of the first pair and the animation output of the second.
    fs::create_directories(S("out/o/d.qzb"));
    fs::create_directories(S("out/o2/e.qza"));
    qz_config c = BaseConfig();
    AddPair(c, "in/", "o/", {"qzb"});
    AddPair(c, "in/", "o2/", {"qza"});
    // The expected running counts (1 for the geometry save, 3 for the animation save, 4 in all)
    // rely on this run processing the pairs one by one.
    c.single_threaded = true;
    WriteConfig(c);
    const qztest::converter_result run = Run();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(Has(run.output, "(qzb file save '" + S("out/o/d.qzb") + "' failed. errors=1)\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "(animation file save '" + S("out/o2/e.qza") + "' failed. errors=3)\n\n"))
        << run.output;
    EXPECT_TRUE(Has(run.output, "  4 errors\n"));
    EXPECT_TRUE(Has(run.output, "  0 geometries converted\n"));
}

// One folder holding every kind of source the default road handles: an exchange scene, plain and
// enciphered node documents, a runtime geometry, an animation, an image and a text file. Each is
// converted or copied once, and a second run does nothing.
TEST_F(GeometryRoadRun, DefaultFolderConvertsEverySourceOnce)
{
    qzxglscene_impexp exchange;
    // n = 4 with a premade collision: GridPatch(1) gives 6 soup vertices and 2 faces, welded into
    // the 4 points reported as "p=4 f=2".
    qzroadtest::FillGroundScene(exchange, 4, true);
    fs::create_directories(S("in"));
    ASSERT_TRUE(qzroadtest::SaveExchangeFile(S("in/a.tgi"), exchange));
    qzroadtest::WriteBytes(S("in/b.tgb"), qznodetest::ToBinary(qzroadtest::NodeDocument("box")));
    // Keys without spaces: the configuration's text form splits list items
    // at spaces.
    qzfile_document_keys keys;
    keys.keys[0] = qzstring8u("road-key-one");
    keys.keys[1] = qzstring8u("road-key-two");
    keys.keys[2] = qzstring8u("road-key-three");
    // The ".tgc" source is the binary node document enciphered with the three keys. The
    // configuration carries the same keys, so the converter can read it.
    qzroadtest::WriteBytes(S("in/c.tgc"),
                           qznodetest::Encipher(qznodetest::ToBinary(qzroadtest::NodeDocument("lid")), keys));
    WriteScene("in/d.qzb");
    WriteAnimation("in/e.qza");
    qztest::WriteFileText(S("in/f.tga"), qztest::MakeTga(8, 8));
    qztest::WriteFileText(S("in/g.txt"), "notes");

    qz_config c = BaseConfig();
    c.write_text_format = true;
    for (const qzstring8u& key : keys.keys)
        c.document_keys.Push(key);
    qz_config_folderpair& pair = AddPair(c, "in/", "o/", {"tgi", "tgb", "tgc", "qzb", "qza", "tga", "txt"});
    // Every converted geometry gets a mesh collision of at most 100 points. The sources without a
    // premade collision still end with 4 points, one per corner of their quad.
    pair.geometry_settings.create_mesh_max_points = true;
    pair.geometry_settings.max_points = 100;
    qz_config_texture_settings& settings = pair.texture_settings.Push(qz_config_texture_settings{});
    settings.regex.Push(qzstring(".*\\.tga"));
    settings.type = qzstring8u("ttx_dxt");
    settings.mipmaps = false;
    WriteConfig(c);

    const qztest::converter_result first = Run();
    ASSERT_EQ(first.exit_code, 0) << first.output;
    EXPECT_TRUE(Has(first.output, "  geometry '" + S("out/o/a.qzb") + "':  geom=1  materials=2\n")) << first.output;
    EXPECT_TRUE(Has(first.output, "'ground' -> using premade collmesh 'ground__collision' (p=4  f=2)\n"));
    EXPECT_TRUE(Has(first.output, "  geometry '" + S("out/o/b.qzb") + "':  geom=1  materials=1\n"));
    EXPECT_TRUE(Has(first.output, "  geometry '" + S("out/o/c.qzb") + "':  geom=1  materials=1\n"));
    // A conversion from an exchange or node source counts as a file copied; re-saving a runtime
    // ".qzb" counts as a geometry converted.
    EXPECT_TRUE(Has(first.output, "  4 files copied\n"));  // three geometries and the text file
    EXPECT_TRUE(Has(first.output, "  1 textures copied\n"));
    EXPECT_TRUE(Has(first.output, "  1 geometries converted\n"));  // the re-saved ".qzb"
    EXPECT_TRUE(Has(first.output, "  0 errors\n")) << first.output;

    struct expected {
        const char* file;
        const char* geometry;
        uint64_t materials;
        uint64_t collision_points;
    };
    // The text copy "a.qzb.txt" must load like the binary file and hold the same content. The
    // runtime "wall" keeps 0 collision points, since no mesh collision is built for a re-saved
    // file.
    for (const expected& e :
         {expected{"a.qzb", "ground", 2, 4}, expected{"b.qzb", "box", 1, 4}, expected{"c.qzb", "lid", 1, 4},
          expected{"a.qzb.txt", "ground", 2, 4}, expected{"d.qzb", "wall", 1, 0}}) {
        qzxglscene scene;
        ASSERT_EQ(LoadGeometryFile(test_context().context, P(std::string("out/o/") + e.file), scene), kGeometryLoaded)
            << e.file;
        ASSERT_EQ(scene.geometry_list.Count(), 1u) << e.file;
        EXPECT_EQ(Str(scene.geometry_list[0]->name), e.geometry);
        EXPECT_EQ(scene.material_list.Count(), e.materials) << e.file;
        EXPECT_EQ(scene.geometry_list[0]->mesh_collision.point_list.Count(), e.collision_points) << e.file;
    }
    EXPECT_TRUE(fs::exists(S("out/o/b.qzb.txt")));
    EXPECT_TRUE(fs::exists(S("out/o/c.qzb.txt")));
    EXPECT_FALSE(fs::exists(S("out/o/d.qzb.txt")));  // re-saves write no text copy
    qzxgl_animation animation;
    EXPECT_TRUE(LoadAnimationFile(animation, P("out/o/e.qza"), nullptr));
    EXPECT_TRUE(fs::exists(S("out/o/f.ttx")));
    EXPECT_TRUE(fs::exists(S("out/o/g.txt")));

    // Unchanged sources and configuration: every counter is zero and no geometry line is printed.
    const qztest::converter_result second = Run();
    ASSERT_EQ(second.exit_code, 0);
    EXPECT_TRUE(Has(second.output, "  0 files copied\n")) << second.output;
    EXPECT_TRUE(Has(second.output, "  0 textures copied\n"));
    EXPECT_TRUE(Has(second.output, "  0 geometries converted\n"));
    EXPECT_TRUE(Has(second.output, "  0 errors\n"));
    EXPECT_FALSE(Has(second.output, "  geometry '"));
}

// A ".tgi" that is not a property file fails to load, costing two errors and ending the folder.
// The image queued before it is dropped, and the text file after it is never copied.
TEST_F(GeometryRoadRun, UnloadableSourceEndsTheFolderWithTwoErrors)
{
    qztest::WriteFileText(S("in/a.tga"), qztest::MakeTga(8, 8));
    qztest::WriteFileText(S("in/bad.tgi"), "no property file");
    qztest::WriteFileText(S("in/z.txt"), "after");
    qz_config c = BaseConfig();
    qz_config_folderpair& pair = AddPair(c, "in/", "o/", {"tga", "tgi", "txt"});
    qz_config_texture_settings& settings = pair.texture_settings.Push(qz_config_texture_settings{});
    settings.regex.Push(qzstring(".*\\.tga"));
    settings.type = qzstring8u("ttx_dxt");
    WriteConfig(c);
    const qztest::converter_result run = Run();
    EXPECT_EQ(run.exit_code, 0);
    // Both lines must appear back to back with running counts 1 and 2, each followed by an empty
    // line.
    EXPECT_TRUE(Has(run.output, "(loading '" + S("in/bad.tgi") +
                                    "' failed. errors=1)\n\n(cannot convert geometry file '" + S("in/bad.tgi") +
                                    "'. errors=2)\n\n"))
        << run.output;
    EXPECT_TRUE(Has(run.output, "  2 errors\n"));
    EXPECT_FALSE(fs::exists(S("out/o/a.ttx")));  // the queued image is dropped
    EXPECT_FALSE(fs::exists(S("out/o/z.txt")));
    EXPECT_FALSE(fs::exists(S("out/o/bad.qzb")));
}

// A geometry file that cannot be written fails its source, which ends the
// folder; a text copy that cannot be written costs itself alone, and the
// geometry file is still written.
TEST_F(GeometryRoadRun, FailedWritesNameTheFileAndOnlyAFailedGeometryEndsTheFolder)
{
    // Two ways a write can be blocked. If the geometry file's place is taken, the source fails
    // (two errors, nothing counted as copied). If only the text copy's place is taken, one error
    // is counted and the geometry is still written and counted as copied.
    struct row {
        const char* blocked;  // a folder standing here
        std::string lines;    // what the run says, from the write line on
        const char* copied;
        const char* errors;
        bool geometry_written;
    };
    const row rows[] = {
        {"o/a.qzb",
         "(cannot write file '" + S("out/o/a.qzb") + "': is a directory. errors=1)\n(cannot convert geometry file '" +
             S("in/a.tgi") + "'. errors=2)\n\n",
         "  0 files copied\n", "  2 errors\n", false},
        {"o/a.qzb.txt", "(cannot write file '" + S("out/o/a.qzb.txt") + "': is a directory. errors=1)\n",
         "  1 files copied\n", "  1 errors\n", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.blocked);
        fs::remove_all(S("in"));
        fs::remove_all(S("out"));
        qzxglscene_impexp exchange;
        qzroadtest::FillGroundScene(exchange, 2, false);
        fs::create_directories(S("in"));
        ASSERT_TRUE(qzroadtest::SaveExchangeFile(S("in/a.tgi"), exchange));
        // Creates a folder where the converter would write the file named by the row.
        fs::create_directories(S("out/") + r.blocked);
        qz_config c = BaseConfig();
        c.write_text_format = true;
        AddPair(c, "in/", "o/", {"tgi"});
        WriteConfig(c);
        const qztest::converter_result run = Run();
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_TRUE(Has(run.output, r.lines)) << run.output;
        EXPECT_TRUE(Has(run.output, r.copied)) << run.output;
        EXPECT_TRUE(Has(run.output, r.errors)) << run.output;
        EXPECT_EQ(fs::is_regular_file(S("out/o/a.qzb")), r.geometry_written);
    }
}

// Shows that the text copy is written before the geometry file and that a missing ".qzb" makes the
// source count as out of date.
TEST_F(GeometryRoadRun, ARunStoppedBeforeTheGeometryFileLeavesItsSourceOutOfDate)
{
    // A folder standing where the ".qzb" goes stops the first run at the
    // commit of that file, as a kill would: its text copy must already be
    // there, and the next run finds the source out of date and writes both.
    qzxglscene_impexp exchange;
    qzroadtest::FillGroundScene(exchange, 2, false);
    fs::create_directories(S("in"));
    ASSERT_TRUE(qzroadtest::SaveExchangeFile(S("in/big.tgi"), exchange));
    fs::create_directories(S("out/o/big.qzb"));
    qz_config c = BaseConfig();
    c.write_text_format = true;
    AddPair(c, "in/", "o/", {"tgi"});
    WriteConfig(c);
    const qztest::converter_result stopped = Run();
    EXPECT_TRUE(Has(stopped.output, "(cannot write file '" + S("out/o/big.qzb") + "': is a directory. errors=1)\n"))
        << stopped.output;
    EXPECT_TRUE(fs::is_regular_file(S("out/o/big.qzb.txt")));
    EXPECT_FALSE(fs::is_regular_file(S("out/o/big.qzb")));

    // Clears the blocking folder so the next run can write the geometry file.
    fs::remove_all(S("out/o/big.qzb"));
    // `stale` keeps the good text copy from the stopped run; the file on disk is then replaced by
    // the word "stale".
    const std::string stale = qztest::ReadText(S("out/o/big.qzb.txt"));
    fs::remove(S("out/o/big.qzb.txt"));
    qztest::WriteFileText(S("out/o/big.qzb.txt"), "stale");
    const qztest::converter_result next = Run();
    ASSERT_EQ(next.exit_code, 0) << next.output;
    EXPECT_TRUE(Has(next.output, "  1 files copied\n")) << next.output;
    EXPECT_TRUE(Has(next.output, "  0 errors\n")) << next.output;
    EXPECT_TRUE(fs::is_regular_file(S("out/o/big.qzb")));
    // The next run must rewrite the text copy, so it again matches the first run's text.
    EXPECT_EQ(qztest::ReadText(S("out/o/big.qzb.txt")), stale);
    // A third run must find the source up to date.
    const qztest::converter_result after = Run();
    EXPECT_TRUE(Has(after.output, "  0 files copied\n")) << after.output;
}

// A "place" folder copies plain files but neither converts nor copies geometry sources, so no
// ".qzb" and no raw ".tgi" or ".tgb" appear.
TEST_F(GeometryRoadRun, PlaceFolderLeavesGeometrySourcesAlone)
{
    qzxglscene_impexp exchange;
    qzroadtest::FillGroundScene(exchange, 2, false);
    fs::create_directories(S("in"));
    ASSERT_TRUE(qzroadtest::SaveExchangeFile(S("in/a.tgi"), exchange));
    qzroadtest::WriteBytes(S("in/b.tgb"), qznodetest::ToBinary(qzroadtest::NodeDocument("box")));
    qztest::WriteFileText(S("in/c.txt"), "copied");
    qz_config c = BaseConfig();
    AddPair(c, "in/", "o/", {"tgi", "tgb", "txt"}, "place");
    WriteConfig(c);
    const qztest::converter_result run = Run();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(Has(run.output, "  1 files copied\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "  0 errors\n"));
    EXPECT_TRUE(fs::exists(S("out/o/c.txt")));
    for (const char* name : {"a.qzb", "a.tgi", "b.qzb", "b.tgb"})
        EXPECT_FALSE(fs::exists(S("out/o/") + name)) << name;
}

// An output written with parts of its source left out is not what the
// source asks for: it stays out of date, so that every run converts it
// again and counts the same lines, until the source is mended; then it is
// converted once and is up to date. Its bytes are what the conversion
// writes, run after run. Exchange files of a value that does not read and
// of a position that is not a number, in "default" and "xref" folders, a
// runtime geometry file saved again, and an "xref" object whose patch
// without texture is deleted.
TEST_F(GeometryRoadRun, AnOutputWrittenWithPartsLeftOutStaysOutOfDate)
{
    // The damage each row puts into its source: a face count that does not read as a number, a NaN
    // position, or a material without textures.
    enum class damage { kTwelveFaces, kNanPosition, kUntexturedPatch };
    struct row {
        const char* name;
        const char* type;
        const char* source;  // in "in/"
        damage kind;
        const char* converted;  // the summary line of one file converted
    };
    // In "default" folders an exchange conversion counts as a file copied. In "xref" folders, and
    // for re-saved runtime files, it counts as a geometry converted.
    const row rows[] = {
        {"twelve faces, default", "default", "a.tgi", damage::kTwelveFaces, "  1 files copied\n"},
        {"nan position, default", "default", "a.tgi", damage::kNanPosition, "  1 files copied\n"},
        {"twelve faces, xref", "xref", "a.tgi", damage::kTwelveFaces, "  1 geometries converted\n"},
        {"nan position, xref", "xref", "a.tgi", damage::kNanPosition, "  1 geometries converted\n"},
        {"nan position, runtime file", "default", "d.qzb", damage::kNanPosition, "  1 geometries converted\n"},
        {"untextured patch, xref", "xref", "a.tgi", damage::kUntexturedPatch, "  1 geometries converted\n"},
    };
    // Writes the source for a row, damaged or mended. "d.qzb" uses WriteScene, whose `finite` flag
    // is the inverse of `damaged`.
    const auto write_source = [&](const row& r, bool damaged) {
        const std::string path = S(std::string("in/") + r.source);
        if (r.source == std::string("d.qzb"))
            return WriteScene("in/d.qzb", !damaged);
        qzxglscene_impexp exchange;
        qzroadtest::FillGroundScene(exchange, 2, false);
        // Textured, as an "xref" object must be to keep its patches.
        for (qzxglmaterial_impexp* material : exchange.material_list) {
            qz_qztexture_index_pair_impexp& slot = material->texture_list.Emplace();
            slot.channel = qzstring("diffuse");
            slot.name = material->name;
        }
        if (damaged && r.kind == damage::kNanPosition)
            exchange.geometry_list[0].patch_list[0].vertex_list[0] = std::numeric_limits<double>::quiet_NaN();
        if (damaged && r.kind == damage::kUntexturedPatch)
            exchange.material_list[0]->texture_list.Clear();
        // Every case except damaged twelve-faces is saved as a binary exchange file.
        if (!damaged || r.kind != damage::kTwelveFaces) {
            ASSERT_TRUE(qzroadtest::SaveExchangeFile(path, exchange));
            return;
        }
        // The twelve-faces damage needs the text form. Only the first "[num_faces][digits]" is
        // changed to "[num_faces][twelve]", so just one patch's face count fails to read.
        ASSERT_TRUE(
            qz2file::SaveText(P(std::string("in/") + r.source), {&qzxglscene_impexp::GetTypeDescriptor(), &exchange}));
        const std::string text = qztest::ReadText(path);
        const std::regex faces(R"(\[num_faces\]\[[0-9]+\])");
        ASSERT_TRUE(std::regex_search(text, faces));
        qztest::WriteFileText(
            path, std::regex_replace(text, faces, "[num_faces][twelve]", std::regex_constants::format_first_only));
    };
    // Counts occurrences of `line` in `log`. The search restarts one character after each match,
    // so overlapping matches count too.
    const auto lines_of = [](const std::string& log, const std::string& line) {
        size_t lines = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++lines;
        return lines;
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(S("in"));
        fs::remove_all(S("out"));
        fs::create_directories(S("in"));
        write_source(r, true);
        for (const char* image : {"in/grass.png", "in/rock.png"})
            ASSERT_TRUE(qzpoitest::WriteTestPng(S(image), 8, 1));
        qz_config c = BaseConfig();
        qz_config_folderpair& pair = AddPair(c, "in/", "o/", {"tgi", "qzb", "png"}, r.type);
        pair.texture_settings.Push(qz_config_texture_settings{}).regex.Push(qzstring(".*\\.png"));
        WriteConfig(c);
        // The output is the source name with its last three letters replaced: "a.tgi" becomes
        // "a.qzb", and "d.qzb" stays the same.
        std::string output = S("out/o/") + r.source;
        output.replace(output.size() - 3, 3, "qzb");
        // The line that reports the damage: a material-without-textures warning for the untextured
        // row, otherwise the invalid-data line with one part left out.
        const std::string says =
            r.kind == damage::kUntexturedPatch
                ? "(place '(none)' -> geometry 'ground' tries to use material 'grass' but has no textures."
                : "(invalid geometry data in '" + S(std::string("in/") + r.source) + "': 1 parts left out";

        const qztest::converter_result first = Run();
        ASSERT_EQ(first.exit_code, 0) << first.output;
        const size_t lines = lines_of(first.output, says);
        ASSERT_GE(lines, 1u) << first.output;
        ASSERT_TRUE(Has(first.output, r.converted)) << first.output;
        // Takes the whole summary line that ends in " errors\n", e.g. "  2 errors\n", so later
        // runs must repeat the same count. If no newline came before it, rfind gives npos and npos
        // + 1 wraps to 0, the start of the output.
        const size_t count_end = first.output.find(" errors\n");
        ASSERT_NE(count_end, std::string::npos) << first.output;
        const size_t count_start = first.output.rfind('\n', count_end) + 1;
        const std::string errors = first.output.substr(count_start, count_end - count_start) + " errors\n";
        EXPECT_NE(errors, "  0 errors\n");
        // The damaged output's bytes. Runs 2 and 3 must convert again and write exactly these
        // bytes.
        const std::string bytes = qztest::ReadText(output);
        for (int run = 2; run <= 3; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            const qztest::converter_result again = Run();
            ASSERT_EQ(again.exit_code, 0) << again.output;
            EXPECT_EQ(lines_of(again.output, says), lines) << again.output;
            EXPECT_TRUE(Has(again.output, r.converted)) << again.output;
            EXPECT_TRUE(Has(again.output, errors)) << errors << "\n" << again.output;
            EXPECT_EQ(qztest::ReadText(output), bytes);
        }

        // Once the source is mended, one run converts it with no errors, and the run after that
        // has nothing left to convert.
        write_source(r, false);
        const qztest::converter_result mended = Run();
        ASSERT_EQ(mended.exit_code, 0) << mended.output;
        EXPECT_TRUE(Has(mended.output, r.converted)) << mended.output;
        EXPECT_TRUE(Has(mended.output, "  0 errors\n")) << mended.output;
        const qztest::converter_result after = Run();
        EXPECT_FALSE(Has(after.output, r.converted)) << after.output;
        EXPECT_TRUE(Has(after.output, "  0 errors\n")) << after.output;
    }
}

}  // namespace
