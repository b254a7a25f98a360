#pragma once
// A conversion context of a test's own: counters that start at 0 and a
// verbosity, so a test sees exactly what its calls raised.
#include <cstdint>

#include "base/qzreport.h"

namespace qztest {

struct counted_context {
    qzconversion_counters counters;
    qzconversion_context context;

    explicit counted_context(uint32_t verbose_mode = 0)
    {
        context.counters = &counters;
        context.verbose_mode = verbose_mode;
    }
    counted_context(const counted_context&) = delete;
    counted_context& operator=(const counted_context&) = delete;
};

}  // namespace qztest
