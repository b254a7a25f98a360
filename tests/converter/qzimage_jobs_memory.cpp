// Image jobs and memory: a conversion that runs out of memory is that file's failure,
// told as such, and the run goes on.
#include "converter/qzimage_jobs.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/qzlog.h"
#include "converter/qzconverter_state.h"
#include "tests/support/conversion_context.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"
#include "tests/texture/qzimage_fixtures.h"
#include "texture/qztexture_plan.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The process's address space in bytes, from /proc/self/statm.
uint64_t AddressSpaceBytes()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    if (f != nullptr) {
        if (std::fscanf(f, "%llu", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    return uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE));
}

}  // namespace

// A 1 x 4000 grey image made square becomes 4096 x 4096: the 16 MB result
// fits under the child's address-space limit, the 64 MB float plane of the
// resize does not. The job says so, once, and counts it.
TEST(qzimage_jobs, AFailedAllocationIsReportedAsOutOfMemory)
{
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers' own allocators end the process when memory runs out";
    const std::string dir = qztest::MakeTempDir("qzimage_jobs_oom");
    qzimage_test::raster tall;
    tall.width = 1;
    tall.height = 4000;
    tall.components = 1;
    tall.pixels.assign(4000, 77);
    ASSERT_TRUE(qzimage_test::WritePng(dir + "/tall.png", tall));
    const std::string log_path = dir + "/job.log";

    const pid_t pid = fork();
    if (pid == 0) {
        LogSetFilePath(log_path);
        qz_config_texture_settings settings;
        settings.type = qzstring8u("ttx_dxt");
        settings.make_square = true;
        const qzpath source((dir + "/tall.png").c_str());
        const qzpath destination((dir + "/tall.ttx").c_str());
        qz_image_job job;
        job.source = source;
        job.plan = PlanTexture(source, destination, settings);
        job.settings = settings;
        qztest::counted_context run;
        const rlimit limit{AddressSpaceBytes() + (uint64_t(40) << 20), RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(3);
        ConvertImageJob(job, run.context);
        _exit(int(run.counters.errors.load() * 10 + run.counters.textures.load()));
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 10) << "one error, no texture";
    const std::string log = qztest::ReadText(log_path);
    EXPECT_NE(log.find("(out of memory converting '" + dir + "/tall.png'. errors=1)\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("incomponents"), std::string::npos) << log;
    EXPECT_EQ(log.find("cannot convert image file"), std::string::npos) << log;
    std::filesystem::remove_all(dir);
}

TEST(qzimage_jobs, MemoryBudgetFromTheEnvironment)
{
    struct row {
        const char* value;
        uint64_t bytes;  // 0: the default
    } rows[] = {{"6144", uint64_t(6144) << 20},
                {"1", uint64_t(1) << 20},
                {nullptr, 0},
                {"", 0},
                {"0", 0},
                {"-5", 0},
                {"12x", 0},
                {"lots", 0},
                {"99999999999999", 0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.value != nullptr ? r.value : "(not set)");
        EXPECT_EQ(MemoryBudgetFromEnvironment(r.value), r.bytes != 0 ? r.bytes : DefaultMemoryBudget());
    }
    // The run's context carries the run's one budget.
    EXPECT_EQ(ConverterContext().memory_budget, &ConverterMemoryBudget());
}
