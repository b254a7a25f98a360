// Separate codec states share nothing: streams made and decoded on several
// threads at once equal those made on one.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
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
    // Text, then records with repeating fields (a few hash buckets hold much
    // of the work, as in block-compressed textures). Small windows give many
    // blocks, buckets held back at every block end, and a history ring that
    // wraps. With 1, 2, 4 and 8 threads the stream is the one this encoder
    // has always written for the input: same size, same digest.
    std::vector<uint8_t> in;
    ASSERT_TRUE(qztest::ReadBytes(qztest::LzhamVectorPath("text_300k.txt"), in));
    in.resize(60000);
    for (uint32_t i = 0; i < 5000; ++i) {
        const uint8_t record[8] = {uint8_t(i % 7), 0x55, 0x55, uint8_t(i % 13), 0xAA, 0xAA, uint8_t(i >> 6), 0x00};
        in.insert(in.end(), record, record + 8);
    }
    struct Case {
        uint32_t dict_log2;
        size_t size;
        uint64_t digest;  // FNV-1a 64 of the stream
    };
    const Case cases[] = {{15, 27052, 0x882c5b37b44410e2ull}, {16, 26955, 0x1a25d0dd25ea5a29ull}};
    for (const Case& c : cases) {
        for (uint32_t threads : {1u, 2u, 4u, 8u}) {
            qzlzham_compress_params p;
            p.Init();
            p.dict_size_log2 = c.dict_log2;
            p.max_helper_threads = threads - 1;
            std::vector<uint8_t> stream;
            ASSERT_EQ(CompressMemory(&p, in.data(), in.size(), stream), COMP_STATUS_SUCCESS);
            uint64_t digest = 14695981039346656037ull;
            for (uint8_t b : stream)
                digest = (digest ^ b) * 1099511628211ull;
            EXPECT_EQ(stream.size(), c.size) << "dict " << c.dict_log2 << " threads " << threads;
            EXPECT_EQ(digest, c.digest) << "dict " << c.dict_log2 << " threads " << threads;
        }
        // Helpers joining between blocks, one at every other ask, from none.
        qzlzham_compress_params p;
        p.Init();
        p.dict_size_log2 = c.dict_log2;
        qzlzham_compressor* compressor = CompressInit(&p);
        ASSERT_NE(compressor, nullptr);
        uint32_t asked = 0;
        SetCompressHelperClaim(
            compressor,
            [](void* context, uint32_t most) -> uint32_t {
                uint32_t& n = *static_cast<uint32_t*>(context);
                return most > 0 && n++ % 2 == 1 && n < 12 ? 1 : 0;
            },
            &asked);
        std::vector<uint8_t> stream(in.size() + 1024);
        size_t in_size = in.size(), out_size = stream.size();
        ASSERT_EQ(qzlzham::Compress(compressor, in.data(), &in_size, stream.data(), &out_size, true),
                  COMP_STATUS_SUCCESS);
        CompressDeinit(compressor);
        stream.resize(out_size);
        uint64_t digest = 14695981039346656037ull;
        for (uint8_t b : stream)
            digest = (digest ^ b) * 1099511628211ull;
        EXPECT_GT(asked, 2u);
        EXPECT_EQ(stream.size(), c.size) << "dict " << c.dict_log2 << " helpers joining";
        EXPECT_EQ(digest, c.digest) << "dict " << c.dict_log2 << " helpers joining";

        // Filled by another thread while it is compressed, as a texture file
        // whose smaller levels are still being encoded: the caller and its
        // helpers read only what they were told is final.
        struct filling {
            std::mutex lock;
            std::condition_variable grown;
            size_t filled = 0;
        } shared;
        std::vector<uint8_t> buffer(in.size(), 0);
        std::thread filler([&] {
            for (size_t at = 0; at < in.size();) {
                const size_t n = std::min<size_t>(4096, in.size() - at);
                std::copy(in.begin() + static_cast<std::ptrdiff_t>(at),
                          in.begin() + static_cast<std::ptrdiff_t>(at + n),
                          buffer.begin() + static_cast<std::ptrdiff_t>(at));
                at += n;
                {
                    std::lock_guard<std::mutex> hold(shared.lock);
                    shared.filled = at;
                }
                shared.grown.notify_all();
            }
        });
        p.max_helper_threads = 3;
        compressor = CompressInit(&p);
        ASSERT_NE(compressor, nullptr);
        SetCompressInputReady(
            compressor,
            [](void* context, size_t end) {
                filling& f = *static_cast<filling*>(context);
                std::unique_lock<std::mutex> hold(f.lock);
                f.grown.wait(hold, [&] { return f.filled >= end; });
                return true;
            },
            &shared);
        std::vector<uint8_t> filled_stream;
        EXPECT_EQ(CompressBuffer(compressor, buffer.data(), buffer.size(), filled_stream), COMP_STATUS_SUCCESS);
        CompressDeinit(compressor);
        filler.join();
        digest = 14695981039346656037ull;
        for (uint8_t b : filled_stream)
            digest = (digest ^ b) * 1099511628211ull;
        EXPECT_EQ(filled_stream.size(), c.size) << "dict " << c.dict_log2 << " filled while compressed";
        EXPECT_EQ(digest, c.digest) << "dict " << c.dict_log2 << " filled while compressed";
    }
}

