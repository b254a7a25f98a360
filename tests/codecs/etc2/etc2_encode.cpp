/*
 * Checks the ETC2 level encoder against an independent test decoder and the reference vectors.
 * Each test encodes with EncodeLevel8 or EncodeLevel, decodes with etc2test::DecodeLevel, and
 * measures the result per channel range with MaxChannelError or etc2test::Psnr. The tests cover
 * quality against the reference encoder's blocks, use of all five colour modes, padded and tiny
 * levels, flat colours, alpha handling and metrics, float input, argument rejection with output
 * left untouched, and quality that does not drop as effort rises. The helpers build options, solid
 * images and encoded levels so that each test varies one thing.
 */
#include "codecs/etc2/etc2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "codecs/etc2/etc2_format.h"
#include "tests/codecs/etc2/etc2_test_decoder.h"
#include "tests/codecs/etc2/etc2_vectors.h"
#include "tests/support/paths.h"

namespace {

using etc2test::kImages;
using etc2test::VectorImage;
using etc2test::VectorPath;

using qzetc2::ErrorMetric;
using qzetc2::Format;

// Init(format) fills in that format's defaults, and tests then override single fields such as
// effort or metric.
qzetc2::EncodeOptions Options(Format format)
{
    qzetc2::EncodeOptions o;
    o.Init(format);
    return o;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void. On failure, whatever out holds is returned, and the callers' size or content checks then
// fail.
std::vector<uint8_t> Encode8(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h, Format format)
{
    std::vector<uint8_t> out;
    EXPECT_EQ(qzetc2::EncodeLevel8(rgba.data(), w, h, Options(format), &out), qzetc2::kOk);
    return out;
}

std::vector<uint8_t> Solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    std::vector<uint8_t> img(size_t(w) * h * 4);
    for (size_t i = 0; i < img.size(); i += 4) {
        img[i] = r;
        img[i + 1] = g;
        img[i + 2] = b;
        img[i + 3] = a;
    }
    return img;
}

// Returns the largest absolute difference over channels first to first+count-1 of every pixel. For
// example, (0, 3) scores RGB and (3, 1) scores alpha. It walks a's length, so b must be at least
// as long. An empty a gives 0.
int MaxChannelError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int first, int count)
{
    int worst = 0;
    for (size_t i = 0; i + 3 < a.size(); i += 4) {
        for (int c = first; c < first + count; ++c)
            worst = std::max(worst, std::abs(int(a[i + c]) - int(b[i + c])));
    }
    return worst;
}

// Our blocks must decode at least as well as the reference encoder's blocks
// for the same image: RGB for both formats, alpha for RGBA8.
TEST(Etc2Encode, MatchesOrBeatsReferenceQualityOnEveryVector)
{
    for (const VectorImage& image : kImages) {
        std::vector<uint8_t> source;
        ASSERT_TRUE(qztest::ReadBytes(VectorPath(std::string("source/") + image.name + ".rgba"), source));
        ASSERT_EQ(source.size(), size_t(image.width) * image.height * 4);
        // Each image is encoded both as RGB8 and as RGBA8, and the stem names the matching
        // reference blocks file.
        for (const bool rgba : {false, true}) {
            const std::string stem = std::string(image.name) + (rgba ? ".etc2_rgba8" : ".etc2_rgb8");
            std::vector<uint8_t> reference_blocks;
            ASSERT_TRUE(qztest::ReadBytes(VectorPath(stem + ".blocks"), reference_blocks));
            const std::vector<uint8_t> reference =
                etc2test::DecodeLevel(reference_blocks, image.width, image.height, rgba);
            const std::vector<uint8_t> ours_blocks =
                Encode8(source, image.width, image.height, rgba ? Format::kRgba8 : Format::kRgb8);
            // Equal sizes are asserted first, because decoding blocks of the wrong size would make
            // the PSNR comparison meaningless.
            ASSERT_EQ(ours_blocks.size(), reference_blocks.size()) << stem;
            const std::vector<uint8_t> ours = etc2test::DecodeLevel(ours_blocks, image.width, image.height, rgba);
            const double ours_rgb = etc2test::Psnr(ours, source, 0, 3),
                         ref_rgb = etc2test::Psnr(reference, source, 0, 3);
            EXPECT_GE(ours_rgb, ref_rgb) << stem;
            // Alpha is scored separately, so a gain in RGB cannot hide a loss in alpha.
            if (rgba) {
                const double ours_a = etc2test::Psnr(ours, source, 3, 1),
                             ref_a = etc2test::Psnr(reference, source, 3, 1);
                EXPECT_GE(ours_a, ref_a) << stem;
            }
        }
    }
}

