#include "platform/qzplatform_sys.h"

#include <gtest/gtest.h>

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
    EXPECT_GE(b - a, 2 * qzplatform::kCounterFrequency / 1000);
    EXPECT_GE(qzplatform::HardwareThreads(), 1u);
    std::string docs;
    if (qzplatform::GetDocumentsFolder(docs)) {
        ASSERT_FALSE(docs.empty());
        EXPECT_EQ(docs.back(), '/');
        EXPECT_NE(docs.substr(docs.size() - std::min<size_t>(docs.size(), 2)), "//");
    }
}

}  // namespace
