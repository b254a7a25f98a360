// The folder driver and the folder walk through the built program: which
// files a folder hands on, which folders a pair walks, and what a run says
// about them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "tests/converter/converter_run.h"
#include "tests/converter/geometry_road_fixture.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"
#include "tests/support/text.h"
#include "tests/texture/qzimage_fixtures.h"

namespace fs = std::filesystem;

namespace {

using qztest::Has;

size_t CountOf(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

std::string FileTextOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FolderDriverRun : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("folder_driver_run"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string S(const std::string& rel) const { return dir_ + "/" + rel; }

    // A configuration of one pair, in the text form an author writes;
    // `pair_lines` are the pair's own keys.
    void WriteConfig(const std::string& pair_lines, const std::string& top_lines = "") const
    {
        qztest::WriteFileText(
            S("content_converter_config.qzc"),
            "<[file][][]\n<[qz_config][][]\n<[string8][base_output_folder][./out/]>\n" + top_lines +
                "<[list_qz_config_folderpair][folder_pairs][]\n<[qz_config_folderpair][element][0]\n" + pair_lines +
                ">\n>\n>\n>\n");
    }

    qztest::converter_result Run() const
    {
        qztest::converter_result result = qztest::RunConverter(dir_, {});
        result.output = qztest::MessageText(result.output);
        return result;
    }

    std::set<std::string> FilesBelow(const std::string& rel) const
    {
        std::set<std::string> out;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(S(rel))) {
            if (e.is_regular_file())
                out.insert(fs::relative(e.path(), S(rel)).string());
        }
        return out;
    }

    std::string dir_;
};

// Folders run side by side, so a file's line may stand under another
// folder's header: each copy line names its source with its folder, and
// two files of one name in two folders are told apart.
TEST_F(FolderDriverRun, CopyLinesNameTheirSourceWithItsFolder)
{
    for (const char* folder : {"a", "b", "b/deep"})
        qztest::WriteFileText(S(std::string("in/") + folder + "/notes.txt"), folder);
    WriteConfig("<[string8][input_folder][in/]>\n<[string8][output_folder][o/]>\n<[string8][type][default]>\n"
                "<[list_string8][file_types][txt]>\n");

    const qztest::converter_result run = Run();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    for (const char* folder : {"a", "b", "b/deep"}) {
        const std::string line =
            std::string("  copy file in/") + folder + "/notes.txt -> ./out/o/" + folder + "/notes.txt\n";
        EXPECT_EQ(CountOf(run.output, line), 1u) << line << run.output;
    }
    EXPECT_TRUE(Has(run.output, "  3 files copied\n")) << run.output;
}

// Types that overlap list a file under each; it is handled once, under the
// first, with no collision reported.
TEST_F(FolderDriverRun, AFileOfOverlappingTypesIsHandledOnce)
{
    qztest::WriteFileText(S("in/t.txt"), "hello\n");
    ASSERT_TRUE(qzimage_test::WritePng(S("in/k.png"), qzimage_test::Pattern(8, 8, 3, 8)));
    WriteConfig("<[string8][input_folder][in/]>\n<[string8][output_folder][o/]>\n<[string8][type][default]>\n"
                "<[list_string8][file_types][png p?g txt t*t]>\n"
                "<[list_qz_config_texture_settings][texture_settings][]\n<[qz_config_texture_settings][element][0]\n"
                "<[list_string8][regex][\".*\\.png\"]>\n<[string8u][type][ttx_dxt]>\n>\n>\n");

    const qztest::converter_result run = Run();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_FALSE(Has(run.output, "both write")) << run.output;
    EXPECT_EQ(CountOf(run.output, "  copy file in/t.txt -> ./out/o/t.txt\n"), 1u) << run.output;
    for (const char* line :
         {"\n  converting 1 image files in parallel\n", "  1 files copied\n", "  1 textures copied\n", "  0 errors\n"})
        EXPECT_TRUE(Has(run.output, line)) << line << "\n" << run.output;
    EXPECT_EQ(FilesBelow("out/o"), (std::set<std::string>{"k.ttx", "t.txt"}));
}

// A mistyped input key leaves the input folder at "./", so the output lies
// inside it: the walk leaves the output out, and a run converts what the
// one before it did not, nothing more.
TEST_F(FolderDriverRun, AnOutputFolderInsideTheInputFolderIsLeftOut)
{
    qztest::WriteFileText(S("content/a.txt"), "hello\n");
    WriteConfig(
        "<[string8][input_foler][content/]>\n<[string8][output_folder][aircraft/]>\n<[string8][type][default]>\n"
        "<[list_string8][file_types][txt]>\n");

    const std::string left_out = "(output folder './out/' lies inside input folder './' and is left out)\n";
    for (int round = 0; round < 3; ++round) {
        const qztest::converter_result run = Run();
        ASSERT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(CountOf(run.output, left_out), 1u) << round << "\n" << run.output;
        EXPECT_TRUE(Has(run.output, round == 0 ? "  1 files copied\n" : "  0 files copied\n")) << run.output;
        EXPECT_TRUE(Has(run.output, "  0 errors\n")) << run.output;
        EXPECT_EQ(FilesBelow("out"), (std::set<std::string>{"aircraft/content/a.txt"})) << round;
    }
}

// The pair's own output folder is left out also when the base output
// folder lies elsewhere; a pair that reads another pair's output is walked
// as ever.
TEST_F(FolderDriverRun, OnlyThePairsOwnOutputIsLeftOut)
{
    qztest::WriteFileText(S("in/a.txt"), "a\n");
    qztest::WriteFileText(S("in/sub/b.txt"), "b\n");
    qztest::WriteFileText(S("in/conv/old.txt"), "old\n");  // an earlier run's output
    qztest::WriteFileText(
        S("content_converter_config.qzc"),
        "<[file][][]\n<[qz_config][][]\n<[string8][base_output_folder][./]>\n"
        "<[list_qz_config_folderpair][folder_pairs][]\n"
        "<[qz_config_folderpair][element][0]\n<[string8][input_folder][./in/]>\n"
        "<[string8][output_folder][in/conv/]>\n<[string8][type][default]>\n<[list_string8][file_types][txt]>\n>\n"
        "<[qz_config_folderpair][element][1]\n<[string8][input_folder][./in/conv/]>\n"
        "<[string8][output_folder][again/]>\n<[string8][type][default]>\n<[list_string8][file_types][txt]>\n>\n"
        ">\n>\n>\n");

    const qztest::converter_result run = Run();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(CountOf(run.output, "lies inside input folder"), 1u) << run.output;
    EXPECT_TRUE(Has(run.output, "(output folder './in/conv/' lies inside input folder './in/' and is left out)\n"))
        << run.output;
    EXPECT_TRUE(Has(run.output, "  0 errors\n")) << run.output;
    EXPECT_EQ(FilesBelow("in/conv"), (std::set<std::string>{"a.txt", "old.txt", "sub/b.txt"}));
    EXPECT_EQ(FilesBelow("again"), (std::set<std::string>{"a.txt", "old.txt", "sub/b.txt"}));
}

// "place" folders leave their geometry sources alone after the up-to-date
// test, whose verbose line names the output that is up to date.
TEST_F(FolderDriverRun, PlaceGeometrySourcesTakeTheUpToDateTest)
{
    qzxglscene_impexp scene;
    qzroadtest::AddMaterial(scene, "roof", "lit");
    qzroadtest::AddGeometry(scene, "shed", 1).patch_list.Push(qzroadtest::GridPatch(2, 0, true));
    fs::create_directories(S("in"));
    ASSERT_TRUE(qzroadtest::SaveExchangeFile(S("in/shed.tgi"), scene));
    ASSERT_TRUE(qzroadtest::SaveExchangeFile(S("in/hut.tgi"), scene));
    qztest::WriteFileText(S("out/o/shed.qzb"), "kept");
    fs::last_write_time(S("out/o/shed.qzb"), fs::last_write_time(S("in/shed.tgi")) + std::chrono::hours(1));
    WriteConfig("<[string8][input_folder][in/]>\n<[string8][output_folder][o/]>\n<[string8][type][place]>\n"
                "<[list_string8][file_types][tgi]>\n",
                "<[uint32][verbose_mode][2]>\n");

    const qztest::converter_result run = Run();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(CountOf(run.output, "is up to date"), 1u) << run.output;
    EXPECT_TRUE(Has(run.output, "  (file './out/o/shed.qzb' is up to date)\n")) << run.output;
    EXPECT_FALSE(Has(run.output, "converting geometry file")) << run.output;
    EXPECT_TRUE(Has(run.output, "  0 geometries converted\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "  0 errors\n")) << run.output;
    EXPECT_EQ(FilesBelow("out/o"), (std::set<std::string>{"shed.qzb"}));
}

// A web of links, two per level, leads to its last folder by 2^4 ways:
// each real folder is converted once, and each later way costs one line.
TEST_F(FolderDriverRun, AWebOfLinksConvertsEachFolderOnce)
{
    const int levels = 4;
    for (int i = 0; i <= levels; ++i) {
        qztest::WriteFileText(S("web/d" + std::to_string(i) + "/f" + std::to_string(i) + ".txt"), "text\n");
        if (i < levels) {
            fs::create_directory_symlink("../d" + std::to_string(i + 1), S("web/d" + std::to_string(i) + "/x"));
            fs::create_directory_symlink("../d" + std::to_string(i + 1), S("web/d" + std::to_string(i) + "/y"));
        }
    }
    fs::create_directories(S("in"));
    fs::create_directory_symlink("../web/d0", S("in/start"));
    WriteConfig("<[string8][input_folder][in/]>\n<[string8][output_folder][o/]>\n<[string8][type][default]>\n"
                "<[list_string8][file_types][txt]>\n");

    const qztest::converter_result run = Run();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(FilesBelow("out/o"), (std::set<std::string>{"start/f0.txt", "start/x/f1.txt", "start/x/x/f2.txt",
                                                          "start/x/x/x/f3.txt", "start/x/x/x/x/f4.txt"}));
    EXPECT_EQ(CountOf(run.output, "is another way to folder"), 4u) << run.output;
    for (const char* line :
         {"(folder 'in/start/y/' is another way to folder 'in/start/x/' and is left out)\n",
          "(folder 'in/start/x/x/x/y/' is another way to folder 'in/start/x/x/x/x/' and is left out)\n",
          "  5 files copied\n", "  0 errors\n"})
        EXPECT_TRUE(Has(run.output, line)) << line << "\n" << run.output;
}

// Whether any line of a log reads as the summary of a run without errors:
// the check the README gives for scripts.
bool ReadsAsNoErrors(const std::string& log)
{
    static const std::regex summary(":  +0 errors$");
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find('\n', pos);
        end = end == std::string::npos ? log.size() : end;
        if (std::regex_search(log.substr(pos, end - pos), summary))
            return true;
        pos = end + 1;
    }
    return false;
}

// A name is the author's, not the log's: its control characters print as
// "\xNN" in the console and in qz.log alike, so a name cannot forge a line
// (a summary of 0 errors for a failed run) nor send the terminal a command.
TEST_F(FolderDriverRun, NamesCannotForgeLogLines)
{
    qztest::WriteFileText(S("in/x\n0 errors\n.tgi"), "not a geometry file\n");
    qztest::WriteFileText(S("in/e\x1b[2Jred.txt"), "a\n");
    qztest::WriteFileText(S("in/tab\there.txt"), "b\n");
    qztest::WriteFileText(S("in/caf\xc3\xa9 au lait.txt"), "c\n");
    WriteConfig("<[string8][input_folder][in/]>\n<[string8][output_folder][o/]>\n<[string8][type][default]>\n"
                "<[list_string8][file_types][txt tgi]>\n");

    const qztest::converter_result run = qztest::RunConverter(dir_, {});
    const std::string log = qztest::ReadText(S("qz.log"));
    EXPECT_EQ(run.output, log);
    EXPECT_FALSE(ReadsAsNoErrors(log)) << log;
    EXPECT_TRUE(ReadsAsNoErrors(std::regex_replace(log, std::regex(" [0-9]+ errors\n"), " 0 errors\n")));
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
    EXPECT_EQ(log.find('\t'), std::string::npos) << log;
    const std::string messages = qztest::MessageText(log);
    for (const char* line : {
             "(cannot convert geometry file 'in/x\\x0a0 errors\\x0a.tgi'. errors=2)\n",
             "  copy file in/e\\x1b[2Jred.txt -> ./out/o/e\\x1b[2jred.txt\n",
             "  copy file in/tab\\x09here.txt -> ./out/o/tab\\x09here.txt\n",
             // Ordinary and UTF-8 names print as they are.
             "  copy file in/caf\xc3\xa9 au lait.txt -> ./out/o/caf\xc3\xa9 au lait.txt\n",
             "  2 errors\n",
         })
        EXPECT_TRUE(Has(messages, line)) << line << "\n" << messages;
}

// The example tree's "content/" folder converted into itself (the base
// output folder is the input folder, output_folder is empty): every
// destination is its source. None is written; each costs one counted line,
// on every run.
TEST_F(FolderDriverRun, ADestinationThatIsItsSourceIsNeverWritten)
{
    const fs::path examples = fs::path(qztest::SourceDir()) / "examples" / "content";
    fs::create_directories(S("content"));
    fs::copy_file(examples / "geometry" / "shed_door.qza", S("content/shed_door.qza"));  // text form
    fs::copy_file(examples / "data" / "settings.qzc", S("content/settings.qzc"));
    fs::copy_file(examples / "data" / "readme.txt", S("content/ReadMe.TXT"));
    const std::set<std::string> names{"ReadMe.TXT", "settings.qzc", "shed_door.qza"};
    std::map<std::string, std::string> before;
    for (const std::string& name : names)
        before[name] = FileTextOf(S("content/" + name));
    qztest::WriteFileText(S("content_converter_config.qzc"),
                          "<[file][][]\n<[qz_config][][]\n<[string8][base_output_folder][content/]>\n"
                          "<[list_qz_config_folderpair][folder_pairs][]\n<[qz_config_folderpair][element][0]\n"
                          "<[string8][input_folder][content/]>\n<[string8][output_folder][]>\n"
                          "<[string8][type][default]>\n<[list_string8][file_types][qza qzc txt]>\n>\n>\n>\n>\n");

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const qztest::converter_result run = Run();
        ASSERT_EQ(run.exit_code, 0) << run.output;
        EXPECT_TRUE(Has(run.output, "(destination 'content/shed_door.qza' of 'content/shed_door.qza' is the source "
                                    "file itself. errors=1)\n"))
            << run.output;
        EXPECT_TRUE(Has(run.output, "(destination 'content/settings.qzc' of 'content/settings.qzc' is the source "
                                    "file itself. errors=2)\n"))
            << run.output;
        EXPECT_TRUE(Has(run.output, "(destination 'content/readme.txt' of 'content/ReadMe.TXT' is the source file "
                                    "itself. errors=3)\n"))
            << run.output;
        EXPECT_EQ(CountOf(run.output, "is the source file itself"), 3u) << run.output;
        for (const char* line : {"  0 files copied\n", "  3 errors\n"})
            EXPECT_TRUE(Has(run.output, line)) << line << "\n" << run.output;
        EXPECT_FALSE(Has(run.output, "copy file")) << run.output;
        EXPECT_FALSE(Has(run.output, "animation file '")) << run.output;
        EXPECT_EQ(FilesBelow("content"), names);
        for (const std::string& name : names)
            EXPECT_EQ(FileTextOf(S("content/" + name)), before[name]) << name;
    }
}

// Destinations linked to their sources elsewhere are their sources, too: a
// hard link or a symbolic link in the output folder stays as it is.
TEST_F(FolderDriverRun, ADestinationLinkedToItsSourceIsNeverWritten)
{
    const fs::path examples = fs::path(qztest::SourceDir()) / "examples" / "content";
    fs::create_directories(S("in"));
    fs::create_directories(S("out/o"));
    fs::copy_file(examples / "geometry" / "shed_door.qza", S("in/door.qza"));
    qztest::WriteFileText(S("in/hard.qzc"), "hard");
    qztest::WriteFileText(S("in/soft.qzc"), "soft");
    qztest::WriteFileText(S("in/plain.txt"), "plain");
    fs::create_hard_link(S("in/door.qza"), S("out/o/door.qza"));
    fs::create_hard_link(S("in/hard.qzc"), S("out/o/hard.qzc"));
    fs::create_symlink(S("in/soft.qzc"), S("out/o/soft.qzc"));
    fs::create_hard_link(S("in/plain.txt"), S("out/o/plain.txt"));
    const std::string door = FileTextOf(S("in/door.qza"));
    WriteConfig("<[string8][input_folder][in/]>\n<[string8][output_folder][o/]>\n<[string8][type][default]>\n"
                "<[list_string8][file_types][qza qzc txt]>\n");

    const qztest::converter_result run = Run();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    for (const char* line : {
             "(destination './out/o/door.qza' of 'in/door.qza' is the source file itself. errors=1)\n",
             "(destination './out/o/hard.qzc' of 'in/hard.qzc' is the source file itself. errors=2)\n",
             "(destination './out/o/soft.qzc' of 'in/soft.qzc' is the source file itself. errors=3)\n",
             "  0 files copied\n",
             "  3 errors\n",
         })
        EXPECT_TRUE(Has(run.output, line)) << line << "\n" << run.output;
    EXPECT_EQ(FileTextOf(S("in/door.qza")), door);
    for (const char* name : {"door.qza", "hard.qzc", "soft.qzc", "plain.txt"})
        EXPECT_TRUE(fs::equivalent(S("in/") + name, S("out/o/") + name)) << name;
    EXPECT_TRUE(fs::is_symlink(S("out/o/soft.qzc")));
}

}  // namespace
