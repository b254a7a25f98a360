// Output folders, the up-to-date test and the removal of empty folders.
#include "converter/qzoutput_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/qzsysfile.h"
#include "converter/qzconverter_state.h"
#include "property/qz2file.h"
#include "tests/converter/converter_run.h"
#include "tests/geometry/geometry_support.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"

namespace fs = std::filesystem;

namespace {

using qzgeotest::Str;

// With use_last_folder_as_output false, the part of the folder after the pair's input folder is
// kept: "./in/a/b/" becomes "./output/a/b/". With it true, only the last folder name is kept:
// "./output/b/". Two inputs with the same last name therefore share one output. Every returned
// folder must also exist on disk afterwards.
TEST(GetOutputFolder, NamesAndCreatesTheOutputFolder)
{
    const std::string base = qztest::MakeTempDir("outfolders") + "/";
    struct row {
        const char* folder;
        bool last_folder;
        const char* expected;  // below base
    } rows[] = {
        {"./in/a/b/", false, "./output/a/b/"},
        {"./in/a/b/", true, "./output/b/"},
        {"./in/", false, "./output/"},
        {"./in/", true, "./output/in/"},
        {"./in/x/b/", true, "./output/b/"},  // same last name, same output
        {"./in/deep/er/est/", false, "./output/deep/er/est/"},
    };
    for (const row& r : rows) {
        qz_config_folderpair pair;
        pair.input_folder = qzstring("./in/");
        pair.use_last_folder_as_output = r.last_folder;
        const qzpath out = GetOutputFolder(pair, qzpath(r.folder), qzstring(base.c_str()), qzstring());
        EXPECT_EQ(Str(out), base + r.expected) << r.folder << " " << r.last_folder;
        EXPECT_TRUE(fs::is_directory(base + r.expected)) << r.expected;
    }
    fs::remove_all(base);
}

// The path is base + output_folder + inserted text + what follows input_folder. So "in/sub/"
// becomes "one/two/three/ins/sub/", and all five new levels are made.
TEST(GetOutputFolder, InsertedTextAndSeveralNewLevels)
{
    const std::string base = qztest::MakeTempDir("outfolders_levels") + "/";
    qz_config_folderpair pair;
    pair.input_folder = qzstring("in/");
    pair.output_folder = qzstring("one/two/three/");
    const qzpath out = GetOutputFolder(pair, qzpath("in/sub/"), qzstring(base.c_str()), qzstring("ins/"));
    EXPECT_EQ(Str(out), base + "one/two/three/ins/sub/");
    EXPECT_TRUE(fs::is_directory(base + "one/two/three/ins/sub"));
    fs::remove_all(base);
}

// The result must be an empty path and the error counter must rise by exactly one, not once per
// level.
TEST(GetOutputFolder, ALevelThatCannotBeMadeIsOneCountedError)
{
    const std::string base = qztest::MakeTempDir("outfolders_fail") + "/";
    std::ofstream(base + "blocker") << "x";  // a file where a folder must go
    qz_config_folderpair pair;
    pair.input_folder = qzstring("in/");
    pair.output_folder = qzstring("blocker/");
    const uint32_t before = converter_counters.errors.load();
    const qzpath out = GetOutputFolder(pair, qzpath("in/a/"), qzstring(base.c_str()), qzstring());
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(converter_counters.errors.load(), before + 1);
    fs::remove_all(base);
}

// Sets a file's write time in whole seconds, counted from the epoch of std::filesystem's file
// clock.
void SetTime(const std::string& path, int64_t seconds)
{
    fs::last_write_time(path, fs::file_time_type(std::chrono::seconds(seconds)));
}

// Equal times, or a destination one second older, count as out of date. A destination one second
// newer is up to date. A destination that does not exist is always out of date.
TEST(IsOutOfDate, ComparesWriteTimes)
{
    const std::string dir = qztest::MakeTempDir("outofdate");
    const std::string src = dir + "/s", dst = dir + "/d";
    std::ofstream(src) << "s";
    std::ofstream(dst) << "d";
    struct row {
        int64_t source, destination;
        bool out_of_date;
    } rows[] = {{1000, 1000, true}, {1000, 999, true}, {1000, 1001, false}};
    for (const row& r : rows) {
        SetTime(src, r.source + 1700000000);
        SetTime(dst, r.destination + 1700000000);
        EXPECT_EQ(IsOutOfDate(qzpath(src.c_str()), qzpath(dst.c_str()), 2), r.out_of_date)
            << r.source << " " << r.destination;
    }
    // A missing destination is out of date even with 0 as the last argument.
    EXPECT_TRUE(IsOutOfDate(qzpath(src.c_str()), qzpath((dir + "/missing").c_str()), 0));
    fs::remove_all(dir);
}

// A texture joined with an alpha file is as old as the newer of the two,
// and a source or partner that cannot be read is named and out of date, so
// that its road runs and fails: a link to nothing keeps no output.
TEST(IsOutOfDate, TakesTheNewerOfSourceAndPartnerAndNamesOneThatCannotBeRead)
{
    // Partner times are given relative to the destination. An alpha 50 s older leaves it up to
    // date. An equal or newer alpha makes it out of date, since the newer of source and alpha must
    // be older than the destination. An empty partner path means only the source counts. A
    // dangling link as partner or source is out of date and named in the log.
    const std::string dir = qztest::MakeTempDir("outofdate_partner");
    const std::string log = qztest::UseFreshLogFile("outofdate_partner_log");
    const std::string src = dir + "/a_color.png", alpha = dir + "/a_color_alpha.png", dst = dir + "/a_color.ttx";
    const std::string gone = dir + "/gone.png";
    std::ofstream(src) << "s";
    std::ofstream(alpha) << "a";
    std::ofstream(dst) << "d";
    // A link to a file that does not exist, which is why reading it fails with "no such file or
    // directory".
    fs::create_symlink(dir + "/nowhere.png", gone);
    SetTime(src, 1700000000);
    SetTime(dst, 1700000100);
    const struct {
        std::string source, partner;
        int64_t partner_time;  // from the destination's
        bool out_of_date;
        std::string named;  // the file the line names, or empty for no line
    } rows[] = {
        {src, alpha, -50, false, ""}, {src, alpha, 0, true, ""},  {src, alpha, 50, true, ""},
        {src, "", 0, false, ""},      {src, gone, 0, true, gone}, {gone, alpha, -50, true, gone},
    };
    for (const auto& r : rows) {
        // The log is removed before each row, so a line left by an earlier row cannot satisfy a
        // later one.
        fs::remove(log);
        SetTime(alpha, 1700000100 + r.partner_time);
        const qzpath partner(r.partner.c_str());
        EXPECT_EQ(IsOutOfDate(qzpath(r.source.c_str()), qzpath(dst.c_str()), 0, nullptr, &partner), r.out_of_date)
            << r.source << " " << r.partner << " " << r.partner_time;
        const std::string line = "(file '" + r.named + "' cannot be read: no such file or directory)\n";
        EXPECT_EQ(qztest::ReadText(log).find(line) != std::string::npos, !r.named.empty()) << qztest::ReadText(log);
    }
    fs::remove_all(dir);
    fs::remove_all(fs::path(log).parent_path());
}

// A destination is its source when both name one file once links are
// followed; each such destination is refused with one counted error, and
// the up-to-date test then says it is not to be written.
TEST(MayWriteOver, ADestinationThatIsTheSourceIsRefused)
{
    // Every spelling that reaches the same file is refused, and each refusal adds exactly one
    // error. That covers the path itself, a "./" plus upper-case spelling, a folder link, a hard
    // link and a file link. A separate copy with the same bytes may be written over, and adds
    // none.
    const std::string dir = qztest::MakeTempDir("write_over");
    qztest::WriteFileText(dir + "/in/s.txt", "source");
    fs::create_directories(dir + "/out");
    fs::copy_file(dir + "/in/s.txt", dir + "/out/copy.txt");
    fs::create_hard_link(dir + "/in/s.txt", dir + "/out/hard.txt");
    fs::create_symlink(dir + "/in/s.txt", dir + "/out/soft.txt");
    fs::create_directory_symlink(dir + "/in", dir + "/linked_in");
    const std::string source = dir + "/in/s.txt";
    const struct {
        std::string destination;
        bool may;
    } rows[] = {
        {source, false},
        {dir + "/in/./S.TXT", false},  // another spelling, another case
        {dir + "/linked_in/s.txt", false},
        {dir + "/out/hard.txt", false},
        {dir + "/out/soft.txt", false},
        {dir + "/out/copy.txt", true},  // the same bytes, another file
    };
    for (const auto& row : rows) {
        const uint32_t before = converter_counters.errors.load();
        EXPECT_EQ(MayWriteOver(qzpath(source.c_str()), qzpath(row.destination.c_str())), row.may) << row.destination;
        EXPECT_EQ(converter_counters.errors.load(), before + (row.may ? 0 : 1)) << row.destination;
    }
    const uint32_t before = converter_counters.errors.load();
    // Handing IsOutOfDate the same path twice goes through the same refusal. It answers "not to be
    // written" and counts one error.
    EXPECT_FALSE(IsOutOfDate(qzpath(source.c_str()), qzpath(source.c_str()), 0));
    EXPECT_EQ(converter_counters.errors.load(), before + 1);
    fs::remove_all(dir);
}

// A copy's times as a file system keeping coarser times leaves them: a
// FAT copy (whole even seconds, its change time its write time) holds its
// source's time; one with digits below a second, two seconds or more
// before its source or later than it does not.
TEST(HoldsSourceTimeCoarsely, TellsASourceTimeCutToWholeSecondsFromAnOlderCopy)
{
    // The source is at 1600000001.1234567 s. Cut to even whole seconds that is 1600000000, which
    // is `fat`. A copy at `fat`, or one whole second later, holds the source's time. A copy with
    // digits below a second, one at 1599999999 (over two seconds earlier), or one at 1600000002
    // (later than the source) does not.
    constexpr uint64_t second = qzplatform::kFileTimeUnitsPerSecond;
    const uint64_t source = qzplatform::ToFileTime(1600000001, 123456700);
    const uint64_t fat = qzplatform::ToFileTime(1600000000, 0);
    const struct {
        const char* name;
        uint64_t write;
        uint64_t status;
        bool holds;
        bool no_change_time;
    } rows[] = {
        {"FAT: two seconds, no change time", fat, fat, true, true},
        {"whole seconds, a change time kept", fat + second, fat + 40 * second, true, false},
        {"the source's own time", source, source + 7, false, false},
        {"digits below a second", fat + 1, fat + 1, false, true},
        {"two seconds before", fat - second, fat - second, false, true},
        {"later than its source", fat + 2 * second, fat + 2 * second, false, true},
        {"no time", 0, 0, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        qzsysfile::qzfile_times copy;
        copy.write = row.write;
        copy.status = row.status;
        // The change time is the later of status and write, as a file system would report it.
        copy.change = row.status > row.write ? row.status : row.write;
        // Seeded with the opposite of the expected value, so the check below proves that
        // HoldsSourceTimeCoarsely writes the flag and does not just leave it as it was.
        bool no_change_time = !row.no_change_time;
        EXPECT_EQ(HoldsSourceTimeCoarsely(copy, source, no_change_time), row.holds);
        EXPECT_EQ(no_change_time, row.no_change_time);
    }
}

// `made` makes a path and notes every level of it, cutting back at each last '/'. For "/t/a/b/c"
// that notes /t/a/b/c, /t/a/b, /t/a and /t, then stops when the part is empty. Only noted folders
// with nothing left inside are removed. /t stays because /t/d/e holds a file. /u goes entirely,
// because everything under it is empty.
TEST(RemoveEmptyFolders, RemovesEmptyTreesAndKeepsFoldersWithFiles)
{
    const std::string dir = qztest::MakeTempDir("remove_empty");
    // Made by the run, as GetOutputFolder makes them.
    auto made = [&](const std::string& rel) {
        fs::create_directories(dir + rel);
        for (std::string part = rel; part.size() > 1; part = part.substr(0, part.rfind('/')))
            NoteCreatedFolder(qzpath((dir + part).c_str()));
    };
    made("/t/a/b/c");
    made("/t/d/e");
    made("/t/f");
    std::ofstream(dir + "/t/d/e/keep.txt") << "k";
    RemoveEmptyFolders(qzstring((dir + "/t/").c_str()));
    EXPECT_FALSE(fs::exists(dir + "/t/a"));
    EXPECT_FALSE(fs::exists(dir + "/t/f"));
    EXPECT_TRUE(fs::exists(dir + "/t/d/e/keep.txt"));

    made("/u/a/b");
    RemoveEmptyFolders(qzstring((dir + "/u/").c_str()));
    EXPECT_FALSE(fs::exists(dir + "/u"));
    fs::remove_all(dir);
}

// Folders that were there before the run stay, empty or not, and so does
// every folder above them.
TEST(RemoveEmptyFolders, KeepsFoldersTheRunDidNotMake)
{
    // Only the "new" levels are noted, one of them with a trailing slash. The unnoted "old" tree
    // stays although it is empty, and /v stays although it was not noted either.
    const std::string dir = qztest::MakeTempDir("remove_empty_kept");
    fs::create_directories(dir + "/v/old/older");
    fs::create_directories(dir + "/v/new/newer");
    for (const char* rel : {"/v/new", "/v/new/newer/"})
        NoteCreatedFolder(qzpath((dir + rel).c_str()));
    RemoveEmptyFolders(qzstring((dir + "/v/").c_str()));
    EXPECT_FALSE(fs::exists(dir + "/v/new"));
    EXPECT_TRUE(fs::is_directory(dir + "/v/old/older"));
    EXPECT_TRUE(fs::is_directory(dir + "/v"));
    fs::remove_all(dir);
}

using qztest::ReplaceSource;

// One run of the converter over dir/in/ into dir/out/o/, copying "txt".
qztest::converter_result RunCopies(const std::string& dir)
{
    // Writes the config as a text file in dir and runs the whole converter on it, returning that
    // run's printed output for the checks.
    qz_config c;
    c.base_output_folder = qzstring((dir + "/out/").c_str());
    qz_config_folderpair& p = c.folder_pairs.Push(qz_config_folderpair{});
    p.input_folder = qzstring((dir + "/in/").c_str());
    p.output_folder = qzstring("o/");
    p.file_types.Push(qzstring("txt"));
    EXPECT_TRUE(qz2file::SaveText(qzpath((dir + "/config.qzc").c_str()), {&qz_config::GetTypeDescriptor(), &c}));
    return qztest::RunConverter(dir, {"config.qzc"});
}

TEST(CopyRoad, SourceReplacedWhileCopiedIsCopiedAgainNextRun)
{
    const std::string dir = qztest::MakeTempDir("copy_road");
    const std::string log = qztest::UseFreshLogFile("copy_road_log");
    qztest::WriteFileText(dir + "/in/a.txt", "old bytes");
    fs::create_directories(dir + "/out/o");
    const qzpath source((dir + "/in/a.txt").c_str());
    const qzpath destination((dir + "/out/o/a.txt").c_str());

    // The listing is taken before the copy. CopyIntoOutput then answers times from it, as
    // outputs.GetLastWriteTime shows.
    qzfolder_listing outputs;
    ListOutputFolder(outputs, qzpath((dir + "/out/o/").c_str()));
    qztest::source_replacement r{dir + "/in/a.txt", "new bytes, replaced while the old ones were copied"};
    // The hook replaces the source while the copy is in progress. The destination keeps the old
    // bytes but is stamped older than the new source, so the next run copies the file again.
    ASSERT_TRUE(CopyIntoOutput(outputs, source, destination, {}, ReplaceSource, &r));
    EXPECT_NE(qztest::ReadText(log).find("  (file '" + dir +
                                         "/in/a.txt' changed while it was copied: it is copied "
                                         "again next run)\n"),
              std::string::npos)
        << qztest::ReadText(log);
    EXPECT_EQ(qztest::ReadText(dir + "/out/o/a.txt"), "old bytes");
    EXPECT_LT(outputs.GetLastWriteTime(destination), qzsysfile::GetLastWriteTime(source));

    // The second run finds the stamped destination out of date and copies the replaced bytes, with
    // no error.
    const qztest::converter_result next = RunCopies(dir);
    EXPECT_NE(next.output.find("  1 files copied\n"), std::string::npos) << next.output;
    EXPECT_NE(next.output.find("  0 errors\n"), std::string::npos) << next.output;
    EXPECT_EQ(qztest::ReadText(dir + "/out/o/a.txt"), r.bytes);
    fs::remove_all(dir);
    fs::remove_all(fs::path(log).parent_path());
}

TEST(CopyRoad, OneListingAnswersAsTheFileLayerWould)
{
    const std::string dir = qztest::MakeTempDir("copy_listing");
    // The child exits at once and is reaped, so its pid names a process that no longer runs. A
    // temporary file carrying that pid counts as stale. Pid 1 always names a running process, so
    // the second temporary file is left alone.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    qztest::WriteFileText(dir + "/in/zz_newer.txt", "source");
    qztest::WriteFileText(dir + "/in/same.txt", "source");
    qztest::WriteFileText(dir + "/in/fresh.txt", "source");
    // A copy under another case that is newer than its source is found (an
    // error, as without the listing); one of equal time is up to date.
    qztest::WriteFileText(dir + "/out/o/ZZ_NEWER.TXT", "edited copy");
    // Both the access and the write time are set to 4000000000 s, far later than the source's, so
    // the destination reads as newer than its source.
    const struct timespec future[2] = {{4000000000, 0}, {4000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/out/o/ZZ_NEWER.TXT").c_str(), future, 0), 0);
    // A copy with the same write time under another letter case counts as up to date. No
    // lower-case "same.txt" is added beside it.
    ASSERT_TRUE(qzsysfile::CopyFile(qzpath((dir + "/in/same.txt").c_str()), qzpath((dir + "/out/o/Same.Txt").c_str())));
    // Left by a run killed while writing, and by one that still runs.
    const std::string stale = dir + "/out/o/.fresh.txt." + std::to_string(child) + ".0.tmp";
    qztest::WriteFileText(stale, "half a file");
    qztest::WriteFileText(dir + "/out/o/.fresh.txt.1.0.tmp", "being written");

    // One run must report the newer destination as an error and leave its bytes, remove only the
    // stale temporary file, and copy fresh.txt alone.
    const qztest::converter_result r = RunCopies(dir);
    EXPECT_NE(r.output.find("(destination file '" + dir + "/out/o/zz_newer.txt' is newer than '" + dir +
                            "/in/zz_newer.txt'. errors=1)\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("  (removed '" + stale + "', left by a run that ended while writing it)\n"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(dir + "/out/o/.fresh.txt.1.0.tmp"));
    EXPECT_EQ(qztest::ReadText(dir + "/out/o/ZZ_NEWER.TXT"), "edited copy");
    EXPECT_NE(r.output.find("  1 files copied\n"), std::string::npos) << r.output;  // fresh.txt
    EXPECT_EQ(qztest::ReadText(dir + "/out/o/fresh.txt"), "source");
    EXPECT_EQ(qztest::ReadText(dir + "/out/o/Same.Txt"), "source");
    EXPECT_FALSE(fs::exists(dir + "/out/o/same.txt"));
    fs::remove_all(dir);
}

// The run's own files are known by their names (ASCII case aside) and by
// the identity of their folder, whatever spelling or link reaches it.
TEST(RunOwnFiles, AreKnownByNameAndByTheirFoldersIdentity)
{
    // The list files count as the run's own only in the base output folder, matched without regard
    // to letter case, "./" or a link to that folder. The lock file counts in the base and bundle
    // folders. A subfolder, another folder or a longer name does not count, and neither does a
    // folder that does not exist.
    const std::string dir = qztest::MakeTempDir("run_own_files");
    for (const char* folder : {"/base/sub", "/bundles", "/other"})
        fs::create_directories(dir + folder);
    fs::create_directory_symlink(dir + "/base", dir + "/alias");
    qz_config config;
    config.base_output_folder = qzstring((dir + "/base/").c_str());
    config.base_output_folder_file_bundles = qzstring((dir + "/bundles/").c_str());
    const struct {
        const char* path;
        bool own;
    } rows[] = {
        {"/base/pois.tpi", true},
        {"/base/pois.tpi.txt", true},
        {"/base/content_converter.lock", true},
        {"/base/POIS.TPI", true},
        {"/base/./pois.tpi", true},
        {"/alias/pois.tpi", true},
        {"/bundles/content_converter.lock", true},
        {"/bundles/pois.tpi", false},  // the lists go to the base output folder only
        {"/base/sub/pois.tpi", false},
        {"/other/pois.tpi", false},
        {"/other/content_converter.lock", false},
        {"/base/a.tpi", false},
        {"/base/pois.tpi.bak", false},
        {"/missing/pois.tpi", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(IsRunOwnFile(config, qzpath((dir + row.path).c_str())), row.own) << row.path;

    vecn<qzpath> names;
    for (const char* name : {"a.tpi", "content_converter.lock", "Pois.Tpi.txt", "pois.tpi", "readme.txt"})
        names.Push(qzpath(name));
    // An unfiltered copy of the names is kept for the check in a folder where nothing is the run's
    // own.
    vecn<qzpath> elsewhere = names;
    // In the base folder, the lock file and both list names are dropped, whatever their letter
    // case. The two names that remain keep their order.
    LeaveOutRunFiles(config, qzpath((dir + "/base/").c_str()), names);
    ASSERT_EQ(names.Count(), 2u);
    EXPECT_EQ(Str(names[0]), "a.tpi");
    EXPECT_EQ(Str(names[1]), "readme.txt");
    LeaveOutRunFiles(config, qzpath((dir + "/other/").c_str()), elsewhere);
    EXPECT_EQ(elsewhere.Count(), 5u);
    fs::remove_all(dir);
}

}  // namespace
