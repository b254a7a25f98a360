// Sources that meet in one destination across folders and pairs, output
// folders that are other pairs' input folders, and output folders that two
// runs share, through the built program: one source is written, on every
// run and any number of threads, every other one is named in a counted
// line, and nothing an author wrote is deleted.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/qzplatform_fs.h"
#include "tests/converter/converter_run.h"
#include "tests/converter/poi_fixture.h"
#include "tests/converter/poi_fixture_images.h"
#include "tests/support/digest.h"
#include "tests/support/paths.h"
#include "tests/support/text.h"
#include "tests/texture/qzimage_fixtures.h"

namespace fs = std::filesystem;

namespace qzclaims_test {

using qztest::Has;

std::string FileTextOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file layer finds names ignoring ASCII case, so a destination lands in
// the output folder of the case made first: the path below root of the file
// that rel (written in any case) names, or rel when there is none.
std::string FoundIgnoringCase(const std::string& root, const std::string& rel)
{
    std::string found;
    size_t pos = 0;
    while (pos <= rel.size()) {
        size_t end = rel.find('/', pos);
        if (end == std::string::npos)
            end = rel.size();
        const std::string name = rel.substr(pos, end - pos);
        std::string take = name;
        std::error_code ec;
        if (!fs::exists(root + "/" + found + name, ec)) {
            std::set<std::string> sorted;
            for (const fs::directory_entry& e : fs::directory_iterator(root + "/" + found, ec))
                sorted.insert(e.path().filename().string());
            for (const std::string& candidate : sorted) {
                if (candidate.size() == name.size() &&
                    std::equal(candidate.begin(), candidate.end(), name.begin(),
                               [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
                    take = candidate;
                    break;
                }
            }
        }
        found += take;
        if (end == rel.size())
            break;
        found += "/";
        pos = end + 1;
    }
    return found;
}

// One folder pair as the tests write it into a configuration.
struct pair_spec {
    std::string input;   // relative to the test folder, ending in '/'
    std::string output;  // output_folder
    std::string type = "default";
    std::string file_types = "txt";
    bool use_last_folder = false;
    bool textures = false;  // a texture entry for every "tga" and "png"
    bool summary = false;   // "write_object_summary"
};

std::string PairLines(const pair_spec& p, size_t index)
{
    std::string s = "<[qz_config_folderpair][element][" + std::to_string(index) + "]\n";
    s += "<[string8][input_folder][./" + p.input + "]>\n<[string8][output_folder][" + p.output + "]>\n";
    s += "<[string8][type][" + p.type + "]>\n<[list_string8][file_types][" + p.file_types + "]>\n";
    if (p.use_last_folder)
        s += "<[bool][use_last_folder_as_output][true]>\n";
    if (p.summary)
        s += "<[qz_config_geometry_settings][geometry_settings][]\n<[bool][write_object_summary][true]>\n>\n";
    if (p.textures) {
        s += "<[list_qz_config_texture_settings][texture_settings][]\n<[qz_config_texture_settings][element][0]\n"
             "<[list_string8][regex][\".*\\.(tga|png)\"]>\n"
             "<[string8u][type][ttx_dxt]>\n<[bool][mipmaps][false]>\n>\n>\n";
    }
    return s + ">\n";
}

std::string ConfigText(const std::vector<pair_spec>& pairs, const std::string& top_lines = "")
{
    std::string s = "<[file][][]\n<[qz_config][][]\n<[string8][base_output_folder][./out/]>\n" + top_lines +
                    "<[list_qz_config_folderpair][folder_pairs][]\n";
    for (size_t i = 0; i < pairs.size(); ++i)
        s += PairLines(pairs[i], i);
    return s + ">\n>\n>\n";
}

// The counted lines of a run (those that quote "errors="), without their
// counts and in sorted order: what a run refused, whatever order its jobs
// finished in.
std::multiset<std::string> CountedLines(const std::string& messages)
{
    std::multiset<std::string> out;
    size_t pos = 0;
    while (pos < messages.size()) {
        size_t end = messages.find('\n', pos);
        if (end == std::string::npos)
            end = messages.size();
        std::string line = messages.substr(pos, end - pos);
        const size_t count = line.find("errors=");
        if (count != std::string::npos)
            out.insert(line.substr(0, count));
        pos = end + 1;
    }
    return out;
}

// The files below a folder with their bytes (text copies) or sizes.
std::map<std::string, std::string> TreeOf(const std::string& root)
{
    std::map<std::string, std::string> out;
    if (!fs::exists(root))
        return out;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file())
            continue;
        const std::string rel = fs::relative(e.path(), root).string();
        const std::string bytes = FileTextOf(e.path().string());
        out[rel] = e.path().extension() == ".txt" ? bytes : std::to_string(std::hash<std::string>{}(bytes));
    }
    return out;
}

// Runs with the process on `cpus` CPUs (the first of its mask; 0: all),
// which the run reads as its hardware threads.
class ScopedCpus {
 public:
    explicit ScopedCpus(unsigned cpus)
    {
        CPU_ZERO(&saved_);
        if (cpus == 0 || sched_getaffinity(0, sizeof saved_, &saved_) != 0)
            return;
        cpu_set_t fewer;
        CPU_ZERO(&fewer);
        unsigned taken = 0;
        for (int c = 0; c < CPU_SETSIZE && taken < cpus; ++c) {
            if (CPU_ISSET(c, &saved_)) {
                CPU_SET(c, &fewer);
                ++taken;
            }
        }
        active_ = sched_setaffinity(0, sizeof fewer, &fewer) == 0;
    }
    ~ScopedCpus()
    {
        if (active_)
            sched_setaffinity(0, sizeof saved_, &saved_);
    }
    ScopedCpus(const ScopedCpus&) = delete;
    ScopedCpus& operator=(const ScopedCpus&) = delete;

 private:
    cpu_set_t saved_;
    bool active_ = false;
};

class DestinationClaimsRun : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("destination_claims_run"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string S(const std::string& rel) const { return dir_ + "/" + rel; }

    qztest::converter_result Run(const std::string& workdir = {}) const
    {
        qztest::converter_result result = qztest::RunConverter(workdir.empty() ? dir_ : workdir, {});
        result.output = qztest::MessageText(result.output);
        return result;
    }

    void WriteConfig(const std::vector<pair_spec>& pairs, const std::string& top_lines = "") const
    {
        qztest::WriteFileText(S("content_converter_config.qzc"), ConfigText(pairs, top_lines));
    }

    // Gives every file below rel one write time, as a copy of a tree does.
    void SameTimes(const std::string& rel) const
    {
        const fs::file_time_type when = fs::file_time_type::clock::now() - std::chrono::hours(1);
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(S(rel))) {
            if (e.is_regular_file())
                fs::last_write_time(e.path(), when);
        }
    }

    std::string dir_;
};

