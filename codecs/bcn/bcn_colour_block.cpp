// Four-colour BC1 block encoder.
//
// Outline: the endpoints start at the extremes of the block's principal axis
// (power iteration on the colour covariance). Then two steps alternate until
// the error stops falling: (1) with the codes fixed, each channel's endpoint
// pair is chosen among the 5/6-bit values next to the least-squares solution
// and the current pair, scoring every candidate exactly from per-code counts
// and sums (the channels are independent for fixed codes, and the score uses
// the same truncated thirds the decoder produces); (2) every texel takes the
// nearest colour of the new palette. Both steps only lower the error, so the
// loop ends. (3) In blocks with a large error, each 5/6-bit endpoint field is
// then nudged by one step with the codes re-chosen, keeping what helps; this
// reaches the moves the fixed-code step cannot see. On photographs the result
// matches or beats an exhaustive cluster fit at a small part of its cost.
// Blocks of one colour use tables of the best endpoint pair for each 8-bit
// value.
//
// The code search and the error sums run on floats holding small integers
// (SSE2, or AVX2 when the processor has it); they are exact, so every path
// writes the same blocks.
#include "codecs/bcn/bcn_block.h"

#include <array>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QZBCN_HAVE_AVX2_PATH 1
#endif

#include "codecs/bcn/bcn_constants.h"

namespace qzbcn {
namespace {

constexpr int kMaxRefinePasses = 2;  // passes of the alternating refinement
constexpr int kPowerIterations = 6;  // steps of the principal-axis search
// After the refinement, each of the six endpoint fields is nudged by one step
// with the codes re-chosen, keeping every gain, for up to this many rounds,
// in blocks whose squared error exceeds the threshold. The threshold was
// tuned on photographs: below it the rounds cost more time than they gain
// in PSNR.
constexpr int kPerturbRounds = 2;
constexpr int kPerturbMinError = 300;

constexpr int Expand5(int q)
{
    return (q << 3) | (q >> 2);
}
constexpr int Expand6(int q)
{
    return (q << 2) | (q >> 4);
}
constexpr int ExpandBits(int q, int bits)
{
    return bits == 5 ? Expand5(q) : Expand6(q);
}
constexpr int ChannelBits(int c)
{
    return c == 1 ? static_cast<int>(kGreenBits) : static_cast<int>(kRedBits);
}

#if defined(__GNUC__)
#define QZBCN_INLINE inline __attribute__((always_inline))
#else
#define QZBCN_INLINE inline
#endif

// Decoded palette value of code 2 (two thirds of a, one third of b) with the
// truncating interpolation; a, b in [0, 255].
constexpr int Third(int a, int b)
{
    return static_cast<int>(static_cast<unsigned>(2 * a + b) / 3u);
}

// For every 8-bit value, the quantised endpoint pair (a, b) whose code-2
// colour (2a + b) / 3 comes nearest; pairs with a == b are preferred, since
// they decode to the same value under code 0.
struct SingleColourEntry {
    uint8_t a;
    uint8_t b;
};

template <int Bits>
constexpr std::array<SingleColourEntry, 256> MakeSingleColourTable()
{
    constexpr int levels = 1 << Bits;
    std::array<SingleColourEntry, 256> hit{};
    std::array<bool, 256> has{};
    for (int a = 0; a < levels; ++a) {
        const int e = ExpandBits(a, Bits);
        hit[e] = {static_cast<uint8_t>(a), static_cast<uint8_t>(a)};
        has[e] = true;
    }
    for (int a = 0; a < levels; ++a) {
        for (int b = 0; b < levels; ++b) {
            const int p = Third(ExpandBits(a, Bits), ExpandBits(b, Bits));
            if (!has[p]) {
                hit[p] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
                has[p] = true;
            }
        }
    }
    std::array<SingleColourEntry, 256> table{};
    for (int v = 0; v < 256; ++v) {
        for (int d = 0; d < 256; ++d) {
            if (v - d >= 0 && has[v - d]) {
                table[v] = hit[v - d];
                break;
            }
            if (v + d < 256 && has[v + d]) {
                table[v] = hit[v + d];
                break;
            }
        }
    }
    return table;
}

constexpr std::array<SingleColourEntry, 256> kSingle5 = MakeSingleColourTable<5>();
constexpr std::array<SingleColourEntry, 256> kSingle6 = MakeSingleColourTable<6>();

// For every 8-bit value, the quantised value whose expansion is nearest.
template <int Bits>
constexpr std::array<uint8_t, 256> MakeNearestTable()
{
    std::array<uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        int best = 0;
        int best_d = 256;
        for (int q = 0; q < (1 << Bits); ++q) {
            const int d = ExpandBits(q, Bits) > v ? ExpandBits(q, Bits) - v : v - ExpandBits(q, Bits);
            if (d < best_d) {
                best_d = d;
                best = q;
            }
        }
        table[v] = static_cast<uint8_t>(best);
    }
    return table;
}

constexpr std::array<uint8_t, 256> kNearest5 = MakeNearestTable<5>();
constexpr std::array<uint8_t, 256> kNearest6 = MakeNearestTable<6>();

float Clamp255(float v)
{
    return v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
}

// For every 8-bit value, the largest quantised value whose expansion does not
// exceed it.
template <int Bits>
constexpr std::array<uint8_t, 256> MakeBelowTable()
{
    std::array<uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
        int q = 0;
        while (q + 1 < (1 << Bits) && ExpandBits(q + 1, Bits) <= v)
            ++q;
        table[v] = static_cast<uint8_t>(q);
    }
    return table;
}

