/*
 * Tests the texture preparation steps on small images built in memory or written to a temporary
 * folder. They cover the size ScaleTextureImage picks and the lines it logs, and how specular and
 * colour images take alpha from a sibling "_alpha" file. They also cover reflection and gloss
 * images reduced by output type, and the pixels of CombineRgbAndAlpha, ConvertReflectionMap,
 * BumpToNormal and NormalToTwoComponents. Every call reports to the one shared context g_run, so
 * each test reads the error counter before a call and expects exactly one more after a counted
 * failure.
 */
#include "texture/texture_prepare.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/conversion_context.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"
#include "tests/texture/qzimage_fixtures.h"
#include "texture/qztexture_plan.h"

namespace {

// The counters and verbosity every call of this file reports to.
qztest::counted_context g_run;

// Builds a w x h image with c channels at 8 bits in which every byte holds `value`, so a test can
// tell source bytes from bytes the code under test wrote.
qzimage Filled(uint32_t w, uint32_t h, uint32_t c, uint8_t value = 100)
{
    qzimage image;
    image.Create(w, h, c, 8, qzstring("src"));
    for (uint64_t i = 0; i < image.pixels.Count(); ++i)
        image.pixels[i] = value;
    return image;
}

// A single-value raster for the fixture writers. The size is computed in 64 bits before the bytes
// are assigned.
qzimage_test::raster FlatRaster(uint32_t w, uint32_t h, uint32_t c, uint8_t value)
{
    qzimage_test::raster r;
    r.width = w;
    r.height = h;
    r.components = c;
    r.pixels.assign(uint64_t(w) * h * c, value);
    return r;
}

std::string Dir()
{
    // Static, so every test shares one temporary folder, created on the first call.
    static const std::string dir = qztest::MakeTempDir("texture_prepare");
    return dir;
}

qzpath ImagePath(const std::string& s)
{
    return qzpath(s.c_str());
}

}  // namespace

TEST(TexturePrepare, ScaleTextureImageTargets)
{
    const struct {
        uint32_t w, h;
        bool square;
        uint32_t max_size;
        int32_t skip;
        uint32_t ow, oh;
    } cases[] = {
        {768, 300, true, 8192, 0, 1024, 1024},  // tie between 512 and 1024 takes 1024
        {700, 300, true, 8192, 0, 512, 512},
        {4096, 4096, false, 1024, 0, 1024, 1024},
        {1000, 600, false, 512, 0, 500, 300},
        {512, 512, false, 8192, 1, 256, 256},
        {1024, 512, true, 8192, 0, 1024, 1024},
        {1024, 512, false, 8192, 0, 1024, 512},
        {3, 1, true, 8192, 0, 4, 4},
        // A side halved past 1 stays 1.
        {1024, 2, false, 256, 0, 256, 1},
        {2, 1024, false, 256, 0, 1, 256},
        {1024, 1, false, 1, 0, 1, 1},
        {64, 4, false, 0, 0, 1, 1},
        {4, 4, false, 8192, 40, 1, 1},
        {16, 16, false, 8192, INT32_MAX, 1, 1},
    };
    for (const auto& c : cases) {
        qz_config_texture_settings s;
        s.make_square = c.square;
        s.max_size = c.max_size;
        s.skip_mipmaps = c.skip;
        const qzimage out = ScaleTextureImage(ImagePath("in.png"), Filled(c.w, c.h, 1), s, g_run.context);
        EXPECT_EQ(out.width, c.ow) << c.w << "x" << c.h;
        EXPECT_EQ(out.height, c.oh) << c.w << "x" << c.h;
        // Every row, including the extreme ones, must give a valid image.
        EXPECT_TRUE(out.IsValid());
    }
}

