#pragma once
// SHA-1 (FIPS 180-1). The older node documents derive 64-bit ids from names
// with it; nothing here is used for security.
#include <cstddef>
#include <cstdint>

struct qzsha1 {
    uint32_t intermediate_hash[5];
    uint32_t length_low;  // message length in bits
    uint32_t length_high;
    int16_t block_index;
    uint8_t block[64];
    int32_t computed;
    int32_t corrupted;

    qzsha1() { Reset(); }

    void Reset();
    // Appends bytes; a message longer than 2^64 bits sets corrupted.
    void Input(const uint8_t* data, size_t length);
    // The 80-step compression of the pending block; resets the block index.
    void ProcessBlock();
    // Writes the 20-byte digest and returns 0, or returns the corrupted code
    // and writes nothing. The first call pads and finishes the message; later
    // calls write the same digest again.
    int GetDigest(uint8_t digest[20]);
};
