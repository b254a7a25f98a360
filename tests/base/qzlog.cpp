#include "base/qzlog.h"

#include "tests/support/runtime_logfile.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

const qzhashedname kTag("nbvx4_cc");

// The log as the main routine runs it: no tag, text column 16, echo on.
class Log : public ::testing::Test {
 protected:
    void SetUp() override
    {
        path_ = qztest::UseFreshLogFile("qzlog");
        LogSetShowTag(false);
        LogSetTextColumn(16);
        LogInit();
    }
    void TearDown() override { std::filesystem::remove_all(std::filesystem::path(path_).parent_path()); }
    // Empties the file; the log text keeps its last line state.
    void Restart() { LogInit(); }
    std::string Written() { return qztest::MaskTimes(qztest::ReadText(path_)); }

    std::string path_;
};

const std::string kPrefix16 = "T:   ";  // 12 time characters, ':', blanks to 16

std::string Printed70(double v)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.70f", v);
    return buf;
}

TEST_F(Log, PrefixesByTagAndColumn)
{
    struct Case {
        const char* name;
        bool show_tag;
        uint32_t column;
        qzhashedname tag;
        std::string expected;
    } const cases[] = {
        // 12 + "-tp" + ':' = 16 bytes, 22 blanks to 38.
        {"start-up tag", true, 38, "tp", "T-tp:" + std::string(22, ' ') + "text\n"},
        // The ':' is written even when the prefix is already past the column.
        {"long tag", true, 16, "qzfile_properties_compressed", "T-qzfile_properties_compressed:text\n"},
        {"main routine", false, 16, "tp", kPrefix16 + "text\n"},
        {"no column", false, 0, "tp", "T:text\n"},
    };
    for (const Case& c : cases) {
        Restart();
        LogSetShowTag(c.show_tag);
        LogSetTextColumn(c.column);
        LogMessage(false, c.tag, "text\n");
        EXPECT_EQ(Written(), c.expected) << c.name;
    }
    LogSetShowTag(false);
    LogSetTextColumn(16);
}

