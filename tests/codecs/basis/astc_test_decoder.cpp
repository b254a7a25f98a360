/*
 * Decodes one slice of a .basis file's ASTC data into 8-bit RGBA with astcenc. The file's block
 * size and sRGB flag select a decompress-only configuration. A context cached per block size and
 * profile is reused under a lock. The slice's bytes, found at its file offset, are decompressed
 * into a buffer of width times height times four bytes.
 */
#include "tests/codecs/basis/astc_test_decoder.h"

#include "codecs/basis/basis_format.h"

#include <astcenc.h>

#include <map>
#include <mutex>

namespace qzbasistest {

bool DecodeAstcSlice(const std::vector<uint8_t>& file, const qzbasis::file_info& info, const qzbasis::slice_desc& s,
                     std::vector<uint8_t>& rgba)
{
    const bool srgb = (info.flags & qzbasis::kFlagSrgb) != 0;
    astcenc_config config{};
    if (astcenc_config_init(srgb ? ASTCENC_PRF_LDR_SRGB : ASTCENC_PRF_LDR, info.block_w, info.block_h, 1, 50.0f,
                            ASTCENC_FLG_DECOMPRESS_ONLY, &config) != ASTCENC_SUCCESS)
        return false;
    // One context per block size and profile for the whole test run: setting
    // one up costs far more than decoding a small slice.
    struct context_cache {
        std::mutex lock;
        std::map<std::pair<uint32_t, bool>, astcenc_context*> contexts;
        ~context_cache()
        {
            for (auto& [key, ctx] : contexts)
                if (ctx)
                    astcenc_context_free(ctx);
        }
    };
    static context_cache cache;
    std::lock_guard<std::mutex> guard(cache.lock);
    // The key packs the block size as width*100+height (6x6 gives 606) together with the sRGB
    // flag. Binding a reference to the map entry lets a new context be stored in place.
    astcenc_context*& ctx = cache.contexts[{info.block_w * 100 + info.block_h, srgb}];
    if (!ctx && astcenc_context_alloc(&config, 1, &ctx) != ASTCENC_SUCCESS) {
        // A failed allocation leaves the entry null, so a later call for the same key tries again.
        ctx = nullptr;
        return false;
    }
    rgba.assign(size_t(s.width) * s.height * 4, 0);
    void* slices[1] = {rgba.data()};
    astcenc_image image{s.width, s.height, 1, ASTCENC_TYPE_U8, slices};
    const astcenc_swizzle swz{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    const bool ok =
        astcenc_decompress_image(ctx, file.data() + s.file_offset, s.file_size, &image, &swz, 0) == ASTCENC_SUCCESS;
    // Resetting after every image lets the cached context decode the next slice.
    astcenc_decompress_reset(ctx);
    return ok;
}

}  // namespace qzbasistest
