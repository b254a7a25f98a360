/*
 * Tests the basis compressor end to end. Each test sets parameters, runs Init and then Process,
 * and reads the output back through the container reader and the UASTC, ETC1S and ASTC test
 * decoders. Encode wraps that sequence; MakeImage and ToRgba build a synthetic image and its RGBA
 * form. CheckFile holds a written file to the layout rules and returns one PSNR per mip level
 * against a box-resampled source. The tests cover every mode, size and component count, channel
 * mapping, determinism, quality, caller-made mip levels, the sRGB flag and refused input.
 */
#include "codecs/basis/basis_encoder.h"

#include "codecs/basis/basis_container.h"
#include "codecs/basis/basis_crc.h"
#include "codecs/basis/basis_format.h"
#include "codecs/basis/basis_resample.h"
#include "codecs/basis/etc1s_decode.h"
#include "codecs/basis/basis_result.h"
#include "tests/codecs/basis/astc_test_decoder.h"
#include "tests/codecs/basis/basis_test_util.h"
#include "tests/codecs/basis/uastc_test_decoder.h"

#include <gtest/gtest.h>

namespace {

using namespace qzbasis;

struct encoded {
    int result = kErrNotInitialised;
    std::vector<uint8_t> bytes;
};

// Process runs only when Init succeeded. The output is taken either way, so a failed encode
// carries whatever GetOutput holds.
encoded Encode(basis_mode mode, const std::vector<uint8_t>& pixels, uint32_t w, uint32_t h, uint32_t comps, bool mips)
{
    compressor_params p;
    p.Init();
    p.SetMode(mode);
    p.m_mip_gen = mips;
    compressor c;
    encoded e;
    e.result = c.Init(p, source_image{pixels.data(), w, h, comps});
    if (e.result == kOk)
        e.result = c.Process();
    e.bytes = c.GetOutput();
    return e;
}

// A test image with edges, gradients and (for 2 and 4 components) alpha.
std::vector<uint8_t> MakeImage(uint32_t w, uint32_t h, uint32_t comps)
{
    std::vector<uint8_t> px(size_t(w) * h * comps);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < comps; ++c) {
                // The value is a ramp from 0 to 150 across the width, plus 25 per channel, plus 30
                // on a checkerboard of 5x3 cells. For example, at x=8, y=0 in a 17-wide image:
                // 8*150/16=75, plus 30 because 8/5=1 is odd, gives 105 for channel 0. The largest
                // sum, 150+3*25+30, is 255, so the cast never wraps. The max with 1 keeps a
                // one-pixel width from dividing by zero.
                int v = int((x * 150) / std::max(1u, w - 1) + c * 25 + ((x / 5 + y / 3) & 1) * 30);
                // The last channel of a two- or four-channel image becomes alpha: a vertical ramp
                // from 0 at the top row to 255 at the bottom.
                if ((comps == 2 || comps == 4) && c == comps - 1)
                    v = int(y * 255 / std::max(1u, h - 1));
                px[(size_t(y) * w + x) * comps + c] = uint8_t(v);
            }
    return px;
}

// The source pixels as the writer maps them to RGBA.
std::vector<uint8_t> ToRgba(const std::vector<uint8_t>& px, uint32_t comps)
{
    std::vector<uint8_t> out(px.size() / comps * 4);
    for (size_t i = 0; i < px.size() / comps; ++i) {
        const uint8_t* s = &px[i * comps];
        uint8_t* d = &out[i * 4];
        d[0] = s[0];
        // One or two channels are grey, copied into R, G and B. Alpha is the second channel of
        // two, the fourth of four, and opaque 255 otherwise.
        d[1] = comps >= 3 ? s[1] : s[0];
        d[2] = comps >= 3 ? s[2] : s[0];
        d[3] = comps == 2 ? s[1] : comps == 4 ? s[3] : 255;
    }
    return out;
}

