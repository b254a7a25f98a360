#pragma once
// The BC1 payload of a 4096 x 4096 photo-like image with its mip chain
// (about 11 MB, what a "ttx_dxt" with compress_file carries): the input on
// which the LZHAM speed benchmarks are judged.
#include <cstdint>
#include <random>
#include <vector>

#include "codecs/bcn/bcn.h"
#include "texture/qzimage.h"
#include "texture/qzmip_chain.h"

namespace qzbench {

inline const std::vector<uint8_t>& Bc1Payload()
{
    static const std::vector<uint8_t> payload = [] {
        constexpr uint32_t kSize = 4096;
        qzimage image;
        image.Create(kSize, kSize, 4, 8, qzstring("bench"));
        std::mt19937 rng(11);
        uint8_t* p = image.pixels.Data();
        for (uint32_t y = 0; y < kSize; ++y)
            for (uint32_t x = 0; x < kSize; ++x) {
                const uint32_t wave = ((x / 37 + y / 23) % 7) * 9;
                p[0] = uint8_t((x * 255 / kSize + wave + (rng() & 15)) & 0xFF);
                p[1] = uint8_t((y * 255 / kSize + (rng() & 7)) & 0xFF);
                p[2] = uint8_t(((x + y) * 127 / kSize + wave) & 0xFF);
                p[3] = 255;
                p += 4;
            }
        std::vector<uint8_t> out;
        qzmip_chain chain(image);
        for (uint32_t s = kSize; s >= 1; s >>= 1) {
            const qzimage level = chain.Level(s, s);
            qzbcn::SourceImage src;
            src.pixels = level.pixels.Data();
            src.source_size = level.pixels.Count();
            src.width = src.height = s;
            src.format = qzbcn::SourceFormat::kRGBA8;
            qzbcn::EncodeLevel(src, qzbcn::BlockFormat::kBC1, out);
        }
        return out;
    }();
    return payload;
}

}  // namespace qzbench
