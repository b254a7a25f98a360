#pragma once
// One byte budget shared by the memory-hungry jobs of a run (the image
// conversions): a job reserves its estimated peak before it starts and
// releases it when it ends, so jobs that would together exceed the machine's
// memory run one after another instead of failing or swapping.
//
// Requests are served in the order they arrive, so a large one is never
// passed over for good by a stream of small ones. A request larger than the
// whole budget waits until nothing is held and then holds all of it: that
// job runs alone.
//
// A job that waits on a thread it shares with other work (a thread of the
// run's pool) passes a helper that does some of that work meanwhile, so
// that a waiting job does not keep its thread from the jobs holding the
// budget.
//
// Thread safety: every call may come from any thread. A job holds at most
// one reservation at a time; a second request while holding one may wait
// for ever.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class qzmemory_budget {
 public:
    // A budget of `capacity` bytes (0 is taken as 1).
    explicit qzmemory_budget(uint64_t capacity);
    qzmemory_budget(const qzmemory_budget&) = delete;
    qzmemory_budget& operator=(const qzmemory_budget&) = delete;

    uint64_t Capacity() const { return capacity_; }
    // Bytes held by reservations now, and requests waiting for their turn.
    uint64_t Held() const;
    uint64_t Waiting() const;

    // Does one piece of other work on the waiting thread: true when it did
    // some, false when there was none to do. It must not reserve from this
    // budget (it would queue behind the request it runs inside).
    using helper = std::function<bool()>;
    // How long a waiting request with a helper sleeps before it asks the
    // helper again, when the helper found nothing and the budget did not
    // change.
    static constexpr std::chrono::milliseconds kHelperPoll{2};

    // Waits until every earlier request is served and min(bytes, capacity)
    // fits beside what is held, then holds it. Returns the bytes held, which
    // the caller hands back to Release. While it waits, `help` (when set)
    // is called again and again.
    uint64_t Reserve(uint64_t bytes, const helper& help = {});
    // Gives back what one Reserve returned.
    void Release(uint64_t held);

 private:
    const uint64_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t held_ = 0;
    uint64_t next_ticket_ = 0;  // the ticket the next request takes
    uint64_t serving_ = 0;      // the ticket whose turn it is
};

// Holds a reservation for its scope. A null budget holds nothing, so code
// that runs with and without a budget reads the same.
class qzmemory_reservation {
 public:
    qzmemory_reservation(qzmemory_budget* budget, uint64_t bytes, const qzmemory_budget::helper& help = {})
        : budget_(budget), held_(budget != nullptr ? budget->Reserve(bytes, help) : 0)
    {}
    ~qzmemory_reservation()
    {
        if (budget_ != nullptr)
            budget_->Release(held_);
    }
    qzmemory_reservation(const qzmemory_reservation&) = delete;
    qzmemory_reservation& operator=(const qzmemory_reservation&) = delete;

 private:
    qzmemory_budget* budget_;
    uint64_t held_;
};

// The budget of a run when nothing else is asked for: half of the memory
// the process may use (the machine's physical memory, or a lower limit of
// its control group).
uint64_t DefaultMemoryBudget();

// Allocation failures that a step recovers from (a library that throws when
// an allocation fails, caught where it is called) are noted for the job on
// the calling thread, so that the job's failure can be told as what it is.
void NoteAllocationFailure();
// Whether an allocation failure was noted on this thread since the last
// ClearAllocationFailure.
bool AllocationFailed();
void ClearAllocationFailure();