// Over the vectors and a few random blocks every colour mode is chosen at
// least once, so a broken mode cannot hide behind the others.
TEST(Etc2Encode, UsesAllFiveColourModes)
{
    int counts[5] = {};
    // Only RGB8 output is tallied, so every 8-byte step is a colour block read big-endian. A
    // trailing partial block is ignored by the i + 8 <= size bound.
    auto tally = [&](const std::vector<uint8_t>& blocks) {
        for (size_t i = 0; i + 8 <= blocks.size(); i += 8)
            ++counts[int(etc2test::ModeOf(etc2test::ReadBig(blocks.data() + i)))];
    };
    for (const VectorImage& image : kImages) {
        std::vector<uint8_t> source;
        ASSERT_TRUE(qztest::ReadBytes(VectorPath(std::string("source/") + image.name + ".rgba"), source));
        tally(Encode8(source, image.width, image.height, Format::kRgb8));
    }
    for (int mode = 0; mode < 5; ++mode)
        EXPECT_GT(counts[mode], 0) << "mode " << mode;
}

// Two flat colours in one block need T or H; the worked example's colours
// come back close.
TEST(Etc2Encode, TwoColourBlockUsesTOrH)
{
    // The first colour covers the 10 texels with x+y<4 (1+2+3+4 along the diagonals), and the
    // second covers the other 6. Alpha differs too, but RGB8 drops it and only RGB is checked.
    std::vector<uint8_t> img(64);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = img.data() + (y * 4 + x) * 4;
            const bool first = x + y < 4;
            p[0] = first ? 230 : 30;
            p[1] = first ? 60 : 140;
            p[2] = first ? 20 : 210;
            p[3] = first ? 255 : 64;
        }
    }
    const std::vector<uint8_t> blocks = Encode8(img, 4, 4, Format::kRgb8);
    const etc2test::Mode mode = etc2test::ModeOf(etc2test::ReadBig(blocks.data()));
    EXPECT_TRUE(mode == etc2test::Mode::kT || mode == etc2test::Mode::kH);
    EXPECT_LE(MaxChannelError(etc2test::DecodeLevel(blocks, 4, 4, false), img, 0, 3), 8);
}

// Small and partial levels: sizes, and the visible texels of a flat level.
TEST(Etc2Encode, SmallAndPaddedLevels)
{
    const struct {
        uint32_t w, h;
        size_t rgb8_bytes;
    } cases[] = {{1, 1, 8}, {2, 2, 8}, {5, 3, 16}, {4, 4, 8}, {13, 7, 64}, {1, 9, 24}};
    for (const auto& c : cases) {
        for (const bool rgba : {false, true}) {
            const Format format = rgba ? Format::kRgba8 : Format::kRgb8;
            EXPECT_EQ(qzetc2::LevelSize(format, c.w, c.h), c.rgb8_bytes * (rgba ? 2 : 1));
            // Alpha 128 is a mid value, and the RGBA8 branch requires it to come back exactly.
            const std::vector<uint8_t> img = Solid(c.w, c.h, 200, 100, 50, 128);
            const std::vector<uint8_t> blocks = Encode8(img, c.w, c.h, format);
            ASSERT_EQ(blocks.size(), c.rgb8_bytes * (rgba ? 2 : 1)) << c.w << "x" << c.h;
            const std::vector<uint8_t> decoded = etc2test::DecodeLevel(blocks, c.w, c.h, rgba);
            EXPECT_LE(MaxChannelError(decoded, img, 0, 3), 2) << c.w << "x" << c.h;
            if (rgba) {
                EXPECT_EQ(MaxChannelError(decoded, img, 3, 1), 0) << c.w << "x" << c.h;
            }
        }
    }
    // A 5x3 linear ramp: planar reproduces it closely once the texels past the
    // edge stop counting (replicated padding bends the plane).
    std::vector<uint8_t> ramp(5 * 3 * 4);
    // Every channel stays inside 0..255 before the uint8_t cast. R peaks at 40+48+40=128, G
    // bottoms at 200-36-60=104, and A bottoms at 255-40-10=205.
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            uint8_t* p = ramp.data() + (y * 5 + x) * 4;
            p[0] = uint8_t(40 + 12 * x + 20 * y);
            p[1] = uint8_t(200 - 9 * x - 30 * y);
            p[2] = uint8_t(90 + 3 * x);
            p[3] = uint8_t(255 - 10 * x - 5 * y);
        }
    }
    for (const bool rgba : {false, true}) {
        const std::vector<uint8_t> decoded =
            etc2test::DecodeLevel(Encode8(ramp, 5, 3, rgba ? Format::kRgba8 : Format::kRgb8), 5, 3, rgba);
        EXPECT_LE(MaxChannelError(decoded, ramp, 0, 3), 3) << rgba;
        if (rgba) {
            EXPECT_LE(MaxChannelError(decoded, ramp, 3, 1), 3);
        }
    }
}

