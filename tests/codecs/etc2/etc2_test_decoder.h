/*
 * Decodes ETC2 RGB8 and RGBA8 block data into plain RGBA8 pixels and scores two images by PSNR.
 * DecodeLevel walks the blocks in row-major order and sends each 8-byte colour half to
 * DecodeColour and each 8-byte alpha half to DecodeAlpha. Both read the half as one big-endian
 * 64-bit word with ReadBig and pull out fields with Bits. DecodeColour first asks ModeOf which of
 * the five layouts the word uses. Inside a block, index bits run down columns (i = 4x + y), while
 * the block-local outputs are stored row-major.
 */
#pragma once
// Independent ETC2 RGB8 / RGBA8 decoder for tests and benchmarks, written
// from the public block rules; it shares no code with the encoder so that a
// fault in one cannot hide in the other.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace etc2test {

// The order matters: int(Mode) indexes the per-mode counts in the tests.
enum class Mode { kIndividual, kDifferential, kT, kH, kPlanar };

inline int Clamp(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}
// Returns bits hi..lo inclusive, shifted down so lo lands at bit 0; for example Bits(v, 39, 37) is
// a 3-bit value 0..7.
inline int Bits(uint64_t v, int hi, int lo)
{
    return int((v >> lo) & ((uint64_t(1) << (hi - lo + 1)) - 1));
}
// Reads a 3-bit two's-complement field, so 0..7 becomes 0..3 and -4..-1; for example 6 becomes -2.
inline int Sext3(int f)
{
    return (f & 4) ? f - 8 : f;
}

// Reads exactly 8 bytes; the first byte ends up in bits 63..56.
inline uint64_t ReadBig(const uint8_t* p)
{
    uint64_t v = 0;
    for (int k = 0; k < 8; ++k)
        v = v << 8 | p[k];
    return v;
}

// With bit 33 clear the block is individual. Otherwise each channel adds a 5-bit base and a signed
// 3-bit delta. A sum outside 0..31 cannot be differential and picks another mode. Red is checked
// first, then green, then blue; for example base 31 with delta +1 gives 32 and selects T.
inline Mode ModeOf(uint64_t v)
{
    if (Bits(v, 33, 33) == 0)
        return Mode::kIndividual;
    const int r = Bits(v, 63, 59) + Sext3(Bits(v, 58, 56));
    const int g = Bits(v, 55, 51) + Sext3(Bits(v, 50, 48));
    const int b = Bits(v, 47, 43) + Sext3(Bits(v, 42, 40));
    if (r < 0 || r > 31)
        return Mode::kT;
    if (g < 0 || g > 31)
        return Mode::kH;
    if (b < 0 || b > 31)
        return Mode::kPlanar;
    return Mode::kDifferential;
}

