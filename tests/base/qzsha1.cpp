/*
 * Checks qzsha1 against known digests. Digest feeds a message through Input one or more times,
 * fetches the 20-byte digest and prints it as lowercase hex. Other tests cover the padding
 * boundary, input given one byte at a time, fetching the digest twice, and a context whose
 * corrupted field is set.
 */
#include "base/qzsha1.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Hex(const uint8_t* d, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // High nibble first, so the byte 0xa9 prints as "a9".
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

std::string Digest(const std::string& message, size_t repeat = 1)
{
    qzsha1 sha;
    for (size_t i = 0; i < repeat; ++i)
        sha.Input(reinterpret_cast<const uint8_t*>(message.data()), message.size());
    uint8_t d[20];
    EXPECT_EQ(sha.GetDigest(d), 0);
    return Hex(d, 20);
}

TEST(Sha1, PublishedVectors)
{
    EXPECT_EQ(Digest("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A million single-byte Input calls run through many full blocks.
    EXPECT_EQ(Digest("a", 1000000), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(Digest("0123456701234567012345670123456701234567012345670123456701234567", 10),
              "dea356a2cddd90c7a7ecedc5ebb563934f460452");
    EXPECT_EQ(Digest(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1, PaddingNeedsAnExtraBlockFrom56PendingBytes)
{
    // 55 bytes fit the length into the same block, 56 need a second one.
    EXPECT_EQ(Digest(std::string(55, 'a')), "c1c8bbdc22796e28c0e15163d20899b65621d65a");
    // 55 + 1 padding byte + 8 length bytes is exactly 64, while 56 + 1 + 8 is 65, which spills
    // into a second block.
    EXPECT_EQ(Digest(std::string(56, 'a')), "c2db330f6083854c99d4b5bfb6e8f29f201be699");
}

TEST(Sha1, IncrementalInputAndRepeatedDigest)
{
    const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    qzsha1 sha;
    for (char c : text)
        sha.Input(reinterpret_cast<const uint8_t*>(&c), 1);
    uint8_t first[20], second[20];
    ASSERT_EQ(sha.GetDigest(first), 0);
    // A second GetDigest returns the same digest, so finishing once does not change the result.
    ASSERT_EQ(sha.GetDigest(second), 0);
    EXPECT_EQ(Hex(first, 20), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(Hex(second, 20), Hex(first, 20));
}

TEST(Sha1, CorruptedContextWritesNothing)
{
    qzsha1 sha;
    sha.corrupted = 3;
    uint8_t d[20] = {};
    // A nonzero corrupted value is returned as it is, and no digest byte is written.
    EXPECT_EQ(sha.GetDigest(d), 3);
    for (uint8_t b : d)
        EXPECT_EQ(b, 0);
}

}  // namespace
