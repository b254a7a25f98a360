// Points-of-interest lists: defaults, both file forms and the merge.
#include "scenery/qzpoi.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/qzplatform_fs.h"
#include "property/qz2file.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"

namespace fs = std::filesystem;

namespace {

// Pairs the list with its type descriptor so the property-file loader can fill its fields by name.
// Every load in these tests goes through this pair.
qzproperty_pair Root(qzsimulator_poi_infos& list)
{
    return {&qzsimulator_poi_infos::GetTypeDescriptor(), &list};
}

// Reads a file of either form from disk and returns the loader's result, so a missing or malformed
// file shows up as false.
bool Load(const qzpath& path, qzsimulator_poi_infos& list)
{
    qz2file file;
    return file.LoadFile(path, Root(list), qzstring8u());
}

// Copies each char of `text` into a byte buffer and loads from memory, so nothing touches the file
// system. The path "t.tpi" is only passed alongside the bytes.
bool LoadText(const std::string& text, qzsimulator_poi_infos& list)
{
    vecn<uint8_t> bytes;
    for (char c : text)
        bytes.Push(static_cast<uint8_t>(c));
    qz2file file;
    return file.LoadFromMemory(bytes, qzpath("t.tpi"), Root(list), qzstring8u());
}

// Fixes type "airport" and country "CH" so that only name, display name and position differ
// between the entries the tests compare.
qzsimulator_poi_info Poi(const char* name, const char16_t* display, double x, double y)
{
    qzsimulator_poi_info p;
    p.name = qzstring8u(name);
    p.display_name = qzstring(display);
    p.type = qzstring8u("airport");
    p.country_code = qzstring8u("CH");
    p.position = qzvector2d{x, y};
    return p;
}

// The first POI sets only `name`, so display_name and both position coordinates must keep their
// defaults. A root with no `pois` list at all loads as an empty list rather than failing.
TEST(QzPoi, MissingPropertiesKeepTheirDefaults)
{
    qzsimulator_poi_infos list;
    ASSERT_TRUE(LoadText("<[file][][]\n<[qzsimulator_poi_infos][][]\n<[list_qzsimulator_poi_info][pois][]\n"
                         "<[qzsimulator_poi_info][element][0]\n<[string8u][name][LSZH]>\n>\n>\n>\n>\n",
                         list));
    ASSERT_EQ(list.pois.Count(), 1u);
    EXPECT_EQ(list.pois[0].name, "LSZH");
    EXPECT_TRUE(list.pois[0].display_name.IsEmpty());
    EXPECT_EQ(list.pois[0].position.x, 0.0);
    EXPECT_EQ(list.pois[0].position.y, 0.0);

    qzsimulator_poi_infos none;
    ASSERT_TRUE(LoadText("<[file][][]\n<[qzsimulator_poi_infos][][]\n>\n>\n", none));
    EXPECT_EQ(none.pois.Count(), 0u);
}

TEST(QzPoi, BothFormsKeepEveryFieldAndWideNames)
{
    const std::string dir = qztest::MakeTempDir("qzpoi_forms");
    qzsimulator_poi_infos list;
    list.pois.Push(Poi("LSZH", u"Z\u00fcrich \u6771\u4eac", 8.5491, 47.4582));
    list.pois.Push(Poi("LSGG", u"Gen\u00e8ve", 6.1092, 46.2381));
    // The first pass writes the binary form ("l.tpi"), the second the text form ("l.tpi.txt").
    // Both are read back through the same Load, which is not told which form it gets.
    for (bool text : {false, true}) {
        const qzpath path((dir + (text ? "/l.tpi.txt" : "/l.tpi")).c_str());
        ASSERT_TRUE(SavePoiInfos(list, path, text));
        qzsimulator_poi_infos back;
        ASSERT_TRUE(Load(path, back)) << text;
        ASSERT_EQ(back.pois.Count(), 2u);
        // The text form keeps every 16-bit unit; the binary form stores 8-bit
        // strings, so only Latin-1 survives it.
        const qzstring expected(text ? u"Z\u00fcrich \u6771\u4eac" : u"Z\u00fcrich ??");
        EXPECT_TRUE(back.pois[0].display_name == expected) << text;
        EXPECT_TRUE(back.pois[1].display_name == list.pois[1].display_name) << text;
        EXPECT_EQ(back.pois[1].country_code, "CH");
        EXPECT_EQ(back.pois[1].type, "airport");
        EXPECT_DOUBLE_EQ(back.pois[0].position.x, 8.5491);
        EXPECT_DOUBLE_EQ(back.pois[1].position.y, 46.2381);
    }
    fs::remove_all(dir);
}

TEST(QzPoi, MergeKeepsOrderAndDuplicatesAndSkipsBadLists)
{
    const std::string dir = qztest::MakeTempDir("qzpoi_merge");
    qzsimulator_poi_infos a, b;
    a.pois.Push(Poi("A", u"a", 1, 2));
    a.pois.Push(Poi("B", u"b", 3, 4));
    b.pois.Push(Poi("A", u"a", 1, 2));
    fs::create_directories(dir + "/in/x/y");
    fs::create_directories(dir + "/in/1/2/3/4/5");
    ASSERT_TRUE(SavePoiInfos(a, qzpath((dir + "/in/a.tpi").c_str()), false));
    // b.tpi is saved in the text form but still ends in ".tpi", so the merge reads both forms
    // under one extension.
    ASSERT_TRUE(SavePoiInfos(b, qzpath((dir + "/in/x/y/b.tpi").c_str()), true));
    ASSERT_TRUE(SavePoiInfos(b, qzpath((dir + "/in/1/2/3/4/5/too_deep.tpi").c_str()), false));
    // "garbage" is a list in neither form; the merge skips it and still takes the other lists.
    std::ofstream(dir + "/in/x/broken.tpi") << "garbage";

    qzsimulator_poi_infos merged;
    // Expects 3 POIs: two from in/a.tpi and one from in/x/y/b.tpi. too_deep.tpi, five folders
    // down, is not reached. The repeated "A" stays twice, a.tpi's entries first.
    AppendPoiLists(qzpath((dir + "/in").c_str()), merged);
    ASSERT_EQ(merged.pois.Count(), 3u);
    EXPECT_EQ(merged.pois[0].name, "A");
    EXPECT_EQ(merged.pois[1].name, "B");
    EXPECT_EQ(merged.pois[2].name, "A");

    const std::string out = dir + "/out/";
    fs::create_directories(out);
    qzconversion_counters counters;
    const qzconversion_context context{&counters};
    // Writes both pois.tpi and pois.tpi.txt into `out`, whose trailing '/' is kept in every call
    // here. Each file is loaded back with all 3 entries.
    ASSERT_TRUE(WriteMergedPois(merged, qzstring(out.c_str()), context));
    qzsimulator_poi_infos binary, text;
    ASSERT_TRUE(Load(qzpath((out + "pois.tpi").c_str()), binary));
    ASSERT_TRUE(Load(qzpath((out + "pois.tpi.txt").c_str()), text));
    EXPECT_EQ(binary.pois.Count(), 3u);
    EXPECT_EQ(text.pois.Count(), 3u);

    // Nothing to merge: neither file is written.
    const std::string empty_out = dir + "/empty/";
    fs::create_directories(empty_out);
    // An empty list still returns true, writes no file and counts no error.
    ASSERT_TRUE(WriteMergedPois(qzsimulator_poi_infos{}, qzstring(empty_out.c_str()), context));
    EXPECT_TRUE(fs::is_empty(empty_out));
    EXPECT_EQ(counters.errors.load(), 0u);
    fs::remove_all(dir);
}

// The caller leaves out files as well as folders: a list that a run wrote
// into the folder itself is not merged again.
TEST(QzPoi, MergeLeavesOutTheFilesAndFoldersTheCallerNames)
{
    const std::string dir = qztest::MakeTempDir("qzpoi_left_out");
    qzsimulator_poi_infos a;
    a.pois.Push(Poi("A", u"a", 1, 2));
    // Four copies of a one-POI list. The predicate names the file in/merged.tpi and the folder
    // in/out/, leaving in/a.tpi and in/sub/a.tpi to be read.
    for (const char* file : {"/in/a.tpi", "/in/merged.tpi", "/in/out/a.tpi", "/in/sub/a.tpi"}) {
        fs::create_directories(fs::path(dir + file).parent_path());
        ASSERT_TRUE(SavePoiInfos(a, qzpath((dir + file).c_str()), false)) << file;
    }
    const std::string merged_file = dir + "/in/merged.tpi";
    const std::string out_folder = dir + "/in/out/";
    qzsimulator_poi_infos merged;
    AppendPoiLists(qzpath((dir + "/in").c_str()), merged, [&](const qzpath& path) {
        const std::string p(path.ToString8u().View());
        // Folders reach the predicate with a trailing '/' and files without one, so it compares
        // against exactly those strings.
        return p == merged_file || p == out_folder;
    });
    EXPECT_EQ(merged.pois.Count(), 2u);  // in/a.tpi and in/sub/a.tpi
    fs::remove_all(dir);
}

// A folder that cannot be listed is told apart from an empty one: the
// caller learns which, unless it leaves that folder out anyway.
TEST(QzPoi, MergeTellsTheFoldersThatCannotBeListed)
{
    const std::string dir = qztest::MakeTempDir("qzpoi_unlisted");
    qzsimulator_poi_infos a;
    a.pois.Push(Poi("A", u"a", 1, 2));
    for (const char* file : {"/in/a.tpi", "/in/sub/a.tpi", "/in/out/a.tpi"}) {
        fs::create_directories(fs::path(dir + file).parent_path());
        ASSERT_TRUE(SavePoiInfos(a, qzpath((dir + file).c_str()), false)) << file;
    }
    for (const char* refused : {"/in/sub", "/in/out"}) {
        SCOPED_TRACE(refused);
        // The platform hook makes listing this one folder fail with EMFILE. It is cleared with an
        // empty path and 0 before any expectation, so no later listing is left failing.
        qzplatform::FailListingsForTest(dir + refused, EMFILE);
        qzsimulator_poi_infos merged;
        vecn<qzsysfile::qzlisting_failure> not_listed;
        AppendPoiLists(
            qzpath((dir + "/in").c_str()), merged,
            [&](const qzpath& path) { return std::string(path.ToString8u().View()) == dir + "/in/out/"; }, {},
            &not_listed);
        qzplatform::FailListingsForTest("", 0);
        // For in/sub, only in/a.tpi is read (1 POI) and in/sub/ is reported with its errno. For
        // in/out, the predicate excludes the folder before it is listed, so nothing is reported
        // and both other files give 2.
        EXPECT_EQ(merged.pois.Count(), refused == std::string("/in/sub") ? 1u : 2u);
        if (refused == std::string("/in/sub")) {
            ASSERT_EQ(not_listed.Count(), 1u);
            EXPECT_EQ(std::string(not_listed[0].folder.ToString8u().View()), dir + "/in/sub/");
            EXPECT_EQ(not_listed[0].error, EMFILE);
        } else {
            EXPECT_EQ(not_listed.Count(), 0u);  // the caller's own output folder
        }
    }
    fs::remove_all(dir);
}

// A directory named pois.tpi blocks the binary write. errors starts at 4 to show that the failure
// adds exactly one and that the log prints the new total, 5. The text file is still written and
// loads its one POI, and the blocking directory is left in place.
TEST(QzPoi, FailedWriteIsCountedAndTheOtherFileStillWritten)
{
    const std::string dir = qztest::MakeTempDir("qzpoi_blocked");
    const std::string out = dir + "/out/";
    fs::create_directories(out + "pois.tpi");
    qzsimulator_poi_infos merged;
    merged.pois.Push(Poi("LSZH", u"Z\u00fcrich", 8.5, 47.5));
    qzconversion_counters counters;
    counters.errors = 4;
    const std::string log = qztest::UseFreshLogFile("qzpoi_blocked_log");
    EXPECT_FALSE(WriteMergedPois(merged, qzstring(out.c_str()), qzconversion_context{&counters}));
    EXPECT_EQ(counters.errors.load(), 5u);
    const std::string text = qztest::ReadText(log);
    const std::string line = "ERROR:  (cannot write file '" + out + "pois.tpi': is a directory. errors=5)\n";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find("pois.tpi.txt'"), std::string::npos) << text;
    EXPECT_TRUE(fs::is_directory(out + "pois.tpi"));
    qzsimulator_poi_infos back;
    ASSERT_TRUE(Load(qzpath((out + "pois.tpi.txt").c_str()), back));
    EXPECT_EQ(back.pois.Count(), 1u);
    fs::remove_all(dir);
}

