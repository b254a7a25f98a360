// BMP files, own reader: uncompressed 24- and 32-bit Windows bitmaps,
// bottom-up or top-down, and 32-bit bit-field bitmaps whose masks say where
// each channel lies. Rows are padded to 4 bytes.
//
// A 32-bit pixel's fourth byte is alpha only where the file says so: an
// alpha mask, or, without masks, a fourth byte that is not 0 everywhere
// (tools write alpha there without saying so; others leave it 0, which
// would make the picture invisible).
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/qzreport.h"
#include "texture/qzimage.h"
#include "texture/qzimage_io.h"
#include "texture/qzimage_log.h"

namespace {

constexpr size_t kBmpFileHeaderBytes = 14;
constexpr size_t kBmpInfoHeaderBytes = 40;
// File header field offsets.
constexpr size_t kBmpPixelOffset = 10;
// Information header field offsets.
constexpr size_t kBmpWidth = 4;
constexpr size_t kBmpHeight = 8;
constexpr size_t kBmpBitCount = 14;
constexpr size_t kBmpCompression = 16;
// The colour masks of headers larger than 40 bytes: red, green, blue, and
// alpha from 56 bytes on.
constexpr size_t kBmpMasks = 40;
constexpr size_t kBmpMaskedHeaderBytes = 52;
constexpr size_t kBmpAlphaHeaderBytes = 56;
// The 12-byte header of OS/2 bitmaps, not read.
constexpr uint32_t kBmpOs2HeaderSize = 12;
// Compression values read: none, bit fields (three masks after a 40-byte
// header) and bit fields with alpha (four).
constexpr uint32_t kBmpRgb = 0;
constexpr uint32_t kBmpBitFields = 3;
constexpr uint32_t kBmpAlphaBitFields = 6;
// The channels of a 32-bit pixel without masks: B, G, R, then alpha.
constexpr uint32_t kBmpStandardMasks[4] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};

// What a compression value other than those read stands for.
const char* CompressionName(uint32_t compression)
{
    switch (compression) {
        case 1:
            return "RLE8";
        case 2:
            return "RLE4";
        case 4:
            return "JPEG";
        case 5:
            return "PNG";
        default:
            return "unknown";
    }
}

uint32_t ReadLe16(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t ReadLe32(const uint8_t* p)
{
    return ReadLe16(p) | ReadLe16(p + 2) << 16;
}

// One channel's mask as a shift and a width; a mask of 0 has width 0.
struct bmp_channel {
    uint32_t shift = 0, width = 0;

    // False for a mask whose bits are not one run.
    bool Set(uint32_t mask)
    {
        if (mask == 0)
            return true;
        while ((mask >> shift & 1) == 0)
            ++shift;
        const uint64_t run = uint64_t(mask) >> shift;
        if ((run & (run + 1)) != 0)
            return false;
        while ((run >> width) != 0)
            ++width;
        return true;
    }
    // The channel of `pixel` widened or narrowed to 8 bits.
    uint8_t Of(uint32_t pixel) const
    {
        if (width == 0)
            return 0;
        const uint32_t v = uint32_t(uint64_t(pixel) >> shift & ((uint64_t(1) << width) - 1));
        if (width >= 8)
            return uint8_t(v >> (width - 8));
        const uint32_t top = (uint32_t(1) << width) - 1;
        return uint8_t((v * 255 + top / 2) / top);
    }
};

}  // namespace

