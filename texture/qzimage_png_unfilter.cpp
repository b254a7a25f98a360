// PNG row filters, reversed. Sub, Average and Paeth make every pixel wait
// for the one on its left, so a row goes no faster than one chain of
// dependent steps; on x86 a pixel of 3 to 8 bytes is one step in a vector
// register, and two rows are reversed side by side (the lower one a few
// pixels behind, into a row of its own), so that one row's chain runs while
// the other waits. None and Up have no chain. Pixels of 3 and 4 bytes go
// further: a band of 8 or 16 rows moves on as one wavefront, one row in
// each lane of a register (see band below), where its rows' filters make
// that pay.
#include "texture/qzimage_png_unfilter.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace qzpng {

bool UnfilterRowPlain(uint8_t type, const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t n, size_t bpp)
{
    switch (type) {
        case kFilterNone:
            std::memmove(dst, src, n);
            return true;
        case kFilterSub:
            for (size_t i = 0; i < n; ++i)
                dst[i] = uint8_t(src[i] + (i >= bpp ? dst[i - bpp] : 0));
            return true;
        case kFilterUp:
            for (size_t i = 0; i < n; ++i)
                dst[i] = uint8_t(src[i] + prior[i]);
            return true;
        case kFilterAverage:
            for (size_t i = 0; i < n; ++i)
                dst[i] = uint8_t(src[i] + (((i >= bpp ? dst[i - bpp] : 0) + prior[i]) >> 1));
            return true;
        case kFilterPaeth:
            for (size_t i = 0; i < n; ++i) {
                const int a = i >= bpp ? dst[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                const int pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                dst[i] = uint8_t(src[i] + pred);
            }
            return true;
        default:
            return false;
    }
}

namespace {

// Up, sixteen bytes at a time: each store covers only bytes of src that
// the same step or an earlier one has loaded.
void UnfilterUp(const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_add_epi8(x, b));
    }
#endif
    for (; i < n; ++i)
        dst[i] = uint8_t(src[i] + prior[i]);
}

#if defined(__SSE2__)

// One pixel of B bytes in the low lanes of a register. Pixels of 3 and 6
// bytes are read as 4 and 8 bytes but the row's last one, which is read
// exactly: the bytes past a pixel are the next pixel's. Pixels of 3 bytes
// are written as 4 bytes but the last one: the byte past is written again
// with the next pixel, and where src lies one byte or more above dst it
// covers a byte of src read already (2 bytes past a 6-byte pixel could
// cover one not yet read). The parts of an exact one are built in general
// registers, each as wide as it is stored, so that a read of a pixel just
// written is forwarded from the store.
template <size_t B, bool kExact>
__m128i LoadPixel(const uint8_t* p)
{
    if constexpr (B == 3 && kExact) {
        uint16_t low = 0;
        std::memcpy(&low, p, 2);
        return _mm_cvtsi32_si128(int(low | uint32_t(p[2]) << 16));
    } else if constexpr (B <= 4) {
        uint32_t v = 0;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(int(v));
    } else if constexpr (B == 6 && kExact) {
        uint32_t low = 0;
        uint16_t high = 0;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + 4, 2);
        return _mm_cvtsi64_si128(static_cast<long long>(low | uint64_t(high) << 32));
    } else {
        uint64_t v = 0;
        std::memcpy(&v, p, 8);
        return _mm_cvtsi64_si128(static_cast<long long>(v));
    }
}

template <size_t B, bool kExact>
void StorePixel(uint8_t* p, __m128i v)
{
    if constexpr (B == 3 && kExact) {
        const uint32_t w = uint32_t(_mm_cvtsi128_si32(v));
        const uint16_t low = uint16_t(w);
        std::memcpy(p, &low, 2);
        p[2] = uint8_t(w >> 16);
    } else if constexpr (B <= 4) {
        const uint32_t w = uint32_t(_mm_cvtsi128_si32(v));
        std::memcpy(p, &w, 4);
    } else if constexpr (B == 6) {
        const uint64_t w = uint64_t(_mm_cvtsi128_si64(v));
        const uint32_t low = uint32_t(w);
        const uint16_t high = uint16_t(w >> 32);
        std::memcpy(p, &low, 4);
        std::memcpy(p + 4, &high, 2);
    } else {
        const uint64_t w = uint64_t(_mm_cvtsi128_si64(v));
        std::memcpy(p, &w, 8);
    }
}

// The three chained filters as steps over one row, pixel by pixel; each
// keeps what its next pixel needs from this one.
template <size_t B>
struct sub_step {
    const uint8_t* src;
    uint8_t* dst;
    __m128i a = _mm_setzero_si128();

    template <bool kExact>
    void Step(size_t i)
    {
        a = _mm_add_epi8(a, LoadPixel<B, kExact>(src + i));
        StorePixel<B, kExact>(dst + i, a);
    }
};

template <size_t B>
struct average_step {
    const uint8_t* src;
    const uint8_t* prior;
    uint8_t* dst;
    __m128i a = _mm_setzero_si128();

    template <bool kExact>
    void Step(size_t i)
    {
        const __m128i b = LoadPixel<B, kExact>(prior + i);
        // (a + b) >> 1: the rounded-up mean less the carry of the odd sum.
        const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
        a = _mm_add_epi8(LoadPixel<B, kExact>(src + i), _mm_sub_epi8(_mm_avg_epu8(a, b), odd));
        StorePixel<B, kExact>(dst + i, a);
    }
};

template <size_t B>
struct paeth_step {
    const uint8_t* src;
    const uint8_t* prior;
    uint8_t* dst;
    // Left and upper-left pixels, one sample in each 16-bit lane.
    __m128i a = _mm_setzero_si128();
    __m128i c = _mm_setzero_si128();

