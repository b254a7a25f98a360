#include "base/qzcompress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <sys/mman.h>
#include <zlib.h>

#include "base/qzmemory_budget.h"
#include "tests/support/little_memory.h"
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

// Sizes declared beside a stream are claims: a tiny stream in a padded
// block that declares gigabytes is refused, without memory made for the
// claim first, and a short stream is completed with zeros only as far as
// its own bytes could have reached.
TEST_F(Compress, DeclaredSizesAreHeldToTheStreamsOwnBytes)
{
    const std::string text = "a tiny stream, a tiny stream, a tiny stream";
    vecn<uint8_t> tiny;
    ASSERT_TRUE(qzcompress::Deflate(reinterpret_cast<const uint8_t*>(text.data()), text.size(), tiny, 3));
    const uint64_t stream_bytes = tiny.Count();
    vecn<uint8_t> padded = tiny;
    padded.Resize(padded.Count() + (uint64_t(4) << 20), 0);  // 4 MB a padded block could "hold" 4 GB

    const std::vector<uint8_t> five_thousand(5000, 3);
    vecn<uint8_t> lzham;
    ASSERT_TRUE(qzcompress::CompressLzham(five_thousand.data(), five_thousand.size(), lzham, 1));
    const auto with_declared = [&](uint64_t size) {
        vecn<uint8_t> block = lzham;
        for (int i = 0; i < 8; ++i)
            block[8 + i] = uint8_t(size >> (8 * i));
        block.Resize(block.Count() + (uint64_t(1) << 20), 0);
        return block;
    };
    const vecn<uint8_t> lzham_2g = with_declared(uint64_t(1) << 31);
    const vecn<uint8_t> lzham_more = with_declared(6000);

    const struct {
        const char* name;
        const vecn<uint8_t>& block;
        uint32_t expected;
        bool complete_short;
        bool ok;
        uint64_t count;  // when ok
    } rows[] = {
        {"zlib, 0xFFFFFFF0 declared (above the cap)", padded, 0xFFFFFFF0u, true, false, 0},
        {"zlib, 2 GB declared in a padded block", padded, uint32_t(1) << 31, true, false, 0},
        {"zlib, just beyond the stream's bound", padded, uint32_t((stream_bytes + 2) * 1032), true, false, 0},
        {"zlib, within the stream's bound", padded, uint32_t(stream_bytes * 1032), true, true, stream_bytes * 1032},
        {"zlib, short stream not completed", padded, uint32_t(1) << 31, false, true, text.size()},
        {"LZHAM, 2 GB declared for 5000 bytes", lzham_2g, 0, true, false, 0},
        {"LZHAM, 2 GB declared, short stream not completed", lzham_2g, 0, false, true, 5000},
        {"LZHAM, 6000 declared for 5000 bytes", lzham_more, 0, true, true, 6000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        vecn<uint8_t> out;
        const bool ok =
            qzcompress::Decompress(row.block.Data(), row.block.Count(), out, row.expected, 0, row.complete_short);
        EXPECT_EQ(ok, row.ok);
        EXPECT_LT(out.Capacity(), uint64_t(64) << 20) << "memory made for a claimed size";
        if (!ok || !row.ok)
            continue;
        ASSERT_EQ(out.Count(), row.count);
        const uint64_t real = row.block.Data() == lzham_2g.Data() || row.block.Data() == lzham_more.Data()
                                  ? five_thousand.size()
                                  : text.size();
        for (uint64_t i = real; i < out.Count(); ++i)
            ASSERT_EQ(out[i], 0) << i;
        EXPECT_EQ(out[0], row.block.Data() == padded.Data() ? uint8_t('a') : uint8_t(3));
    }
    EXPECT_NE(Log().find("ERROR:  tinfl_decompress() failed with status "), std::string::npos);
    EXPECT_NE(Log().find("ERROR:  (lzham_lib_decompress failed with status "), std::string::npos);
}

// An LZHAM block far smaller than what it decodes to: the output grows past
// its first room and the bytes come out whole.
TEST_F(Compress, LzhamOutputGrowsToTheDeclaredSize)
{
    std::vector<uint8_t> data(uint64_t(24) << 20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t((i >> 12) * 7 + (i % 3));
    vecn<uint8_t> block;
    ASSERT_TRUE(qzcompress::CompressLzham(data.data(), data.size(), block, 0));
    ASSERT_LT(block.Count() * 16, data.size()) << "the case needs a block below its first room";
    vecn<uint8_t> out;
    ASSERT_TRUE(qzcompress::Decompress(block.Data(), block.Count(), out, 0, 0));
    ASSERT_EQ(out.Count(), data.size());
    EXPECT_EQ(std::memcmp(out.Data(), data.data(), data.size()), 0);
}

// A caller's check sees the first decoded bytes once, before the output
// grows past its first room; refused, they end the decoding there, without
// a message of the decoder's own, so that content which begins no document
// is never decoded whole. Accepted, or for content within the first room
// (never shown), the decoding goes on as without a check.
TEST_F(Compress, RefusedFirstBytesEndTheDecoding)
{
    const uint64_t kZeros = uint64_t(64) << 20;
    const std::vector<uint8_t> zlib_zeros = qztest::ZerosAsZlib(kZeros);
    const std::vector<uint8_t> zeros(kZeros, 0);
    vecn<uint8_t> lzham_zeros;
    ASSERT_TRUE(qzcompress::CompressLzham(zeros.data(), zeros.size(), lzham_zeros, 0));
    const uint8_t text[] = "short";
    vecn<uint8_t> lzham_short;
    ASSERT_TRUE(qzcompress::CompressLzham(text, 5, lzham_short, 0));
    vecn<uint8_t> zlib_short;
    const std::vector<uint8_t> spaces(200, ' ');
    ASSERT_TRUE(qzcompress::Deflate(spaces.data(), spaces.size(), zlib_short, 3));

    struct seen {
        uint32_t calls = 0;
        size_t length = 0;
        bool verdict = false;
    };
    const auto judge = [](void* context, const uint8_t*, size_t length) {
        seen& s = *static_cast<seen*>(context);
        ++s.calls;
        s.length = length;
        return s.verdict;
    };
    const struct {
        const char* name;
        const uint8_t* block;
        size_t length;
        uint32_t expected_size;
        uint64_t content;
        bool shown;
    } rows[] = {
        {"zlib, declared", zlib_zeros.data(), zlib_zeros.size(), uint32_t(kZeros), kZeros, true},
        {"zlib, undeclared", zlib_zeros.data(), zlib_zeros.size(), 0, kZeros, true},
        {"lzham", lzham_zeros.Data(), lzham_zeros.Count(), 0, kZeros, true},
        {"zlib, within the first room", zlib_short.Data(), zlib_short.Count(), 0, 200, false},
        {"lzham, within the first room", lzham_short.Data(), lzham_short.Count(), 0, 5, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const bool verdict : {false, true}) {
            seen s;
            s.verdict = verdict;
            qzcompress_content_check check;
            check.bytes = 32;
            check.accept = judge;
            check.context = &s;
            vecn<uint8_t> out;
            const bool whole = verdict || !row.shown;
            EXPECT_EQ(qzcompress::Decompress(row.block, row.length, out, row.expected_size, 0, true, &check), whole);
            EXPECT_EQ(check.refused, !whole);
            EXPECT_EQ(s.calls, row.shown ? 1u : 0u);
            EXPECT_EQ(s.length, row.shown ? 32u : 0u);
            if (whole)
                EXPECT_EQ(out.Count(), row.content);
            else
                EXPECT_LE(out.Capacity(), kZeros / 8);  // stopped at its first room, far from the whole
        }
    }
    EXPECT_EQ(Log(), "<missing>");
}

// An input longer than any block is decoded back to is refused before a
// byte of it is read, by both codecs, with a line naming the limit: the
// block would be written only for every reader to refuse it. The input is
// untouched zero pages, so the refusal costs nothing.
TEST_F(Compress, InputsLongerThanAreReadBackAreNotCompressed)
{
    const size_t length = size_t(qzcompress::kMaxDecodedSize) + 1;
    void* pages = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    const uint8_t* input = static_cast<const uint8_t*>(pages);
    vecn<uint8_t> out;
    EXPECT_FALSE(qzcompress::CompressLzham(input, length, out, 3));
    EXPECT_EQ(out.Count(), 0u);
    EXPECT_FALSE(qzcompress::Deflate(input, length, out, 3));
    EXPECT_EQ(out.Count(), 0u);
    munmap(pages, length);
    const std::string line = "(2147483649 bytes not compressed: a block is read back up to 2147483648 bytes)\n";
    const std::string log = Log();
    const size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(line, first + 1), std::string::npos) << log;
}

// Real content that memory cannot hold fails the decode, noted as an
// allocation failure for the job, instead of ending the process.
TEST(CompressMemory, ContentBeyondMemoryFailsTheCallNotTheProcess)
{
    if (qztest::kAllocatorEndsOnFailure)
        GTEST_SKIP() << "a sanitizer's allocator ends the process where malloc would return null";
    // 256 MB of zeros as a zlib stream of a few hundred kilobytes.
    const std::vector<uint8_t> stream = qztest::ZerosAsZlib(uint64_t(256) << 20);
    ASSERT_FALSE(stream.empty());

    EXPECT_EXIT(qztest::ExitWithLittleMemory(uint64_t(64) << 20,
                                             [&] {
                                                 ClearAllocationFailure();
                                                 vecn<uint8_t> out;
                                                 const bool ok =
                                                     qzcompress::Inflate(stream.data(), stream.size(), out, 0, 0);
                                                 return !ok && AllocationFailed() ? 7 : 1;
                                             }),
                ::testing::ExitedWithCode(7), "");
}

}  // namespace