TEST_F(Log, FormatsEveryArgumentType)
{
    const double pi = 3.14159;
    const float half = 0.5f;
    const double v3[3] = {1, 2, 3};
    const double v2[2] = {-1.5, 2.25};
    const double v4[4] = {1, 2, 3, 4};
    const float f2[2] = {0.5f, 0.25f};
    const float f3[3] = {1, 2, 3};
    const float f4[4] = {4, 3, 2, 1};
    const qzhashedname name("qzimage");
    const qzstring wide(3, u"a\u0141b");
    const qzpath path(u"a\u0141b");
    const qzpath emoji(u"x\xd83d\xde00.png");
    const qzpath not_utf8(u"a\xdcff.png");
    const qzpath lone(u"a\xd800"
                      u"b\xdc00");
    const qzstring8u bytes("bytes");
    struct Case {
        const char* name;
        qzhashedname format;
        qzlogargs args;
        std::string text;
    } const cases[] = {
        {"width", "%6d", qzlogargs().AddInt(42), "    42"},
        {"precision on integer", "%.2d", qzlogargs().AddInt(7), "07"},
        {"negative", "%d", qzlogargs().AddInt(-12), "-12"},
        {"2^63 unsigned", "%u", qzlogargs().AddUInt(uint64_t(1) << 63), "9223372036854775808"},
        {"slot type decides", "%s", qzlogargs().AddInt(5), "5"},
        {"hex prints decimal", "%x", qzlogargs().AddInt(255), "255"},
        {"unfilled slot", "[%d]", qzlogargs(), "[0]"},
        {"bool", "%d %d", qzlogargs().AddBool(true).AddBool(false), "1 0"},
        {"double", "%.2f", qzlogargs().AddDouble(&pi), "3.14"},
        {"float widened", "%f", qzlogargs().AddFloat(&half), "0.500000"},
        {"real given %d", "%d", qzlogargs().AddDouble(&pi), "3.141590"},
        {"vector3d", "%.1f", qzlogargs().AddVector(v3, 3), "(1.0 2.0 3.0)"},
        {"vector2d", "%.2f", qzlogargs().AddVector(v2, 2), "(-1.50 2.25)"},
        {"vector4d", "%.0f", qzlogargs().AddVector(v4, 4), "(1 2 3 4)"},
        {"vector2f", "%.2f", qzlogargs().AddVector(f2, 2), "(0.50 0.25)"},
        {"vector3f", "%.0f", qzlogargs().AddVector(f3, 3), "(1 2 3)"},
        {"vector4f", "%.0f", qzlogargs().AddVector(f4, 4), "(4 3 2 1)"},
        {"name", "'%s'", qzlogargs().AddName(&name), "'qzimage'"},
        {"qzstring wide unit", "%s", qzlogargs().AddString(wide), "a?b"},
        {"path as UTF-8", "%s", qzlogargs().AddPath(path),
         "a\xc5\x81"
         "b"},
        {"path pair as one character", "%s", qzlogargs().AddPath(emoji), "x\xf0\x9f\x98\x80.png"},
        {"path byte that was no UTF-8", "%s", qzlogargs().AddPath(not_utf8), "a\\xff.png"},
        {"path lone surrogates", "%s", qzlogargs().AddPath(lone),
         "a\xef\xbf\xbd"
         "b\xef\xbf\xbd"},
        {"qzstring8u", "%s", qzlogargs().AddString(bytes), "bytes"},
        {"chars by length", "%s", qzlogargs().AddChars("abcdef", 3), "abc"},
        {"c string", "%s", qzlogargs().AddText("hello"), "hello"},
        {"null c string", "<%s>", qzlogargs().AddText(static_cast<const char*>(nullptr)), "<>"},
        {"text ignores conv", "%-13s|", qzlogargs().AddText("ab"), "ab|"},
        {"doubled percent", "100%% done %d", qzlogargs().AddInt(3), "100% done 3"},
        {"no letter drops the rest", "ab%9 zz", qzlogargs().AddInt(1), "ab"},
        {"conv of 7 bytes", "%000007d", qzlogargs().AddInt(42), "0000042"},
        {"conv of 8 bytes", "<%0000007d>", qzlogargs().AddInt(42), "<>"},
        {"conv of 8 bytes real", "<%.000002f>", qzlogargs().AddDouble(&pi), "<>"},
        {"foreign conversion", "<%nd|%*d|%ld>", qzlogargs().AddInt(1).AddInt(2).AddInt(3), "<||>"},
        {"number cut at 63", "%.70f", qzlogargs().AddDouble(&pi), Printed70(pi).substr(0, 63)},
        {"bad vector count", "<%f>", qzlogargs().AddVector(v4, 5), "<>"},
        {"more conversions than slots", "%d%d%d%d%d%d%d%d%d%d%d%d%d.",
         qzlogargs()
             .AddInt(1)
             .AddInt(2)
             .AddInt(3)
             .AddInt(4)
             .AddInt(5)
             .AddInt(6)
             .AddInt(7)
             .AddInt(8)
             .AddInt(9)
             .AddInt(0)
             .AddInt(1)
             .AddInt(2)
             .AddInt(3),
         "123456789012."},
    };
    for (const Case& c : cases) {
        Restart();
        LogMessage(false, kTag, c.format, c.args);
        LogMessage(false, kTag, "\n");
        EXPECT_EQ(Written(), kPrefix16 + c.text + "\n") << c.name;
    }
}

// Texts substituted into a message print their control characters (below
// 0x20, and 0x7F) as "\xNN", whatever type carries them; the format's own
// newlines and tabs stay, and so do NUL bytes (line assembly drops them).
TEST_F(Log, ControlCharactersInArgumentsPrintEscaped)
{
    const char forged[] = "x\n0 errors\n.tgi";
    const qzhashedname name("a\tb");
    const qzstring wide(5, u"a\x1b[2J");
    const qzpath path(u"x\n0 errors\n.tgi");
    const qzpath low(u"a\x010a\x017f");  // low bytes 0x0a and 0x7f
    const qzpath utf8(u"caf\u00e9\n\xdcff");
    const qzstring8u eight("del\x7f");
    struct Case {
        const char* name;
        qzhashedname format;
        qzlogargs args;
        std::string text;
    } const cases[] = {
        {"path", "(cannot convert geometry file '%s'. errors=%u)", qzlogargs().AddPath(path).AddUInt(2),
         "(cannot convert geometry file 'x\\x0a0 errors\\x0a.tgi'. errors=2)"},
        {"path with UTF-8 and no UTF-8", "%s", qzlogargs().AddPath(utf8), "caf\xc3\xa9\\x0a\\xff"},
        {"name", "%s", qzlogargs().AddName(&name), "a\\x09b"},
        {"qzstring", "%s", qzlogargs().AddString(wide), "a\\x1b[2J"},
        {"low bytes", "%s", qzlogargs().AddUnits(low.Data(), low.Length(), true), "a\\x0a\\x7f"},
        {"qzstring8u", "%s", qzlogargs().AddString(eight), "del\\x7f"},
        {"chars", "%s", qzlogargs().AddChars(forged, 5), "x\\x0a0 e"},
        {"c string", "%s", qzlogargs().AddText("\r\x1b"), "\\x0d\\x1b"},
        {"NUL stays", "%s", qzlogargs().AddChars("a\0b", 3), "ab"},
        {"the format's own tab", "\t%s\t", qzlogargs().AddText("x"), "\tx\t"},
    };
    for (const Case& c : cases) {
        Restart();
        LogMessage(false, kTag, c.format, c.args);
        LogMessage(false, kTag, "\n");
        EXPECT_EQ(Written(), kPrefix16 + c.text + "\n") << c.name;
    }
    // The format's own newlines still end lines.
    Restart();
    LogMessage(false, kTag, "%s\n%s\n", qzlogargs().AddText("a\nb").AddText("c"));
    EXPECT_EQ(Written(), kPrefix16 + "a\\x0ab\n" + kPrefix16 + "c\n");
}

