// Level driver: cuts the level into 4x4 blocks (edge texels repeated past
// the right and bottom edges), encodes each and appends the blocks.
#include <cmath>
#include <algorithm>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "codecs/etc2/etc2.h"
#include "codecs/etc2/etc2_block.h"

namespace qzetc2 {
namespace {

// Colour weight of a texel under the alpha-weighted metric: alpha squared
// (as premultiplied colour would count), scaled to 1..254. The floor of 16
// keeps transparent texels' colour from drifting arbitrarily far, which
// filtering at alpha edges would show.
inline int AlphaWeight(int alpha)
{
    // Alpha below 16 is raised to 16, so the smallest weight is (256 + 128) >> 8 = 1, and alpha
    // 255 gives (65025 + 128) >> 8 = 254.
    const int a = alpha < 16 ? 16 : alpha;
    return (a * a + 128) >> 8;
}

inline uint8_t FloatToByte(float f)
{
    // Written as a negated comparison so that NaN, for which every comparison is false, also lands
    // here along with zero and negatives.
    if (!(f > 0.0f))
        return 0;  // also NaN
    if (f >= 1.0f)
        return 255;
    // Adding 0.5 before truncation rounds to nearest: 0.5 gives 128.
    return uint8_t(f * 255.0f + 0.5f);
}

// Maps effort to search depth: below 30 gives 0, 30 up to 60 gives 1, and 60 or more gives 2. The
// default effort of 30 from Init therefore gives 1.
int SearchOf(float effort)
{
    if (effort < 30.0f)
        return 0;
    if (effort < 60.0f)
        return 1;
    return 2;
}

// Writes the most significant byte first, matching the big-endian block layout.
void StoreBigEndian(uint64_t v, uint8_t* out)
{
    for (int k = 0; k < 8; ++k)
        out[k] = uint8_t(v >> (56 - 8 * k));
}

int CheckArguments(const void* pixels, uint32_t width, uint32_t height, const EncodeOptions& options,
                   const std::vector<uint8_t>* out)
{
    if (pixels == nullptr || out == nullptr)
        return kErrorNullArgument;
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension) {
        return kErrorBadDimensions;
    }
    if (options.format != Format::kRgb8 && options.format != Format::kRgba8)
        return kErrorBadOption;
    if (options.metric != ErrorMetric::kNumeric && options.metric != ErrorMetric::kRgba) {
        return kErrorBadOption;
    }
    // A negated range test, so a NaN effort is rejected too.
    if (!(options.effort >= 0.0f && options.effort <= 100.0f))
        return kErrorBadOption;
    return kOk;
}

// Reads texel (x, y) as 8-bit RGBA; Source is uint8_t or float.
template <typename Source>
void ReadTexel(const Source* rgba, uint32_t width, uint32_t x, uint32_t y, uint8_t out[4])
{
    const Source* p = rgba + (size_t(y) * width + x) * 4;
    for (int c = 0; c < 4; ++c) {
        if constexpr (std::is_same_v<Source, float>) {
            out[c] = FloatToByte(p[c]);
        } else {
            out[c] = p[c];
        }
    }
}

template <typename Source>
int Encode(const Source* rgba, uint32_t width, uint32_t height, const EncodeOptions& options, std::vector<uint8_t>* out,
           const RunTasks& run)
{
    const int check = CheckArguments(rgba, width, height, options, out);
    if (check != kOk)
        return check;
    // CheckArguments has already passed, so LevelSize never takes its zero-size path here.
    const size_t level_bytes = LevelSize(options.format, width, height);
    const size_t start = out->size();
    // Tested before resizing so that start + level_bytes cannot wrap. The level is appended after
    // whatever out already holds.
    if (level_bytes > out->max_size() - start)
        return kErrorOutOfMemory;
    try {
        out->resize(start + level_bytes);
    } catch (const std::bad_alloc&) {
        return kErrorOutOfMemory;
    } catch (const std::length_error&) {
        return kErrorOutOfMemory;
    }

    const bool with_alpha = options.format == Format::kRgba8;
    // Rounds up: width 10 gives 3 block columns, the last one holding 2 real columns.
    const uint32_t blocks_x = (width + 3) / 4, blocks_y = (height + 3) / 4;
    const bool weighted = options.metric == ErrorMetric::kRgba;
    const size_t block_bytes = with_alpha ? kRgba8BlockBytes : kRgb8BlockBytes;
    // Blocks are encoded independently: a band of block rows writes its own
    // part of the level, so any split gives the same bytes.
    const auto encode_rows = [&](uint32_t first, uint32_t last) {
        ColourBlock block;
        block.search = SearchOf(options.effort);
        uint8_t alpha[kBlockTexels];
        // Each band starts first * blocks_x * block_bytes past start, so bands write disjoint
        // ranges of the vector, which was sized before any band runs.
        uint8_t* dst = out->data() + start + size_t(first) * blocks_x * block_bytes;
        for (uint32_t by = first; by < last; ++by) {
            for (uint32_t bx = 0; bx < blocks_x; ++bx) {
                // Texel i is at column i >> 2 and row i & 3, the down-the-columns numbering. For
                // example, i = 6 is (1, 2).
                for (int i = 0; i < kBlockTexels; ++i) {
                    // Coordinates past the edge are clamped to the last column or row, so edge
                    // texels repeat.
                    const uint32_t x = std::min(bx * 4 + uint32_t(i >> 2), width - 1);
                    const uint32_t y = std::min(by * 4 + uint32_t(i & 3), height - 1);
                    uint8_t texel[4];
                    ReadTexel(rgba, width, x, y, texel);
                    block.r[i] = texel[0];
                    block.g[i] = texel[1];
                    block.b[i] = texel[2];
                    const bool inside = bx * 4 + uint32_t(i >> 2) < width && by * 4 + uint32_t(i & 3) < height;
                    // Texels past the edge weigh 0. Inside texels weigh 1 under the numeric metric
                    // and AlphaWeight of their alpha under the RGBA metric.
                    block.w[i] = !inside ? 0 : (weighted ? AlphaWeight(texel[3]) : 1);
                    alpha[i] = texel[3];
                }
                // Texels past the edge count for nothing; the weighted paths
                // handle them.
                block.weighted = weighted || bx * 4 + 4 > width || by * 4 + 4 > height;
                // For RGBA8 the alpha block comes before the colour block, 16 bytes per block in
                // all.
                if (with_alpha) {
                    StoreBigEndian(EncodeAlphaBlock(alpha), dst);
                    dst += 8;
                }
                StoreBigEndian(EncodeColourBlock(block).bits, dst);
                dst += 8;
            }
        }
    };
    // Ceiling division of the block rows into bands. With no runner, or only one band, the whole
    // level is encoded on the calling thread.
    const uint32_t bands = (blocks_y + kBandBlockRows - 1) / kBandBlockRows;
    if (!run || bands < 2) {
        encode_rows(0, blocks_y);
        return kOk;
    }
    // run gets the band count and a per-band callback. The last band is cut short at blocks_y.
    run(bands, [&](uint32_t band) {
        const uint32_t first = band * kBandBlockRows;
        encode_rows(first, std::min(blocks_y, first + kBandBlockRows));
    });
    return kOk;
}

}  // namespace