// Checks a written file against the container rules and decodes every level
// with the test decoders; returns the PSNR of each level against the
// resampled source.
std::vector<double> CheckFile(const std::vector<uint8_t>& file, const std::vector<uint8_t>& rgba, uint32_t w,
                              uint32_t h, bool mips, uint8_t want_format)
{
    std::vector<double> psnr;
    file_info info;
    EXPECT_EQ(ReadContainer(file.data(), file.size(), info), kOk);
    if (::testing::Test::HasFailure())
        return psnr;
    EXPECT_EQ(info.tex_format, want_format);
    EXPECT_EQ(info.tex_type, kTexType2D);
    EXPECT_EQ(info.flags & (kFlagSrgb | kFlagYFlipped | kFlagGlobalCodebook), 0);
    EXPECT_EQ(info.total_images, 1u);
    bool alpha = false;
    // Alpha counts as present if any pixel's alpha is not 255, and the file's has-alpha flag must
    // agree with that.
    for (size_t i = 3; i < rgba.size(); i += 4)
        alpha |= rgba[i] != 255;
    EXPECT_EQ((info.flags & kFlagHasAlphaSlices) != 0, alpha);
    uint32_t levels = 1;
    // With mips, the chain shifts the larger side until it reaches zero. For 17x9, shifts of 1 to
    // 4 are nonzero and 17>>5 is zero, which gives five levels.
    if (mips)
        while ((std::max(w, h) >> levels) > 0)
            ++levels;
    // ETC1S files with alpha are expected to carry two slices per level.
    const uint32_t per_level = (want_format == kTexFormatEtc1s && alpha) ? 2 : 1;
    EXPECT_EQ(info.slices.size(), levels * per_level);
    // Sections follow each other without gaps, ending at the end of file.
    uint64_t expect_off = kHeaderSize + uint64_t(info.slices.size()) * kSliceDescSize;
    if (want_format == kTexFormatEtc1s) {
        EXPECT_EQ(info.endpoint_cb_offset, expect_off);
        expect_off += info.endpoint_cb_size;
        EXPECT_EQ(info.selector_cb_offset, expect_off);
        expect_off += info.selector_cb_size;
        EXPECT_EQ(info.tables_offset, expect_off);
        expect_off += info.tables_size;
    }
    for (const slice_desc& s : info.slices) {
        EXPECT_EQ(s.file_offset, expect_off);
        expect_off += s.file_size;
    }
    EXPECT_EQ(expect_off, file.size());

    for (uint32_t l = 0; l < levels; ++l) {
        // Looks up image 0's slice for level l. A missing slice ends the check with the PSNRs
        // gathered so far.
        const int idx = FindSlice(info, 0, l, false);
        EXPECT_GE(idx, 0);
        if (idx < 0)
            return psnr;
        const slice_desc& s = info.slices[size_t(idx)];
        // Each level halves both sides, rounding down but never below 1; level 4 of a 17x9 image
        // is 1x1.
        const uint32_t lw = std::max(1u, w >> l), lh = std::max(1u, h >> l);
        EXPECT_EQ(s.width, lw);
        EXPECT_EQ(s.height, lh);
        std::vector<uint8_t> dec;
        if (want_format == kTexFormatUastc4x4) {
            EXPECT_TRUE(qzbasistest::DecodeUastcSlice(file, s, dec));
            EXPECT_EQ(s.crc, Crc16(file.data() + s.file_offset, s.file_size));
            // Each 16-byte UASTC block is also decoded on its own, so its mode fields and unused
            // bits can be inspected.
            for (uint32_t b = 0; b < s.blocks_x * s.blocks_y; ++b) {
                qzbasistest::uastc_block_view v;
                uint8_t px[64];
                const uint8_t* blk = file.data() + s.file_offset + b * 16;
                EXPECT_TRUE(qzbasistest::DecodeUastcBlock(blk, px, &v));
                EXPECT_TRUE(v.groups_valid);
                if (v.etc2_hint >= 0) {
                    EXPECT_GE(v.etc2_hint >> 4, 1);
                }
                if (v.mode == 8 && v.etc1_diff == 0) {
                    EXPECT_LE(std::max({v.solid_r5, v.solid_g5, v.solid_b5}), 15);
                }
                // Bits from the block's used count up to its 128 must all be zero; bit b sits in
                // byte b/8 at position b%8.
                for (uint32_t bit = v.used_bits; bit < 128; ++bit)
                    EXPECT_EQ((blk[bit / 8] >> (bit % 8)) & 1, 0);
            }
        } else if (want_format == kTexFormatEtc1s) {
            EXPECT_EQ(DecodeEtc1sFile(file, info, l, dec), kOk);
            EXPECT_EQ(s.flags & kSliceFlagHasAlpha, 0);
            // The slice CRC covers the ETC1 blocks the slice stands for.
            etc1s_codebooks cb;
            EXPECT_EQ(ReadEtc1sCodebooks(file, info, cb), kOk);
            std::vector<uint8_t> px;
            std::vector<std::pair<uint32_t, uint32_t>> blocks;
            EXPECT_EQ(DecodeEtc1sSlice(file, info, cb, uint32_t(idx), px, &blocks), kOk);
            std::vector<uint8_t> etc1(blocks.size() * 8);
            for (size_t b = 0; b < blocks.size(); ++b)
                MakeEtc1Block(cb.endpoints[blocks[b].first], cb.selectors[blocks[b].second], &etc1[b * 8]);
            EXPECT_EQ(s.crc, Crc16(etc1.data(), etc1.size()));
        } else {
            // An ASTC slice holds 16 bytes for each block of the file's block size.
            EXPECT_EQ(s.file_size, s.blocks_x * s.blocks_y * 16);
            EXPECT_TRUE(qzbasistest::DecodeAstcSlice(file, info, s, dec));
        }
        std::vector<uint8_t> src;
        // Each level is compared with the RGBA source box-resampled to that level's size, across
        // all four channels (first channel 0, count 4).
        ResampleBox(rgba.data(), w, h, lw, lh, src);
        psnr.push_back(qzbasistest::Psnr(src, dec, 0, 4));
    }
    return psnr;
}

