#include "base/vecn.h"

#include <new>

#include "platform/qzplatform_sys.h"

namespace qzvecn_detail {

void AllocationFailed(uint64_t /*count*/, uint64_t /*element_size*/)
{
    // The file whose content asked for it fails where it was taken up; the
    // run goes on.
    throw std::bad_alloc();
}

void AdviseLargePages(void* p, size_t bytes) noexcept
{
    qzplatform::AdviseLargePages(p, bytes);
}

}  // namespace qzvecn_detail