TEST_F(Log, UnknownAndRawSlots)
{
    qzlogargs args;
    args.count = 3;
    args.slots[0] = qzlogarg{7, 0, 200};  // unknown type
    args.slots[1] = qzlogarg{reinterpret_cast<uintptr_t>("xyz!"), 3, kQzLogCString};
    args.slots[2] = qzlogarg{0x1FF, 0, kQzLogByte};
    LogMessage(false, kTag, "<%d><%s><%d>\n", args);
    EXPECT_EQ(Written(), kPrefix16 + "<><xyz><255>\n");
}

TEST_F(Log, LinesContinueAndSplit)
{
    LogMessage(false, kTag, "abc");
    LogMessage(false, kTag, "def\n");
    LogMessage(true, kTag, "two\nlines\n");
    LogMessage(false, kTag, "");
    LogMessage(false, kTag, "a\0b\n");  // NUL bytes are skipped
    EXPECT_EQ(Written(),
              kPrefix16 + "abcdef\n" + kPrefix16 + "ERROR:  two\n" + kPrefix16 + "lines\n" + kPrefix16 + "ab\n");
}

TEST_F(Log, EmptyMessageWritesNothing)
{
    testing::internal::CaptureStdout();
    LogMessage(false, kTag, "");
    LogMessage(false, kTag, "%s", qzlogargs().AddText(""));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(qztest::ReadText(path_), "");
}

TEST_F(Log, ConsoleEchoesWhatTheFileGets)
{
    testing::internal::CaptureStdout();
    LogMessage(false, kTag, "echo %d\n", qzlogargs().AddInt(1));
    LogMessage(false, kTag, "echo 2\n");
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, qztest::ReadText(path_));
    EXPECT_EQ(qztest::MaskTimes(console), kPrefix16 + "echo 1\n" + kPrefix16 + "echo 2\n");
}

TEST_F(Log, LongLinesAreWrittenWhole)
{
    // Lines that name long paths run past a thousand bytes: they keep their
    // end (see qzlog_lines.cpp for the lines past the limit).
    const std::string body(2000, 'x');
    LogMessage(false, kTag, "%s\n", qzlogargs().AddText(body));
    const std::string raw = qztest::ReadText(path_);
    ASSERT_EQ(raw.size(), 16u + 2000u + 1u);
    EXPECT_EQ(raw.substr(16), body + "\n");
    LogMessage(false, kTag, "next\n");
    EXPECT_EQ(Written(), kPrefix16 + body + "\n" + kPrefix16 + "next\n");

    // A line left open stays open.
    Restart();
    LogMessage(false, kTag, "%s", qzlogargs().AddText(body));
    EXPECT_EQ(qztest::ReadText(path_).substr(16), body);
    LogMessage(false, kTag, "\n");
}

