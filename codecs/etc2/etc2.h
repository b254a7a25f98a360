#pragma once
// ETC2 RGB8 / RGBA8 encoder: one mip level per call, single-threaded, no
// global state (calls on different data may run at the same time).
//
// Output is the raw level as stored in texture files: 4x4 blocks row-major,
// 8 bytes per block for RGB8, 16 (EAC alpha then colour) for RGBA8. Texels
// past the right and bottom edges do not count in the colour error; the
// alpha block sees them as copies of the edge texels.
//
// Blocks choose among all five colour modes (individual, differential,
// planar, T and H; the last two are skipped where the others already fit
// closely), and EAC alpha searches all 16 tables.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "codecs/etc2/etc2_format.h"

namespace qzetc2 {

// Result codes; ErrorString gives their text.
constexpr int kOk = 0;
constexpr int kErrorNullArgument = -1;   // pixels or output missing
constexpr int kErrorBadDimensions = -2;  // width or height 0 or above kMaxDimension
constexpr int kErrorBadOption = -3;      // unknown format or metric, effort outside 0..100
constexpr int kErrorOutOfMemory = -4;    // the output could not grow

enum class Format : int {
    kRgb8 = 0,   // colour only; the source alpha is ignored
    kRgba8 = 1,  // EAC alpha block followed by a colour block
};

enum class ErrorMetric : int {
    // Plain squared RGB error: best RGB PSNR.
    kNumeric = 0,
    // Colour error weighted by alpha squared, as if premultiplied, plus the
    // alpha error of its own block. Fully transparent texels keep a small
    // weight so their colour stays close to the source (filtering reaches it).
    kRgba = 1,
};

// Plain data: call Init before use.
struct EncodeOptions {
    Format format;       // output block format
    ErrorMetric metric;  // how colour error is measured
    float effort;        // 0..100; below 30 skips the refinement passes,
                         // 60 and above widens every search; blocks that
                         // stay badly fitted get the wide search at any
                         // effort
    // Defaults for a format: NUMERIC for RGB8, RGBA for RGBA8, effort 30.
    void Init(Format f);
};

// Bytes of one level of width x height in the format; 0 when a side is 0
// or above kMaxDimension.
size_t LevelSize(Format format, uint32_t width, uint32_t height);

// Encodes one level from width * height RGBA floats (row-major, 4 per
// texel, 0..1; values outside are clamped, NaN reads as 0) and appends
// LevelSize bytes to out. On failure out is left as it was.
int EncodeLevel(const float* rgba, uint32_t width, uint32_t height, const EncodeOptions& options,
                std::vector<uint8_t>* out);

// The same from 8-bit RGBA texels (4 bytes per texel, row-major).
int EncodeLevel8(const uint8_t* rgba, uint32_t width, uint32_t height, const EncodeOptions& options,
                 std::vector<uint8_t>* out);

// Parallel encoding: the caller's way of running work on its threads. It
// must call task(0) .. task(count - 1) once each, in any order and on any
// threads (the calling one included), and return when all have returned.
using RunTasks = std::function<void(uint32_t count, const std::function<void(uint32_t)>& task)>;

// Block rows per task of the parallel entry point.
constexpr uint32_t kBandBlockRows = 16;

// EncodeLevel and EncodeLevel8 with the block rows encoded in bands through
// run (an empty run encodes on the calling thread). The bytes are the same
// whatever the split and the threads.
int EncodeLevel(const float* rgba, uint32_t width, uint32_t height, const EncodeOptions& options,
                std::vector<uint8_t>* out, const RunTasks& run);
int EncodeLevel8(const uint8_t* rgba, uint32_t width, uint32_t height, const EncodeOptions& options,
                 std::vector<uint8_t>* out, const RunTasks& run);

// Text of a result code ("unknown error" for codes not listed above).
const char* ErrorString(int code);

}  // namespace qzetc2