// Two sources of one destination, from two folders or two pairs: the first
// in pair order, then walk order, is written on every run, and the other is
// named with it in a counted line, whatever the write times say.
TEST_F(DestinationClaimsRun, TheFirstSourceOfASharedDestinationIsWrittenAndTheOtherCounted)
{
    struct row {
        const char* name;
        std::vector<pair_spec> pairs;
        std::vector<std::pair<std::string, std::string>> files;  // path, text
        std::string destination;                                 // below out/
        std::string written;                                     // its text
        std::string line;                                        // the counted line, less its count
    };
    const std::vector<row> rows = {
        {"folders differing in case",
         {{"in/", "conv/"}},
         {{"in/Sub/f.txt", "one"}, {"in/sub/f.txt", "two"}},
         "conv/Sub/f.txt",  // the folder of the first source
         "one",
         "(files './in/Sub/f.txt' and './in/sub/f.txt' both write './out/conv/sub/f.txt': the second is left alone. "},
        {"two pairs on one output folder",
         {{"in/", "conv/"}, {"in2/", "conv/"}},
         {{"in/n.txt", "first"}, {"in2/n.txt", "second"}},
         "conv/n.txt",
         "first",
         "(files './in/n.txt' and './in2/n.txt' both write './out/conv/n.txt': the second is left alone. "},
        {"last folders of one name",
         {{"in/", "o/", "default", "txt", true}},
         {{"in/a/sub/n.txt", "A"}, {"in/b/sub/n.txt", "B"}},
         "o/sub/n.txt",
         "A",
         "(files './in/a/sub/n.txt' and './in/b/sub/n.txt' both write './out/o/sub/n.txt': the second is left "
         "alone. "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        for (int fresh = 0; fresh < 3; ++fresh) {
            fs::remove_all(S("in")), fs::remove_all(S("in2")), fs::remove_all(S("out"));
            for (const auto& [path, text] : r.files)
                qztest::WriteFileText(S(path), text);
            SameTimes("in");
            if (fs::exists(S("in2")))
                SameTimes("in2");
            WriteConfig(r.pairs);
            for (int rerun = 0; rerun < 2; ++rerun) {
                const qztest::converter_result run = Run();
                ASSERT_EQ(run.exit_code, 0) << run.output;
                EXPECT_EQ(FileTextOf(S("out/" + r.destination)), r.written) << run.output;
                EXPECT_EQ(CountedLines(run.output), std::multiset<std::string>{r.line}) << run.output;
                EXPECT_TRUE(Has(run.output, "  1 errors\n")) << run.output;
            }
        }
    }
}

// Images meet in one texture the same way.
TEST_F(DestinationClaimsRun, ImagesOfFoldersDifferingInCaseMakeOneTextureAndOneCountedLine)
{
    qztest::WriteFileText(S("in/Sub/t.tga"), qztest::MakeTga(4, 4));
    qztest::WriteFileText(S("in/sub/t.tga"), qztest::MakeTga(8, 8));
    pair_spec pair{"in/", "conv/", "default", "tga"};
    pair.textures = true;
    WriteConfig({pair});
    for (int run_index = 0; run_index < 3; ++run_index) {
        fs::remove_all(S("out"));
        const qztest::converter_result run = Run();
        ASSERT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(CountedLines(run.output),
                  std::multiset<std::string>{"(files './in/Sub/t.tga' and './in/sub/t.tga' both write "
                                             "'./out/conv/sub/t.ttx': the second is left alone. "})
            << run.output;
        EXPECT_TRUE(Has(run.output, "  1 textures copied\n")) << run.output;
    }
}

// A poi place whose output folder is a folder another pair reads is
// refused with a counted line, and that pair's sources stay; a place whose
// output folder holds other pairs' outputs deletes only what is named after
// its own files.
TEST_F(DestinationClaimsRun, APoiPlaceDeletesNoSourceAndNoOtherPairsOutput)
{
    const std::string definition = "<[file][][]\n<[qzsimulator_scenery_place][][]\n<[string8u][icao][LSZH]>\n>\n>\n";
    struct row {
        const char* name;
        std::string poi_output;  // of the poi pair, from ./out/
        std::string line;        // the counted line, less its count (empty: none)
        std::vector<std::string> kept;
    };
    const std::vector<row> rows = {
        {"into a pair's input folder",
         "../src/",
         "(output folder of poi folder './poi/' is './out/../src/', which the folder pair of input folder "
         "'./src/' reads. ",
         {"src/other.tsc", "src/lights.tll", "out/conv/other.tsc", "out/conv/lights.tll"}},
        {"into a folder below a pair's input folder",
         "../src/deeper/",
         "(output folder of poi folder './poi/' is './out/../src/deeper/', which the folder pair of input folder "
         "'./src/' reads. ",
         {"src/deeper/old.tsc", "src/other.tsc"}},
        {"into another pair's output folder", "conv/", "", {"out/conv/other.tsc", "out/conv/lights.tll"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(S("src")), fs::remove_all(S("poi")), fs::remove_all(S("out"));
        qztest::WriteFileText(S("src/other.tsc"), "other place");
        qztest::WriteFileText(S("src/lights.tll"), "lights");
        qztest::WriteFileText(S("src/deeper/old.tsc"), "deeper place");
        qztest::WriteFileText(S("poi/p.tsc"), definition);
        // The default pair first: its outputs are there when the place is
        // exported.
        WriteConfig({{"src/", "conv/", "default", "tsc tll"}, {"poi/", r.poi_output, "poi", "tsc"}});
        const qztest::converter_result run = Run();
        ASSERT_EQ(run.exit_code, 0) << run.output;
        for (const std::string& kept : r.kept)
            EXPECT_TRUE(fs::exists(S(kept))) << kept << "\n" << run.output;
        if (r.line.empty()) {
            EXPECT_TRUE(CountedLines(run.output).empty()) << run.output;
            EXPECT_TRUE(Has(run.output, "  0 errors\n")) << run.output;
        } else {
            EXPECT_EQ(CountedLines(run.output), std::multiset<std::string>{r.line}) << run.output;
            EXPECT_FALSE(fs::exists(S("src/p.tsl"))) << run.output;
        }
    }
}

// A run whose pair writes outside its base output folder ("../shared/")
// locks that folder too: a second run on it waits, with the lock line.
TEST_F(DestinationClaimsRun, ASecondRunOnAnOutputFolderOutsideTheBaseWaits)
{
    qztest::WriteFileText(S("in/readme.txt"), "read me");
    WriteConfig({{"in/", "../shared/"}});
    fs::create_directories(S("shared"));
    const std::string lock = S("shared/content_converter.lock");
    const int held = qzplatform::LockFile(lock, nullptr);
    ASSERT_GE(held, 0);
    // Let go once the run says it waits, noting what it had written by then.
    bool copied_while_held = true;
    std::thread holder([&] {
        for (int i = 0; i < 5000 && !Has(FileTextOf(S(".converter_stdout")), "waiting for lock file"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        copied_while_held = fs::exists(S("shared/readme.txt"));
        qzplatform::UnlockFile(held, lock);
    });
    const qztest::converter_result result = Run();
    holder.join();
    EXPECT_FALSE(copied_while_held);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const std::string line = "waiting for lock file './out/../shared/content_converter.lock' held by process " +
                             std::to_string(getpid()) + "\n";
    EXPECT_TRUE(Has(result.output, line)) << result.output;
    EXPECT_EQ(FileTextOf(S("shared/readme.txt")), "read me");
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_TRUE(Has(result.output, "  0 errors\n")) << result.output;
}

// The lock of such a folder is the run's: a place bundled from it leaves the
// lock out.
TEST_F(DestinationClaimsRun, APlaceBundledFromALockedFolderLeavesTheLockOut)
{
    qztest::WriteFileText(S("poi/p.tsc"),
                          "<[file][][]\n<[qzsimulator_scenery_place][][]\n<[string8u][icao][LSZH]>\n>\n>\n");
    WriteConfig({{"poi/", "../shared/", "poi", "tsc"}}, "<[string8][base_output_folder_file_bundles][./bundles/]>\n");
    const qztest::converter_result run = Run();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "poi 'shared':  file_bundle='./bundles/shared.tbf'  files=1\n")) << run.output;
    EXPECT_TRUE(fs::exists(S("shared/p.tsl")));
    EXPECT_FALSE(fs::exists(S("shared/content_converter.lock")));
}

// An output folder reached through a link is the folder it links to: the
// run writes each file there for one source, whichever path reaches it.
TEST_F(DestinationClaimsRun, AnOutputFolderReachedThroughALinkIsTheFolderItLinksTo)
{
    struct row {
        const char* name;
        std::vector<pair_spec> pairs;
        std::vector<std::pair<std::string, std::string>> files;  // path, text
        std::string link;                                        // below out/, made before the run
        std::string target;                                      // what it links to, from out/
        std::string destination;                                 // below out/, by its own path
        std::string line;                                        // the counted line, less its count
    };
    const std::vector<row> rows = {
        {"a pair's output folder",
         {{"in/", "a/"}, {"in2/", "b/"}},
         {{"in/n.txt", "first"}, {"in2/n.txt", "second"}},
         "b",
         "a",
         "a/n.txt",
         "(files './in/n.txt' and './in2/n.txt' both write './out/b/n.txt': the second is left alone. "},
        {"a folder below another pair's output folder",
         {{"in/", "a/"}, {"in2/", "b/"}},
         {{"in/sub/n.txt", "first"}, {"in2/n.txt", "second"}},
         "b",
         "a/sub",
         "a/sub/n.txt",
         "(files './in/sub/n.txt' and './in2/n.txt' both write './out/b/n.txt': the second is left alone. "},
        {"the link reached first",
         {{"in/", "b/"}, {"in2/", "a/"}},
         {{"in/n.txt", "first"}, {"in2/n.txt", "second"}},
         "b",
         "a",
         "a/n.txt",
         "(files './in/n.txt' and './in2/n.txt' both write './out/a/n.txt': the second is left alone. "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(S("in")), fs::remove_all(S("in2")), fs::remove_all(S("out"));
        for (const auto& [path, text] : r.files)
            qztest::WriteFileText(S(path), text);
        // Equal times: a source as old as the file it would write.
        SameTimes("in");
        SameTimes("in2");
        fs::create_directories(S("out/" + r.target));
        fs::create_directory_symlink(r.target, S("out/" + r.link));
        WriteConfig(r.pairs);
        for (int rerun = 0; rerun < 2; ++rerun) {
            const qztest::converter_result run = Run();
            ASSERT_EQ(run.exit_code, 0) << run.output;
            EXPECT_EQ(FileTextOf(S("out/" + r.destination)), "first") << run.output;
            EXPECT_EQ(CountedLines(run.output), std::multiset<std::string>{r.line}) << run.output;
            EXPECT_TRUE(Has(run.output, "  1 errors\n")) << run.output;
        }
    }
}

// The text copies and summaries the geometry roads write, a place's text
// copies and the merged points-of-interest text are destinations like any
// other: an author's file that would land on one meets its source, the
// first of the two in pair and walk order is written, and the counted line
// names both, on every run, also once the author's file is saved again.
TEST_F(DestinationClaimsRun, AnAuthorsFileWhereTheRunWritesATextCopyOrSummaryIsCountedOnEveryRun)
{
    const std::string shed = FileTextOf(qztest::SourceDir() + "/examples/content/geometry/shed.tgi");
    const std::string tower = FileTextOf(qztest::SourceDir() + "/examples/objects/tower.tgi");
    const std::string wall = FileTextOf(qztest::SourceDir() + "/examples/objects/metal_wall.png");
    const std::string pois = FileTextOf(qztest::SourceDir() + "/examples/content/pois/airports.tpi");
    const std::string place = "<[file][][]\n<[qzsimulator_scenery_place][][]\n<[string8u][icao][LSZH]>\n>\n>\n";
    struct row {
        const char* name;
        std::vector<pair_spec> pairs;
        std::vector<std::pair<std::string, std::string>> files;  // path, bytes
        std::string author;                                      // the author's file among them
        std::string destination;                                 // below out/
        bool authors_kept;                                       // the destination holds the author's file
        std::string line;                                        // the counted line, less its count
    };
    pair_spec xref{"in/", "objects/", "xref", "tgi png qzi", false, true};
    xref.summary = true;
    const std::vector<row> rows = {
        {"a geometry's text copy",
         {{"in/", "conv/", "default", "tgi txt"}},
         {{"in/shed.tgi", shed}, {"in/shed.qzb.txt", "author"}},
         "in/shed.qzb.txt",
         "conv/shed.qzb.txt",
         false,
         "(files './in/shed.tgi' and './in/shed.qzb.txt' both write './out/conv/shed.qzb.txt': the second is left "
         "alone. "},
        {"the author's file listed first",
         {{"in/", "conv/", "default", "txt tgi"}},
         {{"in/shed.tgi", shed}, {"in/shed.qzb.txt", "author"}},
         "in/shed.qzb.txt",
         "conv/shed.qzb.txt",
         true,
         "(files './in/shed.qzb.txt' and './in/shed.tgi' both write './out/conv/shed.qzb.txt': the second is left "
         "alone. "},
        {"an xref geometry's summary",
         {xref},
         {{"in/tower.tgi", tower}, {"in/metal_wall.png", wall}, {"in/tower.qzi", "author"}},
         "in/tower.qzi",
         "objects/tower.qzi",
         false,
         "(files './in/tower.tgi' and './in/tower.qzi' both write './out/objects/tower.qzi': the second is left "
         "alone. "},
        {"a place's text copy",
         {{"poi/", "places/", "poi", "tsc"}, {"extra/", "places/field/"}},
         {{"poi/field/field.tsc", place}, {"extra/field.tsl.txt", "author"}},
         "extra/field.tsl.txt",
         "places/field/field.tsl.txt",
         false,
         "(files './poi/field/field.tsc' and './extra/field.tsl.txt' both write './out/places/field/field.tsl.txt': "
         "the second is left alone. "},
        {"the merged points-of-interest text",
         {{"in/", "./"}},
         {{"in/pois/airports.tpi", pois}, {"in/pois.tpi.txt", "author"}},
         "in/pois.tpi.txt",
         "pois.tpi.txt",
         false,
         "(files './in/*.tpi' and './in/pois.tpi.txt' both write './out/./pois.tpi.txt': the second is left "
         "alone. "},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        for (const char* top : {"in", "poi", "extra", "out"})
            fs::remove_all(S(top));
        for (const auto& [path, bytes] : r.files)
            qztest::WriteFileText(S(path), bytes);
        WriteConfig(r.pairs, "<[bool][write_text_format][true]>\n");
        for (int rerun = 0; rerun < 3; ++rerun) {
            if (rerun == 2) {
                // Saved again: newer than anything the run wrote.
                fs::last_write_time(S(r.author), fs::file_time_type::clock::now() + std::chrono::hours(1));
            }
            const qztest::converter_result run = Run();
            ASSERT_EQ(run.exit_code, 0) << run.output;
            EXPECT_EQ(CountedLines(run.output), std::multiset<std::string>{r.line}) << run.output;
            EXPECT_TRUE(Has(run.output, "  1 errors\n")) << run.output;
            const std::string written = FileTextOf(S("out/" + r.destination));
            EXPECT_FALSE(written.empty()) << run.output;
            EXPECT_EQ(written == "author", r.authors_kept) << run.output;
        }
    }
}

// Two places of one name whose folders meet in one output folder: the
// first is written whole (its merged geometry, scenery list and
// cultivation, with their text copies), and the second is left alone, its
// definition named with the first's in one counted line, on every run.
TEST_F(DestinationClaimsRun, TheSecondPlaceOfANameInAnOutputFolderIsLeftAlone)
{
    qzpoitest::place_folder field;
    field.wav = false;
    field.text_file = false;
    ASSERT_TRUE(qzpoitest::WritePlaceFolder(S("in/field"), field, qzpoitest::WriteTestPng));
    ASSERT_TRUE(qzpoitest::WritePlaceFolder(S("in2/field"), field, qzpoitest::WriteTestPng));
    pair_spec first{"in/", "places/", "poi", "tsc tgi png qzc", false, true};
    pair_spec second = first;
    second.input = "in2/";
    WriteConfig({first, second}, "<[bool][write_text_format][true]>\n");
    const std::string out = "out/places/e00712n4683_field/";
    for (int rerun = 0; rerun < 2; ++rerun) {
        const qztest::converter_result run = Run();
        ASSERT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(CountedLines(run.output),
                  std::multiset<std::string>{"(files './in/field/field.tsc' and './in2/field/field.tsc' both write "
                                             "'./" +
                                             out + "field.tsl': the second is left alone. "})
            << run.output;
        std::set<std::string> written;
        for (const fs::directory_entry& e : fs::directory_iterator(S(out)))
            written.insert(e.path().filename().string());
        EXPECT_EQ(written, (std::set<std::string>{"field.qzb", "field.toc", "field.toc.txt", "field.tsl",
                                                  "field.tsl.txt", "field_decal.qzb.txt", "field_obj.qzb.txt",
                                                  "field_rwy.qzb.txt", "field_tex.ttx"}))
            << run.output;
    }
}

// The objects of a place: type and geometry.
using place_objects = std::vector<std::pair<const char*, const char*>>;

// Writes the place "rockflat" (its definition and texture) into `folder`,
// one object per entry of `objects` at the fixture's place, and an
// exchange file for each object's geometry into `geometry_folder`; a plant
// in the first gives the place its cultivation. Folders end in '/'.
bool WriteRockflat(const std::string& folder, const place_objects& objects, const std::string& geometry_folder)
{
    fs::create_directories(folder);
    fs::create_directories(geometry_folder);
    qzsimulator_scenery_place place;
    place.sname = qzstring("rockflat");
    place.coordinate_system = qzstring8u("lonlat");
    place.autoheight = false;
    bool ok = true;
    for (size_t i = 0; i < objects.size(); ++i) {
        const std::string geometry = objects[i].second;
        place.objects.Push(qzpoitest::PlaceObject(objects[i].first, geometry, 7.1234 + 0.0002 * i, 46.8391));
        ok = ok && qzpoitest::WritePartScene(geometry_folder + geometry + ".tgi", geometry, "rockflat_tex", 2,
                                             i == 0 ? "plant_type_oak_s800" : nullptr);
    }
    return ok &&
           qz2file::SaveText(qzpath((folder + "rockflat.tsc").c_str()),
                             {&qzsimulator_scenery_place::GetTypeDescriptor(), &place}) &&
           qzpoitest::WriteTestPng(folder + "rockflat_tex.png", 16, 1);
}

// A place whose own geometry file bears the place's name ("rockflat.tgi"
// beside "rockflat.tsc"): the place writes "rockflat.qzb" itself only when
// it merges its three parts, so in every other shape that file is the
// geometry's output and the place converts whole, as places always did. A
// place that merges meets the geometry file in that name: the geometry is
// left alone, named with the place's definition, and the place writes no
// place files. What each run writes is pinned in tests/converter/golden/ (a
// run with QZ_UPDATE_GOLDEN=1 in the environment writes it anew and fails).
TEST_F(DestinationClaimsRun, APlaceWritesItsOwnNameOnlyWhenItMergesItsParts)
{
    struct row {
        const char* name;
        place_objects objects;  // one exchange file each
        std::string line;       // the counted line, less its count
    };
    const std::string in = "./in/rockflat/";
    const std::string out = "./out/places/e00712n4683_rockflat/";
    const std::vector<row> rows = {
        {"ground", {{"ground", "rockflat"}}, ""},
        {"ground_mesh", {{"ground_mesh", "rockflat"}}, ""},
        {"object", {{"object", "rockflat"}}, ""},
        {"two grounds", {{"ground", "rockflat"}, {"ground", "rockflat_b"}}, ""},
        {"ground and the object part", {{"ground", "rockflat"}, {"object", "rockflat_obj"}}, ""},
        {"three parts", {{"ground", "rockflat_rwy"}, {"decal", "rockflat_decal"}, {"object", "rockflat_obj"}}, ""},
        {"three parts and a ground mesh of the place's name",
         {{"ground", "rockflat_rwy"},
          {"decal", "rockflat_decal"},
          {"object", "rockflat_obj"},
          {"ground_mesh", "rockflat"}},
         "(files '" + in + "rockflat.tsc' and '" + in + "rockflat.tgi' both write '" + out +
             "rockflat.qzb': the second is left alone. "},
    };
    std::string actual;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(S("in")), fs::remove_all(S("out"));
        ASSERT_TRUE(WriteRockflat(S("in/rockflat/"), r.objects, S("in/rockflat/")));
        WriteConfig({{"in/", "places/", "poi", "tsc tgi png", false, true}}, "<[bool][write_text_format][true]>\n");
        std::string outcome;
        for (int rerun = 0; rerun < 2; ++rerun) {
            const qztest::converter_result run = Run();
            ASSERT_EQ(run.exit_code, 0) << run.output;
            const std::multiset<std::string> counted = CountedLines(run.output);
            EXPECT_EQ(counted, r.line.empty() ? std::multiset<std::string>{} : std::multiset<std::string>{r.line})
                << run.output;
            std::string files = "== " + std::string(r.name) + "\n";
            std::set<std::string> sorted;
            for (const fs::directory_entry& e : fs::recursive_directory_iterator(S("out"))) {
                if (e.is_regular_file())
                    sorted.insert(fs::relative(e.path(), dir_).string());
            }
            for (const std::string& file : sorted)
                files += file + " " + qztest::FileDigest(S(file)) + "\n";
            for (const std::string& line : counted)
                files += line + "\n";
            if (rerun == 0)
                outcome = files;
            EXPECT_EQ(files, outcome) << "the second run";
        }
        actual += outcome;
    }
    const std::string golden = qztest::SourceDir() + "/tests/converter/golden/place_named_like_its_geometry.txt";
    if (std::getenv("QZ_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(golden, std::ios::binary) << actual;
        FAIL() << "wrote " << golden;
    }
    EXPECT_EQ(actual, FileTextOf(golden));
}

// A place whose three parts another pair writes into its output folder
// merges them as it always did; when that pair writes the place's merged
// name too, the place is left alone, named with that source in one counted
// line, and the other pair's files stay as it wrote them.
TEST_F(DestinationClaimsRun, APlaceWhoseMergedNameAnotherPairWritesIsLeftAlone)
{
    const place_objects parts = {{"ground", "rockflat_rwy"}, {"decal", "rockflat_decal"}, {"object", "rockflat_obj"}};
    ASSERT_TRUE(WriteRockflat(S("in/rockflat/"), parts, S("src/")));
    const std::string out = "out/places/e00712n4683_rockflat/";
    WriteConfig({{"src/", "places/e00712n4683_rockflat/", "default", "tgi"},
                 {"in/", "places/", "poi", "tsc png", false, true}});
    const qztest::converter_result merged = Run();
    ASSERT_EQ(merged.exit_code, 0) << merged.output;
    EXPECT_TRUE(CountedLines(merged.output).empty()) << merged.output;
    EXPECT_TRUE(fs::exists(S(out + "rockflat.qzb"))) << merged.output;
    EXPECT_TRUE(fs::exists(S(out + "rockflat.tsl"))) << merged.output;

    fs::remove_all(S("out"));
    ASSERT_TRUE(qzpoitest::WritePartScene(S("src/rockflat.tgi"), "rockflat", "rockflat_tex", 2, nullptr));
    for (int rerun = 0; rerun < 2; ++rerun) {
        const qztest::converter_result run = Run();
        ASSERT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(CountedLines(run.output),
                  std::multiset<std::string>{"(files './src/rockflat.tgi' and './in/rockflat/rockflat.tsc' both write "
                                             "'./" +
                                             out + "rockflat.qzb': the second is left alone. "})
            << run.output;
        std::set<std::string> written;
        for (const fs::directory_entry& e : fs::directory_iterator(S(out)))
            written.insert(e.path().filename().string());
        EXPECT_EQ(written, (std::set<std::string>{"rockflat.qzb", "rockflat_decal.qzb", "rockflat_obj.qzb",
                                                  "rockflat_rwy.qzb", "rockflat_tex.ttx"}))
            << run.output;
    }
}

// ---------------------------------------------------------------------------
// Random trees: small trees of the kinds above, built from fixed seeds, each
// run fresh on several thread counts and run again. Every input file of a
// configured type must be written (its copy holds its bytes), be found up to
// date, be left out by a documented rule, or be named in a counted line; the
// outcome (files and counted lines) is the same on every run.

// What a tree expects of one input file.
struct tree_input {
    std::string source;       // as the run names it: "./in0/a/f.txt"
    std::string destination;  // below the test folder: "out/o0/a/f.txt"
    bool copy = true;         // a plain copy: the destination holds the source's bytes
    // Left out by a documented rule (a folder skipped by name, say): never
    // written, never named.
    bool left_out = false;
    // A folder-level refusal names the folder, not the file: the text that
    // names this input in a counted line when it is not its source.
    std::string named_as;
    // An input the run cannot convert: nothing is written for it, and where
    // the walk reaches it a counted line names it and the run says `says`.
    bool refused = false;
    std::string says;
};

// A file that is not plain bytes: a symbolic link to `target`, a named pipe,
// or a file holding `target` that no one may read.
struct special_file {
    enum kind_t { kLink, kPipe, kLocked } kind;
    std::string path;  // below the test folder
    std::string target;
};

struct random_tree {
    std::vector<pair_spec> pairs;
    std::vector<tree_input> inputs;
    std::vector<std::pair<std::string, std::string>> files;  // to write: path below the test folder, bytes
    std::vector<special_file> specials;
    std::string top_lines;                   // of the configuration, before its pairs
    std::vector<std::string> partners;       // alpha files, below the test folder
    std::vector<std::string> xref_textures;  // images an up-to-date xref geometry names
    std::vector<std::string> authors;        // author files where the run writes too
    std::mt19937 random;

    explicit random_tree(uint32_t seed) : random(seed) {}

    std::string Word()
    {
        static const char* const kWords[] = {"a", "b", "Sub", "sub", "SUB", "x"};
        return kWords[random() % 6];
    }
    void Add(const std::string& path, const std::string& bytes, const std::string& destination, bool copy = true)
    {
        files.emplace_back(path, bytes);
        inputs.push_back({"./" + path, destination, copy, false, "", false, ""});
    }
    void Refuse(const std::string& path, const std::string& destination, const std::string& says)
    {
        inputs.push_back({"./" + path, destination, false, false, "", true, says});
    }
    // A name in folder a/ or b/ of a MixedFolders pair whose input folder is
    // `in`, sorting before, among or after the copies there.
    std::string Among(const std::string& in, const std::string& stem, const std::string& extension)
    {
        const std::string folder = random() % 2 ? "a/" : "b/";
        return in + folder + "bmz"[random() % 3] + "_" + stem + "." + extension;
    }
    std::string Extension()
    {
        static const char* const kExtensions[] = {"txt", "png", "tgi"};
        return kExtensions[random() % 3];
    }
};

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The destination of `path` (below the test folder, in input folder `in`)
// in output folder `out`: images become textures, geometry sources meshes.
std::string DestinationOf(const std::string& in, const std::string& out, const std::string& path)
{
    std::string rel = path.substr(in.size());
    const size_t dot = rel.rfind('.');
    const std::string extension = rel.substr(dot + 1);
    if (extension == "png" || extension == "tga")
        rel = rel.substr(0, dot) + ".ttx";
    else if (extension == "tgi")
        rel = rel.substr(0, dot) + ".qzb";
    return Lower("out/" + out + rel);
}

// The counted line of a source of `extension` that cannot be read.
std::string CannotConvert(const std::string& path, const std::string& extension)
{
    const std::string what = extension == "txt"   ? "(cannot copy file '"
                             : extension == "png" ? "(cannot convert image file '"
                                                  : "(cannot convert geometry file '";
    return what + "./" + path + "'. errors=";
}

std::string ExampleBytes(const std::string& rel)
{
    return FileTextOf(qztest::SourceDir() + "/examples/" + rel);
}

// A 4 x 4 image whose pixels differ with `version`.
std::string TgaVersion(uint32_t version)
{
    std::string tga = qztest::MakeTga(4, 4);
    for (size_t i = 18; i < tga.size(); ++i)
        tga[i] = static_cast<char>(tga[i] ^ static_cast<char>(version * 29 + i));
    return tga;
}

// A 4 x 4 grey PNG (an alpha file) whose samples differ with `version`.
std::string AlphaPngVersion(uint32_t version)
{
    qzimage_test::raster alpha = qzimage_test::Pattern(4, 4, 1, 8);
    for (uint8_t& v : alpha.pixels)
        v = static_cast<uint8_t>(v ^ (version * 53));
    const std::string path = qztest::MakeTempDir("alpha_png") + "/alpha.png";
    std::string bytes;
    if (qzimage_test::WritePng(path, alpha))
        bytes = FileTextOf(path);
    fs::remove_all(fs::path(path).parent_path());
    return bytes;
}

// A default pair in<i>/ -> o<i>/ of copies, textures and geometry whose
// folders a/ and b/ hold a few plain copies; returns the input folder. The
// rows below put their files among the copies (random_tree::Among), so a
// file that fails sometimes ends its folder before copies, sometimes after.
std::string MixedFolders(random_tree& t, size_t i)
{
    const std::string in = "in" + std::to_string(i) + "/";
    const std::string out = "o" + std::to_string(i) + "/";
    t.pairs.push_back({in, out, "default", "txt png tgi", false, true});
    for (const char* folder : {"a/", "b/"}) {
        const size_t copies = 1 + t.random() % 3;
        for (size_t f = 0; f < copies; ++f) {
            const std::string path = in + folder + "ckrw"[f] + ".txt";
            t.Add(path, path, DestinationOf(in, out, path));
        }
    }
    return in;
}

// The kinds of input a tree is built from: each adds one pair (or two) and
// its files. Other kinds are added here as rows: a row writes its files
// and pairs through the tree and says what it expects of each input file
// (tree_input); the check below holds for every row alike.
struct tree_kind {
    const char* name;
    void (*build)(random_tree& tree, size_t index);
    // Writes into an input folder of another pair: its outputs are inputs
    // too, and no second folder can give a fresh run of its sources.
    bool writes_among_inputs = false;
};

const tree_kind kTreeKinds[] = {
    {"folders differing in case",
     [](random_tree& t, size_t i) {
         const std::string in = "in" + std::to_string(i) + "/";
         const std::string out = "o" + std::to_string(i) + "/";
         t.pairs.push_back({in, out, "default", "txt tga", false, true});
         const int files = 1 + static_cast<int>(t.random() % 3);
         for (int f = 0; f < files; ++f) {
             const std::string folder = t.Word();
             const std::string name = (t.random() % 2 ? "F" : "f") + std::to_string(t.random() % 2);
             const std::string rel = folder + "/" + name;
             if (t.random() % 3 == 0)
                 t.Add(in + rel + ".tga", qztest::MakeTga(4, 4 + f), Lower("out/" + out + rel + ".ttx"), false);
             else
                 t.Add(in + rel + ".txt", rel + " of " + in, Lower("out/" + out + rel + ".txt"));
         }
     }},
    {"two pairs on one folder",
     [](random_tree& t, size_t i) {
         const std::string shared = "shared" + std::to_string(t.random() % 2) + "/";
         for (int p = 0; p < 2; ++p) {
             const std::string in = "in" + std::to_string(i) + "_" + std::to_string(p) + "/";
             t.pairs.push_back({in, shared});
             const std::string name = "n" + std::to_string(t.random() % 2) + ".txt";
             t.Add(in + name, name + " of " + in, "out/" + shared + name);
         }
     }},
    {"last folders of one name",
     [](random_tree& t, size_t i) {
         const std::string in = "in" + std::to_string(i) + "/";
         const std::string out = "last" + std::to_string(i) + "/";
         t.pairs.push_back({in, out, "default", "txt", true});
         for (const char* top : {"a", "b"}) {
             const std::string last = t.random() % 2 ? "sub" : "Sub";
             const std::string rel = std::string(top) + "/" + last + "/n.txt";
             t.Add(in + rel, rel, Lower("out/" + out + last + "/n.txt"));
         }
         // A folder skipped by name: left out by the walk's rule.
         t.files.emplace_back(in + "_work/n.txt", "draft");
         t.inputs.push_back({"./" + in + "_work/n.txt", "out/" + out + "_work/n.txt", true, true, "", false, ""});
     }},
    {"output folders that are input folders",
     [](random_tree& t, size_t i) {
         const std::string src = "src" + std::to_string(i) + "/";
         const std::string poi = "poi" + std::to_string(i) + "/";
         t.pairs.push_back({src, "conv" + std::to_string(i) + "/", "default", "tsc tll"});
         t.Add(src + "other.tsc", "other of " + src, "out/conv" + std::to_string(i) + "/other.tsc");
         t.Add(src + "lights.tll", "lights of " + src, "out/conv" + std::to_string(i) + "/lights.tll");
         const std::string into = t.random() % 2 ? "../" + src : "../" + src + "deeper/";
         t.pairs.push_back({poi, into, "poi", "tsc"});
         t.files.emplace_back(poi + "p.tsc",
                              "<[file][][]\n<[qzsimulator_scenery_place][][]\n<[string8u][icao][LSZH]>\n>\n>\n");
         t.inputs.push_back({"./" + poi + "p.tsc", "", false, false, "poi folder './" + poi + "'", false, ""});
         if (into.find("deeper") != std::string::npos) {
             t.Add(src + "deeper/old.tsc", "old of " + src, "out/conv" + std::to_string(i) + "/deeper/old.tsc");
         }
     },
     true},
    {"unreadable and dangling sources",
     [](random_tree& t, size_t i) {
         const std::string in = MixedFolders(t, i);
         const std::string out = "o" + std::to_string(i) + "/";
         for (const std::string stem : {"gone", "loop", "locked"}) {
             const std::string extension = t.Extension();
             const std::string path = t.Among(in, stem, extension);
             const std::string name = fs::path(path).filename().string();
             if (stem == "gone")
                 t.specials.push_back({special_file::kLink, path, "../../nowhere/" + name});
             else if (stem == "loop")
                 t.specials.push_back({special_file::kLink, path, name});
             else  // closed also to a suite run as root: the runs drop to an unprivileged user (RunAs)
                 t.specials.push_back({special_file::kLocked, path, path});
             t.Refuse(path, DestinationOf(in, out, path), CannotConvert(path, extension));
         }
     }},
    {"special files",
     [](random_tree& t, size_t i) {
         const std::string in = MixedFolders(t, i);
         const std::string extension = t.Extension();
         const std::string path = t.Among(in, "pipe", extension);
         t.specials.push_back({special_file::kPipe, path, ""});
         t.Refuse(path, DestinationOf(in, "o" + std::to_string(i) + "/", path),
                  "(file './" + path + "' is not a regular file (a pipe, socket or device): left alone. errors=");
     }},
    {"truncated documents",
     [](random_tree& t, size_t i) {
         const std::string in = MixedFolders(t, i);
         const std::string out = "o" + std::to_string(i) + "/";
         const std::string shed = ExampleBytes("content/geometry/shed.tgi");
         // Anywhere before the file's own closing '>'.
         const size_t cut = 1 + t.random() % (shed.rfind('>') - 1);
         const std::string path = t.Among(in, "cut", "tgi");
         t.files.emplace_back(path, shed.substr(0, cut));
         // Cut before its first typed record opens (line 2), the text holds
         // no record to name: the loader refuses it with its own line.
         const bool typed = cut > shed.find('<', 1);
         t.Refuse(path, DestinationOf(in, out, path),
                  typed ? "error loading file './" + path + "': the text ends inside the record that opens on line "
                        : CannotConvert(path, "tgi"));
         if (t.random() % 2) {
             const std::string whole = t.Among(in, "whole", "tgi");
             t.Add(whole, shed, DestinationOf(in, out, whole), false);
         }
     }},
    {"long names",
     [](random_tree& t, size_t i) {
         const std::string in = MixedFolders(t, i);
         const std::string out = "o" + std::to_string(i) + "/";
         // 255 bytes, as long as the file system takes a name.
         for (const std::string extension : {"txt", "png"}) {
             const std::string folder = t.random() % 2 ? "a/" : "b/";
             const std::string path = in + folder + std::string(251, "bmz"[t.random() % 3]) + "." + extension;
             if (extension == "txt")
                 t.Add(path, "long " + path, DestinationOf(in, out, path));
             else
                 t.Add(path, ExampleBytes("content/textures/dirt_grey.png"), DestinationOf(in, out, path), false);
         }
     }},
    {"images with alpha partners",
     [](random_tree& t, size_t i) {
         const std::string in = "in" + std::to_string(i) + "/";
         const std::string out = "o" + std::to_string(i) + "/";
         t.pairs.push_back({in, out, "default", "tga png txt", false, true});
         for (const std::string stem : {"wall_color", "roof_specular", "wall_detail_color"}) {
             const std::string path = in + (t.random() % 2 ? "" : "p/") + stem + ".tga";
             t.Add(path, TgaVersion(t.random() % 4),
                   Lower("out/" + out + path.substr(in.size(), path.size() - in.size() - 4) + ".ttx"), false);
             if (t.random() % 4 == 0)
                 continue;  // alone, it is an image like any other
             // Read with its image, never converted alone.
             const std::string alpha = path.substr(0, path.size() - 4) + "_alpha.png";
             t.files.emplace_back(alpha, AlphaPngVersion(t.random() % 4));
             t.partners.push_back(alpha);
             t.inputs.push_back({"./" + alpha,
                                 Lower("out/" + out + alpha.substr(in.size(), alpha.size() - in.size() - 4) + ".ttx"),
                                 true, true, "", false, ""});
         }
         t.Add(in + "readme.txt", "notes of " + in, "out/" + out + "readme.txt");
     }},
    {"author files where the run writes a text copy or summary",
     [](random_tree& t, size_t i) {
         // Either may come first in the pair's file types: the first is
         // written, the second named.
         t.top_lines = "<[bool][write_text_format][true]>\n";
         const std::string in = "in" + std::to_string(i) + "/";
         const std::string out = "o" + std::to_string(i) + "/";
         t.pairs.push_back({in, out, "default", t.random() % 2 ? "tgi txt" : "txt tgi"});
         t.Add(in + "shed.tgi", ExampleBytes("content/geometry/shed.tgi"), "out/" + out + "shed.qzb", false);
         t.Add(in + "shed.qzb.txt", "the author's notes", "out/" + out + "shed.qzb.txt");
         t.authors.push_back(in + "shed.qzb.txt");
         const std::string xin = "x" + std::to_string(i) + "/";
         const std::string xout = "objects" + std::to_string(i) + "/";
         pair_spec xref{xin, xout, "xref", t.random() % 2 ? "tgi png qzi" : "qzi tgi png", false, true};
         xref.summary = true;
         t.pairs.push_back(xref);
         t.Add(xin + "tower.tgi", ExampleBytes("objects/tower.tgi"), "out/" + xout + "tower.qzb", false);
         t.Add(xin + "metal_wall.png", ExampleBytes("objects/metal_wall.png"), "out/" + xout + "metal_wall.ttx", false);
         t.Add(xin + "tower.qzi", "the author's summary", "out/" + xout + "tower.qzi");
         t.authors.push_back(xin + "tower.qzi");
     }},
    // Kinds after the first ten: trees of the first tests' seeds are built
    // from those ten alone.
    {"images with alpha partners written into their own folder",
     [](random_tree& t, size_t i) {
         const std::string in = "in" + std::to_string(i) + "/";
         t.pairs.push_back({in, "../" + in, "default", "tga png", false, true});
         for (const std::string stem : {"leaf_color", "bark_specular", "moss_color"}) {
             const std::string path = in + (t.random() % 2 ? "" : "p/") + stem + ".tga";
             const std::string base = path.substr(0, path.size() - 4);
             t.Add(path, TgaVersion(t.random() % 4), Lower("out/../" + base + ".ttx"), false);
             if (stem == "moss_color" && t.random() % 2)
                 continue;  // alone, it is an image like any other
             const std::string alpha = base + "_alpha.png";
             t.files.emplace_back(alpha, AlphaPngVersion(t.random() % 4));
             t.partners.push_back(alpha);
             t.inputs.push_back({"./" + alpha, Lower("out/../" + base + "_alpha.ttx"), true, true, "", false, ""});
         }
     }},
    {"an xref object that stays up to date, and the images it names",
     [](random_tree& t, size_t i) {
         // One level down: a folder whose parent gains names as well counts
         // as moved, and the test folder gains fresh/ after every run.
         const std::string in = "xr/u" + std::to_string(i) + "/";
         const std::string out = "hangars" + std::to_string(i) + "/";
         t.pairs.push_back({in, out, "xref", t.random() % 2 ? "tgi png" : "png tgi", false, true});
         t.Add(in + "hangar.tgi", ExampleBytes("objects/hangar.tgi"), "out/" + out + "hangar.qzb", false);
         for (const char* image : {"hangar_door", "metal_wall"}) {
             t.Add(in + image + ".png", ExampleBytes("objects/" + std::string(image) + ".png"),
                   "out/" + out + image + ".ttx", false);
             t.xref_textures.push_back(in + image + ".png");
         }
     }},
};

constexpr size_t kFirstTreeKinds = 10;

// A tree of one to three kinds, of the first `known` rows; `for_edits`:
// only kinds whose outputs a fresh run of a copy of the inputs gives.
random_tree BuildTree(uint32_t seed, bool for_edits = false, size_t known = kFirstTreeKinds)
{
    random_tree tree(seed);
    const size_t kinds = 1 + tree.random() % 3;
    for (size_t k = 0; k < kinds; ++k) {
        const tree_kind* kind = &kTreeKinds[tree.random() % known];
        while (for_edits && kind->writes_among_inputs)
            kind = &kTreeKinds[tree.random() % known];
        kind->build(tree, k);
    }
    return tree;
}

// The first failing file of a folder ends the folder: the names after it
// are not handled and the images queued before it are not converted. True
// when a counted line of such a failure names a file of the folder of
// `source` (as "./in0/a/f.txt").
bool FolderEnded(const std::multiset<std::string>& counted, const std::string& source)
{
    const std::string folder = source.substr(0, source.rfind('/') + 1);
    for (const std::string& line : counted) {
        for (const char* failure : {"(cannot copy file '", "(cannot convert geometry file '"}) {
            const std::string head = failure + folder;
            if (line.rfind(head, 0) == 0 && line.find('/', head.size()) > line.find('\'', head.size()))
                return true;
        }
    }
    return false;
}

// True when a counted line refuses a whole folder that `path` (as the run
// names it, "./in0/a/f.txt") lies in: a folder that could not be listed,
// was left alone or whose output folder could not be made stands for every
// file in it.
bool NamedByItsFolder(const std::multiset<std::string>& counted, const std::string& path)
{
    for (const std::string& line : counted) {
        for (const char* refusal : {"(cannot list folder '", "(folder '", "(cannot create output folder '"}) {
            const std::string head = refusal;
            if (line.rfind(head, 0) != 0)
                continue;
            const size_t end = line.find('\'', head.size());
            const std::string folder = line.substr(head.size(), end - head.size());
            if (end != std::string::npos && !folder.empty() && folder.back() == '/' && path.rfind(folder, 0) == 0)
                return true;
        }
    }
    return false;
}

// What a run left: its output files and its counted lines.
struct tree_outcome {
    std::map<std::string, std::string> files;
    std::multiset<std::string> counted;
    bool operator==(const tree_outcome& o) const { return files == o.files && counted == o.counted; }
};

class RandomTreesRun : public DestinationClaimsRun {
 protected:
    // The run as user nobody when the suite runs as root, so that a file
    // closed to the run stays closed; messages only.
    qztest::converter_result RunAs(const std::string& workdir, const qztest::converter_process& process = {}) const
    {
        qztest::converter_result run = qztest::RunConverterUnprivileged(workdir, {}, process);
        run.output = qztest::MessageText(run.output);
        return run;
    }

    void WriteTree(const random_tree& tree) const
    {
        for (const fs::directory_entry& e : fs::directory_iterator(dir_)) {
            if (e.is_directory())
                fs::remove_all(e.path());
        }
        for (const auto& [path, bytes] : tree.files)
            qztest::WriteFileText(S(path), bytes);
        for (const special_file& special : tree.specials) {
            fs::create_directories(fs::path(S(special.path)).parent_path());
            if (special.kind == special_file::kLink) {
                fs::create_symlink(special.target, S(special.path));
            } else if (special.kind == special_file::kPipe) {
                ASSERT_EQ(mkfifo(S(special.path).c_str(), 0644), 0) << special.path;
            } else {
                qztest::WriteFileText(S(special.path), special.target);
                fs::permissions(S(special.path), fs::perms::none);
            }
        }
        WriteConfig(tree.pairs, tree.top_lines);
    }

    tree_outcome Outcome(const random_tree& tree, const qztest::converter_result& run) const
    {
        tree_outcome o;
        o.counted = CountedLines(run.output);
        o.files = TreeOf(S("out"));
        for (const pair_spec& p : tree.pairs) {
            if (p.output.rfind("../", 0) == 0)
                for (const auto& [rel, bytes] : TreeOf(S("out/" + p.output)))
                    o.files["out/" + p.output + rel] = bytes;
        }
        return o;
    }

    // Every input accounted for: written, left out by rule, or named in a
    // counted line, itself or a folder it lies in (its own or its output
    // folder); and "0 errors" only when every one was written. Under
    // limits (`limited`) a refused input may be named for the limit that
    // stopped it first rather than with what it `says`.
    void CheckAccounted(const random_tree& tree, const qztest::converter_result& run, bool limited = false) const
    {
        const bool no_errors = Has(run.output, "  0 errors\n");
        const std::multiset<std::string> counted = CountedLines(run.output);
        for (const tree_input& input : tree.inputs) {
            SCOPED_TRACE(input.source);
            if (input.left_out) {
                EXPECT_FALSE(fs::exists(S(input.destination))) << run.output;
                continue;
            }
            const std::string destination = S(FoundIgnoringCase(dir_, input.destination));
            bool named = false;
            for (const std::string& line : counted) {
                named |= Has(line, "'" + input.source + "'") || (!input.named_as.empty() && Has(line, input.named_as));
            }
            named |= NamedByItsFolder(counted, input.source) ||
                     (!input.destination.empty() && NamedByItsFolder(counted, "./" + input.destination));
            const bool ended = FolderEnded(counted, input.source);
            if (input.refused) {
                // Its source is never read here: it may be a pipe.
                EXPECT_FALSE(fs::exists(destination)) << run.output;
                EXPECT_TRUE(named || ended) << run.output;
                if (named && !limited) {
                    EXPECT_TRUE(Has(run.output, input.says)) << input.says << "\n" << run.output;
                }
                EXPECT_FALSE(no_errors) << run.output;
                continue;
            }
            bool written = false;
            if (!input.destination.empty() && fs::exists(destination))
                written = !input.copy || FileTextOf(destination) == FileTextOf(S(input.source.substr(2)));
            EXPECT_TRUE(written || named || ended) << run.output;
            if (no_errors) {
                EXPECT_TRUE(written) << run.output;
            }
        }
    }
};

TEST_F(RandomTreesRun, EveryInputIsWrittenOrNamedAndTheOutcomeIsTheSameOnEveryRun)
{
    const unsigned all = std::thread::hardware_concurrency();
    // Seeds whose trees hold every kind at least twice.
    for (const uint32_t seed : {1u, 2u, 3u, 5u, 6u, 8u, 10u, 13u, 16u, 20u, 21u, 22u, 25u, 28u, 31u, 34u, 53u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const random_tree tree = BuildTree(seed);
        tree_outcome first;
        bool have_first = false;
        for (const unsigned cpus : {1u, 3u, 0u}) {
            if (cpus > all)
                continue;
            SCOPED_TRACE("cpus " + std::to_string(cpus));
            WriteTree(tree);
            const ScopedCpus scoped(cpus);
            for (int rerun = 0; rerun < 2; ++rerun) {
                const qztest::converter_result run = RunAs(dir_);
                ASSERT_EQ(run.exit_code, 0) << run.output;
                CheckAccounted(tree, run);
                const tree_outcome outcome = Outcome(tree, run);
                if (!have_first) {
                    first = outcome;
                    have_first = true;
                }
                EXPECT_TRUE(outcome == first) << run.output;
            }
        }
    }
}

// The same trees, each run under an open-file limit (as "ulimit -n" sets
// it, in the run's own process) so low that descriptors run out at random
// points of the run: a folder that cannot be listed, a file that cannot be
// opened, is named in a counted line, and "0 errors" still means every
// output is there.
TEST_F(RandomTreesRun, UnderOpenFileLimitsEveryInputIsWrittenOrNamed)
{
    if (qztest::kSanitizedBuild)
        GTEST_SKIP() << "a sanitizer's runtime needs descriptors of its own (its checks of a pointer's type open a "
                        "pipe), and fails first";
    const struct {
        uint32_t seed;
        uint64_t open_files;
    } runs[] = {{1, 5}, {2, 6}, {3, 7}, {5, 8}, {8, 9}, {13, 10}, {22, 12}};
    for (const auto& r : runs) {
        SCOPED_TRACE("seed " + std::to_string(r.seed) + ", open files " + std::to_string(r.open_files));
        const random_tree tree = BuildTree(r.seed);
        WriteTree(tree);
        qztest::converter_process limits;
        limits.watchdog_seconds = 300;
        limits.open_files = r.open_files;
        const qztest::converter_result run = RunAs(dir_, limits);
        ASSERT_EQ(run.exit_code, 0) << run.output;
        ASSERT_TRUE(Has(run.output, " errors\n")) << run.output;  // ended with its summary
        CheckAccounted(tree, run, true);
    }
}

// ---------------------------------------------------------------------------
// Runs after edits: a tree is run, edited as an author edits (a source
// touched or saved again, only an alpha file or an author's file saved
// again, a source deleted, turned into a link to nothing or closed to the
// run, a broken one saved whole again; a source put in place with an older
// time, swapped, relinked, its folder swapped; an alpha file deleted, moved
// over or moved in: the rows of kEditKinds), and run again, a few times. After
// each run every output is what a fresh run of a copy of the current
// sources writes, byte for byte, or a counted line of the run names it, its
// source or a folder that stands for them; what the fresh run counts, the
// run counts too; and "0 errors" means every output is the fresh run's.
// The outputs of a source deleted since they were written stay as they
// were: no run names them.

// One edit of a tree: the file it picked (below the test folder), and
// what the rows below need to edit it.
struct edit_step {
    const std::string& dir;  // the test folder
    const random_tree& tree;
    std::mt19937& random;
    fs::file_time_type after;  // the latest output's write time
    std::string rel;
    std::string path;  // dir + "/" + rel
    uint32_t version;  // of the bytes it writes
};

// A write time later than `after`, as an author's edit after a run has.
void MakeLater(const std::string& path, fs::file_time_type after)
{
    if (fs::last_write_time(path) <= after)
        fs::last_write_time(path, after + std::chrono::milliseconds(10));
}

// New bytes for a source, by its kind.
std::string EditedBytes(const std::string& path, uint32_t version)
{
    const std::string extension = path.substr(path.rfind('.') + 1);
    if (extension == "tga")
        return TgaVersion(version);
    if (Has(path, "_alpha.png"))
        return AlphaPngVersion(version);
    if (extension == "png")
        return ExampleBytes(version % 2 ? "content/textures/dirt_grey.png" : "objects/metal_wall.png");
    if (extension == "tgi")
        return ExampleBytes(version % 2 ? "content/geometry/shed.tgi" : "objects/tower.tgi");
    return path + " saved again, version " + std::to_string(version) + "\n";
}

// A write time an hour before every output, as a restore, an unpack or a
// move from an older tree leaves it (its change time is still now).
void SetOlder(const std::string& path, fs::file_time_type after)
{
    fs::last_write_time(path, after - std::chrono::hours(1));
}

// `bytes` written outside the inputs with an older time, then moved to
// path, over what is there ("mv" keeps the time).
void MoveOlderOver(const edit_step& step, const std::string& path, const std::string& bytes)
{
    const std::string stash =
        step.dir + "/stash/" + std::to_string(step.version) + "_" + fs::path(path).filename().string();
    qztest::WriteFileText(stash, bytes);
    SetOlder(stash, step.after);
    fs::create_directories(fs::path(path).parent_path());
    fs::rename(stash, path);
}

// Another file of the tree that is there, of the same extension as the
// step's; empty when there is none.
std::string OtherOfItsKind(const edit_step& step)
{
    const std::string extension = fs::path(step.rel).extension().string();
    std::vector<std::string> others;
    for (const auto& [rel, bytes] : step.tree.files) {
        if (rel != step.rel && fs::path(rel).extension() == extension &&
            fs::exists(fs::symlink_status(step.dir + "/" + rel)))
            others.push_back(rel);
    }
    return others.empty() ? std::string() : others[step.random() % others.size()];
}

// The edits an author makes between runs, one row each. A row picks a file
// of the tree (`among`) and edits it; a row is added here, and the test
// below tries it among the others. The first seven are the edits the seeds
// of the first test were chosen for, in their order.
struct edit_kind {
    const char* name;
    enum among_t { kAnyFile, kPartner, kAuthor, kXrefTexture } among;
    void (*apply)(edit_step& step);
};

void SaveAgain(edit_step& step)
{
    fs::remove(step.path);
    qztest::WriteFileText(step.path, EditedBytes(step.rel, step.version));
    MakeLater(step.path, step.after);
}

constexpr size_t kSaveAgainRow = 1;
constexpr size_t kFirstEditKinds = 7;
const edit_kind kEditKinds[] = {
    {"touch", edit_kind::kAnyFile,
     [](edit_step& s) {
         if (fs::is_regular_file(fs::symlink_status(s.path)))
             MakeLater(s.path, s.after);
     }},
    {"save again", edit_kind::kAnyFile, SaveAgain},
    {"save its alpha file again", edit_kind::kPartner, SaveAgain},
    {"save again", edit_kind::kAuthor, SaveAgain},
    {"delete", edit_kind::kAnyFile, [](edit_step& s) { fs::remove(s.path); }},
    {"make a link to nothing", edit_kind::kAnyFile,
     [](edit_step& s) {
         fs::remove(s.path);
         fs::create_symlink("nowhere/" + fs::path(s.path).filename().string(), s.path);
     }},
    {"save and close", edit_kind::kAnyFile,
     [](edit_step& s) {
         SaveAgain(s);
         fs::permissions(s.path, fs::perms::none);
     }},
    // Put in place with an older time than its output.
    {"move an older file over", edit_kind::kAnyFile,
     [](edit_step& s) { MoveOlderOver(s, s.path, EditedBytes(s.rel, s.version)); }},
    {"restore with its times (cp -p)", edit_kind::kAnyFile,
     [](edit_step& s) {
         fs::remove(s.path);
         qztest::WriteFileText(s.path, EditedBytes(s.rel, s.version));
         SetOlder(s.path, s.after);
     }},
    {"swap names with another file of its kind", edit_kind::kAnyFile,
     [](edit_step& s) {
         const std::string other = OtherOfItsKind(s);
         if (!other.empty() && fs::exists(fs::symlink_status(s.path)))
             qztest::SwapPaths(s.path, s.dir + "/" + other);
     }},
    {"swap the names of its folder and a sibling", edit_kind::kAnyFile,
     [](edit_step& s) {
         const fs::path folder = fs::path(s.rel).parent_path();
         for (const auto& [rel, bytes] : s.tree.files) {
             const fs::path other = fs::path(rel).parent_path();
             if (other != folder && other.parent_path() == folder.parent_path() && !folder.parent_path().empty() &&
                 fs::is_directory(s.dir + "/" + folder.string()) && fs::is_directory(s.dir + "/" + other.string())) {
                 qztest::SwapPaths(s.dir + "/" + folder.string(), s.dir + "/" + other.string());
                 return;
             }
         }
     }},
    {"point its link at another, older file (ln -sfn)", edit_kind::kAnyFile,
     [](edit_step& s) {
         const std::string target = "store/" + std::to_string(s.version) + "_" + fs::path(s.rel).filename().string();
         qztest::WriteFileText(s.dir + "/" + target, EditedBytes(s.rel, s.version));
         SetOlder(s.dir + "/" + target, s.after);
         std::string up;
         for (const char c : s.rel)
             up += c == '/' ? "../" : "";
         fs::remove(s.path + ".link");
         fs::create_symlink(up + target, s.path + ".link");
         fs::create_directories(fs::path(s.path).parent_path());
         fs::rename(s.path + ".link", s.path);
     }},
    // The alpha file an image is joined with.
    {"delete its alpha file", edit_kind::kPartner, [](edit_step& s) { fs::remove(s.path); }},
    {"move an older alpha file over it or in", edit_kind::kPartner,
     [](edit_step& s) { MoveOlderOver(s, s.path, AlphaPngVersion(s.version)); }},
    {"move in an older alpha file of another format", edit_kind::kPartner,
     [](edit_step& s) {
         const std::string bmp = s.path.substr(0, s.path.size() - 4) + ".bmp";
         const std::vector<uint8_t> bytes = qzimage_test::MakeBmp(qzimage_test::Pattern(4, 4, 3, 8), true);
         MoveOlderOver(s, bmp, std::string(bytes.begin(), bytes.end()));
     }},
    // An image that up-to-date xref geometry names: its check runs again.
    {"delete the texture an xref geometry names", edit_kind::kXrefTexture, [](edit_step& s) { fs::remove(s.path); }},
};
constexpr size_t kDeleteXrefTextureRow = std::size(kEditKinds) - 1;

class RandomEditsRun : public RandomTreesRun {
 protected:
    // The inputs and configuration of the test folder, as they are now,
    // into fresh/ (its links, pipes and closed files as such).
    void CopyInputsToFresh() const
    {
        const std::string fresh = S("fresh");
        fs::remove_all(fresh);
        fs::create_directories(fresh);
        for (auto it = fs::recursive_directory_iterator(dir_); it != fs::recursive_directory_iterator(); ++it) {
            const std::string rel = it->path().lexically_relative(dir_).string();  // links not followed
            const std::string top = rel.substr(0, rel.find('/'));
            if (top == "fresh" || top == "out" || top == "qz.log") {
                it.disable_recursion_pending();
                continue;
            }
            if (it->path().extension() == ".ttx")
                continue;  // written into its own folder: an output, not a source
            const std::string to = fresh + "/" + rel;
            const fs::file_status status = it->symlink_status();
            if (fs::is_symlink(status)) {
                fs::create_symlink(fs::read_symlink(it->path()), to);
            } else if (fs::is_directory(status)) {
                fs::create_directories(to);
            } else if (fs::is_fifo(status)) {
                ASSERT_EQ(mkfifo(to.c_str(), 0644), 0) << to;
            } else {
                // A closed source is opened for the copy alone; the others
                // keep their change time, which the run compares.
                const fs::perms perms = status.permissions();
                const bool closed = (perms & fs::perms::owner_read) == fs::perms::none;
                if (closed)
                    fs::permissions(it->path(), fs::perms::owner_read, fs::perm_options::add);
                fs::copy_file(it->path(), to);
                if (closed)
                    fs::permissions(it->path(), perms);
                fs::permissions(to, perms);
            }
        }
    }

    // The latest write time among the outputs: an edit is made later, as
    // an author's edit after a run is.
    fs::file_time_type LatestOutputTime() const
    {
        fs::file_time_type latest{};
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(S("out"))) {
            if (e.is_regular_file())
                latest = std::max(latest, e.last_write_time());
        }
        return latest;
    }

    // One to three edits of the tree, each said in `said`: rows of the
    // first `kinds` of kEditKinds; `first`, when set, is the first edit.
    void Edit(const random_tree& tree, std::mt19937& random, uint32_t version, std::string& said,
              size_t kinds = std::size(kEditKinds), const edit_kind* first = nullptr) const
    {
        edit_step step{dir_, tree, random, LatestOutputTime(), {}, {}, 0};
        const size_t edits = 1 + random() % 3;
        for (size_t e = 0; e < edits; ++e) {
            const edit_kind* edit = e == 0 && first != nullptr ? first : &kEditKinds[random() % kinds];
            const std::vector<std::string>* among = edit->among == edit_kind::kPartner       ? &tree.partners
                                                    : edit->among == edit_kind::kAuthor      ? &tree.authors
                                                    : edit->among == edit_kind::kXrefTexture ? &tree.xref_textures
                                                                                             : nullptr;
            if (among != nullptr && !among->empty()) {
                step.rel = (*among)[random() % among->size()];
            } else {
                step.rel = tree.files[random() % tree.files.size()].first;
                if (among != nullptr)
                    edit = &kEditKinds[kSaveAgainRow];  // a tree without such files: a source saved again
            }
            step.path = S(step.rel);
            step.version = version + static_cast<uint32_t>(e);
            said += std::string(edit->name) + " " + step.rel + "; ";
            edit->apply(step);
        }
    }

    // The inputs an output below out/ (lower case) is made from: those
    // written to it, the source of the mesh a text copy or summary belongs
    // to, and the alpha file of a texture.
    static std::vector<const tree_input*> SourcesOf(const random_tree& tree, const std::string& output)
    {
        const auto stem = [](const std::string& path) {
            const size_t slash = path.rfind('/') + 1;
            return path.substr(0, path.find('.', slash));
        };
        const bool beside_mesh = output.ends_with(".qzb.txt") || output.ends_with(".qzi");
        std::vector<const tree_input*> sources;
        for (const tree_input& input : tree.inputs) {
            const std::string made = Lower(input.destination);
            if (!made.empty() && (made == output || (beside_mesh && made == stem(output) + ".qzb") ||
                                  (output.ends_with(".ttx") && made == stem(output) + "_alpha.ttx")))
                sources.push_back(&input);
        }
        return sources;
    }

    // True when a counted line of the run names the output (a texture by
    // its name), one of its sources or a folder that stands for them, or a
    // failure ended the folder of one of its sources before it.
    static bool Named(const random_tree& tree, const std::multiset<std::string>& counted, const std::string& output)
    {
        const std::string name = output.substr(output.rfind('/') + 1);
        const std::string texture = "(texture '" + name.substr(0, name.find('.')) + "'";
        for (const std::string& line : counted) {
            if (Has(Lower(line), "'./" + output + "'") || (Has(output, ".ttx") && Has(Lower(line), texture)))
                return true;
        }
        for (const tree_input* input : SourcesOf(tree, output)) {
            for (const std::string& line : counted) {
                if (Has(line, "'" + input->source + "'"))
                    return true;
            }
            if (NamedByItsFolder(counted, input->source) || FolderEnded(counted, input->source))
                return true;
        }
        return false;
    }

    // True when every source the output is written from is gone (deleted,
    // not a link); an alpha file left behind is never converted alone.
    bool SourcesGone(const random_tree& tree, const std::string& output) const
    {
        std::vector<const tree_input*> sources = SourcesOf(tree, output);
        std::erase_if(sources, [](const tree_input* input) { return input->left_out; });
        if (sources.empty())
            return NoSourceOfItsName(tree, output);
        return std::all_of(sources.begin(), sources.end(), [&](const tree_input* input) {
            return !fs::exists(fs::symlink_status(S(input->source.substr(2))));
        });
    }

    // An output that no input of the tree writes was written while another
    // file stood under a name of the tree (a file or folder swapped or moved
    // away since): the output of a source renamed away, which stays. True
    // when no file of its name (less its extension) is in the folder of the
    // pair it maps back to.
    bool NoSourceOfItsName(const random_tree& tree, const std::string& output) const
    {
        for (const pair_spec& p : tree.pairs) {
            const std::string prefix = Lower("out/" + p.output);
            if (p.use_last_folder || output.rfind(prefix, 0) != 0)
                continue;
            const fs::path rest = output.substr(prefix.size());
            const fs::path folder = S(p.input + rest.parent_path().string());
            std::error_code ec;
            for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
                if (Lower(e.path().stem().string()) == rest.stem().string())
                    return false;
            }
            return true;
        }
        return false;
    }

    static std::map<std::string, std::string> LowerKeys(const std::map<std::string, std::string>& files,
                                                        const std::string& below)
    {
        std::map<std::string, std::string> out;
        for (const auto& [rel, bytes] : files)
            out[Lower(below + rel)] = bytes;
        return out;
    }

    void CheckAgainstFresh(const random_tree& tree, const qztest::converter_result& run) const
    {
        CopyInputsToFresh();
        const qztest::converter_result fresh_run = RunAs(S("fresh"));
        ASSERT_EQ(fresh_run.exit_code, 0) << fresh_run.output;
        std::map<std::string, std::string> fresh = LowerKeys(TreeOf(S("fresh/out")), "out/");
        std::map<std::string, std::string> now = LowerKeys(TreeOf(S("out")), "out/");
        // The textures of a pair that writes into its input folder.
        for (const pair_spec& p : tree.pairs) {
            if (p.output.rfind("../", 0) != 0)
                continue;
            for (const auto& [into, root] :
                 {std::pair{&fresh, S("fresh/out/" + p.output)}, {&now, S("out/" + p.output)}}) {
                for (const auto& [rel, bytes] : LowerKeys(TreeOf(root), "out/" + p.output)) {
                    if (rel.ends_with(".ttx"))
                        (*into)[rel] = bytes;
                }
            }
        }
        const std::multiset<std::string> counted = CountedLines(run.output);
        const bool no_errors = Has(run.output, "  0 errors\n");
        std::set<std::string> outputs;
        for (const auto* files : {&fresh, &now}) {
            for (const auto& [rel, bytes] : *files)
                outputs.insert(rel);
        }
        for (const std::string& output : outputs) {
            SCOPED_TRACE(output);
            const auto made = now.find(output);
            const auto fresh_made = fresh.find(output);
            if (made != now.end() && fresh_made != fresh.end() && made->second == fresh_made->second)
                continue;
            if (fresh_made == fresh.end() && SourcesGone(tree, output))
                continue;
            EXPECT_FALSE(no_errors) << run.output;
            EXPECT_TRUE(Named(tree, counted, output)) << (made == now.end()           ? "missing"
                                                          : fresh_made == fresh.end() ? "not made by a fresh run"
                                                                                      : "differs")
                                                      << "\n"
                                                      << run.output << "\nfresh run:\n"
                                                      << fresh_run.output;
        }
        for (const std::string& line : CountedLines(fresh_run.output))
            EXPECT_NE(counted.count(line), 0u) << line << "\n" << run.output << "\nfresh run:\n" << fresh_run.output;
    }
};

TEST_F(RandomEditsRun, AfterEditsAndRunsEveryOutputIsAFreshRunsOrNamed)
{
    // Seeds whose edits delete an alpha file, a mesh whose text copy an
    // author's file meets, save the author's files again and close sources.
    for (const uint32_t seed : {1u, 3u, 4u, 9u, 29u, 35u, 37u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const random_tree tree = BuildTree(seed, true);
        WriteTree(tree);
        const ScopedCpus one(1);  // the outcome is the same on any number, as above
        std::mt19937 random(seed);
        std::string edits;
        for (uint32_t step = 0; step < 4; ++step) {
            if (step > 0)
                Edit(tree, random, step * 8, edits, kFirstEditKinds);
            SCOPED_TRACE("edits: " + edits);
            const qztest::converter_result run = RunAs(dir_);
            ASSERT_EQ(run.exit_code, 0) << run.output;
            CheckAgainstFresh(tree, run);
        }
    }
}

// The same after edits that put a source in place with an older time than
// its output (moved over it, restored with its times, swapped with another
// file or its folder with a sibling, reached through a link pointed at
// another file), and that delete, move over or move in the alpha file an
// image is joined with, also where the output folder is the input folder.
TEST_F(RandomEditsRun, AfterEditsWithOlderTimesEveryOutputIsAFreshRunsOrNamed)
{
    for (const uint32_t seed : {1u, 6u, 10u, 14u, 15u, 20u, 21u, 26u, 28u, 31u, 35u, 37u, 39u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const random_tree tree = BuildTree(seed, true, std::size(kTreeKinds));
        WriteTree(tree);
        const ScopedCpus one(1);
        std::mt19937 random(seed * 7919);
        std::string edits;
        for (uint32_t step = 0; step < 5; ++step) {
            if (step > 0)
                Edit(tree, random, step * 8, edits);
            SCOPED_TRACE("edits: " + edits);
            const qztest::converter_result run = RunAs(dir_);
            ASSERT_EQ(run.exit_code, 0) << run.output;
            CheckAgainstFresh(tree, run);
        }
    }
}

// The same where the first edit deletes an image that up-to-date xref
// geometry names: each later run counts it missing, as a fresh run does.
TEST_F(RandomEditsRun, AfterAnXrefTextureIsDeletedEveryOutputIsAFreshRunsOrNamed)
{
    size_t trees = 0;
    for (uint32_t seed = 1; seed < 400 && trees < 4; ++seed) {
        const random_tree tree = BuildTree(seed, true, std::size(kTreeKinds));
        if (tree.xref_textures.empty())
            continue;
        ++trees;
        SCOPED_TRACE("seed " + std::to_string(seed));
        WriteTree(tree);
        const ScopedCpus one(1);
        std::mt19937 random(seed * 104729);
        std::string edits;
        for (uint32_t step = 0; step < 4; ++step) {
            if (step > 0)
                Edit(tree, random, step * 8, edits, std::size(kEditKinds),
                     step == 1 ? &kEditKinds[kDeleteXrefTextureRow] : nullptr);
            SCOPED_TRACE("edits: " + edits);
            const qztest::converter_result run = RunAs(dir_);
            ASSERT_EQ(run.exit_code, 0) << run.output;
            CheckAgainstFresh(tree, run);
        }
    }
    EXPECT_EQ(trees, 4u);
}

}  // namespace qzclaims_test
