#include "base/qzwork_pool.h"

#include "base/qzlog.h"
#include "base/qzthread_start.h"
#include "platform/qzplatform_sys.h"

#include <algorithm>
#include <cerrno>
#include <new>

namespace {

// The pool whose Serve runs on this thread; null on every other thread.
thread_local const qzwork_pool* serving_pool = nullptr;

}  // namespace

qzwork_pool::qzwork_pool(uint32_t threads)
{
    if (threads == kNoThreads)
        return;
    if (threads == 0)
        threads = qzplatform::HardwareThreads();
    int refused = 0;
    try {
        threads_.reserve(threads);
    } catch (const std::bad_alloc&) {
        refused = ENOMEM;
    }
    // After one refusal the system is at its limit: the callers work with
    // the threads there are (all of the work when there are none).
    while (refused == 0 && threads_.size() < threads) {
        if (!TryStartThread(
                threads_, [this] { Serve(); }, refused))
            break;
    }
    if (refused != 0)
        LogThreadShortfall("work pool", static_cast<uint32_t>(threads_.size()), threads, refused);
}

qzwork_pool::~qzwork_pool()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void qzwork_pool::Finish(group& g)
{
    if (++g.done == g.count)
        finished_.notify_all();
}

void qzwork_pool::RunPiece(group& g, uint32_t index, std::unique_lock<std::mutex>& lock)
{
    if (!(g.failure && g.skip_after_failure)) {
        lock.unlock();
        std::exception_ptr thrown;
        try {
            (*g.work)(index);
        } catch (...) {
            thrown = std::current_exception();
        }
        lock.lock();
        if (thrown && !g.failure)
            g.failure = thrown;
    }
    Finish(g);
}

void qzwork_pool::RunNextTask(std::unique_lock<std::mutex>& lock)
{
    group& g = *task_groups_.front();
    const uint32_t index = g.next++;
    if (g.next == g.count)
        task_groups_.pop_front();
    RunPiece(g, index, lock);
}

bool qzwork_pool::HelpWithTask()
{
    std::unique_lock<std::mutex> lock(lock_);
    if (task_groups_.empty())
        return false;
    RunNextTask(lock);
    return true;
}

bool qzwork_pool::OnOwnThread() const
{
    return serving_pool == this;
}

void qzwork_pool::Serve()
{
    serving_pool = this;
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [&] { return stop_ || !task_groups_.empty() || !jobs_.empty(); });
        --idle_;
        if (!task_groups_.empty()) {
            // Pieces of a running job first: someone is waiting on them.
            LogBeginWork();
            RunNextTask(lock);
            LogEndWork();
            continue;
        }
        if (!jobs_.empty()) {
            const queued_job job = jobs_.top();
            jobs_.pop();
            LogBeginWork();
            RunPiece(*job.owner, job.index, lock);
            LogEndWork();
            continue;
        }
        if (stop_)
            return;
    }
}

void qzwork_pool::RunJobs(uint32_t count, const std::function<uint64_t(uint32_t)>& weight,
                          const std::function<void(uint32_t)>& job)
{
    if (count == 0)
        return;
    if (threads_.empty()) {
        std::exception_ptr failure;
        for (uint32_t i = 0; i < count; ++i) {
            try {
                job(i);
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
        if (failure)
            std::rethrow_exception(failure);
        return;
    }
    group g;
    g.work = &job;
    g.count = count;
    // The weights first: one that throws leaves nothing queued.
    std::vector<uint64_t> weights(count, 0);
    if (weight) {
        for (uint32_t i = 0; i < count; ++i)
            weights[i] = weight(i);
    }
    std::unique_lock<std::mutex> lock(lock_);
    std::exception_ptr queue_failure;
    for (uint32_t i = 0; i < count; ++i) {
        try {
            jobs_.push(queued_job{weights[i], queued_++, &g, i});
        } catch (...) {
            // The queue could not grow: the jobs queued so far run (they
            // refer to this call's group), the others do not.
            queue_failure = std::current_exception();
            g.count = i;
            break;
        }
    }
    lock.unlock();
    wake_.notify_all();
    lock.lock();
    finished_.wait(lock, [&] { return g.done == g.count; });
    if (g.failure)
        std::rethrow_exception(g.failure);
    if (queue_failure)
        std::rethrow_exception(queue_failure);
}

void qzwork_pool::RunTasks(uint32_t count, const std::function<void(uint32_t)>& task)
{
    if (count == 0)
        return;
    if (count == 1 || threads_.empty()) {
        for (uint32_t i = 0; i < count; ++i)
            task(i);
        return;
    }
    group g;
    g.work = &task;
    g.count = count;
    g.skip_after_failure = true;
    std::unique_lock<std::mutex> lock(lock_);
    task_groups_.push_back(&g);
    wake_.notify_all();
    // The caller takes pieces like any helper; the group leaves the list
    // with its last piece handed out, so nothing refers to it once all are
    // done.
    while (g.next < g.count) {
        const uint32_t index = g.next++;
        if (g.next == g.count)
            std::erase(task_groups_, &g);
        RunPiece(g, index, lock);
    }
    finished_.wait(lock, [&] { return g.done == g.count; });
    if (g.failure)
        std::rethrow_exception(g.failure);
}

uint32_t qzwork_pool::ReserveIdle(uint32_t most)
{
    std::lock_guard<std::mutex> guard(lock_);
    const uint32_t free = idle_ > reserved_ ? idle_ - reserved_ : 0;
    const uint32_t n = std::min(most, free);
    reserved_ += n;
    return n;
}

void qzwork_pool::ReleaseIdle(uint32_t count)
{
    std::lock_guard<std::mutex> guard(lock_);
    reserved_ -= std::min(count, reserved_);
}

qztask_runner qzwork_pool::Runner()
{
    return [this](uint32_t count, const std::function<void(uint32_t)>& task) { RunTasks(count, task); };
}
