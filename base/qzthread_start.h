#pragma once
// Starting the threads of the engine's pools and loops. The system may
// refuse a thread at any time (a process limit such as RLIMIT_NPROC, or a
// container's pid limit): the caller then works with the threads that did
// start, the calling thread doing the work when none did, and says so in
// one line (LogThreadShortfall). No run ends for want of a thread.
//
// Thread safety: all functions may be called from any thread.
#include <cstdint>
#include <new>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// A test hook: the next `allowed` thread starts succeed and every later one
// is refused as the system refuses it (EAGAIN), until the hook is set
// again; negative (the default, never in a run) refuses none.
void RefuseThreadStartsForTest(int64_t allowed);

// True when the hook refuses this start (and counts it otherwise).
bool IsThreadStartRefusedForTest();

// Starts a thread running body and appends it to threads (whose capacity
// the caller reserved). False, with nothing appended and the system's
// error number in error, when the thread cannot be started. Throws nothing.
template <class Body>
bool TryStartThread(std::vector<std::thread>& threads, Body&& body, int& error) noexcept
{
    try {
        if (IsThreadStartRefusedForTest()) {
            error = EAGAIN;
            return false;
        }
        threads.emplace_back(std::forward<Body>(body));
        return true;
    } catch (const std::system_error& e) {
        error = e.code().value() != 0 ? e.code().value() : EAGAIN;
    } catch (...) {
        error = ENOMEM;  // the thread's own state could not be had
    }
    return false;
}

// Logs the line for `started` of `asked` threads of `kind` ("work pool",
// say) started, the first refusal's system error being error:
// "WARNING:  no %s thread could be started (%s): its work runs on the calling thread.\n"
// or "WARNING:  only %u of %u %s threads could be started (%s): its work runs on those.\n",
// the reason in the words of qzplatform::ErrorText. Throws nothing: without the memory for
// the line, the line is lost.
void LogThreadShortfall(const char* kind, uint32_t started, uint32_t asked, int error) noexcept;
