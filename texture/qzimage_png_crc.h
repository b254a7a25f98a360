#pragma once
// The CRC-32 of PNG chunks (the one zlib and gzip use). Internal to texture/.
#include <cstddef>
#include <cstdint>

namespace qzpng {

// `crc` carried on over n bytes, as libdeflate_crc32 and zlib's crc32 carry
// it (0 to start). `wide` false holds it to the path every processor takes,
// as on one without carry-less multiplies on 512-bit registers: tests reach
// both paths that way.
uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n, bool wide = true);

}  // namespace qzpng
