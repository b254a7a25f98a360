// Checksum and status texts.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "codecs/lzham/lzham.h"

using namespace qzlzham;

TEST(LzhamStatus, Adler32KnownValues)
{
    const std::string wiki = "Wikipedia";
    EXPECT_EQ(Adler32(1, reinterpret_cast<const uint8_t*>(wiki.data()), wiki.size()), 0x11E60398u);
    // Empty input returns the start value unchanged.
    EXPECT_EQ(Adler32(1, nullptr, 0), 1u);
    // Long runs of 0xFF stress the deferred modulo; split and whole agree.
    std::vector<uint8_t> ff(100000, 0xFF);
    const uint32_t whole = Adler32(1, ff.data(), ff.size());
    // Feeding the first call's result back as the start value for the remaining bytes must give
    // the one-call checksum.
    EXPECT_EQ(Adler32(Adler32(1, ff.data(), 33333), ff.data() + 33333, ff.size() - 33333), whole);
    // Reference form reducing both sums modulo 65521 after every byte.
    uint32_t a = 1, b = 0;
    for (uint8_t v : ff) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    EXPECT_EQ(whole, (b << 16) | a);
}

TEST(LzhamStatus, EveryStatusHasItsOwnText)
{
    std::set<std::string> seen;
    // Walks every value between the first and last status, so the enum must stay contiguous; a
    // repeated text makes insert report false.
    for (int s = DECOMP_STATUS_NOT_FINISHED; s <= DECOMP_STATUS_FAILED_TRAILING_BYTES; ++s)
        EXPECT_TRUE(seen.insert(DecompressStatusString(static_cast<qzlzham_decompress_status>(s))).second) << s;
    EXPECT_STREQ(DecompressStatusString(DECOMP_STATUS_FAILED_BAD_ZLIB_HEADER), "bad zlib header");
    EXPECT_STREQ(DecompressStatusString(static_cast<qzlzham_decompress_status>(99)), "unknown status");
    seen.clear();
    for (int s = COMP_STATUS_NOT_FINISHED; s <= COMP_STATUS_INVALID_PARAMETER; ++s)
        EXPECT_TRUE(seen.insert(CompressStatusString(static_cast<qzlzham_compress_status>(s))).second) << s;
    // Both success codes sit at 3; callers such as the buffered drain loop treat lower values as
    // still in progress.
    EXPECT_EQ(static_cast<int>(DECOMP_STATUS_SUCCESS), 3);
    EXPECT_EQ(static_cast<int>(COMP_STATUS_SUCCESS), 3);
}
