#include "base/qzmemory_budget.h"

#include "platform/qzplatform_sys.h"

namespace {

thread_local bool allocation_failed = false;

}  // namespace

qzmemory_budget::qzmemory_budget(uint64_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

uint64_t qzmemory_budget::Held() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return held_;
}

uint64_t qzmemory_budget::Waiting() const
{
    std::lock_guard<std::mutex> hold(mutex_);
    return next_ticket_ - serving_;
}

uint64_t qzmemory_budget::Reserve(uint64_t bytes, const helper& help)
{
    const uint64_t want = bytes < capacity_ ? bytes : capacity_;
    std::unique_lock<std::mutex> hold(mutex_);
    const uint64_t ticket = next_ticket_++;
    const auto served = [&] { return ticket == serving_ && held_ + want <= capacity_; };
    if (help) {
        while (!served()) {
            hold.unlock();
            const bool helped = help();
            hold.lock();
            // No lost wake-up: the budget is tested again under the lock
            // before the sleep, and other work that turns up meanwhile waits
            // one poll at most.
            if (!helped)
                changed_.wait_for(hold, kHelperPoll, served);
        }
    } else {
        changed_.wait(hold, served);
    }
    held_ += want;
    ++serving_;
    // The next request in line may fit beside this one.
    changed_.notify_all();
    return want;
}

void qzmemory_budget::Release(uint64_t held)
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        held_ -= held <= held_ ? held : held_;
    }
    changed_.notify_all();
}

uint64_t DefaultMemoryBudget()
{
    return qzplatform::UsableMemoryBytes() / 2;
}

void NoteAllocationFailure()
{
    allocation_failed = true;
}

bool AllocationFailed()
{
    return allocation_failed;
}

void ClearAllocationFailure()
{
    allocation_failed = false;
}
