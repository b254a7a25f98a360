#pragma once
// The timer module, the user folder and the other small system services.
//
// qzsystimer (module priority 1, so it starts first) fixes the moment from
// which every log time stamp counts. Its state is written once during module
// start-up and read by the log from any thread afterwards.
#include "base/qzmodule.h"
#include "base/qzstring.h"

#include <cstdint>

class qzsystimer : public qzmodule {
 public:
    // Module priority: before every other module.
    static constexpr int kPriority = 1;

    // Logs "(qzsystimer=" and "f=%u) " (the counter frequency) under the tag
    // "qzsystimer", onto the module start-up line, and starts the clock.
    // Always 1.
    int Init() override;
    const char* Name() override { return GetName(); }
    int Priority() override { return kPriority; }

    // "qzsystimer".
    static const char* GetName();

    // Seconds since Init; 0 before it.
    static double GetSeconds();
    // Counter ticks per second (1 before Init), its inverse (0 before Init)
    // and the counter at Init (0 before it).
    static int64_t GetFrequency();
    static double GetInverseFrequency();
    static int64_t GetStartCount();
};

namespace qzsysmisc {

// The user's documents folder with '/' separators and one trailing '/'
// (see platform/qzplatform_sys.h for where it comes from). Cached after the
// first success. On failure logs "unable to obtain user folder\n" under the
// tag "qzsysmisc" and returns an empty string. Thread safe.
qzstring GetUserFolder();

// The user's name (password database, else the login name); empty when
// neither is known.
qzstring GetUserName();

// Hardware threads of the machine, at least 1.
uint32_t GetHardwareThreads();

// Sleeps the calling thread.
void Sleep(uint32_t milliseconds);

// Waits for one character on standard input; -1 when the input has ended
// (so an unattended run never blocks on a closed console).
int ReadConsoleCharacter();

}  // namespace qzsysmisc