constexpr std::array<uint8_t, 256> kBelow5 = MakeBelowTable<5>();
constexpr std::array<uint8_t, 256> kBelow6 = MakeBelowTable<6>();

// The quantised value at or below a target in [0, 255].
int Below(float value, int bits)
{
    const int v = static_cast<int>(Clamp255(value));
    return bits == 5 ? kBelow5[v] : kBelow6[v];
}

// Nearest quantised value of a channel for a target in [0, 255].
int Quantise(float value, int bits)
{
    const int v = static_cast<int>(Clamp255(value) + 0.5f);
    return bits == 5 ? kNearest5[v] : kNearest6[v];
}

// The block's texels, channel-planar; the float copy feeds the vector code.
// Every value in the vector code is a small integer that floats hold
// exactly (distances below 2^18, block sums below 2^24), so the scalar,
// SSE2 and AVX2 paths give the same results bit for bit.
struct Texels {
    int x[3][16];
    alignas(32) float f[3][16];
    alignas(32) float weight[16];  // 1 inside the image, 0 outside
    uint32_t valid;
    bool avx2;  // the processor runs the AVX2 kernels
};

// Quantised endpoints: q[endpoint][channel].
struct Endpoints {
    int q[2][3];
};

// Decoded colours of codes 0..3, channel-major, as floats for the kernels.
struct Palette {
    alignas(16) float v[3][4];
};

uint16_t PackWord(const int q[3])
{
    return static_cast<uint16_t>((q[0] << kRedShift) | (q[1] << kGreenShift) | q[2]);
}

// Sets one channel of the palette from its expanded endpoints a and b.
QZBCN_INLINE void SetChannel(Palette& pal, int c, int a, int b)
{
    pal.v[c][0] = static_cast<float>(a);
    pal.v[c][1] = static_cast<float>(b);
    pal.v[c][2] = static_cast<float>(Third(a, b));
    pal.v[c][3] = static_cast<float>(Third(b, a));
}

QZBCN_INLINE Palette MakePalette(const Endpoints& ep)
{
    Palette pal;
    SetChannel(pal, 0, Expand5(ep.q[0][0]), Expand5(ep.q[1][0]));
    SetChannel(pal, 1, Expand6(ep.q[0][1]), Expand6(ep.q[1][1]));
    SetChannel(pal, 2, Expand5(ep.q[0][2]), Expand5(ep.q[1][2]));
    return pal;
}

