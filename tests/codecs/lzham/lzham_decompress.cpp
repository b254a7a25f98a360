// Decoding the reference streams, and rejecting damaged ones.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "codecs/lzham/lzham.h"
#include "tests/support/lzham_vectors.h"
#include "tests/support/paths.h"

using namespace qzlzham;

namespace {

qzlzham_decompress_params Params(uint32_t dict_log2, uint32_t rate, bool unbuffered = true)
{
    qzlzham_decompress_params p;
    p.Init();
    p.dict_size_log2 = dict_log2;
    p.table_update_rate = rate;
    if (!unbuffered)
        p.decompress_flags &= ~DECOMP_FLAG_OUTPUT_UNBUFFERED;
    return p;
}

// One unbuffered call into an output of exactly `size` bytes.
qzlzham_decompress_status DecodeUnbuffered(const qzlzham_decompress_params& p, const std::vector<uint8_t>& in,
                                           std::vector<uint8_t>& out, size_t size, size_t* consumed = nullptr)
{
    qzlzham_decompressor* d = DecompressInit(&p);
    if (!d)
        return DECOMP_STATUS_FAILED_INITIALIZING;
    out.assign(size, 0);
    size_t in_size = in.size();
    size_t out_size = out.size();
    const qzlzham_decompress_status status = Decompress(d, in.data(), &in_size, out.data(), &out_size, true);
    DecompressDeinit(d);
    if (consumed)
        *consumed = in_size;
    if (status == DECOMP_STATUS_SUCCESS && out_size != size)
        return DECOMP_STATUS_NOT_FINISHED;
    return status;
}

}  // namespace

TEST(LzhamDecompress, EveryReferenceStreamDecodesExactly)
{
    const auto rows = qztest::LoadLzhamManifest();
    ASSERT_GE(rows.size(), 20u);
    for (const auto& v : rows) {
        SCOPED_TRACE(v.file);
        std::vector<uint8_t> stream, input, out;
        ASSERT_TRUE(qztest::ReadBytes(qztest::LzhamVectorPath(v.file), stream));
        ASSERT_TRUE(qztest::ReadBytes(qztest::LzhamVectorPath(v.input), input));
        ASSERT_EQ(stream.size(), v.stream_size);
        auto p = Params(v.dict_log2, v.update_rate);
        if (v.seed != "-") {
            // The engine never supplies seed bytes: the unbuffered decoder says it needs them.
            EXPECT_EQ(DecodeUnbuffered(p, stream, out, input.size()), DECOMP_STATUS_FAILED_NEED_SEED_BYTES);
            std::vector<uint8_t> seed;
            ASSERT_TRUE(qztest::ReadBytes(qztest::LzhamVectorPath(v.seed), seed));
            auto pb = Params(v.dict_log2, v.update_rate, false);
            pb.seed_bytes = seed.data();
            pb.num_seed_bytes = static_cast<uint32_t>(seed.size());
            EXPECT_EQ(DecompressMemory(&pb, stream.data(), stream.size(), out, 1 << 24), DECOMP_STATUS_SUCCESS);
            EXPECT_TRUE(out == input);
            // A different dictionary is caught by its id.
            seed[0] ^= 1;
            EXPECT_EQ(DecompressMemory(&pb, stream.data(), stream.size(), out, 1 << 24),
                      DECOMP_STATUS_FAILED_BAD_SEED_BYTES);
            continue;
        }
        size_t consumed = 0;
        EXPECT_EQ(DecodeUnbuffered(p, stream, out, input.size(), &consumed), DECOMP_STATUS_SUCCESS);
        EXPECT_EQ(consumed, stream.size());
        EXPECT_TRUE(out == input);
        auto pb = Params(v.dict_log2, v.update_rate, false);
        EXPECT_EQ(DecompressMemory(&pb, stream.data(), stream.size(), out, 1 << 24), DECOMP_STATUS_SUCCESS);
        EXPECT_TRUE(out == input);
    }
}

