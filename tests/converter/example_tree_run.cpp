// The example tree of the repository, converted as ./run.sh converts it: a
// copy of examples/ is run with its own configuration and must give the
// summary and the outputs the README describes, with no error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "geometry/qzxgl_file.h"
#include "property/qz2file.h"
#include "property/qzsysfile_bundle.h"
#include "scenery/qzcultivation.h"
#include "scenery/qzscenery_place.h"
#include "tests/converter/converter_run.h"
#include "tests/support/conversion_context.h"
#include "tests/support/paths.h"
#include "tests/support/text.h"

namespace fs = std::filesystem;

namespace {

using qztest::Has;

class ExampleTreeRun : public ::testing::Test {
 protected:
    // The tree as the repository holds it: what an earlier ./run.sh left in
    // examples/ stays behind.
    void SetUp() override
    {
        dir_ = qztest::MakeTempDir("example_tree_run");
        const fs::path examples = fs::path(qztest::SourceDir()) / "examples";
        for (const fs::directory_entry& entry : fs::directory_iterator(examples)) {
            const std::string name = entry.path().filename().string();
            if (name == "output" || name == "qz.log")
                continue;
            fs::copy(entry.path(), fs::path(dir_) / name, fs::copy_options::recursive);
        }
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string S(const std::string& rel) const { return dir_ + "/" + rel; }

    qztest::converter_result Run()
    {
        qztest::converter_result result = qztest::RunConverter(dir_, {"content_converter_config.qzc"});
        // No error line, counted or not, and no warning of the readers.
        EXPECT_FALSE(Has(result.output, "ERROR:")) << result.output;
        EXPECT_FALSE(Has(result.output, "WARNING:")) << result.output;
        result.output = qztest::MessageText(result.output);
        return result;
    }

    std::string dir_;
};

TEST_F(ExampleTreeRun, ConvertsEveryFolderPairWithoutError)
{
    const qztest::converter_result first = Run();
    ASSERT_EQ(first.exit_code, 0) << first.output;
    const std::string& log = first.output;
    for (const char* line : {
             "converting folder = 'content/textures/'\n",
             "converting folder place = 'places/lakeside/'\n",
             "converting folder = 'objects/'\n",
             "  writing scenery tsl file './output/places/e00830n4705_lakeside/lakeside.tsl'\n",
             "poi 'e00830n4705_lakeside':  file_bundle='./output/bundles/e00830n4705_lakeside.tbf'  files=11\n",
             // Copies, the default folder's geometry and its WAV file.
             "  4 files copied\n",
             "  12 textures copied\n",
             "  1 sounds converted\n",
             // The place's three parts and the two objects.
             "  5 geometries converted\n",
             "  0 errors\n",
         })
        EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
    EXPECT_FALSE(Has(log, "SUMMARY OF TEXTURES NOT USED")) << log;

    for (const char* made : {
             "output/pois.tpi",
             "output/pois.tpi.txt",
             "output/converted/data/readme.txt",
             "output/converted/data/settings.qzc",
             "output/converted/geometry/shed.qzb",
             "output/converted/geometry/shed.qzb.txt",
             "output/converted/geometry/shed_door.qza",
             "output/converted/sounds/beep.tsb",
             "output/converted/textures/brick_normal.ttx",
             "output/converted/textures/brick_rgb.ttx",
             "output/converted/textures/dirt_grey.ttx",
             "output/converted/textures/fence_rgba.ttx",
             "output/converted/textures/photo.ttx",
             "output/converted/textures/scan.ttx",
             "output/converted/textures/ui/icon_rgba.ttx",
             "output/places/e00830n4705_lakeside/lakeside.qzb",
             "output/places/e00830n4705_lakeside/lakeside.toc",
             "output/places/e00830n4705_lakeside/lakeside.toc.txt",
             "output/places/e00830n4705_lakeside/lakeside.tsl",
             "output/places/e00830n4705_lakeside/lakeside.tsl.txt",
             "output/places/e00830n4705_lakeside/lakeside_rwy.qzb.txt",
             "output/places/e00830n4705_lakeside/lakeside_decal.qzb.txt",
             "output/places/e00830n4705_lakeside/lakeside_obj.qzb.txt",
             "output/places/e00830n4705_lakeside/lakeside_grass.ttx",
             "output/places/e00830n4705_lakeside/lakeside_marking.ttx",
             "output/places/e00830n4705_lakeside/lakeside_wall.ttx",
             "output/bundles/e00830n4705_lakeside.tbf",
             "output/objects/hangar.qzb",
             "output/objects/hangar.qzb.txt",
             "output/objects/hangar.qzi",
             "output/objects/tower.qzb",
             "output/objects/tower.qzb.txt",
             "output/objects/tower.qzi",
             "output/objects/metal_wall.ttx",
             "output/objects/hangar_door.ttx",
         })
        EXPECT_TRUE(fs::exists(S(made))) << made;
    // Drafts are skipped by their folder's name; a place copies nothing and
    // merges its parts; an xref folder converts its sources, never copies them.
    for (const char* not_made : {
             "output/converted/__drafts",
             "output/places/e00830n4705_lakeside/lakeside.tsc",
             "output/places/e00830n4705_lakeside/lakeside_light_config.qzc",
             "output/places/e00830n4705_lakeside/lakeside_rwy.qzb",
             "output/objects/hangar.tgi",
         })
        EXPECT_FALSE(fs::exists(S(not_made))) << not_made;

    // The place: its ground, decal and object, the light groups of its light
    // configuration and the markers of its geometry.
    const std::string place = S("output/places/e00830n4705_lakeside/");
    qzsimulator_scenery_place_simple list;
    ASSERT_TRUE(qztest::LoadRecord(place + "lakeside.tsl", list));
    ASSERT_EQ(list.objects.Count(), 3u);
    EXPECT_EQ(list.objects[0].type, "ground");
    EXPECT_EQ(list.objects[1].type, "decal");
    EXPECT_EQ(list.objects[2].type, "object");
    cultivation toc;
    ASSERT_TRUE(qztest::LoadRecord(place + "lakeside.toc", toc));
    ASSERT_EQ(toc.lightc_group_list.Count(), 1u);
    EXPECT_EQ(toc.lightc_group_list[0].name, "apron");
    EXPECT_EQ(toc.light_list.Count(), 1u);
    EXPECT_EQ(toc.plant_list.Count(), 1u);
    qzsysfile_bundle bundle;
    ASSERT_TRUE(qztest::LoadRecord(S("output/bundles/e00830n4705_lakeside.tbf"), bundle));
    EXPECT_EQ(bundle.files.Count(), 11u);

    // The two objects share one image; each keeps its own geometry.
    qztest::counted_context counted;
    for (const char* object : {"output/objects/hangar.qzb", "output/objects/tower.qzb"}) {
        qzxglscene scene;
        ASSERT_EQ(LoadGeometryFile(counted.context, qzpath(S(object).c_str()), scene), kGeometryLoaded) << object;
        EXPECT_EQ(scene.geometry_list.Count(), 1u) << object;
    }

    // A second run: the configuration file is copied again and the place's
    // geometry converted again; everything else is up to date.
    const qztest::converter_result second = Run();
    ASSERT_EQ(second.exit_code, 0) << second.output;
    for (const char* line : {"  1 files copied\n", "  0 textures copied\n", "  0 sounds converted\n",
                             "  3 geometries converted\n", "  0 errors\n"})
        EXPECT_TRUE(Has(second.output, line)) << line << "\n" << second.output;
}

}  // namespace
