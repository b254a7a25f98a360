// S3TC block decoding. Endpoints widen by bit replication and interpolants
// truncate, the convention of the common software decoders, so decoded
// textures match what the encoders of this project measured against.
#include "texture/qzimage_dxt.h"

#include <cstring>

namespace {

// Blocks are 4x4 texels: this sets both the block counts (rounded up) and the bit position of each
// texel's index inside a block.
constexpr uint32_t kBlockSide = 4;
constexpr size_t kColorHalfOffset = 8;    // colour block inside a DXT3/DXT5 block
// 17 is 255/15, so the sixteen 4-bit steps spread evenly over 0..255: for example 8 becomes 136.
constexpr uint32_t kDxt3AlphaScale = 17;  // 4-bit alpha to 8 bits: 0xF -> 0xFF

uint32_t ReadLe16(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
// Little-endian: the lower 16 bits come from the first two bytes.
uint32_t ReadLe32(const uint8_t* p)
{
    return ReadLe16(p) | ReadLe16(p + 2) << 16;
}

// Bit replication copies each channel's top bits into its freed low bits, so 0 stays 0 and the
// maximum becomes 255. For example, r5 = 16 gives 128 | 4 = 132. Alpha is left 0 for the alpha
// decoders to fill.
void Widen565(uint32_t c, uint8_t* out)
{
    const uint32_t r5 = (c >> 11) & 31, g6 = (c >> 5) & 63, b5 = c & 31;
    out[0] = uint8_t((r5 << 3) | (r5 >> 2));
    out[1] = uint8_t((g6 << 2) | (g6 >> 4));
    out[2] = uint8_t((b5 << 3) | (b5 >> 2));
    out[3] = 0;
}

// The four RGBA palette entries of one colour block.
void ColorPalette(const uint8_t* block, bool allow_three_color, uint8_t palette[4][4])
{
    // The endpoints are compared as raw 16-bit values, not widened ones, to choose the block's
    // mode.
    const uint32_t c0 = ReadLe16(block), c1 = ReadLe16(block + 2);
    Widen565(c0, palette[0]);
    Widen565(c1, palette[1]);
    // Four-colour mode puts the two middle entries at 1/3 and 2/3 and truncates them: endpoints
    // 255 and 0 give 170 and 85. DXT3/DXT5 pass false, so they always take this branch.
    if (!allow_three_color || c0 > c1) {
        for (int ch = 0; ch < 3; ++ch) {
            palette[2][ch] = uint8_t((2 * palette[0][ch] + palette[1][ch]) / 3);
            palette[3][ch] = uint8_t((palette[0][ch] + 2 * palette[1][ch]) / 3);
        }
    } else {
        // Three-colour mode has a truncated midpoint (255 and 0 give 127) and black as index 3.
        // IsTransparent reports that black entry as transparent.
        for (int ch = 0; ch < 3; ++ch) {
            palette[2][ch] = uint8_t((palette[0][ch] + palette[1][ch]) / 2);
            palette[3][ch] = 0;
        }
    }
    // With these two lines and Widen565, every palette entry has alpha 0.
    palette[2][3] = 0;
    palette[3][3] = 0;
}

bool CheckArguments(const uint8_t* blocks, size_t block_bytes, uint32_t width, uint32_t height, const uint8_t* rgba,
                    size_t block_size)
{
    // A zero size or a null pointer is rejected before any block is read.
    if (!blocks || !rgba || width == 0 || height == 0)
        return false;
    // need is 0 only when DxtBlocksSize overflowed (or the block size is 0), since width and
    // height are nonzero here.
    const size_t need = DxtBlocksSize(width, height, block_size);
    return need != 0 && block_bytes >= need;
}

// Calls fn(block pointer, x0, y0, columns, rows) for every block; columns and
// rows are cut at the image border.
template <typename Fn>
void ForEachBlock(const uint8_t* blocks, uint32_t width, uint32_t height, size_t block_size, Fn fn)
{
    // This is a ceiling division: a width of 5 needs 2 block columns.
    const uint32_t blocks_x = (width + kBlockSide - 1) / kBlockSide;
    const uint32_t blocks_y = (height + kBlockSide - 1) / kBlockSide;
    for (uint32_t by = 0; by < blocks_y; ++by) {
        for (uint32_t bx = 0; bx < blocks_x; ++bx) {
            // Blocks are stored row-major. The offset is computed in size_t so that large images
            // do not wrap in 32 bits.
            const uint8_t* block = blocks + (size_t(by) * blocks_x + bx) * block_size;
            const uint32_t x0 = bx * kBlockSide, y0 = by * kBlockSide;
            // Edge blocks are clipped: with width 5, the second block column has x0 = 4 and only 1
            // column.
            const uint32_t cols = width - x0 < kBlockSide ? width - x0 : kBlockSide;
            const uint32_t rows = height - y0 < kBlockSide ? height - y0 : kBlockSide;
            fn(block, x0, y0, cols, rows);
        }
    }
}

bool DecodeColor(const uint8_t* blocks, size_t block_bytes, uint32_t width, uint32_t height, uint8_t* rgba,
                 size_t block_size, size_t color_offset, bool allow_three_color)
{
    if (!CheckArguments(blocks, block_bytes, width, height, rgba, block_size))
        return false;
    ForEachBlock(blocks, width, height, block_size,
                 [&](const uint8_t* block, uint32_t x0, uint32_t y0, uint32_t cols, uint32_t rows) {
                     const uint8_t* color = block + color_offset;
                     uint8_t palette[4][4];
                     ColorPalette(color, allow_three_color, palette);
                     // Each texel has 2 bits, row-major inside the block with the lowest bits
                     // first: texel (1,2) uses bits 18-19.
                     const uint32_t indices = ReadLe32(color + 4);
                     for (uint32_t y = 0; y < rows; ++y) {
                         for (uint32_t x = 0; x < cols; ++x) {
                             const uint32_t code = (indices >> (2 * (kBlockSide * y + x))) & 3;
                             uint8_t* out = rgba + ((size_t(y0 + y) * width) + x0 + x) * 4;
                             // All four bytes are copied, so the output's alpha is 0 here.
                             std::memcpy(out, palette[code], 4);
                         }
                     }
                 });
    return true;
}

// Calls fn(block, x, y, code) for every texel of 8-byte DXT1 blocks inside
// the image, with its 2-bit colour index.
template <typename Fn>
void ForEachTexelCode(const uint8_t* blocks, uint32_t width, uint32_t height, Fn fn)
{
    // Only 8-byte DXT1 blocks are walked; their 2-bit indices sit in bytes 4-7.
    ForEachBlock(blocks, width, height, kDxt1BlockBytes,
                 [&](const uint8_t* block, uint32_t x0, uint32_t y0, uint32_t cols, uint32_t rows) {
                     const uint32_t indices = ReadLe32(block + 4);
                     for (uint32_t y = 0; y < rows; ++y) {
                         for (uint32_t x = 0; x < cols; ++x)
                             fn(block, x0 + x, y0 + y, (indices >> (2 * (kBlockSide * y + x))) & 3);
                     }
                 });
}

// The fourth entry of a three-colour DXT1 block is its transparent one.
bool IsTransparent(const uint8_t* block, uint32_t code)
{
    // c0 <= c1 is the same raw comparison that selects three-colour mode in ColorPalette, so only
    // index 3 of such a block counts.
    return code == 3 && ReadLe16(block) <= ReadLe16(block + 2);
}

}  // namespace

size_t DxtBlocksSize(uint32_t width, uint32_t height, size_t block_bytes)
{
    // The sum is done in 64 bits so that a width near UINT32_MAX does not wrap when 3 is added.
    const uint64_t blocks_x = (uint64_t(width) + kBlockSide - 1) / kBlockSide;
    const uint64_t blocks_y = (uint64_t(height) + kBlockSide - 1) / kBlockSide;
    const uint64_t count = blocks_x * blocks_y;  // at most 2^60, fits
    // A product above SIZE_MAX is reported as 0, which CheckArguments treats as a failure.
    if (block_bytes != 0 && count > SIZE_MAX / block_bytes)
        return 0;
    return size_t(count * block_bytes);
}

bool DecodeDxt1Blocks(const uint8_t* blocks, size_t block_bytes, uint32_t width, uint32_t height, uint8_t* rgba)
{
    // The colour half is at offset 0, and three-colour mode is allowed.
    return DecodeColor(blocks, block_bytes, width, height, rgba, kDxt1BlockBytes, 0, true);
}

bool DecodeDxt1AlphaBlocks(const uint8_t* blocks, size_t block_bytes, uint32_t width, uint32_t height, uint8_t* rgba)
{
    // Only alpha bytes are written: when run after DecodeDxt1Blocks, the colour stays and the
    // alpha of 0 left by the colour decoder is replaced.
    if (!CheckArguments(blocks, block_bytes, width, height, rgba, kDxt1BlockBytes))
        return false;
    ForEachTexelCode(blocks, width, height, [&](const uint8_t* block, uint32_t x, uint32_t y, uint32_t code) {
        rgba[(size_t(y) * width + x) * 4 + 3] = IsTransparent(block, code) ? 0 : 255;
    });
    return true;
}

bool Dxt1BlocksHoldTransparency(const uint8_t* blocks, size_t block_bytes, uint32_t width, uint32_t height)
{
    // Any non-null pointer stands for the output the check does not write.
    if (!CheckArguments(blocks, block_bytes, width, height, blocks, kDxt1BlockBytes))
        return false;
    // Every texel is still visited once found is true; the || only skips further IsTransparent
    // calls.
    bool found = false;
    ForEachTexelCode(blocks, width, height, [&](const uint8_t* block, uint32_t, uint32_t, uint32_t code) {
        found = found || IsTransparent(block, code);
    });
    return found;
}

bool DecodeDxt35ColorBlocks(const uint8_t* blocks, size_t block_bytes, uint32_t width, uint32_t height, uint8_t* rgba)
{
    // The colour half starts at byte 8, and four-colour mode is forced whatever the order of c0
    // and c1.
    return DecodeColor(blocks, block_bytes, width, height, rgba, kDxt35BlockBytes, kColorHalfOffset, false);
}

bool DecodeDxt3AlphaBlocks(const uint8_t* blocks, size_t block_bytes, uint32_t width, uint32_t height, uint8_t* rgba)
{
    if (!CheckArguments(blocks, block_bytes, width, height, rgba, kDxt35BlockBytes))
        return false;
    ForEachBlock(blocks, width, height, kDxt35BlockBytes,
                 [&](const uint8_t* block, uint32_t x0, uint32_t y0, uint32_t cols, uint32_t rows) {
                     for (uint32_t y = 0; y < rows; ++y) {
                         // Two bytes per row, four 4-bit values, low nibble first.
                         const uint32_t row_bits = ReadLe16(block + 2 * y);
                         for (uint32_t x = 0; x < cols; ++x) {
                             // Nibble x of the row sits at bits 4x: row bytes 0x21 0x43 read as
                             // 0x4321, giving alpha 1 at x = 0 and 4 at x = 3.
                             const uint32_t a4 = (row_bits >> (4 * x)) & 15;
                             rgba[((size_t(y0 + y) * width) + x0 + x) * 4 + 3] = uint8_t(a4 * kDxt3AlphaScale);
                         }
                     }
                 });
    return true;
}

bool DecodeDxt5AlphaBlocks(const uint8_t* blocks, size_t block_bytes, uint32_t width, uint32_t height, uint8_t* rgba)
{
    if (!CheckArguments(blocks, block_bytes, width, height, rgba, kDxt35BlockBytes))
        return false;
    ForEachBlock(blocks, width, height, kDxt35BlockBytes,
                 [&](const uint8_t* block, uint32_t x0, uint32_t y0, uint32_t cols, uint32_t rows) {
                     // The two reference alphas are the first two bytes.
                     const uint32_t a0 = block[0], a1 = block[1];
                     uint8_t palette[8];
                     palette[0] = uint8_t(a0);
                     palette[1] = uint8_t(a1);
                     // Eight-value mode has six truncated interpolants: a0 = 255 and a1 = 0 give
                     // 218 for palette[2] (6*255/7).
                     if (a0 > a1) {
                         for (uint32_t i = 1; i < 7; ++i)
                             palette[i + 1] = uint8_t(((7 - i) * a0 + i * a1) / 7);
                     } else {
                         // Six-value mode: a0 = 0 and a1 = 255 give 51 for palette[2], and the two
                         // last entries are fixed at 0 and 255.
                         for (uint32_t i = 1; i < 5; ++i)
                             palette[i + 1] = uint8_t(((5 - i) * a0 + i * a1) / 5);
                         palette[6] = 0;
                         palette[7] = 255;
                     }
                     // Bytes 2-7 form 48 bits of 3-bit codes, byte 2 lowest.
                     uint64_t bits = 0;
                     for (int i = 5; i >= 0; --i)
                         bits = (bits << 8) | block[2 + i];
                     for (uint32_t y = 0; y < rows; ++y) {
                         for (uint32_t x = 0; x < cols; ++x) {
                             // Texel (x,y) uses bits 3*(4y+x): texel (3,3) reads bits 45-47.
                             const uint32_t code = uint32_t(bits >> (3 * (kBlockSide * y + x))) & 7;
                             // Only the alpha byte is written, so the colour decoded before stays.
                             rgba[((size_t(y0 + y) * width) + x0 + x) * 4 + 3] = palette[code];
                         }
                     }
                 });
    return true;
}
