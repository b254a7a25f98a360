// Runs that overlap: one whose output folders lie inside or around another
// run's waits for it, by whatever path it reaches them; runs on folders side
// by side do not wait; a second run in one working folder waits before it
// touches the log of the first; runs that name the same folders in other
// spellings never wait crosswise. The first run is played by the test, which
// holds the locks such a run holds.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/qzplatform_fs.h"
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

// A real run in its own working folder, in the background: the test stops
// and continues it to choose which of two runs gets a lock first.
class BackgroundRun {
 public:
    explicit BackgroundRun(std::string workdir) : workdir_(std::move(workdir)) {}
    ~BackgroundRun()
    {
        if (thread_.joinable())
            thread_.join();
    }
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    void Start()
    {
        thread_ = std::thread([this] {
            qztest::converter_process process;
            // Runs that wait on each other end by it, and the test fails.
            process.watchdog_seconds = 60;
            process.started = [this](pid_t pid) { pid_ = pid; };
            result_ = qztest::RunConverterProcess(workdir_, {}, process);
            done_ = true;
        });
    }
    // Waits until the run has printed `lines` waiting lines (true) or ended
    // without (false).
    bool WaitForWaitingLines(size_t lines)
    {
        for (;;) {
            const bool done = done_;
            const std::string printed = Printed();
            if (WaitingLines(printed) >= lines)
                return true;
            if (done)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::string Printed() const
    {
        std::vector<uint8_t> bytes;
        if (done_)
            return result_.output;
        qztest::ReadBytes(workdir_ + "/.converter_stdout", bytes);
        return std::string(bytes.begin(), bytes.end());
    }
    // Only for a run that is going (one that printed a line): its id is
    // known as soon as it is forked, and 0 would signal the test itself.
    void Signal(int signal) const
    {
        while (pid_.load() == 0)
            std::this_thread::yield();
        kill(pid_.load(), signal);
    }
    qztest::converter_result End()
    {
        thread_.join();
        return result_;
    }

 private:
    static size_t WaitingLines(const std::string& printed)
    {
        size_t count = 0;
        for (size_t at = printed.find("waiting for "); at != std::string::npos;
             at = printed.find("waiting for ", at + 1))
            ++count;
        return count;
    }

    std::string workdir_;
    std::thread thread_;
    std::atomic<pid_t> pid_{0};
    std::atomic<bool> done_{false};
    qztest::converter_result result_;
};

// Two runs name the same two folders in other spellings (one absolute, one
// relative; one through a link; one as its base, the other as a pair's output
// folder), each from its own working folder, while a third run holds one of
// them. Whichever of the two gets a lock first, they never wait crosswise:
// all three end, one after the other. The test makes the worst turn happen:
// the run started first is stopped as soon as it waits, the other gets the
// folder the third lets go, and only then does the first go on.
TEST_F(OverlappingRuns, RunsNamingFoldersInOtherSpellingsNeverWaitCrosswise)
{
    const std::string abs = dir_ + "/";
    struct spelling {
        std::string base;
        std::string bundles;
        std::string second_output;  // a second pair's output folder ("" for none)
    };
    struct row {
        const char* what;
        spelling one;
        spelling two;
    } const rows[] = {
        {"absolute and relative", {abs + "out/", "../bund/", ""}, {"../out/", abs + "bund/", ""}},
        {"through links", {"../out/", "../via_bund/", ""}, {"../via_out/", "../bund/", ""}},
        {"each writes the other's base", {"../out/", "", "../bund/"}, {"../bund/", "", "../out/"}},
    };
    qztest::WriteFileText(Path("in/readme.txt"), "read me");
    fs::create_directories(Path("one"));
    fs::create_directories(Path("two"));
    fs::create_directory_symlink("out", Path("via_out"));
    fs::create_directory_symlink("bund", Path("via_bund"));
    auto write_config = [this](const std::string& workdir, const spelling& s) {
        qz_config c;
        c.base_output_folder = qzstring(s.base.c_str());
        c.base_output_folder_file_bundles = qzstring(s.bundles.c_str());
        qztest::AddFolderPair(c, "../in/", "data/", {"txt"});
        if (!s.second_output.empty())
            qztest::AddFolderPair(c, "../in/", s.second_output, {"txt"});
        ASSERT_TRUE(qz2file::SaveText(qzpath(Path(workdir + "/content_converter_config.qzc").c_str()),
                                      {&qz_config::GetTypeDescriptor(), &c}));
    };
    const std::string by_third = "held by process " + std::to_string(getpid()) + "\n";
    for (const row& r : rows) {
        for (const bool one_first : {true, false}) {
            SCOPED_TRACE(std::string(r.what) +
                         (one_first ? ", first run started first" : ", second run started first"));
            fs::remove_all(Path("out"));
            fs::remove_all(Path("bund"));
            fs::create_directories(Path("out"));
            fs::create_directories(Path("bund"));
            write_config("one", r.one);
            write_config("two", r.two);
            // The third run, busy on bund/.
            const std::string third_lock = Path("bund/content_converter.lock");
            const int third_file = qzplatform::LockFile(third_lock, nullptr);
            ASSERT_GE(third_file, 0);
            HeldRunFolder third_folder(Path("bund"));
            ASSERT_TRUE(third_folder.Holds());

            BackgroundRun first(Path(one_first ? "one" : "two"));
            BackgroundRun second(Path(one_first ? "two" : "one"));
            first.Start();
            const bool first_waited = first.WaitForWaitingLines(1);
            if (first_waited)
                first.Signal(SIGSTOP);
            second.Start();
            const bool second_waited = second.WaitForWaitingLines(1);
            qzplatform::UnlockFile(third_file, third_lock);
            third_folder.Release();
            // Waiting for the third, the second run now gets on: it ends, or
            // waits for what the first holds.
            if (second_waited && Has(second.Printed(), by_third))
                second.WaitForWaitingLines(2);
            if (first_waited)
                first.Signal(SIGCONT);
            const qztest::converter_result one = first.End();
            const qztest::converter_result two = second.End();
            EXPECT_TRUE(first_waited) << one.output;
            EXPECT_TRUE(second_waited) << two.output;
            for (const qztest::converter_result& result : {one, two}) {
                EXPECT_EQ(result.exit_code, 0) << result.output;
                EXPECT_TRUE(Has(result.output, "  0 errors\n")) << result.output;
            }
            EXPECT_TRUE(fs::exists(Path("out/data/readme.txt")));
            EXPECT_FALSE(fs::exists(Path("out/content_converter.lock")));
            EXPECT_FALSE(fs::exists(Path("bund/content_converter.lock")));
        }
    }
}

// A log file that is a lock file through a link (of this run's base, its
// case twin, or another folder's) is neither held nor written: held, it
// would be a lock taken before its turn, one the run would then wait for
// itself. The run ends, says why its lines miss the log, and leaves the
// lock file as it was or, its own, removed.
TEST_F(OverlappingRuns, ALogFileThatIsALockFileIsNeitherHeldNorWritten)
{
    struct row {
        const char* target;  // what qz.log links to
        const char* left;    // the lock file's text after the run (nullptr: removed)
    } const rows[] = {
        {"out/content_converter.lock", nullptr},
        {"out/CONTENT_CONVERTER.LOCK", nullptr},
        {"other/content_converter.lock", "4242\n"},
    };
    WriteRunConfig(Path("out/"), "data/");
    for (const row& r : rows) {
        SCOPED_TRACE(r.target);
        fs::remove_all(Path("out"));
        fs::remove_all(Path("other"));
        fs::remove(Path("qz.log"));
        qztest::WriteFileText(Path(r.target), "4242\n");
        fs::create_symlink(r.target, Path("qz.log"));
        qztest::converter_process process;
        process.watchdog_seconds = 60;  // a run that waits for itself fails instead
        const qztest::converter_result result = qztest::RunConverterProcess(dir_, {}, process);
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_TRUE(Has(result.output, "WARNING:  log file 'qz.log' cannot be opened (resource deadlock avoided): the "
                                       "lines of this run may not reach it.\n"))
            << result.output;
        EXPECT_TRUE(Has(result.output, "  0 errors\n")) << result.output;
        EXPECT_TRUE(fs::exists(Path("out/data/readme.txt")));
        std::vector<uint8_t> bytes;
        if (r.left == nullptr) {
            EXPECT_FALSE(fs::exists(Path(r.target)));
        } else {
            ASSERT_TRUE(qztest::ReadBytes(Path(r.target), bytes));
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), r.left);
        }
    }
}

}  // namespace