TEST(TexturePrepare, ScaleTextureImageLinesAndRefusal)
{
    // A fresh log file, so the searches below see only this test's lines.
    const std::string log = qztest::UseFreshLogFile("texture_prepare_scale");
    qz_config_texture_settings s;
    // Default settings on a 512 x 512 power-of-two image keep its size and log no "scaleto" line.
    const qzimage same = ScaleTextureImage(ImagePath("a.png"), Filled(512, 512, 3), s, g_run.context);
    EXPECT_EQ(same.width, 512u);
    EXPECT_EQ(qztest::ReadText(log).find("scaleto"), std::string::npos);
    s.skip_mipmaps = 1;
    (void)ScaleTextureImage(ImagePath("a.png"), Filled(512, 512, 3), s, g_run.context);
    // With one mip level skipped the image halves, and the log line names the new size, followed
    // by two spaces.
    EXPECT_NE(qztest::ReadText(log).find("scaleto=256x256  "), std::string::npos);

    // The refusal must happen whether or not make_square is set: texture_warn_non_square on a 1024
    // x 512 image wins over squaring.
    for (bool square : {false, true}) {
        qz_config_texture_settings w;
        w.texture_warn_non_square = true;
        w.make_square = square;
        const uint32_t before = g_run.counters.errors.load();
        const qzimage out = ScaleTextureImage(ImagePath("dir/b.png"), Filled(1024, 512, 3), w, g_run.context);
        EXPECT_FALSE(out.IsValid());
        EXPECT_EQ(out.width, 0u);
        EXPECT_EQ(g_run.counters.errors.load(), before + 1);
        // The logged line carries the running error count, so it is built from the counter read
        // before the call.
        const std::string expected =
            "(texture is not square and n-power2 'dir/b.png' (1024x512x3). errors=" + std::to_string(before + 1) + ")";
        EXPECT_NE(qztest::ReadText(log).find(expected), std::string::npos) << qztest::ReadText(log);
    }
}

TEST(TexturePrepare, SpecularTakesItsHalvedAlphaImage)
{
    const std::string dir = Dir() + "/spec";
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    // The alpha image twice the size; max_size brings it down in one halving.
    ASSERT_TRUE(qzimage_test::WriteFile(dir + "/wall_specular_alpha.tga",
                                        qzimage_test::MakeTga(FlatRaster(32, 32, 1, 77), false)));
    qz_config_texture_settings s;
    s.max_size = 16;
    qzimage image = Filled(16, 16, 3, 10);
    EXPECT_EQ(PrepareSpecularTexture(ImagePath(dir + "/wall_specular.png"), ImagePath("out/wall_specular.ttx"), s,
                                     image, g_run.context),
              prepare_combined);
    // The combined image is RGBA: the first byte keeps the colour value 10 and the fourth takes
    // the alpha value 77.
    ASSERT_EQ(image.components, 4u);
    EXPECT_EQ(image.pixels[0], 10);
    EXPECT_EQ(image.pixels[3], 77);

    // A four-channel image or another name: not applicable, unchanged.
    qzimage rgba = Filled(16, 16, 4);
    EXPECT_EQ(PrepareSpecularTexture(ImagePath(dir + "/wall_specular.png"), ImagePath("out/wall_specular.ttx"), s, rgba,
                                     g_run.context),
              prepare_not_applicable);
    qzimage other = Filled(16, 16, 3);
    EXPECT_EQ(PrepareSpecularTexture(ImagePath(dir + "/wall.png"), ImagePath("out/wall.ttx"), s, other, g_run.context),
              prepare_not_applicable);
    EXPECT_EQ(other.components, 3u);

    // No alpha image: a counted failure.
    const uint32_t before = g_run.counters.errors.load();
    // The name fits the specular pattern, but no none_specular_alpha file exists, so the call
    // fails, counts one error and leaves the image at three channels.
    qzimage lonely = Filled(16, 16, 3);
    EXPECT_EQ(PrepareSpecularTexture(ImagePath(dir + "/none_specular.png"), ImagePath("out/none_specular.ttx"), s,
                                     lonely, g_run.context),
              prepare_failed);
    EXPECT_EQ(g_run.counters.errors.load(), before + 1);
    EXPECT_EQ(lonely.components, 3u);
}

