// Individual and differential modes: two sub-blocks (2x4 or 4x2), each a base
// colour plus one intensity table whose modifier is added to all three
// channels.
//
// Without clamping, the error of texel p against base c moved by modifier m
// is |p - c|^2 - 2 m s + 3 m^2 with s = sum over channels of (p - c): the
// choice of modifier depends only on the texel's offset along the grey
// (luma) axis. kLumaCost holds the best modifier's part of the error for
// each table and |s|, so a table costs one lookup per texel; sub-blocks
// whose base lies within a table's reach of 0 or 255 take the exact path.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "codecs/etc2/etc2_block.h"

namespace qzetc2 {
namespace {

constexpr int kMaxLuma = 3 * 255;  // largest |s|

// Laid out texel-offset first so that one texel adds all eight tables' costs
// in a single short vector loop.
struct LumaCostTable {
    int cost[kMaxLuma + 1][8];
};

constexpr LumaCostTable MakeLumaCost()
{
    LumaCostTable t{};
    for (int table = 0; table < 8; ++table) {
        const int a = kIntensityTable[table][0], b = kIntensityTable[table][1];
        for (int s = 0; s <= kMaxLuma; ++s) {
            const int ea = 3 * a * a - 2 * a * s, eb = 3 * b * b - 2 * b * s;
            t.cost[s][table] = ea < eb ? ea : eb;
        }
    }
    return t;
}

constexpr LumaCostTable kLumaCost = MakeLumaCost();

// Texels of one sub-block.
struct SubBlock {
    int index[8];  // texel numbers in the block
    int r[8], g[8], b[8], w[8];
    double sum_w;   // of MeanWeight
    double avg[3];  // weighted average colour
};

// Best table of a sub-block for one base colour (8-bit).
struct SubFit {
    int q[3];  // quantized base (4 or 5 bits per channel)
    int table;
    int64_t error;
};

// Weight of a texel in averages: texels outside the level (weight 0) keep a
// tiny share so that a sub-block wholly outside still has a mean.
inline double MeanWeight(int w)
{
    return w + 1e-3;
}

// Texel numbers of sub-block [flip][half]: flip 0 splits columns 0-1 from
// 2-3, flip 1 rows 0-1 from 2-3.
constexpr int kSubBlockTexels[2][2][8] = {{{0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14, 15}},
                                          {{0, 1, 4, 5, 8, 9, 12, 13}, {2, 3, 6, 7, 10, 11, 14, 15}}};

void GatherSubBlock(const ColourBlock& block, int flip, int half, SubBlock* s)
{
    double sr = 0, sg = 0, sb = 0;
    s->sum_w = 0;
    for (int k = 0; k < 8; ++k) {
        const int i = kSubBlockTexels[flip][half][k];
        s->index[k] = i;
        s->r[k] = block.r[i];
        s->g[k] = block.g[i];
        s->b[k] = block.b[i];
        s->w[k] = block.w[i];
    }
    if (!block.weighted) {
        int ir = 0, ig = 0, ib = 0;
        for (int k = 0; k < 8; ++k) {
            ir += s->r[k];
            ig += s->g[k];
            ib += s->b[k];
        }
        s->sum_w = 8;
        s->avg[0] = ir / 8.0;
        s->avg[1] = ig / 8.0;
        s->avg[2] = ib / 8.0;
        return;
    }
    for (int k = 0; k < 8; ++k) {
        const double w = MeanWeight(s->w[k]);
        s->sum_w += w;
        sr += w * s->r[k];
        sg += w * s->g[k];
        sb += w * s->b[k];
    }
    s->avg[0] = sr / s->sum_w;
    s->avg[1] = sg / s->sum_w;
    s->avg[2] = sb / s->sum_w;
}

inline int ModifierOf(int table, int selector)
{
    const int m = kIntensityTable[table][selector & 1];
    return (selector & 2) ? -m : m;
}

// Exact error of the best modifier per texel, with clamping; also the
// selectors when sel is not null.
int64_t ExactSubError(const SubBlock& s, bool weighted, int br, int bg, int bb, int table, int* sel)
{
    int value[3][4];
    for (int m = 0; m < 4; ++m) {
        const int mod = ModifierOf(table, m);
        value[0][m] = Clamp255(br + mod);
        value[1][m] = Clamp255(bg + mod);
        value[2][m] = Clamp255(bb + mod);
    }
    int64_t total = 0;
    for (int k = 0; k < 8; ++k) {
        int best = std::numeric_limits<int>::max(), best_sel = 0;
        for (int m = 0; m < 4; ++m) {
            const int dr = s.r[k] - value[0][m], dg = s.g[k] - value[1][m], db = s.b[k] - value[2][m];
            const int e = dr * dr + dg * dg + db * db;
            if (e < best) {
                best = e;
                best_sel = m;
            }
        }
        total += weighted ? int64_t(best) * s.w[k] : best;
        if (sel)
            sel[k] = best_sel;
    }
    return total;
}

inline bool TableClampFree(int lo, int hi, int table)
{
    const int reach = kIntensityTable[table][1];
    return lo >= reach && hi + reach <= 255;
}

// Best table for an 8-bit base colour.
int64_t EvalBase(const SubBlock& s, bool weighted, int br, int bg, int bb, int* out_table)
{
    int64_t err[8] = {};
    if (!weighted) {
        int sum[8] = {};
        int sum_e0 = 0;
        for (int k = 0; k < 8; ++k) {
            const int dr = s.r[k] - br, dg = s.g[k] - bg, db = s.b[k] - bb;
            sum_e0 += dr * dr + dg * dg + db * db;
            const int* cost = kLumaCost.cost[std::abs(dr + dg + db)];
            for (int t = 0; t < 8; ++t)
                sum[t] += cost[t];
        }
        for (int t = 0; t < 8; ++t)
            err[t] = int64_t(sum[t]) + sum_e0;
    } else {
        for (int k = 0; k < 8; ++k) {
            const int dr = s.r[k] - br, dg = s.g[k] - bg, db = s.b[k] - bb;
            const int e0 = dr * dr + dg * dg + db * db;
            const int* cost = kLumaCost.cost[std::abs(dr + dg + db)];
            for (int t = 0; t < 8; ++t)
                err[t] += int64_t(s.w[k]) * (e0 + cost[t]);
        }
    }
    // Tables that reach past 0 or 255 take the exact path (clamping can only
    // lower a texel's error, so the estimate above bounds it from above).
    const int lo = std::min({br, bg, bb}), hi = std::max({br, bg, bb});
    int best_free = -1;
    for (int t = 0; t < 8; ++t) {
        if (TableClampFree(lo, hi, t) && (best_free < 0 || err[t] < err[best_free]))
            best_free = t;
    }
    for (int t = 0; t < 8; ++t) {
        if (TableClampFree(lo, hi, t))
            continue;
        // A table well past the best unclamped one could only win through
        // clamping, which a base that far inside 0..255 gets little of
        // (measured: no loss on photographic content, a third of the time).
        if (best_free >= 0 && t > best_free + 1) {
            err[t] = std::numeric_limits<int64_t>::max();
            continue;
        }
        err[t] = ExactSubError(s, weighted, br, bg, bb, t, nullptr);
    }
    int best_table = 0;
    for (int t = 1; t < 8; ++t) {
        if (err[t] < err[best_table])
            best_table = t;
    }
    *out_table = best_table;
    return err[best_table];
}

inline int Expand(int q, int bits)
{
    return bits == 4 ? Extend4(q) : Extend5(q);
}

inline int Quantize(double v, int bits)
{
    const int maxq = (1 << bits) - 1;
    const int q = int(v * maxq / 255.0 + 0.5);
    return std::clamp(q, 0, maxq);
}

void EvalQuantized(const SubBlock& s, bool weighted, int bits, const int q[3], SubFit* fit)
{
    int table = 0;
    const int64_t err = EvalBase(s, weighted, Expand(q[0], bits), Expand(q[1], bits), Expand(q[2], bits), &table);
    if (err < fit->error) {
        fit->q[0] = q[0];
        fit->q[1] = q[1];
        fit->q[2] = q[2];
        fit->table = table;
        fit->error = err;
    }
}

// Searches base colours for one sub-block: the quantized average, the
// least-squares base for the chosen modifiers, steps along the grey axis
// and (wide search) per channel.
SubFit FitSubBlock(const SubBlock& s, bool weighted, int bits, int search)
{
    const int maxq = (1 << bits) - 1;
    SubFit fit;
    fit.error = std::numeric_limits<int64_t>::max();
    fit.table = 0;
    int q[3] = {Quantize(s.avg[0], bits), Quantize(s.avg[1], bits), Quantize(s.avg[2], bits)};
    EvalQuantized(s, weighted, bits, q, &fit);
    if (fit.error == 0 || search == 0)
        return fit;

    // Least squares with the selectors fixed: the base is the average minus
    // the mean modifier, the same on every channel.
    int sel[8];
    ExactSubError(s, weighted, Expand(fit.q[0], bits), Expand(fit.q[1], bits), Expand(fit.q[2], bits), fit.table, sel);
    double mod_sum = 0;
    for (int k = 0; k < 8; ++k)
        mod_sum += MeanWeight(s.w[k]) * ModifierOf(fit.table, sel[k]);
    const double mean_mod = mod_sum / s.sum_w;
    for (int c = 0; c < 3; ++c)
        q[c] = Quantize(s.avg[c] - mean_mod, bits);
    if (q[0] != fit.q[0] || q[1] != fit.q[1] || q[2] != fit.q[2])
        EvalQuantized(s, weighted, bits, q, &fit);

    const int center[3] = {fit.q[0], fit.q[1], fit.q[2]};
    // One step along the grey axis, towards the least-squares base when it
    // lies at least half a step away (both ways on the wide search):
    // quantization and clamping leave the best base there more often than not.
    double lean = 0;
    for (int c = 0; c < 3; ++c)
        lean += (s.avg[c] - mean_mod) * maxq / 255.0 - center[c];
    for (int step = -1; step <= 1; step += 2) {
        if (search < 2 && ((step < 0) != (lean < 0) || std::abs(lean) < 0.5))
            continue;
        bool ok = true;
        for (int c = 0; c < 3; ++c) {
            q[c] = center[c] + step;
            ok = ok && q[c] >= 0 && q[c] <= maxq;
        }
        if (ok)
            EvalQuantized(s, weighted, bits, q, &fit);
    }
    if (search >= 2) {
        for (int c = 0; c < 3; ++c) {
            for (int step = -1; step <= 1; step += 2) {
                q[0] = center[0];
                q[1] = center[1];
                q[2] = center[2];
                q[c] += step;
                if (q[c] >= 0 && q[c] <= maxq)
                    EvalQuantized(s, weighted, bits, q, &fit);
            }
        }
    }
    return fit;
}

uint64_t PackIndices(const SubBlock& s, int bits, const SubFit& fit, bool weighted)
{
    int sel[8];
    ExactSubError(s, weighted, Expand(fit.q[0], bits), Expand(fit.q[1], bits), Expand(fit.q[2], bits), fit.table, sel);
    uint64_t v = 0;
    for (int k = 0; k < 8; ++k) {
        const int i = s.index[k];
        v |= uint64_t(sel[k] >> 1) << (16 + i);
        v |= uint64_t(sel[k] & 1) << i;
    }
    return v;
}

uint64_t PackIndividual(const SubBlock* s, const SubFit* f, int flip, bool weighted)
{
    uint64_t v = 0;
    v |= uint64_t(f[0].q[0]) << 60 | uint64_t(f[1].q[0]) << 56;
    v |= uint64_t(f[0].q[1]) << 52 | uint64_t(f[1].q[1]) << 48;
    v |= uint64_t(f[0].q[2]) << 44 | uint64_t(f[1].q[2]) << 40;
    v |= uint64_t(f[0].table) << 37 | uint64_t(f[1].table) << 34;
    v |= uint64_t(flip) << kFlipBit;
    v |= PackIndices(s[0], 4, f[0], weighted) | PackIndices(s[1], 4, f[1], weighted);
    return v;
}

uint64_t PackDifferential(const SubBlock* s, const SubFit* f, int flip, bool weighted)
{
    uint64_t v = 0;
    for (int c = 0; c < 3; ++c) {
        const int shift = 59 - 8 * c;
        v |= uint64_t(f[0].q[c]) << shift;
        v |= uint64_t((f[1].q[c] - f[0].q[c]) & 7) << (shift - 3);
    }
    v |= uint64_t(f[0].table) << 37 | uint64_t(f[1].table) << 34;
    v |= uint64_t(1) << kDiffBit;
    v |= uint64_t(flip) << kFlipBit;
    v |= PackIndices(s[0], 5, f[0], weighted) | PackIndices(s[1], 5, f[1], weighted);
    return v;
}

inline bool DeltaFits(const SubFit& a, const SubFit& b)
{
    for (int c = 0; c < 3; ++c) {
        const int d = b.q[c] - a.q[c];
        if (d < -4 || d > 3)
            return false;
    }
    return true;
}

// Moves the free sub-block's colour into reach of the fixed one (second
// colour minus first within -4..+3) and re-fits only its table.
SubFit ConstrainedFit(const SubBlock& s, bool weighted, const SubFit& fixed, const SubFit& wanted, bool free_is_second)
{
    SubFit fit;
    fit.error = std::numeric_limits<int64_t>::max();
    fit.table = 0;
    int q[3];
    for (int c = 0; c < 3; ++c) {
        const int lo = free_is_second ? fixed.q[c] - 4 : fixed.q[c] - 3;
        const int hi = free_is_second ? fixed.q[c] + 3 : fixed.q[c] + 4;
        q[c] = std::clamp(wanted.q[c], std::max(lo, 0), std::min(hi, 31));
    }
    EvalQuantized(s, weighted, 5, q, &fit);
    return fit;
}

}  // namespace

bool TryFlatColour(const ColourBlock& block, Candidate* best)
{
    for (int i = 1; i < kBlockTexels; ++i) {
        if (block.r[i] != block.r[0] || block.g[i] != block.g[0] || block.b[i] != block.b[0])
            return false;
    }
    // One colour: both halves share base and table, every texel the same
    // modifier; each channel takes the 5-bit (differential) or 4-bit
    // (individual) base nearest to colour minus modifier, or a neighbour for
    // the clamped ends.
    const int colour[3] = {block.r[0], block.g[0], block.b[0]};
    int best_err = std::numeric_limits<int>::max(), best_table = 0, best_sel = 0, best_bits = 5;
    int best_q[3] = {0, 0, 0};
    for (int bits = 5; bits >= 4; --bits) {
        const int maxq = (1 << bits) - 1;
        for (int table = 0; table < 8 && best_err > 0; ++table) {
            for (int sel = 0; sel < 4; ++sel) {
                const int mod = ModifierOf(table, sel);
                int err = 0, q[3];
                for (int c = 0; c < 3; ++c) {
                    const int q0 = Quantize(colour[c] - mod, bits);
                    int channel_best = std::numeric_limits<int>::max();
                    for (int cand = std::max(0, q0 - 1); cand <= std::min(maxq, q0 + 1); ++cand) {
                        const int d = colour[c] - Clamp255(Expand(cand, bits) + mod);
                        if (d * d < channel_best) {
                            channel_best = d * d;
                            q[c] = cand;
                        }
                    }
                    err += channel_best;
                }
                if (err < best_err) {
                    best_err = err;
                    best_table = table;
                    best_sel = sel;
                    best_bits = bits;
                    for (int c = 0; c < 3; ++c)
                        best_q[c] = q[c];
                }
            }
        }
    }
    int64_t weight_sum = 0;
    for (int i = 0; i < kBlockTexels; ++i)
        weight_sum += block.w[i];
    const int64_t total = int64_t(best_err) * weight_sum;
    if (total >= best->error)
        return true;
    uint64_t v = 0;
    if (best_bits == 5) {
        for (int c = 0; c < 3; ++c)
            v |= uint64_t(best_q[c]) << (59 - 8 * c);  // deltas 0
        v |= uint64_t(1) << kDiffBit;
    } else {
        for (int c = 0; c < 3; ++c)
            v |= uint64_t(best_q[c] * 17) << (56 - 8 * c);  // both halves
    }
    v |= uint64_t(best_table) << 37 | uint64_t(best_table) << 34;
    for (int i = 0; i < kBlockTexels; ++i) {
        v |= uint64_t(best_sel >> 1) << (16 + i);
        v |= uint64_t(best_sel & 1) << i;
    }
    best->bits = v;
    best->error = total;
    return true;
}

void TryIndividualDifferential(const ColourBlock& block, Candidate* best)
{
    // The winner is packed once at the end; packing re-derives selectors.
    SubBlock subs[2][2];
    SubFit win[2];
    int win_flip = -1;
    bool win_differential = false;
    int64_t win_error = best->error;
    auto offer = [&](const SubFit* f, int flip, bool differential) {
        const int64_t err = f[0].error + f[1].error;
        if (err < win_error) {
            win_error = err;
            win[0] = f[0];
            win[1] = f[1];
            win_flip = flip;
            win_differential = differential;
        }
    };
    for (int flip = 0; flip < 2; ++flip) {
        SubBlock* s = subs[flip];
        GatherSubBlock(block, flip, 0, &s[0]);
        GatherSubBlock(block, flip, 1, &s[1]);

        const SubFit d[2] = {FitSubBlock(s[0], block.weighted, 5, block.search),
                             FitSubBlock(s[1], block.weighted, 5, block.search)};
        const bool diff_fits = DeltaFits(d[0], d[1]);
        if (diff_fits) {
            offer(d, flip, true);
        } else {
            // Keep either sub-block's own fit and pull the other into reach.
            const SubFit second = ConstrainedFit(s[1], block.weighted, d[0], d[1], true);
            const SubFit first = ConstrainedFit(s[0], block.weighted, d[1], d[0], false);
            const SubFit keep_first[2] = {d[0], second}, keep_second[2] = {first, d[1]};
            offer(keep_first, flip, true);
            offer(keep_second, flip, true);
        }
        // Individual mode pays off mostly when the halves are far apart; the
        // wide search tries it everywhere.
        if (!diff_fits || block.search >= 2) {
            const SubFit f[2] = {FitSubBlock(s[0], block.weighted, 4, block.search),
                                 FitSubBlock(s[1], block.weighted, 4, block.search)};
            offer(f, flip, false);
        }
    }
    if (win_flip < 0)
        return;
    best->error = win_error;
    best->bits = win_differential ? PackDifferential(subs[win_flip], win, win_flip, block.weighted)
                                  : PackIndividual(subs[win_flip], win, win_flip, block.weighted);
}

}  // namespace qzetc2
