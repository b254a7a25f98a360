#pragma once
// Pins the calling thread to one CPU, for tests of what a run does when the
// process may use a single CPU.
#include <sched.h>

namespace qztest {

// Pins the calling thread to the first CPU of its affinity mask and returns
// how many CPUs the mask held before; 0 when the mask cannot be read or set.
inline int PinToFirstCpu()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    int first = 0;
    while (!CPU_ISSET(first, &set))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0)
        return 0;
    return CPU_COUNT(&set);
}

}  // namespace qztest
