// Our encoder's streams: exact where the format leaves no choice, decodable
// and deterministic everywhere else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "codecs/lzham/lzham.h"
#include "tests/support/lzham_vectors.h"
#include "tests/support/paths.h"

using namespace qzlzham;

namespace {

qzlzham_compress_params CompParams(qzlzham_compress_level level, uint32_t dict_log2 = 21, uint32_t rate = 20)
{
    qzlzham_compress_params p;
    p.Init();
    p.level = level;
    p.dict_size_log2 = dict_log2;
    p.table_update_rate = rate;
    return p;
}

std::vector<uint8_t> Compress(const qzlzham_compress_params& p, const std::vector<uint8_t>& in)
{
    std::vector<uint8_t> out;
    EXPECT_EQ(CompressMemory(&p, in.data(), in.size(), out), COMP_STATUS_SUCCESS);
    return out;
}

// Decodes the way the engine does: one unbuffered call into an exact-size output.
bool RoundTrips(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& in, uint32_t dict_log2 = 21,
                uint32_t rate = 20)
{
    qzlzham_decompress_params p;
    p.Init();
    p.dict_size_log2 = dict_log2;
    p.table_update_rate = rate;
    qzlzham_decompressor* d = DecompressInit(&p);
    if (!d)
        return false;
    std::vector<uint8_t> out(in.size());
    size_t in_size = stream.size(), out_size = out.size();
    const auto status = Decompress(d, stream.data(), &in_size, out.data(), &out_size, true);
    DecompressDeinit(d);
    return status == DECOMP_STATUS_SUCCESS && in_size == stream.size() && out_size == in.size() && out == in;
}

constexpr qzlzham_compress_level kLevels[] = {COMP_LEVEL_FASTEST, COMP_LEVEL_FASTER, COMP_LEVEL_DEFAULT,
                                              COMP_LEVEL_BETTER, COMP_LEVEL_UBER};

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

}  // namespace

TEST(LzhamCompress, FixedStreams)
{
    // Nothing to choose for empty input and one byte: the bytes are fixed.
    EXPECT_EQ(Compress(CompParams(COMP_LEVEL_UBER), {}), (std::vector<uint8_t>{0x6E, 0xCD, 0xC0, 0, 0, 0, 1}));
    EXPECT_EQ(Compress(CompParams(COMP_LEVEL_UBER), {'A'}),
              (std::vector<uint8_t>{0x6E, 0xCD, 0x80, 0, 0, 0, 0, 0x41, 0xC0, 0x00, 0x42, 0x00, 0x42}));
    // The wrapper records the dictionary size and the level.
    struct Case {
        qzlzham_compress_level level;
        uint32_t dict_log2;
        uint8_t cmf, flg;
    };
    const Case cases[] = {{COMP_LEVEL_UBER, 21, 0x6E, 0xCD},    {COMP_LEVEL_BETTER, 21, 0x6E, 0x8F},
                          {COMP_LEVEL_DEFAULT, 21, 0x6E, 0x8F}, {COMP_LEVEL_FASTER, 21, 0x6E, 0x51},
                          {COMP_LEVEL_FASTEST, 21, 0x6E, 0x13}, {COMP_LEVEL_UBER, 15, 0x0E, 0xC6}};
    for (const auto& c : cases) {
        const auto s = Compress(CompParams(c.level, c.dict_log2), {1, 2, 3});
        ASSERT_GE(s.size(), 2u);
        EXPECT_EQ(s[0], c.cmf);
        EXPECT_EQ(s[1], c.flg);
    }
    // Without the wrapper the stream starts with the first block.
    auto bare = CompParams(COMP_LEVEL_UBER);
    bare.compress_flags &= ~COMP_FLAG_WRITE_ZLIB_STREAM;
    EXPECT_EQ(Compress(bare, {}), (std::vector<uint8_t>{0xC0, 0, 0, 0, 1}));
}

