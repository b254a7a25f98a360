/*
 * Tests the thread pool: how many low-priority background threads it starts for a given hardware
 * count, the one line it logs at shutdown, the capacities of its three job rings, and a job slot's
 * life through create, set task, push, wait and reuse. Shutdown is tested both with queued jobs
 * and with no jobs at all. The test owns every job through a unique_ptr, while the queues receive
 * a raw handle, so job owners outlive the pool or are declared before it.
 */
#include "base/qzthreadpool.h"

#include "tests/support/runtime_logfile.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

TEST(ThreadPool, BackgroundLowThreadsByHardwareThreads)
{
    struct Case {
        uint32_t hardware;
        uint32_t requested;
        uint32_t threads;
    } const cases[] = {
        {1, 1, 1}, {2, 1, 1}, {2, 0, 0}, {3, 1, 3},  {4, 1, 3},    {5, 1, 4}, {6, 2, 4},
        {7, 1, 5}, {8, 1, 5}, {9, 1, 6}, {16, 1, 6}, {16, 16, 16}, {4, 7, 7}, {64, 1, 6},
    };
    // The table shows the rule through its results: 8 hardware threads with 1 requested give 5, 64
    // give 6, and a request above that figure, such as 7 on 4 hardware threads, is kept. A request
    // of 0 on 2 hardware threads stays 0.
    for (const Case& c : cases)
        EXPECT_EQ(qzthreadpool::BackgroundLowThreads(c.hardware, c.requested), c.threads)
            << c.hardware << " " << c.requested;
}

