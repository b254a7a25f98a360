// Integer sums per level, one float check per sample.
//
// The resampler computes a shrink by a whole factor (rx = W / w, ry = H / h)
// as: each sample v = byte / 255; along x, acc += v * w over the rx source
// samples in order, then acc / W; along y the same with h and H; then the
// byte is trunc(value * 255). All terms are non-negative, so the float
// value is the exact average S / (rx * ry) (S the sum of the bytes) times
// (1 + t) with |t| <= gamma(rx + ry + 4), gamma(m) = m u / (1 - m u),
// u = 2^-24 (each term passes through at most that many roundings). When
// no whole number lies within that band around S / N, the truncated float
// equals the integer quotient; otherwise the float steps are replayed.
#include "texture/qzmip_chain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <bit>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Unit roundoff of float arithmetic.
constexpr double kFloatUnit = 1.0 / 16777216.0;
// Extra roundings beyond the two sums: divide by 255, two scalings, two
// divisions, the final x 255; one more for margin.
constexpr uint32_t kFixedRoundings = 7;
// Larger sources go to the resampler, which refuses them as it always has.
constexpr uint64_t kMaxSamples = uint64_t(1) << 31;
// Output samples of one band of rows handed to the task runner.
constexpr uint64_t kBandSamples = 1 << 16;

// Sums over fx x fy blocks of `in` (in_width x in_height x components
// samples, element stride `stride`, first element at in) into out.
template <uint32_t components, class In, class Out>
void BlockSums(const In* in, uint64_t stride, uint32_t in_width, uint32_t out_width, uint32_t out_height, uint32_t fx,
               uint32_t fy, Out* out)
{
    const uint64_t in_row = uint64_t(in_width) * components;
    const uint64_t out_row = uint64_t(out_width) * components;
    for (uint32_t y = 0; y < out_height; ++y) {
        Out* o = out + y * out_row;
        std::fill(o, o + out_row, Out(0));
        for (uint32_t j = 0; j < fy; ++j) {
            const In* row = in + (uint64_t(y) * fy + j) * in_row * stride;
            if (fx == 2) {
                // The common halving, kept free of the inner loop's bookkeeping.
                for (uint64_t x = 0; x < out_row; x += components) {
                    const In* p = row + x * 2 * stride;
                    for (uint32_t c = 0; c < components; ++c)
                        o[x + c] = Out(o[x + c] + p[c * stride] + p[(c + components) * stride]);
                }
                continue;
            }
            for (uint64_t x = 0; x < out_row; x += components) {
                const In* p = row + x * fx * stride;
                for (uint32_t i = 0; i < fx; ++i)
                    for (uint32_t c = 0; c < components; ++c)
                        o[x + c] = Out(o[x + c] + p[(uint64_t(i) * components + c) * stride]);
            }
        }
    }
}

// One row of 2 x 2 block sums of samples `stride` elements apart: the
// halving that nearly every level is, free of the general loop's counters so
// that the compiler can keep it in registers. in_row: samples per input row.
template <uint32_t components, uint32_t stride, class In, class Out>
void HalveRow(const In* r0, uint64_t in_row, uint32_t out_width, Out* out)
{
    const In* r1 = r0 + in_row * stride;
    constexpr uint32_t next = components * stride;
    for (uint32_t x = 0; x < out_width; ++x, r0 += 2 * next, r1 += 2 * next, out += components)
        for (uint32_t c = 0; c < components; ++c)
            out[c] = Out(Out(r0[c * stride]) + r0[c * stride + next] + r1[c * stride] + r1[c * stride + next]);
}

template <uint32_t stride, class In, class Out>
void HalveRow(const In* r0, uint64_t in_row, uint32_t components, uint32_t out_width, Out* out)
{
    switch (components) {
        case 1:
            return HalveRow<1, stride>(r0, in_row, out_width, out);
        case 2:
            return HalveRow<2, stride>(r0, in_row, out_width, out);
        case 3:
            return HalveRow<3, stride>(r0, in_row, out_width, out);
        default:
            return HalveRow<4, stride>(r0, in_row, out_width, out);
    }
}

