/*
 * Runs jobs on worker threads fed from three ring queues: foreground, background and
 * background-low. A caller gives a job its task with SetTask and hands it to a queue with Push,
 * which marks it busy and clears the caller's pointer; Wait blocks until a worker has run the task
 * and Finish has cleared the busy flag. The constructor starts each queue's threads, and a queue
 * that got none runs each pushed job on the pushing thread. The destructor wakes and joins the
 * workers, then finishes still-queued jobs without running their tasks.
 */
#include "base/qzthreadpool.h"

#include "base/qzlog.h"
#include "base/qzthread_start.h"
#include "platform/qzplatform_sys.h"

namespace {

const qzhashedname kPoolTag("tp");

}  // namespace

void qzthreadpool_job::Create(qzthreadpool_job*& out)
{
    out = new qzthreadpool_job();
}

bool qzthreadpool_job::SetTask(const qzfunction<void(uint64_t)>& function)
{
    // A busy job is queued or running; replacing its task then would change what a worker is about
    // to run, so the call is refused.
    if (IsBusy())
        return false;
    task_.reset();
    task_.emplace(function);
    return true;
}

void qzthreadpool_job::Wait()
{
    std::unique_lock<std::mutex> guard(lock_);
    done_.wait(guard, [this] { return busy_.load(std::memory_order_acquire) == 0; });
}

void qzthreadpool_job::Finish()
{
    std::lock_guard<std::mutex> guard(lock_);
    // Notifying before clearing busy_ still works: a waiter rechecks busy_ only once this lock is
    // released, and by then it is 0.
    done_.notify_all();
    busy_.exchange(0, std::memory_order_acq_rel);
}

// One slot always stays empty to tell a full ring from an empty one, so capacity 2 holds one job;
// smaller requests are raised to that.
qzthreadpool_queue::qzthreadpool_queue(uint64_t requested_capacity)
    : capacity_(requested_capacity < 2 ? 2 : requested_capacity), ring_(new qzthreadpool_job*[capacity_]())
{}

