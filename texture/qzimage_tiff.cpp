// TIFF files through libtiff. Tiled files and untiled RGBA files go
// through the library's RGBA readers (8 bits per channel); other untiled
// files are read scanline by scanline as the library delivers the samples.
//
// The library reports through process-wide handlers. They keep what one
// load hears in that load's own record (found through the thread running
// it): any library error fails the load, and the load reports once, naming
// the file, with the first error, or with the first warning when it loaded.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "texture/qzimage.h"
#include "texture/qzimage_io.h"
#include "texture/qzimage_log.h"

namespace {

// Longest library message kept, in characters.
constexpr size_t kTiffMessageChars = 511;
// Warnings that every file written by common tools triggers.
constexpr const char* kIgnoredWarning = "Unknown field with tag";
// Most samples per pixel the image record holds.
constexpr uint32_t kMaxTiffSamples = 4;

// What the library said during one load.
struct tiff_messages {
    uint32_t errors = 0;
    uint32_t warnings = 0;
    char first_error[kTiffMessageChars + 1] = {};
    char first_warning[kTiffMessageChars + 1] = {};
};

// The record of the load running on this thread; null between loads (the
// test writers' messages are then dropped).
thread_local tiff_messages* current_load = nullptr;

void OnTiffError(const char*, const char* format, va_list args)
{
    tiff_messages* load = current_load;
    if (load == nullptr)
        return;
    if (load->errors++ == 0)
        std::vsnprintf(load->first_error, sizeof load->first_error, format, args);
}

void OnTiffWarning(const char*, const char* format, va_list args)
{
    tiff_messages* load = current_load;
    if (load == nullptr)
        return;
    char text[kTiffMessageChars + 1];
    std::vsnprintf(text, sizeof text, format, args);
    if (std::strstr(text, kIgnoredWarning))
        return;
    if (load->warnings++ == 0)
        std::memcpy(load->first_warning, text, sizeof text);
}

}  // namespace

// The handlers never change, so they are installed once rather than on
// every load (writing the library's globals from many threads would race).
void qzimage_io::InstallTiffHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(OnTiffError);
        TIFFSetWarningHandler(OnTiffWarning);
    });
}