// HalveRow into 16-bit sums, in two passes that the compiler can keep wide:
// the two rows added down into `down` (2 out_width x components sums), then
// each pixel's two neighbours across. Three or four components are added
// across as four 16-bit lanes of one 64-bit word (no lane can carry: every
// sum fits 16 bits); the fourth lane written for three components is the
// next pixel's first, written again by it.
template <uint32_t components, uint32_t stride, class In>
void HalveRowWide(const In* r0, uint64_t in_row, uint32_t out_width, uint16_t* out, uint16_t* down)
{
    const In* r1 = r0 + in_row * stride;
    const uint64_t across = uint64_t(out_width) * 2 * components;
    for (uint64_t j = 0; j < across; ++j)
        down[j] = uint16_t(r0[j * stride] + r1[j * stride]);
    if constexpr (components >= 3) {
        uint32_t x = 0;
        for (; x + 1 < out_width || (components == 4 && x < out_width); ++x) {
            uint64_t a;
            uint64_t b;
            std::memcpy(&a, down + uint64_t(x) * 2 * components, sizeof(a));
            std::memcpy(&b, down + uint64_t(x) * 2 * components + components, sizeof(b));
            a += b;
            std::memcpy(out + uint64_t(x) * components, &a, sizeof(a));
        }
        for (; x < out_width; ++x)
            for (uint32_t c = 0; c < components; ++c)
                out[x * components + c] =
                    uint16_t(down[x * 2 * components + c] + down[x * 2 * components + components + c]);
    } else {
        for (uint32_t x = 0; x < out_width; ++x)
            for (uint32_t c = 0; c < components; ++c)
                out[x * components + c] =
                    uint16_t(down[x * 2 * components + c] + down[x * 2 * components + components + c]);
    }
}

// Sums of `count` samples each (a power of two, 1 << shift) shifted to bytes
// for a row; the indices of those whose average is a whole number, where
// float rounding may have fallen below it, go to `doubt` (their count is
// returned). Listed without a branch: a quarter of the first level's samples
// are in doubt, at random, which a branch per sample would mispredict.
// `full` is the sum of a block of 255s where its float value is known to be
// exact (see FullSum), else 0: such a sum is never in doubt.
template <class Out>
uint32_t ShiftAndList(const Out* sums, uint32_t samples, uint32_t shift, Out full, uint8_t* out, uint32_t* doubt)
{
    const Out mask = Out((uint64_t(1) << shift) - 1);
    uint32_t listed = 0;
    for (uint32_t i = 0; i < samples; ++i) {
        const Out sum = sums[i];
        out[i] = uint8_t(std::min<uint64_t>(uint64_t(sum >> shift), 255));
        doubt[listed] = i;
        listed += uint32_t((sum & mask) == 0) & uint32_t(sum != 0) & uint32_t(sum != full);
    }
    return listed;
}