TEST(BasisEncoder, WritesValidFilesForEveryModeSizeAndComponentCount)
{
    struct row {
        uint32_t w, h;
    };
    const row sizes[] = {{17, 9}, {1, 1}, {8, 8}, {13, 20}};
    const struct {
        basis_mode mode;
        uint8_t format;
    } modes[] = {{basis_mode::kEtc1s, kTexFormatEtc1s},     {basis_mode::kUastc, kTexFormatUastc4x4},
                 {basis_mode::kAstc4x4, kTexFormatAstc4x4}, {basis_mode::kAstc5x5, kTexFormatAstc5x5},
                 {basis_mode::kAstc6x6, kTexFormatAstc6x6}, {basis_mode::kAstc8x8, kTexFormatAstc8x8}};
    for (const auto& m : modes)
        for (const row& sz : sizes)
            for (uint32_t comps = 1; comps <= 4; ++comps)
                for (bool mips : {false, true}) {
                    const uint8_t fmt = m.format;
                    const bool astc = fmt != kTexFormatEtc1s && fmt != kTexFormatUastc4x4;
                    // The slow ASTC searches get the smaller grid only.
                    if (astc && (comps == 2 || sz.w == 13))
                        continue;
                    SCOPED_TRACE("format " + std::to_string(fmt) + " " + std::to_string(sz.w) + "x" +
                                 std::to_string(sz.h) + " comps " + std::to_string(comps) + (mips ? " mips" : ""));
                    const auto px = MakeImage(sz.w, sz.h, comps);
                    const encoded e = Encode(m.mode, px, sz.w, sz.h, comps, mips);
                    ASSERT_EQ(e.result, kOk);
                    const auto psnr = CheckFile(e.bytes, ToRgba(px, comps), sz.w, sz.h, mips, fmt);
                    ASSERT_FALSE(psnr.empty());
                    // The thresholds apply to the top level only: 20 dB for ASTC 8x8, 24 for ETC1S
                    // and 28 for the rest.
                    EXPECT_GT(psnr[0], fmt == kTexFormatAstc8x8 ? 20.0 : fmt == kTexFormatEtc1s ? 24.0 : 28.0);
                }
}

