#pragma once
// Writes whole .basis files from an 8-bit image of 1 to 4 components:
// UASTC LDR 4x4, ETC1S (with alpha slices when the image has alpha), or
// plain ASTC LDR blocks of 4x4, 5x5, 6x6 or 8x8 texels.
//
//   qzbasis::compressor_params p;
//   p.Init();
//   p.SetMode(qzbasis::basis_mode::kUastc);  // or set the fields directly
//   p.m_mip_gen = mipmaps;
//   qzbasis::compressor c;
//   if (c.Init(p, image) != qzbasis::kOk) ...     // "unable to init basis compressor"
//   if (int r = c.Process(); r != qzbasis::kOk) ... // "unable to process image. code=%u"
//   use c.GetOutput();
//
// Deterministic (one thread unless SetTaskRunner gives more): the same image and parameters give the
// same bytes. A compressor object is not shared between threads; separate
// objects may run at once.
#include <cstdint>
#include <vector>

#include "codecs/basis/basis_tasks.h"

namespace qzbasis {

// What the blocks of a written file are.
enum class basis_mode : uint8_t {
    kEtc1s,    // ETC1S, with alpha slices when the image has alpha
    kUastc,    // UASTC LDR 4x4
    kAstc4x4,  // plain ASTC LDR blocks of 4x4 texels
    kAstc5x5,  //   5x5
    kAstc6x6,  //   6x6
    kAstc8x8,  //   8x8
};

struct compressor_params {
    bool m_uastc;                         // UASTC LDR 4x4 when set (and no ASTC block size), else ETC1S
    bool m_mip_gen;                       // write the full mip chain down to 1x1
    bool m_perceptual;                    // mark the data sRGB (and use the sRGB ASTC profile); no weighting
    int m_quality_level;                  // ETC1S codebook size control, 1..255
    uint32_t m_pack_uastc_ldr_4x4_flags;  // UASTC effort in bits 0..2: 0 fastest .. 4 slowest
    uint32_t m_astc_block_size;           // 0, or 4, 5, 6, 8: plain ASTC blocks of that size
    float m_astc_quality;                 // astcenc quality 0..100 for the ASTC blocks

    // Defaults: UASTC, no mips, linear, quality 255, effort 2, no ASTC, astcenc 98.
    void Init();
    // Sets the fields for one mode at the quality the converter writes.
    // Leaves m_mip_gen.
    void SetMode(basis_mode mode);
};

// The source: `components` interleaved bytes per pixel, rows tightly packed,
// top row first. Grey becomes RGB = L; two components RGB = first, A = second.
struct source_image {
    const uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t components = 0;
};

class compressor {
 public:
    // Checks the parameters and the image (1..16384 pixels each way, 1..4
    // components) and copies the pixels as RGBA. Returns kOk or a negative code.
    int Init(const compressor_params& params, const source_image& image);
    // Optional, after Init and with m_mip_gen: the caller's own image for mip
    // level 1..15, so that these levels can match the caller's other
    // textures. It must measure max(1, width >> level) x max(1, height >>
    // level) and have the component count of the Init image. Levels not set
    // are area-averaged from the full-size image. Returns kOk or a negative code.
    int SetMipLevel(uint32_t level, const source_image& image);
    // Optional: runs the block stages (UASTC blocks, ETC1S per-block and
    // per-entry fits) on the caller's threads, at most `threads` of them on
    // one ASTC level (the caller knows how many it may use). The bytes are
    // the same with or without it.
    void SetTaskRunner(RunTasks run, uint32_t threads)
    {
        run_ = std::move(run);
        run_threads_ = threads;
    }
    // Encodes every level and writes the file. Returns kOk or a negative code.
    int Process();
    // The .basis file after a successful Process (empty otherwise).
    const std::vector<uint8_t>& GetOutput() const { return output_; }

 private:
    compressor_params params_{};
    std::vector<uint8_t> rgba_;
    std::vector<std::vector<uint8_t>> mips_;  // caller-made levels (index = level), empty when not set
    uint32_t width_ = 0, height_ = 0, components_ = 0;
    bool ready_ = false;
    std::vector<uint8_t> output_;
    RunTasks run_;
    uint32_t run_threads_ = 1;
};

}  // namespace qzbasis
