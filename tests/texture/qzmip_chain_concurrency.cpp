// A chain whose levels are made in bands on a pool: every level is still the
// resampler's, both where the first two levels are made together and where
// a level is summed on its own.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "base/qzwork_pool.h"
#include "texture/qzimage.h"
#include "texture/qzmip_chain.h"

namespace {

// Flat runs among noise: many whole-number averages, replayed in floats.
qzimage Patchy(uint32_t w, uint32_t h, uint32_t components, uint32_t seed)
{
    qzimage image;
    EXPECT_TRUE(image.Create(w, h, components, 8, qzstring("src")));
    std::mt19937 rng(seed);
    for (uint64_t i = 0; i < image.pixels.Count(); ++i)
        image.pixels[i] = (i / 97) % 3 == 0 ? uint8_t(rng()) : uint8_t(((i / 97) * 37) & 0xFF);
    return image;
}

TEST(qzmip_chain_concurrency, LevelsMadeInBandsEqualTheResampler)
{
    struct size_case {
        uint32_t w, h, components;
    };
    // 512 x 256: the first two levels together, in two bands. 512 x 258: an
    // odd second side, so the first level is summed alone, in three bands.
    const size_case sizes[] = {{512, 256, 4}, {512, 258, 4}, {768, 256, 3}};
    uint32_t seed = 3;
    for (const size_case& size : sizes) {
        const qzimage source = Patchy(size.w, size.h, size.components, seed++);
        for (uint32_t threads : {2u, 8u}) {
            qzwork_pool pool(threads);
            qzmip_chain chain(source, pool.Runner());
            for (uint32_t w = size.w, h = size.h;;) {
                const qzimage expected = source.Resize(w, h, 3);
                const qzimage got = chain.Level(w, h);
                ASSERT_EQ(got.pixels.Count(), expected.pixels.Count());
                EXPECT_EQ(0, std::memcmp(got.pixels.Data(), expected.pixels.Data(), got.pixels.Count()))
                    << size.w << "x" << size.h << " level " << w << "x" << h << " threads " << threads;
                if (w == 1 && h == 1)
                    break;
                w = w > 1 ? w >> 1 : 1;
                h = h > 1 ? h >> 1 : 1;
            }
        }
    }
}

}  // namespace
