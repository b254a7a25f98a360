/*
 * Tests the qzblfi Blowfish cipher through its block interface and its buffer interface. Block
 * tests set a key with SetKey, then run EncryptBlock and DecryptBlock on two 32-bit halves and
 * compare them with fixed vectors. Buffer tests check that each half is read little-endian, that
 * input is padded with zeros to a multiple of 8, and that a buffer of any other size is refused
 * unchanged with a log line. A last test shows that key bytes past the first 255 make no
 * difference.
 */
#include "base/qzblfi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/runtime_logfile.h"

namespace {

struct Vector {
    // Key, plaintext and ciphertext, each held as one 64-bit number.
    uint64_t key, plain, cipher;
};

// Published Blowfish vectors (big-endian halves).
const Vector kVectors[] = {
    {0x0000000000000000ull, 0x0000000000000000ull, 0x4EF997456198DD78ull},
    {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0x51866FD5B85ECB8Aull},
    {0x3000000000000000ull, 0x1000000000000001ull, 0x7D856F9A613063F2ull},
    {0x1111111111111111ull, 0x1111111111111111ull, 0x2466DD878B963C9Dull},
    {0x0123456789ABCDEFull, 0x1111111111111111ull, 0x61F9C3802281B096ull},
    {0xFEDCBA9876543210ull, 0x0123456789ABCDEFull, 0x0ACEAB0FC6A0A28Dull},
};

TEST(Blowfish, PublishedVectorsThroughBlocks)
{
    for (const Vector& v : kVectors) {
        uint8_t key[8];
        // The key bytes are taken most significant first, in the order the vectors are written.
        for (int i = 0; i < 8; ++i)
            key[i] = uint8_t(v.key >> (56 - 8 * i));
        qzblfi st;
        qzblfi::SetKey(st, key, 8);
        // The high 32 bits are the left half and the low 32 bits the right half.
        uint32_t l = uint32_t(v.plain >> 32), r = uint32_t(v.plain);
        qzblfi::EncryptBlock(st, l, r);
        EXPECT_EQ((uint64_t(l) << 32) | r, v.cipher) << std::hex << v.key;
        // Decrypting in place with the same key state must give back the plaintext halves.
        qzblfi::DecryptBlock(st, l, r);
        EXPECT_EQ((uint64_t(l) << 32) | r, v.plain);
    }
}

TEST(Blowfish, BuffersUseLittleEndianHalves)
{
    // The buffer form reads each half little-endian: the published cipher of
    // a block appears after both halves are byte-swapped on the way in and out.
    const Vector& v = kVectors[4];
    std::string key_bytes;
    for (int i = 0; i < 8; ++i)
        key_bytes.push_back(char(v.key >> (56 - 8 * i)));
    const qzstring8u key(key_bytes.size(), key_bytes.data());

    vecn<uint8_t> buffer;
    // Each half stored little-endian, i.e. byte-swapped against the published form.
    uint8_t plain[8];
    // Byte i of each half takes bits 8*i upward, so the low byte comes first.
    for (int i = 0; i < 4; ++i) {
        plain[i] = uint8_t(v.plain >> (32 + 8 * i));
        plain[4 + i] = uint8_t(v.plain >> (8 * i));
    }
    buffer.Append(plain, 8);
    qzblfi::EncryptBuffer(buffer, key);
    ASSERT_EQ(buffer.Count(), 8u);
    uint64_t cipher = 0;
    // The output is read back with the same little-endian rule, so it can be compared with the
    // vector's big-endian value.
    for (int i = 0; i < 4; ++i)
        cipher |= uint64_t(buffer[i]) << (32 + 8 * i) | uint64_t(buffer[4 + i]) << (8 * i);
    EXPECT_EQ(cipher, v.cipher);
}

TEST(Blowfish, PaddingAndRoundTrip)
{
    const qzstring8u key("a key of the test");
    vecn<uint8_t> buffer;
    const char* text = "thirteen byte";
    buffer.Append(reinterpret_cast<const uint8_t*>(text), 13);
    qzblfi::EncryptBuffer(buffer, key);
    // Thirteen bytes are padded up to the next multiple of 8, which is 16; the three zero bytes
    // survive decryption.
    ASSERT_EQ(buffer.Count(), 16u);
    EXPECT_NE(std::memcmp(buffer.Data(), text, 13), 0);
    ASSERT_TRUE(qzblfi::DecryptBuffer(buffer.Data(), buffer.Count(), key));
    EXPECT_EQ(std::memcmp(buffer.Data(), text, 13), 0);
    EXPECT_EQ(buffer[13], 0);
    EXPECT_EQ(buffer[14], 0);
    EXPECT_EQ(buffer[15], 0);

    // A multiple of 8 gets no padding.
    vecn<uint8_t> exact;
    // Sixteen bytes, each of value 7.
    exact.Assign(16, 7);
    qzblfi::EncryptBuffer(exact, key);
    EXPECT_EQ(exact.Count(), 16u);
}

TEST(Blowfish, WrongSizeFailsUntouched)
{
    // A fresh log file, so the search below sees only this test's lines.
    const std::string log = qztest::UseFreshLogFile("blowfish");
    uint8_t data[12];
    for (int i = 0; i < 12; ++i)
        data[i] = uint8_t(i);
    // Twelve is not a multiple of 8, so decryption fails, leaves every byte as it was and logs the
    // size.
    EXPECT_FALSE(qzblfi::DecryptBuffer(data, 12, qzstring8u("k")));
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(data[i], i);
    EXPECT_NE(qztest::ReadText(log).find("ERROR:  (wrong size for dc(12)\n"), std::string::npos)
        << qztest::ReadText(log);
}

TEST(Blowfish, OnlyTheFirst255KeyBytesCount)
{
    // b differs from a only at index 280 and c only at index 10. Equal output for a and b, and
    // different output for a and c, shows that bytes beyond the first 255 of the key have no
    // effect.
    std::string a(300, 'x'), b(300, 'x');
    b[280] = 'y';
    std::string c = a;
    c[10] = 'y';
    auto encipher = [](const std::string& k) {
        vecn<uint8_t> buf;
        buf.Assign(8, 0x5a);
        qzblfi::EncryptBuffer(buf, qzstring8u(k.size(), k.data()));
        return std::string(buf.Data(), buf.Data() + 8);
    };
    EXPECT_EQ(encipher(a), encipher(b));
    EXPECT_NE(encipher(a), encipher(c));
}

}  // namespace
