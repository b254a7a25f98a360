/*
 * Holds the test hook that counts down allowed thread starts, and writes the one warning line for
 * threads the system refused. TryStartThread asks the hook before each start; the pool calls
 * LogThreadShortfall once after starting what it could.
 */
#include "base/qzthread_start.h"

#include <atomic>
#include <string>

#include "base/qzlog.h"
#include "platform/qzplatform_fs.h"

namespace {

const qzhashedname kThreadTag("tp");

std::atomic<int64_t> g_starts_allowed_for_test{-1};

}  // namespace

void RefuseThreadStartsForTest(int64_t allowed)
{
    g_starts_allowed_for_test.store(allowed, std::memory_order_relaxed);
}

// With the default -1 the loop is skipped and false returned. With allowed 2 the first two calls
// take the count to 1 and 0 and return false, and every later call sees 0 and returns true. A
// failed compare_exchange_weak reloads left, so concurrent starts each take one unit.
bool IsThreadStartRefusedForTest()
{
    int64_t left = g_starts_allowed_for_test.load(std::memory_order_relaxed);
    while (left > 0) {
        if (g_starts_allowed_for_test.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
            return false;
    }
    return left == 0;
}

void LogThreadShortfall(const char* kind, uint32_t started, uint32_t asked, int error) noexcept
{
    qzlogargs args;
    try {
        const std::string why = qzplatform::ErrorText(error);
        if (started == 0) {
            args.AddText(kind).AddText(why);
            LogMessage(false, kThreadTag,
                       "WARNING:  no %s thread could be started (%s): its work runs on the calling thread.\n", args);
            return;
        }
        args.AddUInt(started).AddUInt(asked).AddText(kind).AddText(why);
        LogMessage(false, kThreadTag,
                   "WARNING:  only %u of %u %s threads could be started (%s): its work runs on those.\n", args);
    } catch (...) {
        // Callers hold started threads that must be joined: nothing may
        // leave here.
    }
}
