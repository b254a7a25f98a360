// The re-saving roads of geometry files and animations: the saving figure,
// the success lines, the counters, and each failure with its one line (the
// blank line some of them end with is checked on the program's output by
// the end-to-end runs).
#include "converter/qzresave_convert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "converter/qzconverter_state.h"
#include "geometry/qzxgl_animation.h"
#include "geometry/qzxgl_file.h"
#include "tests/converter/converter_run.h"
#include "tests/geometry/geometry_support.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"

namespace fs = std::filesystem;
using namespace qzgeotest;

namespace {

// Each test gets a temporary directory ending in "/", a fresh log file and an out/ subfolder. S
// and P turn a relative name into a string or a qzpath below that directory.
class Resave : public ::testing::Test {
 protected:
    void SetUp() override
    {
        dir_ = qztest::MakeTempDir("resave_convert") + "/";
        log_ = qztest::UseFreshLogFile("resave_convert_log");
        fs::create_directories(dir_ + "out");
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string S(const std::string& rel) const { return dir_ + rel; }
    qzpath P(const std::string& rel) const { return qzpath((dir_ + rel).c_str()); }
    std::string Log() const { return qztest::ReadText(log_); }
    // Renders a counter value the way the "errors=" field shows it.
    static std::string Count(uint32_t n) { return std::to_string(n); }

    // A scene of two geometries and one material, saved in the plain binary
    // form so that the compressed copy is smaller.
    void WriteScene(const std::string& rel) const
    {
        qzxglscene scene;
        scene.material_list.Emplace().name = qzstring8u("stone");
        for (int32_t g = 0; g < 2; ++g) {
            qzxglgeometry* geometry = AddGeometry(scene, g, g == 0 ? "wall" : "roof");
            // Each geometry holds one 64-vertex triangle patch using material 0, which the reload
            // checks below look for.
            qzxglpatch& patch = geometry->patch_list.Push(TrianglePatch(64));
            patch.material_id = 0;
        }
        ASSERT_TRUE(SaveGeometryFile(P(rel), scene, 0, false));
    }

    std::string dir_, log_;
};

TEST_F(Resave, CompressedFigureComesFromTheTwoFileSizes)
{
    struct row {
        size_t source, destination;
        const char* expected;
    };
    // The figure is 100 - destination * 100 / source. For example 3 -> 2 gives 100 - 66.67 =
    // 33.33, printed as "33", and 400 -> 1000 gives -150. An empty source yields 0 rather than a
    // division by zero.
    const row rows[] = {{1000, 400, "60"}, {400, 1000, "-150"}, {1000, 1000, "0"}, {0, 10, "0"}, {3, 2, "33"}};
    for (const row& r : rows) {
        qztest::WriteFileText(S("a.bin"), std::string(r.source, 'a'));
        qztest::WriteFileText(S("b.bin"), std::string(r.destination, 'b'));
        char text[32];
        std::snprintf(text, sizeof(text), "%.0f", CompressedPercent(P("a.bin"), P("b.bin")));
        EXPECT_STREQ(text, r.expected) << r.source << " -> " << r.destination;
    }
    // A source that cannot be measured gives 0 as well.
    EXPECT_EQ(CompressedPercent(P("absent.bin"), P("b.bin")), 0.0);
}

TEST_F(Resave, GeometryFileIsWrittenCompressedAndCounted)
{
    WriteScene("in.qzb");
    const uint32_t geometries = converter_counters.geometries.load();
    const uint32_t errors = converter_counters.errors.load();
    const uint32_t copied = converter_counters.copied_files.load();
    // A successful resave bumps only the geometries counter, not errors or copied files.
    ASSERT_TRUE(ResaveGeometryFile(P("in.qzb"), P("out/in.qzb")));
    EXPECT_EQ(converter_counters.geometries.load() - geometries, 1u);
    EXPECT_EQ(converter_counters.errors.load(), errors);
    EXPECT_EQ(converter_counters.copied_files.load(), copied);

    // The expected figure is computed the same way from the real file sizes, so the log line must
    // match to the printed digit.
    char figure[32];
    std::snprintf(figure, sizeof(figure), "%.0f",
                  100.0 - double(fs::file_size(S("out/in.qzb"))) * 100.0 / double(fs::file_size(S("in.qzb"))));
    // A positive figure shows that the output is smaller than the plain-form input.
    EXPECT_GT(std::atoi(figure), 0);
    EXPECT_NE(
        Log().find("  geometry file '" + S("out/in.qzb") + "':  geom=2  materials=1  compressed=" + figure + "\n"),
        std::string::npos)
        << Log();

    qzxglscene back;
    // The reload proves the compressed file is readable and keeps the geometry names, the order
    // and the vertex counts.
    ASSERT_EQ(LoadGeometryFile(test_context().context, P("out/in.qzb"), back), kGeometryLoaded);
    ASSERT_EQ(back.geometry_list.Count(), 2u);
    EXPECT_EQ(Str(back.geometry_list[1]->name), "roof");
    EXPECT_EQ(back.geometry_list[1]->patch_list[0].GetVertexCount(), 64u);
}

TEST_F(Resave, GeometryFailuresAreOneErrorEach)
{
    qztest::WriteFileText(S("bad.qzb"), "this is no geometry file");
    uint32_t errors = converter_counters.errors.load();
    EXPECT_FALSE(ResaveGeometryFile(P("bad.qzb"), P("out/bad.qzb")));
    EXPECT_EQ(converter_counters.errors.load(), errors + 1);
    // A load failure logs two lines, the load error and then the invalid-file line carrying the
    // new count, and writes no output.
    EXPECT_NE(ErrorLines(log_).find("(error loading geometry '" + S("bad.qzb") + "')\n(qzb file '" + S("bad.qzb") +
                                    "' is invalid. errors=" + Count(errors + 1) + ")\n"),
              std::string::npos)
        << Log();
    EXPECT_FALSE(fs::exists(S("out/bad.qzb")));

    // A folder standing where the file goes.
    WriteScene("in.qzb");
    // A directory at the destination makes the save fail; the unchanged geometries counter shows
    // that the count is bumped only after a successful save.
    fs::create_directories(S("out/in.qzb"));
    const uint32_t geometries = converter_counters.geometries.load();
    errors = converter_counters.errors.load();
    EXPECT_FALSE(ResaveGeometryFile(P("in.qzb"), P("out/in.qzb")));
    EXPECT_EQ(converter_counters.errors.load(), errors + 1);
    EXPECT_EQ(converter_counters.geometries.load(), geometries);
    EXPECT_NE(Log().find("(qzb file save '" + S("out/in.qzb") + "' failed. errors=" + Count(errors + 1) + ")\n"),
              std::string::npos)
        << Log();
}

TEST_F(Resave, AnimationIsWrittenCompressedAndCountsNothing)
{
    qzxgl_animation animation;
    animation.duration = 2.345;
    animation.sequence_list.Emplace().geometry_name = qzstring8u("Door_L");
    // Saved in the text form, so the resave below has to read one form and write another.
    ASSERT_TRUE(SaveAnimationFile(animation, qzpath(), P("in.qza")));  // the text form

    const uint32_t errors = converter_counters.errors.load();
    const uint32_t geometries = converter_counters.geometries.load();
    const uint32_t copied = converter_counters.copied_files.load();
    // A successful animation resave leaves every counter unchanged, unlike a geometry resave.
    ASSERT_TRUE(ResaveAnimationFile(P("in.qza"), P("out/in.qza")));
    EXPECT_EQ(converter_counters.errors.load(), errors);
    EXPECT_EQ(converter_counters.geometries.load(), geometries);
    EXPECT_EQ(converter_counters.copied_files.load(), copied);
    // The success line shows the duration with two decimals.
    EXPECT_NE(Log().find("  animation file '" + S("out/in.qza") + "':  duration=2.35s\n"), std::string::npos) << Log();

    qzxgl_animation back;
    ASSERT_TRUE(LoadAnimationFile(back, P("out/in.qza"), nullptr));
    EXPECT_DOUBLE_EQ(back.duration, 2.345);
    ASSERT_EQ(back.sequence_list.Count(), 1u);
    // The geometry name comes back in lower case after the round trip.
    EXPECT_EQ(Str(back.sequence_list[0].geometry_name), "door_l");
}

TEST_F(Resave, AnimationFailuresAreOneErrorEach)
{
    qztest::WriteFileText(S("bad.qza"), "not an animation");
    uint32_t errors = converter_counters.errors.load();
    // An unreadable animation logs one invalid-file line and counts one error.
    EXPECT_FALSE(ResaveAnimationFile(P("bad.qza"), P("out/bad.qza")));
    EXPECT_EQ(converter_counters.errors.load(), errors + 1);
    EXPECT_NE(
        ErrorLines(log_).find("(animation file '" + S("bad.qza") + "' is invalid. errors=" + Count(errors + 1) + ")\n"),
        std::string::npos)
        << Log();

    qzxgl_animation animation;
    animation.duration = 1;
    // Saved through the other path argument, so the failing case starts from a different input
    // form.
    ASSERT_TRUE(SaveAnimationFile(animation, P("in.qza"), qzpath()));
    fs::create_directories(S("out/in.qza"));
    errors = converter_counters.errors.load();
    // A folder at the destination fails the save with one counted error and its own line.
    EXPECT_FALSE(ResaveAnimationFile(P("in.qza"), P("out/in.qza")));
    EXPECT_EQ(converter_counters.errors.load(), errors + 1);
    EXPECT_NE(Log().find("(animation file save '" + S("out/in.qza") + "' failed. errors=" + Count(errors + 1) + ")\n"),
              std::string::npos)
        << Log();
}

}  // namespace