#if defined(__SSE2__)
// The same for 16-bit sums, sixteen at a time: the shifted bytes by a
// saturating pack, the samples in doubt from a mask of each sixteen.
inline uint32_t ShiftAndList(const uint16_t* sums, uint32_t samples, uint32_t shift, uint16_t full, uint8_t* out,
                             uint32_t* doubt)
{
    if (shift == 0)  // the pack below reads its lanes as signed
        return ShiftAndList<uint16_t>(sums, samples, shift, full, out, doubt);
    const __m128i mask = _mm_set1_epi16(int16_t((1 << shift) - 1));
    const __m128i zero = _mm_setzero_si128();
    const __m128i all = _mm_set1_epi16(int16_t(full));
    const __m128i bits = _mm_cvtsi32_si128(int(shift));
    // Sixteen sums: their bytes stored, a bit for each in doubt returned.
    const auto sixteen = [&](uint32_t i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packus_epi16(_mm_srl_epi16(a, bits), _mm_srl_epi16(b, bits)));
        const __m128i sure_a = _mm_or_si128(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(a, all));
        const __m128i sure_b = _mm_or_si128(_mm_cmpeq_epi16(b, zero), _mm_cmpeq_epi16(b, all));
        const __m128i whole_a = _mm_andnot_si128(sure_a, _mm_cmpeq_epi16(_mm_and_si128(a, mask), zero));
        const __m128i whole_b = _mm_andnot_si128(sure_b, _mm_cmpeq_epi16(_mm_and_si128(b, mask), zero));
        return uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(whole_a, whole_b))));
    };
    // The listing loop ends once per 64 samples, where a branch on each
    // sixteen's count would mispredict every few.
    uint32_t listed = 0;
    uint32_t i = 0;
    for (; i + 64 <= samples; i += 64) {
        uint64_t found = sixteen(i) | sixteen(i + 16) << 16 | sixteen(i + 32) << 32 | sixteen(i + 48) << 48;
        for (; found != 0; found &= found - 1)
            doubt[listed++] = i + uint32_t(std::countr_zero(found));
    }
    for (; i + 16 <= samples; i += 16)
        for (uint64_t found = sixteen(i); found != 0; found &= found - 1)
            doubt[listed++] = i + uint32_t(std::countr_zero(found));
    const uint32_t tail = ShiftAndList<uint16_t>(sums + i, samples - i, shift, full, out + i, doubt + listed);
    for (uint32_t k = 0; k < tail; ++k)
        doubt[listed + k] += i;
    return listed + tail;
}
#endif

// The resampler's column sum for a sample of a level that halves both sides
// of the source: p and q point at its first source byte in the two rows,
// `next` bytes before the second; pairs is the row value of every two bytes.
// Each statement rounds once, as the resampler's steps do; the division by
// the height and the truncation follow.
inline float HalvingColumnSum(const float* pairs, const uint8_t* p, const uint8_t* q, uint64_t next, float height_scale)
{
    float acc = pairs[uint32_t(p[0]) << 8 | p[next]] * height_scale;
    const float term = pairs[uint32_t(q[0]) << 8 | q[next]] * height_scale;
    acc += term;
    return acc;
}

// What the rows of two halvings at once work on.
struct halving_rows {
    const uint8_t* source = nullptr;  // the first sample's (high) byte
    uint64_t source_row = 0;          // samples per source row
    uint32_t width = 0;               // of the first level
    uint8_t* first_level = nullptr;
    uint8_t* second_level = nullptr;
    uint16_t* second_sums = nullptr;
    // ShiftAndList's `full` for either level.
    uint16_t first_full = 0;
    uint16_t second_full = 0;
    // The first level's float steps up to the column sum, and for each byte
    // k the least column sum whose byte is k or more.
    const float* pairs = nullptr;
    float height_scale = 1.0f;
    float least[256] = {};
};