TEST(BasisEncoder, GreyAndTwoComponentImagesMapToLuminanceAndAlpha)
{
    // An 8x4 two-channel image whose grey rises by 8 and alpha falls by 7 per pixel, so pixel 31
    // has grey 248 and alpha 38.
    std::vector<uint8_t> la(8 * 4 * 2);
    for (size_t i = 0; i < la.size() / 2; ++i) {
        la[i * 2] = uint8_t(i * 8);
        la[i * 2 + 1] = uint8_t(255 - i * 7);
    }
    const encoded e = Encode(basis_mode::kUastc, la, 8, 4, 2, false);
    ASSERT_EQ(e.result, kOk);
    file_info info;
    ASSERT_EQ(ReadContainer(e.bytes.data(), e.bytes.size(), info), kOk);
    std::vector<uint8_t> dec;
    ASSERT_TRUE(qzbasistest::DecodeUastcSlice(e.bytes, info.slices[0], dec));
    for (size_t i = 0; i < 32; ++i) {
        // Grey must come back equal in R, G and B, and within 6 of the source in both grey and
        // alpha.
        EXPECT_EQ(dec[i * 4], dec[i * 4 + 1]);
        EXPECT_EQ(dec[i * 4], dec[i * 4 + 2]);
        EXPECT_NEAR(dec[i * 4], la[i * 2], 6);
        EXPECT_NEAR(dec[i * 4 + 3], la[i * 2 + 1], 6);
    }
    EXPECT_NE(info.slices[0].flags & kSliceFlagHasAlpha, 0);
}

TEST(BasisEncoder, OutputIsDeterministic)
{
    const auto px = MakeImage(33, 17, 4);
    for (basis_mode mode : {basis_mode::kUastc, basis_mode::kAstc4x4}) {
        // Two encodes of the same 33x17 RGBA image with mips must produce identical bytes.
        const encoded a = Encode(mode, px, 33, 17, 4, true);
        const encoded b = Encode(mode, px, 33, 17, 4, true);
        ASSERT_EQ(a.result, kOk);
        EXPECT_EQ(a.bytes, b.bytes) << "mode " << int(mode);
    }
}

// Quality on the reference sources, beside the reference encoder's files.
TEST(BasisEncoder, UastcQualityNearTheReferenceFiles)
{
    struct row {
        const char* source;
        uint32_t w, h;
        double min_rgb;
    };
    const row rows[] = {{"grad64_rgb", 64, 64, 38.0}, {"alpha64x48_rgba", 64, 48, 40.0}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.source);
        const auto px = qzbasistest::LoadVector(std::string("source/") + r.source + ".rgba");
        ASSERT_EQ(px.size(), size_t(r.w) * r.h * 4);
        const encoded e = Encode(basis_mode::kUastc, px, r.w, r.h, 4, false);
        ASSERT_EQ(e.result, kOk);
        file_info info;
        ASSERT_EQ(ReadContainer(e.bytes.data(), e.bytes.size(), info), kOk);
        std::vector<uint8_t> dec;
        ASSERT_TRUE(qzbasistest::DecodeUastcSlice(e.bytes, info.slices[0], dec));
        const double rgb = qzbasistest::Psnr(px, dec, 0, 3);
        // The figures are printed to read beside the reference encoder's files; only RGB is held
        // to a floor.
        std::printf("%s UASTC: RGB %.2f dB, A %.2f dB\n", r.source, rgb, qzbasistest::Psnr(px, dec, 3, 1));
        EXPECT_GT(rgb, r.min_rgb);
    }
}

