// TIFF files through libtiff. Tiled files, untiled RGBA files and palette
// files go through the library's RGBA readers (8 bits per channel; palettes
// expand to RGB); other untiled files are read scanline by scanline as the
// library delivers the samples, plane by plane where the file keeps each
// channel in a plane of its own. Colours stay as the file holds them, also
// where its alpha is unassociated.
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
#include <memory>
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
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t planar = PLANARCONFIG_CONTIG;
    bool palette = false;
    // Channels of the image: the samples, or R, G, B for a palette file.
    uint32_t components = 0;
};

// The library's RGBA readers multiply the colours of a file whose alpha is
// unassociated by that alpha, which loses the colour of every translucent
// pixel. Told that the alpha is associated (what the samples then are
// taken to be already), they pass the samples through as the file holds
// them. The change is to the directory in memory only: a file opened for
// reading is never written back.
void TakeAlphaAsStored(TIFF* tif)
{
    uint16_t count = 0;
    uint16_t* kinds = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) || count == 0 || kinds == nullptr ||
        kinds[0] != EXTRASAMPLE_UNASSALPHA)
        return;
    uint16_t stored[kMaxTiffSamples] = {};
    if (count > kMaxTiffSamples)
        return;
    std::memcpy(stored, kinds, count * sizeof(uint16_t));
    stored[0] = EXTRASAMPLE_ASSOCALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, count, stored);
}

// A palette's entries are 16-bit; writers widen 8-bit colours either by
// 257 or by 256, and the high byte gives back both. The library divides
// by 257, one less for the second kind, unless every entry is below 256
// (a palette of 8-bit entries, taken as it is): the entries are handed to
// it as their high bytes, which it then takes as they are.
void TakePaletteHighBytes(TIFF* tif, uint16_t bits)
{
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (bits > 8 || !TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
        return;
    const uint32_t entries = uint32_t(1) << bits;
    uint16_t* maps[3] = {red, green, blue};
    bool wide = false;
    for (uint16_t* map : maps)
        for (uint32_t i = 0; i < entries; ++i)
            wide = wide || map[i] > 255;
    if (!wide)
        return;
    uint16_t high[3][256];
    for (int c = 0; c < 3; ++c)
        for (uint32_t i = 0; i < entries; ++i)
            high[c][i] = uint16_t(maps[c][i] >> 8);
    TIFFSetField(tif, TIFFTAG_COLORMAP, high[0], high[1], high[2]);
}

// One pixel of the RGBA readers as the image's first `comps` channels.
void PutRgba(uint32_t p, uint32_t comps, uint8_t* dst)
{
    const uint8_t rgba[4] = {uint8_t(TIFFGetR(p)), uint8_t(TIFFGetG(p)), uint8_t(TIFFGetB(p)), uint8_t(TIFFGetA(p))};
    if (comps == 2) {
        // Grey and alpha: the reader spreads grey over R, G, B.
        dst[0] = rgba[0];
        dst[1] = rgba[3];
    } else {
        std::memcpy(dst, rgba, comps);
    }
}

struct raster_free {
    void operator()(uint32_t* p) const { std::free(p); }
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
    if (!qzimage_io::SizePixels(image, h.width, h.height, h.components, 8, limits))
        return false;
    const std::unique_ptr<uint32_t, raster_free> owned(
        static_cast<uint32_t*>(std::malloc(size_t(raster_pixels) * sizeof(uint32_t))));
    uint32_t* const raster = owned.get();
    if (!raster) {
        image.Clear();
        return false;
    }
    const uint32_t comps = h.components;
    uint8_t* pixels = image.pixels.Data();
    // 64-bit positions: a tile size near 2^32 must not wrap the walk.
    for (uint64_t ty = 0; ty < h.height; ty += h.tile_length) {
        for (uint64_t tx = 0; tx < h.width; tx += h.tile_width) {
            if (TIFFReadRGBATile(tif, uint32_t(tx), uint32_t(ty), raster) == 0) {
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
                for (uint32_t x = 0; x < cols; ++x, dst += comps)
                    PutRgba(src[x], comps, dst);
            }
        }
    }
    return true;
}

// An untiled file through the RGBA image reader, into the image's own
// pixels sized for four channels, then packed to the image's channels.
bool ReadRgbaImage(TIFF* tif, qzimage& image, const tiff_header& h, const qzpath& path, bool top_first,
                   const qzimage_load_limits& limits)
{
    if (!qzimage_io::SizePixels(image, h.width, h.height, 4, 8, limits)) {
        LogImageError("(loading tif '%s' mem reserve failed)\n", {path});
        return false;
    }
    auto* raster = reinterpret_cast<uint32_t*>(image.pixels.Data());
    const int orientation = top_first ? ORIENTATION_TOPLEFT : ORIENTATION_BOTLEFT;
    if (!TIFFReadRGBAImageOriented(tif, h.width, h.height, raster, orientation, 0)) {
        if (current_load->errors == 0)
            LogImageError("(loading tif '%s' TIFFReadRGBAImageOriented failed)\n", {path});
        return false;
    }
    if (h.components == 4)
        return true;
    // Packed forwards: each pixel's channels land at or before where its
    // raster pixel began.
    uint8_t* out = image.pixels.Data();
    const uint64_t count = uint64_t(h.width) * h.height;
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t p;
        std::memcpy(&p, out + i * 4, sizeof p);
        PutRgba(p, h.components, out + i * h.components);
    }
    image.components = h.components;
    image.pixels.Resize(count * h.components);
    return true;
}

