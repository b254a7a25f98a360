// Folder lists of a folder pair: which subfolders become jobs.
#include "converter/qzfolder_jobs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "converter/qzfolder_driver.h"
#include "platform/qzplatform_fs.h"
#include "tests/converter/converter_run.h"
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

// The counted lines of a log (those quoting "errors="), each cut before its
// count, with the root written as "F".
std::multiset<std::string> ListingLines(const std::string& log, const std::string& root)
{
    std::multiset<std::string> lines;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find('\n', pos);
        end = end == std::string::npos ? log.size() : end;
        std::string line = log.substr(pos, end - pos);
        const size_t count = line.find("errors=");
        const size_t start = line.find('(');
        if (count != std::string::npos && start != std::string::npos) {
            std::string masked;
            size_t from = start;
            for (size_t at = line.find(root, from); at < count; at = line.find(root, from)) {
                masked.append(line, from, at - from).push_back('F');
                from = at + root.size();
            }
            lines.insert(masked.append(line, from, count - from));
        }
        pos = end + 1;
    }
    return lines;
}

// A folder that cannot be listed (here: no descriptor left, or a file in
// its place) is no empty folder: every listing that fails, the walk's, a
// folder job's of its files or of its output folder, costs one counted line
// naming the folder and the system's reason, and what it would have found
// is not converted; the other folders are. A copy that fails says why too.
TEST(FolderJobs, ListingsThatFailAreCountedWithTheirReason)
{
    const std::string a_line = "(cannot list folder 'F/in/a/': too many open files. ";
    const std::string in_line = "(cannot list folder 'F/in/': too many open files. ";
    struct row {
        const char* name;
        const char* refused;  // below the root ("": none)
        std::multiset<std::string> lines;
        std::vector<const char*> written;  // below out/o/
        std::vector<const char*> missing;
        const char* blocked = "";  // a file where this output folder would be
        std::string says = "";     // a line besides the counted ones
    } const rows[] = {
        // Its subfolders are not walked, its files not converted.
        // (Its job cannot list it either: the one line stands for both.)
        {"a subfolder", "in/a", {a_line}, {"top.txt", "b/h.txt"}, {"a/g.txt", "a/x/f.txt"}},
        {"the input folder", "in", {in_line}, {}, {"top.txt", "a/g.txt", "b/h.txt"}},
        // Skipped by name: nothing of it is lost.
        {"a folder skipped with all below it", "in/_work", {}, {"top.txt", "a/g.txt", "b/h.txt"}, {"_work/w.txt"}},
        // Its lookups go to the file layer one by one.
        {"an output folder",
         "out/o/b",
         {"(cannot list folder 'F/out/o/b/': too many open files. "},
         {"top.txt", "a/g.txt", "a/x/f.txt", "b/h.txt"},
         {}},
        {"an output folder that is a file",
         "",
         {"(cannot list folder 'F/out/o/b/': not a directory. ", "(cannot copy file 'F/in/b/h.txt'. "},
         {"top.txt", "a/g.txt", "a/x/f.txt"},
         {},
         "out/o/b",
         "(cannot copy file 'F/in/b/h.txt' to 'F/out/o/b/h.txt': not a directory)\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string root = qztest::MakeTempDir("folder_listing_fails");
        const std::string log = qztest::UseFreshLogFile("folder_listing_fails_log");
        for (const char* f : {"in/top.txt", "in/a/g.txt", "in/a/x/f.txt", "in/b/h.txt", "in/_work/w.txt"}) {
            fs::create_directories(fs::path(root + "/" + f).parent_path());
            std::ofstream(root + "/" + f) << f;
        }
        fs::create_directories(root + "/out/o/b");
        if (*r.blocked != 0) {
            fs::remove(root + "/" + r.blocked);
            std::ofstream(root + "/" + r.blocked) << "in the way";
        }
        qz_config config;
        config.base_output_folder = qzstring((root + "/out/").c_str());
        const qz_config_folderpair& pair = qztest::AddFolderPair(config, root + "/in/", "o/", {"txt"});

        qzplatform::FailListingsForTest(*r.refused == 0 ? "" : root + "/" + r.refused, EMFILE);
        ConvertFolderPair(config, pair);
        qzplatform::FailListingsForTest("", 0);
        EXPECT_EQ(ListingLines(qztest::ReadText(log), root), r.lines);
        std::string says = r.says;
        for (size_t at = says.find("'F/"); at != std::string::npos; at = says.find("'F/", at))
            says.replace(at + 1, 1, root);
        EXPECT_NE(qztest::ReadText(log).find(says), std::string::npos) << says;
        for (const char* f : r.written)
            EXPECT_TRUE(fs::exists(root + "/out/o/" + f)) << f;
        for (const char* f : r.missing)
            EXPECT_FALSE(fs::exists(root + "/out/o/" + f)) << f;
        fs::remove_all(fs::path(log).parent_path());
        fs::remove_all(root);
    }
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

// Folders whose output folders are one folder, by a link in the output
// tree or by spelling, share one job, so that the first of them in walk
// order writes what they both would on every run and any number of
// threads; other folders keep jobs of their own. The output folders below
// a link need not exist yet.
TEST(FolderJobs, FoldersWhoseOutputFoldersAreOneShareAJob)
{
    const struct row {
        const char* name;
        std::vector<const char*> outputs;                        // folders made below out/ first
        std::vector<std::pair<const char*, const char*>> links;  // below out/: path, target
        std::vector<const char*> folders;                        // below in/, in walk order
        std::vector<std::vector<const char*>> groups;
    } rows[] = {
        {"a subfolder linked to another", {"conv/a"}, {{"conv/b", "a"}}, {"", "a/", "b/"}, {{""}, {"a/", "b/"}}},
        {"a subfolder linked to a deeper one",
         {"conv/a/deep"},
         {{"conv/b", "a/deep"}},
         {"a/", "a/deep/", "b/"},
         {{"a/"}, {"a/deep/", "b/"}}},
        {"output folders not made yet below a link",
         {"conv/a"},
         {{"conv/b", "a"}},
         {"a/", "a/x/", "b/", "b/x/", "b/y/"},
         {{"a/", "b/"}, {"a/x/", "b/x/"}, {"b/y/"}}},
        {"output folders not made yet, in two cases", {}, {}, {"Sub/", "a/", "sub/"}, {{"Sub/", "sub/"}, {"a/"}}},
        {"an output folder made in one of two cases",
         {"conv/Sub"},
         {},
         {"Sub/", "a/", "sub/"},
         {{"Sub/", "sub/"}, {"a/"}}},
        {"no link", {"conv/a", "conv/b"}, {}, {"a/", "b/"}, {{"a/"}, {"b/"}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string root = qztest::MakeTempDir("folder_groups");
        fs::create_directories(root + "/out/conv");
        for (const char* f : r.outputs)
            fs::create_directories(root + "/out/" + f);
        for (const auto& [path, target] : r.links)
            fs::create_directory_symlink(target, root + "/out/" + path);
        qz_config_folderpair pair;
        pair.input_folder = qzstring((root + "/in/").c_str());
        pair.output_folder = qzstring("conv/");
        vecn<qzpath> folders;
        for (const char* f : r.folders)
            folders.Push(qzpath((root + "/in/" + f).c_str()));
        std::vector<std::vector<std::string>> expected;
        for (const std::vector<const char*>& group : r.groups) {
            expected.emplace_back();
            for (const char* f : group)
                expected.back().push_back(root + "/in/" + f);
        }
        std::vector<std::vector<std::string>> groups;
        for (const std::vector<qzpath>& group :
             GroupFoldersByOutput(pair, qzstring((root + "/out/").c_str()), folders)) {
            groups.emplace_back();
            for (const qzpath& folder : group)
                groups.back().emplace_back(folder.ToString8u().View());
        }
        EXPECT_EQ(groups, expected);
        fs::remove_all(root);
    }
}

}  // namespace