// Gives every texel its nearest palette code (the first on ties); returns
// the squared error over the texels inside the image.
int AssignCodes(const Texels& t, const Palette& pal, uint8_t codes[16])
{
#if defined(__SSE2__)
    // Squared distances stay below 2^18 and their sum below 2^24, so single
    // floats hold them exactly.
    __m128 total = _mm_setzero_ps();
    for (int v = 0; v < 4; ++v) {
        const __m128 r = _mm_load_ps(&t.f[0][4 * v]);
        const __m128 g = _mm_load_ps(&t.f[1][4 * v]);
        const __m128 b = _mm_load_ps(&t.f[2][4 * v]);
        __m128 best = _mm_set1_ps(1e30f);
        __m128 index = _mm_setzero_ps();
        for (int k = 0; k < 4; ++k) {
            const __m128 dr = _mm_sub_ps(r, _mm_set1_ps(pal.v[0][k]));
            const __m128 dg = _mm_sub_ps(g, _mm_set1_ps(pal.v[1][k]));
            const __m128 db = _mm_sub_ps(b, _mm_set1_ps(pal.v[2][k]));
            const __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dr, dr), _mm_mul_ps(dg, dg)), _mm_mul_ps(db, db));
            const __m128 less = _mm_cmplt_ps(d, best);
            best = _mm_min_ps(d, best);
            index = _mm_or_ps(_mm_and_ps(less, _mm_set1_ps(static_cast<float>(k))), _mm_andnot_ps(less, index));
        }
        total = _mm_add_ps(total, _mm_mul_ps(best, _mm_load_ps(&t.weight[4 * v])));
        const __m128i codes32 = _mm_cvttps_epi32(index);
        const __m128i codes16 = _mm_packs_epi32(codes32, codes32);
        const __m128i codes8 = _mm_packus_epi16(codes16, codes16);
        const int packed = _mm_cvtsi128_si32(codes8);
        std::memcpy(&codes[4 * v], &packed, 4);
    }
    alignas(16) float sums[4];
    _mm_store_ps(sums, total);
    return static_cast<int>((sums[0] + sums[1]) + (sums[2] + sums[3]));
#else
    int total = 0;
    for (int i = 0; i < 16; ++i) {
        int best = 0;
        int best_d = 0x7fffffff;
        for (int k = 0; k < 4; ++k) {
            const int dr = t.x[0][i] - static_cast<int>(pal.v[0][k]);
            const int dg = t.x[1][i] - static_cast<int>(pal.v[1][k]);
            const int db = t.x[2][i] - static_cast<int>(pal.v[2][k]);
            const int d = dr * dr + dg * dg + db * db;
            if (d < best_d) {
                best_d = d;
                best = k;
            }
        }
        codes[i] = static_cast<uint8_t>(best);
        if (t.valid & (1u << i))
            total += best_d;
    }
    return total;
#endif
}

// Squared error over the texels inside the image of the best codes for the
// palette, without the codes: the cheap test of a trial pair.
int PaletteError(const Texels& t, const Palette& pal)
{
#if defined(__SSE2__)
    __m128 pr[4], pg[4], pb[4];
    for (int k = 0; k < 4; ++k) {
        pr[k] = _mm_set1_ps(pal.v[0][k]);
        pg[k] = _mm_set1_ps(pal.v[1][k]);
        pb[k] = _mm_set1_ps(pal.v[2][k]);
    }
    __m128 total = _mm_setzero_ps();
    for (int v = 0; v < 4; ++v) {
        const __m128 r = _mm_load_ps(&t.f[0][4 * v]);
        const __m128 g = _mm_load_ps(&t.f[1][4 * v]);
        const __m128 b = _mm_load_ps(&t.f[2][4 * v]);
        __m128 best = _mm_set1_ps(1e30f);
        for (int k = 0; k < 4; ++k) {
            const __m128 dr = _mm_sub_ps(r, pr[k]);
            const __m128 dg = _mm_sub_ps(g, pg[k]);
            const __m128 db = _mm_sub_ps(b, pb[k]);
            best = _mm_min_ps(best, _mm_add_ps(_mm_add_ps(_mm_mul_ps(dr, dr), _mm_mul_ps(dg, dg)), _mm_mul_ps(db, db)));
        }
        total = _mm_add_ps(total, _mm_mul_ps(best, _mm_load_ps(&t.weight[4 * v])));
    }
    alignas(16) float sums[4];
    _mm_store_ps(sums, total);
    return static_cast<int>((sums[0] + sums[1]) + (sums[2] + sums[3]));
#else
    uint8_t codes[16];
    return AssignCodes(t, pal, codes);
#endif
}

