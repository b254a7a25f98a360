#pragma once
// ASTC slices of a .basis file decoded through astcenc's own decompressor.
#include "codecs/basis/basis_container.h"

#include <cstdint>
#include <vector>

namespace qzbasistest {

bool DecodeAstcSlice(const std::vector<uint8_t>& file, const qzbasis::file_info& info, const qzbasis::slice_desc& s,
                     std::vector<uint8_t>& rgba);

}  // namespace qzbasistest