TEST(LzhamDecompress, GoldenStreamsFromTheFormatNotes)
{
    // Empty input, and 1000 zero bytes coded as a literal plus rep0 runs.
    const std::vector<uint8_t> empty = {0x6E, 0xCD, 0xC0, 0x00, 0x00, 0x00, 0x01};
    const std::vector<uint8_t> zeros = {0x6E, 0xCD, 0x5D, 0xEE, 0xDB, 0x80, 0x00, 0x0F, 0xD0, 0x0F,
                                        0xDF, 0xDE, 0x00, 0x0B, 0x60, 0xC0, 0x03, 0xE8, 0x00, 0x01};
    std::vector<uint8_t> out;
    const auto p = Params(21, 20);
    EXPECT_EQ(DecodeUnbuffered(p, empty, out, 0), DECOMP_STATUS_SUCCESS);
    EXPECT_EQ(DecodeUnbuffered(p, zeros, out, 1000), DECOMP_STATUS_SUCCESS);
    EXPECT_EQ(out, std::vector<uint8_t>(1000, 0));
}

TEST(LzhamDecompress, CopiesOfEveryShortPeriodAndTheOutputEnd)
{
    // Repeats of every period from 1 to 24 bytes at every length up to 40:
    // one-byte rep matches, copies that overlap their own source, and the
    // wide moves for far sources.
    std::mt19937 rng(5);
    std::vector<uint8_t> in;
    for (uint32_t period = 1; period <= 24; ++period) {
        for (uint32_t len = 1; len <= 40; ++len) {
            for (uint32_t i = 0; i < period; ++i)
                in.push_back(static_cast<uint8_t>(rng()));
            for (uint32_t i = 0; i < len; ++i)
                in.push_back(in[in.size() - period]);
        }
    }
    const auto p = Params(21, 20);
    auto compress = [](const std::vector<uint8_t>& data, qzlzham_compress_level level) {
        qzlzham_compress_params cp;
        cp.Init();
        cp.level = level;
        std::vector<uint8_t> stream;
        EXPECT_EQ(CompressMemory(&cp, data.data(), data.size(), stream), COMP_STATUS_SUCCESS);
        return stream;
    };
    for (auto level : {COMP_LEVEL_FASTEST, COMP_LEVEL_UBER}) {
        SCOPED_TRACE(level);
        const auto stream = compress(in, level);
        std::vector<uint8_t> out;
        ASSERT_EQ(DecodeUnbuffered(p, stream, out, in.size()), DECOMP_STATUS_SUCCESS);
        EXPECT_TRUE(out == in);
        // With room to spare the output is the same and its length exact.
        qzlzham_decompressor* d = DecompressInit(&p);
        ASSERT_NE(d, nullptr);
        std::vector<uint8_t> roomy(in.size() + 100);
        size_t in_size = stream.size(), out_size = roomy.size();
        EXPECT_EQ(Decompress(d, stream.data(), &in_size, roomy.data(), &out_size, true), DECOMP_STATUS_SUCCESS);
        DecompressDeinit(d);
        EXPECT_EQ(in_size, stream.size());
        ASSERT_EQ(out_size, in.size());
        EXPECT_TRUE(std::equal(in.begin(), in.end(), roomy.begin()));
    }
    // The stream ending at every point of the last copies, each decoded
    // into an output of exactly its size: the copies near the end of the
    // output must not write past it.
    for (size_t cut = in.size() - 48; cut <= in.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::vector<uint8_t> part(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(cut));
        std::vector<uint8_t> out;
        ASSERT_EQ(DecodeUnbuffered(p, compress(part, COMP_LEVEL_FASTEST), out, part.size()), DECOMP_STATUS_SUCCESS);
        EXPECT_TRUE(out == part);
    }
}

