#pragma once
// ETC1S encoder: per-block fit, endpoint and selector codebooks, and the
// Huffman-coded slices that index them.
#include "codecs/basis/basis_container.h"

#include <cstdint>
#include <vector>

namespace qzbasis {

struct etc1s_level {
    const uint8_t* rgba;  // width x height RGBA pixels
    uint32_t width;
    uint32_t height;
};

// Encodes the levels of one image (level 0 first) into the shared sections
// and one slice per level (two with `alpha`: colour, then alpha).
// `quality` 1..255 sets the codebook sizes. Returns kOk or a negative code.
int EncodeEtc1s(const std::vector<etc1s_level>& levels, bool alpha, int quality, etc1s_sections& sections,
                std::vector<slice_data>& slices);

}  // namespace qzbasis
