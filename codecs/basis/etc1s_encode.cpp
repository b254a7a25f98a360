#include "codecs/basis/etc1s_encode.h"

#include "codecs/basis/basis_result.h"

namespace qzbasis {

int EncodeEtc1s(const std::vector<etc1s_level>&, bool, int, etc1s_sections&, std::vector<slice_data>&)
{
    return kErrBadParams;
}

} // namespace qzbasis