#if defined(QZBCN_HAVE_AVX2_PATH)
// Sum of the eight lanes; exact, since the lanes hold integers below 2^24.
__attribute__((target("avx2"))) inline __attribute__((always_inline)) int HorizontalSum(__m256 v)
{
    __m128 x = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    x = _mm_add_ps(x, _mm_movehl_ps(x, x));
    x = _mm_add_ss(x, _mm_shuffle_ps(x, x, 1));
    return static_cast<int>(_mm_cvtss_f32(x));
}

__attribute__((target("avx2"))) int PaletteErrorAvx2(const Texels& t, const Palette& pal)
{
    const __m256 r0 = _mm256_load_ps(&t.f[0][0]);
    const __m256 g0 = _mm256_load_ps(&t.f[1][0]);
    const __m256 b0 = _mm256_load_ps(&t.f[2][0]);
    const __m256 r1 = _mm256_load_ps(&t.f[0][8]);
    const __m256 g1 = _mm256_load_ps(&t.f[1][8]);
    const __m256 b1 = _mm256_load_ps(&t.f[2][8]);
    __m256 best0 = _mm256_set1_ps(1e30f);
    __m256 best1 = best0;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        const __m256 pr = _mm256_broadcast_ss(&pal.v[0][k]);
        const __m256 pg = _mm256_broadcast_ss(&pal.v[1][k]);
        const __m256 pb = _mm256_broadcast_ss(&pal.v[2][k]);
        __m256 dr = _mm256_sub_ps(r0, pr);
        __m256 dg = _mm256_sub_ps(g0, pg);
        __m256 db = _mm256_sub_ps(b0, pb);
        best0 = _mm256_min_ps(
            best0, _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dr, dr), _mm256_mul_ps(dg, dg)), _mm256_mul_ps(db, db)));
        dr = _mm256_sub_ps(r1, pr);
        dg = _mm256_sub_ps(g1, pg);
        db = _mm256_sub_ps(b1, pb);
        best1 = _mm256_min_ps(
            best1, _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dr, dr), _mm256_mul_ps(dg, dg)), _mm256_mul_ps(db, db)));
    }
    const __m256 total = _mm256_add_ps(_mm256_mul_ps(best0, _mm256_load_ps(&t.weight[0])),
                                       _mm256_mul_ps(best1, _mm256_load_ps(&t.weight[8])));
    return HorizontalSum(total);
}

__attribute__((target("avx2"))) int AssignCodesAvx2(const Texels& t, const Palette& pal, uint8_t codes[16])
{
    __m256 total = _mm256_setzero_ps();
    for (int v = 0; v < 2; ++v) {
        const __m256 r = _mm256_load_ps(&t.f[0][8 * v]);
        const __m256 g = _mm256_load_ps(&t.f[1][8 * v]);
        const __m256 b = _mm256_load_ps(&t.f[2][8 * v]);
        __m256 best = _mm256_set1_ps(1e30f);
        __m256 index = _mm256_setzero_ps();
        for (int k = 0; k < 4; ++k) {
            const __m256 dr = _mm256_sub_ps(r, _mm256_broadcast_ss(&pal.v[0][k]));
            const __m256 dg = _mm256_sub_ps(g, _mm256_broadcast_ss(&pal.v[1][k]));
            const __m256 db = _mm256_sub_ps(b, _mm256_broadcast_ss(&pal.v[2][k]));
            const __m256 d =
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dr, dr), _mm256_mul_ps(dg, dg)), _mm256_mul_ps(db, db));
            const __m256 less = _mm256_cmp_ps(d, best, _CMP_LT_OQ);
            best = _mm256_min_ps(d, best);
            index = _mm256_blendv_ps(index, _mm256_set1_ps(static_cast<float>(k)), less);
        }
        total = _mm256_add_ps(total, _mm256_mul_ps(best, _mm256_load_ps(&t.weight[8 * v])));
        alignas(32) int32_t idx[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(idx), _mm256_cvttps_epi32(index));
        for (int i = 0; i < 8; ++i)
            codes[8 * v + i] = static_cast<uint8_t>(idx[i]);
    }
    return HorizontalSum(total);
}
#endif

