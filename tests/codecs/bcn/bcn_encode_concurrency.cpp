// Eight threads encoding at once produce exactly the blocks of a lone call:
// the encoder shares nothing between calls.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "codecs/bcn/bcn.h"
#include "tests/support/paths.h"

namespace {

TEST(BcnEncodeConcurrency, ParallelCallsMatchSerialOutput)
{
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(qztest::ReadBytes(qztest::SharedDir() + "/vectors/bcn/source/photo64.rgba", rgba));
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
