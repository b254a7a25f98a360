// TIFF files through libtiff. Integer samples of grey, grey and alpha, RGB
// and RGBA files are read as the file stores them (strips scanline by
// scanline, tiles tile by tile, plane by plane where each channel has a
// plane of its own) and only brought into the image's unsigned range: grey
// stored white at 0 is turned round, signed samples move up by half their
// range, and CMYK inks of 16 bits become RGB as the library makes that of
// 8 bits. Colours held in other models (palettes, CMYK of 8 bits, YCbCr,
// CIE L*a*b*) go through the library's RGBA readers, which give 8-bit
// channels; so do untiled files of four 8-bit samples and tiled RGB files,
// as they always have. Tiled files keep 8 bits per component whatever the
// file holds. Colours stay as the file holds them, also where its alpha is
// unassociated. The Orientation tag is applied on no road: rows and columns
// are taken in the order the file stores them, the rule most layouts have
// always followed.
//
// The library reports through process-wide handlers. They keep what one
// load hears in that load's own record (found through the thread running
// it): any library error fails the load, and the load reports once, naming
// the file, with the first error, or with the first warning when it loaded.
#include <tiffio.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/qzreport.h"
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
    // The photometric the file's directory states; -1 before it is read.
    int32_t stored_photometric = -1;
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

// The library's own tag setter: the same function for every file, taken
// from the first directory it sets up.
std::atomic<TIFFVSetMethod> library_set_field{nullptr};
// The tag extender that was in place before ours (none unless another
// part of the process installed one), called after ours.
TIFFExtendProc next_extender = nullptr;

// Sees each tag the library sets, and keeps the photometric as the file's
// directory states it: the library turns a palette file whose colour map
// it could not read (cut short, a wrong count) into grey or RGB in memory,
// with no more than a warning.
int NoteStoredTag(TIFF* tif, uint32_t tag, va_list args)
{
    tiff_messages* load = current_load;
    if (tag == TIFFTAG_PHOTOMETRIC && load != nullptr) {
        va_list value;
        va_copy(value, args);
        load->stored_photometric = int32_t(uint16_t(va_arg(value, int)));  // a uint16_t, promoted
        va_end(value);
    }
    return library_set_field.load()(tif, tag, args);
}

// Runs as the library sets up every directory, before it reads the tags.
void WatchDirectory(TIFF* tif)
{
    TIFFTagMethods* methods = TIFFAccessTagMethods(tif);
    if (methods != nullptr && methods->vsetfield != nullptr && methods->vsetfield != NoteStoredTag) {
        library_set_field.store(methods->vsetfield);
        methods->vsetfield = NoteStoredTag;
    }
    if (next_extender != nullptr)
        next_extender(tif);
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
        next_extender = TIFFSetTagExtender(WatchDirectory);
    });
}

namespace {

struct tiff_header {
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1;  // the format's defaults when the tags are absent
    uint32_t tile_width = 0, tile_length = 0;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t sample_format = SAMPLEFORMAT_UINT;
    uint16_t inkset = INKSET_CMYK;
    bool palette = false;
    // Channels of the image: the samples, or R, G, B for a palette file.
    uint32_t components = 0;