    static __m128i Abs(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

    template <bool kExact>
    void Step(size_t i)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i b = _mm_unpacklo_epi8(LoadPixel<B, kExact>(prior + i), zero);
        const __m128i x = _mm_unpacklo_epi8(LoadPixel<B, kExact>(src + i), zero);
        const __m128i bc = _mm_sub_epi16(b, c);
        const __m128i ac = _mm_sub_epi16(a, c);
        const __m128i pa = Abs(bc), pb = Abs(ac), pc = Abs(_mm_add_epi16(ac, bc));
        // Ties go to a, then to b.
        const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i not_b = _mm_cmpgt_epi16(pb, pc);
        const __m128i b_or_c = _mm_or_si128(_mm_and_si128(not_b, c), _mm_andnot_si128(not_b, b));
        const __m128i pred = _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, a));
        a = _mm_and_si128(_mm_add_epi16(pred, x), _mm_set1_epi16(0xFF));
        c = b;
        StorePixel<B, kExact>(dst + i, _mm_packus_epi16(a, a));
    }
};

// Pixels the lower row of a pair trails the upper one by: at least one, so
// that every pixel of the row above it is written before it is read; a few,
// so that the read does not wait for the writes.
constexpr size_t kLagPixels = 8;

// One pixel of a row of n bytes: the last one exactly.
template <size_t B, class Step>
void StepAt(Step& step, size_t i, size_t n)
{
    if (i + B < n)
        step.template Step<false>(i);
    else
        step.template Step<true>(i);
}

template <size_t B, class Upper, class Lower>
void RunPair(Upper upper, Lower lower, size_t n)
{
    const size_t lag = kLagPixels * B;
    size_t i = 0;
    for (; i < n && i < lag; i += B)
        StepAt<B>(upper, i, n);
    // Both rows, neither at its last pixel.
    for (; i + B < n; i += B) {
        upper.template Step<false>(i);
        lower.template Step<false>(i - lag);
    }
    for (; i < n; i += B) {
        StepAt<B>(upper, i, n);
        StepAt<B>(lower, i - lag, n);
    }
    for (size_t j = n > lag ? n - lag : 0; j < n; j += B)
        StepAt<B>(lower, j, n);
}

// A row's chained filter as a step, or false for the filters without one.
template <size_t B, class Then>
bool WithStep(uint8_t type, const uint8_t* src, const uint8_t* prior, uint8_t* dst, Then&& then)
{
    switch (type) {
        case kFilterSub:
            then(sub_step<B>{src, dst});
            return true;
        case kFilterAverage:
            then(average_step<B>{src, prior, dst});
            return true;
        case kFilterPaeth:
            then(paeth_step<B>{src, prior, dst});
            return true;
        default:
            return false;
    }
}

template <size_t B>
void RunRow(auto step, size_t n)
{
    size_t i = 0;
    for (; i + B < n; i += B)
        step.template Step<false>(i);
    for (; i < n; i += B)
        step.template Step<true>(i);
}

// One row; false when it is not a chained filter.
template <size_t B>
bool UnfilterChained(uint8_t type, const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t n)
{
    return WithStep<B>(type, src, prior, dst, [n](auto step) { RunRow<B>(step, n); });
}

// Two rows, the lower one's prior being the upper one's dst; false (nothing
// written) unless both are chained filters. Kept out of UnfilterRows: its
// steps run some 20% slower where the compiler folds them in there.
template <size_t B>
__attribute__((noinline)) bool UnfilterChainedPair(const uint8_t* const types, const uint8_t* const src[2],
                                                   const uint8_t* prior, uint8_t* const dst[2], size_t n)
{
    const auto chained = [](uint8_t t) { return t == kFilterSub || t == kFilterAverage || t == kFilterPaeth; };
    if (!chained(types[0]) || !chained(types[1]))
        return false;
    WithStep<B>(types[0], src[0], prior, dst[0], [&](auto upper) {
        WithStep<B>(types[1], src[1], dst[0], dst[1], [&](auto lower) { RunPair<B>(upper, lower, n); });
    });
    return true;
}

template <class F>
bool ForPixelBytes(size_t bpp, F&& f)
{
    switch (bpp) {
        case 3:
            return f(std::integral_constant<size_t, 3>());
        case 4:
            return f(std::integral_constant<size_t, 4>());
        case 6:
            return f(std::integral_constant<size_t, 6>());
        case 8:
            return f(std::integral_constant<size_t, 8>());
        default:
            return false;
    }
}