int BestCodes(const Texels& t, const Palette& pal, uint8_t codes[16])
{
#if defined(QZBCN_HAVE_AVX2_PATH)
    if (t.avx2)
        return AssignCodesAvx2(t, pal, codes);
#endif
    return AssignCodes(t, pal, codes);
}

int BestError(const Texels& t, const Palette& pal)
{
#if defined(QZBCN_HAVE_AVX2_PATH)
    if (t.avx2)
        return PaletteErrorAvx2(t, pal);
#endif
    return PaletteError(t, pal);
}

// Squared error of one channel, less the constant sum of squared texels, for
// the codes summarised by count[] and sum[] and the pair (a, b) expanded.
// Split in the part that depends on one endpoint alone (codes 0 and 1) and
// the part that couples them (codes 2 and 3).
QZBCN_INLINE int EndScore(int count, int sum, int e)
{
    return e * (count * e - 2 * sum);
}
QZBCN_INLINE int ThirdsScore(const int count[4], const int sum[4], int a, int b)
{
    const int p2 = Third(a, b);
    const int p3 = Third(b, a);
    return p2 * (count[2] * p2 - 2 * sum[2]) + p3 * (count[3] * p3 - 2 * sum[3]);
}

// One pass of step (1): the best pair per channel for the current codes.
Endpoints FitEndpoints(const Texels& t, const uint8_t codes[16], const Endpoints& current)
{
    int count[4] = {0, 0, 0, 0};
    int sum[3][4] = {};
    for (int i = 0; i < 16; ++i) {
        if (!(t.valid & (1u << i)))
            continue;
        const int k = codes[i];
        ++count[k];
        sum[0][k] += t.x[0][i];
        sum[1][k] += t.x[1][i];
        sum[2][k] += t.x[2][i];
    }
    // Weight of endpoint 0 for codes 0..3 is 1, 0, 2/3, 1/3; in ninths to stay
    // in integers: w = 9, 0, 6, 3 and 1 - w = 0, 9, 3, 6.
    const float aa = static_cast<float>(count[0] * 81 + count[2] * 36 + count[3] * 9) / 81.0f;
    const float bb = static_cast<float>(count[1] * 81 + count[2] * 9 + count[3] * 36) / 81.0f;
    const float ab = static_cast<float>(count[2] * 18 + count[3] * 18) / 81.0f;
    const float det = aa * bb - ab * ab;
    const bool solvable = det > 1e-3f;

    Endpoints out = current;
    for (int c = 0; c < 3; ++c) {
        const int bits = ChannelBits(c);
        const int max_q = (1 << bits) - 1;
        int cand0[3];
        int cand1[3];
        int n0 = 0;
        int n1 = 0;
        cand0[n0++] = current.q[0][c];
        cand1[n1++] = current.q[1][c];
        if (solvable) {
            const float d0 = static_cast<float>(9 * sum[c][0] + 6 * sum[c][2] + 3 * sum[c][3]) / 9.0f;
            const float d1 = static_cast<float>(9 * sum[c][1] + 3 * sum[c][2] + 6 * sum[c][3]) / 9.0f;
            const float e0 = (bb * d0 - ab * d1) / det;
            const float e1 = (aa * d1 - ab * d0) / det;
            // The two quantised values on either side of each LS endpoint.
            const int q0 = Below(e0, bits);
            const int q1 = Below(e1, bits);
            for (int d = 0; d <= 1; ++d) {
                if (q0 + d <= max_q && q0 + d != current.q[0][c])
                    cand0[n0++] = q0 + d;
                if (q1 + d <= max_q && q1 + d != current.q[1][c])
                    cand1[n1++] = q1 + d;
            }
        }
        int exp1[4];
        int score1[4];
        for (int j = 0; j < n1; ++j) {
            exp1[j] = ExpandBits(cand1[j], bits);
            score1[j] = EndScore(count[1], sum[c][1], exp1[j]);
        }
        int best = 0x7fffffff;
        for (int i = 0; i < n0; ++i) {
            const int a = ExpandBits(cand0[i], bits);
            const int score0 = EndScore(count[0], sum[c][0], a);
            for (int j = 0; j < n1; ++j) {
                const int s = score0 + score1[j] + ThirdsScore(count, sum[c], a, exp1[j]);
                if (s < best) {
                    best = s;
                    out.q[0][c] = cand0[i];
                    out.q[1][c] = cand1[j];
                }
            }
        }
    }
    return out;
}