// Rows [first, last) of the second level, and the first level's rows over
// them: each pair of first-level rows is summed from four source rows, then
// summed again into one row of the second level while still in the cache.
// replay_second gives the float value of a sample in doubt
// (x, y, c) of the second level.
template <uint32_t components, uint32_t stride, class SecondReplay>
void HalveTwiceRows(const halving_rows& job, uint32_t first, uint32_t last, const SecondReplay& replay_second)
{
    const uint64_t row = uint64_t(job.width) * components;
    const uint32_t half_width = job.width / 2;
    const uint64_t half_row = uint64_t(half_width) * components;
    std::vector<uint16_t> first_sums(2 * row);
    std::vector<uint16_t> down(2 * row);
    std::vector<uint32_t> doubt(row);
    for (uint32_t y = first; y < last; ++y) {
        for (uint32_t half = 0; half < 2; ++half) {
            const uint32_t y1 = 2 * y + half;
            uint16_t* srow = first_sums.data() + half * row;
            const uint8_t* r0 = job.source + uint64_t(y1) * 2 * job.source_row * stride;
            const uint8_t* r1 = r0 + job.source_row * stride;
            HalveRowWide<components, stride>(r0, job.source_row, job.width, srow, down.data());
            uint8_t* orow = job.first_level + y1 * row;
            const uint32_t listed = ShiftAndList(srow, uint32_t(row), 2, job.first_full, orow, doubt.data());
            constexpr uint64_t next = components * stride;
            for (uint32_t k = 0; k < listed; ++k) {
                // Sample i = x * components + c starts at source sample
                // 2 x * components + c = 2 i - c of both rows. Its average
                // is the whole number orow[i], and the float steps give that
                // or one less (their error is far below a unit): which one
                // follows from the column sum, as the steps after it only
                // scale and truncate it, never decreasing.
                const uint32_t i = doubt[k];
                const uint64_t at = (uint64_t(i) * 2 - i % components) * stride;
                const float acc = HalvingColumnSum(job.pairs, r0 + at, r1 + at, next, job.height_scale);
                orow[i] = uint8_t(orow[i] - uint8_t(acc < job.least[orow[i]]));
            }
        }
        uint16_t* srow = job.second_sums + y * half_row;
        HalveRowWide<components, 1>(first_sums.data(), row, half_width, srow, down.data());
        uint8_t* orow = job.second_level + y * half_row;
        const uint32_t listed = ShiftAndList(srow, uint32_t(half_row), 4, job.second_full, orow, doubt.data());
        for (uint32_t k = 0; k < listed; ++k) {
            const uint32_t i = doubt[k];
            orow[i] = replay_second(i / components, y, i % components);
        }
    }
}

template <uint32_t stride, class SecondReplay>
void HalveTwiceRows(const halving_rows& job, uint32_t components, uint32_t first, uint32_t last,
                    const SecondReplay& replay_second)
{
    switch (components) {
        case 1:
            return HalveTwiceRows<1, stride>(job, first, last, replay_second);
        case 2:
            return HalveTwiceRows<2, stride>(job, first, last, replay_second);
        case 3:
            return HalveTwiceRows<3, stride>(job, first, last, replay_second);
        default:
            return HalveTwiceRows<4, stride>(job, first, last, replay_second);
    }
}

// BlockSums with the component count known at run time.
template <class In, class Out>
void BlockSums(const In* in, uint64_t stride, uint32_t in_width, uint32_t components, uint32_t out_width,
               uint32_t out_height, uint32_t fx, uint32_t fy, Out* out)
{
    switch (components) {
        case 1:
            return BlockSums<1>(in, stride, in_width, out_width, out_height, fx, fy, out);
        case 2:
            return BlockSums<2>(in, stride, in_width, out_width, out_height, fx, fy, out);
        case 3:
            return BlockSums<3>(in, stride, in_width, out_width, out_height, fx, fy, out);
        default:
            return BlockSums<4>(in, stride, in_width, out_width, out_height, fx, fy, out);
    }
}

}  // namespace

qzmip_chain::qzmip_chain(const qzimage& source, qztask_runner run) : source_(source), run_(std::move(run))
{
    for (uint32_t b = 0; b < 256; ++b)
        unit_[b] = float(b) / 255.0f;
}