TEST(LzhamDecompress, RejectsDamagedStreams)
{
    std::vector<uint8_t> stream, input, out;
    ASSERT_TRUE(qztest::ReadBytes(qztest::LzhamVectorPath("small_text.uber.d21.u20.lzham"), stream));
    ASSERT_TRUE(qztest::ReadBytes(qztest::LzhamVectorPath("small_text.txt"), input));
    const auto p = Params(21, 20);
    struct Case {
        const char* name;
        size_t at;
        uint8_t xor_mask;
        qzlzham_decompress_status want;
    };
    const Case cases[] = {
        {"zlib check", 1, 0x01, DECOMP_STATUS_FAILED_BAD_ZLIB_HEADER},
        {"method", 0, 0x01, DECOMP_STATUS_FAILED_BAD_ZLIB_HEADER},
        {"FDICT", 1, 0x20, DECOMP_STATUS_FAILED_BAD_ZLIB_HEADER},
        {"checksum", 0, 0, DECOMP_STATUS_FAILED_ADLER32},  // patched below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bad = stream;
        if (c.xor_mask)
            bad[c.at] ^= c.xor_mask;
        else
            bad.back() ^= 0x40;
        EXPECT_EQ(DecodeUnbuffered(p, bad, out, input.size()), c.want);
    }
    // A stream written for another dictionary size or read with the wrong one.
    EXPECT_EQ(DecodeUnbuffered(Params(22, 20), stream, out, input.size()), DECOMP_STATUS_FAILED_BAD_ZLIB_HEADER);
    // An output one byte short.
    EXPECT_EQ(DecodeUnbuffered(p, stream, out, input.size() - 1), DECOMP_STATUS_FAILED_DEST_BUF_TOO_SMALL);
    // Every truncation fails; none may crash or succeed.
    for (size_t n = 0; n < stream.size(); ++n) {
        std::vector<uint8_t> cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_NE(DecodeUnbuffered(p, cut, out, input.size()), DECOMP_STATUS_SUCCESS) << n;
    }
    // Every single bit flip fails or at least stays inside the output.
    for (size_t i = 2; i < stream.size(); ++i) {
        for (int b = 0; b < 8; ++b) {
            auto bad = stream;
            bad[i] ^= static_cast<uint8_t>(1u << b);
            const auto status = DecodeUnbuffered(p, bad, out, input.size());
            if (status == DECOMP_STATUS_SUCCESS) {
                EXPECT_TRUE(out == input) << i << ":" << b;  // only padding bits may be flipped harmlessly
            }
        }
    }
}

TEST(LzhamDecompress, BlockSyntaxChecks)
{
    std::vector<uint8_t> out;
    const auto p = Params(21, 20);
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        size_t out_size;
        qzlzham_decompress_status want;
    };
    const Case cases[] = {
        {"raw block of 1",
         {0x6E, 0xCD, 0x80, 0, 0, 0, 0, 0x41, 0xC0, 0x00, 0x42, 0x00, 0x42},
         1,
         DECOMP_STATUS_SUCCESS},
        {"raw check byte",
         {0x6E, 0xCD, 0x80, 0, 0, 0x40, 0, 0x41, 0xC0, 0x00, 0x42, 0x00, 0x42},
         1,
         DECOMP_STATUS_FAILED_BAD_RAW_BLOCK},
        {"raw data cut",
         {0x6E, 0xCD, 0x80, 0x00, 0x3F, 0xFF, 0xC0, 1, 2, 3},
         256,
         DECOMP_STATUS_FAILED_EXPECTED_MORE_RAW_BYTES},
        {"sync blocks then end",
         {0x6E, 0xCD, 0x30, 0, 0, 0xFF, 0xFF, 0x10, 0, 0, 0xFF, 0xFF, 0x20, 0, 0, 0xFF, 0xFF, 0xC0, 0, 0, 0, 1},
         0,
         DECOMP_STATUS_SUCCESS},
        {"sync marker", {0x6E, 0xCD, 0x30, 0, 1, 0xFF, 0xFF, 0xC0, 0, 0, 0, 1}, 0, DECOMP_STATUS_FAILED_BAD_SYNC_BLOCK},
        {"no end block", {0x6E, 0xCD}, 0, DECOMP_STATUS_FAILED_TRUNCATED_INPUT},
        {"end block cut", {0x6E, 0xCD, 0xC0, 0, 0}, 0, DECOMP_STATUS_FAILED_TRUNCATED_INPUT},
        {"wrapper cut", {0x6E}, 0, DECOMP_STATUS_FAILED_TRUNCATED_INPUT},
        // A compressed block whose first decision is a rep match at distance 1
        // with nothing output yet.
        {"distance beyond output",
         {0x6E, 0xCD, 0x7F, 0xFF, 0xFF, 0xFF, 0xC0, 0, 0, 0, 0},
         16,
         DECOMP_STATUS_FAILED_BAD_CODE},
        {"seed needed", {0x6E, 0xEC, 0, 0, 0, 1, 0xC0, 0, 0, 0, 1}, 0, DECOMP_STATUS_FAILED_NEED_SEED_BYTES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeUnbuffered(p, c.stream, out, c.out_size), c.want);
    }
}