// Principal-axis start: the endpoints at the extreme projections.
Endpoints StartEndpoints(const Texels& t)
{
    float mean[3];
    float cov[6];  // rr rg rb gg gb bb
    const float n = static_cast<float>(__builtin_popcount(t.valid));
#if defined(__SSE2__)
    __m128 sr = _mm_setzero_ps(), sg = _mm_setzero_ps(), sb = _mm_setzero_ps();
    for (int v = 0; v < 4; ++v) {
        const __m128 w = _mm_load_ps(&t.weight[4 * v]);
        sr = _mm_add_ps(sr, _mm_mul_ps(w, _mm_load_ps(&t.f[0][4 * v])));
        sg = _mm_add_ps(sg, _mm_mul_ps(w, _mm_load_ps(&t.f[1][4 * v])));
        sb = _mm_add_ps(sb, _mm_mul_ps(w, _mm_load_ps(&t.f[2][4 * v])));
    }
    auto hsum = [](__m128 x) {
        alignas(16) float e[4];
        _mm_store_ps(e, x);
        return (e[0] + e[1]) + (e[2] + e[3]);
    };
    mean[0] = hsum(sr) / n;
    mean[1] = hsum(sg) / n;
    mean[2] = hsum(sb) / n;
    const __m128 mr = _mm_set1_ps(mean[0]), mg = _mm_set1_ps(mean[1]), mb = _mm_set1_ps(mean[2]);
    __m128 c[6] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(),
                   _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    for (int v = 0; v < 4; ++v) {
        const __m128 w = _mm_load_ps(&t.weight[4 * v]);
        const __m128 r = _mm_mul_ps(w, _mm_sub_ps(_mm_load_ps(&t.f[0][4 * v]), mr));
        const __m128 g = _mm_mul_ps(w, _mm_sub_ps(_mm_load_ps(&t.f[1][4 * v]), mg));
        const __m128 b = _mm_mul_ps(w, _mm_sub_ps(_mm_load_ps(&t.f[2][4 * v]), mb));
        c[0] = _mm_add_ps(c[0], _mm_mul_ps(r, r));
        c[1] = _mm_add_ps(c[1], _mm_mul_ps(r, g));
        c[2] = _mm_add_ps(c[2], _mm_mul_ps(r, b));
        c[3] = _mm_add_ps(c[3], _mm_mul_ps(g, g));
        c[4] = _mm_add_ps(c[4], _mm_mul_ps(g, b));
        c[5] = _mm_add_ps(c[5], _mm_mul_ps(b, b));
    }
    for (int i = 0; i < 6; ++i)
        cov[i] = hsum(c[i]);
#else
    for (int ch = 0; ch < 3; ++ch) {
        float sum = 0;
        for (int i = 0; i < 16; ++i)
            sum += t.weight[i] * t.f[ch][i];
        mean[ch] = sum / n;
    }
    for (float& e : cov)
        e = 0;
    for (int i = 0; i < 16; ++i) {
        const float r = t.weight[i] * (t.f[0][i] - mean[0]);
        const float g = t.weight[i] * (t.f[1][i] - mean[1]);
        const float b = t.weight[i] * (t.f[2][i] - mean[2]);
        cov[0] += r * r;
        cov[1] += r * g;
        cov[2] += r * b;
        cov[3] += g * g;
        cov[4] += g * b;
        cov[5] += b * b;
    }
#endif
    // Start from the covariance column of the widest channel: it is never
    // orthogonal to the principal axis when that channel varies at all.
    float v[3];
    if (cov[0] >= cov[3] && cov[0] >= cov[5]) {
        v[0] = cov[0];
        v[1] = cov[1];
        v[2] = cov[2];
    } else if (cov[3] >= cov[5]) {
        v[0] = cov[1];
        v[1] = cov[3];
        v[2] = cov[4];
    } else {
        v[0] = cov[2];
        v[1] = cov[4];
        v[2] = cov[5];
    }
    for (int it = 0; it < kPowerIterations; ++it) {
        const float x = cov[0] * v[0] + cov[1] * v[1] + cov[2] * v[2];
        const float y = cov[1] * v[0] + cov[3] * v[1] + cov[4] * v[2];
        const float z = cov[2] * v[0] + cov[4] * v[1] + cov[5] * v[2];
        const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
        const float m = ax > ay ? (ax > az ? ax : az) : (ay > az ? ay : az);
        if (!(m > 0.0f))
            break;
        v[0] = x / m;
        v[1] = y / m;
        v[2] = z / m;
    }
    float len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (!(len2 > 0.0f)) {
        v[0] = v[1] = v[2] = 1.0f;
        len2 = 3.0f;
    }
    const float inv = 1.0f / std::sqrt(len2);
    for (float& e : v)
        e *= inv;

    // Texels outside the image project to 0, which lies between the extremes
    // anyway since the mean is inside the texels' hull.
    float lo;
    float hi;
#if defined(__SSE2__)
    {
        const __m128 v0 = _mm_set1_ps(v[0]), v1 = _mm_set1_ps(v[1]), v2 = _mm_set1_ps(v[2]);
        __m128 vlo = _mm_set1_ps(1e30f);
        __m128 vhi = _mm_set1_ps(-1e30f);
        for (int q = 0; q < 4; ++q) {
            const __m128 p = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_load_ps(&t.f[0][4 * q]), mr), v0),
                                                   _mm_mul_ps(_mm_sub_ps(_mm_load_ps(&t.f[1][4 * q]), mg), v1)),
                                        _mm_mul_ps(_mm_sub_ps(_mm_load_ps(&t.f[2][4 * q]), mb), v2));
            const __m128 pw = _mm_mul_ps(p, _mm_load_ps(&t.weight[4 * q]));
            vlo = _mm_min_ps(vlo, pw);
            vhi = _mm_max_ps(vhi, pw);
        }
        vlo = _mm_min_ps(vlo, _mm_movehl_ps(vlo, vlo));
        vlo = _mm_min_ss(vlo, _mm_shuffle_ps(vlo, vlo, 1));
        vhi = _mm_max_ps(vhi, _mm_movehl_ps(vhi, vhi));
        vhi = _mm_max_ss(vhi, _mm_shuffle_ps(vhi, vhi, 1));
        lo = _mm_cvtss_f32(vlo);
        hi = _mm_cvtss_f32(vhi);
    }
