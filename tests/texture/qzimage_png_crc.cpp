// The chunk CRC on both paths: the format's own check values, and libdeflate's
// CRC (the one libpng's zlib computes) over lengths on either side of every
// step of the wide path, from unaligned starts, carried on from other CRCs.
#include "texture/qzimage_png_crc.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> Noise(size_t n)
{
    std::vector<uint8_t> b(n);
    uint32_t state = 99;
    for (uint8_t& c : b) {
        state = state * 1664525u + 1013904223u;
        c = uint8_t(state >> 24);
    }
    return b;
}

TEST(PngCrc, CheckValuesOfTheFormat)
{
    const auto crc = [](const char* text, bool wide) {
        return qzpng::Crc32(0, reinterpret_cast<const uint8_t*>(text), std::strlen(text), wide);
    };
    for (const bool wide : {true, false}) {
        EXPECT_EQ(crc("123456789", wide), 0xCBF43926u);
        EXPECT_EQ(crc("IEND", wide), 0xAE426082u);  // every PNG file's last four bytes
        EXPECT_EQ(crc("", wide), 0u);
    }
    // 1 MiB of zero bytes, through the wide path.
    const std::vector<uint8_t> zeros(size_t(1) << 20, 0);
    EXPECT_EQ(qzpng::Crc32(0, zeros.data(), zeros.size()), 0xA738EA1Cu);
}

TEST(PngCrc, MatchesLibdeflateOverEveryStepOfTheWidePath)
{
    const std::vector<uint8_t> data = Noise((size_t(1) << 20) + 64);
    const size_t lengths[] = {
        0,   1,   3,   4,   15,  16,  63,  64,  65,   255,  256,  257,  300,  319,  320,   321,    447,
        448, 511, 512, 513, 575, 576, 767, 768, 1023, 1024, 1087, 8191, 8192, 8193, 65536, 100003, size_t(1) << 20};
    const uint32_t starts[] = {0u, 0xFFFFFFFFu, 0x12345678u};
    for (const size_t n : lengths)
        for (const size_t offset : {0, 1, 7, 13, 63})
            for (const uint32_t start : starts)
                for (const bool wide : {true, false})
                    ASSERT_EQ(qzpng::Crc32(start, data.data() + offset, n, wide),
                              libdeflate_crc32(start, data.data() + offset, n))
                        << "length " << n << ", offset " << offset << ", start " << start << ", wide " << wide;
}

TEST(PngCrc, CarriesOnAcrossPieces)
{
    const std::vector<uint8_t> data = Noise(5000);
    const uint32_t whole = qzpng::Crc32(0, data.data(), data.size());
    for (const size_t cut : {0, 4, 255, 256, 1000, 2049, 4744, 5000}) {
        const uint32_t head = qzpng::Crc32(0, data.data(), cut);
        EXPECT_EQ(qzpng::Crc32(head, data.data() + cut, data.size() - cut), whole) << "cut at " << cut;
    }
}

}  // namespace
