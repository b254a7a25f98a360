#pragma once
// Blowfish (16 rounds, 64-bit blocks, ECB) for the enciphered payloads of
// compressed property files and older node documents. Every call keys a fresh
// state on the stack, so any thread may call at any time.
//
// Byte order: the left half of a block is bytes 0-3 and the right half bytes
// 4-7, each a little-endian uint32 (the published vectors are big-endian:
// byte-swap both halves to compare).
#include <cstddef>
#include <cstdint>

#include "base/qzstring.h"
#include "base/vecn.h"

struct qzblfi {
    uint32_t p[18];
    uint32_t s[4][256];

    // Pads the buffer with zero bytes to a multiple of 8 and enciphers it in
    // place. The key's first 255 bytes are used; callers never pass an empty key.
    static void EncryptBuffer(vecn<uint8_t>& buffer, const qzstring8u& key);
    // Deciphers in place; a length that is not a multiple of 8 logs
    // "(wrong size for dc(%u)\n" and returns false without touching the bytes.
    // The encipherer's zero padding stays in the result.
    static bool DecryptBuffer(uint8_t* data, size_t length, const qzstring8u& key);

    // The standard key schedule over the initial tables.
    static void SetKey(qzblfi& state, const uint8_t* key, size_t key_length);
    static void EncryptBlock(const qzblfi& state, uint32_t& left, uint32_t& right);
    static void DecryptBlock(const qzblfi& state, uint32_t& left, uint32_t& right);
};
