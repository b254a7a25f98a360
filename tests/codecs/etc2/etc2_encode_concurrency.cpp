// Levels encoded on several threads at once come out exactly as when
// encoded one after the other: the encoder keeps no state between calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "codecs/etc2/etc2.h"
#include "tests/support/paths.h"

namespace {

TEST(Etc2EncodeConcurrency, ParallelLevelsMatchSequential)
{
    std::vector<uint8_t> source;
    ASSERT_TRUE(qztest::ReadBytes(qztest::SharedDir() + "/vectors/etc2/source/photo64.rgba", source));
    struct Job {
        qzetc2::Format format;
        float effort;
    };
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
        threads.emplace_back([&, i] { results[i] = encode(jobs[i], &parallel[i]); });
    }
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(results[i], qzetc2::kOk) << i;
        EXPECT_EQ(parallel[i], sequential[i]) << i;
    }
}

}  // namespace
