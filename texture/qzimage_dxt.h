#pragma once
// Software decoders for the S3TC block formats (DXT1/BC1, DXT3/BC2,
// DXT5/BC3) as found in ".dds" textures. The colour decoders write R, G, B
// and leave alpha 0; the alpha decoders then fill only the alpha byte, so a
// DXT3/DXT5 texture decodes as colour followed by alpha over one output.
//
// Blocks run in rows of 4x4 pixels, left to right, top block row first; a
// row holds ceil(width/4) blocks. Sizes that are not multiples of 4 are
// allowed: the pixels of edge blocks that fall outside the image are
// dropped. Every decoder returns false, writing nothing, when `block_bytes`
// is shorter than the blocks the size needs, when width or height is 0, or
// when an input or output pointer is null. `rgba` must hold
// width x height x 4 bytes. Pure functions, safe on any thread.
#include <cstddef>
#include <cstdint>

// Bytes of one DXT1 block and of one DXT3/DXT5 block.
constexpr size_t kDxt1BlockBytes = 8;
constexpr size_t kDxt35BlockBytes = 16;

// Bytes of the blocks that cover width x height pixels (0 on overflow).
size_t DxtBlocksSize(uint32_t width, uint32_t height, size_t block_bytes);

// 8-byte DXT1 blocks: four-colour mode when c0 > c1, otherwise three
// colours plus black (the transparent entry of DXT1 with alpha, 0 in all four
// bytes here).
bool DecodeDxt1Blocks(const uint8_t* blocks, size_t block_bytes, uint32_t width, uint32_t height, uint8_t* rgba);

// The 1-bit alpha of 8-byte DXT1 blocks into the alpha bytes of `rgba`: 0
// for the transparent entry of three-colour mode (c0 <= c1, index 3), 255
// for every other texel.
bool DecodeDxt1AlphaBlocks(const uint8_t* blocks, size_t block_bytes, uint32_t width, uint32_t height, uint8_t* rgba);

// Whether any texel of width x height inside 8-byte DXT1 blocks is the
// transparent entry of three-colour mode. False on the decoders' bad
// arguments.
bool Dxt1BlocksHoldTransparency(const uint8_t* blocks, size_t block_bytes, uint32_t width, uint32_t height);

// The colour half (bytes 8-15) of 16-byte DXT3/DXT5 blocks, always in
// four-colour mode as those formats require.
bool DecodeDxt35ColorBlocks(const uint8_t* blocks, size_t block_bytes, uint32_t width, uint32_t height, uint8_t* rgba);

// The explicit 4-bit alpha half (bytes 0-7) of 16-byte DXT3 blocks into the
// alpha bytes of `rgba` (value x 17).
bool DecodeDxt3AlphaBlocks(const uint8_t* blocks, size_t block_bytes, uint32_t width, uint32_t height, uint8_t* rgba);

// The interpolated alpha half (bytes 0-7) of 16-byte DXT5 blocks into the
// alpha bytes of `rgba`: eight values when a0 > a1, else six values plus 0
// and 255; interpolants truncate.
bool DecodeDxt5AlphaBlocks(const uint8_t* blocks, size_t block_bytes, uint32_t width, uint32_t height, uint8_t* rgba);
