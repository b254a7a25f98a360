// Single-channel (BC4-style) block encoder.
//
// Both palettes are tried. The 8-value one starts from the block's minimum
// and maximum; the 6-value one from the extremes of the texels other than 0
// and 255, which its fixed codes 6 and 7 serve exactly. Each start is then
// refined by alternating two steps until the error stops falling: with the
// codes fixed, the endpoint pair is chosen among the bytes near the
// least-squares solution and the current pair, scored exactly from per-code
// counts and sums (with the decoder's truncated interpolation); then every
// texel takes its nearest palette value. The smaller error wins.
#include "codecs/bcn/bcn_block.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codecs/bcn/bcn_constants.h"

namespace qzbcn {
namespace {

constexpr int kMaxRefinePasses = 4;  // passes of the alternating refinement

int FloorByte(float x)
{
    return x <= 0.0f ? 0 : (x >= 255.0f ? 255 : static_cast<int>(x));
}

// Palette of the endpoint bytes e0, e1 in the mode their order selects.
void MakePalette(int e0, int e1, int pal[8])
{
    pal[0] = e0;
    pal[1] = e1;
    if (e0 > e1) {
        for (int i = 1; i <= 6; ++i)
            pal[i + 1] = ((7 - i) * e0 + i * e1) / 7;
    } else {
        for (int i = 1; i <= 4; ++i)
            pal[i + 1] = ((5 - i) * e0 + i * e1) / 5;
        pal[6] = 0;
        pal[7] = 255;
    }
}

// The block's values, as numbers for the fit and as bytes for the code search.
struct Values {
    int v[16];
    alignas(16) uint8_t bytes[16];
    alignas(16) uint8_t inside[16];  // 0xFF for texels inside the image, else 0
    uint32_t valid;
};

// Gives every texel its nearest palette code (the first on ties); returns
// the squared error over the texels inside the image.
int AssignCodes(const Values& b, const int pal[8], uint8_t codes[16])
{
#if defined(__SSE2__)
    const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(b.bytes));
    const __m128i sign = _mm_set1_epi8(static_cast<char>(0x80));
    __m128i best = _mm_set1_epi8(0);
    __m128i index = _mm_setzero_si128();
    for (int k = 0; k < 8; ++k) {
        const __m128i p = _mm_set1_epi8(static_cast<char>(pal[k]));
        const __m128i d = _mm_or_si128(_mm_subs_epu8(x, p), _mm_subs_epu8(p, x));
        if (k == 0) {
            best = d;
            continue;
        }
        // Unsigned d < best, by comparing with the sign bits flipped.
        const __m128i less = _mm_cmplt_epi8(_mm_xor_si128(d, sign), _mm_xor_si128(best, sign));
        best = _mm_min_epu8(best, d);
        index = _mm_or_si128(_mm_and_si128(less, _mm_set1_epi8(static_cast<char>(k))), _mm_andnot_si128(less, index));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(codes), index);
    best = _mm_and_si128(best, _mm_load_si128(reinterpret_cast<const __m128i*>(b.inside)));
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(best, zero);
    const __m128i hi = _mm_unpackhi_epi8(best, zero);
    __m128i sq = _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi));
    sq = _mm_add_epi32(sq, _mm_shuffle_epi32(sq, _MM_SHUFFLE(1, 0, 3, 2)));
    sq = _mm_add_epi32(sq, _mm_shuffle_epi32(sq, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(sq);
#else
    int total = 0;
    for (int i = 0; i < 16; ++i) {
        int best = 0;
        int best_d = 0x7fffffff;
        for (int k = 0; k < 8; ++k) {
            const int d = (b.v[i] - pal[k]) * (b.v[i] - pal[k]);
            if (d < best_d) {
                best_d = d;
                best = k;
            }
        }
        codes[i] = static_cast<uint8_t>(best);
        if (b.valid & (1u << i))
            total += best_d;
    }
    return total;
#endif
}

// Weight of endpoint 0 for each code, in the 8-value (sevenths) and 6-value
// (fifths) palettes; codes 6 and 7 of the 6-value palette are fixed values.
constexpr int kWeight8[8] = {7, 0, 6, 5, 4, 3, 2, 1};
constexpr int kWeight6[8] = {5, 0, 4, 3, 2, 1, 0, 0};

struct Fit {
    int e0;
    int e1;
    int err;
    uint8_t codes[16];
};

// Refines f in place; kEightValue says which palette (and so which endpoint
// order) the pair must keep.
template <bool kEightValue>
void Refine(const Values& block, Fit& f)
{
    const int* weight = kEightValue ? kWeight8 : kWeight6;
    constexpr unsigned denom = kEightValue ? 7 : 5;
    constexpr int fitted_codes = kEightValue ? 8 : 6;
    for (int pass = 0; pass < kMaxRefinePasses && f.err > 0; ++pass) {
        int count[8] = {};
        int sum[8] = {};
        for (int i = 0; i < 16; ++i) {
            if (!(block.valid & (1u << i)))
                continue;
            ++count[f.codes[i]];
            sum[f.codes[i]] += block.v[i];
        }
        float aa = 0, bb = 0, ab = 0, d0 = 0, d1 = 0;
        for (int k = 0; k < fitted_codes; ++k) {
            const float w = static_cast<float>(weight[k]) / static_cast<float>(denom);
            aa += static_cast<float>(count[k]) * w * w;
            bb += static_cast<float>(count[k]) * (1 - w) * (1 - w);
            ab += static_cast<float>(count[k]) * w * (1 - w);
            d0 += w * static_cast<float>(sum[k]);
            d1 += (1 - w) * static_cast<float>(sum[k]);
        }
        const float det = aa * bb - ab * ab;
        int c0 = f.e0;
        int c1 = f.e1;
        if (det > 1e-3f) {
            c0 = FloorByte((bb * d0 - ab * d1) / det);
            c1 = FloorByte((aa * d1 - ab * d0) / det);
        }
        // The codes in use (the fixed 0 and 255 of the 6-value palette add the
        // same to every score and are left out).
        int used_weight[8];
        int used_count[8];
        int used_sum[8];
        int used = 0;
        for (int k = 0; k < fitted_codes; ++k) {
            if (count[k] == 0)
                continue;
            used_weight[used] = weight[k];
            used_count[used] = count[k];
            used_sum[used] = sum[k];
            ++used;
        }
        // Squared error of a pair for the fixed codes, less the constant sum of
        // squared texels.
        auto score = [&](int e0, int e1) {
            int s = 0;
            for (int u = 0; u < used; ++u) {
                const int w = used_weight[u];
                const int p =
                    static_cast<int>(static_cast<unsigned>(w * e0 + (static_cast<int>(denom) - w) * e1) / denom);
                s += p * (used_count[u] * p - 2 * used_sum[u]);
            }
            return s;
        };
        int best0 = f.e0;
        int best1 = f.e1;
        int best = score(f.e0, f.e1);
        // The bytes on either side of the least-squares endpoints.
        for (int a = c0; a <= c0 + 1 && a <= 255; ++a) {
            for (int b = c1; b <= c1 + 1 && b <= 255; ++b) {
                if (kEightValue ? !(a > b) : !(a <= b))
                    continue;
                const int s = score(a, b);
                if (s < best) {
                    best = s;
                    best0 = a;
                    best1 = b;
                }
            }
        }
        if (best0 == f.e0 && best1 == f.e1)
            break;
        int pal[8];
        MakePalette(best0, best1, pal);
        uint8_t codes[16];
        const int err = AssignCodes(block, pal, codes);
        if (err >= f.err)
            break;
        f.e0 = best0;
        f.e1 = best1;
        f.err = err;
        for (int i = 0; i < 16; ++i)
            f.codes[i] = codes[i];
    }
}

void Start(const Values& b, int e0, int e1, Fit& f)
{
    f.e0 = e0;
    f.e1 = e1;
    int pal[8];
    MakePalette(e0, e1, pal);
    f.err = AssignCodes(b, pal, f.codes);
}

void WriteBlock(const Fit& f, uint8_t out[8])
{
    out[0] = static_cast<uint8_t>(f.e0);
    out[1] = static_cast<uint8_t>(f.e1);
    uint64_t bits = 0;
    for (int i = 15; i >= 0; --i)
        bits = (bits << 3) | f.codes[i];
    for (uint32_t b = 0; b < kChannelIndexBytes; ++b) {
        out[kChannelIndexOffset + b] = static_cast<uint8_t>(bits >> (8 * b));
    }
}

}  // namespace