#else
    lo = 1e30f;
    hi = -1e30f;
    for (int i = 0; i < 16; ++i) {
        const float p = (((t.f[0][i] - mean[0]) * v[0] + (t.f[1][i] - mean[1]) * v[1]) + (t.f[2][i] - mean[2]) * v[2]) *
                        t.weight[i];
        lo = p < lo ? p : lo;
        hi = p > hi ? p : hi;
    }
#endif
    Endpoints ep;
    for (int c = 0; c < 3; ++c) {
        const float e0 = mean[c] + hi * v[c];
        const float e1 = mean[c] + lo * v[c];
        ep.q[0][c] = Quantise(e0, ChannelBits(c));
        ep.q[1][c] = Quantise(e1, ChannelBits(c));
    }
    return ep;
}

void WriteBlock(const Endpoints& ep, const uint8_t codes[16], uint8_t out[8])
{
    uint16_t w0 = PackWord(ep.q[0]);
    uint16_t w1 = PackWord(ep.q[1]);
    uint32_t bits = 0;
    if (w0 == w1) {
        // Every code would give the same colour; only code 0 does so in both
        // the four- and the three-colour reading.
    } else {
        // Swapping the endpoints keeps the palette and exchanges codes 0/1 and
        // 2/3, so the larger word can always go first.
        const uint32_t flip = w0 < w1 ? 1u : 0u;
        if (flip) {
            const uint16_t w = w0;
            w0 = w1;
            w1 = w;
        }
        for (int i = 15; i >= 0; --i)
            bits = (bits << 2) | (codes[i] ^ flip);
    }
    out[0] = static_cast<uint8_t>(w0 & 0xff);
    out[1] = static_cast<uint8_t>(w0 >> 8);
    out[2] = static_cast<uint8_t>(w1 & 0xff);
    out[3] = static_cast<uint8_t>(w1 >> 8);
    for (int b = 0; b < 4; ++b)
        out[kColourIndexOffset + b] = static_cast<uint8_t>(bits >> (8 * b));
}