// Decodes one colour block; out[(y * 4 + x) * 3 + c] (row-major here for
// convenience).
inline void DecodeColour(const uint8_t* block, uint8_t out[48])
{
    // One row per 3-bit table codeword, indexed by the 2-bit pixel index.
    static const int kTables[8][4] = {{2, 8, -2, -8},       {5, 17, -5, -17},    {9, 29, -9, -29},
                                      {13, 42, -13, -42},   {18, 60, -18, -60},  {24, 80, -24, -80},
                                      {33, 106, -33, -106}, {47, 183, -47, -183}};
    // T and H distances, indexed by a 3-bit value assembled differently in each mode.
    static const int kDist[8] = {3, 6, 11, 16, 23, 32, 41, 64};
    const uint64_t v = ReadBig(block);
    const Mode mode = ModeOf(v);
    auto put = [&](int x, int y, int r, int g, int b) {
        uint8_t* p = out + (y * 4 + x) * 3;
        p[0] = uint8_t(Clamp(r));
        p[1] = uint8_t(Clamp(g));
        p[2] = uint8_t(Clamp(b));
    };
    // The pixel index takes its high bit from bit 16 + i and its low bit from bit i. For x = 1, y
    // = 3, i = 7, so bits 23 and 7 are read.
    auto index = [&](int x, int y) {
        const int i = 4 * x + y;
        return Bits(v, 16 + i, 16 + i) << 1 | Bits(v, i, i);
    };
    // e4 to e7 widen an n-bit value to 8 bits by repeating its top bits below it; for example
    // e5(31) = 248 | 7 = 255 and e6(12) = 48 | 0 = 48.
    auto e4 = [](int c) { return c << 4 | c; };
    auto e5 = [](int c) { return c << 3 | c >> 2; };
    auto e6 = [](int c) { return c << 2 | c >> 4; };
    auto e7 = [](int c) { return c << 1 | c >> 6; };

    if (mode == Mode::kIndividual || mode == Mode::kDifferential) {
        int base[2][3];
        if (mode == Mode::kIndividual) {
            for (int c = 0; c < 3; ++c) {
                // Each channel byte holds two nibbles; the upper one belongs to subblock 0.
                base[0][c] = e4(Bits(v, 63 - 8 * c, 60 - 8 * c));
                base[1][c] = e4(Bits(v, 59 - 8 * c, 56 - 8 * c));
            }
        } else {
            for (int c = 0; c < 3; ++c) {
                // The 5-bit base fills the top of the channel byte. Subblock 1 adds the signed
                // delta to it, and ModeOf has already ensured that the sum stays within 0..31.
                const int q = Bits(v, 63 - 8 * c, 59 - 8 * c);
                base[0][c] = e5(q);
                base[1][c] = e5(q + Sext3(Bits(v, 58 - 8 * c, 56 - 8 * c)));
            }
        }
        const int table[2] = {Bits(v, 39, 37), Bits(v, 36, 34)};
        const bool flip = Bits(v, 32, 32) != 0;
        for (int x = 0; x < 4; ++x) {
            for (int y = 0; y < 4; ++y) {
                // With flip clear the halves are left and right (x >= 2 is subblock 1); with flip
                // set they are top and bottom.
                const int sub = flip ? (y >= 2) : (x >= 2);
                const int m = kTables[table[sub]][index(x, y)];
                put(x, y, base[sub][0] + m, base[sub][1] + m, base[sub][2] + m);
            }
        }
        return;
    }
    if (mode == Mode::kT || mode == Mode::kH) {
        int c1[3], c2[3], dist;
        if (mode == Mode::kT) {
            // Red skips bits 63..61 and 58, which carry the out-of-range red sum that makes ModeOf
            // choose T.
            c1[0] = e4(Bits(v, 60, 59) << 2 | Bits(v, 57, 56));
            c1[1] = e4(Bits(v, 55, 52));
            c1[2] = e4(Bits(v, 51, 48));
            c2[0] = e4(Bits(v, 47, 44));
            c2[1] = e4(Bits(v, 43, 40));
            c2[2] = e4(Bits(v, 39, 36));
            // The distance index is bits 35..34 above bit 32.
            dist = kDist[Bits(v, 35, 34) << 1 | Bits(v, 32, 32)];
        } else {
            // The colour fields step around bits 55..53 and 50, which produce the green overflow.
            c1[0] = e4(Bits(v, 62, 59));
            c1[1] = e4(Bits(v, 58, 56) << 1 | Bits(v, 52, 52));
            c1[2] = e4(Bits(v, 51, 51) << 3 | Bits(v, 49, 47));
            c2[0] = e4(Bits(v, 46, 43));
            c2[1] = e4(Bits(v, 42, 39));
            c2[2] = e4(Bits(v, 38, 35));
            // Compares both expanded colours as 24-bit numbers. The result supplies the lowest
            // distance-index bit, so swapping C1 and C2 changes the distance.
            const int order = ((c1[0] << 16 | c1[1] << 8 | c1[2]) >= (c2[0] << 16 | c2[1] << 8 | c2[2]));
            dist = kDist[Bits(v, 34, 34) << 2 | Bits(v, 32, 32) << 1 | order];
        }
        int paint[4][3];
        for (int c = 0; c < 3; ++c) {
            // T paints C1, C2 + d, C2 and C2 - d; H paints C1 ± d and C2 ± d. Each channel is
            // clamped.
            if (mode == Mode::kT) {
                paint[0][c] = c1[c];
                paint[1][c] = Clamp(c2[c] + dist);
                paint[2][c] = c2[c];
                paint[3][c] = Clamp(c2[c] - dist);
            } else {
                paint[0][c] = Clamp(c1[c] + dist);
                paint[1][c] = Clamp(c1[c] - dist);
                paint[2][c] = Clamp(c2[c] + dist);
                paint[3][c] = Clamp(c2[c] - dist);
            }
        }
        for (int x = 0; x < 4; ++x) {
            for (int y = 0; y < 4; ++y) {
                const int* p = paint[index(x, y)];
                put(x, y, p[0], p[1], p[2]);
            }
        }
        return;
    }
    // Planar.
    const int o[3] = {e6(Bits(v, 62, 57)), e7(Bits(v, 56, 56) << 6 | Bits(v, 54, 49)),
                      e6(Bits(v, 48, 48) << 5 | Bits(v, 44, 43) << 3 | Bits(v, 41, 39))};
    const int h[3] = {e6(Bits(v, 38, 34) << 1 | Bits(v, 32, 32)), e7(Bits(v, 31, 25)), e6(Bits(v, 24, 19))};
    const int vv[3] = {e6(Bits(v, 18, 13)), e7(Bits(v, 12, 6)), e6(Bits(v, 5, 0))};
    for (int x = 0; x < 4; ++x) {
        for (int y = 0; y < 4; ++y) {
            int c[3];
            for (int k = 0; k < 3; ++k)
                c[k] = (x * (h[k] - o[k]) + y * (vv[k] - o[k]) + 4 * o[k] + 2) >> 2;
            put(x, y, c[0], c[1], c[2]);
        }
    }
}