// A band of rows reversed together as a skewed wavefront: each 32-bit lane
// of a register holds one pixel of one row, and in step s the band's row k
// is at pixel s - k. The pixel above a lane's is then the one the lane
// before it made in the step before, and the one above-left the one it
// made two steps before: both come from registers, and only the top row
// takes the row above the band from memory. One chain of dependent steps
// thus moves all the band's rows a pixel on. Every lane carries its own
// filter type, and all arithmetic stays within its byte, so the fourth
// byte of a 3-byte pixel's lane never reaches the other three.
//
// The band goes in tiles of steps. For each tile the pixels of each row
// that its steps reach are copied out, widened to 4 bytes, into a row of
// the tile's own, each entry the pixel of one step: a lane before its
// row's first pixel reads zeros and so makes zeros, which are what the
// rows below it need there; what a lane makes past its row's last pixel no
// lane reads. Four steps are loaded at a time, four pixels of each row
// turned so that each step's input is one register, and the results turned
// back; then the tile's rows are narrowed into their places. With AVX2
// there are no tile rows: each chunk of four steps reads its pixels from
// the stream and writes them to their places (see RunDirectAvx2), and the
// band's state is kept as complements (see direct_state).
namespace band {

constexpr size_t kRegisters = 2;
constexpr size_t kLanes = 4 * kRegisters;
// Rows in the widest band.
constexpr size_t kMostLanes = 16;
constexpr size_t kChunk = 4;
// Steps a tile: its rows (17 of 2 KB) stay in the nearest caches.
constexpr size_t kTile = 512;
// Entries before a tile's row above: a step reads the row above from 3
// entries before its own.
constexpr size_t kAboveFront = 4;

// What a band's lanes need computed: one chained filter for all, or each
// its own.
enum kind { kSub, kAverage, kPaeth, kAny };

// The registers a band's run leaves for the next tile: each lane's last
// pixel, then the pixel above it.
struct carry {
    alignas(32) uint8_t a[4 * kMostLanes] = {}, c[4 * kMostLanes] = {};
};

struct lane_masks {
    __m128i sub, up, average, paeth;
};

inline __m128i Select(__m128i mask, __m128i x, __m128i y)
{
    return _mm_or_si128(_mm_and_si128(mask, x), _mm_andnot_si128(mask, y));
}

// (a + b) >> 1: the rounded-up mean less the carry of the odd sum.
inline __m128i Average(__m128i a, __m128i b)
{
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// The Paeth predictor in 8-bit lanes. The nearest of a, b, c is the one
// whose distance is the least of the three, ties going to a, then to b.
// |a + b - 2c| is the sum of |b - c| and |a - c| where the two differences
// have the same sign, so never the least alone, and their difference where
// not.
inline __m128i Paeth(__m128i a, __m128i b, __m128i c)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i c_over_b = _mm_subs_epu8(c, b), c_over_a = _mm_subs_epu8(c, a);
    const __m128i pa = _mm_or_si128(_mm_subs_epu8(b, c), c_over_b);
    const __m128i pb = _mm_or_si128(_mm_subs_epu8(a, c), c_over_a);
    const __m128i same_sign = _mm_cmpeq_epi8(_mm_cmpeq_epi8(c_over_b, zero), _mm_cmpeq_epi8(c_over_a, zero));
    const __m128i low = _mm_min_epu8(pa, pb), high = _mm_max_epu8(pa, pb);
    const __m128i least = _mm_min_epu8(low, _mm_or_si128(same_sign, _mm_subs_epu8(high, low)));
    return Select(_mm_cmpeq_epi8(pa, least), a, Select(_mm_cmpeq_epi8(pb, least), b, c));
}

template <kind K>
__m128i Predict(__m128i a, __m128i b, __m128i c, const lane_masks& m)
{
    if constexpr (K == kSub)
        return a;
    else if constexpr (K == kAverage)
        return Average(a, b);
    else if constexpr (K == kPaeth)
        return Paeth(a, b, c);
    else
        return _mm_or_si128(
            _mm_or_si128(_mm_and_si128(m.sub, a), _mm_and_si128(m.up, b)),
            _mm_or_si128(_mm_and_si128(m.average, Average(a, b)), _mm_and_si128(m.paeth, Paeth(a, b, c))));
}

inline void Transpose(__m128i (&v)[4])
{
    const __m128i t0 = _mm_unpacklo_epi32(v[0], v[1]), t1 = _mm_unpacklo_epi32(v[2], v[3]);
    const __m128i t2 = _mm_unpackhi_epi32(v[0], v[1]), t3 = _mm_unpackhi_epi32(v[2], v[3]);
    v[0] = _mm_unpacklo_epi64(t0, t1);
    v[1] = _mm_unpackhi_epi64(t0, t1);
    v[2] = _mm_unpacklo_epi64(t2, t3);
    v[3] = _mm_unpackhi_epi64(t2, t3);
}

// Reverses `steps` steps (a whole number of chunks) of the band in place.
// `rows[k]` holds row k's pixel of each step, `above` the pixel above the
// band's top row, with kAboveFront entries before it.
template <kind K>
void Run(uint8_t* const* rows, const uint8_t* above, size_t steps, const uint8_t* types, carry& carried)
{
    lane_masks m[kRegisters];
    const auto mask = [&](size_t n, uint8_t type) {
        return _mm_set_epi32(-int(types[4 * n + 3] == type), -int(types[4 * n + 2] == type),
                             -int(types[4 * n + 1] == type), -int(types[4 * n] == type));
    };
    __m128i a[kRegisters], c[kRegisters];
    for (size_t n = 0; n < kRegisters; ++n) {
        m[n] = {mask(n, kFilterSub), mask(n, kFilterUp), mask(n, kFilterAverage), mask(n, kFilterPaeth)};
        a[n] = _mm_load_si128(reinterpret_cast<const __m128i*>(carried.a + 16 * n));
        c[n] = _mm_load_si128(reinterpret_cast<const __m128i*>(carried.c + 16 * n));
    }
    for (size_t t0 = 0; t0 < steps; t0 += kChunk) {
        __m128i x[kRegisters][kChunk];
        for (size_t n = 0; n < kRegisters; ++n) {
            for (size_t j = 0; j < 4; ++j)
                x[n][j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[4 * n + j] + 4 * t0));
            Transpose(x[n]);
        }
        const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + 4 * t0));
        const auto step = [&]<int I>() {
            __m128i b[kRegisters];
            b[0] = _mm_or_si128(_mm_slli_si128(a[0], 4), _mm_srli_si128(_mm_slli_si128(up, 12 - 4 * I), 12));
            for (size_t n = 1; n < kRegisters; ++n)
                b[n] = _mm_or_si128(_mm_slli_si128(a[n], 4), _mm_srli_si128(a[n - 1], 12));
            for (size_t n = 0; n < kRegisters; ++n) {
                a[n] = _mm_add_epi8(x[n][I], Predict<K>(a[n], b[n], c[n], m[n]));
                c[n] = b[n];
                x[n][I] = a[n];
            }
        };
        step.template operator()<0>();
        step.template operator()<1>();
        step.template operator()<2>();
        step.template operator()<3>();
        for (size_t n = 0; n < kRegisters; ++n) {
            Transpose(x[n]);
            for (size_t j = 0; j < 4; ++j)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[4 * n + j] + 4 * t0), x[n][j]);
        }
    }
    for (size_t n = 0; n < kRegisters; ++n) {
        _mm_store_si128(reinterpret_cast<__m128i*>(carried.a + 16 * n), a[n]);
        _mm_store_si128(reinterpret_cast<__m128i*>(carried.c + 16 * n), c[n]);
    }
}

// w pixels of bpp (3 or 4) bytes to 4 bytes each, and back.
void WidenPlain(const uint8_t* src, size_t w, size_t bpp, uint8_t* dst)
{
    if (bpp == 4) {
        std::memcpy(dst, src, w * 4);
        return;
    }
    for (size_t i = 0; i < w; ++i) {
        std::memcpy(dst + 4 * i, src + 3 * i, 3);
        dst[4 * i + 3] = 0;
    }
}

void NarrowPlain(const uint8_t* src, size_t w, size_t bpp, uint8_t* dst)
{
    if (bpp == 4) {
        std::memcpy(dst, src, w * 4);
        return;
    }
    for (size_t i = 0; i < w; ++i)
        std::memcpy(dst + 3 * i, src + 4 * i, 3);
}

#if defined(__GNUC__) && defined(__x86_64__)
#define QZPNG_TARGETS 1

