/*
 * Checks the platform's system helpers: the documents folder worked out from a home folder and the
 * text of a user-dirs file, the tick counter against a real sleep, and the usable CPU count built
 * from an affinity mask and control-group quota files. The pure "From" variants take every input
 * as an argument, so each case needs no real environment, while the live functions are only
 * checked loosely against the machine. The last test pins a thread to a single CPU and shows that
 * a test's fixed thread count overrides the mask only while it is in scope.
 */
#include "platform/qzplatform_sys.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

#include "tests/support/cpu_count.h"
#include "tests/support/cpu_pin.h"

namespace {

TEST(PlatformSys, DocumentsFolderForms)
{
    struct Case {
        const char* name;
        std::string home;
        std::string user_dirs;
        bool ok;
        std::string folder;
    } const cases[] = {
        {"no user dirs", "/home/u", "", true, "/home/u/Documents/"},
        {"home relative", "/home/u", "# x\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", true, "/home/u/Dokumente/"},
        {"absolute with trailing", "/home/u", "XDG_DOCUMENTS_DIR=\"/data/docs//\"\n", true, "/data/docs/"},
        {"backslashes", "/home/u", "XDG_DOCUMENTS_DIR=\"/data\\\\docs\"\n", true, "/data/docs/"},
        {"relative value ignored", "/home/u", "XDG_DOCUMENTS_DIR=\"docs\"\n", true, "/home/u/Documents/"},
        {"commented out", "/home/u", "#XDG_DOCUMENTS_DIR=\"/x\"\n", true, "/home/u/Documents/"},
        {"other key", "/home/u", "XDG_DOWNLOAD_DIR=\"/x\"\n", true, "/home/u/Documents/"},
        {"last wins", "/home/u", "XDG_DOCUMENTS_DIR=\"/a\"\nXDG_DOCUMENTS_DIR=\"/b\"\n", true, "/b/"},
        {"no home, absolute", "", "XDG_DOCUMENTS_DIR=\"/a\"\n", true, "/a/"},
        {"no home", "", "", false, "unchanged"},
        {"no home, home relative", "", "XDG_DOCUMENTS_DIR=\"$HOME/D\"\n", false, "unchanged"},
    };
    // The folder starts as "unchanged" so that failing cases prove it is left untouched. A "$HOME"
    // value is joined to the home folder, doubled slashes collapse, the escaped backslashes become
    // one slash, and the last matching line wins.
    for (const Case& c : cases) {
        std::string folder = "unchanged";
        EXPECT_EQ(qzplatform::DocumentsFolderFrom(c.home, c.user_dirs, folder), c.ok) << c.name;
        EXPECT_EQ(folder, c.folder) << c.name;
    }
}

TEST(PlatformSys, ClockAndThreads)
{
    const int64_t a = qzplatform::ReadCounter();
    qzplatform::SleepMilliseconds(2);
    const int64_t b = qzplatform::ReadCounter();
    // At 2 ms the counter must advance by at least 2 * kCounterFrequency / 1000 ticks, for example
    // 2,000,000 at 1 GHz.
    EXPECT_GE(b - a, 2 * qzplatform::kCounterFrequency / 1000);
    EXPECT_GE(qzplatform::HardwareThreads(), 1u);
    std::string docs;
    if (qzplatform::GetDocumentsFolder(docs)) {
        ASSERT_FALSE(docs.empty());
        EXPECT_EQ(docs.back(), '/');
        // The min keeps substr in range when the folder is a single character long.
        EXPECT_NE(docs.substr(docs.size() - std::min<size_t>(docs.size(), 2)), "//");
    }
}

// The threads the program starts come from the CPUs it may use: the
// affinity mask, lowered by a control group's CPU quota.
TEST(PlatformSys, UsableCpusFromMaskAndQuota)
{
    // Here mask and machine are CPU counts. A zero mask falls back to the machine count, and both
    // zero give 1. The quota divided by the period is rounded up, so 150000 / 100000 gives 2, and
    // it is capped by the mask. cpu.max is read before the v1 files, and garbage, a zero period or
    // an overflowing quota leave the mask in force.
    struct Case {
        const char* name;
        uint32_t mask, machine;
        const char *cpu_max, *v1_quota, *v1_period;
        uint32_t cpus;
    } cases[] = {
        {"mask only", 8, 64, "", "", "", 8},
        {"unknown mask: the machine", 0, 64, "", "", "", 64},
        {"nothing known", 0, 0, "", "", "", 1},
        {"v2 without limit", 64, 64, "max 100000", "", "", 64},
        {"v2 two CPUs", 64, 64, "200000 100000", "", "", 2},
        {"v2 quota rounded up", 64, 64, "150000 100000\n", "", "", 2},
        {"v2 below one CPU", 64, 64, "20000 100000", "", "", 1},
        {"v2 above the mask", 1, 64, "400000 100000", "", "", 1},
        {"v2 before v1", 8, 8, "100000 100000", "300000", "100000", 1},
        {"v1 three CPUs", 64, 64, "", "300000", "100000", 3},
        {"v1 without limit", 64, 64, "", "-1", "100000", 64},
        {"v1 without period", 64, 64, "", "300000", "", 64},
        {"v2 garbage", 4, 4, "lots", "", "", 4},
        {"v2 zero period", 4, 4, "100000 0", "", "", 4},
        {"v2 huge quota", 4, 4, "99999999999999999999999 1", "", "", 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qzplatform::UsableCpusFrom(c.mask, c.machine, c.cpu_max, c.v1_quota, c.v1_period), c.cpus) << c.name;
}

TEST(PlatformSys, HardwareThreadsFollowTheAffinityMask)
{
    // On a thread of its own, whose mask the process's count follows
    // (sched_getaffinity of the calling thread).
    std::thread([] {
        const uint32_t all = qzplatform::HardwareThreads();
        const int mask = qztest::PinToFirstCpu();
        ASSERT_GT(mask, 0);
        EXPECT_LE(all, uint32_t(mask));
        EXPECT_EQ(qzplatform::HardwareThreads(), 1u);
        // A test's fixed count stands in for the mask until it is lifted.
        {
            // While the eight-thread override is in scope it replaces the pinned count of one, and
            // the count returns to one once the override is gone.
            const qztest::ScopedHardwareThreads eight(8);
            EXPECT_EQ(qzplatform::HardwareThreads(), 8u);
        }
        EXPECT_EQ(qzplatform::HardwareThreads(), 1u);
    }).join();
}

}  // namespace
