// Eight threads encoding at once produce exactly the blocks of a lone call:
// the encoder shares nothing between calls.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "codecs/bcn/bcn.h"
#include "tests/support/band_runner.h"
#include "tests/support/paths.h"

namespace {

// Expected blocks come from serial calls first. Then eight threads, two per format, each encode
// twice while sharing the read-only source description.
TEST(BcnEncodeConcurrency, ParallelCallsMatchSerialOutput)
{
    std::vector<uint8_t> rgba;
    // photo64 is 64 × 64 RGBA, which makes 16 × 16 blocks per format.
    ASSERT_TRUE(qztest::ReadBytes(qztest::VectorDir() + "/bcn/source/photo64.rgba", rgba));
    ASSERT_EQ(rgba.size(), 64u * 64u * 4u);
    const qzbcn::BlockFormat formats[] = {qzbcn::BlockFormat::kBC1, qzbcn::BlockFormat::kBC3, qzbcn::BlockFormat::kBC4,
                                          qzbcn::BlockFormat::kBC5};
    qzbcn::SourceImage s;
    s.pixels = rgba.data();
    s.source_size = rgba.size();
    s.width = 64;
    s.height = 64;
    s.format = qzbcn::SourceFormat::kRGBA8;
    std::vector<std::vector<uint8_t>> expected(4);
    for (int f = 0; f < 4; ++f)
        ASSERT_EQ(qzbcn::EncodeLevel(s, formats[f], expected[f]), qzbcn::kOk);

    std::vector<std::vector<uint8_t>> results(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 2; ++round) {
                // EncodeLevel appends, so the vector is cleared to make the second round stand
                // alone rather than double the bytes.
                results[i].clear();
                qzbcn::EncodeLevel(s, formats[i % 4], results[i]);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(results[i], expected[i % 4]) << "thread " << i;
}

}  // namespace

namespace {

// Band splits for these sizes: 200 rows make 50 block rows, split 16, 16, 16, 2. 131 rows make 33
// block rows, split 16, 16, 1. 72 rows make 18, split 16, 2. 64 rows fill exactly one band, and 3
// × 3 is one block.
TEST(BcnEncodeConcurrency, BandsOnAnyThreadsMatchThePlainCall)
{
    // Sizes around the band height (16 block rows = 64 texels), with ragged
    // right and bottom blocks.
    const uint32_t sizes[][2] = {{64, 200}, {13, 131}, {256, 72}, {5, 64}, {3, 3}};
    const qzbcn::BlockFormat formats[] = {qzbcn::BlockFormat::kBC1, qzbcn::BlockFormat::kBC3, qzbcn::BlockFormat::kBC4,
                                          qzbcn::BlockFormat::kBC5};
    for (const auto& size : sizes) {
        std::vector<uint8_t> rgba(size_t(size[0]) * size[1] * 4);
        // A fixed arithmetic pattern fills the image, so every run sees the same pixels without a
        // random generator.
        for (size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = uint8_t((i * 37) ^ (i >> 5) ^ (i / 301));
        qzbcn::SourceImage s;
        s.pixels = rgba.data();
        s.source_size = rgba.size();
        s.width = size[0];
        s.height = size[1];
        s.format = qzbcn::SourceFormat::kRGBA8;
        for (const auto format : formats) {
            std::vector<uint8_t> plain;
            ASSERT_EQ(qzbcn::EncodeLevel(s, format, plain), qzbcn::kOk);
            for (uint32_t threads : {1u, 2u, 8u}) {
                std::vector<uint8_t> banded;
                // Banded output from 1, 2 and 8 threads must be byte-identical to the plain call.
                ASSERT_EQ(qzbcn::EncodeLevel(s, format, banded, qztest::ThreadRunner(threads)), qzbcn::kOk);
                EXPECT_EQ(banded, plain) << size[0] << "x" << size[1] << " format " << int(format) << " threads "
                                         << threads;
            }
            std::vector<uint8_t> reversed;
            // A second runner from the test support must give the same bytes as the plain call.
            ASSERT_EQ(qzbcn::EncodeLevel(s, format, reversed, qztest::ReverseRunner()), qzbcn::kOk);
            EXPECT_EQ(reversed, plain);
        }
    }
}

}  // namespace
