// Separate codec states share nothing: streams made and decoded on several
// threads at once equal those made on one.
#include <gtest/gtest.h>

#include <thread>

#include "codecs/lzham/lzham.h"
#include "tests/support/lzham_vectors.h"
#include "tests/support/paths.h"

using namespace qzlzham;

TEST(LzhamConcurrency, ThreadsMakeAndReadTheSameStreams)
{
    std::vector<uint8_t> text;
    ASSERT_TRUE(qztest::ReadBytes(qztest::LzhamVectorPath("text_300k.txt"), text));
    text.resize(40000);
    const qzlzham_compress_level levels[] = {COMP_LEVEL_FASTEST, COMP_LEVEL_FASTER, COMP_LEVEL_DEFAULT,
                                             COMP_LEVEL_UBER};
    std::vector<std::vector<uint8_t>> expected;
    for (auto level : levels) {
        qzlzham_compress_params p;
        p.Init();
        p.level = level;
        std::vector<uint8_t> s;
        ASSERT_EQ(CompressMemory(&p, text.data(), text.size(), s), COMP_STATUS_SUCCESS);
        expected.push_back(s);
    }
    constexpr int kThreads = 4;
    std::vector<int> ok(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t]() {
            bool good = true;
            for (size_t i = 0; i < std::size(levels); ++i) {
                const size_t which = (i + t) % std::size(levels);
                qzlzham_compress_params p;
                p.Init();
                p.level = levels[which];
                std::vector<uint8_t> s;
                good &= CompressMemory(&p, text.data(), text.size(), s) == COMP_STATUS_SUCCESS;
                good &= s == expected[which];
                qzlzham_decompress_params dp;
                dp.Init();
                qzlzham_decompressor* d = DecompressInit(&dp);
                std::vector<uint8_t> out(text.size());
                size_t in_size = s.size(), out_size = out.size();
                good &= d && Decompress(d, s.data(), &in_size, out.data(), &out_size, true) == DECOMP_STATUS_SUCCESS;
                good &= out == text;
                DecompressDeinit(d);
            }
            ok[t] = good;
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_TRUE(ok[t]) << t;
}

TEST(LzhamConcurrency, HelperThreadsSearchWithoutRaces)
{
    // Many small blocks (2^15 window) searched by three helpers and the
    // caller; the stream must equal the one-thread stream.
    std::vector<uint8_t> text;
    ASSERT_TRUE(qztest::ReadBytes(qztest::LzhamVectorPath("text_300k.txt"), text));
    text.resize(60000);
    qzlzham_compress_params p;
    p.Init();
    p.dict_size_log2 = 15;
    p.max_helper_threads = 0;
    std::vector<uint8_t> alone, helped;
    ASSERT_EQ(CompressMemory(&p, text.data(), text.size(), alone), COMP_STATUS_SUCCESS);
    p.max_helper_threads = 3;
    ASSERT_EQ(CompressMemory(&p, text.data(), text.size(), helped), COMP_STATUS_SUCCESS);
    EXPECT_EQ(helped, alone);
}