namespace {

struct tiff_header {
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1;  // the format's defaults when the tags are absent
    uint32_t tile_width = 0, tile_length = 0;
};

// Tiles through the RGBA tile reader. The reader gives 8-bit channels
// whatever the file holds, so the image keeps 8 bits per component.
bool ReadTiled(TIFF* tif, qzimage& image, const tiff_header& h, const qzpath& path, const qzimage_load_limits& limits)
{
    const uint64_t raster_pixels = uint64_t(h.tile_width) * h.tile_length;
    if (h.tile_length == 0 || raster_pixels * 4 > limits.max_pixel_bytes) {
        LogImageError("(unsupported tiled tif '%s' -> (tile %ux%u) (%ux%ux%ux%u))\n",
                      {path, unsigned(h.tile_width), unsigned(h.tile_length), unsigned(h.width), unsigned(h.height),
                       unsigned(h.samples), unsigned(h.bits)});
        return false;
    }
    if (!qzimage_io::SizePixels(image, h.width, h.height, h.samples, 8, limits))
        return false;
    auto* raster = static_cast<uint32_t*>(std::malloc(size_t(raster_pixels) * sizeof(uint32_t)));
    if (!raster) {
        image.Clear();
        return false;
    }
    const uint32_t comps = h.samples;
    uint8_t* pixels = image.pixels.Data();
    // 64-bit positions: a tile size near 2^32 must not wrap the walk.
    for (uint64_t ty = 0; ty < h.height; ty += h.tile_length) {
        for (uint64_t tx = 0; tx < h.width; tx += h.tile_width) {
            if (TIFFReadRGBATile(tif, uint32_t(tx), uint32_t(ty), raster) == 0) {
                std::free(raster);
                // A tile that lies past the end of a mapped file fails without a word.
                if (current_load->errors == 0)
                    LogImageError("(loading tif '%s'= unable to read the tile at %u,%u)\n",
                                  {path, uint64_t(tx), uint64_t(ty)});
                return false;
            }
            const uint32_t rows = uint32_t(h.height - ty < h.tile_length ? h.height - ty : h.tile_length);
            const uint32_t cols = uint32_t(h.width - tx < h.tile_width ? h.width - tx : h.tile_width);
            for (uint32_t i = 0; i < rows; ++i) {
                // The raster runs bottom-up.
                const uint32_t* src = raster + uint64_t(h.tile_length - 1 - i) * h.tile_width;
                uint8_t* dst = pixels + ((ty + i) * h.width + tx) * comps;
                for (uint32_t x = 0; x < cols; ++x, dst += comps) {
                    const uint32_t p = src[x];
                    const uint8_t rgba[4] = {uint8_t(TIFFGetR(p)), uint8_t(TIFFGetG(p)), uint8_t(TIFFGetB(p)),
                                             uint8_t(TIFFGetA(p))};
                    if (comps == 2) {
                        // Grey and alpha: the reader spreads grey over R, G, B.
                        dst[0] = rgba[0];
                        dst[1] = rgba[3];
                    } else {
                        std::memcpy(dst, rgba, comps);
                    }
                }
            }
        }
    }
    std::free(raster);
    return true;
}

// Untiled files other than 4 x 8 bits: rows as the library delivers them.
bool ReadScanlines(TIFF* tif, qzimage& image, const tiff_header& h, const qzpath& path)
{
    const tmsize_t scanline = TIFFScanlineSize(tif);
    // A scanline longer than the image row (samples below 8 bits, odd
    // widths) would write past the pixels.
    if (scanline <= 0 || uint64_t(scanline) > image.RowBytes()) {
        LogImageError("(loading tif '%s' scanline of %d bytes does not fit a row of %u bytes)\n",
                      {path, int64_t(scanline), uint64_t(image.RowBytes())});
        return false;
    }
    uint8_t* pixels = image.pixels.Data();
    for (uint32_t i = 0; i < h.height; ++i) {
        if (TIFFReadScanline(tif, pixels + uint64_t(i) * uint64_t(scanline), i, 0) < 0) {
            if (current_load->errors == 0)
                LogImageError("(loading tif '%s'= unable to read row %u)\n", {path, i});
            return false;
        }
    }
    return true;
}

bool DecodeTiff(TIFF* tif, qzimage& image, const qzpath& path, bool top_first, const qzimage_load_limits& limits)
{
    tiff_header h;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &h.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h.height);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &h.bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &h.samples);
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &h.tile_width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &h.tile_length);
    if (current_load->errors != 0)
        return false;

    if (h.tile_width != 0 && h.samples > kMaxTiffSamples) {
        LogImageError("(unsupported tiled tif '%s' -> (tile %ux%u) (%ux%ux%ux%u))\n",
                      {path, unsigned(h.tile_width), unsigned(h.tile_length), unsigned(h.width), unsigned(h.height),
                       unsigned(h.samples), unsigned(h.bits)});
        return false;
    }
    if (h.samples > kMaxTiffSamples) {
        LogImageError("(unsupported tif '%s' -> (%ux%ux%ux%u))\n",
                      {path, unsigned(h.width), unsigned(h.height), unsigned(h.samples), unsigned(h.bits)});
        return false;
    }
    if (h.width == 0 || h.height == 0 || h.samples == 0 || h.bits < 8 ||
        qzimage_io::PixelBytes(h.width, h.height, h.samples, h.bits) > limits.max_pixel_bytes) {
        LogImageError("(loading tif '%s' mem reserve failed)\n", {path});
        return false;
    }

    if (h.tile_width != 0) {
        if (!ReadTiled(tif, image, h, path, limits))
            return false;
        if (!top_first)
            image.FlipVertical();
        return true;
    }
    if (!qzimage_io::SizePixels(image, h.width, h.height, h.samples, h.bits, limits)) {
        LogImageError("(loading tif '%s' mem reserve failed)\n", {path});
        return false;
    }
    if (h.samples == 4 && h.bits == 8) {
        auto* raster = reinterpret_cast<uint32_t*>(image.pixels.Data());
        const int orientation = top_first ? ORIENTATION_TOPLEFT : ORIENTATION_BOTLEFT;
        if (!TIFFReadRGBAImageOriented(tif, h.width, h.height, raster, orientation, 0)) {
            if (current_load->errors == 0)
                LogImageError("(loading tif '%s' TIFFReadRGBAImageOriented failed)\n", {path});
            return false;
        }
        return true;
    }
    if (!ReadScanlines(tif, image, h, path))
        return false;
    if (!top_first)
        image.FlipVertical();
    return true;
}

}  // namespace

bool qzimage_loaders::LoadTiff(qzimage& image, const qzpath& path, bool top_first, const qzimage_load_limits& limits)
{
    image.Clear();
    qzimage_io::InstallTiffHandlers();
    tiff_messages messages;
    current_load = &messages;
    const std::string system = qzimage_io::SystemPath(path);
    TIFF* tif = system.empty() ? nullptr : TIFFOpen(system.c_str(), "r");
    if (!tif) {
        current_load = nullptr;
        LogImageError("(loading tif '%s' failed\n", {path});
        return false;
    }
    bool ok = DecodeTiff(tif, image, path, top_first, limits);
    TIFFClose(tif);
    current_load = nullptr;
    // Rows the library could not read are no picture, even where a reader
    // carried on past them.
    if (messages.errors != 0) {
        LogImageError("(loading tif '%s'= %s)\n", {path, static_cast<const char*>(messages.first_error)});
        ok = false;
    }
    if (!ok) {
        image.Clear();
        return false;
    }
    if (messages.warnings != 0)
        LogImageInfo("(warning loading tif '%s'= %s)\n", {path, static_cast<const char*>(messages.first_warning)});
    return image.IsValid();
}