// Decodes one EAC alpha block to out[y * 4 + x].
inline void DecodeAlpha(const uint8_t* block, uint8_t out[16])
{
    // 16 tables of 8 modifiers, indexed by each pixel's 3-bit index.
    static const int kAlpha[16][8] = {
        {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
        {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11},  {-3, -7, -9, -11, 2, 6, 8, 10},
        {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10},  {-2, -6, -8, -10, 1, 5, 7, 9},
        {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},   {-2, -5, -7, -10, 1, 4, 6, 9},
        {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},   {-4, -6, -8, -9, 3, 5, 7, 8},
        {-3, -5, -7, -9, 2, 4, 6, 8}};
    const uint64_t v = ReadBig(block);
    // The base is 8 bits, followed by a 4-bit multiplier and a 4-bit table number.
    const int base = Bits(v, 63, 56), mul = Bits(v, 55, 52), table = Bits(v, 51, 48);
    for (int i = 0; i < 16; ++i) {
        // Pixel i's index sits in bits 47−3i..45−3i, and i runs down columns. With base 165,
        // multiplier 10 and table 8, index 7 gives 165 + 90 = 255 and index 3 gives 165 − 100 =
        // 65.
        const int idx = Bits(v, 47 - 3 * i, 45 - 3 * i);
        const int x = i >> 2, y = i & 3;
        out[y * 4 + x] = uint8_t(Clamp(base + kAlpha[table][idx] * mul));
    }
}

// Decodes a whole level to width * height RGBA (alpha 255 for RGB8);
// empty when the block data has the wrong size.
inline std::vector<uint8_t> DecodeLevel(const std::vector<uint8_t>& blocks, uint32_t width, uint32_t height, bool rgba)
{
    // Block counts round up, so 13 × 7 gives 4 × 2 blocks. An RGBA8 block is 16 bytes.
    const size_t bw = (width + 3) / 4, bh = (height + 3) / 4, bytes = rgba ? 16 : 8;
    // A size mismatch gives an empty image. A zero width or height needs empty block data.
    if (blocks.size() != bw * bh * bytes)
        return {};
    std::vector<uint8_t> img(size_t(width) * height * 4);
    for (size_t by = 0; by < bh; ++by) {
        for (size_t bx = 0; bx < bw; ++bx) {
            const uint8_t* p = blocks.data() + (by * bw + bx) * bytes;
            uint8_t alpha[16], colour[48];
            if (rgba) {
                DecodeAlpha(p, alpha);
                DecodeColour(p + 8, colour);
            } else {
                // RGB8 carries no alpha, so every texel is opaque.
                for (uint8_t& a : alpha)
                    a = 255;
                DecodeColour(p, colour);
            }
            for (int y = 0; y < 4; ++y) {
                for (int x = 0; x < 4; ++x) {
                    const size_t px = bx * 4 + x, py = by * 4 + y;
                    // Edge blocks overhang the image. In a 13-wide image, block column 3 covers x
                    // = 12..15, and only x = 12 is kept.
                    if (px >= width || py >= height)
                        continue;
                    uint8_t* d = img.data() + (py * width + px) * 4;
                    d[0] = colour[(y * 4 + x) * 3];
                    d[1] = colour[(y * 4 + x) * 3 + 1];
                    d[2] = colour[(y * 4 + x) * 3 + 2];
                    d[3] = alpha[y * 4 + x];
                }
            }
        }
    }
    return img;
}

// PSNR over the given channels (0..3) of two RGBA images; 999 when equal.
inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int first, int count)
{
    // Walks whole pixels up to the shorter image and sums squared differences over channels
    // first..first+count−1. The caller must keep those within 0..3.
    double sq = 0;
    size_t n = 0;
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4) {
        for (int c = first; c < first + count; ++c) {
            const double d = double(a[i + c]) - double(b[i + c]);
            sq += d * d;
            ++n;
        }
    }
    if (n == 0 || sq == 0)
        return 999.0;
    const double mse = sq / double(n);
    // For example, an MSE of 1 gives 10·log10(65025) ≈ 48.13 dB.
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace etc2test