    bool Tiled() const { return tile_width != 0; }
    bool Planes() const { return planar == PLANARCONFIG_SEPARATE && samples > 1; }
};

// What the file holds, in the line that refuses it: "32-bit
// floating-point samples (grey, 1 per pixel) not supported".
void LogNotSupported(const qzpath& path, const tiff_header& h)
{
    char colours[32];
    const char* name = nullptr;
    switch (h.photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            name = "grey";
            break;
        case PHOTOMETRIC_RGB:
            name = "RGB";
            break;
        case PHOTOMETRIC_PALETTE:
            name = "palette";
            break;
        case PHOTOMETRIC_MASK:
            name = "mask";
            break;
        case PHOTOMETRIC_SEPARATED:
            name = h.inkset == INKSET_CMYK ? "CMYK" : "inks";
            break;
        case PHOTOMETRIC_YCBCR:
            name = "YCbCr";
            break;
        case PHOTOMETRIC_CIELAB:
            name = "CIE L*a*b*";
            break;
        case PHOTOMETRIC_ICCLAB:
            name = "ICC L*a*b*";
            break;
        case PHOTOMETRIC_ITULAB:
            name = "ITU L*a*b*";
            break;
        case PHOTOMETRIC_LOGL:
            name = "LogL";
            break;
        case PHOTOMETRIC_LOGLUV:
            name = "LogLuv";
            break;
        default:
            std::snprintf(colours, sizeof colours, "photometric %u", unsigned(h.photometric));
            name = colours;
    }
    const char* kind = "unknown";
    switch (h.sample_format) {
        case SAMPLEFORMAT_UINT:
            kind = "unsigned";
            break;
        case SAMPLEFORMAT_INT:
            kind = "signed";
            break;
        case SAMPLEFORMAT_IEEEFP:
            kind = "floating-point";
            break;
        case SAMPLEFORMAT_VOID:
            kind = "untyped";
            break;
        case SAMPLEFORMAT_COMPLEXINT:
            kind = "complex integer";
            break;
        case SAMPLEFORMAT_COMPLEXIEEEFP:
            kind = "complex floating-point";
            break;
    }
    char holds[96];
    std::snprintf(holds, sizeof holds, "%u-bit %s samples (%s, %u per pixel)", unsigned(h.bits), kind, name,
                  unsigned(h.samples));
    LogImageError("(loading tif '%s'= %s not supported)\n", {path, static_cast<const char*>(holds)});
}

// How samples read as the file stores them become the image's.
struct sample_plan {
    uint32_t samples = 1;        // per pixel, in the file
    uint32_t in_bytes = 1;       // per sample in the file: 1 or 2
    uint32_t out_bytes = 1;      // per sample in the image: 1 or 2 (1 below 2 keeps the high byte)
    bool move_up = false;        // signed samples: up by half the range
    bool white_at_zero = false;  // grey turned round
    bool inks = false;           // C, M, Y, K to R, G, B and an opaque alpha