bool IsSingleColour(const Texels& t, int first)
{
    for (int i = 0; i < 16; ++i) {
        if (!(t.valid & (1u << i)))
            continue;
        if (t.x[0][i] != t.x[0][first] || t.x[1][i] != t.x[1][first] || t.x[2][i] != t.x[2][first]) {
            return false;
        }
    }
    return true;
}

}  // namespace

void EncodeColourBlock(const uint8_t rgb[16][3], uint32_t valid_mask, uint8_t out[8])
{
    EncodeColourBlockWith(rgb, valid_mask, true, out);
}

void EncodeColourBlockWith(const uint8_t rgb[16][3], uint32_t valid_mask, bool allow_avx2, uint8_t out[8])
{
    Texels t;
    t.valid = valid_mask & kAllTexelsMask;
    if (t.valid == 0)
        t.valid = kAllTexelsMask;
    for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < 3; ++c) {
            t.x[c][i] = rgb[i][c];
            t.f[c][i] = static_cast<float>(rgb[i][c]);
        }
        t.weight[i] = (t.valid >> i) & 1 ? 1.0f : 0.0f;
    }
#if defined(QZBCN_HAVE_AVX2_PATH)
    t.avx2 = allow_avx2 && __builtin_cpu_supports("avx2");
#else
    (void)allow_avx2;
    t.avx2 = false;
#endif
    int first = 0;
    while (!(t.valid & (1u << first)))
        ++first;

    uint8_t codes[16];
    Endpoints ep;
    if (IsSingleColour(t, first)) {
        const SingleColourEntry& r = kSingle5[t.x[0][first]];
        const SingleColourEntry& g = kSingle6[t.x[1][first]];
        const SingleColourEntry& b = kSingle5[t.x[2][first]];
        ep.q[0][0] = r.a;
        ep.q[1][0] = r.b;
        ep.q[0][1] = g.a;
        ep.q[1][1] = g.b;
        ep.q[0][2] = b.a;
        ep.q[1][2] = b.b;
        BestCodes(t, MakePalette(ep), codes);
        WriteBlock(ep, codes, out);
        return;
    }

    ep = StartEndpoints(t);
    Palette pal = MakePalette(ep);
    int err = BestCodes(t, pal, codes);
    for (int pass = 0; pass < kMaxRefinePasses && err > 0; ++pass) {
        const Endpoints next = FitEndpoints(t, codes, ep);
        if (std::memcmp(&next, &ep, sizeof ep) == 0)
            break;
        uint8_t next_codes[16];
        const Palette next_pal = MakePalette(next);
        const int next_err = BestCodes(t, next_pal, next_codes);
        if (next_err >= err)
            break;
        ep = next;
        pal = next_pal;
        err = next_err;
        std::memcpy(codes, next_codes, sizeof codes);
    }

    bool nudged = false;
    for (int round = 0; round < kPerturbRounds && err > kPerturbMinError; ++round) {
        bool improved = false;
        for (int e = 0; e < 2; ++e) {
            for (int c = 0; c < 3; ++c) {
                const int bits = ChannelBits(c);
                const int max_q = (1 << bits) - 1;
                for (int d = -1; d <= 1; d += 2) {
                    const int q = ep.q[e][c] + d;
                    if (q < 0 || q > max_q)
                        continue;
                    const int moved = ExpandBits(q, bits);
                    const int other = ExpandBits(ep.q[1 - e][c], bits);
                    Palette trial = pal;
                    SetChannel(trial, c, e == 0 ? moved : other, e == 0 ? other : moved);
                    const int trial_err = BestError(t, trial);
                    if (trial_err < err) {
                        err = trial_err;
                        ep.q[e][c] = q;
                        pal = trial;
                        improved = true;
                    }
                }
            }
        }
        if (!improved)
            break;
        nudged = true;
    }
    if (nudged)
        BestCodes(t, pal, codes);
    WriteBlock(ep, codes, out);
}

}  // namespace qzbcn