// Four pixels of 3 bytes a step; the last few as above. Each 16-byte read
// or write stays within the row.
__attribute__((target("ssse3"))) void WidenSsse3(const uint8_t* src, size_t w, size_t bpp, uint8_t* dst)
{
    size_t i = 0;
    if (bpp == 3) {
        const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
        for (; 3 * i + 16 <= 3 * w; i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_shuffle_epi8(v, spread));
        }
    }
    WidenPlain(src + bpp * i, w - i, bpp, dst + 4 * i);
}

__attribute__((target("ssse3"))) void NarrowSsse3(const uint8_t* src, size_t w, size_t bpp, uint8_t* dst)
{
    size_t i = 0;
    if (bpp == 3) {
        const __m128i gather = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        for (; 3 * i + 16 <= 3 * w; i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i), _mm_shuffle_epi8(v, gather));
        }
    }
    NarrowPlain(src + 4 * i, w - i, bpp, dst + bpp * i);
}

// The same band in 256-bit registers of eight lanes, with blends for the
// selections.
#define QZPNG_AVX2 __attribute__((target("avx2")))

QZPNG_AVX2 inline __m256i Paeth256(__m256i a, __m256i b, __m256i c)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i c_over_b = _mm256_subs_epu8(c, b), c_over_a = _mm256_subs_epu8(c, a);
    const __m256i pa = _mm256_or_si256(_mm256_subs_epu8(b, c), c_over_b);
    const __m256i pb = _mm256_or_si256(_mm256_subs_epu8(a, c), c_over_a);
    const __m256i same_sign = _mm256_cmpeq_epi8(_mm256_cmpeq_epi8(c_over_b, zero), _mm256_cmpeq_epi8(c_over_a, zero));
    const __m256i low = _mm256_min_epu8(pa, pb), high = _mm256_max_epu8(pa, pb);
    const __m256i least = _mm256_min_epu8(low, _mm256_or_si256(same_sign, _mm256_subs_epu8(high, low)));
    return _mm256_blendv_epi8(_mm256_blendv_epi8(c, b, _mm256_cmpeq_epi8(pb, least)), a, _mm256_cmpeq_epi8(pa, least));
}

struct lane_masks256 {
    __m256i sub, up, average, paeth;
};

// Four pixels of rows j and j + 4 in the two halves of each register.
QZPNG_AVX2 inline void Transpose256(__m256i (&v)[4])
{
    const __m256i t0 = _mm256_unpacklo_epi32(v[0], v[1]), t1 = _mm256_unpacklo_epi32(v[2], v[3]);
    const __m256i t2 = _mm256_unpackhi_epi32(v[0], v[1]), t3 = _mm256_unpackhi_epi32(v[2], v[3]);
    v[0] = _mm256_unpacklo_epi64(t0, t1);
    v[1] = _mm256_unpackhi_epi64(t0, t1);
    v[2] = _mm256_unpacklo_epi64(t2, t3);
    v[3] = _mm256_unpackhi_epi64(t2, t3);
}

// The band's rows as they lie in the stream, for the runs that read and
// write them in place (see RunDirectAvx2).
struct band_io {
    // Row k's filtered pixels; from its ends_from on, its copy in ends
    // (ends[k] + i * bpp is pixel i there too); where it is unfiltered.
    const uint8_t* src[kMostLanes];
    const uint8_t* ends[kMostLanes];
    uint8_t* dst[kMostLanes];
    size_t ends_from[kMostLanes];
    const uint8_t* above;
    size_t w;
    // The steps from which to before which every row's four pixels are
    // read and written as 16 bytes each (see RunDirectAvx2).
    size_t whole_from, whole_to;
    // Rows 0 to 2 of the image, whose 16-byte writes would cover bytes of
    // the row not yet read.
    bool top;
    uint8_t types[kMostLanes];
};

// Four pixels of B bytes from pixel i of row k as the stream lays them
// out, in the low 4B bytes; zeros for those outside the row. Four within
// the row are read as in a whole chunk.
template <size_t B>
QZPNG_AVX2 inline __m128i LoadFour(const band_io& io, size_t k, ptrdiff_t i)
{
    if (i >= 0 && size_t(i) + 4 <= io.w) {
        if (size_t(i) + 4 <= io.ends_from[k])
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(io.src[k] + B * size_t(i)));
        if (size_t(i) >= io.ends_from[k])
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(io.ends[k] + B * size_t(i)));
    }
    alignas(16) uint8_t four[16] = {};
    for (ptrdiff_t p = std::max<ptrdiff_t>(0, -i); p < 4 && size_t(i + p) < io.w; ++p) {
        const size_t at = size_t(i + p);
        std::memcpy(four + B * size_t(p), (at < io.ends_from[k] ? io.src[k] : io.ends[k]) + B * at, B);
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(four));
}

// The same four pixels back, those within the row.
template <size_t B>
QZPNG_AVX2 inline void StoreFour(const band_io& io, size_t k, ptrdiff_t i, __m128i v)
{
    if (i >= 0 && B * size_t(i) + 16 <= B * io.w && !(B == 3 && io.top && k < 3)) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(io.dst[k] + B * size_t(i)), v);
        return;
    }
    alignas(16) uint8_t four[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(four), v);
    for (ptrdiff_t p = std::max<ptrdiff_t>(0, -i); p < 4 && size_t(i + p) < io.w; ++p)
        std::memcpy(io.dst[k] + B * size_t(i + p), four + B * size_t(p), B);
}

// The prediction from the complements of a, b and c (see direct_state):
// the complement of the prediction from a, b and c. Each filter's
// predictor picks one of its inputs or takes the mean rounded down, and
// the complement of that mean is the mean of the complements rounded up.
template <kind K>
QZPNG_AVX2 inline __m256i PredictComplement(__m256i a, __m256i b, __m256i c, const lane_masks256& m)
{
    if constexpr (K == kSub) {
        return a;
    } else if constexpr (K == kAverage) {
        return _mm256_avg_epu8(a, b);
    } else if constexpr (K == kPaeth) {
        return Paeth256(a, b, c);
    } else {
        // None predicts zero, whose complement is all ones.
        __m256i p = _mm256_blendv_epi8(_mm256_set1_epi8(-1), a, m.sub);
        p = _mm256_blendv_epi8(p, b, m.up);
        p = _mm256_blendv_epi8(p, _mm256_avg_epu8(a, b), m.average);
        return _mm256_blendv_epi8(p, Paeth256(a, b, c), m.paeth);
    }
}

