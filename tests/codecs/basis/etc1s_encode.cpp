/*
 * Encodes images to ETC1S .basis files through the compressor and checks them by hash, by decoding
 * them back with the ETC1S reader, and by PSNR against the source. The helper sets mode, mip
 * generation and quality before Init and Process, and every decode reads the container first, then
 * codebooks or whole levels. One test decodes a fixed minimal file, and the last calls EncodeEtc1s
 * directly to check which parameters it refuses.
 */
#include "codecs/basis/etc1s_encode.h"

#include "codecs/basis/basis_encoder.h"
#include "codecs/basis/basis_format.h"
#include "codecs/basis/basis_result.h"
#include "codecs/basis/etc1s_decode.h"
#include "tests/codecs/basis/basis_test_util.h"
#include "tests/codecs/basis/etc1s_test_inputs.h"

#include <gtest/gtest.h>

namespace {

using namespace qzbasis;

// EXPECT is used instead of ASSERT because gtest's ASSERT macros only work in functions returning
// void; on failure the test is marked failed and whatever GetOutput holds is still returned.
std::vector<uint8_t> EncodeEtc1sFile(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h, bool mips,
                                     int quality = 255)
{
    compressor_params p;
    p.Init();
    p.SetMode(basis_mode::kEtc1s);
    p.m_mip_gen = mips;
    p.m_quality_level = quality;
    compressor c;
    EXPECT_EQ(c.Init(p, source_image{rgba.data(), w, h, 4}), kOk);
    EXPECT_EQ(c.Process(), kOk);
    return c.GetOutput();
}

// Whole files of photo-like images, with and without alpha and mips.
TEST(Etc1sEncode, GoldenFiles)
{
    for (const qzbasistest::image_case& c : qzbasistest::Etc1sImageCases()) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " seed " << c.seed);
        const std::vector<uint8_t> px = qzbasistest::PhotoLikeImage(c.width, c.height, c.seed, c.alpha);
        EXPECT_EQ(qzbasistest::HashFile(EncodeEtc1sFile(px, c.width, c.height, c.mips)), c.golden);
    }
}

// The smallest ETC1S file, byte for byte: one grey
// endpoint, one selector entry, single-symbol tables.
TEST(Etc1sDecode, DecodesMinimalFile)
{
    const std::vector<uint8_t> file = {
        0x73, 0x42, 0x13, 0x00, 0x4d, 0x00, 0x9e, 0x3f, 0x70, 0x00, 0x00, 0x00, 0xd0, 0xae, 0x01, 0x00, 0x00, 0x01,
        0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x01, 0x00, 0x8c, 0x00, 0x00, 0x00,
        0x05, 0x00, 0x00, 0x91, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00, 0x4d, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04, 0x00, 0x01, 0x00, 0x01, 0x00,
        0xbc, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x8c, 0x28, 0x01, 0xc0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0xa2, 0x00, 0x98, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x46, 0x00, 0x30, 0x01, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x80, 0x08, 0x00, 0x26, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x01, 0x54, 0x55, 0x55, 0x55,
        0x05, 0x00, 0xc1, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf2, 0x5f, 0x2d, 0x00, 0x98, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x40, 0x04, 0x00, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x88, 0x00, 0x60, 0x02, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x04, 0x00, 0x00};
    // The size check guards the hand-written table; level 0 must decode to a 4 x 4 image, 16
    // pixels of four bytes.
    ASSERT_EQ(file.size(), 189u);
    file_info info;
    ASSERT_EQ(ReadContainer(file.data(), file.size(), info), kOk);
    std::vector<uint8_t> rgba;
    ASSERT_EQ(DecodeEtc1sFile(file, info, 0, rgba), kOk);
    ASSERT_EQ(rgba.size(), 64u);
    // Every pixel must decode to the same grey with alpha 255.
    for (size_t i = 0; i < rgba.size(); i += 4) {
        EXPECT_EQ(rgba[i], 167);
        EXPECT_EQ(rgba[i + 1], 167);
        EXPECT_EQ(rgba[i + 2], 167);
        EXPECT_EQ(rgba[i + 3], 255);
    }
}