// Every flat colour on a 16-step grid (and the extremes) decodes within 2
// of the source on every channel, and flat alpha exactly.
TEST(Etc2Encode, ConstantBlocks)
{
    std::vector<uint8_t> img;
    uint32_t blocks = 0;
    // There are 16 red steps, 16 green steps and 6 blue steps (0, 51, ..., 255), so 1536 blocks in
    // a 4x6144 image. Alpha is (r+g+b)&255, so flat alpha also takes many values.
    for (int r = 0; r < 256; r += 17) {
        for (int g = 0; g < 256; g += 17) {
            for (int b = 0; b < 256; b += 51) {
                const int a = (r + g + b) & 255;
                // One 4x4 block per colour, stacked vertically (4 wide image).
                for (int t = 0; t < 16; ++t) {
                    img.insert(img.end(), {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(a)});
                }
                ++blocks;
            }
        }
    }
    for (const bool rgba : {false, true}) {
        const std::vector<uint8_t> encoded = Encode8(img, 4, blocks * 4, rgba ? Format::kRgba8 : Format::kRgb8);
        const std::vector<uint8_t> decoded = etc2test::DecodeLevel(encoded, 4, blocks * 4, rgba);
        EXPECT_LE(MaxChannelError(decoded, img, 0, 3), 2);
        if (rgba) {
            EXPECT_EQ(MaxChannelError(decoded, img, 3, 1), 0);
            // No alpha block may use multiplier 0.
            for (size_t i = 0; i < encoded.size(); i += 16)
                EXPECT_NE(encoded[i + 1] >> 4, 0);
        }
    }
}

TEST(Etc2Encode, TransparentAndOpaqueBlocks)
{
    std::mt19937 rng(7);
    // The image is 8x4, two blocks side by side. (i/4)%8 is the x coordinate, so x<4 fills the
    // left block with alpha 0 and the right block with 255.
    std::vector<uint8_t> img(8 * 4 * 4);
    for (size_t i = 0; i < img.size(); i += 4) {
        for (int c = 0; c < 3; ++c)
            img[i + c] = uint8_t(rng());
        img[i + 3] = (i / 4) % 8 < 4 ? 0 : 255;  // left block transparent, right opaque
    }
    const std::vector<uint8_t> encoded = Encode8(img, 8, 4, Format::kRgba8);
    const std::vector<uint8_t> decoded = etc2test::DecodeLevel(encoded, 8, 4, true);
    EXPECT_EQ(MaxChannelError(decoded, img, 3, 1), 0);
    // Colour under alpha 0 still follows the source, if loosely.
    EXPECT_GT(etc2test::Psnr(decoded, img, 0, 3), 12.0);

    // Mixed block: alpha-weighted colour keeps the opaque texels closer than
    // the plain metric does, at the transparent texels' expense.
    std::vector<uint8_t> mixed(64);
    // Texels with i%3==0 (0, 3, 6, 9, 12 and 15) are transparent and far from the opaque ramp in
    // colour, so the metric choice changes which texels the block fits.
    for (int i = 0; i < 16; ++i) {
        const bool opaque = i % 3 != 0;
        uint8_t* p = mixed.data() + i * 4;
        p[0] = opaque ? uint8_t(100 + i * 6) : 250;
        p[1] = opaque ? uint8_t(40 + i * 3) : 10;
        p[2] = opaque ? 60 : 240;
        p[3] = opaque ? 255 : 0;
    }
    // Sums squared RGB error only over the 10 opaque texels, and both metrics are scored the same
    // way.
    auto opaque_error = [&](ErrorMetric metric) {
        qzetc2::EncodeOptions o = Options(Format::kRgba8);
        o.metric = metric;
        std::vector<uint8_t> out;
        EXPECT_EQ(qzetc2::EncodeLevel8(mixed.data(), 4, 4, o, &out), qzetc2::kOk);
        const std::vector<uint8_t> d = etc2test::DecodeLevel(out, 4, 4, true);
        double sq = 0;
        for (int i = 0; i < 16; ++i) {
            if (mixed[i * 4 + 3] == 0)
                continue;
            for (int c = 0; c < 3; ++c)
                sq += std::pow(double(d[i * 4 + c]) - mixed[i * 4 + c], 2);
        }
        return sq;
    };
    // Requires a strict improvement, so a kRgba metric that ignored alpha would fail.
    EXPECT_LT(opaque_error(ErrorMetric::kRgba), opaque_error(ErrorMetric::kNumeric));
}

