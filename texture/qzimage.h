#pragma once
// qzimage: a decoded raster image (1 to 4 channels of 8 or 16 bits) with the
// name of the file it came from, the loaders that fill it from PNG, JPEG,
// TIFF, TGA and BMP files, and the operations the texture pipeline applies.
//
// Pixel layout: rows directly one after the other, a row being
// width x components x bits/8 bytes; channels R, G, B, A in that order;
// 16-bit samples little-endian. Row 0 is the picture's top or bottom row as
// the caller of the loaders chose (`top_first`).
//
// Thread safety: an image belongs to one caller; the loaders keep their
// state in the call and may run on several threads at once.
#include <cstddef>
#include <cstdint>

#include "base/qzmath.h"
#include "base/qzreport.h"
#include "base/qzstring.h"
#include "base/vecn.h"

class qzimage {
 public:
    uint32_t width = 0;       // pixels per row
    uint32_t height = 0;      // rows
    uint32_t components = 0;  // channels per pixel: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
    uint32_t bits = 0;        // bits per component: 8 or 16 (pixel access also knows 32 float, 64 double)
    vecn<uint8_t> pixels;
    qzstring name;  // the path loaded from; empty for images made in memory

    qzimage() = default;

    // True when the image has pixels and all four numbers are non-zero;
    // every consumer tests exactly this.
    bool IsValid() const;

    // Bytes of one row: width x components x bits/8, computed in 64 bits.
    uint64_t RowBytes() const;

    // Sets the four numbers and the name and sizes the pixels to
    // width x components x bits/8 x height zero bytes. Returns false (and
    // leaves the image empty) when that size is 0 or above the loaders' cap.
    bool Create(uint32_t width, uint32_t height, uint32_t components, uint32_t bits, const qzstring& name);

    // Empties the image: numbers 0, no pixels, name kept.
    void Clear();

    // Swaps row r with row height-1-r for every r < height/2.
    void FlipVertical();

    // ---- loading ----------------------------------------------------------

    // Loads an image file chosen by its extension (compared ignoring ASCII
    // case): "png", "jpg"/"jpeg", "tif", "tga", "bmp"; any other extension
    // loads nothing. Without an extension the path is tried with ".png",
    // ".jpg", ".jpeg", ".tif", ".tga", ".gif", ".bmp" appended, in that
    // order, and the first present file is loaded (a ".gif" loads nothing;
    // an empty file is none present).
    // `top_first` stores the picture's top row as row 0, else its bottom row.
    // A valid result is named after `path`; otherwise error lines have been
    // logged and the result is not valid: "(image '<path>' not found)" alone
    // for a file that is not there; for one that is, why it gives no image
    // ("(image '<path>' is empty)", the system's reason it cannot be read,
    // the loader's line) before "(unable to load image '<path>')". Never
    // throws or exits.
    // `run_tasks`, when given, lends a loader idle threads for a large image.
    static qzimage Load(const qzpath& path, bool top_first, const qztask_runner& run_tasks = {});
    // The files Load tries, in its order, for a path without an extension.
    static vecn<qzpath> ProbeCandidates(const qzpath& path);

    // The per-format loaders Load dispatches to. Each fills `image` and
    // returns whether it is valid; on failure the image is left invalid and
    // the loader has logged what it found (some failures are silent, as the
    // file format's callers expect; Load then logs the general line).
    // Notes: a JPEG the library cannot decode, or whose data ends early or
    // loses scan data, fails only its own load; CMYK and YCCK JPEGs load as
    // RGB; a TIFF whose
    // library reports an error (a strip or tile it cannot read) fails; other
    // library warnings give at most one line per file; tiled
    // TIFF files are stored at 8 bits per component whatever the file holds;
    // TIFF samples keep the values the file holds (unassociated alpha is not
    // multiplied in) but for grey stored white at 0 (turned round) and
    // signed samples (moved up by half their range); palette, YCbCr and
    // CIE L*a*b* TIFFs become RGB, CMYK ones opaque RGBA; the TIFF
    // Orientation tag is not applied; TGA files are stored as their origin bits say, colour-mapped
    // TGAs expand to RGB or RGBA; a 32-bit BMP has alpha only from an alpha
    // mask or, without masks, from fourth bytes that are not all 0.
    static bool LoadPng(qzimage& image, const qzpath& path, bool top_first);
    static bool LoadJpeg(qzimage& image, const qzpath& path, bool top_first);
    static bool LoadTiff(qzimage& image, const qzpath& path, bool top_first);
    static bool LoadTga(qzimage& image, const qzpath& path, bool top_first);
    static bool LoadBmp(qzimage& image, const qzpath& path, bool top_first);

