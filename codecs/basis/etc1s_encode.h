#pragma once
// ETC1S encoder: per-block fit, endpoint and selector codebooks, and the
// Huffman-coded slices that index them.
#include "codecs/basis/basis_container.h"
#include "codecs/basis/basis_tasks.h"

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
// `quality` 1..255 sets the codebook sizes. The per-block and per-entry
// stages run through `run` (empty: on the calling thread); the bytes are the
// same either way. Returns kOk or a negative code.
int EncodeEtc1s(const std::vector<etc1s_level>& levels, bool alpha, int quality, etc1s_sections& sections,
                std::vector<slice_data>& slices, const RunTasks& run = RunTasks());

}  // namespace qzbasis
