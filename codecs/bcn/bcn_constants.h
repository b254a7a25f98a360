#pragma once
// Layout constants of the BC1, BC3, BC4 and BC5 block formats.
#include <cstdint>

namespace qzbcn {

constexpr uint32_t kBlockDim = 4;             // a block is 4 x 4 texels
constexpr uint32_t kBlockTexels = 16;         // texels of one block, row-major
constexpr uint32_t kAllTexelsMask = 0xFFFFu;  // every texel of a block inside the image
constexpr uint32_t kColourBlockBytes = 8;     // BC1 block / BC3 colour half
constexpr uint32_t kChannelBlockBytes = 8;    // BC4 block / BC3 alpha half / BC5 half
constexpr uint32_t kSmallBlockBytes = 8;      // BC1 and BC4 blocks
constexpr uint32_t kLargeBlockBytes = 16;     // BC3 and BC5 blocks

// Colour block: two little-endian R5G6B5 words, then 2 bits a texel
// (texel 0 in the lowest bits of byte 4).
constexpr uint32_t kRedBits = 5;
constexpr uint32_t kGreenBits = 6;
constexpr uint32_t kBlueBits = 5;
constexpr uint32_t kRedShift = 11;
constexpr uint32_t kGreenShift = 5;
constexpr uint32_t kColourIndexOffset = 4;  // byte where the 2-bit codes start

// Channel block: two endpoint bytes, then 3 bits a texel as a 48-bit
// little-endian number. endpoint0 > endpoint1 selects the 8-value palette,
// otherwise the 6-value palette with 0 and 255 at codes 6 and 7.
constexpr uint32_t kChannelIndexOffset = 2;  // byte where the 3-bit codes start
constexpr uint32_t kChannelIndexBytes = 6;

}  // namespace qzbcn
