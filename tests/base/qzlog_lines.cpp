// The log's lines at their limits: lines as long as a run's paths make them
// keep their end, and a message whose formatting fails (memory running out)
// gives its record back and leaves nothing half written or held.
#include "base/qzlog.h"

#include "tests/support/runtime_logfile.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <new>
#include <thread>

namespace {

const qzhashedname kLineTag("nbvx4_cc");
const std::string kLinePrefix = "T:   ";  // 12 time characters, ':', blanks to 16

class LogLines : public ::testing::Test {
 protected:
    void SetUp() override
    {
        path_ = qztest::UseFreshLogFile("qzlog_lines");
        LogSetShowTag(false);
        LogSetTextColumn(16);
        LogMessage(false, kLineTag, "\n");  // whatever an earlier test left open
        LogInit();
    }
    void TearDown() override
    {
        LogFailFormattingForTest(0);
        std::filesystem::remove_all(std::filesystem::path(path_).parent_path());
    }
    std::string Written() { return qztest::MaskTimes(qztest::ReadText(path_)); }

    std::string path_;
};

// A path of about 4,000 bytes (as deep folders give): the error line naming
// it keeps its reason and its count, in the console as in the file.
TEST_F(LogLines, ALineNamingALongPathKeepsItsEnd)
{
    std::string path = "./out/";
    while (path.size() < 4000)
        path += std::string(250, 'd') + "/";
    path += "f\xe2\x82\xac.png";
    testing::internal::CaptureStdout();
    LogMessage(true, kLineTag, "(cannot convert image file '%s'. errors=%u)\n", qzlogargs().AddText(path).AddUInt(3));
    const std::string console = testing::internal::GetCapturedStdout();
    const std::string line = kLinePrefix + "ERROR:  (cannot convert image file '" + path + "'. errors=3)\n";
    EXPECT_EQ(Written(), line);
    EXPECT_EQ(qztest::MaskTimes(console), line);
}

// Past 65536 bytes a line loses its middle, never its start, its end or its
// '\n', and never a part of a UTF-8 character; each line of a message is cut
// on its own, and a line left open stays open.
TEST_F(LogLines, AnOverlongLineLosesItsMiddle)
{
    const std::string head = "head \xe2\x82\xac";
    const std::string tail = "\xe2\x82\xac tail. errors=9)";
    const std::string middle(100000, 'm');
    LogMessage(false, kLineTag, "%s%s%s\nshort\n", qzlogargs().AddText(head).AddText(middle).AddText(tail));
    const std::string text = Written();
    const size_t first_end = text.find('\n');
    ASSERT_NE(first_end, std::string::npos);
    const std::string first = qztest::ReadText(path_).substr(0, qztest::ReadText(path_).find('\n'));
    EXPECT_EQ(first.size(), 65536u);
    EXPECT_EQ(text.substr(0, kLinePrefix.size() + head.size()), kLinePrefix + head);
    EXPECT_EQ(text.substr(first_end - tail.size(), tail.size() + 1), tail + "\n");
    EXPECT_NE(text.find("m [...] m"), std::string::npos);
    EXPECT_EQ(text.substr(first_end + 1), kLinePrefix + "short\n");

    // A line left open keeps its end too, and no '\n' is added to it.
    LogInit();
    LogMessage(false, kLineTag, "%s", qzlogargs().AddText(middle + tail));
    const std::string open = qztest::ReadText(path_);
    EXPECT_EQ(open.size(), 65536u);
    EXPECT_EQ(open.substr(open.size() - tail.size()), tail);
    EXPECT_EQ(open.find('\n'), std::string::npos);
    LogMessage(false, kLineTag, "\n");

    // A cut falling inside a character moves to its edge.
    for (const size_t shift : {0u, 1u, 2u}) {
        LogInit();
        const std::string euros = std::string(shift, 'y');
        std::string body = euros;
        while (body.size() < 70000)
            body += "\xe2\x82\xac";
        LogMessage(false, kLineTag, "%s\n", qzlogargs().AddText(body));
        const std::string cut = qztest::ReadText(path_);
        const size_t mark = cut.find(" [...] ");
        ASSERT_NE(mark, std::string::npos);
        EXPECT_EQ((cut.size() - 1 - (mark + 7)) % 3, 0u) << shift;
        EXPECT_EQ((mark - 16 - shift) % 3, 0u) << shift;
    }
}

// Formatting that fails 300 times in a row (more than the 256 records) gives
// each record back: the next message is written, it does not wait for ever.
TEST_F(LogLines, AMessageWhoseFormattingThrowsGivesItsRecordBack)
{
    // On a thread of its own, so that a log that waits for ever for a
    // record fails the test instead of hanging it.
    auto thrown = std::make_shared<std::atomic<int>>(0);
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    LogFailFormattingForTest(300);
    std::thread([thrown, done] {
        for (int i = 0; i < 300; ++i) {
            try {
                LogMessage(true, kLineTag, "(cannot convert image file '%s'. errors=%u)\n",
                           qzlogargs().AddText("a.png").AddUInt(1));
            } catch (const std::bad_alloc&) {
                ++*thrown;
            }
        }
        LogMessage(false, kLineTag, "after %d\n", qzlogargs().AddInt(300));
        done->set_value();
    }).detach();
    ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(thrown->load(), 300);
    EXPECT_EQ(Written(), kLinePrefix + "after 300\n");
}

// Held messages (a hold around split work) are whole or absent: one whose
// formatting throws leaves nothing in the list.
TEST_F(LogLines, AHeldMessageWhoseFormattingThrowsIsNotHeld)
{
    qzlog_held lines;
    {
        qzlog_hold hold(lines);
        LogFailFormattingForTest(1);
        EXPECT_THROW(LogMessage(false, kLineTag, "lost %d\n", qzlogargs().AddInt(1)), std::bad_alloc);
        LogMessage(false, kLineTag, "kept %d\n", qzlogargs().AddInt(2));
    }
    ASSERT_EQ(lines.messages.size(), 1u);
    EXPECT_EQ(lines.messages[0].text, "kept 2\n");
    LogWriteHeld(lines);
    EXPECT_EQ(Written(), kLinePrefix + "kept 2\n");
}

}  // namespace