TEST(LzhamDecompress, InterfaceContracts)
{
    std::vector<uint8_t> stream, input;
    ASSERT_TRUE(qztest::ReadBytes(qztest::LzhamVectorPath("text_300k.uber.d21.u20.lzham"), stream));
    ASSERT_TRUE(qztest::ReadBytes(qztest::LzhamVectorPath("text_300k.txt"), input));

    // Invalid params are refused.
    auto bad = Params(14, 20);
    EXPECT_EQ(DecompressInit(&bad), nullptr);
    bad = Params(30, 20);
    EXPECT_EQ(DecompressInit(&bad), nullptr);
    bad = Params(21, 20);
    bad.struct_size = 12;
    EXPECT_EQ(DecompressInit(&bad), nullptr);

    // One state re-initialised per stream, as the engine's pool does.
    auto p = Params(21, 20);
    qzlzham_decompressor* d = DecompressInit(&p);
    ASSERT_NE(d, nullptr);
    for (int round = 0; round < 3; ++round) {
        d = DecompressReinit(d, &p);
        ASSERT_NE(d, nullptr);
        std::vector<uint8_t> out(input.size());
        size_t in_size = stream.size(), out_size = out.size();
        ASSERT_EQ(Decompress(d, stream.data(), &in_size, out.data(), &out_size, true), DECOMP_STATUS_SUCCESS);
        EXPECT_EQ(in_size, stream.size());
        EXPECT_EQ(out_size, input.size());
        EXPECT_TRUE(out == input);
    }
    // A wrong update rate never succeeds.
    auto wrong_rate = Params(21, 8);
    d = DecompressReinit(d, &wrong_rate);
    ASSERT_NE(d, nullptr);
    {
        std::vector<uint8_t> out(input.size());
        size_t in_size = stream.size(), out_size = out.size();
        EXPECT_NE(Decompress(d, stream.data(), &in_size, out.data(), &out_size, true), DECOMP_STATUS_SUCCESS);
        EXPECT_LE(out_size, out.size());
    }
    DecompressDeinit(d);

    // Buffered: input in pieces, output drained through a small window.
    auto pb = Params(21, 20, false);
    d = DecompressInit(&pb);
    ASSERT_NE(d, nullptr);
    size_t fed = 0;
    while (fed < stream.size()) {
        size_t n = std::min<size_t>(1000, stream.size() - fed);
        size_t out_size = 0;
        ASSERT_EQ(Decompress(d, stream.data() + fed, &n, nullptr, &out_size, false), DECOMP_STATUS_NEEDS_MORE_INPUT);
        fed += n;
    }
    std::vector<uint8_t> out;
    qzlzham_decompress_status status = DECOMP_STATUS_NOT_FINISHED;
    while (status < DECOMP_STATUS_SUCCESS) {
        uint8_t window[4096];
        size_t in_size = 0, out_size = sizeof(window);
        status = Decompress(d, nullptr, &in_size, window, &out_size, true);
        out.insert(out.end(), window, window + out_size);
    }
    EXPECT_EQ(status, DECOMP_STATUS_SUCCESS);
    EXPECT_TRUE(out == input);
    DecompressDeinit(d);

    // Buffered output is bounded by the caller's limit.
    EXPECT_EQ(DecompressMemory(&pb, stream.data(), stream.size(), out, 100000),
              DECOMP_STATUS_FAILED_DEST_BUF_TOO_SMALL);
    // Trailing bytes: the one-call form reports them; the stream call says how much it used.
    auto longer = stream;
    longer.push_back(0);
    EXPECT_EQ(DecompressMemory(&pb, longer.data(), longer.size(), out, 1 << 24), DECOMP_STATUS_FAILED_TRAILING_BYTES);
    size_t consumed = 0;
    EXPECT_EQ(DecodeUnbuffered(p, longer, out, input.size(), &consumed), DECOMP_STATUS_SUCCESS);
    EXPECT_EQ(consumed, stream.size());
}