TEST(LzhamCompress, EveryLevelRoundTripsTheVectorInputs)
{
    const char* inputs[] = {"zeros_1000.bin",  "small_text.txt", "bytes_256.bin", "alternating.bin", "dist1.bin",
                            "maxdist_d15.bin", "random_64k.bin", "text_300k.txt", "struct_500k.bin", "runs_256k.bin"};
    for (const char* name : inputs) {
        std::vector<uint8_t> in;
        ASSERT_TRUE(qztest::ReadBytes(qztest::LzhamVectorPath(name), in)) << name;
        for (auto level : kLevels) {
            SCOPED_TRACE(std::string(name) + " level " + std::to_string(level));
            const auto p = CompParams(level);
            const auto a = Compress(p, in);
            EXPECT_TRUE(RoundTrips(a, in));
            // Incompressible data goes out stored: wrapper, raw header, data, end block.
            if (std::string(name) == "random_64k.bin") {
                EXPECT_EQ(a.size(), 2 + 5 + in.size() + 5);
            }
        }
    }
}

TEST(LzhamCompress, DeterministicWhateverTheCallPattern)
{
    std::vector<uint8_t> in;
    ASSERT_TRUE(qztest::ReadBytes(qztest::LzhamVectorPath("text_300k.txt"), in));
    auto p = CompParams(COMP_LEVEL_DEFAULT);
    const auto once = Compress(p, in);
    // Helper threads change nothing.
    p.max_helper_threads = 3;
    EXPECT_EQ(Compress(p, in), once);
    // The engine's pattern: whole input marked last, 64 KiB output steps.
    qzlzham_compressor* c = CompressInit(&p);
    ASSERT_NE(c, nullptr);
    std::vector<uint8_t> out;
    size_t done = 0;
    qzlzham_compress_status status = COMP_STATUS_NOT_FINISHED;
    int calls = 0;
    while (status < COMP_STATUS_SUCCESS && calls++ < 100) {
        std::vector<uint8_t> step(65536);
        size_t in_size = in.size() - done, out_size = step.size();
        status = qzlzham::Compress(c, in.data() + done, &in_size, step.data(), &out_size, true);
        done += in_size;
        out.insert(out.end(), step.begin(), step.begin() + static_cast<std::ptrdiff_t>(out_size));
    }
    EXPECT_EQ(status, COMP_STATUS_SUCCESS);
    EXPECT_EQ(done, in.size());
    EXPECT_EQ(out, once);
    EXPECT_EQ(CompressDeinit(c), Adler32(1, in.data(), in.size()));

    // Input in pieces, then the end marked with no more data.
    c = CompressInit(&p);
    ASSERT_NE(c, nullptr);
    for (size_t at = 0; at < in.size();) {
        size_t in_size = std::min<size_t>(7777, in.size() - at), out_size = 0;
        ASSERT_EQ(qzlzham::Compress(c, in.data() + at, &in_size, nullptr, &out_size, false),
                  COMP_STATUS_NEEDS_MORE_INPUT);
        at += in_size;
    }
    std::vector<uint8_t> whole(once.size() + 16);
    size_t in_size = 0, out_size = whole.size();
    EXPECT_EQ(qzlzham::Compress(c, nullptr, &in_size, whole.data(), &out_size, true), COMP_STATUS_SUCCESS);
    whole.resize(out_size);
    EXPECT_EQ(whole, once);
    CompressDeinit(c);
}

// Hands the compressor its input only as far as it asks: each call copies
// the next bytes into a buffer that is zero until then, so a read past what
// was asked for would change the stream.
struct trickle_filler {
    const std::vector<uint8_t>* source;
    std::vector<uint8_t>* buffer;
    std::vector<size_t> asked;
    size_t give_up_at = SIZE_MAX;  // refuse the first request beyond this

    static bool Ready(void* context, size_t end)
    {
        trickle_filler& f = *static_cast<trickle_filler*>(context);
        f.asked.push_back(end);
        if (end > f.give_up_at)
            return false;
        const size_t from = f.asked.size() > 1 ? f.asked[f.asked.size() - 2] : 0;
        std::copy(f.source->begin() + static_cast<std::ptrdiff_t>(from),
                  f.source->begin() + static_cast<std::ptrdiff_t>(end),
                  f.buffer->begin() + static_cast<std::ptrdiff_t>(from));
        return true;
    }
};

