// Level encoding: checks the source description, walks the 4x4 blocks, reads
// each block's texels in the source's byte order and hands them to the block
// encoders. Texels past the right or bottom edge repeat the nearest edge
// texel and are left out of the fit (see bcn_block.h).
#include "codecs/bcn/bcn.h"

#include <algorithm>
#include <new>

#include "codecs/bcn/bcn_block.h"
#include "codecs/bcn/bcn_constants.h"

namespace qzbcn {
namespace {

// Sixteen RGBA texels of one block in row-major order (texel t at y * 4 + x). Bit t of valid is
// set only when that texel lies inside the image, so the encoders leave clamped copies out of the
// fit.
struct BlockTexels {
    uint8_t rgba[16][4];
    uint32_t valid;
};

// Byte offsets of red, green, blue and alpha in a source pixel; -1 where the
// format has no such channel.
struct ChannelLayout {
    int offset[4];
};

// The offsets must match the template arguments in ReadInterior. For example, BGR8 puts red at
// byte 2 and blue at byte 0. An unlisted format gets all -1, which ReadBlock would read as black
// with alpha 255.
ChannelLayout LayoutOf(SourceFormat format)
{
    switch (format) {
        case SourceFormat::kR8:
            return {{0, -1, -1, -1}};
        case SourceFormat::kRG8:
            return {{0, 1, -1, -1}};
        case SourceFormat::kBGR8:
            return {{2, 1, 0, -1}};
        case SourceFormat::kRGBA8:
            return {{0, 1, 2, 3}};
        case SourceFormat::kRGB8:
            return {{0, 1, 2, -1}};
        case SourceFormat::kGR8:
            return {{1, 0, -1, -1}};
    }
    return {{-1, -1, -1, -1}};
}

// This relies on BlockBytes returning 0 for any value outside the four listed formats.
bool KnownBlockFormat(BlockFormat format)
{
    return BlockBytes(format) != 0;
}

// This path handles blocks that cross the right or bottom edge. Out-of-range coordinates are
// clamped to the last column or row, so reads stay inside the checked buffer. For example, with
// width 6 and bx 1, source columns 4..7 become 4, 5, 5, 5, and only texels x = 0 and 1 get valid
// bits.
void ReadBlock(const SourceImage& s, size_t pitch, uint32_t bpp, const ChannelLayout& layout, uint32_t bx, uint32_t by,
               BlockTexels& out)
{
    out.valid = 0;
    for (uint32_t y = 0; y < kBlockDim; ++y) {
        uint32_t sy = by * kBlockDim + y;
        const bool inside_y = sy < s.height;
        // Clamping needs height >= 1, which CheckSource guarantees before any block is read.
        if (!inside_y)
            sy = s.height - 1;
        // The row pointer is taken after clamping, so it never points past the last row that
        // CheckSource measured.
        const uint8_t* row = s.pixels + static_cast<size_t>(sy) * pitch;
        for (uint32_t x = 0; x < kBlockDim; ++x) {
            uint32_t sx = bx * kBlockDim + x;
            const bool inside = inside_y && sx < s.width;
            if (sx >= s.width)
                sx = s.width - 1;
            const uint8_t* p = row + static_cast<size_t>(sx) * bpp;
            const uint32_t t = y * kBlockDim + x;
            for (int c = 0; c < 4; ++c) {
                const int o = layout.offset[c];
                // A channel the format lacks reads as 0, except alpha, which reads as 255
                // (opaque).
                out.rgba[t][c] = o >= 0 ? p[o] : (c == 3 ? 255 : 0);
            }
            // A texel counts only when both its row and its column are inside; a clamped copy in
            // either direction stays out of the mask.
            if (inside)
                out.valid |= 1u << t;
        }
    }
}

// Blocks wholly inside the image: no clamping, and the byte order known at
// compile time.
template <int Bpp, int R, int G, int B, int A>
void ReadInteriorBlock(const uint8_t* top_left, size_t pitch, BlockTexels& out)
{
    // There are no bounds checks here. The caller must only pass blocks whose 4 x 4 texels all lie
    // inside the image, and top_left must point at the block's first byte.
    for (uint32_t y = 0; y < kBlockDim; ++y) {
        const uint8_t* p = top_left + y * pitch;
        for (uint32_t x = 0; x < kBlockDim; ++x, p += Bpp) {
            uint8_t* t = out.rgba[y * kBlockDim + x];
            t[0] = R >= 0 ? p[R] : 0;
            t[1] = G >= 0 ? p[G] : 0;
            t[2] = B >= 0 ? p[B] : 0;
            t[3] = A >= 0 ? p[A] : 255;
        }
    }
    // Every texel is real, so all 16 bits are set.
    out.valid = kAllTexelsMask;
}

// Each case fixes bytes per pixel and channel offsets at compile time, mirroring LayoutOf. An
// unknown format cannot reach this point, because CheckSource rejects any format whose
// BytesPerPixel is 0.
void ReadInterior(const SourceImage& s, size_t pitch, uint32_t bx, uint32_t by, BlockTexels& out)
{
    const uint32_t bpp = BytesPerPixel(s.format);
    const uint8_t* p =
        s.pixels + static_cast<size_t>(by) * kBlockDim * pitch + static_cast<size_t>(bx) * kBlockDim * bpp;
    switch (s.format) {
        case SourceFormat::kR8:
            ReadInteriorBlock<1, 0, -1, -1, -1>(p, pitch, out);
            break;
        case SourceFormat::kRG8:
            ReadInteriorBlock<2, 0, 1, -1, -1>(p, pitch, out);
            break;
        case SourceFormat::kBGR8:
            ReadInteriorBlock<3, 2, 1, 0, -1>(p, pitch, out);
            break;
        case SourceFormat::kRGBA8:
            ReadInteriorBlock<4, 0, 1, 2, 3>(p, pitch, out);
            break;
        case SourceFormat::kRGB8:
            ReadInteriorBlock<3, 0, 1, 2, -1>(p, pitch, out);
            break;
        case SourceFormat::kGR8:
            ReadInteriorBlock<2, 1, 0, -1, -1>(p, pitch, out);
            break;
    }
}

// The out buffer must hold BlockBytes(format) bytes. For BC3, the alpha channel block fills bytes
// 0..7 and the colour block bytes 8..15. BC4 encodes only red. BC5 encodes red, then green at byte
// 8.
void EncodeBlock(const BlockTexels& b, BlockFormat format, uint8_t* out)
{
    uint8_t rgb[16][3];
    uint8_t channel[16];
    switch (format) {
        case BlockFormat::kBC1:
        case BlockFormat::kBC3: {
            for (int t = 0; t < 16; ++t) {
                rgb[t][0] = b.rgba[t][0];
                rgb[t][1] = b.rgba[t][1];
                rgb[t][2] = b.rgba[t][2];
            }
            if (format == BlockFormat::kBC1) {
                EncodeColourBlock(rgb, b.valid, out);
            } else {
                for (int t = 0; t < 16; ++t)
                    channel[t] = b.rgba[t][3];
                EncodeChannelBlock(channel, b.valid, out);
                EncodeColourBlock(rgb, b.valid, out + kChannelBlockBytes);
            }
            break;
        }
        case BlockFormat::kBC4:
        case BlockFormat::kBC5: {
            for (int t = 0; t < 16; ++t)
                channel[t] = b.rgba[t][0];
            EncodeChannelBlock(channel, b.valid, out);
            if (format == BlockFormat::kBC5) {
                for (int t = 0; t < 16; ++t)
                    channel[t] = b.rgba[t][1];
                EncodeChannelBlock(channel, b.valid, out + kChannelBlockBytes);
            }
            break;
        }
    }
}

// The order of the checks decides which code a bad source reports. A pitch of 0 means rows are
// packed with no padding. On success the effective pitch is written to pitch_out.
int CheckSource(const SourceImage& s, size_t* pitch_out)
{
    if (s.pixels == nullptr)
        return kErrorNullPointer;
    if (s.width == 0 || s.height == 0 || s.width > kMaxDimension || s.height > kMaxDimension) {
        return kErrorBadDimensions;
    }
    const uint32_t bpp = BytesPerPixel(s.format);
    if (bpp == 0)
        return kErrorBadFormat;
    // width, height <= 2^16 and bpp <= 4: these products fit in 64 bits.
    const uint64_t row_bytes = static_cast<uint64_t>(s.width) * bpp;
    const uint64_t pitch = s.pitch == 0 ? row_bytes : static_cast<uint64_t>(s.pitch);
    if (pitch < row_bytes)
        return kErrorBadPitch;
    // Overflow-safe form of (height - 1) * pitch + row_bytes > source_size.
    const uint64_t size = s.source_size;
    // This check must come first so that size - row_bytes below cannot wrap around.
    if (size < row_bytes)
        return kErrorSourceTooSmall;
    // The division is safe because pitch >= row_bytes >= 1. For example, with row_bytes 40, pitch
    // 48 and height 3, the image needs 2 * 48 + 40 = 136 bytes. A size of 136 gives 96 / 48 = 2,
    // which passes; a size of 135 gives 95 / 48 = 1, which is too small.
    if (s.height > 1 && (size - row_bytes) / pitch < static_cast<uint64_t>(s.height - 1)) {
        return kErrorSourceTooSmall;
    }
    *pitch_out = static_cast<size_t>(pitch);
    return kOk;
}

}  // namespace

// Returning 0 for an unknown format is what CheckSource uses to report kErrorBadFormat.
uint32_t BytesPerPixel(SourceFormat format)
{
    switch (format) {
        case SourceFormat::kR8:
            return 1;
        case SourceFormat::kRG8:
        case SourceFormat::kGR8:
            return 2;
        case SourceFormat::kBGR8:
        case SourceFormat::kRGB8:
            return 3;
        case SourceFormat::kRGBA8:
            return 4;
    }
    return 0;
}

uint32_t BlockBytes(BlockFormat format)
{
    switch (format) {
        case BlockFormat::kBC1:
        case BlockFormat::kBC4:
            return kSmallBlockBytes;
        case BlockFormat::kBC3:
        case BlockFormat::kBC5:
            return kLargeBlockBytes;
    }
    return 0;
}

// Partial blocks round up. For example, 10 x 6 in BC1 gives 3 x 2 blocks of 8 bytes, or 48 bytes.
// The function returns 0 for any invalid input instead of an error code.
size_t LevelSize(BlockFormat format, uint32_t width, uint32_t height)
{
    const uint32_t block_bytes = BlockBytes(format);
    if (block_bytes == 0 || width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) {
        return 0;
    }
    const uint64_t bw = (static_cast<uint64_t>(width) + kBlockDim - 1) / kBlockDim;
    const uint64_t bh = (static_cast<uint64_t>(height) + kBlockDim - 1) / kBlockDim;
    return static_cast<size_t>(bw * bh * block_bytes);
}

// An empty RunTasks makes the main overload encode every block row on the calling thread.
int EncodeLevel(const SourceImage& source, BlockFormat format, uint8_t* destination, size_t destination_size)
{
    return EncodeLevel(source, format, destination, destination_size, RunTasks());
}

// Source checks run before the format, null-destination and size checks, so a bad source reports
// its own error first. Nothing is written unless every check passes.
int EncodeLevel(const SourceImage& source, BlockFormat format, uint8_t* destination, size_t destination_size,
                const RunTasks& run)
{
    size_t pitch = 0;
    const int checked = CheckSource(source, &pitch);
    if (checked != kOk)
        return checked;
    if (!KnownBlockFormat(format))
        return kErrorBadFormat;
    if (destination == nullptr)
        return kErrorNullPointer;
    const size_t level_size = LevelSize(format, source.width, source.height);
    if (destination_size < level_size)
        return kErrorDestinationTooSmall;

    const uint32_t bpp = BytesPerPixel(source.format);
    const ChannelLayout layout = LayoutOf(source.format);
    const uint32_t block_bytes = BlockBytes(format);
    // These 32-bit sums cannot overflow, because CheckSource has already capped width and height
    // at kMaxDimension.
    const uint32_t blocks_x = (source.width + kBlockDim - 1) / kBlockDim;
    const uint32_t blocks_y = (source.height + kBlockDim - 1) / kBlockDim;
    // Blocks are encoded independently: a band of block rows writes its own
    // part of the destination, so any split gives the same bytes.
    const auto encode_rows = [&](uint32_t first, uint32_t last) {
        uint8_t* out = destination + static_cast<size_t>(first) * blocks_x * block_bytes;
        BlockTexels texels;
        for (uint32_t by = first; by < last; ++by) {
            for (uint32_t bx = 0; bx < blocks_x; ++bx) {
                // A block is interior only if its far edge is within the image. With width 10, bx
                // 0 and 1 qualify (4 <= 10 and 8 <= 10), but bx 2 needs 12 and takes the clamping
                // path.
                const bool interior = (bx + 1) * kBlockDim <= source.width && (by + 1) * kBlockDim <= source.height;
                if (interior) {
                    ReadInterior(source, pitch, bx, by, texels);
                } else {
                    ReadBlock(source, pitch, bpp, layout, bx, by, texels);
                }
                EncodeBlock(texels, format, out);
                out += block_bytes;
            }
        }
    };
    // Block rows are split into bands by rounding up. A single band, or an empty run, is encoded
    // directly with no task dispatch.
    const uint32_t bands = (blocks_y + kBandBlockRows - 1) / kBandBlockRows;
    if (!run || bands < 2) {
        encode_rows(0, blocks_y);
        return kOk;
    }
    // Each band index maps to rows [band * kBandBlockRows, min(blocks_y, next band start)). The
    // level is complete only if run has called every index before it returns.
    run(bands, [&](uint32_t band) {
        const uint32_t first = band * kBandBlockRows;
        encode_rows(first, std::min(blocks_y, first + kBandBlockRows));
    });
    return kOk;
}

// This overload appends the level to out and runs sequentially.
int EncodeLevel(const SourceImage& source, BlockFormat format, std::vector<uint8_t>& out)
{
    return EncodeLevel(source, format, out, RunTasks());
}

int EncodeLevel(const SourceImage& source, BlockFormat format, std::vector<uint8_t>& out, const RunTasks& run)
{
    size_t pitch = 0;
    const int checked = CheckSource(source, &pitch);
    if (checked != kOk)
        return checked;
    if (!KnownBlockFormat(format))
        return kErrorBadFormat;
    const size_t level_size = LevelSize(format, source.width, source.height);
    const size_t old_size = out.size();
    // This comparison keeps old_size + level_size from overflowing or exceeding what the vector
    // can hold.
    if (level_size > out.max_size() - old_size)
        return kErrorOutOfMemory;
    try {
        // If resize throws bad_alloc, the vector's existing contents and size stay as they were.
        out.resize(old_size + level_size);
    } catch (const std::bad_alloc&) {
        return kErrorOutOfMemory;
    }
    // The encode writes into the newly appended tail. On any failure the vector is shrunk back to
    // its old size, so earlier levels in it are kept unchanged.
    const int result = EncodeLevel(source, format, out.data() + old_size, level_size, run);
    if (result != kOk)
        out.resize(old_size);
    return result;
}

// Codes not listed here map to "unknown error".
const char* ErrorString(int result)
{
    switch (result) {
        case kOk:
            return "no error";
        case kErrorNullPointer:
            return "null pixel or destination pointer";
        case kErrorBadDimensions:
            return "width or height is zero or too large";
        case kErrorBadFormat:
            return "unknown source or block format";
        case kErrorBadPitch:
            return "row pitch is smaller than a row of pixels";
        case kErrorSourceTooSmall:
            return "source buffer is smaller than the image";
        case kErrorDestinationTooSmall:
            return "destination buffer is smaller than the level";
        case kErrorOutOfMemory:
            return "out of memory";
    }
    return "unknown error";
}

}  // namespace qzbcn