void EncodeOptions::Init(Format f)
{
    format = f;
    // RGBA8 defaults to the alpha-weighted metric and RGB8 to the numeric one.
    metric = f == Format::kRgba8 ? ErrorMetric::kRgba : ErrorMetric::kNumeric;
    effort = 30.0f;
}

size_t LevelSize(Format format, uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension)
        return 0;
    const size_t block_bytes = format == Format::kRgba8 ? kRgba8BlockBytes : kRgb8BlockBytes;
    // For example, a 10x6 RGB8 level needs 3 * 2 blocks * 8 bytes = 48 bytes.
    return size_t((width + 3) / 4) * size_t((height + 3) / 4) * block_bytes;
}

int EncodeLevel(const float* rgba, uint32_t width, uint32_t height, const EncodeOptions& options,
                std::vector<uint8_t>* out)
{
    // An empty RunTasks makes Encode take its single-threaded path.
    return Encode(rgba, width, height, options, out, RunTasks());
}

int EncodeLevel8(const uint8_t* rgba, uint32_t width, uint32_t height, const EncodeOptions& options,
                 std::vector<uint8_t>* out)
{
    return Encode(rgba, width, height, options, out, RunTasks());
}

int EncodeLevel(const float* rgba, uint32_t width, uint32_t height, const EncodeOptions& options,
                std::vector<uint8_t>* out, const RunTasks& run)
{
    return Encode(rgba, width, height, options, out, run);
}

int EncodeLevel8(const uint8_t* rgba, uint32_t width, uint32_t height, const EncodeOptions& options,
                 std::vector<uint8_t>* out, const RunTasks& run)
{
    return Encode(rgba, width, height, options, out, run);
}

// Maps each known code to a fixed message, and any other value to a generic one.
const char* ErrorString(int code)
{
    switch (code) {
        case kOk:
            return "no error";
        case kErrorNullArgument:
            return "missing pixels or output";
        case kErrorBadDimensions:
            return "level width or height is 0 or too large";
        case kErrorBadOption:
            return "unknown format, error metric or effort";
        case kErrorOutOfMemory:
            return "out of memory for the encoded level";
        default:
            return "unknown error";
    }
}

}  // namespace qzetc2
