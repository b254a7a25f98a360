// Several image jobs encode at once in the converter; every compressor owns
// its state, so concurrent runs must give the same bytes as a lone run.
#include "codecs/basis/basis_encoder.h"
#include "codecs/basis/basis_result.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/band_runner.h"
#include <vector>

namespace {

using namespace qzbasis;

std::vector<uint8_t> Encode(int code, const std::vector<uint8_t>& px, uint32_t w, uint32_t h,
                            const RunTasks& run = RunTasks())
{
    compressor_params p;
    p.Init();
    p.SetForOutputCode(code);
    p.m_mip_gen = true;
    compressor c;
    c.SetTaskRunner(run);
    if (c.Init(p, source_image{px.data(), w, h, 4}) != kOk || c.Process() != kOk)
        return {};
    return c.GetOutput();
}

TEST(BasisEncoderConcurrency, ParallelRunsMatchALoneRun)
{
    const uint32_t w = 24, h = 20;
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>((i * 37) ^ (i >> 5));
    const int codes[] = {2, 3, 4, 7};
    std::vector<std::vector<uint8_t>> expected;
    for (int code : codes)
        expected.push_back(Encode(code, px, w, h));
    std::vector<std::vector<uint8_t>> got(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] { got[t] = Encode(codes[t % 4], px, w, h); });
    for (auto& t : threads)
        t.join();
    for (size_t t = 0; t < got.size(); ++t) {
        EXPECT_FALSE(got[t].empty());
        EXPECT_EQ(got[t], expected[t % 4]) << "job " << t;
    }
}

}  // namespace

namespace {

TEST(BasisEncoderConcurrency, BlockStagesOnAnyThreadsMatchThePlainRun)
{
    // Large enough for several bands of block rows and several pieces of
    // blocks and codebook entries; alpha gives ETC1S its alpha pool too.
    const uint32_t w = 160, h = 136;
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>((i * 37) ^ (i >> 7) ^ (i / 977));
    for (int code : {2, 3}) {
        const std::vector<uint8_t> plain = Encode(code, px, w, h);
        ASSERT_FALSE(plain.empty());
        for (uint32_t threads : {1u, 2u, 8u})
            EXPECT_EQ(Encode(code, px, w, h, qztest::ThreadRunner(threads)), plain)
                << "code " << code << " threads " << threads;
        EXPECT_EQ(Encode(code, px, w, h, qztest::ReverseRunner()), plain) << "code " << code;
    }
}

}  // namespace