uint8_t qzmip_chain::ExactSample(const replay_steps& r, uint32_t x, uint32_t y, uint32_t c) const
{
    const uint8_t* bytes = r.first + c * r.sample_bytes;
    // Each statement rounds once, as the resampler's do; the per-byte
    // first steps come from the tables.
    const auto row_value = [&](uint32_t sy) {
        const uint8_t* p = bytes + (uint64_t(sy) * r.source_width + uint64_t(x) * r.rx) * r.step;
        if (r.rx == 1)
            return unit_[*p];
        if (r.pairs)
            return r.pairs[uint32_t(p[0]) << 8 | p[r.step]];
        float acc = 0.0f;
        for (uint32_t i = 0; i < r.rx; ++i, p += r.step)
            acc += r.x_terms[*p];
        acc /= r.width_divisor;
        return acc;
    };
    if (r.ry == 1)
        return qzimage::UnitToByte(row_value(y));
    float acc = 0.0f;
    uint32_t j = 0;
    // Rows' sums several at once, each in its own order, keep that many
    // independent chains of additions in flight instead of one (deep levels
    // replay long rows); they enter the column sum in row order.
    const auto rows_at_once = [&]<uint32_t kRows>() {
        const uint8_t* p = bytes + (uint64_t(y * r.ry + j) * r.source_width + uint64_t(x) * r.rx) * r.step;
        const uint64_t down = r.source_width * r.step;
        float row_acc[kRows] = {};
        for (uint32_t i = 0; i < r.rx; ++i, p += r.step)
            for (uint32_t k = 0; k < kRows; ++k)
                row_acc[k] += r.x_terms[p[k * down]];
        for (uint32_t k = 0; k < kRows; ++k) {
            row_acc[k] /= r.width_divisor;
            const float term = row_acc[k] * r.height_scale;
            acc += term;
        }
        j += kRows;
    };
    if (r.rx > 2) {
        while (j + 8 <= r.ry)
            rows_at_once.template operator()<8>();
        if (j + 4 <= r.ry)
            rows_at_once.template operator()<4>();
    }
    for (; j < r.ry; ++j) {
        const float term = row_value(y * r.ry + j) * r.height_scale;
        acc += term;
    }
    acc /= r.height_divisor;
    return qzimage::UnitToByte(acc);
}

uint8_t qzmip_chain::HalvingSample(const replay_steps& r, uint32_t x, uint32_t y, uint32_t c) const
{
    const uint8_t* p = r.first + c * r.sample_bytes + (uint64_t(y) * 2 * r.source_width + uint64_t(x) * 2) * r.step;
    float acc = HalvingColumnSum(r.pairs, p, p + r.source_width * r.step, r.step, r.height_scale);
    acc /= r.height_divisor;
    return qzimage::UnitToByte(acc);
}

template <class Rows>
void qzmip_chain::RunBands(uint32_t height, uint64_t row_samples, const Rows& rows) const
{
    // Bands of at least kBandSamples output samples, so that small levels
    // stay on the calling thread.
    const uint64_t band_rows = std::max<uint64_t>(1, kBandSamples / std::max<uint64_t>(1, row_samples));
    const uint32_t bands = uint32_t((height + band_rows - 1) / band_rows);
    if (!run_ || bands < 2) {
        rows(0, height);
        return;
    }
    run_(bands, [&](uint32_t band) {
        const uint64_t first = uint64_t(band) * band_rows;
        rows(uint32_t(first), uint32_t(std::min<uint64_t>(height, first + band_rows)));
    });
}

