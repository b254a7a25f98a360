// The ETC1 hints are judged the way the transcoder uses them: this test
// rebuilds the ETC1 pixels a transcoder makes from each block's decoded
// pixels and hints, and compares our chosen hints with fixed safe ones.
#include "codecs/basis/basis_encoder.h"
#include "codecs/basis/basis_container.h"
#include "codecs/basis/basis_result.h"
#include "codecs/basis/uastc_tables.h"
#include "tests/codecs/basis/basis_test_util.h"
#include "tests/codecs/basis/uastc_test_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace qzbasis;

// ETC1 intensity modifiers, one row of four offsets for each 3-bit table index, added to each
// subset's base colour.
const int kModifiers[8][4] = {{-8, -2, 2, 8},     {-17, -5, 5, 17},   {-29, -9, 9, 29},     {-42, -13, 13, 42},
                              {-60, -18, 18, 60}, {-80, -24, 24, 80}, {-106, -33, 33, 106}, {-183, -47, 47, 183}};

int Clamp255(int v)
{
    return std::min(255, std::max(0, v));
}

// Moves a quantised colour v by the bias step d inside 0..limit. At 0 it returns 3 for d = -2 and
// d + 1 otherwise. At limit it returns limit + d - 1. Elsewhere it returns v + d, mirrored to v -
// d when that leaves the range; for example v = 5, d = -7 gives 12.
int Bias(int v, int d, int limit)
{
    if (v == 0)
        return d == -2 ? 3 : v + d + 1;
    if (v == limit)
        return v + d - 1;
    const int r = v + d;
    return (r < 0 || r > limit) ? v - d : r;
}

// ETC1 pixels a transcoder builds from a non-solid block's pixels and hints.
void Etc1FromHints(const uint8_t* px, int flip, int diff, int inten0, int inten1, int bias, uint8_t* out)
{
    // Differential mode holds 5-bit colours (0..31) and individual mode 4-bit colours (0..15).
    const int limit = diff ? 31 : 15;
    int q[2][3] = {};
    // Subset s is the left or right half, or with flip the top or bottom half; the eight pixels of
    // each half sum to at most 2040.
    for (int s = 0; s < 2; ++s)
        for (int c = 0; c < 3; ++c) {
            int sum = 0;
            for (int i = 0; i < 16; ++i) {
                const int x = i & 3, y = i >> 2;
                if ((flip ? y / 2 : x / 2) == s)
                    sum += px[i * 4 + c];
            }
            // Scales the sum to the colour range with rounding: a sum of 1024 with limit 31 gives
            // (31744 + 1020) / 2040 = 16.
            q[s][c] = (sum * limit + 1020) / 2040;
            // A negative bias or kUastcNoBias leaves q unbiased.
            if (bias >= 0 && bias != kUastcNoBias)
                q[s][c] = Bias(q[s][c], kUastcEtc1Bias[bias][s][c], limit);
        }
    int base[2][3];
    for (int c = 0; c < 3; ++c) {
        if (diff) {
            // The second colour is stored as a delta from the first, limited to -4..3. Both 5-bit
            // values then widen to 8 bits by copying their top bits into the low ones, so 16
            // becomes 132.
            const int c1 = q[0][c] + std::clamp(q[1][c] - q[0][c], -4, 3);
            base[0][c] = (q[0][c] << 3) | (q[0][c] >> 2);
            base[1][c] = (c1 << 3) | (c1 >> 2);
        } else {
            // Multiplying by 17 widens a 4-bit colour, so 15 becomes 255.
            base[0][c] = q[0][c] * 17;
            base[1][c] = q[1][c] * 17;
        }
    }
    for (int i = 0; i < 16; ++i) {
        const int x = i & 3, y = i >> 2;
        const int s = flip ? y / 2 : x / 2;
        const int t = s ? inten1 : inten0;
        int cand[4][3], lum[4];
        for (int k = 0; k < 4; ++k) {
            for (int c = 0; c < 3; ++c)
                cand[k][c] = Clamp255(base[s][c] + kModifiers[t][k]);
            // Luma of each candidate, with weights 54, 183 and 19 that sum to 256.
            lum[k] = 54 * cand[k][0] + 183 * cand[k][1] + 19 * cand[k][2];
        }
        // Pixel luma with doubled weights, so comparing it with the sum of two neighbouring
        // candidate lumas tests it against their midpoint without a division.
        const int p = 108 * px[i * 4] + 366 * px[i * 4 + 1] + 38 * px[i * 4 + 2];
        // Counts the midpoints above the pixel; 3 minus that count picks the candidate whose luma
        // band holds the pixel, since candidate lumas rise with k as the modifiers do.
        const int k = 3 - ((p < lum[0] + lum[1]) + (p < lum[1] + lum[2]) + (p < lum[2] + lum[3]));
        for (int c = 0; c < 3; ++c)
            out[i * 4 + c] = static_cast<uint8_t>(cand[k][c]);
        out[i * 4 + 3] = 255;
    }
}

