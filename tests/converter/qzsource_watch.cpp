// Every road that writes an output from its files checks them after the
// write: a file saved again while it was converted (replaced by the test
// hook between the read and the write) leaves its output marked out of
// date, with one line, so that the next run converts it again.
#include "converter/qzsource_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/qzsysfile.h"
#include "converter/qzconverter_state.h"
#include "converter/qzimage_jobs.h"
#include "converter/qzresave_convert.h"
#include "converter/qzsound_convert.h"
#include "geometry/qzxgl_animation.h"
#include "geometry/qzxgl_file.h"
#include "property/qzsyssound.h"
#include "tests/converter/converter_run.h"
#include "tests/geometry/geometry_support.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"
#include "tests/texture/qzimage_fixtures.h"

namespace fs = std::filesystem;

namespace {

using watched_road =
    std::function<bool(const qzpath& source, const qzpath& destination, const qzconversion_context& context)>;

// Saves a mono8 sound holding `samples` bytes to the shared scratch path, then returns that file's
// bytes. Each helper overwrites the same scratch file, so its contents are captured at once. The
// two sizes in a row give the original and the replacement.
std::string WatchedSoundBytes(const std::string& scratch, uint32_t samples)
{
    qzsoundeffect_data sound;
    sound.format = qzstring8u("mono8");
    sound.frequency = 11025;
    for (uint32_t i = 0; i < samples; ++i)
        sound.data.Push(static_cast<uint8_t>(i));
    EXPECT_TRUE(qzsyssound::SaveSoundEffect(qzpath(scratch.c_str()), sound));
    return qztest::ReadText(scratch);
}

// A one-geometry scene whose single triangle patch has `vertices` vertices. Three and six give two
// different files.
std::string WatchedGeometryBytes(const std::string& scratch, uint32_t vertices)
{
    qzxglscene scene;
    qzgeotest::AddGeometry(scene, 0, "wall")->patch_list.Push(qzgeotest::TrianglePatch(vertices));
    EXPECT_TRUE(SaveGeometryFile(qzpath(scratch.c_str()), scene, 1, false));
    return qztest::ReadText(scratch);
}

// Durations of one and two give two different animation files.
std::string WatchedAnimationBytes(const std::string& scratch, double duration)
{
    qzxgl_animation animation;
    animation.duration = duration;
    EXPECT_TRUE(SaveAnimationFile(animation, qzpath(scratch.c_str()), qzpath()));
    return qztest::ReadText(scratch);
}

// PNG bytes of an 8x8 pattern. A component count of 1 or 2 gives the alpha row's two different
// images.
std::string WatchedPngBytes(const std::string& scratch, uint32_t components)
{
    EXPECT_TRUE(qzimage_test::WritePng(scratch, qzimage_test::Pattern(8, 8, components, 8)));
    return qztest::ReadText(scratch);
}

TEST(SourceWatch, AFileSavedWhileItIsConvertedLeavesItsOutputOutOfDateOnEveryRoad)
{
    const std::string dir = qztest::MakeTempDir("source_watch");
    // Lines such as "changed while it was converted" go to this log. It is removed before each
    // road, so each search sees only that road's lines.
    const std::string log = qztest::UseFreshLogFile("source_watch_log");
    const std::string scratch = dir + "/scratch";
    fs::create_directories(dir + "/in");
    fs::create_directories(dir + "/out");

    // Plans a ttx_dxt texture, looks up the partner image and converts. It returns true only when
    // a partner was found, so the alpha row also proves e_color_alpha.png was taken as part of the
    // texture.
    const auto image_job = [](const qzpath& source, const qzpath& destination, const qzconversion_context& context) {
        qz_image_job job;
        job.source = source;
        job.settings.type = qzstring8u("ttx_dxt");
        job.plan = PlanTexture(source, destination, job.settings);
        job.plan.partner = FindTexturePartner(source, job.plan, job.settings);
        ConvertImageJob(job, context);
        return !job.plan.partner.IsEmpty();
    };
    const struct {
        const char* name;
        std::string source, destination, replaced;  // replaced: the file the hook saves again
        std::string bytes, new_bytes;
        watched_road road;
    } rows[] = {
        {"wav", "in/a.wav", "out/a.tsb", "in/a.wav", qztest::MakeWav(64), qztest::MakeWav(96),
         [](const qzpath& s, const qzpath& d, const qzconversion_context& c) { return ConvertWavFile(s, d, c); }},
        {"tsb", "in/b.tsb", "out/b.tsb", "in/b.tsb", WatchedSoundBytes(scratch, 64), WatchedSoundBytes(scratch, 96),
         [](const qzpath& s, const qzpath& d, const qzconversion_context& c) { return ResaveSoundFile(s, d, c); }},
        {"qzb", "in/c.qzb", "out/c.qzb", "in/c.qzb", WatchedGeometryBytes(scratch, 3), WatchedGeometryBytes(scratch, 6),
         [](const qzpath& s, const qzpath& d, const qzconversion_context& c) { return ResaveGeometryFile(s, d, c); }},
        {"qza", "in/d.qza", "out/d.qza", "in/d.qza", WatchedAnimationBytes(scratch, 1),
         WatchedAnimationBytes(scratch, 2),
         [](const qzpath& s, const qzpath& d, const qzconversion_context& c) { return ResaveAnimationFile(s, d, c); }},
        // The alpha file of a colour image is one of the texture's files.
        {"alpha file", "in/e_color.png", "out/e_color.ttx", "in/e_color_alpha.png", WatchedPngBytes(scratch, 1),
         WatchedPngBytes(scratch, 2), image_job},
    };
    // The colour image is written once. The alpha row then writes and replaces only
    // e_color_alpha.png.
    ASSERT_TRUE(qzimage_test::WritePng(dir + "/in/e_color.png", qzimage_test::Pattern(8, 8, 3, 8)));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        qztest::WriteFileText(dir + "/" + r.replaced, r.bytes);
        fs::remove(log);
        // ReplaceSource gets this through hook_user. Between the read and the write it writes
        // new_bytes over the file and counts its calls.
        qztest::source_replacement replacement{dir + "/" + r.replaced, r.new_bytes};
        qzconversion_context context = ConverterContext();
        context.before_output_write = qztest::ReplaceSource;
        context.hook_user = &replacement;
        const qzpath source((dir + "/" + r.source).c_str());
        const qzpath destination((dir + "/" + r.destination).c_str());
        EXPECT_TRUE(r.road(source, destination, context));
        EXPECT_EQ(replacement.calls, 1);
        ASSERT_TRUE(fs::exists(dir + "/" + r.destination));
        // The output is kept, but its write time is set to ToFileTime(0, 0). This is the
        // out-of-date mark.
        EXPECT_EQ(qzsysfile::GetLastWriteTime(destination), qzplatform::ToFileTime(0, 0));
        EXPECT_NE(qztest::ReadText(log).find("  (file '" + dir + "/" + r.replaced +
                                             "' changed while it was converted: it is converted again next run)\n"),
                  std::string::npos)
            << qztest::ReadText(log);

        // Left alone, the next conversion stands: no mark, no line.
        fs::remove(log);
        // A plain context has no hook, so nothing changes during this conversion. The output gets
        // a real write time and the log stays silent.
        EXPECT_TRUE(r.road(source, destination, ConverterContext()));
        EXPECT_NE(qzsysfile::GetLastWriteTime(destination), qzplatform::ToFileTime(0, 0));
        EXPECT_EQ(qztest::ReadText(log).find("changed while"), std::string::npos) << qztest::ReadText(log);
    }
    fs::remove_all(dir);
    // The log lives in a folder of its own, so that folder is removed as well.
    fs::remove_all(fs::path(log).parent_path());
}

}  // namespace
