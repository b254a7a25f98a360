// Folder lists of a folder pair: which subfolders become jobs.
#include "converter/qzfolder_jobs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "converter/qzfolder_driver.h"
#include "tests/support/paths.h"

namespace fs = std::filesystem;

namespace {

TEST(FolderJobs, SkipRulesReadThePathBelowTheInputFolder)
{
    struct row {
        const char* input;
        const char* path;
        bool skipped;
    } rows[] = {
        {"in/", "in/a__b/", true},
        {"in/", "in/_hidden/", true},
        {"in/", "in/_hidden/deeper/", true},
        {"in/", "in/tex/", true},
        {"in/", "in/tex/below/", false},
        {"in/", "in/texture/", false},
        {"in/", "in/a_b/", false},
        {"in/", "in/Tex/", false},
        {"in/", "in/a/", false},
        // Where the content tree lies does not count, only what is inside it.
        {"/home/me/_projects/scenery/", "/home/me/_projects/scenery/a/", false},
        {"/home/me/_projects/scenery/", "/home/me/_projects/scenery/_old/", true},
        {"/__w/repo/in/", "/__w/repo/in/tex/", true},
        {"/__w/repo/in/", "/__w/repo/in/a/b/", false},
        {"a__b/", "a__b/c/", false},
        {"x/tex/", "x/tex/a/", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(IsSkippedFolder(qzpath(r.input), qzpath(r.path)), r.skipped) << r.input << " " << r.path;
}

std::vector<std::string> Names(const vecn<qzpath>& list)
{
    std::vector<std::string> out;
    for (uint64_t i = 0; i < list.Count(); ++i)
        out.emplace_back(list[i].ToString8u().View());
    return out;
}

TEST(FolderJobs, FolderListFollowsRecurseLevelAndSkips)
{
    const std::string root = qztest::MakeTempDir("folder_list") + "/in/";
    for (const char* d : {"a/b/c", "a__x/y", "_u/v", "tex/w", "texture", ".dot"})
        fs::create_directories(root + d);
    qz_config_folderpair pair;
    pair.input_folder = qzstring(root.c_str());

    pair.recurse_level = 0;
    EXPECT_EQ(Names(BuildFolderList(pair)), std::vector<std::string>{root});

    pair.recurse_level = 1;
    EXPECT_EQ(Names(BuildFolderList(pair)), (std::vector<std::string>{root, root + "a/", root + "texture/"}));

    pair.recurse_level = 1024;
    EXPECT_EQ(Names(BuildFolderList(pair)), (std::vector<std::string>{root, root + "a/", root + "a/b/", root + "a/b/c/",
                                                                      root + "tex/w/", root + "texture/"}));

    // An input folder below a '_' or "__" folder keeps its subfolders.
    fs::create_directories(root + "__w/repo/in/sub/_skip");
    for (const std::string& input : {root + "_u/", root + "__w/repo/in/"}) {
        qz_config_folderpair nested;
        nested.input_folder = qzstring(input.c_str());
        const std::vector<std::string> expected = input == root + "_u/"
                                                      ? std::vector<std::string>{input, input + "v/"}
                                                      : std::vector<std::string>{input, input + "sub/"};
        EXPECT_EQ(Names(BuildFolderList(nested)), expected) << input;
    }
    fs::remove_all(fs::path(root).parent_path().parent_path());
}

}  // namespace