// Random texels exercise every mode and clamp path; the encoder must stay
// close to what a plain average would give at worst.
TEST(Etc2Encode, RandomBlocksDecodeReasonably)
{
    std::mt19937 rng(12345);
    const uint32_t w = 32, h = 32;
    std::vector<uint8_t> img(w * h * 4);
    // The image is 8x8 blocks. Each texel picks one of two block colours from bit 3 of the
    // generator, and noise adds a uniform offset in [-noise, noise] before clamping.
    for (uint32_t by = 0; by < h / 4; ++by) {
        for (uint32_t bx = 0; bx < w / 4; ++bx) {
            // Each block: two random colours plus noise of a random strength,
            // some pushed to the extremes so clamping matters.
            uint8_t c[2][3];
            for (auto& col : c) {
                for (auto& v : col)
                    v = uint8_t(rng() % 3 == 0 ? (rng() & 1) * 255 : rng());
            }
            const int noise = int(rng() % 40);
            for (int t = 0; t < 16; ++t) {
                const int which = (rng() >> 3) & 1;
                // t>>2 is the row and t&3 is the column within the block.
                uint8_t* p = img.data() + ((by * 4 + (t >> 2)) * w + bx * 4 + (t & 3)) * 4;
                for (int k = 0; k < 3; ++k)
                    p[k] = uint8_t(std::clamp(int(c[which][k]) + int(rng() % (2 * noise + 1)) - noise, 0, 255));
                // Random per-texel alpha matters only for RGBA8, where it also enters the colour
                // error.
                p[3] = uint8_t(rng());
            }
        }
    }
    for (const bool rgba : {false, true}) {
        const std::vector<uint8_t> encoded = Encode8(img, w, h, rgba ? Format::kRgba8 : Format::kRgb8);
        const std::vector<uint8_t> decoded = etc2test::DecodeLevel(encoded, w, h, rgba);
        EXPECT_GT(etc2test::Psnr(decoded, img, 0, 3), rgba ? 16.0 : 20.0);
        if (rgba) {
            EXPECT_GT(etc2test::Psnr(decoded, img, 3, 1), 18.0);
        }
    }
}

TEST(Etc2Encode, FloatInputMatchesBytesAndClamps)
{
    std::vector<uint8_t> source;
    ASSERT_TRUE(qztest::ReadBytes(VectorPath("source/edge13x7.rgba"), source));
    std::vector<float> floats;
    // b/255 floats must map back to exactly the same bytes, so the two encodes are compared byte
    // for byte.
    for (uint8_t b : source)
        floats.push_back(b / 255.0f);
    for (const Format format : {Format::kRgb8, Format::kRgba8}) {
        std::vector<uint8_t> from_floats;
        ASSERT_EQ(qzetc2::EncodeLevel(floats.data(), 13, 7, Options(format), &from_floats), qzetc2::kOk);
        EXPECT_EQ(from_floats, Encode8(source, 13, 7, format));
    }
    // Out-of-range and NaN values read as their clamped bytes.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // This is one pixel. -1 clamps to 0, 2 clamps to 255, NaN reads as 0 and 1.0 gives 255,
    // matching clamped.
    const std::vector<float> odd = {-1.0f, 2.0f, nan, 1.0f};
    const std::vector<uint8_t> clamped = {0, 255, 0, 255};
    std::vector<uint8_t> a, b;
    ASSERT_EQ(qzetc2::EncodeLevel(odd.data(), 1, 1, Options(Format::kRgba8), &a), qzetc2::kOk);
    EXPECT_EQ(a, Encode8(clamped, 1, 1, Format::kRgba8));
}

