// Threads the system refuses: each user of threads (the folder pool, the
// run's work pool, the parallel loop) works with those that did start, on
// the calling thread when none did, and says so in one line.
#include "base/qzthread_start.h"

#include "base/qzparallel.h"
#include "base/qzthreadpool.h"
#include "base/qzwork_pool.h"
#include "tests/support/runtime_logfile.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Points the log at a fresh file, lets `allowed` thread starts through and
// undoes both when it ends.
class ThreadStartRefusal {
 public:
    explicit ThreadStartRefusal(int64_t allowed) : path_(qztest::UseFreshLogFile("qzthread_start"))
    {
        RefuseThreadStartsForTest(allowed);
    }
    ~ThreadStartRefusal()
    {
        RefuseThreadStartsForTest(-1);
        std::filesystem::remove_all(std::filesystem::path(path_).parent_path());
    }
    // The log holds `line`, and no other warning when it is empty.
    void ExpectLogged(const char* line) const
    {
        const std::string logged = qztest::ReadText(path_);
        EXPECT_NE(logged.find(line), std::string::npos) << logged;
        EXPECT_EQ(logged.find("WARNING") == std::string::npos, *line == '\0') << logged;
    }

 private:
    std::string path_;
};

// The threads that ran the calls, the caller's among them.
struct ThreadStartRecord {
    std::mutex lock;
    std::multiset<std::thread::id> threads;
    void Note()
    {
        std::lock_guard<std::mutex> guard(lock);
        threads.insert(std::this_thread::get_id());
    }
    size_t Distinct() const { return std::set<std::thread::id>(threads.begin(), threads.end()).size(); }
};

struct ThreadStartCase {
    int64_t allowed;   // thread starts the system grants
    uint64_t started;  // threads the user of threads then has
    const char* line;  // the line it logs ("" for none)
};

TEST(ThreadStart, FolderPoolRunsOnTheThreadsThatStartedOrOnThePusher)
{
    const ThreadStartCase cases[] = {
        {-1, 4, ""},
        {2, 2,
         "WARNING:  only 2 of 4 pool threads could be started (resource temporarily unavailable): its work runs "
         "on those.\n"},
        {0, 0,
         "WARNING:  no pool thread could be started (resource temporarily unavailable): its work runs on the "
         "calling thread.\n"},
    };
    for (const ThreadStartCase& c : cases) {
        ThreadStartRefusal refusal(c.allowed);
        ThreadStartRecord record;
        std::vector<std::unique_ptr<qzthreadpool_job>> jobs;
        {
            qzthreadpool pool(qzthreadpool_options{.background_low_threads = 4, .hardware_threads = 1});
            EXPECT_EQ(pool.GetThreadCount(), c.started);
            for (int i = 0; i < 6; ++i) {
                qzthreadpool_job* job = nullptr;
                qzthreadpool_job::Create(job);
                jobs.emplace_back(job);
                job->SetTask([&record](uint64_t) { record.Note(); });
                qzthreadpool_job* handle = job;
                ASSERT_TRUE(pool.GetBackgroundLowQueue().Push(handle));
            }
            for (auto& job : jobs)
                job->Wait();
        }
        EXPECT_EQ(record.threads.size(), 6u) << c.allowed;
        if (c.started == 0)
            EXPECT_EQ(record.threads.count(std::this_thread::get_id()), 6u);
        else
            EXPECT_EQ(record.threads.count(std::this_thread::get_id()), 0u);
        refusal.ExpectLogged(c.line);
    }
}

TEST(ThreadStart, WorkPoolRunsOnTheThreadsThatStartedOrOnItsCallers)
{
    const ThreadStartCase cases[] = {
        {-1, 3, ""},
        {1, 1,
         "WARNING:  only 1 of 3 work pool threads could be started (resource temporarily unavailable): its "
         "work runs on those.\n"},
        {0, 0,
         "WARNING:  no work pool thread could be started (resource temporarily unavailable): its work runs on "
         "the calling thread.\n"},
    };
    for (const ThreadStartCase& c : cases) {
        ThreadStartRefusal refusal(c.allowed);
        ThreadStartRecord record;
        {
            qzwork_pool pool(3);
            EXPECT_EQ(pool.Threads(), c.started);
            pool.RunJobs(5, nullptr, [&](uint32_t) { pool.RunTasks(4, [&](uint32_t) { record.Note(); }); });
        }
        EXPECT_EQ(record.threads.size(), 20u) << c.allowed;
        EXPECT_LE(record.Distinct(), c.started + 1);
        refusal.ExpectLogged(c.line);
    }
}

TEST(ThreadStart, ParallelLoopRunsTheRefusedSharesOnTheCaller)
{
    const ThreadStartCase cases[] = {
        {2, 2,
         "WARNING:  only 2 of 7 parallel loop threads could be started (resource temporarily unavailable): its "
         "work runs on those.\n"},
        {0, 0,
         "WARNING:  no parallel loop thread could be started (resource temporarily unavailable): its work runs "
         "on the calling thread.\n"},
    };
    for (const ThreadStartCase& c : cases) {
        ThreadStartRefusal refusal(c.allowed);
        ThreadStartRecord record;
        std::vector<std::atomic<int>> calls(40);
        qzsysthread_parallel_for::DoWork(40, 0, [&](uint64_t i) {
            ++calls[i];
            record.Note();
        });
        for (size_t i = 0; i < calls.size(); ++i)
            EXPECT_EQ(calls[i].load(), 1) << i;
        EXPECT_LE(record.Distinct(), c.started + 1);
        // Every share of a thread that did not start: 5 indices each.
        EXPECT_EQ(record.threads.count(std::this_thread::get_id()), 40u - 5u * c.started);
        refusal.ExpectLogged(c.line);
    }
}

}  // namespace