TEST(UastcHints, ChosenEtc1HintsBeatSafeHints)
{
    // The 64 x 64 photo is compressed as RGB, so only three channels are compared.
    const auto px = qzbasistest::LoadVector("../bcn/source/photo64.rgba");
    ASSERT_EQ(px.size(), 64u * 64u * 4u);
    std::vector<uint8_t> rgb(64 * 64 * 3);
    for (size_t i = 0; i < 64 * 64; ++i)
        for (int c = 0; c < 3; ++c)
            rgb[i * 3 + c] = px[i * 4 + c];
    compressor_params p;
    p.Init();
    p.SetMode(basis_mode::kUastc);
    compressor comp;
    ASSERT_EQ(comp.Init(p, source_image{rgb.data(), 64, 64, 3}), kOk);
    ASSERT_EQ(comp.Process(), kOk);
    const auto& file = comp.GetOutput();
    file_info info;
    ASSERT_EQ(ReadContainer(file.data(), file.size(), info), kOk);

    std::vector<uint8_t> src(64 * 64 * 4), hinted(64 * 64 * 4), safe(64 * 64 * 4);
    // 256 blocks in a 16 x 16 grid, read from the first slice.
    for (uint32_t b = 0; b < 256; ++b) {
        uint8_t dec[64], a[64], s[64];
        qzbasistest::uastc_block_view v;
        ASSERT_TRUE(qzbasistest::DecodeUastcBlock(file.data() + info.slices[0].file_offset + b * 16, dec, &v));
        // A solid block carries its ETC1 colour, modifier table and selector directly, so the
        // chosen result is that one colour plus its modifier for all 16 pixels.
        if (v.mode == 8) {
            const int base[3] = {v.solid_r5, v.solid_g5, v.solid_b5};
            for (int i = 0; i < 16; ++i) {
                for (int c = 0; c < 3; ++c) {
                    const int e = v.etc1_diff ? ((base[c] << 3) | (base[c] >> 2)) : base[c] * 17;
                    a[i * 4 + c] = static_cast<uint8_t>(Clamp255(e + kModifiers[v.solid_inten][v.solid_sel]));
                }
                a[i * 4 + 3] = 255;
            }
            // For every block the safe reference is differential and unflipped, uses table 2 for
            // both halves, and has no bias.
            Etc1FromHints(dec, 0, 1, 2, 2, kUastcNoBias, s);
        } else {
            Etc1FromHints(dec, v.etc1_flip, v.etc1_diff, v.etc1_inten0, v.etc1_inten1, v.etc1_bias, a);
            // Both -1 and kUastcNoBias skip biasing in Etc1FromHints, so the safe pixels are never
            // biased.
            Etc1FromHints(dec, 0, 1, 2, 2, v.etc1_bias < 0 ? -1 : kUastcNoBias, s);
        }
        const uint32_t bx = b % 16, by = b / 16;
        for (int i = 0; i < 16; ++i) {
            // Byte offset of pixel i of block (bx, by) in the 64-wide RGBA image; only RGB is
            // copied, so alpha stays zero in all three buffers.
            const size_t o = ((by * 4 + i / 4) * 64 + bx * 4 + i % 4) * 4;
            std::copy(px.begin() + ptrdiff_t(o), px.begin() + ptrdiff_t(o + 3), src.begin() + ptrdiff_t(o));
            std::copy(a + i * 4, a + i * 4 + 3, hinted.begin() + ptrdiff_t(o));
            std::copy(s + i * 4, s + i * 4 + 3, safe.begin() + ptrdiff_t(o));
        }
    }
    const double ph = qzbasistest::Psnr(src, hinted, 0, 3), ps = qzbasistest::Psnr(src, safe, 0, 3);
    std::printf("ETC1 from UASTC hints: chosen %.2f dB, safe %.2f dB\n", ph, ps);
    // The chosen hints must beat the safe ones by more than 2 dB over the whole image.
    EXPECT_GT(ph, ps + 2.0);
}

}  // namespace