TEST(LzhamConcurrency, LargeBlocksGiveTheBytesOfOneThread)
{
    // Blocks of the default window are long enough that the matches the
    // search ahead stored are replayed far ahead of the parse, through a
    // store reused many times per block. Records as a block-compressed
    // texture gives, with long copies that cross the end of a block's
    // replayed range. Any helper count gives the one-thread stream.
    std::vector<uint8_t> in;
    uint32_t state = 12345;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    while (in.size() < 540000) {
        const uint32_t r = next();
        if (r % 97 == 0 && in.size() > 5000) {
            const size_t from = in.size() - 1 - next() % 4000;
            const size_t len = 100 + next() % 900;
            for (size_t i = 0; i < len; ++i)
                in.push_back(in[from + i]);
            continue;
        }
        const uint8_t record[8] = {uint8_t(r % 5),         0x84, uint8_t(r % 3 + 0x10),   0x7B,
                                   uint8_t(next() & 0x55), 0x55, uint8_t(r >> 16 & 0xA5), 0xAA};
        in.insert(in.end(), record, record + 8);
    }
    std::vector<uint8_t> expected;
    for (uint32_t helpers : {0u, 1u, 3u}) {
        qzlzham_compress_params p;
        p.Init();
        p.max_helper_threads = helpers;
        std::vector<uint8_t> stream;
        ASSERT_EQ(CompressMemory(&p, in.data(), in.size(), stream), COMP_STATUS_SUCCESS);
        if (helpers == 0) {
            expected = stream;
            qzlzham_decompress_params dp;
            dp.Init();
            std::vector<uint8_t> out;
            ASSERT_EQ(DecompressMemory(&dp, stream.data(), stream.size(), out, in.size()), DECOMP_STATUS_SUCCESS);
            EXPECT_TRUE(out == in);
        } else {
            EXPECT_TRUE(stream == expected) << helpers << " helpers";
        }
    }
}

TEST(LzhamConcurrency, VertexListsGiveTheStreamOfOneThread)
{
    // A vertex list as a geometry file holds it: position, normal and
    // texture coordinate as floats, of a gently displaced grid. A few float
    // prefixes are everywhere, so their buckets are met at every block end
    // and searched while the next block is parsed. With 1 to 8 threads, and
    // with threads granted two at a time between blocks, the stream is the
    // one this encoder has always written for the input.
    std::vector<uint8_t> in;
    const uint32_t side = 140;
    for (uint32_t y = 0; y <= side; ++y) {
        for (uint32_t x = 0; x <= side; ++x) {
            const float h = 0.01f * float((x * 7919u + y * 104729u) % 13u) + 0.25f * float((x / 9 + y / 7) % 5);
            const float v[8] = {float(x) * 0.5f, float(y) * 0.5f, h, 0.0f, 0.0f, 1.0f,
                                float(x) / side, float(y) / side};
            const uint8_t* b = reinterpret_cast<const uint8_t*>(v);
            in.insert(in.end(), b, b + sizeof(v));
        }
    }
    const size_t expected_size = 45974;
    const uint64_t expected_digest = 0x019334f1f22cccbdull;  // FNV-1a 64 of the stream
    struct grants {
        uint32_t each;  // threads granted at every ask between blocks
        uint32_t asked = 0;
    };
    struct Case {
        uint32_t threads;  // at the start, with the caller
        uint32_t granted;  // then at every ask
    };
    const Case cases[] = {{1, 0}, {2, 0}, {3, 0}, {6, 0}, {8, 0}, {1, 2}};
    for (const Case& c : cases) {
        qzlzham_compress_params p;
        p.Init();
        p.max_helper_threads = c.threads - 1;
        qzlzham_compressor* compressor = CompressInit(&p);
        ASSERT_NE(compressor, nullptr);
        grants g{c.granted};
        if (c.granted) {
            SetCompressHelperClaim(
                compressor,
                [](void* context, uint32_t most) -> uint32_t {
                    grants& to = *static_cast<grants*>(context);
                    ++to.asked;
                    return std::min(most, to.each);
                },
                &g);
        }
        std::vector<uint8_t> stream;
        ASSERT_EQ(CompressBuffer(compressor, in.data(), in.size(), stream), COMP_STATUS_SUCCESS);
        CompressDeinit(compressor);
        uint64_t digest = 14695981039346656037ull;
        for (uint8_t b : stream)
            digest = (digest ^ b) * 1099511628211ull;
        EXPECT_EQ(stream.size(), expected_size) << c.threads << " threads, " << c.granted << " granted";
        EXPECT_EQ(digest, expected_digest) << c.threads << " threads, " << c.granted << " granted";
        EXPECT_EQ(g.asked > 1, c.granted > 0) << c.threads << " threads, " << c.granted << " granted";
    }
}
