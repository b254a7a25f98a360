// The row filters reversed in place, with the vector steps, two rows at a
// time and in bands, against the definition a byte at a time into rows of
// their own: every filter type after every other, every pixel size, rows
// of one pixel and of a few, 8 and 16 bits, and a filter type the format
// does not have.
#include "texture/qzimage_png_unfilter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

uint32_t Next(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Rows of the stream: a filter type, then `row_bytes` bytes.
bytes Stream(uint32_t height, size_t row_bytes, uint32_t seed, uint8_t (*type_of)(uint32_t row, uint32_t& state))
{
    uint32_t state = seed;
    bytes s;
    for (uint32_t r = 0; r < height; ++r) {
        s.push_back(type_of(r, state));
        for (size_t i = 0; i < row_bytes; ++i)
            s.push_back(uint8_t(Next(state)));
    }
    return s;
}

// The definition: each row into a row of its own, then 16-bit samples swapped.
bool Expected(const bytes& stream, uint32_t height, size_t row_bytes, size_t bpp, uint32_t depth, bytes& out)
{
    out.assign(size_t(height) * row_bytes, 0);
    const bytes zero(row_bytes, 0);
    for (uint32_t r = 0; r < height; ++r) {
        const uint8_t* row = stream.data() + r * (row_bytes + 1);
        const uint8_t* prior = r == 0 ? zero.data() : out.data() + (r - 1) * row_bytes;
        if (!qzpng::UnfilterRowPlain(row[0], row + 1, prior, out.data() + r * row_bytes, row_bytes, bpp))
            return false;
    }
    if (depth == 16)
        for (size_t i = 0; i + 1 < out.size(); i += 2)
            std::swap(out[i], out[i + 1]);
    return true;
}

}  // namespace

TEST(PngUnfilter, InPlaceMatchesTheDefinition)
{
    uint8_t (*const patterns[])(uint32_t, uint32_t&) = {
        [](uint32_t r, uint32_t&) { return uint8_t(r % 5); },
        [](uint32_t r, uint32_t&) { return uint8_t(4 - r % 5); },
        [](uint32_t, uint32_t& s) { return uint8_t(Next(s) % 5); },
        [](uint32_t r, uint32_t&) { return uint8_t(r / 2 % 5); },
        [](uint32_t, uint32_t&) { return uint8_t(4); },
        [](uint32_t, uint32_t&) { return uint8_t(3); },
    };
    const uint32_t widths[] = {1, 2, 3, 8, 9, 17, 33, 100};
    uint32_t seed = 1;
    for (uint32_t depth : {8u, 16u})
        for (uint32_t channels = 1; channels <= 4; ++channels)
            for (uint32_t width : widths)
                for (uint32_t height : {1u, 2u, 3u, 12u, 25u})
                    for (size_t p = 0; p < std::size(patterns); ++p) {
                        const size_t bpp = channels * depth / 8, row_bytes = size_t(width) * bpp;
                        SCOPED_TRACE(std::to_string(channels) + " channels of " + std::to_string(depth) + " bits, " +
                                     std::to_string(width) + "x" + std::to_string(height) + ", pattern " +
                                     std::to_string(p));
                        const bytes stream = Stream(height, row_bytes, seed++, patterns[p]);
                        bytes expected;
                        ASSERT_TRUE(Expected(stream, height, row_bytes, bpp, depth, expected));
                        bytes work = stream;
                        ASSERT_TRUE(qzpng::UnfilterRows(work.data(), height, row_bytes, bpp, depth));
                        work.resize(expected.size());
                        ASSERT_EQ(work, expected);
                    }
}