TEST(TexturePrepare, ColorAlphaSearchOrderAndMissingAlpha)
{
    const std::string dir = Dir() + "/color";
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    qz_config_texture_settings s;
    // A broken PNG and a good TIFF: the TIFF must be the one taken.
    ASSERT_TRUE(qzimage_test::WriteFile(dir + "/wall_color_alpha.png", {1, 2, 3}));
    ASSERT_TRUE(qzimage_test::WriteTiff(dir + "/wall_color_alpha.tif", FlatRaster(8, 8, 1, 200)));
    qzimage image = Filled(8, 8, 3, 5);
    EXPECT_EQ(PrepareColorTexture(ImagePath(dir + "/wall_color.png"), ImagePath("out/wall_color.ttx"), s, image,
                                  g_run.context),
              prepare_combined);
    ASSERT_EQ(image.components, 4u);
    EXPECT_EQ(image.pixels[3], 200);
    // BMP alone is found too; PNG wins over BMP.
    ASSERT_TRUE(qzimage_test::WriteFile(dir + "/roof_color_alpha.bmp", {1}));
    ASSERT_TRUE(qzimage_test::WritePng(dir + "/roof_color_alpha.png", FlatRaster(8, 8, 1, 9)));
    qzimage roof = Filled(8, 8, 3);
    EXPECT_EQ(PrepareColorTexture(ImagePath(dir + "/roof_color.png"), ImagePath("out/roof_color.ttx"), s, roof,
                                  g_run.context),
              prepare_combined);
    EXPECT_EQ(roof.pixels[3], 9);
    // No alpha file is no failure.
    const uint32_t before = g_run.counters.errors.load();
    qzimage plain = Filled(8, 8, 3);
    EXPECT_EQ(PrepareColorTexture(ImagePath(dir + "/door_color.png"), ImagePath("out/door_color.ttx"), s, plain,
                                  g_run.context),
              prepare_not_applicable);
    EXPECT_EQ(g_run.counters.errors.load(), before);
    // Sizes that differ: counted failure, image unchanged.
    ASSERT_TRUE(qzimage_test::WritePng(dir + "/gate_color_alpha.png", FlatRaster(4, 4, 1, 9)));
    qzimage gate = Filled(8, 8, 3);
    EXPECT_EQ(PrepareColorTexture(ImagePath(dir + "/gate_color.png"), ImagePath("out/gate_color.ttx"), s, gate,
                                  g_run.context),
              prepare_failed);
    EXPECT_EQ(g_run.counters.errors.load(), before + 1);
    EXPECT_EQ(gate.components, 3u);
}

TEST(TexturePrepare, CombineAndReflectionPixels)
{
    qzimage rgb = Filled(2, 1, 3);
    rgb.pixels[3] = 1, rgb.pixels[4] = 2, rgb.pixels[5] = 3;
    qzimage alpha = Filled(2, 1, 2);
    // The alpha image has two channels, and its first channel supplies the alpha: pixel 1 gets 44
    // from byte 2, not 99 from byte 3.
    alpha.pixels[2] = 44, alpha.pixels[3] = 99;
    const qzimage both = CombineRgbAndAlpha(rgb, alpha);
    const std::vector<uint8_t> expected = {100, 100, 100, 100, 1, 2, 3, 44};
    EXPECT_EQ(std::vector<uint8_t>(both.pixels.begin(), both.pixels.end()), expected);
    EXPECT_EQ(both.name.Length(), 8u);
    // An alpha image of a different size yields the full 2 x 1 x 4 output with all bytes zero.
    const qzimage bad = CombineRgbAndAlpha(rgb, Filled(3, 1, 1));
    ASSERT_EQ(bad.pixels.Count(), 8u);
    for (uint8_t b : bad.pixels)
        EXPECT_EQ(b, 0);

    qzimage four = Filled(3, 1, 4);
    four.pixels[4] = 7;
    // Only the first channel of each pixel is kept: byte 4 is the first channel of pixel 1, so the
    // result is 100, 7, 100.
    const qzimage one = ConvertReflectionMap(four);
    EXPECT_EQ(one.components, 1u);
    EXPECT_EQ(std::vector<uint8_t>(one.pixels.begin(), one.pixels.end()), (std::vector<uint8_t>{100, 7, 100}));
    EXPECT_TRUE(ConvertReflectionMap(qzimage()).pixels.IsEmpty());
}

TEST(TexturePrepare, ReflectionByTypeAndGloss)
{
    const struct {
        const char* type;
        int code;
        uint32_t components;
    } cases[] = {
        {"ttx_dxt", 0, 1},      {"ttx_etc2", 0, 1},     {"ttc_etc2", 0, 1},
        {"ttx_astc4x4", 12, 4}, {"ttx_astc8x8", 12, 4}, {"ttx_bu", 0, 1},
    };
    for (const auto& c : cases) {
        qz_config_texture_settings s;
        s.type = qzstring8u(c.type);
        qzimage image = Filled(4, 4, 3, 90);
        EXPECT_EQ(PrepareReflectionTexture(ImagePath("in/metal_reflection.png"), ImagePath("out/metal_reflection.ttx"),
                                           s, image, g_run.context),
                  prepare_not_applicable);
        // The plan is built with a .png output path, so the code depends on the type and not on
        // the output extension given.
        EXPECT_EQ(PlanTexture(ImagePath("in/metal_reflection.png"), ImagePath("out/metal_reflection.png"), s).output,
                  c.code)
            << c.type;
        EXPECT_EQ(image.components, c.components) << c.type;
        EXPECT_EQ(image.pixels[0], 90);
        if (c.components == 4) {
            EXPECT_EQ(image.pixels[3], 255);
        }
    }
    // Gloss: pixels below 255 halved, 255 kept.
    qz_config_texture_settings s;
    s.type = qzstring8u("ttx_dxt");
    // Bytes below 255 are halved (200 to 100) and 255 stays. The result is also one channel per
    // pixel, so only two bytes remain.
    qzimage gloss = Filled(2, 1, 3, 200);
    gloss.pixels[3] = 255;
    EXPECT_EQ(PrepareReflectionTexture(ImagePath("in/metal_gloss.png"), ImagePath("out/metal_reflection.ttx"), s, gloss,
                                       g_run.context),
              prepare_not_applicable);
    EXPECT_EQ(std::vector<uint8_t>(gloss.pixels.begin(), gloss.pixels.end()), (std::vector<uint8_t>{100, 255}));
    // Wrong channel count: counted failure; other names: untouched.
    const uint32_t before = g_run.counters.errors.load();
    // A reflection-named image with one channel is a counted failure rather than being passed
    // through.
    qzimage grey = Filled(2, 2, 1);
    EXPECT_EQ(PrepareReflectionTexture(ImagePath("in/a_reflection.png"), ImagePath("out/a_reflection.ttx"), s, grey,
                                       g_run.context),
              prepare_failed);
    EXPECT_EQ(g_run.counters.errors.load(), before + 1);
    qzimage other = Filled(2, 2, 3);
    EXPECT_EQ(PrepareReflectionTexture(ImagePath("in/a.png"), ImagePath("out/a.ttx"), s, other, g_run.context),
              prepare_not_applicable);
    EXPECT_EQ(other.components, 3u);
}

