#include "codecs/basis/basis_resample.h"

#include <algorithm>

namespace qzbasis {

void ResampleBox(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t out_w, uint32_t out_h,
                 std::vector<uint8_t>& out)
{
    out.assign(size_t(out_w) * out_h * 4, 0);
    for (uint32_t y = 0; y < out_h; ++y) {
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
                out[(size_t(y) * out_w + x) * 4 + c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
        }
    }
}

}  // namespace qzbasis