bool qzthreadpool_queue::Push(qzthreadpool_job*& job)
{
    if (job == nullptr || !job->HasTask())
        return false;
    // With no worker for this queue the task runs here, on the caller's thread, and Push returns
    // only after Finish.
    if (run_on_caller_) {
        qzthreadpool_job* const own = job;
        {
            std::lock_guard<std::mutex> job_guard(own->lock_);
            if (own->busy_.exchange(1, std::memory_order_acq_rel) != 0)
                return false;
        }
        job = nullptr;
        own->task_->Run(0);
        own->Finish();
        return true;
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Full when the slot after write_ is read_: with capacity 4, read_ 0 and write_ 3, three jobs
    // wait and a fourth push is refused.
    if ((write_ + 1) % capacity_ == read_)
        return false;
    {
        std::lock_guard<std::mutex> job_guard(job->lock_);
        // A busy job is already queued or running: it must not run twice.
        if (job->busy_.exchange(1, std::memory_order_acq_rel) != 0)
            return false;
    }
    ring_[write_] = job;
    job = nullptr;
    write_ = (write_ + 1) % capacity_;
    wake_.notify_one();
    return true;
}

uint32_t qzthreadpool::BackgroundLowThreads(uint32_t hardware_threads, uint32_t requested)
{
    // Raises the request to a floor set by the hardware: 6 hardware threads give a floor of 4, so
    // a request of 2 becomes 4 and one of 8 stays 8; 2 or fewer hardware threads give no floor.
    uint32_t least = 0;
    if (hardware_threads > 8)
        least = 6;
    else if (hardware_threads >= 7)
        least = 5;
    else if (hardware_threads >= 5)
        least = 4;
    else if (hardware_threads >= 3)
        least = 3;
    return requested < least ? least : requested;
}

void qzthreadpool::LogError(const qzhashedname& message)
{
    LogMessage(true, kPoolTag, message);
}

qzthreadpool::qzthreadpool(const qzthreadpool_options& options)
    : foreground_(kForegroundCapacity), background_(kBackgroundCapacity),
      background_low_(options.background_low_capacity < kBackgroundLowMinCapacity ? kBackgroundLowMinCapacity
                                                                                  : options.background_low_capacity)
{
    const uint32_t hardware = options.hardware_threads != 0 ? options.hardware_threads : qzplatform::HardwareThreads();
    const uint32_t low = BackgroundLowThreads(hardware, options.background_low_threads);
    // TryStartThread appends to threads_ and expects its capacity reserved, so room for every
    // thread of all three queues is made first.
    threads_.reserve(static_cast<size_t>(options.foreground_threads) + options.background_threads + low);
    uint32_t asked = 0;
    int refused = 0;
    Start(options.foreground_threads, foreground_, asked, refused);
    Start(options.background_threads, background_, asked, refused);
    Start(low, background_low_, asked, refused);
    // threads_.size() counts the threads started across all three queues, and refused holds the
    // error of the first refusal.
    if (refused != 0)
        LogThreadShortfall("pool", static_cast<uint32_t>(threads_.size()), asked, refused);
    qzlogargs args;
    args.AddUInt(hardware).AddUInt(options.foreground_threads).AddUInt(options.background_threads).AddUInt(low);
    LogMessage(false, kPoolTag, "num threads=%u:  fth=%u  bth=%u  btl=%u\n", args);
}

void qzthreadpool::Start(uint32_t count, qzthreadpool_queue& queue, uint32_t& asked, int& refused)
{
    asked += count;
    uint32_t started = 0;
    // After one refusal the system is at its limit: asking again would only
    // take threads from the work already under way.
    while (started < count && refused == 0) {
        if (!TryStartThread(
                threads_, [this, &queue] { WorkerLoop(queue); }, refused))
            break;
        ++started;
    }
    // A queue without threads would never run its jobs: its pushers do.
    queue.run_on_caller_ = count > 0 && started == 0;
}

void qzthreadpool::WorkerLoop(qzthreadpool_queue& queue)
{
    // The outer test ends the loop once the destructor clears running_; the inner wait rechecks
    // both conditions, so a spurious wake-up only waits again.
    while (running_.load(std::memory_order_acquire)) {
        std::unique_lock<std::mutex> guard(queue.lock_);
        while (queue.IsEmpty() && running_.load(std::memory_order_acquire))
            queue.wake_.wait(guard);
        if (!running_.load(std::memory_order_acquire) || queue.IsEmpty())
            continue;
        qzthreadpool_job* job = queue.ring_[queue.read_];
        queue.ring_[queue.read_] = nullptr;
        queue.read_ = (queue.read_ + 1) % queue.capacity_;
        // The queue lock is released before the task runs, so pushers and other workers on this
        // queue are not held up by it.
        guard.unlock();
        job->task_->Run(0);
        job->Finish();
    }
}

void qzthreadpool::Stop(qzthreadpool_queue& queue)
{
    std::lock_guard<std::mutex> guard(queue.lock_);
    queue.wake_.notify_all();
}

qzthreadpool::~qzthreadpool()
{
    running_.exchange(false, std::memory_order_acq_rel);
    Stop(foreground_);
    Stop(background_);
    Stop(background_low_);
    for (std::thread& thread : threads_)
        thread.join();
    // Jobs still in the rings were never run; Finish clears their busy flag and wakes any Wait on
    // them, so no waiter blocks for ever.
    for (qzthreadpool_queue* queue : {&foreground_, &background_, &background_low_}) {
        while (!queue->IsEmpty()) {
            qzthreadpool_job* job = queue->ring_[queue->read_];
            queue->ring_[queue->read_] = nullptr;
            queue->read_ = (queue->read_ + 1) % queue->capacity_;
            job->Finish();
        }
    }
}