TEST(TexturePrepare, BumpToNormalSobelWrapsAround)
{
    // Flat heights: (127, 127) everywhere.
    const qzimage flat = BumpToNormal(Filled(4, 4, 3, 80), 1.0);
    ASSERT_EQ(flat.components, 2u);
    for (uint8_t b : flat.pixels)
        EXPECT_EQ(b, 127);
    // Left column green 255, right column green 0, middle pixel in between:
    // gx = 1020, gy = 0 -> (251, 127).
    qzimage ramp = Filled(3, 3, 3, 0);
    for (uint32_t y = 0; y < 3; ++y)
        ramp.pixels[(y * 3 + 0) * 3 + 1] = 255;
    const qzimage n = BumpToNormal(ramp, 1.0);
    EXPECT_EQ(n.pixels[(1 * 3 + 1) * 2 + 0], 251);
    EXPECT_EQ(n.pixels[(1 * 3 + 1) * 2 + 1], 127);
    // A bright first-column pixel changes the last column through the wrap.
    qzimage dark = Filled(5, 5, 3, 0);
    dark.pixels[(2 * 5 + 0) * 3 + 1] = 255;
    const qzimage wrapped = BumpToNormal(dark, 1.0);
    EXPECT_NE(wrapped.pixels[(2 * 5 + 4) * 2 + 0], 127);
    EXPECT_EQ(wrapped.pixels[(2 * 5 + 2) * 2 + 0], 127);
    // 16-bit heights: z is 65280, so the same step in the high byte gives the same normal.
    qzimage deep;
    // One 16-bit channel with the high byte 255 in the left column: 65280 in the same step gives
    // the same 251 as the 8-bit case.
    deep.Create(3, 3, 1, 16, qzstring("d"));
    for (uint32_t y = 0; y < 3; ++y)
        deep.pixels[(y * 3 + 0) * 2 + 1] = 255;  // 65280
    const qzimage n16 = BumpToNormal(deep, 1.0);
    EXPECT_EQ(n16.pixels[(1 * 3 + 1) * 2 + 0], 251);
    // Grey and alpha: the height is the alpha.
    qzimage ga = Filled(3, 3, 2, 0);
    for (uint32_t y = 0; y < 3; ++y)
        ga.pixels[(y * 3 + 0) * 2 + 1] = 255;
    EXPECT_EQ(BumpToNormal(ga, 1.0).pixels[(1 * 3 + 1) * 2], 251);
}

TEST(TexturePrepare, NormalToTwoComponentsPixels)
{
    const struct {
        uint8_t r, g, b;
        uint8_t x, y;
    } cases[] = {{128, 128, 255, 127, 127}, {255, 128, 128, 254, 127}, {128, 255, 128, 127, 254}};
    for (const auto& c : cases) {
        qzimage image = Filled(1, 1, 3);
        image.pixels[0] = c.r, image.pixels[1] = c.g, image.pixels[2] = c.b;
        const qzimage n = NormalToTwoComponents(image);
        ASSERT_EQ(n.components, 2u);
        EXPECT_EQ(n.pixels[0], c.x);
        EXPECT_EQ(n.pixels[1], c.y);
    }
}