// Untiled files other than 4 x 8 bits: rows as the library delivers them;
// a file of separate planes has each row read plane by plane, its samples
// put in their channel.
bool ReadScanlines(TIFF* tif, qzimage& image, const tiff_header& h, const qzpath& path)
{
    const tmsize_t scanline = TIFFScanlineSize(tif);
    const bool planes = h.planar == PLANARCONFIG_SEPARATE && h.samples > 1;
    const uint64_t sample_bytes = h.bits / 8;
    const uint64_t expected = planes ? uint64_t(h.width) * sample_bytes : image.RowBytes();
    // A scanline longer than the image row (samples below 8 bits, odd
    // widths) would write past the pixels.
    if (scanline <= 0 || uint64_t(scanline) > expected) {
        LogImageError("(loading tif '%s' scanline of %d bytes does not fit a row of %u bytes)\n",
                      {path, int64_t(scanline), uint64_t(expected)});
        return false;
    }
    vecn<uint8_t> plane_row(planes ? uint64_t(scanline) : 0);
    uint8_t* pixels = image.pixels.Data();
    const uint64_t pixel_bytes = uint64_t(h.samples) * sample_bytes;
    for (uint32_t i = 0; i < h.height; ++i) {
        for (uint16_t s = 0; s < (planes ? h.samples : 1); ++s) {
            uint8_t* target = planes ? plane_row.Data() : pixels + uint64_t(i) * uint64_t(scanline);
            if (TIFFReadScanline(tif, target, i, s) < 0) {
                if (current_load->errors == 0)
                    LogImageError("(loading tif '%s'= unable to read row %u)\n", {path, i});
                return false;
            }
            if (!planes)
                continue;
            uint8_t* row = pixels + uint64_t(i) * image.RowBytes() + s * sample_bytes;
            for (uint32_t x = 0; x < h.width; ++x)
                std::memcpy(row + x * pixel_bytes, plane_row.Data() + x * sample_bytes, size_t(sample_bytes));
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
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &h.photometric);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &h.planar);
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
    // Palette indices are no picture: the library's RGBA readers expand
    // them to colours, from 1 to 8 bits.
    h.palette = h.photometric == PHOTOMETRIC_PALETTE;
    if (h.palette && (h.samples != 1 || h.bits > 8)) {
        LogImageError("(loading tif '%s'= palette image of %u samples of %u bits not supported)\n",
                      {path, unsigned(h.samples), unsigned(h.bits)});
        return false;
    }
    h.components = h.palette ? 3 : h.samples;
    const uint32_t bits = h.palette ? 8 : h.bits;
    if (h.width == 0 || h.height == 0 || h.samples == 0 || bits < 8 ||
        qzimage_io::PixelBytes(h.width, h.height, h.components, bits) > limits.max_pixel_bytes) {
        LogImageError("(loading tif '%s' mem reserve failed)\n", {path});
        return false;
    }
    TakeAlphaAsStored(tif);
    if (h.palette)
        TakePaletteHighBytes(tif, h.bits);

    if (h.tile_width != 0) {
        if (!ReadTiled(tif, image, h, path, limits))
            return false;
        if (!top_first)
            image.FlipVertical();
        return true;
    }
    if (h.palette || (h.samples == 4 && h.bits == 8))
        return ReadRgbaImage(tif, image, h, path, top_first, limits);
    if (!qzimage_io::SizePixels(image, h.width, h.height, h.samples, h.bits, limits)) {
        LogImageError("(loading tif '%s' mem reserve failed)\n", {path});
        return false;
    }
    if (!ReadScanlines(tif, image, h, path))
        return false;
    if (!top_first)
        image.FlipVertical();
    return true;
}

// Closes the file and ends the load's hold on the library's messages on
// every way out of a load, exceptions included: a handler that ran for the
// next load on this thread would otherwise write into this load's record,
// long gone.
struct tiff_load_scope {
    TIFF* tif = nullptr;
    explicit tiff_load_scope(tiff_messages& messages) { current_load = &messages; }
    tiff_load_scope(const tiff_load_scope&) = delete;
    tiff_load_scope& operator=(const tiff_load_scope&) = delete;
    ~tiff_load_scope() { End(); }
    void End()
    {
        if (tif != nullptr)
            TIFFClose(tif);
        tif = nullptr;
        current_load = nullptr;
    }
};

}  // namespace

bool qzimage_loaders::LoadTiff(qzimage& image, const qzpath& path, bool top_first, const qzimage_load_limits& limits)
{
    image.Clear();
    qzimage_io::InstallTiffHandlers();
    tiff_messages messages;
    tiff_load_scope scope(messages);
    const std::string system = qzimage_io::SystemPath(path);
    scope.tif = system.empty() ? nullptr : TIFFOpen(system.c_str(), "r");
    if (!scope.tif) {
        scope.End();
        LogImageError("(loading tif '%s' failed\n", {path});
        return false;
    }
    bool ok = DecodeTiff(scope.tif, image, path, top_first, limits);
    scope.End();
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
