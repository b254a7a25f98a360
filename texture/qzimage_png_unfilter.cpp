// PNG row filters, reversed. Sub, Average and Paeth make every pixel wait
// for the one on its left, so a row goes no faster than one chain of
// dependent steps; on x86 a pixel of 3 to 8 bytes is one step in a vector
// register, and two rows are reversed side by side (the lower one a few
// pixels behind, into a row of its own), so that one row's chain runs while
// the other waits. None and Up have no chain.
#include "texture/qzimage_png_unfilter.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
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
// written) unless both are chained filters.
template <size_t B>
bool UnfilterChainedPair(const uint8_t* const types, const uint8_t* const src[2], const uint8_t* prior,
                         uint8_t* const dst[2], size_t n)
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

bool UnfilterRows(uint8_t* base, uint32_t height, size_t row_bytes, size_t bpp, uint32_t depth)
{
    const std::vector<uint8_t> zero_row(row_bytes, 0);
    std::vector<uint8_t> lower_row;
    const auto filtered = [&](uint32_t r) { return base + uint64_t(r) * (row_bytes + 1); };
    const auto unfiltered = [&](uint32_t r) { return base + uint64_t(r) * row_bytes; };
    const uint8_t* prior = zero_row.data();
    uint32_t swapped = 0;  // rows before this one are little-endian
    for (uint32_t r = 0; r < height;) {
        uint32_t done = 1;
#if defined(__SSE2__)
        // The lower row goes to a row of its own: where it lies, it would
        // cover the end of the upper row before that is read.
        if (r + 1 < height && row_bytes % bpp == 0) {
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
        if (done == 1) {
            const uint8_t* row = filtered(r);
            if (!UnfilterRow(row[0], row + 1, prior, unfiltered(r), row_bytes, bpp))
                return false;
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
