// Runs that overlap: one whose output folders lie inside or around another
// run's waits for it, by whatever path it reaches them; runs on folders side
// by side do not wait; a second run in one working folder waits before it
// touches the log of the first. The first run is played by the test, which
// holds the locks such a run holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/qzplatform_lock.h"
#include "tests/converter/converter_run.h"
#include "tests/support/paths.h"
#include "tests/support/text.h"

namespace fs = std::filesystem;

namespace {

// The locks a run on `folder` holds: the folder exclusive, each folder
// above it shared.
class HeldRunFolder {
 public:
    explicit HeldRunFolder(const std::string& folder)
    {
        const std::vector<std::string> chain = qzplatform::FolderAndAncestors(folder);
        for (size_t i = 0; i < chain.size(); ++i) {
            const int handle = qzplatform::OpenForLock(chain[i], true);
            if (handle >= 0 && qzplatform::TakeLock(handle, i == 0, nullptr))
                handles_.push_back(handle);
        }
    }
    ~HeldRunFolder() { Release(); }
    void Release()
    {
        for (const int handle : handles_)
            qzplatform::CloseLockHandle(handle);
        handles_.clear();
    }
    bool Holds() const { return !handles_.empty(); }

 private:
    std::vector<int> handles_;
};

class OverlappingRuns : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("overlapping_runs"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }

    // A run of base output folder `base` copying in/readme.txt into
    // `output`.
    void WriteRunConfig(const std::string& base, const std::string& output)
    {
        qztest::WriteFileText(Path("in/readme.txt"), "read me");
        qz_config c;
        c.base_output_folder = qzstring(base.c_str());
        qztest::AddFolderPair(c, Path("in/"), output, {"txt"});
        ASSERT_TRUE(qz2file::SaveText(qzpath(Path("content_converter_config.qzc").c_str()),
                                      {&qz_config::GetTypeDescriptor(), &c}));
    }

    // Starts the run; returns once it has printed `line` (true) or ended
    // without (false). The run goes on in run_.
    bool StartRunUntil(const std::string& line)
    {
        done_ = false;
        run_ = std::thread([this] {
            qztest::converter_process process;
            process.watchdog_seconds = 120;  // a run that hangs fails instead
            result_ = qztest::RunConverterProcess(dir_, {}, process);
            done_ = true;
        });
        for (;;) {
            std::vector<uint8_t> bytes;
            if (qztest::ReadBytes(Path(".converter_stdout"), bytes) &&
                qztest::Has(std::string(bytes.begin(), bytes.end()), line))
                return true;
            if (done_)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    qztest::converter_result EndRun()
    {
        run_.join();
        return result_;
    }

    std::string dir_;
    std::thread run_;
    std::atomic<bool> done_{false};
    qztest::converter_result result_;
};

using qztest::Has;

// A run whose output folder lies inside another run's base output folder,
// or around it, waits for it, also when a link leads there.
TEST_F(OverlappingRuns, NestedOutputFoldersWaitForTheRunHoldingThem)
{
    fs::create_directories(Path("out/conv"));
    fs::create_symlink("out/conv", Path("to_conv"));
    struct row {
        const char* held;      // the other run's base output folder
        const char* waits_on;  // the folder the run names while it waits
        std::string base;      // the run's base output folder
        const char* output;
    } const rows[] = {
        {"out", "out", Path("out/conv/"), "sub/"},
        {"out/conv", "out", Path("out/"), "conv/sub/"},
        {"out", "out", Path("to_conv/"), "sub/"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.base);
        fs::remove_all(Path("out/conv/sub"));
        WriteRunConfig(r.base, r.output);
        HeldRunFolder other(Path(r.held));
        ASSERT_TRUE(other.Holds());
        const std::string line = "waiting for folder '" + fs::canonical(Path(r.waits_on)).string() +
                                 "' held by process " + std::to_string(getpid()) + "\n";
        const bool waited = StartRunUntil(line);
        // Nothing is written while it waits.
        EXPECT_FALSE(fs::exists(Path("out/conv/sub/readme.txt")));
        other.Release();
        const qztest::converter_result result = EndRun();
        EXPECT_TRUE(waited) << result.output;
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_TRUE(Has(result.output, "  0 errors\n")) << result.output;
        EXPECT_TRUE(fs::exists(Path("out/conv/sub/readme.txt")));
    }
}

// Runs on folders side by side share the folders above them and never
// wait: this run ends while the other still holds its folder.
TEST_F(OverlappingRuns, SideBySideOutputFoldersDoNotWait)
{
    fs::create_directories(Path("out/a"));
    WriteRunConfig(Path("out/b/"), "sub/");
    HeldRunFolder other(Path("out/a"));
    ASSERT_TRUE(other.Holds());
    EXPECT_FALSE(StartRunUntil("waiting for"));
    const qztest::converter_result result = EndRun();
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_TRUE(Has(result.output, "  0 errors\n")) << result.output;
    EXPECT_TRUE(fs::exists(Path("out/b/sub/readme.txt")));
}

// A second run in one working folder waits before it empties or writes
// qz.log: the first run's log stays as it was, and the second run's log
// holds that run whole, everything it printed but the waiting line.
TEST_F(OverlappingRuns, SecondRunInAWorkingFolderWaitsBeforeTouchingTheLog)
{
    WriteRunConfig(Path("out/"), "data/");
    const std::string first_log = "        0.00:   the first run's lines\n";
    qztest::WriteFileText(Path("qz.log"), first_log);
    const int first = qzplatform::OpenForLock(Path("qz.log"), false);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(qzplatform::TakeLock(first, true, nullptr));
    const std::string line = "waiting for log file 'qz.log' held by process " + std::to_string(getpid()) + "\n";
    const bool waited = StartRunUntil(line);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(qztest::ReadBytes(Path("qz.log"), bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), first_log);
    qzplatform::CloseLockHandle(first);
    const qztest::converter_result result = EndRun();
    ASSERT_TRUE(waited) << result.output;
    EXPECT_EQ(result.exit_code, 0) << result.output;
    ASSERT_TRUE(qztest::ReadBytes(Path("qz.log"), bytes));
    const std::string log(bytes.begin(), bytes.end());
    EXPECT_TRUE(Has(log, "  0 errors\n")) << log;
    const size_t at = result.output.find(line);
    ASSERT_NE(at, std::string::npos);
    const size_t line_start = result.output.rfind('\n', at);
    const size_t line_begin = line_start == std::string::npos ? 0 : line_start + 1;
    std::string printed = result.output;
    printed.erase(line_begin, at + line.size() - line_begin);
    EXPECT_EQ(log, printed);
}

}  // namespace
