// Folder lists of a folder pair: which subfolders become jobs.
#include "converter/qzfolder_jobs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "converter/qzfolder_driver.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"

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
    EXPECT_EQ(Names(BuildFolderList(pair, qzstring())), std::vector<std::string>{root});

    pair.recurse_level = 1;
    EXPECT_EQ(Names(BuildFolderList(pair, qzstring())),
              (std::vector<std::string>{root, root + "a/", root + "texture/"}));

    pair.recurse_level = 1024;
    EXPECT_EQ(Names(BuildFolderList(pair, qzstring())),
              (std::vector<std::string>{root, root + "a/", root + "a/b/", root + "a/b/c/", root + "tex/w/",
                                        root + "texture/"}));

    // An input folder below a '_' or "__" folder keeps its subfolders.
    fs::create_directories(root + "__w/repo/in/sub/_skip");
    for (const std::string& input : {root + "_u/", root + "__w/repo/in/"}) {
        qz_config_folderpair nested;
        nested.input_folder = qzstring(input.c_str());
        const std::vector<std::string> expected = input == root + "_u/"
                                                      ? std::vector<std::string>{input, input + "v/"}
                                                      : std::vector<std::string>{input, input + "sub/"};
        EXPECT_EQ(Names(BuildFolderList(nested, qzstring())), expected) << input;
    }
    fs::remove_all(fs::path(root).parent_path().parent_path());
}

// The base output folder and the pair's own output folder are left out of
// the walk with all folders below them, whatever path or link leads there;
// the input folder itself always stays.
TEST(FolderJobs, FolderListLeavesOutTheOutputFolders)
{
    const std::string root = qztest::MakeTempDir("folder_list_out");
    const std::string in = root + "/in/";
    for (const char* d : {"a", "out/o/a", "out/other", "own/x", "z"})
        fs::create_directories(in + d);
    fs::create_directory_symlink(in + "own", in + "link_to_own");
    qz_config_folderpair pair;
    pair.input_folder = qzstring(in.c_str());
    pair.output_folder = qzstring("../own/");  // climbs out of the base, into the input folder

    const std::string base = in + "out/";
    EXPECT_EQ(Names(BuildFolderList(pair, qzstring(base.c_str()))),
              (std::vector<std::string>{in, in + "a/", in + "z/"}));

    // Another spelling of the input folder's own path changes nothing.
    EXPECT_EQ(Names(BuildFolderList(pair, qzstring((root + "/./in/../in/out/").c_str()))),
              (std::vector<std::string>{in, in + "a/", in + "z/"}));

    // An output folder equal to the input folder leaves the input folder in.
    qz_config_folderpair same = pair;
    same.output_folder = qzstring("");
    EXPECT_EQ(Names(BuildFolderList(same, qzstring(in.c_str()))).front(), in);

    // Output folders that do not exist yet, or lie elsewhere, leave the walk
    // as it was.
    pair.output_folder = qzstring("o/");
    // (The link and the folder it leads to are one folder, converted once.)
    EXPECT_EQ(Names(BuildFolderList(pair, qzstring((root + "/elsewhere/").c_str()))),
              (std::vector<std::string>{in, in + "a/", in + "link_to_own/", in + "link_to_own/x/", in + "out/",
                                        in + "out/o/", in + "out/o/a/", in + "out/other/", in + "z/"}));
    fs::remove_all(root);
}

// Links may lead to one folder by many ways: a web of two links per level
// has 2^levels ways to its last folder. Each folder is converted once, under
// the first way the listing reaches it by; each later way costs one line
// naming both.
TEST(FolderJobs, FolderListConvertsEachFolderOnceWhateverLinksLeadThere)
{
    struct link {
        const char* path;  // below the case's root
        const char* target;
    };
    struct row {
        const char* name;
        std::vector<const char*> folders;
        std::vector<link> links;
        uint32_t recurse_level;
        std::vector<std::string> listed;  // below "in/"
        std::vector<std::string> lines;   // "F" stands for the root
    } rows[] = {
        {"web of four levels",
         {"in", "web/d0", "web/d1", "web/d2", "web/d3", "web/d4"},
         {{"in/start", "../web/d0"},
          {"web/d0/x", "../d1"},
          {"web/d0/y", "../d1"},
          {"web/d1/x", "../d2"},
          {"web/d1/y", "../d2"},
          {"web/d2/x", "../d3"},
          {"web/d2/y", "../d3"},
          {"web/d3/x", "../d4"},
          {"web/d3/y", "../d4"}},
         1024,
         {"start/", "start/x/", "start/x/x/", "start/x/x/x/", "start/x/x/x/x/"},
         {"(folder 'F/in/start/x/x/x/y/' is another way to folder 'F/in/start/x/x/x/x/' and is left out)",
          "(folder 'F/in/start/x/x/y/' is another way to folder 'F/in/start/x/x/x/' and is left out)",
          "(folder 'F/in/start/x/y/' is another way to folder 'F/in/start/x/x/' and is left out)",
          "(folder 'F/in/start/y/' is another way to folder 'F/in/start/x/' and is left out)"}},
        {"links back up to the input folder and to a sibling",
         {"in/a", "in/b/c"},
         {{"in/a/up", ".."}, {"in/a/side", "../b"}},
         1024,
         {"a/", "a/side/", "a/side/c/"},
         {"(folder 'F/in/a/up/' is another way to folder 'F/in/' and is left out)",
          "(folder 'F/in/b/' is another way to folder 'F/in/a/side/' and is left out)"}},
        // The first way lies at the recurse level: the shorter way still
        // reaches the folders below.
        {"a shorter way below the recurse level",
         {"in/a", "in/s/sub/deeper"},
         {{"in/a/link", "../s"}},
         2,
         {"a/", "a/link/", "s/sub/"},
         {"(folder 'F/in/s/' is another way to folder 'F/in/a/link/' and is left out)"}},
        // A way through a skipped folder converts nothing and takes nothing.
        {"a skipped folder and a link to it",
         {"in/_common/sub", "in/plane", "in/tex/t"},
         {{"in/plane/common", "../_common"}, {"in/plane/textures", "../tex"}},
         1024,
         {"plane/", "plane/common/", "plane/common/sub/", "plane/textures/", "plane/textures/t/"},
         {}},
    };
    for (const row& r : rows) {
        const std::string root = qztest::MakeTempDir("folder_list_links");
        const std::string log = qztest::UseFreshLogFile("folder_list_links_log");
        std::ofstream{log};  // a walk that logs nothing leaves it empty
        LogSetShowTag(false);
        LogSetTextColumn(16);
        for (const char* f : r.folders)
            fs::create_directories(root + "/" + f);
        for (const link& l : r.links)
            fs::create_directory_symlink(l.target, root + "/" + l.path);
        qz_config_folderpair pair;
        pair.input_folder = qzstring((root + "/in/").c_str());
        pair.recurse_level = r.recurse_level;

        std::vector<std::string> listed{root + "/in/"};
        for (const std::string& below : r.listed)
            listed.push_back(root + "/in/" + below);
        EXPECT_EQ(Names(BuildFolderList(pair, qzstring((root + "/out/").c_str()))), listed) << r.name;
        std::string lines;
        for (std::string line : r.lines) {
            for (size_t at = line.find("'F/"); at != std::string::npos; at = line.find("'F/", at))
                line.replace(at + 1, 1, root);
            lines += "T:   " + line + "\n";
        }
        EXPECT_EQ(qztest::MaskTimes(qztest::ReadText(log)), lines) << r.name;
        fs::remove_all(fs::path(log).parent_path());
        fs::remove_all(root);
    }
}

}  // namespace