    uint32_t InPixel() const { return samples * in_bytes; }
    uint32_t OutPixel() const { return (inks ? 4 : samples) * out_bytes; }
    bool Changes() const { return move_up || white_at_zero || inks || out_bytes != in_bytes; }
};

// `count` pixels of whole samples (host byte order, as the library hands
// them over) into the image's. `out` may be `in`: no pixel grows.
void ConvertPixels(const uint8_t* in, uint64_t count, const sample_plan& plan, uint8_t* out)
{
    const uint32_t bits = plan.in_bytes * 8;
    const uint32_t top_bit = 1u << (bits - 1);
    const uint32_t full = (1u << bits) - 1;
    const uint32_t to_byte = bits - 8;
    const uint32_t in_pixel = plan.InPixel(), out_pixel = plan.OutPixel();
    for (uint64_t x = 0; x < count; ++x, in += in_pixel, out += out_pixel) {
        uint32_t v[kMaxTiffSamples] = {};
        for (uint32_t s = 0; s < plan.samples; ++s) {
            if (plan.in_bytes == 2) {
                uint16_t wide;
                std::memcpy(&wide, in + 2 * s, 2);
                v[s] = wide;
            } else {
                v[s] = in[s];
            }
            // Order kept, with -1 just below 0: the signed range moved
            // onto the unsigned one.
            if (plan.move_up)
                v[s] ^= top_bit;
        }
        if (plan.white_at_zero)
            v[0] = full - v[0];
        if (plan.inks) {
            // As the library's reader of 8-bit inks: each colour is what its
            // ink leaves of the paper times what the black leaves.
            const uint32_t black_left = 255 - (v[3] >> to_byte);
            for (uint32_t c = 0; c < 3; ++c)
                out[c] = uint8_t(black_left * (255 - (v[c] >> to_byte)) / 255);
            out[3] = 255;
            continue;
        }
        for (uint32_t s = 0; s < plan.samples; ++s) {
            if (plan.out_bytes == 2) {
                const uint16_t wide = uint16_t(v[s]);
                std::memcpy(out + 2 * s, &wide, 2);
            } else {
                out[s] = uint8_t(v[s] >> to_byte);
            }
        }
    }
}

// One plane's samples of `count` pixels into their place in a row of whole
// pixels.
void PutPlane(const uint8_t* plane, uint64_t count, uint32_t sample, const sample_plan& plan, uint8_t* row)
{
    for (uint64_t x = 0; x < count; ++x)
        std::memcpy(row + x * plan.InPixel() + sample * plan.in_bytes, plane + x * plan.in_bytes, plan.in_bytes);
}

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

// The library's RGBA readers turn files upside down or mirror them as the
// Orientation tag says, where the other roads take rows and columns as
// stored. Told that the file is stored top row first, left column first,
// they take it as stored too. In memory only, as the alpha above.
void TakeRowsAsStored(TIFF* tif)
{
    uint16_t orientation = ORIENTATION_TOPLEFT;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation != ORIENTATION_TOPLEFT)
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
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

// A tile of `pixels` pixels at `pixel_bytes` each (one plane's, or a
// raster's) within the loader's bound, else the line that refuses the
// file.
bool TileFits(const tiff_header& h, uint64_t pixels, uint64_t pixel_bytes, const qzpath& path,
              const qzimage_load_limits& limits)
{
    if (h.tile_length != 0 && pixels <= limits.max_pixel_bytes / pixel_bytes)
        return true;
    LogImageError("(unsupported tiled tif '%s' -> (tile %ux%u) (%ux%ux%ux%u))\n",
                  {path, unsigned(h.tile_width), unsigned(h.tile_length), unsigned(h.width), unsigned(h.height),
                   unsigned(h.samples), unsigned(h.bits)});
    return false;
}

// Tiles through the RGBA tile reader. The reader gives 8-bit channels
// whatever the file holds, so the image keeps 8 bits per component.
bool ReadTiled(TIFF* tif, qzimage& image, const tiff_header& h, const qzpath& path, const qzimage_load_limits& limits)
{
    const uint64_t raster_pixels = uint64_t(h.tile_width) * h.tile_length;
    if (!TileFits(h, raster_pixels, 4, path, limits))
        return false;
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

// Whether the library's scanline fits the row of whole samples the file's
// numbers give; when not (samples below or between whole bytes), the line
// that says so.
bool ScanlineFits(TIFF* tif, const tiff_header& h, const qzpath& path)
{
    const tmsize_t scanline = TIFFScanlineSize(tif);
    const uint64_t expected = uint64_t(h.width) * (h.Planes() ? 1 : h.samples) * (h.bits / 8);
    if (scanline > 0 && uint64_t(scanline) <= expected)
        return true;
    LogImageError("(loading tif '%s' scanline of %d bytes does not fit a row of %u bytes)\n",
                  {path, int64_t(scanline), uint64_t(expected)});
    return false;
}

// Strips, row by row as the library delivers them (a row of separate
// planes plane by plane, each sample put in its channel). A row whose
// samples change size on the way is read beside the image, the others in
// their place.
bool ReadScanlines(TIFF* tif, qzimage& image, const tiff_header& h, const sample_plan& plan, const qzpath& path)
{
    const bool planes = h.Planes();
    const uint64_t in_row = uint64_t(h.width) * plan.InPixel();
    const uint64_t out_row = image.RowBytes();
    const bool beside = in_row != out_row;
    vecn<uint8_t> row_buffer(beside ? in_row : 0);
    vecn<uint8_t> plane_row(planes ? uint64_t(h.width) * plan.in_bytes : 0);
    for (uint32_t i = 0; i < h.height; ++i) {
        uint8_t* out = image.pixels.Data() + uint64_t(i) * out_row;
        uint8_t* row = beside ? row_buffer.Data() : out;
        for (uint16_t s = 0; s < (planes ? h.samples : 1); ++s) {
            if (TIFFReadScanline(tif, planes ? plane_row.Data() : row, i, s) < 0) {
                if (current_load->errors == 0)
                    LogImageError("(loading tif '%s'= unable to read row %u)\n", {path, i});
                return false;
            }
            if (planes)
                PutPlane(plane_row.Data(), h.width, s, plan, row);
        }
        if (plan.Changes())
            ConvertPixels(row, h.width, plan, out);
    }
    return true;
}

// Tiles tile by tile as the library delivers them (every plane of a tile
// before the next tile), each row of a tile cut at the image's edge.
bool ReadTilesAsStored(TIFF* tif, qzimage& image, const tiff_header& h, const sample_plan& plan, const qzpath& path,
                       const qzimage_load_limits& limits)
{
    const bool planes = h.Planes();
    const uint32_t plane_count = planes ? h.samples : 1;
    const uint64_t tile_pixels = uint64_t(h.tile_width) * h.tile_length;
    if (!TileFits(h, tile_pixels, plan.InPixel(), path, limits))
        return false;
    const uint64_t tile_row = uint64_t(h.tile_width) * (planes ? plan.in_bytes : plan.InPixel());
    const uint64_t tile_bytes = tile_row * h.tile_length;
    // The library reads as many bytes as it counts for a tile; the rows
    // below are taken from as many as the samples need.
    const tmsize_t library_bytes = TIFFTileSize(tif);
    if (library_bytes <= 0 || uint64_t(library_bytes) != tile_bytes) {
        if (current_load->errors == 0)
            LogImageError("(loading tif '%s'= tiles of %d bytes where their samples take %u)\n",
                          {path, int64_t(library_bytes), tile_bytes});
        return false;
    }
    vecn<uint8_t> tiles(tile_bytes * plane_count, vecn<uint8_t>::kUninitialized);
    vecn<uint8_t> row(planes ? uint64_t(h.tile_width) * plan.InPixel() : 0);
    uint8_t* pixels = image.pixels.Data();
    const uint64_t out_pixel = plan.OutPixel();
    // 64-bit positions: a tile size near 2^32 must not wrap the walk.
    for (uint64_t ty = 0; ty < h.height; ty += h.tile_length) {
        for (uint64_t tx = 0; tx < h.width; tx += h.tile_width) {
            for (uint32_t p = 0; p < plane_count; ++p) {
                if (TIFFReadTile(tif, tiles.Data() + p * tile_bytes, uint32_t(tx), uint32_t(ty), 0, uint16_t(p)) < 0) {
                    if (current_load->errors == 0)
                        LogImageError("(loading tif '%s'= unable to read the tile at %u,%u)\n",
                                      {path, uint64_t(tx), uint64_t(ty)});
                    return false;
                }
            }
            const uint64_t rows = h.height - ty < h.tile_length ? h.height - ty : h.tile_length;
            const uint64_t cols = h.width - tx < h.tile_width ? h.width - tx : h.tile_width;
            for (uint64_t i = 0; i < rows; ++i) {
                const uint8_t* src = tiles.Data() + i * tile_row;
                if (planes) {
                    for (uint32_t p = 0; p < plane_count; ++p)
                        PutPlane(tiles.Data() + p * tile_bytes + i * tile_row, cols, p, plan, row.Data());
                    src = row.Data();
                }
                ConvertPixels(src, cols, plan, pixels + ((ty + i) * h.width + tx) * out_pixel);
            }
        }
    }
    return true;
}

// Whether the library's RGBA readers convert the file's colours.
bool LibraryConverts(TIFF* tif)
{
    char message[1024];
    TIFFRGBAImage probe;
    if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&probe, tif, 0, message))
        return false;
    TIFFRGBAImageEnd(&probe);
    return true;
}