// What a direct run keeps from one chunk of steps to the next, in R
// registers of eight lanes. With two, lane l of register n holds row
// 2l + n: the row above an odd row's lane is the even register's same
// lane, and only the even rows take theirs from a lane over, so one shift
// a step crosses lanes. With one, lane l holds row l. The pixels are kept as
// their complements: the complement of x + p is ~p - x, so the Average
// step is a rounded-up mean and a subtraction, the shortest chain there
// is.
struct direct_state {
    lane_masks256 m[2];
    __m256i a[2], c[2];
    // Where row k's pixel of step s is read and written within whole
    // chunks: base + B * s.
    uintptr_t load_base[kMostLanes], store_base[kMostLanes];
};

template <size_t R>
constexpr size_t DirectRow(size_t n, size_t lane)
{
    return R == 2 ? 2 * lane + n : lane;
}

// Four steps of the band. In whole chunks (kWhole) each row's four pixels
// are one 16-byte read, from the stream or, from the row's ends_from on,
// from its copy (ends_from falls on a chunk's first pixel, so no read
// spans both), and one 16-byte write: 4 bytes past the pixels of 3 bytes,
// which the next chunk writes again; the top rows of the image write 12
// bytes. Elsewhere a pixel at a time.
template <size_t B, size_t R, kind K, bool kWhole, bool kTop>
QZPNG_AVX2 inline __attribute__((always_inline)) void DirectChunk(const band_io& io, size_t s, direct_state& st)
{
    const __m256i ones = _mm256_set1_epi8(-1);
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5,
                                            -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i gather = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8,
                                            9, 10, 12, 13, 14, -1, -1, -1, -1);
    const auto load = [&](size_t k) QZPNG_AVX2 {
        if constexpr (kWhole)
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(st.load_base[k] + B * s));
        else
            return LoadFour<B>(io, k, ptrdiff_t(s) - ptrdiff_t(k));
    };
    const auto store = [&](size_t k, __m128i v) QZPNG_AVX2 {
        if constexpr (kWhole) {
            uint8_t* const to = reinterpret_cast<uint8_t*>(st.store_base[k] + B * s);
            if (kTop && k < 3) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(to), v);
                const uint32_t last = uint32_t(_mm_extract_epi32(v, 2));
                std::memcpy(to + 8, &last, 4);
            } else {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
            }
        } else {
            StoreFour<B>(io, k, ptrdiff_t(s) - ptrdiff_t(k), v);
        }
    };
    // x[n][j]: rows DirectRow(n, j) and DirectRow(n, j + 4), then turned
    // to step j of the register's rows.
    __m256i x[R][kChunk];
#pragma GCC unroll 2
    for (size_t n = 0; n < R; ++n) {
#pragma GCC unroll 4
        for (size_t j = 0; j < 4; ++j) {
            const __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(load(DirectRow<R>(n, j))),
                                                      load(DirectRow<R>(n, j + 4)), 1);
            x[n][j] = B == 3 ? _mm256_shuffle_epi8(v, spread) : v;
        }
        Transpose256(x[n]);
    }
    // The pixels above the top row; step i's in lane 3 of the register.
    __m128i above;
    if (kWhole || B * s + 16 <= B * io.w) {
        above = _mm_loadu_si128(reinterpret_cast<const __m128i*>(io.above + B * s));
    } else {
        alignas(16) uint8_t four[16] = {};
        for (size_t p = 0; p < 4 && s + p < io.w; ++p)
            std::memcpy(four + B * p, io.above + B * (s + p), B);
        above = _mm_load_si128(reinterpret_cast<const __m128i*>(four));
    }
    if constexpr (B == 3)
        above = _mm_shuffle_epi8(above, _mm256_castsi256_si128(spread));
    above = _mm_xor_si128(above, _mm256_castsi256_si128(ones));
    const auto step = [&]<int I>() QZPNG_AVX2 {
        const __m128i up = _mm_shuffle_epi32(above, I << 6);
        // The lanes of the register before, one lane on, the pixel above
        // in the first.
        const __m256i before = st.a[R - 1];
        const __m256i b0 = _mm256_alignr_epi8(
            before, _mm256_inserti128_si256(_mm256_castsi128_si256(up), _mm256_castsi256_si128(before), 1), 12);
        if constexpr (R == 2) {
            const __m256i b1 = st.a[0];
            st.a[1] = _mm256_sub_epi8(PredictComplement<K>(st.a[1], b1, st.c[1], st.m[1]), x[1][I]);
            st.c[1] = b1;
            x[1][I] = st.a[1];
        }
        st.a[0] = _mm256_sub_epi8(PredictComplement<K>(st.a[0], b0, st.c[0], st.m[0]), x[0][I]);
        st.c[0] = b0;
        x[0][I] = st.a[0];
    };
    step.template operator()<0>();
    step.template operator()<1>();
    step.template operator()<2>();
    step.template operator()<3>();
#pragma GCC unroll 2
    for (size_t n = 0; n < R; ++n) {
        Transpose256(x[n]);
#pragma GCC unroll 4
        for (size_t j = 0; j < 4; ++j) {
            const __m256i v =
                B == 3 ? _mm256_shuffle_epi8(_mm256_xor_si256(x[n][j], ones), gather) : _mm256_xor_si256(x[n][j], ones);
            store(DirectRow<R>(n, j), _mm256_castsi256_si128(v));
            store(DirectRow<R>(n, j + 4), _mm256_extracti128_si256(v, 1));
        }
    }
}

template <size_t R>
QZPNG_AVX2 inline void StartDirect(const uint8_t* types, const carry& carried, direct_state& st)
{
    const auto mask = [&](size_t n, uint8_t type) QZPNG_AVX2 {
        alignas(32) int32_t of_type[8];
        for (size_t l = 0; l < 8; ++l)
            of_type[l] = -int32_t(types[DirectRow<R>(n, l)] == type);
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(of_type));
    };
    const __m256i ones = _mm256_set1_epi8(-1);
    for (size_t n = 0; n < R; ++n) {
        st.m[n] = {mask(n, kFilterSub), mask(n, kFilterUp), mask(n, kFilterAverage), mask(n, kFilterPaeth)};
        st.a[n] = _mm256_xor_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(carried.a + 32 * n)), ones);
        st.c[n] = _mm256_xor_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(carried.c + 32 * n)), ones);
    }
}

