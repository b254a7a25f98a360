// Guarantees: for any source description (width, height, pitch, byte order
// and block format taken from the first bytes, the pixels being the rest of
// the input and nothing more), qzbcn::EncodeLevel returns without crashing,
// reading past the pixels or writing past the level; it succeeds exactly
// when the pixels cover the described rows; and every colour block it writes
// keeps the portable four-colour order (color0 > color1, or equal words with
// every code 0).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/bcn/bcn.h"

namespace {

bool ColourBlockIsPortable(const uint8_t* b)
{
    const unsigned w0 = b[0] | (b[1] << 8), w1 = b[2] | (b[3] << 8);
    if (w0 == w1)
        return (b[4] | b[5] | b[6] | b[7]) == 0;
    return w0 > w1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kHeader = 5;
    if (size < kHeader)
        return 0;
    // Small sizes keep each run quick; the checks do not depend on them.
    const uint32_t width = 1 + (data[0] & 31);
    const uint32_t height = 1 + (data[1] & 31);
    const auto source_format = static_cast<qzbcn::SourceFormat>(data[2] & 3);
    const auto block_format = static_cast<qzbcn::BlockFormat>((data[2] >> 2) & 3);
    const size_t pitch_extra = data[3] & 7;
    const bool packed = (data[4] & 1) != 0;

    // A copy of exactly the remaining bytes, so that any over-read is caught.
    const size_t pixel_bytes = size - kHeader;
    uint8_t* pixels = static_cast<uint8_t*>(std::malloc(pixel_bytes ? pixel_bytes : 1));
    if (pixels == nullptr)
        return 0;
    if (pixel_bytes != 0)
        std::memcpy(pixels, data + kHeader, pixel_bytes);

    qzbcn::SourceImage source;
    source.pixels = pixels;
    source.source_size = pixel_bytes;
    source.width = width;
    source.height = height;
    source.format = source_format;
    const size_t row = static_cast<size_t>(width) * qzbcn::BytesPerPixel(source_format);
    source.pitch = packed ? 0 : row + pitch_extra;
    const size_t pitch = packed ? row : row + pitch_extra;
    const bool fits = pixel_bytes >= pitch * (height - 1) + row;

    const size_t level = qzbcn::LevelSize(block_format, width, height);
    if (level == 0)
        std::abort();
    std::vector<uint8_t> out;
    const int result = qzbcn::EncodeLevel(source, block_format, out);
    if ((result == qzbcn::kOk) != fits)
        std::abort();
    if (result == qzbcn::kOk) {
        if (out.size() != level)
            std::abort();
        const uint32_t block_bytes = qzbcn::BlockBytes(block_format);
        for (size_t at = 0; at < out.size(); at += block_bytes) {
            if (block_format == qzbcn::BlockFormat::kBC1 && !ColourBlockIsPortable(&out[at]))
                std::abort();
            if (block_format == qzbcn::BlockFormat::kBC3 && !ColourBlockIsPortable(&out[at + 8]))
                std::abort();
        }
    } else if (!out.empty()) {
        std::abort();
    }
    std::free(pixels);
    return 0;
}
