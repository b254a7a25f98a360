/*
 * Checks the box resample on a 3 x 2 RGBA image against hand-worked averages for several target
 * sizes, from one pixel up to the source size, where the output must equal the input.
 */
#include "codecs/basis/basis_resample.h"

#include <gtest/gtest.h>

namespace {

TEST(BasisResample, AveragesTheCoveredSourcePixels)
{
    // 3 x 2 image, one channel shown (all four channels equal).
    const uint8_t v[6] = {0, 30, 60, 90, 120, 255};
    std::vector<uint8_t> img;
    for (uint8_t x : v)
        img.insert(img.end(), {x, x, x, x});
    struct row {
        uint32_t w, h;
        std::vector<uint8_t> expect;
    };
    const row rows[] = {
        {1, 1, {93}},           // (0+30+60+90+120+255)/6 = 92.5, rounded
        {1, 2, {30, 155}},      // row averages
        {3, 1, {45, 75, 158}},  // column averages (157.5 rounds up)
        {3, 2, {0, 30, 60, 90, 120, 255}},
    };
    for (const row& r : rows) {
        std::vector<uint8_t> out;
        // The output vector is filled by the call; its size is asserted first so the per-pixel
        // loop never indexes past it.
        qzbasis::ResampleBox(img.data(), 3, 2, r.w, r.h, out);
        ASSERT_EQ(out.size(), r.expect.size() * 4);
        for (size_t i = 0; i < r.expect.size(); ++i)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(out[i * 4 + c], r.expect[i]) << r.w << "x" << r.h << " pixel " << i;
    }
}

}  // namespace