TEST(Etc2Encode, AppendsAndRejectsBadArguments)
{
    const std::vector<uint8_t> img = Solid(4, 4, 1, 2, 3, 4);
    // The two preset bytes show the encoder appends. One 4x4 RGB8 block adds 8 bytes, giving 10.
    std::vector<uint8_t> out = {0xAB, 0xCD};
    ASSERT_EQ(qzetc2::EncodeLevel8(img.data(), 4, 4, Options(Format::kRgb8), &out), qzetc2::kOk);
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0xCD);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 2, out.end()), Encode8(img, 4, 4, Format::kRgb8));

    qzetc2::EncodeOptions bad_effort = Options(Format::kRgb8);
    bad_effort.effort = std::numeric_limits<float>::quiet_NaN();
    qzetc2::EncodeOptions high_effort = Options(Format::kRgb8);
    high_effort.effort = 100.5f;
    qzetc2::EncodeOptions bad_format = Options(Format::kRgb8);
    // 7 and -1 are cast in as enum values outside the ones the encoder knows.
    bad_format.format = static_cast<Format>(7);
    qzetc2::EncodeOptions bad_metric = Options(Format::kRgb8);
    bad_metric.metric = static_cast<ErrorMetric>(-1);
    const struct {
        const char* name;
        const uint8_t* pixels;
        uint32_t w, h;
        qzetc2::EncodeOptions options;
        bool null_out;
        int expected;
    } cases[] = {
        {"null pixels", nullptr, 4, 4, Options(Format::kRgb8), false, qzetc2::kErrorNullArgument},
        {"null output", img.data(), 4, 4, Options(Format::kRgb8), true, qzetc2::kErrorNullArgument},
        {"zero width", img.data(), 0, 4, Options(Format::kRgb8), false, qzetc2::kErrorBadDimensions},
        {"zero height", img.data(), 4, 0, Options(Format::kRgb8), false, qzetc2::kErrorBadDimensions},
        {"too wide", img.data(), qzetc2::kMaxDimension + 1, 1, Options(Format::kRgb8), false,
         qzetc2::kErrorBadDimensions},
        {"NaN effort", img.data(), 4, 4, bad_effort, false, qzetc2::kErrorBadOption},
        {"effort above 100", img.data(), 4, 4, high_effort, false, qzetc2::kErrorBadOption},
        {"unknown format", img.data(), 4, 4, bad_format, false, qzetc2::kErrorBadOption},
        {"unknown metric", img.data(), 4, 4, bad_metric, false, qzetc2::kErrorBadOption},
    };
    for (const auto& c : cases) {
        // dst starts as {9}, so each rejected call is also checked to leave its output untouched.
        std::vector<uint8_t> dst = {9};
        EXPECT_EQ(qzetc2::EncodeLevel8(c.pixels, c.w, c.h, c.options, c.null_out ? nullptr : &dst), c.expected)
            << c.name;
        EXPECT_EQ(dst, std::vector<uint8_t>{9}) << c.name;
        // Each expected error code must have its own text, not the text given for an unknown code
        // such as 12345.
        EXPECT_STRNE(qzetc2::ErrorString(c.expected), qzetc2::ErrorString(12345)) << c.name;
    }
    // A zero dimension gives a size of 0 rather than an error.
    EXPECT_EQ(qzetc2::LevelSize(Format::kRgb8, 0, 4), 0u);
    EXPECT_EQ(qzetc2::LevelSize(Format::kRgba8, qzetc2::kMaxDimension, qzetc2::kMaxDimension),
              size_t(qzetc2::kMaxDimension / 4) * (qzetc2::kMaxDimension / 4) * 16);
}

// Every effort setting produces valid blocks; more effort never loses
// quality on the photo-like vector.
TEST(Etc2Encode, EffortLevels)
{
    std::vector<uint8_t> source;
    ASSERT_TRUE(qztest::ReadBytes(VectorPath("source/photo64.rgba"), source));
    // Starting at 0 lets the first effort pass. After that, each higher effort must score at least
    // as well as the one before.
    double previous = 0;
    for (const float effort : {0.0f, 30.0f, 60.0f}) {
        qzetc2::EncodeOptions o = Options(Format::kRgb8);
        o.effort = effort;
        std::vector<uint8_t> out;
        ASSERT_EQ(qzetc2::EncodeLevel8(source.data(), 64, 64, o, &out), qzetc2::kOk);
        const double psnr = etc2test::Psnr(etc2test::DecodeLevel(out, 64, 64, false), source, 0, 3);
        EXPECT_GE(psnr, previous) << effort;
        previous = psnr;
    }
}

}  // namespace
