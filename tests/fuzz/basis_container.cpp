// Guarantees: ReadContainer accepts or rejects any byte string without
// crashing, reading outside the input or allocating more than the descriptor
// count the input itself bounds; every accepted slice lies inside the input.
#include "codecs/basis/basis_container.h"
#include "codecs/basis/basis_result.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qzbasis::file_info info;
    if (qzbasis::ReadContainer(data, size, info) == qzbasis::kOk) {
        for (const auto& s : info.slices)
            if (uint64_t(s.file_offset) + s.file_size > size)
                std::abort();
    }
    return 0;
}
