#pragma once
// Down-sampling for mip levels: every level is resampled from the full-size
// image (not from the previous level), so errors do not build up.
#include <cstdint>
#include <vector>

#include "codecs/basis/basis_tasks.h"

namespace qzbasis {

// Area-average of a width x height RGBA image to out_w x out_h (both at most
// the source size, at least 1). `out` is replaced. Bands of rows go to
// `run`'s threads when given; the pixels are the same either way.
void ResampleBox(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t out_w, uint32_t out_h,
                 std::vector<uint8_t>& out, const RunTasks& run = RunTasks());

}  // namespace qzbasis
