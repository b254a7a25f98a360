#pragma once
// Reference decoder of BC1, BC3, BC4 and BC5 levels for the tests and the
// benchmark, written from the public block rules: endpoints expanded by bit
// replication, interpolated values by truncating integer division
// ((2a+b)/3, (a+b)/2, ((7-i)a+ib)/7, ((5-i)a+ib)/5). Header-only so that the
// benchmark can use it without linking test code.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bcntest {

enum class Kind { kBC1, kBC1Alpha, kBC3, kBC4, kBC5 };

inline size_t BlockBytesOf(Kind k)
{
    return (k == Kind::kBC3 || k == Kind::kBC5) ? 16 : 8;
}

// Colour block into rgba[16][4]. three_colour_allowed: the BC1 rule (order
// of the words selects the mode); false for BC3, which always reads four
// colours. alpha_black: code 3 of the three-colour mode is transparent.
inline void DecodeColourBlock(const uint8_t* b, bool three_colour_allowed, bool alpha_black, uint8_t rgba[16][4])
{
    const unsigned w0 = b[0] | (b[1] << 8);
    const unsigned w1 = b[2] | (b[3] << 8);
    int c[4][4];
    auto expand = [](unsigned w, int out[4]) {
        const int r = (w >> 11) & 31, g = (w >> 5) & 63, bl = w & 31;
        out[0] = (r << 3) | (r >> 2);
        out[1] = (g << 2) | (g >> 4);
        out[2] = (bl << 3) | (bl >> 2);
        out[3] = 255;
    };
    expand(w0, c[0]);
    expand(w1, c[1]);
    const bool four = !three_colour_allowed || w0 > w1;
    for (int ch = 0; ch < 3; ++ch) {
        if (four) {
            c[2][ch] = (2 * c[0][ch] + c[1][ch]) / 3;
            c[3][ch] = (c[0][ch] + 2 * c[1][ch]) / 3;
        } else {
            c[2][ch] = (c[0][ch] + c[1][ch]) / 2;
            c[3][ch] = 0;
        }
    }
    c[2][3] = 255;
    c[3][3] = (!four && alpha_black) ? 0 : 255;
    const uint32_t bits = b[4] | (b[5] << 8) | (b[6] << 16) | (static_cast<uint32_t>(b[7]) << 24);
    for (int t = 0; t < 16; ++t) {
        const int code = (bits >> (2 * t)) & 3;
        for (int ch = 0; ch < 4; ++ch)
            rgba[t][ch] = static_cast<uint8_t>(c[code][ch]);
    }
}

// Channel block into values[16].
inline void DecodeChannelBlock(const uint8_t* b, uint8_t values[16])
{
    const int e0 = b[0], e1 = b[1];
    int p[8];
    p[0] = e0;
    p[1] = e1;
    if (e0 > e1) {
        for (int i = 1; i <= 6; ++i)
            p[i + 1] = ((7 - i) * e0 + i * e1) / 7;
    } else {
        for (int i = 1; i <= 4; ++i)
            p[i + 1] = ((5 - i) * e0 + i * e1) / 5;
        p[6] = 0;
        p[7] = 255;
    }
    uint64_t bits = 0;
    for (int i = 5; i >= 0; --i)
        bits = (bits << 8) | b[2 + i];
    for (int t = 0; t < 16; ++t)
        values[t] = static_cast<uint8_t>(p[(bits >> (3 * t)) & 7]);
}

// Decodes a w x h level to RGBA (BC4: R,0,0,255; BC5: R,G,0,255). Returns
// false when blocks is too short.
inline bool DecodeLevel(Kind kind, const uint8_t* blocks, size_t size, uint32_t w, uint32_t h,
                        std::vector<uint8_t>& rgba)
{
    const uint32_t bw = (w + 3) / 4, bh = (h + 3) / 4;
    const size_t bb = BlockBytesOf(kind);
    if (size < static_cast<size_t>(bw) * bh * bb)
        return false;
    rgba.assign(static_cast<size_t>(w) * h * 4, 0);
    for (uint32_t by = 0; by < bh; ++by) {
        for (uint32_t bx = 0; bx < bw; ++bx) {
            const uint8_t* b = blocks + (static_cast<size_t>(by) * bw + bx) * bb;
            uint8_t px[16][4];
            uint8_t v[16];
            switch (kind) {
                case Kind::kBC1:
                    DecodeColourBlock(b, true, false, px);
                    break;
                case Kind::kBC1Alpha:
                    DecodeColourBlock(b, true, true, px);
                    break;
                case Kind::kBC3:
                    DecodeColourBlock(b + 8, false, false, px);
                    DecodeChannelBlock(b, v);
                    for (int t = 0; t < 16; ++t)
                        px[t][3] = v[t];
                    break;
                case Kind::kBC4:
                case Kind::kBC5:
                    DecodeChannelBlock(b, v);
                    for (int t = 0; t < 16; ++t) {
                        px[t][0] = v[t];
                        px[t][1] = 0;
                        px[t][2] = 0;
                        px[t][3] = 255;
                    }
                    if (kind == Kind::kBC5) {
                        DecodeChannelBlock(b + 8, v);
                        for (int t = 0; t < 16; ++t)
                            px[t][1] = v[t];
                    }
                    break;
            }
            for (int t = 0; t < 16; ++t) {
                const uint32_t x = bx * 4 + t % 4, y = by * 4 + t / 4;
                if (x >= w || y >= h)
                    continue;
                for (int ch = 0; ch < 4; ++ch)
                    rgba[(static_cast<size_t>(y) * w + x) * 4 + ch] = px[t][ch];
            }
        }
    }
    return true;
}

// PSNR over the channels whose bit is set in channel_mask (bit 0 = R ...),
// over the pixels where (!only_opaque || source alpha >= 128). Infinity when
// equal.
inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, unsigned channel_mask,
                   bool only_opaque = false)
{
    double sum = 0;
    size_t n = 0;
    for (size_t p = 0; p + 3 < a.size() && p + 3 < b.size(); p += 4) {
        if (only_opaque && a[p + 3] < 128)
            continue;
        for (int ch = 0; ch < 4; ++ch) {
            if (!(channel_mask & (1u << ch)))
                continue;
            const double d = static_cast<double>(a[p + ch]) - b[p + ch];
            sum += d * d;
            ++n;
        }
    }
    if (n == 0 || sum == 0)
        return INFINITY;
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

}  // namespace bcntest