// Four samples of cyan, magenta, yellow and black ink.
bool CmykInks(const tiff_header& h)
{
    return h.photometric == PHOTOMETRIC_SEPARATED && h.inkset == INKSET_CMYK && h.samples == 4;
}

enum class tiff_road : uint8_t {
    as_stored,  // the samples, brought into the image's range
    library,    // the library's RGBA readers
    refused,
};

// Grey and RGB samples read as stored; colours of other models converted
// by the library, which knows 8-bit samples of them. The library also
// keeps the roads it always had: untiled files of four 8-bit samples, and
// tiled RGB and RGBA (at 8 bits whatever the file holds), exact as they
// are; tiled grey reads by its own samples, which the library's tile
// reader takes apart wrongly at a cut edge tile and without their 16-bit
// alpha.
tiff_road ChooseRoad(const tiff_header& h)
{
    if (h.palette)
        return tiff_road::library;
    const bool whole = h.bits == 8 || h.bits == 16;
    const bool grey = h.photometric == PHOTOMETRIC_MINISBLACK || h.photometric == PHOTOMETRIC_MINISWHITE;
    const bool direct = grey || h.photometric == PHOTOMETRIC_RGB;
    switch (h.sample_format) {
        case SAMPLEFORMAT_UINT:
        case SAMPLEFORMAT_VOID:
            break;
        case SAMPLEFORMAT_INT:
            return direct && whole ? tiff_road::as_stored : tiff_road::refused;
        default:
            return tiff_road::refused;
    }
    if (direct) {
        if (!whole)
            return tiff_road::refused;
        if (h.Tiled())
            return grey ? tiff_road::as_stored : tiff_road::library;
        return h.samples == 4 && h.bits == 8 ? tiff_road::library : tiff_road::as_stored;
    }
    if (CmykInks(h) && h.bits == 16)
        return tiff_road::as_stored;
    return tiff_road::library;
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
    TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &h.sample_format);
    TIFFGetField(tif, TIFFTAG_INKSET, &h.inkset);
    if (current_load->errors != 0)
        return false;

    if (h.Tiled() && h.samples > kMaxTiffSamples) {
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
    // Indices without their colours are no picture.
    if (current_load->stored_photometric == PHOTOMETRIC_PALETTE && h.photometric != PHOTOMETRIC_PALETTE) {
        LogImageError("(loading tif '%s'= palette image without its colour map)\n", {path});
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
        if (bits < 8)
            LogNotSupported(path, h);
        return false;
    }
    const tiff_road road = ChooseRoad(h);
    if (road == tiff_road::refused) {
        if (!h.Tiled())
            ScanlineFits(tif, h, path);
        LogNotSupported(path, h);
        return false;
    }

    if (road == tiff_road::library) {
        TakeRowsAsStored(tif);
        TakeAlphaAsStored(tif);
        if (h.palette)
            TakePaletteHighBytes(tif, h.bits);
        if (!LibraryConverts(tif)) {
            LogNotSupported(path, h);
            return false;
        }
        if (!h.Tiled())
            return ReadRgbaImage(tif, image, h, path, top_first, limits);
        if (!ReadTiled(tif, image, h, path, limits))
            return false;
    } else {
        sample_plan plan;
        plan.samples = h.samples;
        plan.in_bytes = h.bits / 8u;
        plan.move_up = h.sample_format == SAMPLEFORMAT_INT;
        plan.white_at_zero = h.photometric == PHOTOMETRIC_MINISWHITE;
        plan.inks = CmykInks(h);
        // Tiles at 8 bits, as on the library's road; inks as the library
        // gives those of 8 bits.
        plan.out_bytes = h.Tiled() || plan.inks ? 1 : plan.in_bytes;
        const uint32_t components = plan.OutPixel() / plan.out_bytes;
        if (!qzimage_io::SizePixels(image, h.width, h.height, components, plan.out_bytes * 8, limits)) {
            LogImageError("(loading tif '%s' mem reserve failed)\n", {path});
            return false;
        }
        const bool read = h.Tiled() ? ReadTilesAsStored(tif, image, h, plan, path, limits)
                                    : ScanlineFits(tif, h, path) && ReadScanlines(tif, image, h, plan, path);
        if (!read)
            return false;
    }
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
    // The file is opened here, not by the library, so that an open that
    // fails says why as every loader's does; the name is for its messages.
    const std::string system = qzimage_io::SystemPath(path);
    const int fd = system.empty() ? -1 : qzimage_io::OpenReadDescriptor(path);
    scope.tif = fd < 0 ? nullptr : TIFFFdOpen(fd, system.c_str(), "r");
    if (!scope.tif) {
        scope.End();
        if (fd >= 0)
            ::close(fd);  // the library closes only a file it opened
        else if (!system.empty())
            SayWhyNotRead(path);
        LogImageError("(loading tif '%s' failed\n", {path});
        // The library's reason: not a TIFF, a directory it cannot take.
        if (messages.errors != 0)
            LogImageError("(loading tif '%s'= %s)\n", {path, static_cast<const char*>(messages.first_error)});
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