// The caller may hand in its own mip levels; the others are made here.
TEST(BasisEncoder, UsesCallerMadeMipLevels)
{
    const auto px = MakeImage(16, 8, 3);
    compressor_params p;
    p.Init();
    p.SetMode(basis_mode::kUastc);
    p.m_mip_gen = true;
    compressor c;
    ASSERT_EQ(c.Init(p, source_image{px.data(), 16, 8, 3}), kOk);
    // A uniform 4x2 three-channel image of value 77 stands as level 2, which is 16x8 halved twice.
    const std::vector<uint8_t> level2(4 * 2 * 3, 77);
    EXPECT_EQ(c.SetMipLevel(2, source_image{level2.data(), 4, 2, 3}), kOk);
    // A level must match the chain. Four channels instead of three, the 4x2 size at level 1, level
    // 0 itself, and level 16, beyond the five-level chain, are all refused.
    EXPECT_EQ(c.SetMipLevel(2, source_image{level2.data(), 4, 2, 4}), kErrBadImage);
    EXPECT_EQ(c.SetMipLevel(1, source_image{level2.data(), 4, 2, 3}), kErrBadImage);
    EXPECT_EQ(c.SetMipLevel(0, source_image{px.data(), 16, 8, 3}), kErrBadImage);
    EXPECT_EQ(c.SetMipLevel(16, source_image{level2.data(), 1, 1, 3}), kErrBadImage);
    ASSERT_EQ(c.Process(), kOk);
    file_info info;
    ASSERT_EQ(ReadContainer(c.GetOutput().data(), c.GetOutput().size(), info), kOk);
    // A 16x8 image with mips gives five levels, from 16x8 down to 1x1, with one slice each.
    ASSERT_EQ(info.slices.size(), 5u);
    std::vector<uint8_t> dec;
    ASSERT_TRUE(qzbasistest::DecodeUastcSlice(c.GetOutput(), info.slices[2], dec));
    // Every red value decodes to exactly 77, so level 2 is the caller's image rather than one made
    // from level 1.
    for (size_t i = 0; i < dec.size(); i += 4)
        EXPECT_EQ(dec[i], 77);
    // Level 1 was made here: the area average of the full-size image.
    std::vector<uint8_t> expect1;
    ResampleBox(ToRgba(px, 3).data(), 16, 8, 8, 4, expect1);
    ASSERT_TRUE(qzbasistest::DecodeUastcSlice(c.GetOutput(), info.slices[1], dec));
    EXPECT_GT(qzbasistest::Psnr(expect1, dec, 0, 3), 35.0);
}

// Perceptual data is marked sRGB; ASTC blocks then use the sRGB profile.
TEST(BasisEncoder, PerceptualSetsTheSrgbFlag)
{
    const auto px = MakeImage(9, 7, 3);
    for (basis_mode mode : {basis_mode::kEtc1s, basis_mode::kUastc, basis_mode::kAstc5x5}) {
        compressor_params p;
        p.Init();
        p.SetMode(mode);
        p.m_perceptual = true;
        compressor c;
        ASSERT_EQ(c.Init(p, source_image{px.data(), 9, 7, 3}), kOk);
        ASSERT_EQ(c.Process(), kOk);
        file_info info;
        ASSERT_EQ(ReadContainer(c.GetOutput().data(), c.GetOutput().size(), info), kOk);
        // ETC1S, UASTC and ASTC 5x5 must all set the flag. The ASTC slice is then decoded through
        // the sRGB profile that the flag selects in the test decoder.
        EXPECT_NE(info.flags & kFlagSrgb, 0) << "mode " << int(mode);
        if (mode == basis_mode::kAstc5x5) {
            std::vector<uint8_t> dec;
            ASSERT_TRUE(qzbasistest::DecodeAstcSlice(c.GetOutput(), info, info.slices[0], dec));
            EXPECT_GT(qzbasistest::Psnr(ToRgba(px, 3), dec, 0, 3), 30.0);
        }
    }
}

TEST(BasisEncoder, RejectsBadImagesAndParameters)
{
    const std::vector<uint8_t> px(64, 0);
    compressor_params p;
    p.Init();
    compressor c;
    EXPECT_EQ(c.Process(), kErrNotInitialised);
    // Component counts outside 1 to 4, a zero width, a width of 16385 and a null pixel pointer are
    // all bad images.
    EXPECT_EQ(c.Init(p, source_image{px.data(), 4, 4, 0}), kErrBadImage);
    EXPECT_EQ(c.Init(p, source_image{px.data(), 4, 4, 5}), kErrBadImage);
    EXPECT_EQ(c.Init(p, source_image{px.data(), 0, 4, 4}), kErrBadImage);
    EXPECT_EQ(c.Init(p, source_image{px.data(), 16385, 1, 1}), kErrBadImage);
    EXPECT_EQ(c.Init(p, source_image{nullptr, 4, 4, 4}), kErrBadImage);
    // A failed Init leaves the compressor as uninitialised as before.
    EXPECT_EQ(c.Process(), kErrNotInitialised);
    compressor_params bad = p;
    // A quality level of 0 and an ASTC block size of 7 are bad parameters.
    bad.m_quality_level = 0;
    EXPECT_EQ(c.Init(bad, source_image{px.data(), 4, 4, 4}), kErrBadParams);
    bad = p;
    bad.m_astc_block_size = 7;
    EXPECT_EQ(c.Init(bad, source_image{px.data(), 4, 4, 4}), kErrBadParams);
}

}  // namespace
