#pragma once
// Plain ASTC LDR blocks, made with astcenc: the .basis container's ASTC
// slices and the texture road's ASTC levels.
#include <cstdint>
#include <vector>

#include "codecs/basis/basis_tasks.h"

struct astcenc_context;

namespace qzbasis {

// One astcenc context, reused for every level of a file (setting a context
// up costs far more than encoding a small level). Made for several threads,
// one level's blocks are shared out by astcenc itself among the threads the
// caller's runner lends; the blocks are the same whatever the threads.
class astc_encoder {
 public:
    astc_encoder() = default;
    ~astc_encoder();
    astc_encoder(const astc_encoder&) = delete;
    astc_encoder& operator=(const astc_encoder&) = delete;

    // Square N x N blocks (N = 4, 5, 6 or 8) at astcenc quality 0..100;
    // `srgb` selects the sRGB decode profile; `threads` (at least 1) is the
    // most threads that may work on one level. Returns kOk or a negative code.
    int Init(uint32_t block, float quality, bool srgb, uint32_t threads = 1);
    // Encodes a width x height RGBA image into ceil(w/N) x ceil(h/N) 16-byte
    // blocks in raster order (`out` replaced); with `bgra` the first three
    // bytes of a pixel are read as B, G, R. Returns kOk or a negative code.
    // With `run` (and more than one thread at Init) the level is encoded on
    // up to that many of the runner's threads.
    int EncodeLevel(const uint8_t* rgba, uint32_t width, uint32_t height, std::vector<uint8_t>& out, bool bgra = false,
                    const RunTasks& run = RunTasks());

 private:
    astcenc_context* ctx_ = nullptr;
    uint32_t block_ = 0;
    uint32_t threads_ = 1;
};

// Texture format of the container for a square block size (0 when none).
uint8_t AstcTexFormat(uint32_t block);

}  // namespace qzbasis
