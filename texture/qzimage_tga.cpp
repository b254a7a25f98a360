// TGA files, own reader: uncompressed true colour and grey, run-length true
// colour; 8, 24 or 32 bits per pixel. The descriptor's origin bit is not
// consulted: files are taken to run from the bottom row up.
#include <cstring>

#include "base/qzsysfile.h"
#include "texture/qzimage.h"
#include "texture/qzimage_io.h"
#include "texture/qzimage_log.h"

namespace {

constexpr size_t kTgaHeaderBytes = 18;
// Header field offsets.
constexpr size_t kTgaIdLength = 0;
constexpr size_t kTgaImageType = 2;
constexpr size_t kTgaWidth = 12;
constexpr size_t kTgaHeight = 14;
constexpr size_t kTgaPixelDepth = 16;
// Image types read.
constexpr uint8_t kTgaTrueColor = 2;
constexpr uint8_t kTgaGrey = 3;
constexpr uint8_t kTgaRleTrueColor = 10;
// A run-length packet header at or above this repeats one value.
constexpr uint8_t kTgaRunPacket = 128;
// Most pixels one packet writes.
constexpr uint64_t kTgaMaxRun = 128;

uint32_t ReadLe16(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

// Run-length packets into 3- or 4-channel pixels; false when the data ends
// early or a packet would write past the image.
bool DecodeRle(const uint8_t* data, size_t size, uint32_t bytes_per_pixel, uint64_t pixel_count, uint8_t* out)
{
    const uint32_t comps = bytes_per_pixel == 4 ? 4 : 3;
    size_t pos = 0;
    uint64_t written = 0;
    while (written < pixel_count) {
        if (pos >= size)
            return false;
        const uint8_t h = data[pos++];
        const bool run = h >= kTgaRunPacket;
        const uint64_t count = run ? uint64_t(h) - 127 : uint64_t(h) + 1;
        if (count > pixel_count - written)
            return false;
        const size_t value_bytes = run ? bytes_per_pixel : size_t(count) * bytes_per_pixel;
        if (value_bytes > size - pos)
            return false;
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* v = data + pos + (run ? 0 : size_t(i) * bytes_per_pixel);
            uint8_t* p = out + (written + i) * comps;
            p[0] = v[2];
            p[1] = v[1];
            p[2] = v[0];
            if (comps == 4)
                p[3] = v[3];
        }
        pos += value_bytes;
        written += count;
    }
    return true;
}

}  // namespace

bool qzimage_loaders::LoadTga(qzimage& image, const qzpath& path, bool top_first, const qzimage_load_limits& limits)
{
    image.Clear();
    vecn<uint8_t> file;
    if (qzsysfile::ReadFile(path, file, 0, 0) <= 0 || file.Count() == 0) {
        LogImageError("loading tga '%s'= open failed\n", {path});
        return false;
    }
    const uint8_t* bytes = file.Data();
    const size_t size = file.Count();
    if (size < kTgaHeaderBytes)
        return false;
    const uint8_t type = bytes[kTgaImageType];
    const uint32_t width = ReadLe16(bytes + kTgaWidth);
    const uint32_t height = ReadLe16(bytes + kTgaHeight);
    const uint32_t depth = bytes[kTgaPixelDepth];
    const uint32_t bytes_per_pixel = (depth >> 3) & 31;
    if (type != kTgaTrueColor && type != kTgaGrey && type != kTgaRleTrueColor)
        return false;
    if (width == 0 || height == 0)
        return false;
    if (bytes_per_pixel != 1 && bytes_per_pixel != 3 && bytes_per_pixel != 4)
        return false;
    // Depths such as 15 share a byte count with 8 but are packed; only whole
    // bytes per channel make a usable image.
    if (depth != bytes_per_pixel * 8)
        return false;
    // Run-length values are always read as B, G, R.
    if (type == kTgaRleTrueColor && bytes_per_pixel == 1)
        return false;

    const size_t data_start = kTgaHeaderBytes + bytes[kTgaIdLength];
    if (data_start > size)
        return false;
    const uint8_t* data = bytes + data_start;
    const size_t data_size = size - data_start;
    const uint64_t pixel_count = uint64_t(width) * height;

    if (type == kTgaRleTrueColor) {
        // One run packet of 1 + bytes_per_pixel bytes covers at most 128
        // pixels: refuse files that cannot fill the image before sizing it.
        if (pixel_count > uint64_t(data_size) * kTgaMaxRun)
            return false;
        const uint32_t comps = bytes_per_pixel == 4 ? 4 : 3;
        if (!qzimage_io::SizePixels(image, width, height, comps, depth / comps, limits))
            return false;
        if (!DecodeRle(data, data_size, bytes_per_pixel, pixel_count, image.pixels.Data())) {
            image.Clear();
            return false;
        }
    } else {
        const uint64_t need = pixel_count * bytes_per_pixel;
        if (need > data_size)
            return false;
        if (!qzimage_io::SizePixels(image, width, height, bytes_per_pixel, 8, limits))
            return false;
        uint8_t* out = image.pixels.Data();
        std::memcpy(out, data, size_t(need));
        if (type == kTgaTrueColor && bytes_per_pixel >= 3) {
            for (uint64_t i = 0; i < pixel_count; ++i) {
                uint8_t* p = out + i * bytes_per_pixel;
                const uint8_t b = p[0];
                p[0] = p[2];
                p[2] = b;
            }
        }
    }
    if (top_first)
        image.FlipVertical();
    return true;
}
