// Image jobs of the folder driver: a source replaced while it is converted.
#include "converter/qzimage_jobs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/qzsysfile.h"
#include "converter/qzconverter_state.h"
#include "tests/converter/converter_run.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"

namespace fs = std::filesystem;

namespace {

using qztest::ReplaceSource;

// The before_output_write hook runs once (r.calls), just before the output is written, and puts a
// 16x16 image where the 8x8 source was. The job still writes its output but stamps it older than
// the source and logs the change, so the up-to-date test converts the file again.
TEST(ImageJobs, SourceReplacedWhileConvertedIsConvertedAgainNextRun)
{
    const std::string dir = qztest::MakeTempDir("image_jobs");
    const std::string log = qztest::UseFreshLogFile("image_jobs_log");
    qztest::WriteFileText(dir + "/in/a.tga", qztest::MakeTga(8, 8));
    fs::create_directories(dir + "/out");
    qz_image_job job;
    job.source = qzpath((dir + "/in/a.tga").c_str());
    job.settings.type = qzstring8u("ttx_dxt");
    // For type "ttx_dxt" the plan swaps the destination's ".tga" for ".ttx".
    job.plan = PlanTexture(job.source, qzpath((dir + "/out/a.tga").c_str()), job.settings);
    ASSERT_EQ(std::string(job.plan.destination.ToString8u().View()), dir + "/out/a.ttx");
    const std::string line = "  (file '" + dir +
                             "/in/a.tga' changed while it was converted: it is converted again "
                             "next run)\n";

    qztest::source_replacement r{dir + "/in/a.tga", qztest::MakeTga(16, 16)};
    qzconversion_context context = ConverterContext();
    context.before_output_write = ReplaceSource;
    context.hook_user = &r;
    ConvertImageJob(job, context);
    EXPECT_EQ(r.calls, 1);
    ASSERT_TRUE(fs::exists(dir + "/out/a.ttx"));
    // The output is stamped at file time 0, older than any source, so it reads as out of date.
    EXPECT_EQ(qzsysfile::GetLastWriteTime(job.plan.destination), qzplatform::ToFileTime(0, 0));
    EXPECT_LT(qzsysfile::GetLastWriteTime(job.plan.destination), qzsysfile::GetLastWriteTime(job.source));
    EXPECT_NE(qztest::ReadText(log).find(line), std::string::npos) << qztest::ReadText(log);

    // Left alone, the next conversion stands: newer than its source, no line.
    fs::remove(log);
    // A fresh context carries no hook, so this conversion is a normal one that keeps its own write
    // time.
    ConvertImageJob(job, ConverterContext());
    EXPECT_GT(qzsysfile::GetLastWriteTime(job.plan.destination), qzsysfile::GetLastWriteTime(job.source));
    EXPECT_EQ(qztest::ReadText(log).find("changed while"), std::string::npos) << qztest::ReadText(log);
    fs::remove_all(dir);
    // UseFreshLogFile made a folder of its own for the log, which is removed with it.
    fs::remove_all(fs::path(log).parent_path());
}

}  // namespace
