// The match finder's remembered copy must give exactly the lengths a fresh
// comparison gives, whatever the limit and however the positions step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "codecs/lzham/lzham_match_finder.h"

using qzlzham::detail::MatchFinder;

TEST(LzhamMatchFinder, CopyLengthAgreesWithAFreshComparison)
{
    // Runs, periods broken by a stray byte now and then, and noise between.
    std::mt19937 rng(5);
    std::vector<uint8_t> data;
    const uint8_t vertex[12] = {0, 0, 0x80, 0x3f, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40};
    while (data.size() < 400000) {
        switch (rng() % 4) {
            case 0:
                data.insert(data.end(), 1000 + rng() % 20000, static_cast<uint8_t>(rng() % 3));
                break;
            case 1:
                for (size_t i = 0, n = 2000 + rng() % 40000; i < n; ++i)
                    data.push_back(i % 3001 == 3000 ? 0x55 : vertex[i % 12]);
                break;
            case 2:
                for (size_t i = 0, n = 500 + rng() % 3000; i < n; ++i)
                    data.push_back(static_cast<uint8_t>(rng()));
                break;
            default:
                for (size_t i = 0, n = 1000 + rng() % 9000; i < n; ++i)
                    data.push_back(static_cast<uint8_t>(i % 7 + (i % 5 == 0)));
                break;
        }
    }
    MatchFinder mf;
    ASSERT_TRUE(mf.Init(data.data(), data.size(), (1u << 21) - 1, 16, 128, true));
    // Distances taking turns: the copy remembered changes all the time.
    const uint32_t dists[] = {1, 2, 3, 7, 12, 24, 36, 35, 3001, 12000};
    size_t checked = 0, long_ones = 0;
    // Mostly forward in small steps, as the parse goes; now and then a jump
    // back, as the helpers' search goes from one group of positions to the next.
    size_t pos = 12000;
    for (int step = 0; step < 8000; ++step) {
        if (rng() % 16 == 0)
            pos -= std::min<size_t>(pos - 12000, rng() % 5000);
        else
            pos += 1 + rng() % (rng() % 8 == 0 ? 3000 : 40);
        if (pos + 2 >= data.size())
            pos = 12000 + rng() % 1000;
        for (int k = 0; k < 3; ++k) {
            const uint32_t dist = dists[rng() % std::size(dists)];
            const size_t room = data.size() - pos;
            const uint32_t limit =
                static_cast<uint32_t>(std::min<size_t>(room, rng() % 2 ? 2 + rng() % 300 : 65536 + rng() % 5000));
            const uint32_t expected = mf.MatchLength(pos - dist, pos, limit);
            ASSERT_EQ(mf.CopyLength(pos, dist, limit), expected) << "pos " << pos << " dist " << dist;
            ++checked;
            long_ones += expected >= 300;
        }
    }
    EXPECT_GT(checked, 5000u);
    EXPECT_GT(long_ones, 1000u);
}