// Alpha images get a grey alpha slice after every colour slice, sharing the
// codebooks; the decoded alpha follows the source.
TEST(Etc1sEncode, AlphaSlicesAlternateAndCarryTheAlpha)
{
    const auto px = qzbasistest::LoadVector("source/alpha64x48_rgba.rgba");
    // The source is 64 x 48 RGBA; a missing vector gives an empty buffer and stops the test here.
    ASSERT_EQ(px.size(), 64u * 48u * 4u);
    const auto file = EncodeEtc1sFile(px, 64, 48, true);
    file_info info;
    ASSERT_EQ(ReadContainer(file.data(), file.size(), info), kOk);
    EXPECT_EQ(info.flags, kFlagEtc1s | kFlagHasAlphaSlices);
    // Fourteen slices mean seven mip levels, each a colour slice at even i followed by an alpha
    // slice at odd i, both with level index i / 2, as checked below.
    ASSERT_EQ(info.slices.size(), 14u);
    etc1s_codebooks cb;
    ASSERT_EQ(ReadEtc1sCodebooks(file, info, cb), kOk);
    EXPECT_LE(cb.endpoints.size(), kEtc1sMaxCodebook);
    EXPECT_LE(cb.selectors.size(), kEtc1sMaxCodebook);
    EXPECT_FALSE(cb.grayscale);
    for (size_t i = 0; i < info.slices.size(); ++i) {
        EXPECT_EQ((info.slices[i].flags & kSliceFlagHasAlpha) != 0, (i & 1) != 0);
        EXPECT_EQ(info.slices[i].level_index, i / 2);
        std::vector<uint8_t> rgba;
        std::vector<std::pair<uint32_t, uint32_t>> blocks;
        ASSERT_EQ(DecodeEtc1sSlice(file, info, cb, uint32_t(i), rgba, &blocks), kOk);
        // Alpha is carried in grey endpoints, so every endpoint an alpha slice uses must have
        // equal r, g and b.
        if (i & 1)  // alpha slices use grey endpoints only
            for (auto [e, s] : blocks) {
                EXPECT_EQ(cb.endpoints[e].r, cb.endpoints[e].g);
                EXPECT_EQ(cb.endpoints[e].r, cb.endpoints[e].b);
            }
    }
    std::vector<uint8_t> dec;
    // Level 0 is the full image; channel 3 is scored alone for alpha, channels 0 to 2 together for
    // colour.
    ASSERT_EQ(DecodeEtc1sFile(file, info, 0, dec), kOk);
    const double a = qzbasistest::Psnr(px, dec, 3, 1), rgb = qzbasistest::Psnr(px, dec, 0, 3);
    std::printf("alpha64x48 ETC1S: RGB %.2f dB, A %.2f dB, %zu bytes\n", rgb, a, file.size());
    EXPECT_GT(a, 38.0);    // the reference file: 43.5 dB
    EXPECT_GT(rgb, 14.0);  // hue changes inside blocks: the reference file has 15.7 dB
}

// Flat areas make long selector runs (past the escape length) and repeated
// predictor groups; a few distinct patches exercise history references.
TEST(Etc1sEncode, RunsAndRepeatsDecodeToTheImage)
{
    const uint32_t w = 96, h = 64;
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            // Patches fill rows 40 to 47 where x / 8 is 0, 3, 6 or 9, so four 8 x 8 patches; from
            // row 56 the stripe flips every two pixels along diagonals; the rest is one flat
            // colour.
            const bool patch = (y >= 40 && y < 48) && ((x / 8) % 3 == 0);
            const bool stripe = y >= 56 && ((x + y) & 2);
            p[0] = patch ? 200 : stripe ? 30 : 90;
            p[1] = patch ? 40 : stripe ? 30 : 120;
            p[2] = patch ? 60 : stripe ? 30 : 160;
            p[3] = 255;
        }
    // Mips are off, so the file has a single level and slice 0 covers the whole image.
    const auto file = EncodeEtc1sFile(px, w, h, false);
    file_info info;
    ASSERT_EQ(ReadContainer(file.data(), file.size(), info), kOk);
    std::vector<uint8_t> dec;
    ASSERT_EQ(DecodeEtc1sFile(file, info, 0, dec), kOk);
    EXPECT_GT(qzbasistest::Psnr(px, dec, 0, 3), 30.0);
    // A flat image is cheap: far below one byte per block.
    EXPECT_LT(info.slices[0].file_size, (w / 4) * (h / 4) / 2);
}

TEST(Etc1sEncode, QualityNearTheReferenceFilesAndSmallerAtLowQuality)
{
    const auto px = qzbasistest::LoadVector("source/grad64_rgb.rgba");
    ASSERT_EQ(px.size(), 64u * 64u * 4u);
    const auto best = EncodeEtc1sFile(px, 64, 64, false, 255);
    const auto low = EncodeEtc1sFile(px, 64, 64, false, 32);
    file_info info;
    std::vector<uint8_t> dec_best, dec_low;
    // info is reused: the second ReadContainer overwrites it before the low-quality file is
    // decoded.
    ASSERT_EQ(ReadContainer(best.data(), best.size(), info), kOk);
    ASSERT_EQ(DecodeEtc1sFile(best, info, 0, dec_best), kOk);
    ASSERT_EQ(ReadContainer(low.data(), low.size(), info), kOk);
    ASSERT_EQ(DecodeEtc1sFile(low, info, 0, dec_low), kOk);
    const double q_best = qzbasistest::Psnr(px, dec_best, 0, 3), q_low = qzbasistest::Psnr(px, dec_low, 0, 3);
    std::printf("grad64 ETC1S: q255 %.2f dB in %zu bytes, q32 %.2f dB in %zu bytes\n", q_best, best.size(), q_low,
                low.size());
    EXPECT_GT(q_best, 28.0);  // the reference file: 28.35 dB in 846 bytes
    // Quality 32 must give a strictly smaller file and no higher colour PSNR than quality 255.
    EXPECT_LT(low.size(), best.size());
    EXPECT_GE(q_best, q_low);
}

TEST(Etc1sEncode, RejectsBadInput)
{
    etc1s_sections sections;
    std::vector<slice_data> slices;
    const std::vector<uint8_t> px(64, 128);
    // Three refusals in turn: no images, quality 0 and a null pixel pointer; the 64-byte buffer is
    // exactly one 4 x 4 RGBA image.
    EXPECT_EQ(EncodeEtc1s({}, false, 255, sections, slices), kErrBadParams);
    EXPECT_EQ(EncodeEtc1s({{px.data(), 4, 4}}, false, 0, sections, slices), kErrBadParams);
    EXPECT_EQ(EncodeEtc1s({{nullptr, 4, 4}}, false, 255, sections, slices), kErrBadParams);
    EXPECT_EQ(EncodeEtc1s({{px.data(), 4, 4}}, false, 255, sections, slices), kOk);
    // The same valid 4 x 4 image at quality 255 is accepted and yields a single slice.
    EXPECT_EQ(slices.size(), 1u);
}

}  // namespace
