#pragma once
// The thread pool: a fixed set of threads serving three job queues
// (foreground, background, background-low). A job is a reusable slot that
// holds one task and a busy flag: its owner sets a task, pushes the slot onto
// a queue and later polls IsBusy or calls Wait. The main routine builds one
// pool per folder pair and runs one folder job per folder on the
// background-low queue. Log tag "tp".
//
// Thread safety: construction, SetTask, Push, polling and destruction run on
// the owning thread; tasks run on pool threads. Locks are taken queue lock
// then job lock, never the other way.
#include "base/qzfunction.h"
#include "base/qzhash.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// The work of a job: calls its function with the argument Run receives; an
// empty function does nothing.
class qzthreadpool_task {
 public:
    explicit qzthreadpool_task(const qzfunction<void(uint64_t)>& function) : function_(function) {}
    virtual ~qzthreadpool_task() = default;
    virtual void Run(uint64_t argument) { function_(argument); }

 private:
    qzfunction<void(uint64_t)> function_;
};

class qzthreadpool_job {
 public:
    // A new slot with no task, not busy, in out. The owner deletes it when it
    // is not busy.
    static void Create(qzthreadpool_job*& out);

    qzthreadpool_job() = default;
    qzthreadpool_job(const qzthreadpool_job&) = delete;
    qzthreadpool_job& operator=(const qzthreadpool_job&) = delete;

    // Replaces the task with one holding a copy of function. Only for a job
    // that is not busy; returns false (and changes nothing) for a busy one.
    bool SetTask(const qzfunction<void(uint64_t)>& function);
    bool HasTask() const { return task_.has_value(); }

    // 1 from Push until the task has run (or the pool dropped the job);
    // safe to read from any thread.
    bool IsBusy() const { return busy_.load(std::memory_order_acquire) != 0; }

    // Blocks until the job is not busy.
    void Wait();

 private:
    friend class qzthreadpool_queue;
    friend class qzthreadpool;

    // Clears busy and wakes the waiters (after a run or when dropped).
    void Finish();

    std::optional<qzthreadpool_task> task_;
    std::atomic<uint8_t> busy_{0};
    std::mutex lock_;
    std::condition_variable done_;
};

// A fixed ring of job pointers; holds at most capacity - 1 jobs.
class qzthreadpool_queue {
 public:
    // capacity = max(2, requested).
    explicit qzthreadpool_queue(uint64_t requested_capacity);

    // Queues the job, marks it busy and sets the caller's pointer to null.
    // False, with job untouched, when the ring is full, or when job is null,
    // has no task or is busy. The queue never frees jobs. On a queue whose
    // threads could not be started (RunsOnCaller), the job runs here, on the
    // calling thread, before Push returns.
    bool Push(qzthreadpool_job*& job);

    // True when the pool was asked for threads on this queue and the
    // system started none.
    bool RunsOnCaller() const { return run_on_caller_; }

    uint64_t Capacity() const { return capacity_; }

 private:
    friend class qzthreadpool;

    bool IsEmpty() const { return read_ == write_; }

    const uint64_t capacity_;
    bool run_on_caller_ = false;  // set by the pool before the first Push
    uint64_t read_ = 0;
    uint64_t write_ = 0;
    std::unique_ptr<qzthreadpool_job*[]> ring_;
    std::mutex lock_;
    std::condition_variable wake_;
};

// How a pool is built: its thread counts and ring sizes.
struct qzthreadpool_options {
    uint32_t foreground_threads = 0;  // threads serving the foreground queue
    uint32_t background_threads = 0;  // threads serving the background queue
    // Threads serving the background-low queue (the folder jobs); raised to
    // qzthreadpool::BackgroundLowThreads(hardware, this).
    uint32_t background_low_threads = 0;
    // Ring size of the background-low queue; at least
    // qzthreadpool::kBackgroundLowMinCapacity.
    uint32_t background_low_capacity = 0;
    uint32_t hardware_threads = 0;  // hardware threads of the machine; 0: ask the system
};

class qzthreadpool {
 public:
    // Ring sizes of the foreground and background queues, and the least
    // background-low ring size.
    static constexpr uint64_t kForegroundCapacity = 8;
    static constexpr uint64_t kBackgroundCapacity = 8;
    static constexpr uint64_t kBackgroundLowMinCapacity = 256;

    // Builds the queues (background-low: max(256, capacity)), raises the
    // background-low thread count by the hardware threads (see
    // BackgroundLowThreads), starts the threads and logs
    // "num threads=%u:  fth=%u  bth=%u  btl=%u\n". When the system refuses
    // a thread, no more are started: the queues are served by those that
    // did start, a queue left without any runs its jobs on the pushing
    // thread, and one line says how many run (LogThreadShortfall).
    explicit qzthreadpool(const qzthreadpool_options& options);
    // Stops and joins every thread. Jobs still queued are not run; they are
    // marked not busy so that no owner waits for them forever.
    ~qzthreadpool();
    qzthreadpool(const qzthreadpool&) = delete;
    qzthreadpool& operator=(const qzthreadpool&) = delete;

    qzthreadpool_queue& GetForegroundQueue() { return foreground_; }
    qzthreadpool_queue& GetBackgroundQueue() { return background_; }
    qzthreadpool_queue& GetBackgroundLowQueue() { return background_low_; }
    uint64_t GetThreadCount() const { return threads_.size(); }

    // Background-low threads for a machine with hardware threads H: at least
    // 6 when H > 8, 5 when H is 7 or 8, 4 when 5 or 6, 3 when 3 or 4; the
    // request unchanged when H is 2 or less.
    static uint32_t BackgroundLowThreads(uint32_t hardware_threads, uint32_t requested);

    // Logs a message without arguments as an error under the tag "tp".
    static void LogError(const qzhashedname& message);

 private:
    void WorkerLoop(qzthreadpool_queue& queue);
    // Starts count threads on queue unless a start was refused before (the
    // first refusal's error number is kept in refused); adds count to asked.
    void Start(uint32_t count, qzthreadpool_queue& queue, uint32_t& asked, int& refused);
    static void Stop(qzthreadpool_queue& queue);

    std::vector<std::thread> threads_;
    qzthreadpool_queue foreground_;
    qzthreadpool_queue background_;
    qzthreadpool_queue background_low_;
    std::atomic<bool> running_{true};
};
