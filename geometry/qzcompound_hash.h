#pragma once
// The compound hash of three 4-byte values that keys vertex cells of the
// welder and positions of the collision mesh. Its values are part of the
// behaviour (tests pin them), so the mixing constants never change.
#include <cstdint>

#include "base/qzhash.h"

// FNV-1a 64 over the four bytes of `bits`, least significant byte first.
constexpr uint64_t HashFourBytes(uint32_t bits)
{
    uint64_t h = kQzFnvOffsetBasis;
    for (int shift = 0; shift < 32; shift += 8) {
        h ^= (bits >> shift) & 0xFFu;
        h *= kQzFnvPrime;
    }
    return h;
}

// h = F(a) + 0x9e3779b9, then for b and c in turn
// h ^= F(v) + 0x9e3779b9 + (h << 6) + (h >> 2); unsigned 64-bit, wrapping.
constexpr uint64_t HashThreeValues(uint32_t a, uint32_t b, uint32_t c)
{
    constexpr uint64_t kGolden = 0x9e3779b9u;
    uint64_t h = HashFourBytes(a) + kGolden;
    h ^= HashFourBytes(b) + kGolden + (h << 6) + (h >> 2);
    h ^= HashFourBytes(c) + kGolden + (h << 6) + (h >> 2);
    return h;
}
