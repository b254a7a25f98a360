// The locks runs hold on what they write: shared locks go together, an
// exclusive one waits for the others and learns who holds them, pipes are
// never held, and a folder's chain runs up to the root by real paths.
#include "platform/qzplatform_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/paths.h"

namespace fs = std::filesystem;

namespace {

// Both handles belong to this one process, yet any exclusive side still makes the second TakeLock
// wait, so the locks conflict between handles and not only between processes; the holder the
// callback reports is therefore this process's own pid.
TEST(PlatformLock, ExclusiveWaitsNamingTheHolderAndSharedGoTogether)
{
    const std::string dir = qztest::MakeTempDir("qzplatform_lock");
    // A case waits whenever either side asks for an exclusive lock; only shared plus shared goes
    // through at once.
    struct Case {
        bool first_exclusive;
        bool second_exclusive;
        bool waits;
    } const cases[] = {{false, false, false}, {false, true, true}, {true, false, true}, {true, true, true}};
    // Folder cases lock the temporary folder itself; the file cases then lock qz.log inside it,
    // which nothing else in this test creates.
    for (const bool folder : {true, false}) {
        const std::string path = folder ? dir : dir + "/qz.log";
        for (const Case& c : cases) {
            // The trace reads as three digits, for example "101" for a folder locked shared first
            // and exclusive second.
            SCOPED_TRACE(std::to_string(folder) + std::to_string(c.first_exclusive) +
                         std::to_string(c.second_exclusive));
            const int first = qzplatform::OpenForLock(path, folder);
            const int second = qzplatform::OpenForLock(path, folder);
            ASSERT_GE(first, 0);
            ASSERT_GE(second, 0);
            ASSERT_TRUE(qzplatform::TakeLock(first, c.first_exclusive, nullptr));
            // The holder starts at -1, below any pid, so the loop further down can tell when the
            // waiting TakeLock has called back.
            std::atomic<int64_t> holder{-1};
            std::atomic<bool> taken{false};
            std::thread waiter(
                [&] { taken = qzplatform::TakeLock(second, c.second_exclusive, [&](int64_t pid) { holder = pid; }); });
            // The main thread spins until the waiter reports the holder, checks that the second
            // lock is not yet granted, then closes the first handle; without that close the waiter
            // would never return and the join would hang.
            if (c.waits) {
                while (holder.load() < 0)
                    std::this_thread::yield();
                EXPECT_FALSE(taken.load());
                qzplatform::CloseLockHandle(first);
            }
            waiter.join();
            EXPECT_TRUE(taken.load());
            EXPECT_EQ(holder.load(), c.waits ? int64_t(getpid()) : -1);
            // When nothing waits, the first handle stays open until the second lock is granted,
            // which shows that two shared locks were held together.
            if (!c.waits)
                qzplatform::CloseLockHandle(first);
            qzplatform::CloseLockHandle(second);
        }
    }
    // A file is never emptied by being opened for its lock.
    std::vector<uint8_t> bytes;
    // ReadBytes must succeed, so qz.log exists after the file cases, and it must still be empty
    // after being opened eight times.
    ASSERT_TRUE(qztest::ReadBytes(dir + "/qz.log", bytes));
    EXPECT_TRUE(bytes.empty());
    fs::remove_all(dir);
}

TEST(PlatformLock, OnlyFoldersAndRegularFilesAreOpened)
{
    const std::string dir = qztest::MakeTempDir("qzplatform_lock_kinds");
    ASSERT_EQ(mkfifo((dir + "/pipe").c_str(), 0644), 0);
    {
        std::FILE* f = std::fopen((dir + "/log").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("kept", f);
        std::fclose(f);
    }
    // A pipe is refused, and so are a regular file asked for as a folder and a missing folder;
    // only a file asked for as a file and a folder asked for as a folder open.
    struct Case {
        std::string path;
        bool folder;
        bool opens;
    } const cases[] = {
        {dir + "/pipe", false, false}, {dir + "/log", true, false}, {dir + "/missing/", true, false},
        {dir + "/log", false, true},   {dir, true, true},
    };
    for (const Case& c : cases) {
        const int handle = qzplatform::OpenForLock(c.path, c.folder);
        EXPECT_EQ(handle >= 0, c.opens) << c.path;
        qzplatform::CloseLockHandle(handle);
    }
    std::vector<uint8_t> bytes;
    // The file still reads "kept", so opening it for its lock did not truncate it.
    ASSERT_TRUE(qztest::ReadBytes(dir + "/log", bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "kept");
    fs::remove_all(dir);
}

TEST(PlatformLock, FolderChainRunsUpToTheRootByRealPaths)
{
    // The folder is made canonical so that the expected chain, built from plain strings, holds
    // real paths even if the temporary root sits behind a symlink.
    const std::string dir = fs::canonical(qztest::MakeTempDir("qzplatform_lock_chain")).string();
    fs::create_directories(dir + "/a/b");
    fs::create_symlink(dir + "/a/b", dir + "/link");
    std::vector<std::string> expected;
    // The expected chain runs from the deepest folder upward, for example dir/a/b, then dir/a,
    // then dir, and on to "/", where the parent equals the root.
    for (fs::path p = dir + "/a/b";; p = p.parent_path()) {
        expected.push_back(p.string());
        if (p == p.root_path())
            break;
    }
    // A trailing slash, a ".." step and a symlink must all resolve to the same chain; a missing
    // folder gives an empty one.
    for (const std::string& spelling : {dir + "/a/b", dir + "/a/b/", dir + "/a/../a/b", dir + "/link/"})
        EXPECT_EQ(qzplatform::FolderAndAncestors(spelling), expected) << spelling;
    EXPECT_TRUE(qzplatform::FolderAndAncestors(dir + "/missing").empty());
    fs::remove_all(dir);
}

}  // namespace