template <class In, class Out>
void qzmip_chain::SumRows(const In* in, uint64_t stride, uint32_t in_width, uint32_t width, uint32_t height, Out* sums,
                          qzimage& out) const
{
    const uint32_t components = source_.components;
    const uint32_t fx = in_width / width;
    const uint32_t fy = (sums_.Empty() ? source_.height : sum_height_) / height;
    const uint32_t rx = source_.width / width;
    const uint32_t ry = source_.height / height;
    const uint64_t count = uint64_t(rx) * ry;
    const double m = double(rx) + double(ry) + kFixedRoundings;
    // m counts three roundings more than the float steps can make (rx + ry
    // + 4): a margin of at least 3 u / (rx + ry + 4) of the band, far above
    // the few units of 2^-53 that the double arithmetic of the test below
    // can err by, so no borderline sample tips the wrong way.
    const double band = m * kFloatUnit / (1.0 - m * kFloatUnit);
    // Below one unit of the sum, only a whole-number average is in doubt.
    const bool whole_band = double(count * 255) * band < 0.5;
    const bool power_of_two = (count & (count - 1)) == 0;
    const uint32_t shift = uint32_t(std::countr_zero(count));
    const double inverse = 1.0 / double(count);
    const uint64_t full = FullSum(count);
    const uint64_t in_rows = uint64_t(in_width) * components * stride * fy;
    const uint64_t row = uint64_t(width) * components;
    const bool halving = fx == 2 && fy == 2 && stride == 1;
    const uint64_t in_row = uint64_t(in_width) * components;
    uint8_t* o = out.pixels.Data();
    // Row by row, so that the samples replayed in floats find their source
    // rows still in the cache; rows are independent, so bands of them may
    // run on any threads.
    const bool halving_replay = rx == 2 && ry == 2 && replay_.pairs;
    const auto rows = [&](uint32_t first, uint32_t last) {
        std::vector<uint32_t> doubt(power_of_two && whole_band ? row : 0);
        for (uint32_t y = first; y < last; ++y) {
            Out* srow = sums + y * row;
            if (halving)
                HalveRow<1>(in + y * in_rows, in_row, components, width, srow);
            else
                BlockSums(in + y * in_rows, stride, in_width, components, width, 1, fx, fy, srow);
            uint8_t* orow = o + y * row;
            if (power_of_two && whole_band) {
                // The first levels: a shift for every sample, then the
                // whole-number averages replayed.
                const uint32_t listed = ShiftAndList(srow, uint32_t(row), shift, Out(full), orow, doubt.data());
                for (uint32_t k = 0; k < listed; ++k) {
                    const uint32_t i = doubt[k];
                    orow[i] = halving_replay ? HalvingSample(replay_, i / components, y, i % components)
                                             : ExactSample(replay_, i / components, y, i % components);
                }
                continue;
            }
            for (uint64_t i = 0; i < row; ++i) {
                const uint64_t s = srow[i];
                uint64_t q;
                if (power_of_two) {
                    q = s >> shift;
                } else {
                    q = uint64_t(double(s) * inverse);
                    while (q * count > s)
                        --q;
                    while ((q + 1) * count <= s)
                        ++q;
                }
                const uint64_t rem = s - q * count;
                if (s == 0 || s == full ||
                    (whole_band ? rem != 0 : double(rem) > double(s) * band && double(count - rem) > double(s) * band))
                    orow[i] = uint8_t(std::min<uint64_t>(q, 255));
                else
                    orow[i] = ExactSample(replay_, uint32_t(i / components), y, uint32_t(i % components));
            }
        }
    };
    RunBands(height, row, rows);
}

template <class In>
void qzmip_chain::SumRowsInto(const In* in, uint64_t stride, uint32_t in_width, uint32_t width, uint32_t height,
                              qzimage& out)
{
    const uint64_t max_sum = uint64_t(source_.width / width) * (source_.height / height) * 255;
    if (max_sum <= 0xFFFFu)
        SumRows(in, stride, in_width, width, height, spare_.Make<uint16_t>(), out);
    else if (max_sum <= 0xFFFFFFFFu)
        SumRows(in, stride, in_width, width, height, spare_.Make<uint32_t>(), out);
    else
        SumRows(in, stride, in_width, width, height, spare_.Make<uint64_t>(), out);
}

uint64_t qzmip_chain::FullSum(uint64_t count) const
{
    // A block of 255s: each float term is exactly the level's side, every
    // partial sum a whole multiple of it up to the source's side, exact
    // below 2^24; the divisions then give exactly 1, and the byte 255.
    const bool exact = source_.width <= (1u << 24) && source_.height <= (1u << 24);
    return exact ? count * 255 : 0;
}

