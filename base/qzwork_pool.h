#pragma once
// One pool of threads for a whole run. Two kinds of work share it:
//
// - Jobs (RunJobs): whole units such as the images of a folder. Queued jobs
//   of all callers are taken one at a time by whichever thread is free, the
//   heaviest (by the caller's weight, e.g. the source's size) first, so the
//   long ones start early and the run does not end on one busy thread.
// - Tasks (RunTasks): the pieces of one job (bands of blocks of one image).
//   They go ahead of every queued job; the calling thread works on its own
//   pieces and idle pool threads help, so one large image uses every core
//   that has nothing else to do, and no thread is started for it.
//
// Thread safety: every member may be called from any thread, RunTasks also
// from the pool's own threads (a job splitting itself). RunJobs must not be
// called from a pool thread (see OnOwnThread): its caller only waits.
//
// A job or task that throws (a failed allocation: std::bad_alloc) does not
// end its thread: the first exception of a call is thrown again from
// RunJobs or RunTasks on the calling thread, once every piece has returned,
// where the work that called it fails its file.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "base/qzreport.h"

class qzwork_pool {
 public:
    // Passed as the thread count: a pool that starts no thread, whose work
    // all runs on its callers.
    static constexpr uint32_t kNoThreads = UINT32_MAX;

    // Starts `threads` threads (0: the hardware threads the process may
    // use). Fewer are started when the system refuses more, with one line
    // that says how many run (LogThreadShortfall); with none, all work runs
    // on its callers.
    explicit qzwork_pool(uint32_t threads);
    // Joins the threads; every RunJobs and RunTasks call must have returned.
    ~qzwork_pool();
    qzwork_pool(const qzwork_pool&) = delete;
    qzwork_pool& operator=(const qzwork_pool&) = delete;

    uint32_t Threads() const { return static_cast<uint32_t>(threads_.size()); }

    // True on one of this pool's own threads: there, work that would be
    // queued with RunJobs runs on the spot instead.
    bool OnOwnThread() const;

    // Runs job(i) for every i in [0, count) on the pool's threads and
    // returns when all have returned; among everything queued, larger
    // weight(i) first, equal weights in the order queued. The jobs are
    // independent: one that throws does not keep the others from running.
    void RunJobs(uint32_t count, const std::function<uint64_t(uint32_t)>& weight,
                 const std::function<void(uint32_t)>& job);

    // Calls task(0) .. task(count - 1) once each, on the calling thread and
    // idle pool threads, and returns when all have returned. The pieces are
    // one piece of work: once one has thrown, those not yet begun are
    // passed over.
    void RunTasks(uint32_t count, const std::function<void(uint32_t)>& task);

    // Runs one piece of a RunTasks call that no thread has taken yet, on the
    // calling thread: false when none is waiting. For a pool thread whose
    // job has to wait for something other than the pool (its share of the
    // memory budget), so that it helps the running jobs meanwhile instead of
    // keeping its thread from them. Never runs a queued job: that job could
    // wait for the same thing, behind the one it would run inside.
    bool HelpWithTask();

    // RunTasks of this pool as a conversion context's runner; the pool must
    // outlive every use.
    qztask_runner Runner();

    // For work that brings threads of its own (the match search of one
    // compression): claims up to `most` of the threads now idle, so that the
    // run does not stack more busy threads than cores; ReleaseIdle gives
    // them back. A claim only counts; queued work still wakes the threads.
    uint32_t ReserveIdle(uint32_t most);
    void ReleaseIdle(uint32_t count);

 private:
    struct group {
        const std::function<void(uint32_t)>* work = nullptr;
        uint32_t count = 0;
        uint32_t next = 0;  // tasks: next index to hand out
        uint32_t done = 0;
        std::exception_ptr failure;  // the first piece's that threw
        bool skip_after_failure = false;
    };
    struct queued_job {
        uint64_t weight;
        uint64_t order;
        group* owner;
        uint32_t index;
        bool operator<(const queued_job& other) const
        {
            return weight != other.weight ? weight < other.weight : order > other.order;
        }
    };
    void Serve();
    // Hands out the next piece of the first task group, runs it unlocked
    // and marks it done (lock held on entry and exit; a group is waiting).
    void RunNextTask(std::unique_lock<std::mutex>& lock);
    // Runs piece `index` of g unlocked (lock held on entry and exit), keeps
    // what it throws for the caller and marks it done.
    void RunPiece(group& g, uint32_t index, std::unique_lock<std::mutex>& lock);
    // Marks one piece of g done (pool lock held by the caller's guard).
    void Finish(group& g);

    std::mutex lock_;
    std::condition_variable wake_;      // work queued or stopping
    std::condition_variable finished_;  // some group's piece finished
    std::deque<group*> task_groups_;    // groups with task indices left to hand out
    std::priority_queue<queued_job> jobs_;
    uint64_t queued_ = 0;
    uint32_t idle_ = 0;      // threads waiting for work
    uint32_t reserved_ = 0;  // of those, claimed by ReserveIdle
    bool stop_ = false;
    std::vector<std::thread> threads_;
};
