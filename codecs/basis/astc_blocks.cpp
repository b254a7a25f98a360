#include "codecs/basis/astc_blocks.h"

#include "codecs/basis/basis_format.h"
#include "codecs/basis/basis_result.h"

#include <astcenc.h>

#include <algorithm>

namespace qzbasis {

namespace {

// Most threads one context is made for.
constexpr uint32_t kMaxThreads = 64;
// Fewest blocks worth another thread.
constexpr size_t kBlocksPerThread = 256;

}  // namespace

uint8_t AstcTexFormat(uint32_t block)
{
    switch (block) {
        case 4:
            return kTexFormatAstc4x4;
        case 5:
            return kTexFormatAstc5x5;
        case 6:
            return kTexFormatAstc6x6;
        case 8:
            return kTexFormatAstc8x8;
        default:
            return 0;
    }
}

astc_encoder::~astc_encoder()
{
    if (ctx_)
        astcenc_context_free(ctx_);
}

int astc_encoder::Init(uint32_t block, float quality, bool srgb, uint32_t threads)
{
    if (ctx_) {
        astcenc_context_free(ctx_);
        ctx_ = nullptr;
    }
    if (AstcTexFormat(block) == 0 || !(quality >= 0.0f && quality <= 100.0f))
        return kErrBadParams;
    astcenc_config config{};
    if (astcenc_config_init(srgb ? ASTCENC_PRF_LDR_SRGB : ASTCENC_PRF_LDR, block, block, 1, quality, 0, &config) !=
        ASTCENC_SUCCESS)
        return kErrAstcEncoder;
    threads = std::clamp<uint32_t>(threads, 1, kMaxThreads);
    if (astcenc_context_alloc(&config, threads, &ctx_) != ASTCENC_SUCCESS) {
        ctx_ = nullptr;
        return kErrAstcEncoder;
    }
    block_ = block;
    threads_ = threads;
    return kOk;
}

int astc_encoder::EncodeLevel(const uint8_t* rgba, uint32_t width, uint32_t height, std::vector<uint8_t>& out,
                              bool bgra, const RunTasks& run)
{
    out.clear();
    if (!ctx_)
        return kErrNotInitialised;
    if (!rgba || width == 0 || height == 0)
        return kErrBadParams;
    // astcenc reads the slice through a non-const pointer; give it a copy.
    std::vector<uint8_t> pixels(rgba, rgba + size_t(width) * height * 4);
    void* slices[1] = {pixels.data()};
    astcenc_image image{width, height, 1, ASTCENC_TYPE_U8, slices};
    const astcenc_swizzle swizzle = bgra ? astcenc_swizzle{ASTCENC_SWZ_B, ASTCENC_SWZ_G, ASTCENC_SWZ_R, ASTCENC_SWZ_A}
                                         : astcenc_swizzle{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
    const size_t blocks = size_t((width + block_ - 1) / block_) * ((height + block_ - 1) / block_);
    out.assign(blocks * kBlockBytes, 0);
    // astcenc hands the blocks out to whichever of the context's threads
    // call in, each with its own index; a level too small to share stays on
    // the caller (index 0), as does everything without a runner.
    const uint32_t workers =
        run ? uint32_t(std::min<size_t>(threads_, (blocks + kBlocksPerThread - 1) / kBlocksPerThread)) : 1;
    astcenc_error err = ASTCENC_SUCCESS;
    if (workers < 2) {
        err = astcenc_compress_image(ctx_, &image, &swizzle, out.data(), out.size(), 0);
    } else {
        std::vector<astcenc_error> errors(workers, ASTCENC_SUCCESS);
        run(workers, [&](uint32_t index) {
            errors[index] = astcenc_compress_image(ctx_, &image, &swizzle, out.data(), out.size(), index);
        });
        for (const astcenc_error e : errors)
            if (e != ASTCENC_SUCCESS)
                err = e;
    }
    astcenc_compress_reset(ctx_);
    if (err != ASTCENC_SUCCESS) {
        out.clear();
        return kErrAstcEncoder;
    }
    return kOk;
}

}  // namespace qzbasis
