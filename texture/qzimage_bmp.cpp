// BMP files, own reader: uncompressed (or bit-field) 24- and 32-bit
// Windows bitmaps, bottom-up or top-down. Rows are padded to 4 bytes.
#include <climits>
#include <cstdio>
#include <cstdlib>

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
// The 12-byte header of OS/2 bitmaps, not read.
constexpr uint32_t kBmpOs2HeaderSize = 12;
// Compression values read: none and bit fields (masks assumed standard).
constexpr uint32_t kBmpRgb = 0;
constexpr uint32_t kBmpBitFields = 3;

uint32_t ReadLe16(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t ReadLe32(const uint8_t* p)
{
    return ReadLe16(p) | ReadLe16(p + 2) << 16;
}

struct file_closer {
    FILE* f;
    ~file_closer()
    {
        if (f)
            std::fclose(f);
    }
};

}  // namespace

bool qzimage_loaders::LoadBmp(qzimage& image, const qzpath& path, bool top_first, const qzimage_load_limits& limits)
{
    image.Clear();
    file_closer file{qzimage_io::OpenRead(path)};
    if (!file.f) {
        LogImageError("(unable to open file)\n");
        return false;
    }
    uint8_t header[kBmpFileHeaderBytes];
    if (std::fread(header, 1, sizeof header, file.f) != sizeof header || header[0] != 'B' || header[1] != 'M') {
        LogImageError("(not a bmp)\n");
        return false;
    }
    uint8_t info[kBmpInfoHeaderBytes];
    const size_t info_read = std::fread(info, 1, sizeof info, file.f);
    if (info_read >= 4 && ReadLe32(info) == kBmpOs2HeaderSize) {
        LogImageError("(os21 bmp format not supported)\n");
        return false;
    }
    if (info_read != sizeof info) {
        LogImageError("(not a bmp)\n");
        return false;
    }
    const uint32_t bit_count = ReadLe16(info + kBmpBitCount);
    if (bit_count != 24 && bit_count != 32) {
        LogImageError("(cannot load bmp with bit count %d)\n", {int(bit_count)});
        return false;
    }
    const uint32_t compression = ReadLe32(info + kBmpCompression);
    if (compression != kBmpRgb && compression != kBmpBitFields) {
        LogImageError("(compressed bmp not supported)\n");
        return false;
    }
    const int32_t width = int32_t(ReadLe32(info + kBmpWidth));
    const int32_t stored_height = int32_t(ReadLe32(info + kBmpHeight));
    // |INT_MIN| does not exist; negative widths mean nothing.
    if (width <= 0 || stored_height == 0 || stored_height == INT_MIN) {
        LogImageError("(loading bmp '%s'= size %dx%d not supported)\n", {path, int(width), int(stored_height)});
        return false;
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
    if (std::fseek(file.f, 0, SEEK_END) != 0)
        return false;
    const long file_size = std::ftell(file.f);
    const uint64_t available =
        file_size > long(pixel_offset) ? (uint64_t(file_size) - pixel_offset) / file_row_bytes : 0;
    if (available < height) {
        LogImageError("(scanline %d: read error)\n", {int64_t(available)});
        return false;
    }
    if (std::fseek(file.f, long(pixel_offset), SEEK_SET) != 0) {
        LogImageError("(scanline %d: read error)\n", {0});
        return false;
    }
    if (!qzimage_io::SizePixels(image, uint32_t(width), height, comps, 8, limits))
        return false;

    auto* row = static_cast<uint8_t*>(std::malloc(size_t(file_row_bytes)));
    if (!row) {
        image.Clear();
        return false;
    }
    uint8_t* out = image.pixels.Data();
    for (uint32_t r = 0; r < height; ++r) {
        if (std::fread(row, 1, size_t(file_row_bytes), file.f) != file_row_bytes) {
            LogImageError("(scanline %d: read error)\n", {int(r)});
            std::free(row);
            image.Clear();
            return false;
        }
        for (int32_t x = 0; x < width; ++x, out += comps) {
            const uint8_t* p = row + size_t(x) * comps;
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
            if (comps == 4)
                out[3] = p[3];
        }
    }
    std::free(row);
    const bool bottom_up = stored_height > 0;
    if (top_first == bottom_up)
        image.FlipVertical();
    return true;
}
