/*
 * Computes SHA-1 digests incrementally. Reset sets the standard starting state. Input gathers
 * bytes into a 64-byte block, compresses each full block with ProcessBlock, and keeps a 64-bit bit
 * count in two 32-bit halves. GetDigest pads and compresses the last block once, then reads the
 * five hash words out high byte first. After the first GetDigest, Input does nothing until Reset.
 * A length that overflows sets corrupted, which stops later input and makes GetDigest return the
 * code.
 */
#include "base/qzsha1.h"

#include <cstring>

namespace {

// Callers pass only n of 1, 5 and 30, so both shifts stay below the 32-bit word width.
constexpr uint32_t Rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

}  // namespace

void qzsha1::Reset()
{
    intermediate_hash[0] = 0x67452301u;
    intermediate_hash[1] = 0xEFCDAB89u;
    intermediate_hash[2] = 0x98BADCFEu;
    intermediate_hash[3] = 0x10325476u;
    intermediate_hash[4] = 0xC3D2E1F0u;
    length_low = 0;
    length_high = 0;
    block_index = 0;
    std::memset(block, 0, sizeof(block));
    computed = 0;
    corrupted = 0;
}

void qzsha1::Input(const uint8_t* data, size_t length)
{
    if (computed || corrupted)
        return;
    for (size_t i = 0; i < length; ++i) {
        block[block_index++] = data[i];
        // Each byte adds 8 bits to the low word. A wrap of the low word to 0 carries into the high
        // word, and a wrap of the high word too means the count left 64 bits.
        length_low += 8;
        if (length_low == 0) {
            ++length_high;
            if (length_high == 0)
                corrupted = 1;
        }
        // A full block is compressed at once, so block_index is always below 64 between calls.
        if (block_index == 64)
            ProcessBlock();
        if (corrupted)
            return;
    }
}

void qzsha1::ProcessBlock()
{
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = uint32_t(block[t * 4]) << 24 | uint32_t(block[t * 4 + 1]) << 16 | uint32_t(block[t * 4 + 2]) << 8 |
               uint32_t(block[t * 4 + 3]);
    // The 16 big-endian words of the block are expanded to the 80 words the rounds consume.
    for (int t = 16; t < 80; ++t)
        w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = intermediate_hash[0], b = intermediate_hash[1], c = intermediate_hash[2];
    uint32_t d = intermediate_hash[3], e = intermediate_hash[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const uint32_t temp = Rotl(a, 5) + f + e + w[t] + k;
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    }
    intermediate_hash[0] += a;
    intermediate_hash[1] += b;
    intermediate_hash[2] += c;
    intermediate_hash[3] += d;
    intermediate_hash[4] += e;
    block_index = 0;
}

int qzsha1::GetDigest(uint8_t digest[20])
{
    if (corrupted)
        return corrupted;
    if (!computed) {
        // Pad: 0x80, zeros, then the 64-bit bit length big-endian.
        block[block_index++] = 0x80;
        // With 56 or more bytes pending, the 0x80 leaves no room for the 8 length bytes at 56..63,
        // so this block is zero-filled and compressed and the length goes into a second block.
        // With 55 pending bytes, the 0x80 lands at 55 and everything fits in one block.
        if (block_index > 56) {
            while (block_index < 64)
                block[block_index++] = 0;
            ProcessBlock();
        }
        while (block_index < 56)
            block[block_index++] = 0;
        for (int i = 0; i < 4; ++i) {
            block[56 + i] = uint8_t(length_high >> (24 - 8 * i));
            block[60 + i] = uint8_t(length_low >> (24 - 8 * i));
        }
        ProcessBlock();
        // The computed flag set below keeps a later call from padding a second time; that call
        // only rereads the finished words.
        std::memset(block, 0, sizeof(block));
        length_low = 0;
        length_high = 0;
        computed = 1;
    }
    // Digest byte i is byte 3 - i % 4 of word i / 4, so each word comes out high byte first.
    for (int i = 0; i < 20; ++i)
        digest[i] = uint8_t(intermediate_hash[i >> 2] >> (8 * (3 - (i & 3))));
    return 0;
}
