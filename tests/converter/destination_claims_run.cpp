// Sources that meet in one destination across folders and pairs, output
// folders that are other pairs' input folders, and output folders that two
// runs share, through the built program: one source is written, on every
// run and any number of threads, every other one is named in a counted
// line, and nothing an author wrote is deleted.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
#include "tests/support/paths.h"
#include "tests/support/text.h"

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
    bool textures = false;  // a texture entry for every "tga"
};

std::string PairLines(const pair_spec& p, size_t index)
{
    std::string s = "<[qz_config_folderpair][element][" + std::to_string(index) + "]\n";
    s += "<[string8][input_folder][./" + p.input + "]>\n<[string8][output_folder][" + p.output + "]>\n";
    s += "<[string8][type][" + p.type + "]>\n<[list_string8][file_types][" + p.file_types + "]>\n";
    if (p.use_last_folder)
        s += "<[bool][use_last_folder_as_output][true]>\n";
    if (p.textures) {
        s += "<[list_qz_config_texture_settings][texture_settings][]\n<[qz_config_texture_settings][element][0]\n"
             "<[list_string8][regex][\".*\\.tga\"]>\n<[string8u][type][ttx_dxt]>\n<[bool][mipmaps][false]>\n>\n>\n";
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
};

struct random_tree {
    std::vector<pair_spec> pairs;
    std::vector<tree_input> inputs;
    std::vector<std::pair<std::string, std::string>> files;  // to write: path below the test folder, bytes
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
        inputs.push_back({"./" + path, destination, copy, false, ""});
    }
};

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The kinds of input a tree is built from: each adds one pair (or two) and
// its files. Other kinds are added here as rows (unreadable or dangling
// sources, truncated documents, long names, ...): a row writes its files
// and pairs through the tree and says what it expects of each input file
// (tree_input); the check below holds for every row alike.
struct tree_kind {
    const char* name;
    void (*build)(random_tree& tree, size_t index);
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
         t.inputs.push_back({"./" + in + "_work/n.txt", "out/" + out + "_work/n.txt", true, true, ""});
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
         t.inputs.push_back({"./" + poi + "p.tsc", "", false, false, "poi folder './" + poi + "'"});
         if (into.find("deeper") != std::string::npos) {
             t.Add(src + "deeper/old.tsc", "old of " + src, "out/conv" + std::to_string(i) + "/deeper/old.tsc");
         }
     }},
};

random_tree BuildTree(uint32_t seed)
{
    random_tree tree(seed);
    const size_t kinds = 1 + tree.random() % 3;
    for (size_t k = 0; k < kinds; ++k) {
        const tree_kind& kind = kTreeKinds[tree.random() % std::size(kTreeKinds)];
        kind.build(tree, k);
    }
    return tree;
}

// What a run left: its output files and its counted lines.
struct tree_outcome {
    std::map<std::string, std::string> files;
    std::multiset<std::string> counted;
    bool operator==(const tree_outcome& o) const { return files == o.files && counted == o.counted; }
};

class RandomTreesRun : public DestinationClaimsRun {
 protected:
    void WriteTree(const random_tree& tree) const
    {
        for (const fs::directory_entry& e : fs::directory_iterator(dir_)) {
            if (e.is_directory())
                fs::remove_all(e.path());
        }
        for (const auto& [path, bytes] : tree.files)
            qztest::WriteFileText(S(path), bytes);
        WriteConfig(tree.pairs);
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
    // counted line; and "0 errors" only when every one was written.
    void CheckAccounted(const random_tree& tree, const qztest::converter_result& run) const
    {
        const bool no_errors = Has(run.output, "  0 errors\n");
        for (const tree_input& input : tree.inputs) {
            SCOPED_TRACE(input.source);
            if (input.left_out) {
                EXPECT_FALSE(fs::exists(S(input.destination))) << run.output;
                continue;
            }
            bool written = false;
            const std::string destination = S(FoundIgnoringCase(dir_, input.destination));
            if (!input.destination.empty() && fs::exists(destination))
                written = !input.copy || FileTextOf(destination) == FileTextOf(S(input.source.substr(2)));
            bool named = false;
            for (const std::string& line : CountedLines(run.output)) {
                named |= Has(line, "'" + input.source + "'") || (!input.named_as.empty() && Has(line, input.named_as));
            }
            EXPECT_TRUE(written || named) << run.output;
            if (no_errors) {
                EXPECT_TRUE(written) << run.output;
            }
        }
    }
};

TEST_F(RandomTreesRun, EveryInputIsWrittenOrNamedAndTheOutcomeIsTheSameOnEveryRun)
{
    const unsigned all = std::thread::hardware_concurrency();
    for (const uint32_t seed : {1u, 2u, 3u, 5u, 8u, 13u, 21u, 34u}) {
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
                const qztest::converter_result run = Run();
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

}  // namespace qzclaims_test