TEST(LzhamCompress, BufferInPlaceAndFillingGiveTheSameBytes)
{
    // Five blocks of text and structured data: the helpers search up to two
    // blocks ahead of the parse.
    std::vector<uint8_t> in, part;
    ASSERT_TRUE(qztest::ReadBytes(qztest::LzhamVectorPath("text_300k.txt"), in));
    ASSERT_TRUE(qztest::ReadBytes(qztest::LzhamVectorPath("struct_500k.bin"), part));
    in.insert(in.end(), part.begin(), part.end());
    in.insert(in.end(), in.begin(), in.begin() + 300000);
    for (auto level : {COMP_LEVEL_FASTER, COMP_LEVEL_UBER}) {
        SCOPED_TRACE(level);
        auto p = CompParams(level);
        const auto reference = Compress(p, in);
        for (uint32_t helpers : {0u, 3u}) {
            p.max_helper_threads = helpers;
            qzlzham_compressor* c = CompressInit(&p);
            ASSERT_NE(c, nullptr);
            std::vector<uint8_t> out{1, 2, 3};  // replaced, not appended to
            EXPECT_EQ(CompressBuffer(c, in.data(), in.size(), out), COMP_STATUS_SUCCESS);
            EXPECT_EQ(out, reference);
            EXPECT_EQ(CompressDeinit(c), Adler32(1, in.data(), in.size()));

            std::vector<uint8_t> buffer(in.size(), 0);
            trickle_filler filler{&in, &buffer, {}};
            c = CompressInit(&p);
            ASSERT_NE(c, nullptr);
            SetCompressInputReady(c, &trickle_filler::Ready, &filler);
            EXPECT_EQ(CompressBuffer(c, buffer.data(), buffer.size(), out), COMP_STATUS_SUCCESS);
            CompressDeinit(c);
            EXPECT_EQ(out, reference);
            ASSERT_FALSE(filler.asked.empty());
            EXPECT_LT(filler.asked.front(), in.size());  // it starts before the input is whole
            EXPECT_EQ(filler.asked.back(), in.size());
            EXPECT_TRUE(std::is_sorted(filler.asked.begin(), filler.asked.end()));

            // A filler that gives up ends the stream as a failure.
            std::fill(buffer.begin(), buffer.end(), 0);
            trickle_filler quitter{&in, &buffer, {}, in.size() / 2};
            c = CompressInit(&p);
            ASSERT_NE(c, nullptr);
            SetCompressInputReady(c, &trickle_filler::Ready, &quitter);
            EXPECT_EQ(CompressBuffer(c, buffer.data(), buffer.size(), out), COMP_STATUS_FAILED);
            CompressDeinit(c);
        }
    }
    // A state that Compress has been given input to is not reused.
    auto p = CompParams(COMP_LEVEL_UBER);
    qzlzham_compressor* c = CompressInit(&p);
    ASSERT_NE(c, nullptr);
    size_t in_size = 10, out_size = 0;
    ASSERT_EQ(qzlzham::Compress(c, in.data(), &in_size, nullptr, &out_size, false), COMP_STATUS_NEEDS_MORE_INPUT);
    std::vector<uint8_t> out;
    EXPECT_EQ(CompressBuffer(c, in.data(), in.size(), out), COMP_STATUS_INVALID_PARAMETER);
    CompressDeinit(c);
}

TEST(LzhamCompress, GeneratedData)
{
    // 3 MiB, past the 2 MiB window: unique bytes at the start come back
    // exactly 2 MiB later, one byte beyond what a match may reach; the rest
    // is pieced together from a small random source, so matches abound.
    const std::vector<uint8_t> unique = RandomBytes(1 << 16, 7);
    const std::vector<uint8_t> source = RandomBytes(1 << 14, 8);
    std::mt19937 rng(9);
    std::vector<uint8_t> big(unique);
    auto fill_to = [&](size_t n) {
        while (big.size() < n) {
            const size_t at = rng() % (source.size() - 600);
            const size_t len = std::min<size_t>(50 + rng() % 500, n - big.size());
            big.insert(big.end(), source.begin() + static_cast<std::ptrdiff_t>(at),
                       source.begin() + static_cast<std::ptrdiff_t>(at + len));
            if (big.size() < n)
                big.push_back(static_cast<uint8_t>(rng()));
        }
    };
    fill_to(2 << 20);
    big.insert(big.end(), unique.begin(), unique.end());
    fill_to(3 << 20);
    // One level per parser: greedy, lazy, price-driven.
    for (auto level : {COMP_LEVEL_FASTEST, COMP_LEVEL_FASTER, COMP_LEVEL_UBER}) {
        const auto s = Compress(CompParams(level), big);
        EXPECT_TRUE(RoundTrips(s, big)) << level;
        // The repeat beyond reach must cost about as much as the first copy.
        EXPECT_GT(s.size(), unique.size() * 2) << level;
    }
    // Small dictionaries and the slow update rate are honoured.
    std::vector<uint8_t> text;
    ASSERT_TRUE(qztest::ReadBytes(qztest::LzhamVectorPath("text_300k.txt"), text));
    text.resize(100000);
    for (auto level : kLevels) {
        const auto s15 = Compress(CompParams(level, 15), text);
        EXPECT_TRUE(RoundTrips(s15, text, 15)) << level;
        const auto s8 = Compress(CompParams(level, 21, 8), text);
        EXPECT_TRUE(RoundTrips(s8, text, 21, 8)) << level;
        EXPECT_FALSE(RoundTrips(s8, text, 21, 20)) << level;
    }
    // Long runs, short periods, a byte ramp.
    std::vector<uint8_t> mixed;
    for (int i = 0; i < 70000; ++i)
        mixed.push_back(7);
    for (int i = 0; i < 50000; ++i)
        mixed.push_back(static_cast<uint8_t>(i % 3));
    for (int i = 0; i < 40000; ++i)
        mixed.push_back(static_cast<uint8_t>(i));
    for (auto level : kLevels)
        EXPECT_TRUE(RoundTrips(Compress(CompParams(level), mixed), mixed)) << level;
}

