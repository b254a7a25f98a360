/*
 * Starts the process clock and answers the small system queries through the platform layer. Init
 * stores the counter frequency, the counter value at start and the inverse frequency, and
 * GetSeconds turns the counter ticks elapsed since then into seconds with that inverse. The user
 * folder lookup is cached behind a mutex; the other qzsysmisc calls pass straight to qzplatform,
 * with system text turned into qzstring.
 */
#include "base/qzsystimer.h"

#include "base/qzlog.h"
#include "platform/qzplatform_sys.h"
#include "platform/qzplatform_text.h"

#include <atomic>
#include <mutex>
#include <string>

namespace {

const qzhashedname kTimerTag("qzsystimer");
const qzhashedname kMiscTag("qzsysmisc");

// Written once by Init on the main thread; atomics because the log reads
// them from any thread without a lock.
std::atomic<int64_t> g_frequency{1};
std::atomic<double> g_inverse_frequency{0.0};
std::atomic<int64_t> g_start_count{0};

// The timer module, registered during static initialisation.
qzsystimer g_timer_module;

}  // namespace

int qzsystimer::Init()
{
    // The clock is handed to the log before any value is stored, so every time the log reads from
    // it before the inverse is stored below is 0.
    LogSetClock(&qzsystimer::GetSeconds);
    LogMessage(false, kTimerTag, "(qzsystimer=");
    const int64_t frequency = qzplatform::kCounterFrequency;
    g_frequency.store(frequency, std::memory_order_relaxed);
    g_start_count.store(qzplatform::ReadCounter(), std::memory_order_relaxed);
    // Stored last, with release: a reader whose acquire load sees a non-zero inverse also sees the
    // frequency and start count. At 1000000 ticks per second the inverse is 0.000001, and 2500000
    // ticks after Init GetSeconds gives 2.5.
    g_inverse_frequency.store(1.0 / static_cast<double>(frequency), std::memory_order_release);
    qzlogargs args;
    args.AddInt(frequency);
    LogMessage(false, kTimerTag, "f=%u) ", args);
    return 1;
}

const char* qzsystimer::GetName()
{
    return "qzsystimer";
}

double qzsystimer::GetSeconds()
{
    const double inverse = g_inverse_frequency.load(std::memory_order_acquire);
    if (inverse == 0.0)
        return 0.0;
    const int64_t start = g_start_count.load(std::memory_order_relaxed);
    return static_cast<double>(qzplatform::ReadCounter() - start) * inverse;
}

int64_t qzsystimer::GetFrequency()
{
    return g_frequency.load(std::memory_order_relaxed);
}

double qzsystimer::GetInverseFrequency()
{
    return g_inverse_frequency.load(std::memory_order_acquire);
}

int64_t qzsystimer::GetStartCount()
{
    return g_start_count.load(std::memory_order_relaxed);
}

namespace {

qzstring FromSystemText(const std::string& text)
{
    const std::u16string units = qzplatform::DecodeSystemText(text);
    return qzstring(static_cast<uint64_t>(units.size()), units.data());
}

}  // namespace

namespace qzsysmisc {

qzstring GetUserFolder()
{
    static std::mutex lock;
    static qzstring cache;
    std::lock_guard<std::mutex> guard(lock);
    // Only a successful lookup fills the cache, so after a failure each call asks the platform
    // again and logs again.
    if (!cache.IsEmpty())
        return cache;
    std::string folder;
    if (!qzplatform::GetDocumentsFolder(folder)) {
        LogMessage(true, kMiscTag, "unable to obtain user folder\n");
        return qzstring();
    }
    cache = FromSystemText(folder);
    return cache;
}

qzstring GetUserName()
{
    return FromSystemText(qzplatform::GetUserName());
}

uint32_t GetHardwareThreads()
{
    return qzplatform::HardwareThreads();
}

void Sleep(uint32_t milliseconds)
{
    qzplatform::SleepMilliseconds(milliseconds);
}

int ReadConsoleCharacter()
{
    return qzplatform::ReadConsoleCharacter();
}

}  // namespace qzsysmisc
