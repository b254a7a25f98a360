#pragma once
// Image files made inside the tests: writers over libpng, libjpeg and
// libtiff, and hand-made TGA and BMP bytes. Pixel data is given top row
// first, channels R, G, B, A, 16-bit samples little-endian: the layout of a
// loaded qzimage with top_first set.
#include <cstdint>
#include <string>
#include <vector>

namespace qzimage_test {

struct raster {
    uint32_t width = 0, height = 0, components = 0, bits = 8;
    std::vector<uint8_t> pixels;

    uint64_t RowBytes() const { return uint64_t(width) * components * (bits / 8); }
    // The same picture with its rows in the opposite order.
    raster Flipped() const;
};

// A deterministic pattern in which every sample differs from its
// neighbours, so row order and channel order both show.
raster Pattern(uint32_t width, uint32_t height, uint32_t components, uint32_t bits);

// A raster of samples packed below or between whole bytes (or whole ones),
// all 0x5A: its pixel bytes are what the TIFF writer takes per row.
raster Packed(uint32_t width, uint32_t height, uint32_t components, uint32_t bits);

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Appends a 16- or 32-bit value, little-endian (the byte order of TGA and
// BMP headers).
void AppendLe16(std::vector<uint8_t>& out, uint32_t v);
void AppendLe32(std::vector<uint8_t>& out, uint32_t v);

// PNG from a raster (grey, grey+alpha, RGB, RGBA at 8 or 16 bits).
bool WritePng(const std::string& path, const raster& image, bool interlaced = false);
// Palette PNG: indices (one byte each, top row first) into RGB entries, with
// optional per-entry alpha (a tRNS chunk).
bool WritePalettePng(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& indices,
                     const std::vector<uint8_t>& palette_rgb, const std::vector<uint8_t>& trns_alpha);
// Grey PNG of bit depth 1, 2 or 4 from 8-bit grey levels 0..(2^depth - 1),
// optionally with a tRNS grey value.
bool WriteLowBitGreyPng(const std::string& path, uint32_t width, uint32_t height, int depth,
                        const std::vector<uint8_t>& levels);
// 8-bit grey or RGB PNG with a tRNS chunk naming one transparent colour.
bool WriteTrnsPng(const std::string& path, const raster& image, const std::vector<uint16_t>& transparent);

// JPEG (grey or RGB, 8 bits) at the given quality.
bool WriteJpeg(const std::string& path, const raster& image, int quality);
// JPEG (grey or RGB, 8 bits, quality 90) with a restart marker after every
// `restart_interval` MCUs.
bool WriteRestartJpeg(const std::string& path, const raster& image, unsigned restart_interval);
// JPEG of four ink channels (C, M, Y, K as Adobe's tools store them, 255 =
// no ink), stored as CMYK or as YCCK, with the Adobe marker.
bool WriteInkJpeg(const std::string& path, const raster& inks, bool ycck, int quality);

// TIFF from a raster: strips, or tiles of tile_w x tile_h when not 0.
bool WriteTiff(const std::string& path, const raster& image, uint32_t tile_w = 0, uint32_t tile_h = 0);

// How WriteTiffLayout stores its samples (numbers as libtiff names them).
struct tiff_layout {
    uint16_t planar = 1;         // PlanarConfiguration: 1 one plane, 2 a plane per channel
    uint16_t alpha = 2;          // ExtraSamples kind of a second or fourth sample (2 unassociated)
    uint32_t tile = 0;           // tile width and length; 0: strips of two rows
    int photometric = -1;        // -1: grey (1) below 3 samples, else RGB (2); CMYK (5) has no extra sample
    uint16_t sample_format = 1;  // SampleFormat: 1 unsigned, 2 signed integers, 3 floating point
};
// TIFF of `samples` (the values the file holds, 8 or 16 bits, 1 to 4 per
// pixel) in the given layout. YCbCr (6) is written without subsampling.
bool WriteTiffLayout(const std::string& path, const raster& samples, const tiff_layout& layout);
// A palette TIFF of `bits` per index (top row first) into 8-bit RGB
// colours, whose 16-bit entries are each colour times `widen` (257 or 256);
// strips, or square tiles of `tile` when not 0.
bool WritePaletteTiff(const std::string& path, uint32_t width, uint32_t height, uint16_t bits,
                      const std::vector<uint8_t>& indices, const std::vector<uint8_t>& rgb, uint32_t widen,
                      uint32_t tile);

// TGA bytes: type 2 (true colour) / 3 (grey) stored bottom row first, or
// type 10 run-length (runs of equal pixels as run packets, the rest raw).
std::vector<uint8_t> MakeTga(const raster& image, bool rle);
// BMP bytes (24 or 32 bits): bottom-up with positive height, else top-down.
std::vector<uint8_t> MakeBmp(const raster& image, bool bottom_up);

// Sends the log to a file of its own for the life of the object, so a test
// can look at the lines it caused.
class log_capture {
 public:
    log_capture();
    ~log_capture();
    std::string Text() const;

 private:
    std::string path_;
};

}  // namespace qzimage_test