void EncodeChannelBlock(const uint8_t values[16], uint32_t valid_mask, uint8_t out[8])
{
    Values b;
    b.valid = valid_mask & kAllTexelsMask;
    if (b.valid == 0)
        b.valid = kAllTexelsMask;
    const uint32_t valid = b.valid;
    const int* v = b.v;
    int lo = 255, hi = 0;          // over all texels inside the image
    int lo_mid = 255, hi_mid = 0;  // over those other than 0 and 255
    for (int i = 0; i < 16; ++i) {
        b.v[i] = values[i];
        b.bytes[i] = values[i];
        b.inside[i] = (valid >> i) & 1 ? 0xFF : 0;
        if (!(valid & (1u << i)))
            continue;
        lo = v[i] < lo ? v[i] : lo;
        hi = v[i] > hi ? v[i] : hi;
        if (v[i] != 0 && v[i] != 255) {
            lo_mid = v[i] < lo_mid ? v[i] : lo_mid;
            hi_mid = v[i] > hi_mid ? v[i] : hi_mid;
        }
    }

    Fit best;
    if (lo == hi) {
        // Equal endpoints give six copies of the value.
        Start(b, lo, lo, best);
        WriteBlock(best, out);
        return;
    }

    Start(b, hi, lo, best);
    Refine<true>(b, best);
    if (best.err == 0) {
        WriteBlock(best, out);
        return;
    }

    Fit six;
    if (lo_mid > hi_mid) {
        // Only 0 and 255: codes 6 and 7 serve every texel.
        Start(b, 0, 0, six);
    } else {
        Start(b, lo_mid, hi_mid, six);
        Refine<false>(b, six);
    }
    if (six.err < best.err)
        best = six;
    WriteBlock(best, out);
}

}  // namespace qzbcn
