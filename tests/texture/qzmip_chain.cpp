// The chain of levels from integer sums against the resampler of the full
// source, the result it must reproduce byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "texture/qzimage.h"
#include "texture/qzmip_chain.h"

namespace {

// Pixel content kinds: random bytes; few levels (flat areas give averages
// that are whole numbers, where float rounding decides the byte); a ramp;
// opaque (the last component 255, as an alpha channel, and runs of 255
// elsewhere: blocks of 255 are decided without float steps).
enum class content { noise, few_levels, ramp, opaque };

qzimage MakeImage(uint32_t w, uint32_t h, uint32_t components, uint32_t bits, content kind, uint32_t seed)
{
    qzimage image;
    EXPECT_TRUE(image.Create(w, h, components, bits, qzstring("src")));
    std::mt19937 rng(seed);
    const uint8_t levels[] = {0, 1, 127, 128, 254, 255, 3, 200};
    for (uint64_t i = 0; i < image.pixels.Count(); ++i) {
        switch (kind) {
            case content::noise:
                image.pixels[i] = uint8_t(rng());
                break;
            case content::few_levels:
                image.pixels[i] = levels[(rng() >> 7) % (rng() % 3 == 0 ? 8 : 2)];
                break;
            case content::ramp:
                image.pixels[i] = uint8_t((i * 5 / 7) ^ (i >> 8));
                break;
            case content::opaque: {
                const uint64_t sample = i / (bits / 8);
                const bool alpha = sample % components == components - 1;
                image.pixels[i] = alpha || (sample / 53) % 3 == 0 ? 255 : uint8_t(rng());
                break;
            }
        }
    }
    return image;
}

// Walks the chain as the texture writer does (halving, odd sides rounding
// down, down to 1 x 1) and compares every level with the resampler's.
void ExpectChainMatchesResampler(const qzimage& source, const char* what)
{
    qzmip_chain chain(source);
    uint32_t w = source.width;
    uint32_t h = source.height;
    for (uint32_t level = 0;; ++level) {
        const qzimage expected = source.Resize(w, h, 3);
        const qzimage got = chain.Level(w, h);
        ASSERT_TRUE(expected.IsValid()) << what;
        ASSERT_TRUE(got.IsValid()) << what << " level " << level;
        ASSERT_EQ(got.width, expected.width);
        ASSERT_EQ(got.height, expected.height);
        ASSERT_EQ(got.components, expected.components);
        ASSERT_EQ(got.bits, expected.bits);
        ASSERT_EQ(got.pixels.Count(), expected.pixels.Count());
        for (uint64_t i = 0; i < got.pixels.Count(); ++i)
            ASSERT_EQ(int(got.pixels[i]), int(expected.pixels[i]))
                << what << " level " << level << " (" << w << "x" << h << ") sample " << i;
        if (w == 1 && h == 1)
            break;
        w = w >> 1 ? w >> 1 : 1;
        h = h >> 1 ? h >> 1 : 1;
    }
}

}  // namespace

TEST(qzmip_chain, EveryLevelEqualsTheResamplerOfTheFullSource)
{
    struct size_case {
        uint32_t w, h;
    };
    // Square and oblong, powers of two and sides whose halvings stop
    // dividing (24, 12, 6, 3, 1 and 40, 20, 10, 5, 2 fall back part way).
    const size_case sizes[] = {{1, 1},   {2, 2},  {64, 64}, {256, 256}, {128, 8},
                               {4, 128}, {1, 64}, {96, 24}, {40, 40},   {256, 2}};
    uint32_t seed = 1;
    for (const size_case& size : sizes)
        for (uint32_t components = 1; components <= 4; ++components)
            for (uint32_t bits : {8u, 16u})
                for (content kind : {content::noise, content::few_levels, content::ramp, content::opaque}) {
                    const qzimage source = MakeImage(size.w, size.h, components, bits, kind, seed++);
                    char what[96];
                    std::snprintf(what, sizeof(what), "%ux%u c%u %u-bit kind %d", size.w, size.h, components, bits,
                                  int(kind));
                    ExpectChainMatchesResampler(source, what);
                }
}

TEST(qzmip_chain, LevelsOutOfOrderAndRefusedSizesMatchTheResampler)
{
    const qzimage source = MakeImage(32, 16, 3, 8, content::few_levels, 7);
    qzmip_chain chain(source);
    // Small first, then larger again: the sums restart from the source.
    // A halving makes the next level with it: that one asked twice, or
    // skipped, still gives the resampler's bytes.
    const uint32_t order[][2] = {{4, 2},  {16, 8}, {1, 1}, {8, 4},  {32, 16}, {2, 1},
                                 {16, 8}, {8, 4},  {8, 4}, {16, 8}, {4, 2},   {2, 1}};
    for (const auto& s : order) {
        const qzimage expected = source.Resize(s[0], s[1], 3);
        const qzimage got = chain.Level(s[0], s[1]);
        ASSERT_EQ(got.pixels.Count(), expected.pixels.Count());
        EXPECT_EQ(0, std::memcmp(got.pixels.Data(), expected.pixels.Data(), got.pixels.Count())) << s[0] << "x" << s[1];
    }
    // A size Resize refuses stays refused.
    EXPECT_FALSE(chain.Level(0, 4).IsValid());
    EXPECT_FALSE(qzmip_chain(qzimage()).Level(2, 2).IsValid());
}