// Bands of rows reversed side by side, against the definition: every
// filter type alone, a type drawn for each row, and runs of one type, for
// every pixel size, widths from one pixel up (a band's rows of a pixel or
// two lie within one another's places), widths that set rows some 4 KB
// apart (so fewer rows to a band), heights that leave every remainder of a
// band, and both the best vector steps and the baseline's. The stream is
// exactly as long as its rows, so a read past its end shows under the
// address sanitizer.
TEST(PngUnfilter, BandsOfRowsMatchTheDefinition)
{
    uint8_t (*const patterns[])(uint32_t, uint32_t&) = {
        [](uint32_t, uint32_t&) { return uint8_t(qzpng::kFilterNone); },
        [](uint32_t, uint32_t&) { return uint8_t(qzpng::kFilterSub); },
        [](uint32_t, uint32_t&) { return uint8_t(qzpng::kFilterUp); },
        [](uint32_t, uint32_t&) { return uint8_t(qzpng::kFilterAverage); },
        [](uint32_t, uint32_t&) { return uint8_t(qzpng::kFilterPaeth); },
        [](uint32_t, uint32_t& s) { return uint8_t(Next(s) % 5); },
        // Runs of 1 to 11 rows of one type.
        [](uint32_t r, uint32_t&) { return uint8_t((r * r / 7 + r / 5) % 5); },
        // Half the rows Paeth, the others of every other type: bands
        // then pay, with every type in their lanes.
        [](uint32_t, uint32_t& s) { return uint8_t(Next(s) % 2 ? 4 : Next(s) % 4); },
        // Mostly Average and Paeth, now and then None or Up.
        [](uint32_t, uint32_t& s) { return uint8_t(Next(s) % 16 == 0 ? Next(s) % 3 : 3 + Next(s) % 2); },
    };
    struct size_case {
        uint32_t width_from, width_to;
        std::vector<uint32_t> heights;
    };
    const size_case sizes[] = {
        {1, 40, {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 24, 31}},
        {41, 70, {7, 8, 9, 17}},
        {255, 258, {8, 9, 23}},
        {2049, 2049, {16, 19}},
        // Rows some 4 KB apart, at 3 bytes a pixel and at 4: bands of 8 rows.
        {1366, 1366, {16, 35}},
        {1024, 1024, {33}},
    };
    uint32_t seed = 11;
    for (const auto level : {qzpng::instructions::best, qzpng::instructions::baseline})
        for (size_t bpp = 1; bpp <= 8; ++bpp)
            for (const size_case& size : sizes)
                for (uint32_t width = size.width_from; width <= size.width_to; ++width)
                    for (uint32_t height : size.heights)
                        for (size_t p = 0; p < std::size(patterns); ++p) {
                            const size_t row_bytes = size_t(width) * bpp;
                            const bytes stream = Stream(height, row_bytes, seed++, patterns[p]);
                            bytes expected;
                            ASSERT_TRUE(Expected(stream, height, row_bytes, bpp, 8, expected));
                            bytes work = stream;
                            const bool ok = qzpng::UnfilterRows(work.data(), height, row_bytes, bpp, 8, level);
                            work.resize(expected.size());
                            if (!ok || work != expected)
                                FAIL() << (level == qzpng::instructions::best ? "best" : "baseline") << " steps, "
                                       << bpp << " bytes a pixel, " << width << "x" << height << ", pattern " << p
                                       << (ok ? ": rows differ" : ": failed");
                        }
}

TEST(PngUnfilter, UnknownFilterTypesFail)
{
    for (const auto level : {qzpng::instructions::best, qzpng::instructions::baseline})
        for (uint8_t bad : {5, 6, 255})
            for (uint32_t at : {0u, 1u, 6u, 7u, 8u, 12u, 15u, 16u})
                for (size_t bpp : {1u, 3u, 4u, 8u}) {
                    SCOPED_TRACE("type " + std::to_string(bad) + " in row " + std::to_string(at) + ", " +
                                 std::to_string(bpp) + " bytes a pixel");
                    const size_t row_bytes = 5 * bpp;
                    bytes stream = Stream(17, row_bytes, 3, [](uint32_t r, uint32_t&) { return uint8_t(3 + r % 2); });
                    stream[at * (row_bytes + 1)] = bad;
                    EXPECT_FALSE(qzpng::UnfilterRows(stream.data(), 17, row_bytes, bpp, 8, level));
                    uint8_t out[64] = {};
                    EXPECT_FALSE(qzpng::UnfilterRow(bad, stream.data() + 1, out, out, row_bytes, bpp));
                }
}