// A text copy that cannot be written says why: here the file size limit of
// the process, which the compressed list stays below.
TEST(QzPoi, AFailedTextCopyIsCountedWithItsReason)
{
    const std::string dir = qztest::MakeTempDir("qzpoi_size_limit");
    const std::string out = dir + "/out/";
    fs::create_directories(out);
    qzsimulator_poi_infos merged;
    for (int i = 0; i < 100; ++i)
        merged.pois.Push(Poi("LSZH", u"Z\u00fcrich", 8.5, 47.5));
    const std::string log = qztest::UseFreshLogFile("qzpoi_size_limit_log");
    // Only the child gets the file-size limit and the ignored SIGXFSZ, so the test process keeps
    // its own limits. The exit code carries the result: 0 for true, 1 for false, 2 if the limit
    // could not be set.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Over the limit a write fails with EFBIG instead of a signal.
        std::signal(SIGXFSZ, SIG_IGN);
        // A 4096-byte limit lets the compressed pois.tpi be written while the text copy of 100
        // identical POIs exceeds it. The text write then fails with EFBIG, logged as "file too
        // large" with errors=1 from fresh counters.
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(2);
        qzconversion_counters counters;
        // _exit skips the atexit handlers and the test framework's teardown that the child
        // inherited from the parent.
        _exit(WriteMergedPois(merged, qzstring(out.c_str()), qzconversion_context{&counters}) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(fs::exists(out + "pois.tpi"));
    const std::string text = qztest::ReadText(log);
    EXPECT_NE(text.find("ERROR:  (cannot write file '" + out + "pois.tpi.txt': file too large. errors=1)\n"),
              std::string::npos)
        << text;
    fs::remove_all(dir);
}

}  // namespace