void qzmip_chain::SetReplay(replay_steps& r, uint32_t width, uint32_t height) const
{
    const uint64_t sample_bytes = source_.bits / 8;
    r.first = source_.pixels.Data() + (sample_bytes - 1);
    r.sample_bytes = sample_bytes;
    r.step = uint64_t(source_.components) * sample_bytes;
    r.source_width = source_.width;
    r.rx = source_.width / width;
    r.ry = source_.height / height;
    r.width_divisor = float(source_.width);
    r.height_scale = float(height);
    r.height_divisor = float(source_.height);
    for (uint32_t b = 0; b < 256; ++b)
        r.x_terms[b] = (float(b) / 255.0f) * float(width);
    r.pairs = nullptr;
}

bool qzmip_chain::HalveTwice(uint32_t width, uint32_t height, qzimage& out)
{
    const uint32_t components = source_.components;
    const uint32_t half_width = width / 2;
    const uint32_t half_height = height / 2;
    const uint64_t row = uint64_t(width) * components;
    const uint64_t half_row = uint64_t(half_width) * components;
    // A sum of 16 bytes fits 16 bits.
    if (!spare_.Reserve(half_row * half_height * sizeof(uint16_t)) ||
        !out.Create(width, height, components, 8, qzstring("img")) ||
        !pending_.Create(half_width, half_height, components, 8, qzstring("img"))) {
        pending_ = qzimage();
        return false;
    }
    replay_steps next;
    SetReplay(next, half_width, half_height);
    halving_rows job;
    job.source = replay_.first;
    job.source_row = uint64_t(source_.width) * components;
    job.width = width;
    job.first_level = out.pixels.Data();
    job.second_level = pending_.pixels.Data();
    job.second_sums = spare_.Make<uint16_t>();
    job.first_full = uint16_t(FullSum(4));
    job.second_full = uint16_t(FullSum(16));
    job.pairs = replay_.pairs;
    job.height_scale = replay_.height_scale;
    // The least column sum for each byte, found by bisection over the
    // ordered bit patterns of non-negative floats (the steps after the sum
    // never decrease it); a column sum of twice the divisor gives 255.
    const float divisor = replay_.height_divisor;
    const auto byte_of = [divisor](uint32_t bits) { return qzimage::UnitToByte(std::bit_cast<float>(bits) / divisor); };
    for (uint32_t k = 1; k < 256; ++k) {
        uint32_t low = 0;
        uint32_t high = std::bit_cast<uint32_t>(divisor * 2.0f);
        while (low < high) {
            const uint32_t mid = low + (high - low) / 2;
            if (byte_of(mid) >= k)
                high = mid;
            else
                low = mid + 1;
        }
        job.least[k] = std::bit_cast<float>(low);
    }
    // ExactSample's steps for blocks of four rows of four, unrolled: the
    // rows' sums are independent, so they proceed side by side.
    const auto replay_second = [&next](uint32_t x, uint32_t y, uint32_t c) {
        const uint64_t step = next.step;
        const uint64_t down = next.source_width * step;
        const uint8_t* p =
            next.first + c * next.sample_bytes + (uint64_t(y) * 4 * next.source_width + uint64_t(x) * 4) * step;
        float acc = 0.0f;
        for (uint32_t j = 0; j < 4; ++j, p += down) {
            float row = next.x_terms[p[0]];
            row += next.x_terms[p[step]];
            row += next.x_terms[p[2 * step]];
            row += next.x_terms[p[3 * step]];
            row /= next.width_divisor;
            const float term = row * next.height_scale;
            acc += term;
        }
        acc /= next.height_divisor;
        return qzimage::UnitToByte(acc);
    };
    const auto rows = [&](uint32_t first, uint32_t last) {
        if (replay_.sample_bytes == 1)
            HalveTwiceRows<1>(job, components, first, last, replay_second);
        else
            HalveTwiceRows<2>(job, components, first, last, replay_second);
    };
    RunBands(half_height, 2 * row, rows);
    std::swap(sums_, spare_);
    sum_width_ = half_width;
    sum_height_ = half_height;
    return true;
}

