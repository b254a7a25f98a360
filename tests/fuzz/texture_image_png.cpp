// Guarantees for qzimage_loaders::LoadPng on any file content: no crash, no
// read or write outside a buffer, no hang, no allocation beyond the given
// limit (64 MiB here), and a result that is either invalid or whose pixel
// array holds exactly width x height x components x bits/8 bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "base/qzlog.h"
#include "texture/qzimage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The loaders log a line for most inputs; keep them out of the tree.
    static const std::string path = [] {
        LogSetFilePath("/dev/null");
        return (std::filesystem::temp_directory_path() /
                ("qz_fuzz_image_" + std::to_string(getpid()) + ".png")).string();
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    if (size != 0)
        std::fwrite(data, 1, size, f);
    std::fclose(f);

    qzimage_load_limits limits;
    limits.Init();
    limits.max_pixel_bytes = uint64_t(64) << 20;
    for (bool top_first : {true, false}) {
        qzimage image;
        const bool ok = qzimage_loaders::LoadPng(image, qzpath(path.c_str()), top_first, limits);
        if (ok != image.IsValid())
            std::abort();
        if (ok && image.pixels.Count() != image.RowBytes() * image.height)
            std::abort();
        if (!ok)
            break; // the row order does not change whether a file loads
    }
    std::remove(path.c_str());
    return 0;
}
