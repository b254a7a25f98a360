#include "base/vecn.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "platform/qzplatform_sys.h"

namespace qzvecn_detail {

void AllocationFailed(uint64_t count, uint64_t element_size)
{
    // The engine has no way to go on without storage; say why before ending.
    std::fprintf(stderr, "out of memory: %" PRIu64 " elements of %" PRIu64 " bytes\n", count, element_size);
    std::abort();
}

void AdviseLargePages(void* p, size_t bytes) noexcept
{
    qzplatform::AdviseLargePages(p, bytes);
}

}  // namespace qzvecn_detail