bool qzmip_chain::SumLevel(uint32_t width, uint32_t height, qzimage& out)
{
    const bool from_source = sums_.Empty();
    const uint32_t pw = from_source ? source_.width : sum_width_;
    const uint32_t ph = from_source ? source_.height : sum_height_;
    if (pw % width != 0 || ph % height != 0)
        return false;
    SetReplay(replay_, width, height);
    // Halving the width: a sample replayed in floats adds two source bytes
    // per row, so every pair's row value is tabled once (the same float
    // steps as ExactSample's loop) rather than summed per replay; a quarter
    // of the first level's samples are replayed.
    if (source_.width == width * 2) {
        if (!pair_rows_) {
            pair_rows_.reset(new (std::nothrow) float[256 * 256]);
            if (!pair_rows_)
                return false;
        }
        const float sw = float(source_.width);
        for (uint32_t a = 0; a < 256; ++a)
            for (uint32_t b = 0; b < 256; ++b) {
                float acc = 0.0f;
                acc += replay_.x_terms[a];
                acc += replay_.x_terms[b];
                acc /= sw;
                pair_rows_[a << 8 | b] = acc;
            }
        replay_.pairs = pair_rows_.get();
    }
    // The first two levels of a chain of halvings at once: their sums never
    // leave the cache, and the first level's (the largest) are never stored.
    if (from_source && pw == width * 2 && ph == height * 2 && width % 2 == 0 && height % 2 == 0)
        return HalveTwice(width, height, out);
    const uint32_t components = source_.components;
    const uint64_t count = uint64_t(width) * height * components;
    const uint64_t max_sum = uint64_t(source_.width / width) * (source_.height / height) * 255;
    const uint64_t sum_bytes = max_sum <= 0xFFFFu ? 2 : max_sum <= 0xFFFFFFFFu ? 4 : 8;
    if (!spare_.Reserve(count * sum_bytes) || !out.Create(width, height, components, 8, qzstring("img")))
        return false;
    if (from_source) {
        const uint64_t sample_bytes = source_.bits / 8;
        SumRowsInto(source_.pixels.Data() + (sample_bytes - 1), sample_bytes, pw, width, height, out);
    } else if (sums_.kind == 2) {
        SumRowsInto(sums_.As<uint16_t>(), 1, pw, width, height, out);
    } else if (sums_.kind == 4) {
        SumRowsInto(sums_.As<uint32_t>(), 1, pw, width, height, out);
    } else {
        SumRowsInto(sums_.As<uint64_t>(), 1, pw, width, height, out);
    }
    std::swap(sums_, spare_);
    sum_width_ = width;
    sum_height_ = height;
    return true;
}

qzimage qzmip_chain::Level(uint32_t width, uint32_t height)
{
    const qzimage& s = source_;
    if (width == s.width && height == s.height)
        return s;
    const bool usable = s.IsValid() && (s.bits == 8 || s.bits == 16) && s.components >= 1 && s.components <= 4 &&
                        width >= 1 && height >= 1 && width <= s.width && height <= s.height &&
                        s.pixels.Count() >= s.RowBytes() * s.height &&
                        uint64_t(s.width) * s.height * s.components <= kMaxSamples;
    if (usable) {
        // The level made with the one before, when it is the one asked for.
        qzimage pending = std::move(pending_);
        pending_ = qzimage();
        if (pending.IsValid() && pending.width == width && pending.height == height)
            return pending;
        // A level larger than the kept sums (asked out of order) restarts
        // from the source.
        if (!sums_.Empty() && (width > sum_width_ || height > sum_height_))
            sums_.kind = 0;
        qzimage out;
        if (SumLevel(width, height, out))
            return out;
    }
    return s.Resize(width, height, 3);
}
