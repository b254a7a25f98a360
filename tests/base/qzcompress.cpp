#include "base/qzcompress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <zlib.h>

#include "tests/support/runtime_logfile.h"

namespace {

template <typename T>
T Le(const vecn<uint8_t>& b, size_t at)
{
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        v |= T(b[at + i]) << (8 * i);
    return v;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

class Compress : public ::testing::Test {
 protected:
    void SetUp() override { log_ = qztest::UseFreshLogFile("qzcompress"); }
    std::string Log() const { return qztest::ReadText(log_); }
    std::string log_;
};

TEST_F(Compress, LzhamHeaderOfAThousandZeros)
{
    const std::vector<uint8_t> zeros(1000, 0);
    vecn<uint8_t> block;
    ASSERT_TRUE(qzcompress::CompressLzham(zeros.data(), zeros.size(), block, 3));
    ASSERT_GT(block.Count(), 64u);
    EXPECT_EQ(Le<uint32_t>(block, 0), 64u);
    EXPECT_EQ(Le<uint32_t>(block, 4), 0xa810bef4u);
    EXPECT_EQ(Le<uint64_t>(block, 8), 1000u);
    EXPECT_EQ(Le<uint64_t>(block, 16), block.Count());
    EXPECT_EQ(Le<uint64_t>(block, 24), 0u);
    EXPECT_EQ(Le<uint64_t>(block, 32), 0u);
    EXPECT_EQ(Le<uint64_t>(block, 40), 0x17f34df32797945cull);
    EXPECT_EQ(Le<uint32_t>(block, 48), 21u);
    EXPECT_EQ(Le<uint32_t>(block, 52), 20u);
    EXPECT_EQ(Le<uint32_t>(block, 56), 0u);
    EXPECT_EQ(Le<uint32_t>(block, 60), 0u);

    vecn<uint8_t> back;
    ASSERT_TRUE(qzcompress::Decompress(block.Data(), block.Count(), back, 0, 0));
    ASSERT_EQ(back.Count(), 1000u);
    EXPECT_EQ(std::memcmp(back.Data(), zeros.data(), 1000), 0);
}

TEST_F(Compress, EveryLevelRoundTripsAtAnOffset)
{
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "line " + std::to_string(i % 97) + " of the round trip\n";
    for (int level = -1; level <= 4; ++level) {
        vecn<uint8_t> block;
        ASSERT_TRUE(
            qzcompress::CompressLzham(reinterpret_cast<const uint8_t*>(text.data()), text.size(), block, level));
        // The block may sit anywhere in a larger buffer.
        vecn<uint8_t> framed;
        framed.Assign(10, 0xee);
        framed.Append(block.Data(), block.Count());
        vecn<uint8_t> back;
        ASSERT_TRUE(qzcompress::Decompress(framed.Data(), framed.Count(), back, 0, 10)) << level;
        ASSERT_EQ(back.Count(), text.size());
        EXPECT_EQ(std::memcmp(back.Data(), text.data(), text.size()), 0);
    }
}

TEST_F(Compress, DeflateBlocksDecodeThroughDecompress)
{
    std::string text(5000, 'q');
    for (size_t i = 0; i < text.size(); i += 7)
        text[i] = char('a' + i % 13);
    for (int level = 0; level < 4; ++level) {
        vecn<uint8_t> stream;
        ASSERT_TRUE(qzcompress::Deflate(reinterpret_cast<const uint8_t*>(text.data()), text.size(), stream, level));
        EXPECT_EQ(stream[0] & 0x0f, 8);  // zlib framing
        vecn<uint8_t> back;
        ASSERT_TRUE(qzcompress::Decompress(stream.Data(), stream.Count(), back, uint32_t(text.size()), 0));
        ASSERT_EQ(back.Count(), text.size());
        EXPECT_EQ(std::memcmp(back.Data(), text.data(), text.size()), 0);
    }
}

TEST_F(Compress, DeflateFailsWhenNothingIsGained)
{
    vecn<uint8_t> out;
    EXPECT_FALSE(qzcompress::Deflate(nullptr, 0, out, 1));
    const auto noise = RandomBytes(4096, 5);
    EXPECT_FALSE(qzcompress::Deflate(noise.data(), noise.size(), out, 3));
    const std::string log = Log();
    EXPECT_NE(log.find("ERROR:  compressor failed with status "), std::string::npos) << log;
}

TEST_F(Compress, InflateSizes)
{
    const std::string text = std::string(300, 'x') + "tail";
    vecn<uint8_t> stream;
    ASSERT_TRUE(qzcompress::Deflate(reinterpret_cast<const uint8_t*>(text.data()), text.size(), stream, 2));

    vecn<uint8_t> exact;
    ASSERT_TRUE(qzcompress::Inflate(stream.Data(), stream.Count(), exact, 0, 0));
    EXPECT_EQ(std::string(exact.Data(), exact.Data() + exact.Count()), text);

    vecn<uint8_t> longer;
    ASSERT_TRUE(qzcompress::Inflate(stream.Data(), stream.Count(), longer, 400, 0));
    ASSERT_EQ(longer.Count(), 400u);
    EXPECT_EQ(std::string(longer.Data(), longer.Data() + text.size()), text);
    for (size_t i = text.size(); i < 400; ++i)
        ASSERT_EQ(longer[i], 0);

    // A stream longer than the caller's size never writes past it.
    vecn<uint8_t> shorter;
    qzcompress::Inflate(stream.Data(), stream.Count(), shorter, 100, 0);
    ASSERT_EQ(shorter.Count(), 100u);
    EXPECT_EQ(std::string(shorter.Data(), shorter.Data() + 100), text.substr(0, 100));

    // A stream that ends early fails.
    vecn<uint8_t> cut;
    EXPECT_FALSE(qzcompress::Inflate(stream.Data(), stream.Count() - 3, cut, 0, 0));
    EXPECT_NE(Log().find("ERROR:  tinfl_decompress() failed with status "), std::string::npos);
}

TEST_F(Compress, OtherCodecIdGoesToInflateAndFails)
{
    const std::vector<uint8_t> data(2000, 1);
    vecn<uint8_t> block;
    ASSERT_TRUE(qzcompress::CompressLzham(data.data(), data.size(), block, 0));
    block[40] ^= 1;
    vecn<uint8_t> out;
    EXPECT_FALSE(qzcompress::Decompress(block.Data(), block.Count(), out, 0, 0));
    EXPECT_NE(Log().find("tinfl_decompress() failed with status"), std::string::npos);
}

TEST_F(Compress, DictionarySizeLimits)
{
    const std::vector<uint8_t> data(2000, 9);
    vecn<uint8_t> block;
    ASSERT_TRUE(qzcompress::CompressLzham(data.data(), data.size(), block, 1));
    vecn<uint8_t> out;

    block[48] = 30;
    EXPECT_FALSE(qzcompress::Decompress(block.Data(), block.Count(), out, 0, 0));
    EXPECT_EQ(Log().find("ERROR"), std::string::npos) << "a dictionary above 29 fails silently";

    block[48] = 14;
    EXPECT_FALSE(qzcompress::Decompress(block.Data(), block.Count(), out, 0, 0));
    EXPECT_NE(Log().find("ERROR:  (lzham_lib_decompress_init failed)\n"), std::string::npos);

    // The refused slot is usable again: every slot still decodes.
    block[48] = 21;
    for (uint32_t i = 0; i < 2 * qzcompress::kDecoderSlots; ++i) {
        ASSERT_TRUE(qzcompress::Decompress(block.Data(), block.Count(), out, 0, 0));
        ASSERT_EQ(out.Count(), data.size());
    }
}

TEST_F(Compress, HostileHeadersFailCleanly)
{
    const std::vector<uint8_t> data(5000, 3);
    vecn<uint8_t> block;
    ASSERT_TRUE(qzcompress::CompressLzham(data.data(), data.size(), block, 1));
    vecn<uint8_t> out;

    // An uncompressed size beyond 2^31 is refused before any allocation.
    vecn<uint8_t> huge = block;
    huge[8 + 4] = 0x01;  // 2^32 + 5000
    EXPECT_FALSE(qzcompress::Decompress(huge.Data(), huge.Count(), out, 0, 0));

    // A size that lies about the stream fails with the decoder's status.
    vecn<uint8_t> small = block;
    small[8] = 10;
    small[9] = 0;
    EXPECT_FALSE(qzcompress::Decompress(small.Data(), small.Count(), out, 0, 0));
    EXPECT_NE(Log().find("(lzham_lib_decompress failed with status "), std::string::npos);

    // Truncated stream, and an offset at or past the end.
    EXPECT_FALSE(qzcompress::Decompress(block.Data(), block.Count() - 5, out, 0, 0));
    EXPECT_FALSE(qzcompress::Decompress(block.Data(), block.Count(), out, 0, uint32_t(block.Count())));
    EXPECT_FALSE(qzcompress::Decompress(block.Data(), block.Count(), out, 0, 0xffffffffu));
}

}  // namespace
