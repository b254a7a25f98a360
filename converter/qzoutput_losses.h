#pragma once
// The errors a road counts while it makes one output. An output written
// with a counted loss (parts of its source left out, patches deleted, a
// file beside it that could not be written) is not what its source asks
// for: newer than its source, it would stand as up to date and the run
// after would say nothing of it. Marked out of date, it is made again on
// every run, and its lines come back, until the source is mended; its
// bytes stay as they were written.
#include <atomic>
#include <cstdint>

#include "base/qzreport.h"
#include "base/qzstring.h"
#include "base/qzsysfile.h"

class qzoutput_losses {
 public:
    explicit qzoutput_losses(const qzconversion_context& context) : context_(context)
    {
        context_.step_errors = &errors_;
    }
    qzoutput_losses(const qzoutput_losses&) = delete;
    qzoutput_losses& operator=(const qzoutput_losses&) = delete;

    // The caller's context, keeping count of what the road reports through
    // it. A tally the caller's context kept is replaced: one output, one
    // count.
    const qzconversion_context& Context() const { return context_; }

    // After `destination` was written: when anything was counted through
    // Context(), it is marked out of date (qzsysfile::MarkOutOfDate).
    void MarkIfCounted(const qzpath& destination) const
    {
        if (errors_.load(std::memory_order_relaxed) > 0)
            (void)qzsysfile::MarkOutOfDate(destination);
    }

 private:
    std::atomic<uint32_t> errors_{0};
    qzconversion_context context_;
};