    // ---- operations -------------------------------------------------------

    // Halves width and height in place by 2x2 box averaging (truncating), on
    // 8- or 16-bit samples. False without a message for an image without
    // pixels; false with an error line for odd sizes or other bit widths.
    bool HalfSize();

    // A four-channel copy: a plain copy of an RGBA image; RGB gains an
    // opaque alpha (255 or 65535) and the name "img_rgba". Other component
    // counts give an empty image.
    qzimage ToRgba() const;

    // A four-channel 8-bit copy of the first channel as grey, alpha from the
    // second channel of a two-channel image and opaque otherwise:
    // (g, g, g, 255) or (g, g, g, a). Name kept. Empty for an image without
    // pixels of 8 bits.
    qzimage GreyToRgba() const;

    // Drops the fourth channel in place (RGBA -> RGB). Images with fewer than
    // 3 components or without pixels are refused with an error line.
    void ToRgb();

    // An 8-bit copy of a 16-bit image holding the high byte of every sample;
    // an empty image (and an error line) for anything else.
    qzimage To8Bit() const;

    // One pixel as (R, G, B, A) in 0..1 for 8 and 16 bits (floats as
    // stored at 32 bits, the first channel only at 64 bits). Outside the image
    // or without components: (0, 0, 0, 0). Missing channels read as 0, a
    // missing alpha as 1.
    qzvector4d GetPixel(uint32_t x, uint32_t y) const;

    // Stores v_c x 255 (8 bits) or v_c x 65535 (16 bits) truncated toward
    // zero into the low 8 or 16 bits of the first min(components, 4) channels.
    // No clamping; other bit widths and positions outside the image are
    // ignored.
    void SetPixel(uint32_t x, uint32_t y, const qzvector4d& v);

    // An 8-bit copy resampled to width x height. filter: 0 nearest,
    // 1 linear, 2 cubic, 3 Lanczos, anything else cubic. The same size gives
    // a plain copy; otherwise the result is named "img" and every sample is
    // clamped to 0..255 (ringing filters overshoot). 16-bit samples enter by
    // their high byte. An empty image for an invalid source or a zero or
    // oversized target.
    qzimage Resize(uint32_t width, uint32_t height, int filter) const;

    // A resampled value in 0..1 as a byte: x 255 truncated toward zero,
    // clamped to 0..255 (NaN gives 0): Lanczos and cubic overshoot at hard
    // edges, and wrapping would turn that into speckles. Resize's last step,
    // shared with the mip chain so both give the same bytes.
    static uint8_t UnitToByte(float value)
    {
        const float scaled = value * 255.0f;
        if (!(scaled >= 1.0f))  // also NaN
            return 0;
        if (scaled >= 255.0f)
            return 255;
        // Truncation by conversion: in 1 .. 255 it equals std::trunc.
        return uint8_t(static_cast<int>(scaled));
    }
};

// Loader limits: an explicit context so that tests and fuzz targets can
// bound memory below the production cap.
struct qzimage_load_limits {
    // Largest decoded pixel array accepted, in bytes.
    uint64_t max_pixel_bytes;
    // Idle threads a loader may put beside its own for a large image (the
    // run's task runner); empty: the calling thread only.
    qztask_runner run_tasks;

    // The production cap: 2^31 bytes.
    void Init();
};

// The per-format loaders with explicit limits (the static members above use
// qzimage_load_limits::Init()).
namespace qzimage_loaders {
bool LoadPng(qzimage& image, const qzpath& path, bool top_first, const qzimage_load_limits& limits);
// LoadPng without its own decoder of the common layouts: always libpng. For
// tests that hold the two to the same pixels.
bool LoadPngWithLibpng(qzimage& image, const qzpath& path, bool top_first, const qzimage_load_limits& limits);
bool LoadJpeg(qzimage& image, const qzpath& path, bool top_first, const qzimage_load_limits& limits);
bool LoadTiff(qzimage& image, const qzpath& path, bool top_first, const qzimage_load_limits& limits);
bool LoadTga(qzimage& image, const qzpath& path, bool top_first, const qzimage_load_limits& limits);
bool LoadBmp(qzimage& image, const qzpath& path, bool top_first, const qzimage_load_limits& limits);
}  // namespace qzimage_loaders
