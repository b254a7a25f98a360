// Several image jobs encode at once in the converter; every compressor owns
// its state, so concurrent runs must give the same bytes as a lone run.
#include "codecs/basis/astc_blocks.h"
#include "codecs/basis/basis_encoder.h"
#include "codecs/basis/basis_result.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/codecs/basis/etc1s_test_inputs.h"
#include "tests/support/band_runner.h"
#include <vector>

namespace {

using namespace qzbasis;

std::vector<uint8_t> Encode(basis_mode mode, const std::vector<uint8_t>& px, uint32_t w, uint32_t h,
                            const RunTasks& run = RunTasks())
{
    compressor_params p;
    p.Init();
    p.SetMode(mode);
    p.m_mip_gen = true;
    compressor c;
    c.SetTaskRunner(run, 8);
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
    const basis_mode modes[] = {basis_mode::kEtc1s, basis_mode::kUastc, basis_mode::kAstc4x4, basis_mode::kAstc8x8};
    std::vector<std::vector<uint8_t>> expected;
    for (basis_mode mode : modes)
        expected.push_back(Encode(mode, px, w, h));
    std::vector<std::vector<uint8_t>> got(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] { got[t] = Encode(modes[t % 4], px, w, h); });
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
    for (basis_mode mode : {basis_mode::kEtc1s, basis_mode::kUastc}) {
        const std::vector<uint8_t> plain = Encode(mode, px, w, h);
        ASSERT_FALSE(plain.empty());
        for (uint32_t threads : {1u, 2u, 8u})
            EXPECT_EQ(Encode(mode, px, w, h, qztest::ThreadRunner(threads)), plain)
                << "mode " << int(mode) << " threads " << threads;
        EXPECT_EQ(Encode(mode, px, w, h, qztest::ReverseRunner()), plain) << "mode " << int(mode);
    }
}

}  // namespace

namespace {

// One astcenc context shared out over the runner's threads: the blocks of
// any number of threads, in any order, are those of one thread.
TEST(BasisEncoderConcurrency, AstcLevelOnSeveralThreadsMatchesOneThread)
{
    const uint32_t w = 132, h = 100;  // partial blocks at both edges
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>((i * 37) ^ (i >> 7) ^ (i / 977));
    for (uint32_t block : {4u, 6u}) {
        astc_encoder alone;
        ASSERT_EQ(alone.Init(block, 10.0f, false), kOk);
        std::vector<uint8_t> expected;
        ASSERT_EQ(alone.EncodeLevel(px.data(), w, h, expected, true), kOk);
        ASSERT_FALSE(expected.empty());
        for (uint32_t threads : {1u, 2u, 8u}) {
            astc_encoder shared;
            ASSERT_EQ(shared.Init(block, 10.0f, false, threads), kOk);
            // Twice on the one context: the reset between levels holds.
            for (int round = 0; round < 2; ++round) {
                std::vector<uint8_t> got;
                ASSERT_EQ(shared.EncodeLevel(px.data(), w, h, got, true, qztest::ThreadRunner(threads)), kOk);
                EXPECT_EQ(got, expected) << "block " << block << " threads " << threads << " round " << round;
            }
            std::vector<uint8_t> reversed;
            ASSERT_EQ(shared.EncodeLevel(px.data(), w, h, reversed, true, qztest::ReverseRunner()), kOk);
            EXPECT_EQ(reversed, expected) << "block " << block << " threads " << threads;
        }
    }
}

}  // namespace

namespace {

// Large enough that the clustering shares out the pieces of its first
// clusters and splits the small ones ahead: 2 and 6 threads, or the work
// taken in reverse on one, give the golden file of the plain run.
TEST(BasisEncoderConcurrency, Etc1sOnAnyThreadsGivesTheGoldenFile)
{
    for (const qzbasistest::image_case& c : qzbasistest::Etc1sImageCases()) {
        if (!c.alpha)
            continue;  // the colour pool of the alpha images does for it
        const std::vector<uint8_t> px = qzbasistest::PhotoLikeImage(c.width, c.height, c.seed, c.alpha);
        const struct {
            const char* what;
            RunTasks run;
            uint32_t threads;
        } runners[] = {{"2 threads", qztest::ThreadRunner(2), 2},
                       {"6 threads", qztest::ThreadRunner(6), 6},
                       {"reversed", qztest::ReverseRunner(), 4}};
        for (const auto& r : runners) {
            compressor_params p;
            p.Init();
            p.SetMode(basis_mode::kEtc1s);
            p.m_mip_gen = c.mips;
            compressor encoder;
            encoder.SetTaskRunner(r.run, r.threads);
            ASSERT_EQ(encoder.Init(p, source_image{px.data(), c.width, c.height, 4}), kOk);
            ASSERT_EQ(encoder.Process(), kOk);
            EXPECT_EQ(qzbasistest::HashFile(encoder.GetOutput()), c.golden)
                << c.width << "x" << c.height << " seed " << c.seed << " " << r.what;
        }
    }
}

}  // namespace