template <size_t R>
QZPNG_AVX2 inline void FinishDirect(const direct_state& st, carry& carried)
{
    const __m256i ones = _mm256_set1_epi8(-1);
    for (size_t n = 0; n < R; ++n) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(carried.a + 32 * n), _mm256_xor_si256(st.a[n], ones));
        _mm256_store_si256(reinterpret_cast<__m256i*>(carried.c + 32 * n), _mm256_xor_si256(st.c[n], ones));
    }
}

// The AVX2 run of a band of 8R rows of B-byte pixels that reads each
// row's pixels straight from the stream and writes them straight to their
// places: a chunk of four steps holds, for each of two rows, four pixels
// in the two halves of a register, spread to 4 bytes each with one
// shuffle and turned within the halves so that each step's input is one
// register. No tile rows lie between, so the band costs no more passes
// over memory than the chain itself.
template <size_t B, size_t R, kind K>
QZPNG_AVX2 void RunDirectAvx2(const band_io& io, size_t s0, size_t steps, carry& carried)
{
    constexpr size_t kRows = 8 * R;
    direct_state st;
    StartDirect<R>(io.types, carried, st);
    for (size_t k = 0; k < kRows; ++k)
        st.store_base[k] = reinterpret_cast<uintptr_t>(io.dst[k]) - B * k;
    const size_t end = s0 + steps, whole_from = std::clamp(io.whole_from, s0, end),
                 whole_to = std::clamp(io.whole_to, whole_from, end);
    size_t s = s0;
    for (; s < whole_from; s += kChunk)
        DirectChunk<B, R, K, false, false>(io, s, st);
    // Whole chunks, in runs within which no row turns to its copy.
    while (s < whole_to) {
        size_t run_to = whole_to;
        for (size_t k = 0; k < kRows; ++k) {
            const size_t turn = io.ends_from[k] + k;
            st.load_base[k] = reinterpret_cast<uintptr_t>(s < turn ? io.src[k] : io.ends[k]) - B * k;
            if (s < turn)
                run_to = std::min(run_to, turn);
        }
        if (B == 3 && io.top)
            for (; s < run_to; s += kChunk)
                DirectChunk<B, R, K, true, true>(io, s, st);
        for (; s < run_to; s += kChunk)
            DirectChunk<B, R, K, true, false>(io, s, st);
    }
    for (; s < end; s += kChunk)
        DirectChunk<B, R, K, false, false>(io, s, st);
    FinishDirect<R>(st, carried);
}
#endif

using run_fn = void (*)(uint8_t* const*, const uint8_t*, size_t, const uint8_t*, carry&);
struct band_io;
using direct_fn = void (*)(const band_io&, size_t, size_t, carry&);

// The steps this processor has best.
struct kernels {
    void (*widen)(const uint8_t*, size_t, size_t, uint8_t*);
    void (*narrow)(const uint8_t*, size_t, size_t, uint8_t*);
    run_fn run[4];
    // Runs in place, without tile rows, by [16 lanes][bpp is 4][kind]; or
    // none.
    direct_fn direct[2][2][4];
    size_t lanes;
    // What a row of a band costs, by [bpp is 4][kind], in the units of
    // kRowCost: measured on 2048-pixel rows. Pixels of 3 bytes widened a
    // byte at a time cost more than any band saves.
    uint8_t cost[2][4];
};

// What a row costs one or two at a time, by filter type, a twentieth of an
// Average row.
constexpr uint8_t kRowCost[] = {2, 10, 3, 20, 59};

const kernels& Kernels(instructions instructions)
{
    static const kernels baseline{WidenPlain, NarrowPlain, {Run<kSub>, Run<kAverage>, Run<kPaeth>, Run<kAny>},
                                  {},         kLanes,      {{255, 255, 255, 255}, {12, 16, 27, 32}}};
    static const kernels best = [] {
        kernels k = baseline;
#if defined(QZPNG_TARGETS)
        if (__builtin_cpu_supports("ssse3")) {
            k.widen = WidenSsse3;
            k.narrow = NarrowSsse3;
            std::copy(std::begin(k.cost[1]), std::end(k.cost[1]), k.cost[0]);
        }
        if (__builtin_cpu_supports("avx2")) {
            k = {k.widen,
                 k.narrow,
                 {k.run[0], k.run[1], k.run[2], k.run[3]},
                 {{{RunDirectAvx2<3, 1, kSub>, RunDirectAvx2<3, 1, kAverage>, RunDirectAvx2<3, 1, kPaeth>,
                    RunDirectAvx2<3, 1, kAny>},
                   {RunDirectAvx2<4, 1, kSub>, RunDirectAvx2<4, 1, kAverage>, RunDirectAvx2<4, 1, kPaeth>,
                    RunDirectAvx2<4, 1, kAny>}},
                  {{RunDirectAvx2<3, 2, kSub>, RunDirectAvx2<3, 2, kAverage>, RunDirectAvx2<3, 2, kPaeth>,
                    RunDirectAvx2<3, 2, kAny>},
                   {RunDirectAvx2<4, 2, kSub>, RunDirectAvx2<4, 2, kAverage>, RunDirectAvx2<4, 2, kPaeth>,
                    RunDirectAvx2<4, 2, kAny>}}},
                 k.lanes,
                 {{8, 16, 24, 15}, {8, 16, 24, 15}}};
        }
#endif
        return k;
    }();
    return instructions == instructions::best ? best : baseline;
}

}  // namespace band

