/*
 * Checks the timer module, which is found by name in the module list. Before Init it reads 0.00
 * seconds and a frequency of 1, and the log shows that time. Init switches it to a 1e9 frequency,
 * logs that frequency and starts counting from a positive start count. A second test checks that
 * the user folder is cached, uses forward slashes and ends in one slash.
 */
#include "base/qzsystimer.h"

#include "tests/support/runtime_logfile.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Linear scan of the registered modules by name; returns nullptr when none matches, which the
// test's ASSERT_NE turns into a failure.
qzmodule* FindTimerModule()
{
    for (qzmodule* m : qzmodule::GetModuleList()) {
        if (std::string(m->Name()) == "qzsystimer")
            return m;
    }
    return nullptr;
}

// Kept in one test so that the order holds when the whole binary runs: the
// time is 0.00 until the module starts, then counts from its start.
TEST(Timer, StartsAtModuleStartUp)
{
    const std::string path = qztest::UseFreshLogFile("qzsystimer");
    LogSetShowTag(false);
    LogSetTextColumn(16);
    qzmodule* timer = FindTimerModule();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->Priority(), 1);
    EXPECT_STREQ(qzsystimer::GetName(), "qzsystimer");
    // A zero inverse frequency means Init has not yet run, so the pre-start checks apply only
    // then.
    if (qzsystimer::GetInverseFrequency() == 0.0) {
        EXPECT_EQ(qzsystimer::GetFrequency(), 1);
        EXPECT_EQ(qzsystimer::GetSeconds(), 0.0);
        LogMessage(false, "dummy", "before\n");
        EXPECT_EQ(qztest::ReadText(path), "        0.00:   before\n");
        std::filesystem::remove(path);
    }
    EXPECT_EQ(timer->Init(), 1);
    EXPECT_EQ(qzsystimer::GetFrequency(), 1000000000);
    EXPECT_EQ(qzsystimer::GetInverseFrequency(), 1e-9);
    EXPECT_GT(qzsystimer::GetStartCount(), 0);
    LogMessage(false, "dummy", "\n");
    // The log now holds the line Init wrote, and MaskTimes replaces the varying time with T so the
    // text compares exactly.
    EXPECT_EQ(qztest::MaskTimes(qztest::ReadText(path)), "T:   (qzsystimer=f=1000000000) \n");
    const double t = qzsystimer::GetSeconds();
    EXPECT_GE(t, 0.0);
    // The upper bound catches a start count that does not come from this run's Init.
    EXPECT_LT(t, 60.0);
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

TEST(UserFolder, EndsInOneSlashAndIsCached)
{
    const qzstring first = qzsysmisc::GetUserFolder();
    if (first.IsEmpty())
        GTEST_SKIP() << "no home folder in this environment";
    EXPECT_EQ(first[first.Length() - 1], u'/');
    // No backslash may remain anywhere, not only at the end.
    for (uint64_t i = 0; i < first.Length(); ++i)
        EXPECT_NE(first[i], u'\\');
    EXPECT_TRUE(qzsysmisc::GetUserFolder() == first);
    EXPECT_GE(qzsysmisc::GetHardwareThreads(), 1u);
}

}  // namespace
