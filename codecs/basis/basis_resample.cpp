/*
 * Shrinks an RGBA8 image by setting each output pixel to the rounded mean of the source rectangle
 * it covers. Output rows are grouped so that each group reads roughly kPixelsPerTask source
 * pixels, and ForPieces may run the groups as tasks. Each row writes only its own span of `out`.
 */
#include "codecs/basis/basis_resample.h"

#include <algorithm>

namespace qzbasis {
namespace {

// Source pixels read per task, about.
constexpr uint64_t kPixelsPerTask = 1u << 16;

// Output row y.
void ResampleRow(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t out_w, uint32_t out_h, uint32_t y,
                 uint8_t* out)
{
    // The source row range is widened to at least one row. Example: height 5 and out_h 2 give rows
    // [0,2) for y 0 and [2,5) for y 1.
    const uint32_t y0 = uint32_t(uint64_t(y) * height / out_h);
    const uint32_t y1 = std::max(y0 + 1, uint32_t(uint64_t(y + 1) * height / out_h));
    for (uint32_t x = 0; x < out_w; ++x) {
        const uint32_t x0 = uint32_t(uint64_t(x) * width / out_w);
        const uint32_t x1 = std::max(x0 + 1, uint32_t(uint64_t(x + 1) * width / out_w));
        uint64_t sum[4] = {};
        for (uint32_t sy = y0; sy < y1; ++sy)
            for (uint32_t sx = x0; sx < x1; ++sx)
                for (int c = 0; c < 4; ++c)
                    sum[c] += rgba[(size_t(sy) * width + sx) * 4 + c];
        const uint64_t n = uint64_t(y1 - y0) * (x1 - x0);
        for (int c = 0; c < 4; ++c)
            out[size_t(x) * 4 + c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
    }
}

}  // namespace

void ResampleBox(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t out_w, uint32_t out_h,
                 std::vector<uint8_t>& out, const RunTasks& run)
{
    out.assign(size_t(out_w) * out_h * 4, 0);
    // An output row reads about height / out_h source rows.
    const uint64_t row_pixels = uint64_t(width) * std::max(1u, height / out_h);
    const size_t rows = size_t(std::max<uint64_t>(1, kPixelsPerTask / row_pixels));
    ForPieces(run, out_h, rows, [&](size_t first, size_t last) {
        for (size_t y = first; y < last; ++y)
            ResampleRow(rgba, width, height, out_w, out_h, uint32_t(y), &out[y * out_w * 4]);
    });
}

}  // namespace qzbasis
