/*
 * Turns an 8-bit image into a complete .basis file. SetMode fills the parameter fields for a
 * chosen mode. compressor::Init checks the parameters and the image and keeps an RGBA copy, and
 * SetMipLevel can store levels the caller made. Process builds the level chain, encodes each level
 * as ETC1S, UASTC or ASTC, and passes the slices to WriteContainer. Init must succeed before the
 * other calls; a failed Init leaves ready_ false, so later calls return kErrNotInitialised.
 */
#include "codecs/basis/basis_encoder.h"

#include "codecs/basis/astc_blocks.h"
#include "codecs/basis/basis_container.h"
#include "codecs/basis/basis_crc.h"
#include "codecs/basis/basis_format.h"
#include "codecs/basis/basis_resample.h"
#include "codecs/basis/basis_result.h"
#include "codecs/basis/etc1s_encode.h"
#include "codecs/basis/uastc_encode.h"

#include <algorithm>

namespace qzbasis {

void compressor_params::Init()
{
    m_uastc = true;
    m_mip_gen = false;
    m_perceptual = false;
    m_quality_level = 255;
    m_pack_uastc_ldr_4x4_flags = 2;
    m_astc_block_size = 0;
    m_astc_quality = 98.0f;
}

void compressor_params::SetMode(basis_mode mode)
{
    // ASTC modes keep m_quality_level and m_pack_uastc_ldr_4x4_flags as they were; only the ETC1S
    // and UASTC arms reset them.
    switch (mode) {
        case basis_mode::kEtc1s:
            m_uastc = false;
            m_astc_block_size = 0;
            m_quality_level = 255;
            return;
        case basis_mode::kUastc:
            m_uastc = true;
            m_astc_block_size = 0;
            m_quality_level = 255;
            m_pack_uastc_ldr_4x4_flags = 2;
            return;
        case basis_mode::kAstc4x4:
        case basis_mode::kAstc5x5:
        case basis_mode::kAstc6x6:
        case basis_mode::kAstc8x8:
            m_uastc = true;
            m_astc_block_size = mode == basis_mode::kAstc4x4   ? 4
                                : mode == basis_mode::kAstc5x5 ? 5
                                : mode == basis_mode::kAstc6x6 ? 6
                                                               : 8;
            m_astc_quality = 98.0f;
            return;
    }
}

namespace {

// Grey becomes RGB = L; two components RGB = first, A = second.
void ToRgba(const source_image& image, std::vector<uint8_t>& rgba)
{
    const size_t count = size_t(image.width) * image.height;
    rgba.resize(count * 4);
    const uint8_t* src = image.pixels;
    // src advances by the component count, so source rows must be tightly packed; Init limits
    // components to 1..4, so the default arm handles only four-component input.
    for (size_t i = 0; i < count; ++i, src += image.components) {
        uint8_t* d = &rgba[i * 4];
        switch (image.components) {
            case 1:
                d[0] = d[1] = d[2] = src[0];
                d[3] = 255;
                break;
            case 2:
                d[0] = d[1] = d[2] = src[0];
                d[3] = src[1];
                break;
            case 3:
                d[0] = src[0];
                d[1] = src[1];
                d[2] = src[2];
                d[3] = 255;
                break;
            default:
                d[0] = src[0];
                d[1] = src[1];
                d[2] = src[2];
                d[3] = src[3];
                break;
        }
    }
}

}  // namespace

int compressor::Init(const compressor_params& params, const source_image& image)
{
    // State is dropped before validation, so a rejected Init cannot leave the previous image
    // usable.
    ready_ = false;
    output_.clear();
    rgba_.clear();
    // Only the low three bits of the UASTC flags word are range-checked. A nonzero ASTC size must
    // map to a known format. The negated range test on quality also rejects NaN.
    if (params.m_quality_level < 1 || params.m_quality_level > 255 ||
        (params.m_pack_uastc_ldr_4x4_flags & 7) > uint32_t(kUastcMaxEffort) ||
        (params.m_astc_block_size != 0 && AstcTexFormat(params.m_astc_block_size) == 0) ||
        !(params.m_astc_quality >= 0.0f && params.m_astc_quality <= 100.0f))
        return kErrBadParams;
    if (!image.pixels || image.width == 0 || image.height == 0 || image.width > kMaxDimension ||
        image.height > kMaxDimension || image.components < 1 || image.components > 4)
        return kErrBadImage;
    params_ = params;
    width_ = image.width;
    height_ = image.height;
    components_ = image.components;
    mips_.clear();
    ToRgba(image, rgba_);
    ready_ = true;
    return kOk;
}

int compressor::SetMipLevel(uint32_t level, const source_image& image)
{
    if (!ready_)
        return kErrNotInitialised;
    // Level 0 is always the Init image. Example: for a 100x30 source, level 5 must be 3x1, because
    // 100>>5 is 3 and 30>>5 is 0, which is raised to 1.
    if (level == 0 || level >= kMaxLevels || !image.pixels || image.components != components_ ||
        image.width != std::max(1u, width_ >> level) || image.height != std::max(1u, height_ >> level))
        return kErrBadImage;
    // The table is indexed by level, so skipped lower levels stay empty and Process resamples
    // them.
    if (mips_.size() <= level)
        mips_.resize(level + 1);
    ToRgba(image, mips_[level]);
    return kOk;
}

int compressor::Process()
{
    output_.clear();
    if (!ready_)
        return kErrNotInitialised;
    // Levels: full size, then halved down to 1x1 when asked.
    std::vector<std::vector<uint8_t>> levels;
    std::vector<std::pair<uint32_t, uint32_t>> dims;
    uint32_t w = width_, h = height_;
    // The loop ends after one level without m_mip_gen, at 1x1, or at kMaxLevels. A 16384x1 source
    // gives 15 levels.
    for (;;) {
        if (dims.empty()) {
            levels.push_back(rgba_);
        } else if (levels.size() < mips_.size() && !mips_[levels.size()].empty()) {
            levels.push_back(mips_[levels.size()]);
        } else {
            levels.emplace_back();
            // Each generated level is averaged from the full-size image, not from the level above
            // it.
            ResampleBox(rgba_.data(), width_, height_, w, h, levels.back(), run_);
        }
        dims.emplace_back(w, h);
        if (!params_.m_mip_gen || (w == 1 && h == 1) || levels.size() == kMaxLevels)
            break;
        w = std::max(1u, w >> 1);
        h = std::max(1u, h >> 1);
    }
    // Alpha is checked on every level, so one caller-made mip with non-255 alpha marks every slice
    // and the header as having alpha.
    bool has_alpha = false;
    for (const auto& lv : levels)
        for (size_t i = 3; i < lv.size(); i += 4)
            has_alpha |= lv[i] != 255;

    const uint16_t srgb = params_.m_perceptual ? kFlagSrgb : 0;
    std::vector<slice_data> slices;
    // ETC1S is chosen only when neither UASTC nor an ASTC size is set; its encoder produces the
    // slices and the shared sections together.
    if (!params_.m_uastc && params_.m_astc_block_size == 0) {
        std::vector<etc1s_level> in(levels.size());
        for (size_t l = 0; l < levels.size(); ++l)
            in[l] = {levels[l].data(), dims[l].first, dims[l].second};
        etc1s_sections sections;
        int r = EncodeEtc1s(in, has_alpha, params_.m_quality_level, sections, slices, run_);
        if (r != kOk)
            return r;
        uint16_t flags = kFlagEtc1s | srgb | (has_alpha ? kFlagHasAlphaSlices : 0);
        return WriteContainer(kTexFormatEtc1s, flags, 1, slices, &sections, output_);
    }

    const uint32_t block = params_.m_astc_block_size ? params_.m_astc_block_size : 4;
    astc_encoder astc;
    if (params_.m_astc_block_size) {
        const int r =
            astc.Init(block, params_.m_astc_quality, params_.m_perceptual, run_ ? std::max(1u, run_threads_) : 1);
        if (r != kOk)
            return r;
    }
    for (size_t l = 0; l < levels.size(); ++l) {
        slice_data s;
        s.level_index = static_cast<uint32_t>(l);
        s.width = dims[l].first;
        s.height = dims[l].second;
        s.block_w = s.block_h = block;
        s.flags = has_alpha ? kSliceFlagHasAlpha : 0;
        if (params_.m_astc_block_size) {
            const int r = astc.EncodeLevel(levels[l].data(), s.width, s.height, s.bytes, false, run_);
            if (r != kOk)
                return r;
        } else {
            EncodeUastcImage(levels[l].data(), s.width, s.height, int(params_.m_pack_uastc_ldr_4x4_flags & 7), s.bytes,
                             run_);
        }
        // The slice CRC covers only that slice's encoded bytes.
        s.crc = Crc16(s.bytes.data(), s.bytes.size());
        slices.push_back(std::move(s));
    }
    const uint8_t format = params_.m_astc_block_size ? AstcTexFormat(block) : kTexFormatUastc4x4;
    const int r = WriteContainer(format, srgb | (has_alpha ? kFlagHasAlphaSlices : 0), 1, slices, nullptr, output_);
    // Clearing the output keeps GetOutput empty after a failed write.
    if (r != kOk)
        output_.clear();
    return r;
}

}  // namespace qzbasis
