#pragma once
// Gives a test a fixed number of hardware threads, so that what it shows
// does not depend on the CPUs of the machine (or of the mask) it runs on.
#include <cstdint>

#include "platform/qzplatform_sys.h"

namespace qztest {

class ScopedHardwareThreads {
 public:
    explicit ScopedHardwareThreads(uint32_t threads) { qzplatform::OverrideHardwareThreads(threads); }
    ~ScopedHardwareThreads() { qzplatform::OverrideHardwareThreads(0); }
    ScopedHardwareThreads(const ScopedHardwareThreads&) = delete;
    ScopedHardwareThreads& operator=(const ScopedHardwareThreads&) = delete;
};

}  // namespace qztest
