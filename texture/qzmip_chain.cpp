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
#include <bit>
#include <new>
#include <utility>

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

// One row of 2 x 2 block sums of contiguous samples: the halving that
// nearly every level is, free of the general loop's strides and counters so
// that the compiler can keep it in registers.
template <uint32_t components, class In, class Out>
void HalveRow(const In* r0, uint64_t in_row, uint32_t out_width, Out* out)
{
    const In* r1 = r0 + in_row;
    for (uint32_t x = 0; x < out_width; ++x, r0 += 2 * components, r1 += 2 * components, out += components)
        for (uint32_t c = 0; c < components; ++c)
            out[c] = Out(Out(r0[c]) + r0[c + components] + r1[c] + r1[c + components]);
}

template <class In, class Out>
void HalveRow(const In* r0, uint64_t in_row, uint32_t components, uint32_t out_width, Out* out)
{
    switch (components) {
        case 1:
            return HalveRow<1>(r0, in_row, out_width, out);
        case 2:
            return HalveRow<2>(r0, in_row, out_width, out);
        case 3:
            return HalveRow<3>(r0, in_row, out_width, out);
        default:
            return HalveRow<4>(r0, in_row, out_width, out);
    }
}

// The same with the component count known at run time.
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

qzmip_chain::qzmip_chain(const qzimage& source, qztask_runner run) : source_(source), run_(std::move(run)) {}

uint8_t qzmip_chain::ExactSample(uint32_t x, uint32_t y, uint32_t c) const
{
    const replay_steps& r = replay_;
    const uint8_t* bytes = r.first + c * r.sample_bytes;
    // Each statement rounds once, as the resampler's do; the per-byte
    // first steps come from the tables.
    const auto row_value = [&](uint32_t sy) {
        const uint8_t* p = bytes + (uint64_t(sy) * r.source_width + uint64_t(x) * r.rx) * r.step;
        if (r.rx == 1)
            return unit_[*p];
        if (pair_rows_)
            return PairRow(p[0], p[r.step]);
        float acc = 0.0f;
        for (uint32_t i = 0; i < r.rx; ++i, p += r.step)
            acc += x_terms_[*p];
        acc /= r.width_divisor;
        return acc;
    };
    if (r.ry == 1)
        return qzimage::UnitToByte(row_value(y));
    float acc = 0.0f;
    uint32_t j = 0;
    if (r.rx > 2) {
        // Deep levels replay long rows: eight rows' sums at once, each in
        // its own order, keep eight independent chains of additions in
        // flight instead of one; they enter the column sum in row order.
        constexpr uint32_t kRows = 8;
        for (; j + kRows <= r.ry; j += kRows) {
            const uint8_t* p = bytes + (uint64_t(y * r.ry + j) * r.source_width + uint64_t(x) * r.rx) * r.step;
            const uint64_t down = r.source_width * r.step;
            float row_acc[kRows] = {};
            for (uint32_t i = 0; i < r.rx; ++i, p += r.step)
                for (uint32_t k = 0; k < kRows; ++k)
                    row_acc[k] += x_terms_[p[k * down]];
            for (uint32_t k = 0; k < kRows; ++k) {
                row_acc[k] /= r.width_divisor;
                const float term = row_acc[k] * r.height_scale;
                acc += term;
            }
        }
    }
    for (; j < r.ry; ++j) {
        const float term = row_value(y * r.ry + j) * r.height_scale;
        acc += term;
    }
    acc /= r.height_divisor;
    return qzimage::UnitToByte(acc);
}

