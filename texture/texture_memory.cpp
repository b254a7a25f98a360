/*
 * Estimates the peak memory of converting a texture source from the width and height its header
 * states, reading only the first bytes of the file (or asking libtiff for TIFF files) so that
 * nothing is decoded. ReadSourceSize chooses a reader by the lowercased extension and zeroes its
 * outputs first, so a failed read leaves both sides at 0. EstimateConversionBytes turns that size
 * into bytes, falls back to a multiple of the file size when no size can be read, and returns
 * UINT64_MAX rather than letting the sum wrap.
 */
#include "texture/texture_memory.h"

#include <tiffio.h>

#include "base/qzsysfile.h"
#include "texture/qzimage_io.h"
#include "texture/texture_compress.h"

namespace {

// Header bytes read to find a size: JPEG files may put large metadata
// segments before their frame header.
constexpr uint64_t kHeaderBytes = 256 * 1024;
// Multiple of the file size held by a source without a readable size.
constexpr uint64_t kUnknownSizeFactor = 8;

// Byte-order readers over a buffer whose length each caller checks first; the 32-bit forms join
// two 16-bit halves.
uint32_t Be16(const uint8_t* p)
{
    return uint32_t(p[0]) << 8 | p[1];
}
uint32_t Be32(const uint8_t* p)
{
    return Be16(p) << 16 | Be16(p + 2);
}
uint32_t Le16(const uint8_t* p)
{
    return uint32_t(p[1]) << 8 | p[0];
}
uint32_t Le32(const uint8_t* p)
{
    return Le16(p + 2) << 16 | Le16(p);
}

bool PngSize(const vecn<uint8_t>& b, uint64_t& w, uint64_t& h)
{
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.Count() < 24)
        return false;
    for (int i = 0; i < 8; ++i) {
        if (b[i] != kSignature[i])
            return false;
    }
    // After the 8-byte signature come the IHDR chunk's 4-byte length and 4-byte type, so the
    // big-endian width sits at offset 16 and the height at 20.
    w = Be32(b.Data() + 16);
    h = Be32(b.Data() + 20);
    return true;
}

// The first frame header (SOF0 to SOF15 but DHT, JPG and DAC) of the marker
// segments after SOI.
bool JpegSize(const vecn<uint8_t>& b, uint64_t& w, uint64_t& h)
{
    const uint64_t n = b.Count();
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return false;
    uint64_t at = 2;
    while (at + 4 <= n) {
        if (b[at] != 0xFF) {
            ++at;  // stray bytes between segments
            continue;
        }
        const uint8_t marker = b[at + 1];
        if (marker == 0xFF) {
            ++at;  // fill byte
            continue;
        }
        // The segment length counts its own two bytes, so the next marker starts at at + 2 +
        // length.
        const uint64_t length = Be16(b.Data() + at + 2);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // A frame header is marker (2), length (2), precision (1), height (2) and width (2): 9
            // bytes, with the height stored before the width.
            if (at + 9 > n)
                return false;
            h = Be16(b.Data() + at + 5);
            w = Be16(b.Data() + at + 7);
            return true;
        }
        // A length below 2 cannot cover its own field.
        if (marker == 0xDA || length < 2)
            return false;  // scan data before any frame header
        at += 2 + length;
    }
    return false;
}

bool TiffSize(const qzpath& source, uint64_t& w, uint64_t& h)
{
    // The handlers are installed before every open, and an empty system path counts as an
    // unreadable file.
    qzimage_io::InstallTiffHandlers();
    const std::string system = qzimage_io::SystemPath(source);
    TIFF* tif = system.empty() ? nullptr : TIFFOpen(system.c_str(), "r");
    if (tif == nullptr)
        return false;
    uint32_t width = 0, height = 0;
    const bool ok =
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) == 1 && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) == 1;
    // A tag that is missing leaves its side at 0 and makes the result false.
    TIFFClose(tif);
    w = width;
    h = height;
    return ok;
}

}  // namespace

bool ReadSourceSize(const qzpath& source, uint64_t& width, uint64_t& height)
{
    width = height = 0;
    qzstring8u extension = source.GetExtension();
    extension.ToLower();
    if (extension == "tif")
        return TiffSize(source, width, height);
    vecn<uint8_t> b;
    // Only the first kHeaderBytes are read, from offset 0.
    if (qzsysfile::ReadFile(source, b, 0, kHeaderBytes) <= 0)
        return false;
    const uint8_t* p = b.Data();
    if (extension == "png")
        return PngSize(b, width, height);
    if (extension == "jpg" || extension == "jpeg")
        return JpegSize(b, width, height);
    if (extension == "tga" && b.Count() >= 18) {
        width = Le16(p + 12);
        height = Le16(p + 14);
        return true;
    }
    if (extension == "bmp" && b.Count() >= 26) {
        const int32_t w = int32_t(Le32(p + 18));
        const int32_t h = int32_t(Le32(p + 22));
        // BMP sides are signed, and a negative height marks a top-down image; negating through
        // int64 keeps -2147483648 as 2147483648 instead of overflowing.
        width = w < 0 ? 0 - uint64_t(int64_t(w)) : uint64_t(w);
        height = h < 0 ? 0 - uint64_t(int64_t(h)) : uint64_t(h);
        return true;
    }
    if (extension == "dds" && b.Count() >= 20) {
        // After the 4-byte magic, the DDS header stores the height at offset 12 and the width at
        // offset 16.
        height = Le32(p + 12);
        width = Le32(p + 16);
        return true;
    }
    if (extension == "ttc" && b.Count() >= qztexture_compress::kTtcHeaderSize) {
        width = qztexture_compress::GetHeaderWord(p, qztexture_compress::kTtcWordWidth);
        height = qztexture_compress::GetHeaderWord(p, qztexture_compress::kTtcWordHeight);
        return true;
    }
    return false;
}

uint64_t EstimateConversionBytes(const qzpath& source)
{
    const int64_t size = qzsysfile::GetFileSize(source);
    // A failed size query (a negative value) counts as an empty file.
    const uint64_t file_bytes = size > 0 ? uint64_t(size) : 0;
    uint64_t width = 0, height = 0;
    if (!ReadSourceSize(source, width, height) || width > UINT32_MAX || height > UINT32_MAX)
        return kConversionBaseBytes + file_bytes * kUnknownSizeFactor;
    // Sides of 32 bits: the pixel count cannot wrap, its bytes may.
    const uint64_t pixels = width * height;
    // For example, 4096 x 4096 gives 16,777,216 pixels, which at 20 bytes each is 335,544,320
    // bytes, plus 16 MiB and the file size; dividing the headroom by the per-pixel cost checks the
    // product before it is formed.
    if (pixels > (UINT64_MAX - kConversionBaseBytes - file_bytes) / kConversionBytesPerPixel)
        return UINT64_MAX;  // more than any budget: the job runs alone
    return kConversionBaseBytes + file_bytes + pixels * kConversionBytesPerPixel;
}
