// The geometry roads of the folder driver end to end: the program runs on
// fixture trees of our own geometry, animations and other files, and its
// output, counters and written files are checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "converter/qzconfig.h"
#include "geometry/qzxgl_animation.h"
#include "geometry/qzxgl_file.h"
#include "property/qz2file.h"
#include "tests/converter/converter_run.h"
#include "tests/converter/geometry_road_fixture.h"
#include "tests/geometry/geometry_support.h"
#include "tests/support/paths.h"

namespace fs = std::filesystem;
using namespace qzgeotest;

namespace {

class GeometryRoadRun : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("geometry_road_run"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string S(const std::string& rel) const { return dir_ + "/" + rel; }
    qzpath P(const std::string& rel) const { return qzpath(S(rel).c_str()); }

    qz_config_folderpair& AddPair(qz_config& c, const std::string& input, const std::string& output,
                                  std::initializer_list<const char*> types, const char* type = "default")
    {
        qz_config_folderpair& p = c.folder_pairs.Push(qz_config_folderpair{});
        p.input_folder = qzstring(S(input).c_str());
        p.output_folder = qzstring(output.c_str());
        p.type = qzstring(type);
        for (const char* t : types)
            p.file_types.Push(qzstring(t));
        return p;
    }
    qz_config BaseConfig() const
    {
        qz_config c;
        c.base_output_folder = qzstring(S("out/").c_str());
        return c;
    }
    void WriteConfig(qz_config& c)
    {
        ASSERT_TRUE(qz2file::SaveText(P("content_converter_config.qzc"), {&qz_config::GetTypeDescriptor(), &c}));
    }
    // The run, with its messages as the program wrote them (console
    // prefixes removed).
    qztest::converter_result Run()
    {
        qztest::converter_result result = qztest::RunConverter(dir_, {});
        result.output = qztest::MessageText(result.output);
        return result;
    }

    void WriteScene(const std::string& rel) const
    {
        qzxglscene scene;
        scene.material_list.Emplace().name = qzstring8u("stone");
        qzxglgeometry* geometry = AddGeometry(scene, 0, "wall");
        geometry->patch_list.Push(TrianglePatch(32)).material_id = 0;
        fs::create_directories(fs::path(S(rel)).parent_path());
        ASSERT_TRUE(SaveGeometryFile(P(rel), scene, 0, false));
    }
    void WriteAnimation(const std::string& rel) const
    {
        qzxgl_animation animation;
        animation.duration = 1.5;
        animation.sequence_list.Emplace().geometry_name = qzstring8u("Door");
        fs::create_directories(fs::path(S(rel)).parent_path());
        ASSERT_TRUE(SaveAnimationFile(animation, qzpath(), P(rel)));
    }

    std::string dir_;
};

bool Has(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}

TEST_F(GeometryRoadRun, RuntimeFilesAreSavedAgainCompressed)
{
    WriteScene("in/d.qzb");
    WriteAnimation("in/e.qza");
    qz_config c = BaseConfig();
    AddPair(c, "in/", "o/", {"qzb", "qza"});
    WriteConfig(c);
    const qztest::converter_result first = Run();
    ASSERT_EQ(first.exit_code, 0) << first.output;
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

    const qztest::converter_result second = Run();
    EXPECT_TRUE(Has(second.output, "  0 geometries converted\n")) << second.output;
    EXPECT_FALSE(Has(second.output, "animation file '"));
}

TEST_F(GeometryRoadRun, DamagedRuntimeFilesCostTwoErrorsAndEndTheFolder)
{
    struct row {
        const char* name;
        const char* bytes;
        std::string lines;
    };
    const row rows[] = {
        {"a.qzb", "damaged", "(error loading geometry '" + S("in/a.qzb") + "')\n"},
        {"a.qzb", "damaged", "(qzb file '" + S("in/a.qzb") + "' is invalid. errors=1)\n\n"},
        {"a.qza", "damaged", "(animation file '" + S("in/a.qza") + "' is invalid. errors=1)\n\n"},
    };
    for (const row& r : rows) {
        fs::remove_all(S("in"));
        fs::remove_all(S("out"));
        qztest::WriteFileText(S("in/") + r.name, r.bytes);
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

TEST_F(GeometryRoadRun, FolderWhereTheOutputGoesFailsTheSave)
{
    WriteScene("in/d.qzb");
    WriteAnimation("in/e.qza");
    fs::create_directories(S("out/o/d.qzb"));
    fs::create_directories(S("out/o2/e.qza"));
    qz_config c = BaseConfig();
    AddPair(c, "in/", "o/", {"qzb"});
    AddPair(c, "in/", "o2/", {"qza"});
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

}  // namespace
