// Whole-file writes of names as long as the folder takes: the temporary file
// beside the destination must fit the folder's longest name too.
#include "platform/qzplatform_fs.h"

#include "tests/support/paths.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class PlatformTempNames : public ::testing::Test {
 protected:
    void SetUp() override { root_ = qztest::MakeTempDir("qzplatform_temp_names") + "/"; }
    void TearDown() override { fs::remove_all(root_); }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> out;
        for (const fs::directory_entry& e : fs::directory_iterator(root_))
            out.push_back(e.path().filename().string());
        return out;
    }

    std::string root_;
};

// Names of every length up to the longest, ASCII and UTF-8 (a cut of the
// temporary name never splits a character): each is written, and only the
// destination is left.
TEST_F(PlatformTempNames, EveryNameTheFolderTakesIsWritten)
{
    const size_t longest = static_cast<size_t>(::pathconf(root_.c_str(), _PC_NAME_MAX));
    ASSERT_GE(longest, 255u);
    std::vector<std::string> names;
    for (const size_t length : {size_t(5), size_t(200), size_t(235), size_t(236), size_t(240), size_t(254), longest})
        names.push_back(std::string(length - 4, 'a') + ".txt");
    std::string euros;
    while (euros.size() + 3 <= longest - 4)
        euros += "\xe2\x82\xac";
    names.push_back(euros + ".png");
    names.push_back(std::string(longest - 5 - 3 * 20, 'b') + [] {
        std::string e;
        for (int i = 0; i < 20; ++i)
            e += "\xe2\x82\xac";
        return e;
    }() + ".png");
    for (const std::string& name : names) {
        const std::string bytes = "content of a name of " + std::to_string(name.size()) + " bytes";
        ASSERT_TRUE(qzplatform::WriteWholeFile(root_ + name, bytes.data(), bytes.size())) << name.size();
        std::ifstream in(root_ + name, std::ios::binary);
        const std::string read((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(read, bytes) << name.size();
        EXPECT_EQ(Names(), std::vector<std::string>{name}) << name.size();
        fs::remove(root_ + name);
    }
}

// While a long name is being written, its temporary file fits the folder,
// begins as the name begins and has the form a later run knows for a
// leftover (its process still runs, so it is not stale now).
TEST_F(PlatformTempNames, TheTemporaryNameOfALongNameFitsAndKeepsItsForm)
{
    const std::string name = std::string(251, 'x') + ".ttx";
    qzplatform::qzplatform_filewriter writer;
    ASSERT_TRUE(writer.Begin(root_ + name));
    const std::vector<std::string> during = Names();
    ASSERT_EQ(during.size(), 1u);
    const std::string temp = during[0];
    EXPECT_LE(temp.size(), 255u);
    EXPECT_EQ(temp.rfind(".xxxxxxxx", 0), 0u) << temp;
    const std::string pid_part = std::string(".").append(std::to_string(::getpid())).append(".");
    EXPECT_NE(temp.find(pid_part), std::string::npos) << temp;
    EXPECT_EQ(temp.substr(temp.size() - 4), ".tmp");
    EXPECT_FALSE(qzplatform::IsStaleTemporaryName(temp));
    // The same form under a process that no longer runs is a leftover.
    std::string foreign = temp;
    foreign.replace(foreign.find(pid_part), pid_part.size(), ".999999999.");
    EXPECT_TRUE(qzplatform::IsStaleTemporaryName(foreign));
    ASSERT_TRUE(writer.Write("t", 1));
    ASSERT_TRUE(writer.Commit());
    EXPECT_EQ(Names(), std::vector<std::string>{name});
}

}  // namespace