namespace band {

// Whether a band's rows, read and written in place, would crowd a few sets
// of the nearest cache: where a row is some 4 KB on from the one above, as
// with many textures, every row's place falls in the same sets. Counted
// are the rows whose reads, and those whose writes, lie within 64 bytes of
// one another modulo 4 KB; the two move apart a byte each row, so at some
// band they meet.
inline bool Crowded(size_t row_bytes, size_t bpp, size_t lanes)
{
    constexpr size_t kPage = 4096, kLine = 64;
    const auto most_within_a_line = [&](size_t stride) {
        size_t at[kMostLanes], most = 0;
        for (size_t k = 0; k < lanes; ++k)
            at[k] = (k * (stride - bpp)) % kPage;
        for (size_t i = 0; i < lanes; ++i) {
            size_t near = 0;
            for (size_t j = 0; j < lanes; ++j)
                near += (at[j] - at[i] + kPage) % kPage < kLine;
            most = std::max(most, near);
        }
        return most;
    };
    return most_within_a_line(row_bytes + 1) + most_within_a_line(row_bytes) > kMostLanes;
}

// How an image's bands go: their rows, and the runs that read and write
// those rows in place, by kind; or none, for tile rows. Where 16 rows
// would crowd the cache, 8 do not: their reads and writes are 16 at most.
struct shape {
    size_t lanes;
    const direct_fn* direct;
};

inline shape ShapeOf(const kernels& kernels, size_t row_bytes, size_t bpp)
{
    const bool four = bpp == 4;
    if (!kernels.direct[1][four][0])
        return {kernels.lanes, nullptr};
    if (Crowded(row_bytes, bpp, kMostLanes))
        return {kMostLanes / 2, kernels.direct[0][four]};
    return {kMostLanes, kernels.direct[1][four]};
}

}  // namespace band

// Room a band works in.
struct band_rows {
    std::vector<uint8_t> tiles, ends;
};

// The band of rows from row r: the number of rows reversed, 0 when the
// band is better left to the rows one or two at a time (as when few of its
// rows have a chained filter), or -1 for a filter type the format does not
// have.
//
// Each row's place covers the last bytes of the rows above it: of row m,
// those from where row m + 1 starts, min(m + 1, row_bytes) of them. Row m + 1
// and those below write there before row m reads them, so they are copied
// out first (from a whole pixel on), and read from there.
int UnfilterBand(uint8_t* base, uint32_t r, uint32_t rows_after, size_t row_bytes, size_t bpp, const uint8_t* prior,
                 band_rows& room, const band::kernels& kernels, const band::shape& shape)
{
    const size_t lanes = shape.lanes;
    const auto filtered = [&](size_t k) { return base + uint64_t(r + k) * (row_bytes + 1) + 1; };
    uint8_t types[band::kMostLanes] = {};
    bool same = true;
    size_t rows_cost = 0;
    for (size_t k = 0; k < lanes; ++k) {
        types[k] = filtered(k)[-1];
        if (types[k] > kFilterPaeth)
            return -1;
        rows_cost += band::kRowCost[types[k]];
        same &= types[k] == types[0];
    }
    const band::kind kind = !same                        ? band::kAny
                            : types[0] == kFilterSub     ? band::kSub
                            : types[0] == kFilterAverage ? band::kAverage
                            : types[0] == kFilterPaeth   ? band::kPaeth
                                                         : band::kAny;
    if (rows_cost <= lanes * kernels.cost[bpp == 4][kind])
        return 0;
    const size_t w = row_bytes / bpp;

    const band::direct_fn direct = shape.direct ? shape.direct[kind] : nullptr;
    // Row k's pixels from ends_from[k] on, copied out. A direct run reads
    // 16 bytes from a chunk's first pixel, and reads a chunk either all from
    // the stream or all from the copy: its copy starts at a chunk's first
    // pixel, and early enough that the reads before it stay within the row.
    size_t ends_from[band::kMostLanes], ends_at[band::kMostLanes], ends_size = 0;
    for (size_t k = 0; k < lanes; ++k) {
        const uint64_t covered = k + 1 < lanes ? std::min<uint64_t>(uint64_t(r) + k + 1, row_bytes) : 0;
        ends_from[k] = (row_bytes - covered) / bpp;
        if (direct) {
            const size_t from = std::min(ends_from[k], bpp == 3 ? std::max<size_t>(w, 2) - 2 : w);
            const size_t back = (from + k) % band::kChunk;
            ends_from[k] = from >= back ? from - back : 0;
        }
        ends_at[k] = ends_size;
        ends_size += row_bytes - ends_from[k] * bpp;
    }
    // Room for a 16-byte read from the last row's last pixels.
    room.ends.resize(ends_size + 16);
    for (size_t k = 0; k < lanes; ++k)
        std::memcpy(room.ends.data() + ends_at[k], filtered(k) + ends_from[k] * bpp, row_bytes - ends_from[k] * bpp);

    band::band_io io;
    if (direct) {
        for (size_t k = 0; k < lanes; ++k) {
            io.src[k] = filtered(k);
            io.ends[k] = room.ends.data() + ends_at[k] - ends_from[k] * bpp;
            io.dst[k] = base + uint64_t(r + k) * row_bytes;
            io.ends_from[k] = ends_from[k];
            io.types[k] = types[k];
        }
        io.above = prior;
        io.w = w;
        // Whole chunks: every row's four pixels lie within it, from the
        // bottom row's first pixel to where 16 bytes from the top row's
        // pixels (and the row above's) still end within the row.
        io.whole_from = (lanes + band::kChunk - 2) / band::kChunk * band::kChunk;
        io.whole_to = row_bytes >= 16 ? ((row_bytes - 16) / bpp / band::kChunk + 1) * band::kChunk : 0;
        io.top = r < 3;
    }

    const size_t tile_stride = 4 * (band::kTile + band::kAboveFront);
    room.tiles.resize((lanes + 1) * tile_stride);
    uint8_t* rows[band::kMostLanes];
    for (size_t k = 0; k < lanes; ++k)
        rows[k] = room.tiles.data() + k * tile_stride;
    uint8_t* above = room.tiles.data() + lanes * tile_stride + 4 * band::kAboveFront;
    // Row k's pixels [from, to) into its tile row from entry `at`.
    const auto widen = [&](size_t k, size_t from, size_t to, uint8_t* at) {
        const size_t split = std::clamp(ends_from[k], from, to);
        if (from < split)
            kernels.widen(filtered(k) + from * bpp, split - from, bpp, at);
        if (split < to)
            kernels.widen(room.ends.data() + ends_at[k] + (split - ends_from[k]) * bpp, to - split, bpp,
                          at + 4 * (split - from));
    };

    band::carry carried;
    const size_t steps = w + lanes - 1;
    const uint8_t* ahead = filtered(lanes) - 1;
    const uint8_t* const ahead_end = ahead + std::min<uint64_t>(lanes, rows_after) * (row_bytes + 1);
    const size_t ahead_share = ((ahead_end - ahead) / ((steps + band::kTile - 1) / band::kTile) + 64) & ~size_t(63);
    for (size_t s0 = 0; s0 < steps; s0 += band::kTile) {
        const size_t tile_steps = std::min(band::kTile, (steps - s0 + band::kChunk - 1) / band::kChunk * band::kChunk);
        // Row k's pixels in the tile: s0 - k to s0 - k + tile_steps, within the row.
        const auto span = [&](size_t k) {
            const size_t from = s0 >= k ? s0 - k : 0, to = std::min(w, s0 + tile_steps - k);
            return std::pair{from, std::max(from, to)};
        };
        // Entries before a row's first pixel: zeros.
        const auto lead = [&](size_t k) { return s0 < k ? k - s0 : 0; };
        for (size_t k = 0; k < lanes && !direct; ++k) {
            const auto [from, to] = span(k);
            std::memset(rows[k], 0, 4 * lead(k));
            widen(k, from, to, rows[k] + 4 * lead(k));
        }
        // The next band's rows, a share each tile, fetched while this band
        // runs: reading its rows a tile at a time is too many streams for
        // the processor to foresee.
        for (const uint8_t* end = std::min(ahead_end, ahead + ahead_share); ahead < end; ahead += 64)
            _mm_prefetch(reinterpret_cast<const char*>(ahead), _MM_HINT_T1);
        if (direct) {
            direct(io, s0, tile_steps, carried);
            continue;
        }
        if (s0 < w)
            kernels.widen(prior + s0 * bpp, std::min(w, s0 + tile_steps) - s0, bpp, above);
        kernels.run[kind](rows, above, tile_steps, types, carried);
        for (size_t k = 0; k < lanes; ++k) {
            const auto [from, to] = span(k);
            if (from < to)
                kernels.narrow(rows[k] + 4 * lead(k), to - from, bpp, base + uint64_t(r + k) * row_bytes + from * bpp);
        }
    }
    return int(lanes);
}