TEST(ThreadPool, StartsAndLogsItsThreads)
{
    const std::string path = qztest::UseFreshLogFile("qzthreadpool");
    LogSetShowTag(false);
    LogSetTextColumn(16);
    struct Case {
        uint32_t hardware;
        uint32_t requested;
        uint64_t threads;
        const char* line;
    } const cases[] = {
        {4, 1, 3, "T:   num threads=4:  fth=0  bth=0  btl=3\n"},
        {16, 16, 16, "T:   num threads=16:  fth=0  bth=0  btl=16\n"},
        {1, 1, 1, "T:   num threads=1:  fth=0  bth=0  btl=1\n"},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty log, so the file holds only this pool's line.
        std::filesystem::remove(path);
        {
            qzthreadpool pool(
                qzthreadpool_options{.background_low_threads = c.requested, .hardware_threads = c.hardware});
            EXPECT_EQ(pool.GetThreadCount(), c.threads);
        }
        // The log is read after the inner block, once the destructor has written the thread
        // counts.
        EXPECT_EQ(qztest::MaskTimes(qztest::ReadText(path)), c.line);
    }
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

TEST(ThreadPool, QueueCapacities)
{
    // Declared before the pool, so that the pool's destructor releases the
    // queued jobs while they still exist.
    std::vector<std::unique_ptr<qzthreadpool_job>> jobs;
    // Without threads nothing is taken from the rings.
    qzthreadpool pool(qzthreadpool_options{.hardware_threads = 1});
    EXPECT_EQ(pool.GetForegroundQueue().Capacity(), 8u);
    EXPECT_EQ(pool.GetBackgroundQueue().Capacity(), 8u);
    // The low-priority background ring is far larger than the foreground and background rings.
    EXPECT_EQ(pool.GetBackgroundLowQueue().Capacity(), 256u);
    int pushed = 0;
    for (int i = 0; i < 256; ++i) {
        qzthreadpool_job* job = nullptr;
        qzthreadpool_job::Create(job);
        jobs.emplace_back(job);
        job->SetTask([](uint64_t) {});
        qzthreadpool_job* handle = job;
        // Push takes the handle by reference and clears it when it accepts the job, which then
        // reports busy.
        if (pool.GetBackgroundLowQueue().Push(handle)) {
            ++pushed;
            EXPECT_EQ(handle, nullptr);
            EXPECT_TRUE(job->IsBusy());
        } else {
            EXPECT_EQ(handle, job);  // a refused job is untouched
            EXPECT_FALSE(job->IsBusy());
        }
    }
    // A ring of capacity 256 accepts only 255 jobs.
    EXPECT_EQ(pushed, 255);
    qzthreadpool big(qzthreadpool_options{.background_low_capacity = 1000, .hardware_threads = 1});
    EXPECT_EQ(big.GetBackgroundLowQueue().Capacity(), 1000u);
    qzthreadpool_queue tiny(0);
    // A requested capacity of 0 is raised to 2.
    EXPECT_EQ(tiny.Capacity(), 2u);
}

TEST(ThreadPool, PushedJobsAllComplete)
{
    constexpr int kJobs = 64;
    std::atomic<int> runs{0};
    std::vector<std::unique_ptr<qzthreadpool_job>> jobs;
    {
        qzthreadpool pool(qzthreadpool_options{
            .foreground_threads = 1, .background_threads = 1, .background_low_threads = 4, .hardware_threads = 4});
        for (int i = 0; i < kJobs; ++i) {
            qzthreadpool_job* job = nullptr;
            qzthreadpool_job::Create(job);
            jobs.emplace_back(job);
            job->SetTask([&runs](uint64_t argument) {
                EXPECT_EQ(argument, 0u);
                runs.fetch_add(1);
            });
            // The jobs go to the three queues in turn, i % 3 choosing which.
            qzthreadpool_queue& queue = i % 3 == 0   ? pool.GetForegroundQueue()
                                        : i % 3 == 1 ? pool.GetBackgroundQueue()
                                                     : pool.GetBackgroundLowQueue();
            qzthreadpool_job* handle = job;
            // Retrying lets the workers drain a full ring before the push is tried again.
            while (!queue.Push(handle))
                std::this_thread::yield();  // the small rings fill up
        }
        for (auto& job : jobs) {
            job->Wait();
            EXPECT_FALSE(job->IsBusy());
        }
        EXPECT_EQ(runs.load(), kJobs);

        // A slot is reused once idle; a busy slot takes no new task.
        qzthreadpool_job* job = jobs[0].get();
        std::atomic<bool> release{false};
        // The task spins until released, so the slot stays busy while the next two calls are made.
        job->SetTask([&release](uint64_t) {
            while (!release.load())
                std::this_thread::yield();
        });
        qzthreadpool_job* handle = job;
        ASSERT_TRUE(pool.GetBackgroundLowQueue().Push(handle));
        // SetTask reports false on a busy slot and leaves its running task alone.
        EXPECT_FALSE(job->SetTask([](uint64_t) {}));
        handle = job;
        EXPECT_FALSE(pool.GetBackgroundLowQueue().Push(handle));  // never queued twice
        release.store(true);
        job->Wait();
        // After Wait the slot is idle again and accepts a new task.
        EXPECT_TRUE(job->SetTask([](uint64_t) {}));
    }
}

TEST(ThreadPool, WaitReturnsAfterTheRun)
{
    qzthreadpool pool(qzthreadpool_options{.background_low_threads = 1, .hardware_threads = 1});
    qzthreadpool_job* job = nullptr;
    qzthreadpool_job::Create(job);
    std::unique_ptr<qzthreadpool_job> owner(job);
    std::atomic<bool> finished{false};
    job->SetTask([&finished](uint64_t) {
        // The 20 ms sleep makes Wait really block, so a Wait that returned early would find
        // finished still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finished.store(true);
    });
    qzthreadpool_job* handle = job;
    ASSERT_TRUE(pool.GetBackgroundLowQueue().Push(handle));
    job->Wait();
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(job->IsBusy());
}

TEST(ThreadPool, QueuedJobsAreDroppedAtDestruction)
{
    std::atomic<bool> release{false};
    std::atomic<bool> leaving{false};
    std::atomic<int> runs{0};
    std::vector<std::unique_ptr<qzthreadpool_job>> jobs;
    std::thread releaser;
    {
        // One worker thread means only the first job can run; the other four stay queued.
        qzthreadpool pool(qzthreadpool_options{.background_low_threads = 1, .hardware_threads = 1});
        for (int i = 0; i < 5; ++i) {
            qzthreadpool_job* job = nullptr;
            qzthreadpool_job::Create(job);
            jobs.emplace_back(job);
            job->SetTask([&release, &runs](uint64_t) {
                runs.fetch_add(1);
                while (!release.load())
                    std::this_thread::yield();
            });
            qzthreadpool_job* handle = job;
            ASSERT_TRUE(pool.GetBackgroundLowQueue().Push(handle));
        }
        while (runs.load() == 0)
            std::this_thread::yield();  // the one thread holds the first job
        // The release must come after the destructor has stopped the pool,
        // or the freed thread takes the next queued job: wait until the
        // block is left, then give the destructor ample time to begin.
        releaser = std::thread([&release, &leaving] {
            while (!leaving.load())
                std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            release.store(true);
        });
        // Set last in the block, so the releaser's 100 ms delay is counted from the start of the
        // pool's destruction.
        leaving.store(true);
    }
    // Joined only after the pool is gone, since the releaser is what lets the running job, and so
    // the destructor, finish.
    releaser.join();
    // The running job ended; the four queued ones never ran, and their
    // owners do not wait for them forever.
    EXPECT_EQ(runs.load(), 1);
    for (auto& job : jobs) {
        // A dropped job's Wait returns and the job reports idle, just as a job that ran would.
        job->Wait();
        EXPECT_FALSE(job->IsBusy());
    }
}

TEST(ThreadPool, EmptyPoolStopsPromptly)
{
    const auto start = std::chrono::steady_clock::now();
    {
        qzthreadpool pool(qzthreadpool_options{
            .foreground_threads = 2, .background_threads = 2, .background_low_threads = 6, .hardware_threads = 8});
        // 2 foreground, 2 background and 6 low-priority threads make 10.
        EXPECT_EQ(pool.GetThreadCount(), 10u);
    }
    // Ten seconds is a generous bound, so idle workers must wake for the stop instead of sleeping
    // through it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
