// The ways a test starts a run: the executable beside the tests, the entry
// point in a forked child (with `prepare`, or where the executable lies in a
// folder the unprivileged user cannot enter, as in a clone below /root or
// below a folder made by mktemp -d), as the test's user or the unprivileged
// one. A run starts the same whichever way, with what a new process from a
// shell has: standard input, output and error alone, and the run's state at
// its start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/qzlog.h"
#include "converter/qzconfig.h"
#include "converter/qzconverter_state.h"
#include "property/qz2file.h"
#include "tests/converter/converter_run.h"
#include "tests/support/paths.h"
#include "tests/support/text.h"

namespace fs = std::filesystem;

namespace {

using qztest::Has;

class RunStarts : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("run_starts"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }

    // Two folders of a text and a sound each, "in/" -> "data/".
    void WriteTree() const
    {
        for (const char* folder : {"in/", "in/a/"}) {
            qztest::WriteFileText(Path(folder) + "notes.txt", "notes");
            qztest::WriteFileText(Path(folder) + "tone.wav", qztest::MakeWav(64));
        }
        qz_config c;
        c.base_output_folder = qzstring(Path("out/").c_str());
        qztest::AddFolderPair(c, Path("in/"), "data/", {"txt", "wav"}).recurse_level = 2;
        ASSERT_TRUE(qz2file::SaveText(qzpath(Path("content_converter_config.qzc").c_str()),
                                      {&qz_config::GetTypeDescriptor(), &c}));
    }

    std::string dir_;
};

// Descriptors the test process holds until the test ends, open across exec
// as one ctest leaves to a test is.
struct held_descriptors {
    std::vector<int> fds;
    explicit held_descriptors(int count)
    {
        for (int i = 0; i < count; ++i)
            fds.push_back(::open("/dev/null", O_RDONLY));
    }
    ~held_descriptors()
    {
        for (const int fd : fds)
            ::close(fd);
    }
};

// The summary of a run that converted the whole tree (a sound counts as a
// file copied too).
const std::string kAllConverted =
    "  4 files copied\n  0 textures copied\n  2 sounds converted\n  0 geometries converted\n  0 errors\n";

// The ways a run starts: as the folder of the executable allows (the
// executable where it lies beside the tests, else the forked entry point),
// or always forked (`prepare`); as the test's user or the unprivileged one.
struct start_way {
    const char* name;
    bool unprivileged;
    bool forked;
};
constexpr start_way kWays[] = {
    {"as the folder allows", false, false},
    {"forked", false, true},
    {"unprivileged, as the folder allows", true, false},
    {"unprivileged, forked", true, true},
};

qztest::converter_result RunWay(const std::string& dir, const start_way& way, qztest::converter_process process)
{
    if (way.forked)
        process.prepare = [] {};
    return way.unprivileged ? qztest::RunConverterUnprivileged(dir, {}, process)
                            : qztest::RunConverterProcess(dir, {}, process);
}

// An open-file limit means the same to every way: descriptors the test
// process holds are not the run's. With them the forked entry point ran
// out before its configuration under a limit of 5 (the test process's
// one from ctest left room for qz.log alone) and, under a limit the whole
// run fits in, part way through.
TEST_F(RunStarts, AnOpenFileLimitMeansTheSameWhicheverWayTheRunStarts)
{
    if (qztest::kSanitizedBuild)
        GTEST_SKIP() << "a sanitizer's runtime needs descriptors of its own (its checks of a pointer's type open a "
                        "pipe), and fails first";
    WriteTree();
    const held_descriptors held(8);
    for (const int fd : held.fds)
        ASSERT_GE(fd, 0);
    // Out of descriptors from the folder locks on: every way prints what
    // the executable prints (the locks of the path up to "/" warned, the
    // input folder named), byte for byte.
    std::string first;
    for (const start_way& way : kWays) {
        SCOPED_TRACE(way.name);
        fs::remove_all(Path("out"));
        qztest::converter_process process;
        process.open_files = 5;
        process.watchdog_seconds = 120;
        const qztest::converter_result run = RunWay(dir_, way, process);
        ASSERT_EQ(run.exit_code, 0) << run.output;
        const std::string text = qztest::MessageText(run.output);
        EXPECT_TRUE(Has(text, "(cannot list folder '" + Path("in/") + "': too many open files. errors=1)\n")) << text;
        EXPECT_TRUE(
            Has(text,
                "  0 files copied\n  0 textures copied\n  0 sounds converted\n  0 geometries converted\n  1 errors\n"))
            << text;
        if (first.empty())
            first = text;
        EXPECT_EQ(text, first);
    }
    // Room for the whole run.
    for (const start_way& way : kWays) {
        SCOPED_TRACE(way.name);
        fs::remove_all(Path("out"));
        qztest::converter_process process;
        process.open_files = 16;
        process.watchdog_seconds = 120;
        const qztest::converter_result run = RunWay(dir_, way, process);
        EXPECT_EQ(run.exit_code, 0) << run.output;
        const std::string text = qztest::MessageText(run.output);
        EXPECT_TRUE(Has(text, kAllConverted)) << text;
        EXPECT_TRUE(fs::exists(Path("out/data/a/tone.tsb")));
    }
}

// A forked run starts from the state a new process has, whatever the test
// process did before (in one test binary, the steps of other tests): its
// counters from 0, no texture listed unused, no file claimed, its log in
// its working folder.
TEST_F(RunStarts, AForkedRunStartsFromTheStateOfANewProcess)
{
    WriteTree();
    RaiseCounter(converter_counters.errors);
    RaiseCounter(converter_counters.copied_files);
    RaiseCounter(converter_counters.sounds);
    AddUnusedTexture(qzstring("spare"), qzpath(Path("elsewhere/").c_str()));
    qzpath owner;
    ASSERT_TRUE(
        ClaimRunFile(qzpath(Path("out/data/notes.txt").c_str()), qzpath(Path("elsewhere/notes.txt").c_str()), owner));
    const std::string log_path = LogGetFilePath();
    LogSetFilePath(Path("gone/qz.log"));
    for (const start_way& way : kWays) {
        SCOPED_TRACE(way.name);
        fs::remove_all(Path("out"));
        fs::remove(Path("qz.log"));
        qztest::converter_process process;
        process.watchdog_seconds = 120;
        const qztest::converter_result run = RunWay(dir_, way, process);
        EXPECT_EQ(run.exit_code, 0) << run.output;
        const std::string text = qztest::MessageText(run.output);
        EXPECT_TRUE(Has(text, kAllConverted)) << text;
        EXPECT_FALSE(Has(text, "NOT USED")) << text;
        EXPECT_FALSE(Has(text, "WARNING")) << text;
        EXPECT_TRUE(fs::exists(Path("out/data/notes.txt")));
        EXPECT_TRUE(fs::exists(Path("qz.log")));
    }
    ResetRunStateForTest();
    LogSetFilePath(log_path);
}

}  // namespace