TEST(LzhamCompress, RejectsBadParams)
{
    auto p = CompParams(COMP_LEVEL_UBER, 14);
    EXPECT_EQ(CompressInit(&p), nullptr);
    p = CompParams(COMP_LEVEL_UBER, 30);
    EXPECT_EQ(CompressInit(&p), nullptr);
    p = CompParams(static_cast<qzlzham_compress_level>(5));
    EXPECT_EQ(CompressInit(&p), nullptr);
    p = CompParams(COMP_LEVEL_UBER);
    p.struct_size = 40;
    EXPECT_EQ(CompressInit(&p), nullptr);
    EXPECT_EQ(CompressInit(nullptr), nullptr);
    std::vector<uint8_t> out;
    EXPECT_EQ(CompressMemory(&p, nullptr, 0, out), COMP_STATUS_FAILED_INITIALIZING);
}

// Grants helpers by a schedule: the n-th time the compressor asks, it is
// given grants[n] (nothing once the schedule ends).
struct claim_schedule {
    std::vector<uint32_t> grants;
    size_t asked = 0;

    static uint32_t Claim(void* context, uint32_t most)
    {
        claim_schedule& c = *static_cast<claim_schedule*>(context);
        const uint32_t n = c.asked < c.grants.size() ? c.grants[c.asked] : 0;
        ++c.asked;
        return std::min(n, most);
    }
};

std::vector<uint8_t> CompressWithClaims(const qzlzham_compress_params& p, const std::vector<uint8_t>& in,
                                        claim_schedule& schedule)
{
    std::vector<uint8_t> out;
    qzlzham_compressor* c = CompressInit(&p);
    EXPECT_NE(c, nullptr);
    if (!c)
        return out;
    SetCompressHelperClaim(c, &claim_schedule::Claim, &schedule);
    size_t consumed = 0;
    qzlzham_compress_status status;
    do {
        uint8_t step[1 << 16];
        size_t in_size = in.size() - consumed, out_size = sizeof(step);
        status = qzlzham::Compress(c, in.data() + consumed, &in_size, step, &out_size, true);
        out.insert(out.end(), step, step + out_size);
        consumed += in_size;
    } while (status < COMP_STATUS_SUCCESS);
    EXPECT_EQ(status, COMP_STATUS_SUCCESS);
    CompressDeinit(c);
    return out;
}

