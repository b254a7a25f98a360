// Levels encoded on several threads at once come out exactly as when
// encoded one after the other: the encoder keeps no state between calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "codecs/etc2/etc2.h"
#include "tests/support/band_runner.h"
#include "tests/support/paths.h"

namespace {

TEST(Etc2EncodeConcurrency, ParallelLevelsMatchSequential)
{
    std::vector<uint8_t> source;
    ASSERT_TRUE(qztest::ReadBytes(qztest::VectorDir() + "/etc2/source/photo64.rgba", source));
    struct Job {
        qzetc2::Format format;
        float effort;
    };
    // The jobs differ in format and effort, so the threads run different encoder paths at the same
    // time.
    const Job jobs[] = {{qzetc2::Format::kRgb8, 30},
                        {qzetc2::Format::kRgba8, 30},
                        {qzetc2::Format::kRgb8, 0},
                        {qzetc2::Format::kRgba8, 60}};
    auto encode = [&](const Job& job, std::vector<uint8_t>* out) {
        qzetc2::EncodeOptions options;
        options.Init(job.format);
        options.effort = job.effort;
        // 32x32 keeps the run short under the thread sanitizer.
        std::vector<uint8_t> crop(32 * 32 * 4);
        for (int y = 0; y < 32; ++y) {
            std::copy_n(source.begin() + y * 64 * 4, 32 * 4, crop.begin() + y * 32 * 4);
        }
        return qzetc2::EncodeLevel8(crop.data(), 32, 32, options, out);
    };
    std::vector<std::vector<uint8_t>> sequential(4), parallel(4);
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(encode(jobs[i], &sequential[i]), qzetc2::kOk);
    std::vector<int> results(4, -100);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // i is captured by value, and each thread writes only results[i] and parallel[i], so no
        // two threads share an output.
        threads.emplace_back([&, i] { results[i] = encode(jobs[i], &parallel[i]); });
    }
    // Every thread is joined before results or outputs are read.
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(results[i], qzetc2::kOk) << i;
        EXPECT_EQ(parallel[i], sequential[i]) << i;
    }
}

}  // namespace

namespace {

TEST(Etc2EncodeConcurrency, BandsOnAnyThreadsMatchThePlainCall)
{
    // 136 rows make 34 full block rows. 13x70 has partial blocks on both edges. 3x3 is a single
    // partial block. Together they give the band split uneven and tiny cases.
    const uint32_t sizes[][2] = {{64, 136}, {13, 70}, {3, 3}};
    for (const auto& size : sizes) {
        std::vector<uint8_t> rgba(size_t(size[0]) * size[1] * 4);
        // A fixed pattern of byte values, so plain and banded runs encode identical input.
        for (size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = uint8_t((i * 37) ^ (i >> 5) ^ (i / 301));
        for (const auto format : {qzetc2::Format::kRgb8, qzetc2::Format::kRgba8}) {
            qzetc2::EncodeOptions options;
            options.Init(format);
            std::vector<uint8_t> plain;
            ASSERT_EQ(qzetc2::EncodeLevel8(rgba.data(), size[0], size[1], options, &plain), qzetc2::kOk);
            // The same encode through runners of 1, 2 and 8 threads must equal the call without a
            // runner.
            for (uint32_t threads : {1u, 2u, 8u}) {
                std::vector<uint8_t> banded;
                ASSERT_EQ(qzetc2::EncodeLevel8(rgba.data(), size[0], size[1], options, &banded,
                                               qztest::ThreadRunner(threads)),
                          qzetc2::kOk);
                EXPECT_EQ(banded, plain) << size[0] << "x" << size[1] << " threads " << threads;
            }
            std::vector<uint8_t> reversed;
            // Whatever order ReverseRunner hands out bands in, the bytes must match the plain
            // call.
            ASSERT_EQ(qzetc2::EncodeLevel8(rgba.data(), size[0], size[1], options, &reversed, qztest::ReverseRunner()),
                      qzetc2::kOk);
            EXPECT_EQ(reversed, plain);
        }
    }
}

}  // namespace
