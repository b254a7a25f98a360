#pragma once
// Guarantees for an image loader on any file content: no crash, no read or
// write outside a buffer, no hang, no allocation beyond the given limit (64
// MiB here), and a result that is either invalid or whose pixel array holds
// exactly width x height x components x bits/8 bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_scratch.h"
#include "texture/qzimage.h"

namespace qzfuzz {

using ImageLoader = bool (*)(qzimage&, const qzpath&, bool, const qzimage_load_limits&);

inline int FuzzImageLoader(const uint8_t* data, size_t size, const char* suffix, ImageLoader load)
{
    const std::string path = WriteScratchFile(data, size, suffix);
    if (path.empty())
        return 0;
    qzimage_load_limits limits;
    limits.Init();
    limits.max_pixel_bytes = uint64_t(64) << 20;
    for (bool top_first : {true, false}) {
        qzimage image;
        const bool ok = load(image, qzpath(path.c_str()), top_first, limits);
        if (ok != image.IsValid())
            std::abort();
        if (ok && image.pixels.Count() != image.RowBytes() * image.height)
            std::abort();
        if (!ok)
            break;  // the row order does not change whether a file loads
    }
    std::remove(path.c_str());
    return 0;
}

}  // namespace qzfuzz