TEST(LzhamCompress, HelperThreadsGiveTheSameBytes)
{
    // Text, long runs, short periods and pieces of a small random source:
    // deep trees, matches cut by block ends and searches ending at nice.
    std::vector<uint8_t> in;
    ASSERT_TRUE(qztest::ReadBytes(qztest::LzhamVectorPath("text_300k.txt"), in));
    in.resize(90000);
    in.insert(in.end(), 9000, 0);
    for (int i = 0; i < 20000; ++i)
        in.push_back(static_cast<uint8_t>(i % 5 == 0 ? i : i % 3));
    const std::vector<uint8_t> source = RandomBytes(4096, 3);
    std::mt19937 rng(4);
    while (in.size() < 200000) {
        const size_t at = rng() % (source.size() - 400);
        in.insert(in.end(), source.begin() + static_cast<std::ptrdiff_t>(at),
                  source.begin() + static_cast<std::ptrdiff_t>(at + 20 + rng() % 380));
        in.push_back(static_cast<uint8_t>(rng()));
    }
    struct helper_case {
        qzlzham_compress_level level;
        uint32_t dict_log2;
        uint32_t extra_flags;
    };
    // Small windows: many blocks, and a history ring that wraps.
    const helper_case cases[] = {{COMP_LEVEL_DEFAULT, 15, 0},
                                 {COMP_LEVEL_BETTER, 16, 0},
                                 {COMP_LEVEL_UBER, 15, 0},
                                 {COMP_LEVEL_UBER, 15, COMP_FLAG_EXTREME_PARSING},
                                 {COMP_LEVEL_UBER, 18, 0}};
    for (const helper_case& c : cases) {
        auto p = CompParams(c.level, c.dict_log2);
        p.compress_flags |= c.extra_flags;
        p.max_helper_threads = 0;
        const auto alone = Compress(p, in);
        EXPECT_TRUE(RoundTrips(alone, in, c.dict_log2)) << c.level;
        for (uint32_t helpers : {1u, 2u, 7u}) {
            p.max_helper_threads = helpers;
            EXPECT_EQ(Compress(p, in), alone)
                << "level " << c.level << " dict " << c.dict_log2 << " helpers " << helpers;
        }
        // Helpers granted between blocks: the first ones at the second block
        // or later (the search then starts there), more joining a crew.
        struct late_case {
            uint32_t at_start;
            std::vector<uint32_t> grants;
        };
        const late_case late[] = {{0, {0, 1}}, {0, {0, 0, 2, 0, 3}}, {1, {0, 2}}, {0, {1, 1, 1, 1, 1, 1, 1}}};
        for (const late_case& l : late) {
            p.max_helper_threads = l.at_start;
            claim_schedule schedule{l.grants};
            EXPECT_EQ(CompressWithClaims(p, in, schedule), alone)
                << "level " << c.level << " dict " << c.dict_log2 << " grants from " << l.at_start;
            EXPECT_GT(schedule.asked, 0u);
        }
    }
}

TEST(LzhamCompress, RepeatedPatternsRoundTripWithAndWithoutHelpers)
{
    // What a vertex list of one vertex, a run of one byte and a long name of
    // one phrase look like: one copy goes on for megabytes. Every position
    // there has a match as long as the block allows; the streams stay small,
    // decode, and do not depend on the helpers.
    const uint8_t vertex[12] = {0, 0, 0x80, 0x3f, 0, 0, 0, 0x40, 0, 0, 0x40, 0x40};
    const char phrase[] = "Runway 09L approach lights, display name ";
    const auto periodic = [](const uint8_t* unit, size_t unit_len, size_t size) {
        std::vector<uint8_t> out(size);
        for (size_t i = 0; i < size; ++i)
            out[i] = unit[i % unit_len];
        return out;
    };
    struct repeat_case {
        const char* name;
        std::vector<uint8_t> input;
        size_t most_bytes;
    };
    const uint8_t byte = 'A';
    const repeat_case cases[] = {
        {"vertex 4 MiB", periodic(vertex, sizeof(vertex), size_t(4) << 20), 2900},
        {"vertex 18 MiB", periodic(vertex, sizeof(vertex), size_t(18) << 20), 12130},
        {"run 4 MiB", periodic(&byte, 1, size_t(4) << 20), 2900},
        {"text 1 MiB", periodic(reinterpret_cast<const uint8_t*>(phrase), sizeof(phrase) - 1, size_t(1) << 20), 1000},
    };
    for (const repeat_case& c : cases) {
        auto p = CompParams(COMP_LEVEL_UBER);
        p.max_helper_threads = 0;
        const auto alone = Compress(p, c.input);
        EXPECT_TRUE(RoundTrips(alone, c.input)) << c.name;
        EXPECT_LE(alone.size(), c.most_bytes) << c.name;
        p.max_helper_threads = 1;
        EXPECT_EQ(Compress(p, c.input), alone) << c.name;
    }
}