#endif  // __SSE2__

// 16-bit samples of a row from the file's order to little-endian.
void SwapSamples(uint8_t* row, size_t n)
{
    for (size_t i = 0; i + 1 < n; i += 2)
        std::swap(row[i], row[i + 1]);
}

}  // namespace

bool UnfilterRow(uint8_t type, const uint8_t* src, const uint8_t* prior, uint8_t* dst, size_t n, size_t bpp)
{
    if (type == kFilterUp) {
        UnfilterUp(src, prior, dst, n);
        return true;
    }
#if defined(__SSE2__)
    if (n % bpp == 0 &&
        ForPixelBytes(bpp, [&](auto b) { return UnfilterChained<decltype(b)::value>(type, src, prior, dst, n); }))
        return true;
#endif
    return UnfilterRowPlain(type, src, prior, dst, n, bpp);
}

bool UnfilterRows(uint8_t* base, uint32_t height, size_t row_bytes, size_t bpp, uint32_t depth,
                  [[maybe_unused]] instructions instructions)
{
    const std::vector<uint8_t> zero_row(row_bytes, 0);
    std::vector<uint8_t> lower_row;
#if defined(__SSE2__)
    band_rows room;
    const band::kernels& kernels = band::Kernels(instructions);
    const band::shape shape = band::ShapeOf(kernels, row_bytes, bpp);
    uint32_t no_band_until = 0;  // rows before this one were found better off without a band
#endif
    const auto filtered = [&](uint32_t r) { return base + uint64_t(r) * (row_bytes + 1); };
    const auto unfiltered = [&](uint32_t r) { return base + uint64_t(r) * row_bytes; };
    const uint8_t* prior = zero_row.data();
    uint32_t swapped = 0;  // rows before this one are little-endian
    for (uint32_t r = 0; r < height;) {
        uint32_t done = 0;
#if defined(__SSE2__)
        // A band starts at a row with a chained filter: rows of None and Up
        // are as fast alone, and looking ahead at the rows of a band for
        // each of them costs more than they take.
        const uint8_t type = filtered(r)[0];
        if (r >= no_band_until && r + shape.lanes <= height && (bpp == 3 || bpp == 4) && row_bytes % bpp == 0 &&
            type != kFilterNone && type != kFilterUp) {
            const int taken =
                UnfilterBand(base, r, uint32_t(height - r - shape.lanes), row_bytes, bpp, prior, room, kernels, shape);
            if (taken < 0)
                return false;
            done = uint32_t(taken);
            if (done == 0)
                no_band_until = r + uint32_t(shape.lanes);
        }
        // The lower row goes to a row of its own: where it lies, it would
        // cover the end of the upper row before that is read.
        if (done == 0 && r + 1 < height && row_bytes % bpp == 0) {
            lower_row.resize(row_bytes);
            const uint8_t types[2] = {filtered(r)[0], filtered(r + 1)[0]};
            const uint8_t* const src[2] = {filtered(r) + 1, filtered(r + 1) + 1};
            uint8_t* const dst[2] = {unfiltered(r), lower_row.data()};
            if (ForPixelBytes(bpp, [&](auto b) {
                    return UnfilterChainedPair<decltype(b)::value>(types, src, prior, dst, row_bytes);
                })) {
                std::memcpy(unfiltered(r + 1), lower_row.data(), row_bytes);
                done = 2;
            }
        }
#endif
        if (done == 0) {
            const uint8_t* row = filtered(r);
            if (!UnfilterRow(row[0], row + 1, prior, unfiltered(r), row_bytes, bpp))
                return false;
            done = 1;
        }
        r += done;
        prior = unfiltered(r - 1);
        // The last row stays as the file has it while it is the prior.
        if (depth == 16)
            for (; swapped + 1 < r; ++swapped)
                SwapSamples(unfiltered(swapped), row_bytes);
    }
    if (depth == 16)
        for (; swapped < height; ++swapped)
            SwapSamples(unfiltered(swapped), row_bytes);
    return true;
}

}  // namespace qzpng