bool qzimage_loaders::LoadBmp(qzimage& image, const qzpath& path, bool top_first, const qzimage_load_limits& limits)
{
    image.Clear();
    // The format's own lines below name no file: each is followed by one
    // that does, since under the thread pool another file's lines may come
    // between it and the load's general line.
    const auto not_a_bmp = [&path](const char* why) {
        LogImageError("(not a bmp)\n");
        LogImageError("(loading bmp '%s'= not a bmp: %s)\n", {path, why});
        return false;
    };
    const auto rows_end = [&path](uint64_t row, uint32_t rows) {
        LogImageError("(scanline %d: read error)\n", {int64_t(row)});
        LogImageError("(loading bmp '%s'= its pixel data ends at row %u of %u)\n", {path, row, rows});
        return false;
    };
    const qzimage_io::unique_file file = qzimage_io::OpenRead(path);
    if (!file) {
        SayWhyNotRead(path);
        LogImageError("(unable to open file)\n");
        LogImageError("(loading bmp '%s'= open failed)\n", {path});
        return false;
    }
    FILE* const f = file.get();
    uint8_t header[kBmpFileHeaderBytes];
    if (std::fread(header, 1, sizeof header, f) != sizeof header)
        return not_a_bmp("the file ends inside its 14-byte header");
    if (header[0] != 'B' || header[1] != 'M')
        return not_a_bmp("it does not begin with \"BM\"");
    // The 40 bytes every header begins with, and the masks that follow
    // them: inside a larger header, or after a 40-byte one.
    uint8_t info[kBmpInfoHeaderBytes + 16] = {};
    const size_t info_read = std::fread(info, 1, kBmpInfoHeaderBytes, f);
    if (info_read >= 4 && ReadLe32(info) == kBmpOs2HeaderSize) {
        LogImageError("(os21 bmp format not supported)\n");
        LogImageError("(loading bmp '%s'= OS/2 bitmap of a 12-byte header not supported)\n", {path});
        return false;
    }
    if (info_read != kBmpInfoHeaderBytes)
        return not_a_bmp("the file ends inside its 40-byte information header");
    const uint32_t info_size = ReadLe32(info);
    const uint32_t bit_count = ReadLe16(info + kBmpBitCount);
    if (bit_count != 24 && bit_count != 32) {
        LogImageError("(cannot load bmp with bit count %d)\n", {int(bit_count)});
        // Up to 8 bits a pixel is an index into a colour table.
        LogImageError("(loading bmp '%s'= %s of %d bits per pixel not supported: 24 and 32 are read)\n",
                      {path, bit_count <= 8 ? "palette image" : "image", int(bit_count)});
        return false;
    }
    const uint32_t compression = ReadLe32(info + kBmpCompression);
    if (compression != kBmpRgb && compression != kBmpBitFields && compression != kBmpAlphaBitFields) {
        LogImageError("(compressed bmp not supported)\n");
        LogImageError("(loading bmp '%s'= compression %u (%s) not supported)\n",
                      {path, unsigned(compression), CompressionName(compression)});
        return false;
    }
    const int32_t width = int32_t(ReadLe32(info + kBmpWidth));
    const int32_t stored_height = int32_t(ReadLe32(info + kBmpHeight));
    // |INT_MIN| does not exist; negative widths mean nothing.
    if (width <= 0 || stored_height == 0 || stored_height == INT_MIN) {
        LogImageError("(loading bmp '%s'= size %dx%d not supported)\n", {path, int(width), int(stored_height)});
        return false;
    }

    // Masks are read for 32 bits only: with 24 bits the file's channel
    // order is the only one there is.
    const bool masked = bit_count == 32 && compression != kBmpRgb;
    uint32_t masks[4] = {kBmpStandardMasks[0], kBmpStandardMasks[1], kBmpStandardMasks[2], kBmpStandardMasks[3]};
    if (masked) {
        const size_t mask_count = info_size >= kBmpAlphaHeaderBytes || compression == kBmpAlphaBitFields ? 4 : 3;
        const size_t wanted = mask_count * 4;
        if (std::fread(info + kBmpMasks, 1, wanted, f) != wanted)
            return not_a_bmp("the file ends inside its colour masks");
        for (size_t c = 0; c < 4; ++c)
            masks[c] = c < mask_count ? ReadLe32(info + kBmpMasks + c * 4) : 0;
        if (info_size > kBmpInfoHeaderBytes && info_size < kBmpMaskedHeaderBytes) {
            LogImageError("(loading bmp '%s'= header of %u bytes not supported)\n", {path, unsigned(info_size)});
            return false;
        }
    }
    bmp_channel channels[4];
    for (size_t c = 0; c < 4; ++c) {
        if (!channels[c].Set(masks[c])) {
            LogImageError("(loading bmp '%s'= colour masks %x %x %x %x not supported)\n",
                          {path, unsigned(masks[0]), unsigned(masks[1]), unsigned(masks[2]), unsigned(masks[3])});
            return false;
        }
    }

    const uint32_t height = uint32_t(stored_height < 0 ? -stored_height : stored_height);
    const uint32_t comps = bit_count / 8;
    if (qzimage_io::PixelBytes(uint32_t(width), height, comps, 8) > limits.max_pixel_bytes) {
        LogImageError("(loading bmp '%s'= size %dx%d not supported)\n", {path, int(width), int(stored_height)});
        return false;
    }
    const uint64_t file_row_bytes = (uint64_t(bit_count) * uint32_t(width) + 31) / 32 * 4;

    // Rows the file holds from the pixel offset on: a short file is reported
    // at its first missing row before anything is allocated for it.
    const uint32_t pixel_offset = ReadLe32(header + kBmpPixelOffset);
    if (std::fseek(f, 0, SEEK_END) != 0)
        return false;
    const long file_size = std::ftell(f);
    const uint64_t available =
        file_size > long(pixel_offset) ? (uint64_t(file_size) - pixel_offset) / file_row_bytes : 0;
    if (available < height)
        return rows_end(available, height);
    if (std::fseek(f, long(pixel_offset), SEEK_SET) != 0)
        return rows_end(0, height);
    if (!qzimage_io::SizePixels(image, uint32_t(width), height, comps, 8, limits))
        return false;

    vecn<uint8_t> row(file_row_bytes, vecn<uint8_t>::kUninitialized);
    uint8_t* out = image.pixels.Data();
    for (uint32_t r = 0; r < height; ++r) {
        if (std::fread(row.Data(), 1, size_t(file_row_bytes), f) != file_row_bytes) {
            image.Clear();
            return rows_end(r, height);
        }
        const uint8_t* p = row.Data();
        if (comps == 3 || !masked) {
            for (int32_t x = 0; x < width; ++x, out += comps, p += comps) {
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
                if (comps == 4)
                    out[3] = p[3];
            }
            continue;
        }
        for (int32_t x = 0; x < width; ++x, out += 4, p += 4) {
            const uint32_t pixel = ReadLe32(p);
            for (size_t c = 0; c < 3; ++c)
                out[c] = channels[c].Of(pixel);
            out[3] = masks[3] != 0 ? channels[3].Of(pixel) : 255;
        }
    }
    if (!masked)
        qzimage_io::MakeUnusedAlphaOpaque(image);
    const bool bottom_up = stored_height > 0;
    if (top_first == bottom_up)
        image.FlipVertical();
    return true;
}