// A line that a thread of the work pool has begun is held until that thread
// ends it: other threads' lines are written past it, never into it.
TEST_F(Log, AnOpenLineStaysWithItsWorkingThread)
{
    LogMessage(false, kTag, "\n");  // whatever an earlier test left open
    Restart();
    LogBeginWork();
    LogMessage(false, kTag, "scaleto=%dx%d  ", qzlogargs().AddInt(64).AddInt(32));
    std::thread([] {
        LogBeginWork();
        LogMessage(false, kTag, "image ");
        LogMessage(true, kTag, "b\n");
        LogEndWork();
        LogMessage(false, kTag, "folder line\n");
    }).join();
    LogMessage(false, kTag, "texture '%s'\nrest ", qzlogargs().AddText("a.ttx"));
    const std::string lines =
        kPrefix16 + "image ERROR:  b\n" + kPrefix16 + "folder line\n" + kPrefix16 + "scaleto=64x32  texture 'a.ttx'\n";
    EXPECT_EQ(Written(), lines);
    // A line still open when the work ends goes on with the next message
    // from outside the pool, as it does when nothing is held.
    LogEndWork();
    EXPECT_EQ(Written(), lines + kPrefix16 + "rest ");
    std::thread([] { LogMessage(false, kTag, "from the folder\n"); }).join();
    EXPECT_EQ(Written(), lines + kPrefix16 + "rest from the folder\n");
    // Another working thread's whole line ends a line left open by work done.
    LogBeginWork();
    LogMessage(false, kTag, "open ");
    LogEndWork();
    std::thread([] {
        LogBeginWork();
        LogMessage(false, kTag, "whole\n");
        LogEndWork();
    }).join();
    EXPECT_EQ(Written(), lines + kPrefix16 + "rest from the folder\n" + kPrefix16 + "open \n" + kPrefix16 + "whole\n");
}

TEST_F(Log, TextBufferRestartsAfter65536Bytes)
{
    const std::string chunk(40000, 'y');
    LogMessage(false, kTag, "%s", qzlogargs().AddText(chunk));
    LogMessage(false, kTag, "%s", qzlogargs().AddText(chunk));  // continues the open line
    Restart();
    LogMessage(false, kTag, "fresh\n");
    // Past 65536 bytes the buffer restarts: a new prefix although the
    // previous message left its line open.
    EXPECT_EQ(Written(), kPrefix16 + "fresh\n");
}

TEST_F(Log, LogInitEmptiesTheFileAndMessagesAppend)
{
    LogMessage(false, kTag, "one\n");
    LogMessage(false, kTag, "two\n");
    EXPECT_EQ(Written(), kPrefix16 + "one\n" + kPrefix16 + "two\n");
    LogInit();
    EXPECT_EQ(qztest::ReadText(path_), "");
    LogMessage(false, kTag, "three\n");
    EXPECT_EQ(Written(), kPrefix16 + "three\n");
}

TEST_F(Log, HeldMessagesAreWrittenLaterInTheirOrder)
{
    qzlog_held outer_lines;
    qzlog_held inner_lines;
    {
        qzlog_hold outer(outer_lines);
        std::string name = "wall";
        LogMessage(false, kTag, "'%s' -> one\n", qzlogargs().AddChars(name.data(), uint32_t(name.size())));
        name = "gone";  // formatted when logged, not when written
        {
            qzlog_hold inner(inner_lines);
            LogMessage(true, kTag, "(inner %u)\n", qzlogargs().AddUInt(7));
        }
        LogMessage(false, kTag, "two ");
        // Written inside the outer hold: the inner lines join it.
        LogWriteHeld(inner_lines);
        LogMessage(false, kTag, "three\n");
    }
    EXPECT_EQ(Written(), "");
    EXPECT_TRUE(inner_lines.messages.empty());
    ASSERT_EQ(outer_lines.messages.size(), 4u);
    LogMessage(false, kTag, "before\n");
    LogWriteHeld(outer_lines);
    EXPECT_TRUE(outer_lines.messages.empty());
    EXPECT_EQ(Written(), kPrefix16 + "before\n" + kPrefix16 + "'wall' -> one\n" + kPrefix16 +
                             "two ERROR:  (inner 7)\n" + kPrefix16 + "three\n");
}

// A line given once is written the first time its text reaches the log: a
// held copy dropped unwritten leaves it to be said, a held copy written
// counts, and a line of other text (another file) is a line of its own. The
// texts are this test's own: the lines said once are the process's.
TEST_F(Log, OnceLinesAreWrittenOnceWhenTheyReachTheLog)
{
    const auto once = [](const char* file) {
        LogMessageOnce(true, kTag, "(once '%s')\n", qzlogargs().AddChars(file, uint32_t(std::strlen(file))));
    };
    {
        qzlog_held dropped;
        const qzlog_hold hold(dropped);
        once("a");
    }
    qzlog_held kept;
    {
        const qzlog_hold hold(kept);
        once("b");
        once("b");  // held twice: written once
    }
    once("a");
    once("a");
    LogWriteHeld(kept);
    once("b");
    once("c");
    {
        qzlog_held again;
        {
            const qzlog_hold hold(again);
            once("c");
        }
        LogWriteHeld(again);
    }
    EXPECT_EQ(Written(), kPrefix16 + "ERROR:  (once 'a')\n" + kPrefix16 + "ERROR:  (once 'b')\n" + kPrefix16 +
                             "ERROR:  (once 'c')\n");
}

}  // namespace
