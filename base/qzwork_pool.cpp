#include "base/qzwork_pool.h"

#include "base/qzlog.h"
#include "platform/qzplatform_sys.h"

#include <algorithm>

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
    for (uint32_t i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this] { Serve(); });
        } catch (...) {
            break;
        }
    }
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

void qzwork_pool::RunNextTask(std::unique_lock<std::mutex>& lock)
{
    group& g = *task_groups_.front();
    const uint32_t index = g.next++;
    if (g.next == g.count)
        task_groups_.pop_front();
    lock.unlock();
    (*g.work)(index);
    lock.lock();
    Finish(g);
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
            lock.unlock();
            LogBeginWork();
            (*job.owner->work)(job.index);
            LogEndWork();
            lock.lock();
            Finish(*job.owner);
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
        for (uint32_t i = 0; i < count; ++i)
            job(i);
        return;
    }
    group g;
    g.work = &job;
    g.count = count;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (uint32_t i = 0; i < count; ++i)
            jobs_.push(queued_job{weight ? weight(i) : 0, queued_++, &g, i});
    }
    wake_.notify_all();
    std::unique_lock<std::mutex> lock(lock_);
    finished_.wait(lock, [&] { return g.done == g.count; });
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
        lock.unlock();
        task(index);
        lock.lock();
        Finish(g);
    }
    finished_.wait(lock, [&] { return g.done == g.count; });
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