uint8_t qzmip_chain::HalvingSample(uint32_t x, uint32_t y, uint32_t c) const
{
    const replay_steps& r = replay_;
    const uint64_t step = r.step;
    const uint8_t* p = r.first + c * r.sample_bytes + (uint64_t(y) * 2 * r.source_width + uint64_t(x) * 2) * step;
    const uint8_t* q = p + r.source_width * step;
    // ExactSample's steps for two rows of two.
    float acc = PairRow(p[0], p[step]) * r.height_scale;
    const float term = PairRow(q[0], q[step]) * r.height_scale;
    acc += term;
    acc /= r.height_divisor;
    return qzimage::UnitToByte(acc);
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
    // Twice the bound, so that the double arithmetic of the test cannot
    // tip a borderline sample the wrong way.
    const double band = 2.0 * m * kFloatUnit / (1.0 - m * kFloatUnit);
    // Below one unit of the sum, only a whole-number average is in doubt.
    const bool whole_band = double(count * 255) * band < 0.5;
    const bool power_of_two = (count & (count - 1)) == 0;
    const uint32_t shift = uint32_t(std::countr_zero(count));
    const double inverse = 1.0 / double(count);
    const uint64_t in_rows = uint64_t(in_width) * components * stride * fy;
    const uint64_t row = uint64_t(width) * components;
    const bool halving = fx == 2 && fy == 2 && stride == 1;
    const uint64_t in_row = uint64_t(in_width) * components;
    uint8_t* o = out.pixels.Data();
    // Row by row, so that the samples replayed in floats find their source
    // rows still in the cache; rows are independent, so bands of them may
    // run on any threads.
    const bool halving_replay = rx == 2 && ry == 2 && pair_rows_;
    const auto rows = [&](uint32_t first, uint32_t last) {
        std::vector<uint32_t> doubt(power_of_two && whole_band ? row : 0);
        for (uint32_t y = first; y < last; ++y) {
            Out* srow = sums + y * row;
            if (halving)
                HalveRow(in + y * in_rows, in_row, components, width, srow);
            else
                BlockSums(in + y * in_rows, stride, in_width, components, width, 1, fx, fy, srow);
            uint8_t* orow = o + y * row;
            if (power_of_two && whole_band) {
                // The first levels: a shift for every sample, then the
                // whole-number averages (a remainder of 0) replayed.
                // The samples in doubt are listed first without a branch:
                // a quarter of the first level's are, at random, which a
                // branch per sample would mispredict.
                const Out mask = Out(count - 1);
                uint32_t listed = 0;
                for (uint32_t i = 0; i < row; ++i) {
                    const Out sum = srow[i];
                    orow[i] = uint8_t(std::min<uint32_t>(uint32_t(sum >> shift), 255));
                    doubt[listed] = i;
                    listed += uint32_t((sum & mask) == 0) & uint32_t(sum != 0);
                }
                if (halving_replay) {
                    for (uint32_t k = 0; k < listed; ++k) {
                        const uint32_t i = doubt[k];
                        orow[i] = HalvingSample(i / components, y, i % components);
                    }
                } else {
                    for (uint32_t k = 0; k < listed; ++k) {
                        const uint32_t i = doubt[k];
                        orow[i] = ExactSample(i / components, y, i % components);
                    }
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
                if (s == 0 ||
                    (whole_band ? rem != 0 : double(rem) > double(s) * band && double(count - rem) > double(s) * band))
                    orow[i] = uint8_t(std::min<uint64_t>(q, 255));
                else
                    orow[i] = ExactSample(uint32_t(i / components), y, uint32_t(i % components));
            }
        }
    };
    // Bands of at least kBandSamples output samples, so that small levels
    // stay on the calling thread.
    const uint64_t band_rows = std::max<uint64_t>(1, kBandSamples / std::max<uint64_t>(1, row));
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

bool qzmip_chain::SumLevel(uint32_t width, uint32_t height, qzimage& out)
{
    const bool from_source = sums_.Empty();
    const uint32_t pw = from_source ? source_.width : sum_width_;
    const uint32_t ph = from_source ? source_.height : sum_height_;
    if (pw % width != 0 || ph % height != 0)
        return false;
    const uint32_t components = source_.components;
    const uint64_t count = uint64_t(width) * height * components;
    const uint64_t max_sum = uint64_t(source_.width / width) * (source_.height / height) * 255;
    const uint64_t sum_bytes = max_sum <= 0xFFFFu ? 2 : max_sum <= 0xFFFFFFFFu ? 4 : 8;
    if (!spare_.Reserve(count * sum_bytes) || !out.Create(width, height, components, 8, qzstring("img")))
        return false;
    const uint64_t sample_bytes = source_.bits / 8;
    replay_.first = source_.pixels.Data() + (sample_bytes - 1);
    replay_.sample_bytes = sample_bytes;
    replay_.step = uint64_t(components) * sample_bytes;
    replay_.source_width = source_.width;
    replay_.rx = source_.width / width;
    replay_.ry = source_.height / height;
    replay_.width_divisor = float(source_.width);
    replay_.height_scale = float(height);
    replay_.height_divisor = float(source_.height);
    for (uint32_t b = 0; b < 256; ++b) {
        unit_[b] = float(b) / 255.0f;
        x_terms_[b] = unit_[b] * float(width);
    }
    // Halving the width: a sample replayed in floats adds two source bytes
    // per row, so every pair's row value is tabled once (the same float
    // steps as ExactSample's loop) rather than summed per replay; a quarter
    // of the first level's samples are replayed.
    pair_rows_.reset();
    if (source_.width == width * 2) {
        pair_rows_.reset(new (std::nothrow) float[256 * 256]);
        if (pair_rows_) {
            const float sw = float(source_.width);
            for (uint32_t a = 0; a < 256; ++a)
                for (uint32_t b = 0; b < 256; ++b) {
                    float acc = 0.0f;
                    acc += x_terms_[a];
                    acc += x_terms_[b];
                    acc /= sw;
                    pair_rows_[a << 8 | b] = acc;
                }
        }
    }
    if (from_source) {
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
