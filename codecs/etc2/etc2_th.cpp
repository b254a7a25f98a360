// T and H modes: two RGB444 colours and a distance d give four paint colours
// (T: C1, C2 + d, C2, C2 - d; H: C1 + d, C1 - d, C2 + d, C2 - d). They serve
// blocks with two distinct hues, which the grey-axis modifiers of the other
// modes cannot reach.
//
// The texels are split in two along the principal axis of their colours
// (the split with the least within-cluster error), the cluster means are
// quantized, and every distance is tried with each texel taking its nearest
// paint colour. As in the individual/differential modes, the error against
// C +- d without clamping is |p - C|^2 - 2 d |s| + 3 d^2 (s the summed
// channel offset), so one pass per colour prepares all distances.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "codecs/etc2/etc2_block.h"

namespace qzetc2 {
namespace {

struct Colour4 {
    int q[3];  // 4-bit channels
};

// Texels whose weight is 0 (outside the level) still get a tiny weight in
// the means so that no cluster is empty of weight.
constexpr double kMeanWeightFloor = 1e-3;

inline int Quantize4(double v)
{
    return std::clamp(int(v / 17.0 + 0.5), 0, 15);
}

inline bool operator==(const Colour4& a, const Colour4& b)
{
    return a.q[0] == b.q[0] && a.q[1] == b.q[1] && a.q[2] == b.q[2];
}

// Per-texel error against one expanded colour and its summed offset.
struct ColourTerms {
    int c[3];  // expanded 8-bit colour
    int e[kBlockTexels];
    int s[kBlockTexels];  // |sum of channel offsets|
    int lo, hi;           // smallest and largest channel
};

void PrepareTerms(const ColourBlock& block, const Colour4& q, ColourTerms* t)
{
    for (int c = 0; c < 3; ++c)
        t->c[c] = Extend4(q.q[c]);
    for (int i = 0; i < kBlockTexels; ++i) {
        const int dr = block.r[i] - t->c[0], dg = block.g[i] - t->c[1], db = block.b[i] - t->c[2];
        t->e[i] = dr * dr + dg * dg + db * db;
        t->s[i] = std::abs(dr + dg + db);
    }
    t->lo = std::min({t->c[0], t->c[1], t->c[2]});
    t->hi = std::max({t->c[0], t->c[1], t->c[2]});
}

inline bool ClampFree(const ColourTerms& t, int d)
{
    return t.lo >= d && t.hi + d <= 255;
}

// Exact nearest-paint assignment; returns the weighted error.
int64_t AssignPaint(const ColourBlock& block, const int paint[4][3], int* sel)
{
    int64_t total = 0;
    for (int i = 0; i < kBlockTexels; ++i) {
        int best = std::numeric_limits<int>::max(), best_k = 0;
        for (int k = 0; k < 4; ++k) {
            const int e = TexelError(block, i, paint[k][0], paint[k][1], paint[k][2]);
            if (e < best) {
                best = e;
                best_k = k;
            }
        }
        total += block.weighted ? int64_t(best) * block.w[i] : best;
        if (sel)
            sel[i] = best_k;
    }
    return total;
}

void OffsetColour(const int c[3], int d, int out[3])
{
    for (int k = 0; k < 3; ++k)
        out[k] = Clamp255(c[k] + d);
}

void TPaint(const ColourTerms& lone, const ColourTerms& pair, int d, int paint[4][3])
{
    for (int k = 0; k < 3; ++k)
        paint[0][k] = lone.c[k];
    OffsetColour(pair.c, d, paint[1]);
    for (int k = 0; k < 3; ++k)
        paint[2][k] = pair.c[k];
    OffsetColour(pair.c, -d, paint[3]);
}

void HPaint(const ColourTerms& a, const ColourTerms& b, int d, int paint[4][3])
{
    OffsetColour(a.c, d, paint[0]);
    OffsetColour(a.c, -d, paint[1]);
    OffsetColour(b.c, d, paint[2]);
    OffsetColour(b.c, -d, paint[3]);
}

struct ThFit {
    bool h;          // H mode (else T)
    Colour4 c1, c2;  // T: c1 is the lone colour
    int dist;        // distance index
    int64_t error;
};

// Per-texel error against the nearer of clamp(C + d) and clamp(C - d): the
// closed form where neither reaches past 0 or 255, else directly.
void OffsetErrors(const ColourBlock& block, const ColourTerms& t, int d, int* nearer)
{
    if (ClampFree(t, d)) {
        const int dd = 3 * d * d;
        for (int i = 0; i < kBlockTexels; ++i)
            nearer[i] = t.e[i] + dd - 2 * d * t.s[i];
        return;
    }
    int p[3], m[3];
    OffsetColour(t.c, d, p);
    OffsetColour(t.c, -d, m);
    for (int i = 0; i < kBlockTexels; ++i) {
        nearer[i] = std::min(TexelError(block, i, p[0], p[1], p[2]), TexelError(block, i, m[0], m[1], m[2]));
    }
}

inline int64_t Weighted(const ColourBlock& block, const int* e)
{
    int64_t err = 0;
    if (block.weighted) {
        for (int i = 0; i < kBlockTexels; ++i)
            err += int64_t(e[i]) * block.w[i];
    } else {
        for (int i = 0; i < kBlockTexels; ++i)
            err += e[i];
    }
    return err;
}

// Best distance for T mode with the given lone and pair colours.
void EvalT(const ColourBlock& block, const Colour4& q1, const Colour4& q2, ThFit* best)
{
    ColourTerms lone, pair;
    PrepareTerms(block, q1, &lone);
    PrepareTerms(block, q2, &pair);
    int base[kBlockTexels];
    int max_s = 0;
    for (int i = 0; i < kBlockTexels; ++i) {
        base[i] = std::min(lone.e[i], pair.e[i]);
        max_s = std::max(max_s, pair.s[i]);
    }
    bool offsets_useless_seen = false;
    for (int di = 0; di < 8; ++di) {
        const int d = kThDistance[di];
        // Without clamping, C2 +- d beats C2 only for texels with 3d < 2|s|;
        // past that every distance gives the same error, so one is enough.
        if (ClampFree(pair, d) && 3 * d >= 2 * max_s) {
            if (offsets_useless_seen)
                continue;
            offsets_useless_seen = true;
        }
        int e[kBlockTexels];
        OffsetErrors(block, pair, d, e);
        for (int i = 0; i < kBlockTexels; ++i)
            e[i] = std::min(base[i], e[i]);
        const int64_t err = Weighted(block, e);
        if (err < best->error)
            *best = {false, q1, q2, di, err};
    }
}

inline int Order12(const Colour4& c)
{
    return c.q[0] << 8 | c.q[1] << 4 | c.q[2];
}

// Best distance for H mode; with equal colours only odd distance indices
// can be stored.
void EvalH(const ColourBlock& block, const Colour4& q1, const Colour4& q2, ThFit* best)
{
    ColourTerms a, b;
    PrepareTerms(block, q1, &a);
    PrepareTerms(block, q2, &b);
    const bool same = q1 == q2;
    int max_s = 0;
    for (int i = 0; i < kBlockTexels; ++i)
        max_s = std::max({max_s, a.s[i], b.s[i]});
    // Without clamping a texel's error 3d^2 - 2d|s| + e grows with d once
    // 3d >= |s|: past that distance for every texel, larger ones only lose.
    const bool never_clamps = ClampFree(a, kThDistance[7]) && ClampFree(b, kThDistance[7]);
    for (int di = same ? 1 : 0; di < 8; di += same ? 2 : 1) {
        int ea[kBlockTexels], e[kBlockTexels];
        OffsetErrors(block, a, kThDistance[di], ea);
        OffsetErrors(block, b, kThDistance[di], e);
        for (int i = 0; i < kBlockTexels; ++i)
            e[i] = std::min(ea[i], e[i]);
        const int64_t err = Weighted(block, e);
        if (err < best->error)
            *best = {true, q1, q2, di, err};
        if (never_clamps && 3 * kThDistance[di] >= max_s)
            break;
    }
}

// T with either colour alone and H, for one pair of colours: each colour's
// offset errors are worked out once per distance and shared by the three.
void EvalPair(const ColourBlock& block, const Colour4& qa, const Colour4& qb, ThFit* t, ThFit* h)
{
    ColourTerms a, b;
    PrepareTerms(block, qa, &a);
    PrepareTerms(block, qb, &b);
    const bool same = qa == qb;
    int base[kBlockTexels];
    int max_s = 0;
    for (int i = 0; i < kBlockTexels; ++i) {
        base[i] = std::min(a.e[i], b.e[i]);
        max_s = std::max({max_s, a.s[i], b.s[i]});
    }
    // As in EvalH: once 3d >= |s| for every texel and nothing clamps, every
    // texel's error only grows with d, in T as in H.
    const bool never_clamps = ClampFree(a, kThDistance[7]) && ClampFree(b, kThDistance[7]);
    for (int di = 0; di < 8; ++di) {
        int na[kBlockTexels], nb[kBlockTexels], e[kBlockTexels];
        OffsetErrors(block, a, kThDistance[di], na);
        OffsetErrors(block, b, kThDistance[di], nb);
        for (int i = 0; i < kBlockTexels; ++i)
            e[i] = std::min(base[i], nb[i]);
        int64_t err = Weighted(block, e);
        if (err < t->error)
            *t = {false, qa, qb, di, err};
        for (int i = 0; i < kBlockTexels; ++i)
            e[i] = std::min(base[i], na[i]);
        err = Weighted(block, e);
        if (err < t->error)
            *t = {false, qb, qa, di, err};
        if (same && (di & 1) == 0)
            continue;  // not storable, see EvalH
        for (int i = 0; i < kBlockTexels; ++i)
            e[i] = std::min(na[i], nb[i]);
        err = Weighted(block, e);
        if (err < h->error)
            *h = {true, qa, qb, di, err};
        // (Equal colours skip even distances for H, so they run to the end.)
        if (never_clamps && 3 * kThDistance[di] >= max_s && !same)
            break;
    }
}

int64_t FitSelectors(const ColourBlock& block, const ThFit& fit, int* sel)
{
    ColourTerms a, b;
    PrepareTerms(block, fit.c1, &a);
    PrepareTerms(block, fit.c2, &b);
    int paint[4][3];
    if (fit.h) {
        HPaint(a, b, kThDistance[fit.dist], paint);
    } else {
        TPaint(a, b, kThDistance[fit.dist], paint);
    }
    return AssignPaint(block, paint, sel);
}

// Least-squares colours for the chosen paint assignment: each colour is the
// weighted mean of its texels with their offsets taken off.
bool RefitColours(const ColourBlock& block, const ThFit& fit, Colour4* q1, Colour4* q2)
{
    int sel[kBlockTexels];
    FitSelectors(block, fit, sel);
    const int d = kThDistance[fit.dist];
    double sum[2][3] = {}, wsum[2] = {};
    for (int i = 0; i < kBlockTexels; ++i) {
        int group, offset;
        if (fit.h) {
            group = sel[i] >> 1;
            offset = (sel[i] & 1) ? -d : d;
        } else {
            group = sel[i] == 0 ? 0 : 1;
            offset = sel[i] == 1 ? d : (sel[i] == 3 ? -d : 0);
        }
        const double w = block.w[i] + kMeanWeightFloor;
        wsum[group] += w;
        sum[group][0] += w * (block.r[i] - offset);
        sum[group][1] += w * (block.g[i] - offset);
        sum[group][2] += w * (block.b[i] - offset);
    }
    *q1 = fit.c1;
    *q2 = fit.c2;
    for (int c = 0; c < 3; ++c) {
        if (wsum[0] > 0)
            q1->q[c] = Quantize4(sum[0][c] / wsum[0]);
        if (wsum[1] > 0)
            q2->q[c] = Quantize4(sum[1][c] / wsum[1]);
    }
    return !(*q1 == fit.c1 && *q2 == fit.c2);
}

void EvalFit(const ColourBlock& block, bool h, const Colour4& q1, const Colour4& q2, ThFit* best)
{
    if (h) {
        EvalH(block, q1, q2, best);
    } else {
        EvalT(block, q1, q2, best);
    }
}

// Refines a fit on a hard block (or at high effort): least-squares colours
// for its assignment, then single steps of each channel of each colour. On
// ordinary blocks the gain measured too small for its cost.
void RefineFit(const ColourBlock& block, bool wide, ThFit* fit)
{
    if (!wide || block.search == 0 || fit->error == 0)
        return;
    Colour4 q1, q2;
    if (RefitColours(block, *fit, &q1, &q2))
        EvalFit(block, fit->h, q1, q2, fit);
    if (!wide && block.search < 2)
        return;
    const ThFit start = *fit;
    for (int which = 0; which < 2; ++which) {
        for (int c = 0; c < 3; ++c) {
            for (int step = -1; step <= 1; step += 2) {
                Colour4 a = start.c1, b = start.c2;
                Colour4& moved = which ? b : a;
                moved.q[c] += step;
                if (moved.q[c] < 0 || moved.q[c] > 15)
                    continue;
                EvalFit(block, start.h, a, b, fit);
            }
        }
    }
}

// The texels sorted along their principal colour axis, with prefix sums
// so that any split into a low and a high cluster costs constant time.
struct AxisOrder {
    double pw[kBlockTexels + 1];
    double pc[kBlockTexels + 1][3];
    double psq[kBlockTexels + 1];

    // Within-cluster squared error of sorted texels [from, to).
    double ClusterError(int from, int to) const
    {
        const double w = pw[to] - pw[from];
        if (w <= 0)
            return 0.0;
        double sq = psq[to] - psq[from];
        for (int j = 0; j < 3; ++j) {
            const double s = pc[to][j] - pc[from][j];
            sq -= s * s / w;
        }
        return sq;
    }
    // Quantized means of the clusters below and above split k.
    void Means(int k, Colour4* low, Colour4* high) const
    {
        const double wl = pw[k], wh = pw[kBlockTexels] - pw[k];
        for (int j = 0; j < 3; ++j) {
            low->q[j] = Quantize4(pc[k][j] / wl);
            high->q[j] = Quantize4((pc[kBlockTexels][j] - pc[k][j]) / wh);
        }
    }
};

void SortAlongAxis(const ColourBlock& block, AxisOrder* out)
{
    double wsum = 0, mean[3] = {};
    for (int i = 0; i < kBlockTexels; ++i) {
        const double w = block.w[i] + kMeanWeightFloor;
        wsum += w;
        mean[0] += w * block.r[i];
        mean[1] += w * block.g[i];
        mean[2] += w * block.b[i];
    }
    for (double& m : mean)
        m /= wsum;
    double cov[6] = {};  // rr rg rb gg gb bb
    for (int i = 0; i < kBlockTexels; ++i) {
        const double w = block.w[i] + kMeanWeightFloor;
        const double r = block.r[i] - mean[0], g = block.g[i] - mean[1], b = block.b[i] - mean[2];
        cov[0] += w * r * r;
        cov[1] += w * r * g;
        cov[2] += w * r * b;
        cov[3] += w * g * g;
        cov[4] += w * g * b;
        cov[5] += w * b * b;
    }
    // Power iteration from the grey axis, which is close to the answer for
    // most natural content.
    double axis[3] = {1, 1, 1};
    for (int iter = 0; iter < 4; ++iter) {
        const double x = cov[0] * axis[0] + cov[1] * axis[1] + cov[2] * axis[2];
        const double y = cov[1] * axis[0] + cov[3] * axis[1] + cov[4] * axis[2];
        const double z = cov[2] * axis[0] + cov[4] * axis[1] + cov[5] * axis[2];
        const double len = std::max({std::fabs(x), std::fabs(y), std::fabs(z)});
        if (len <= 1e-12)
            break;
        axis[0] = x / len;
        axis[1] = y / len;
        axis[2] = z / len;
    }
    double proj[kBlockTexels];
    int order[kBlockTexels];
    // Insertion sort of (projection, texel) pairs: sixteen items, mostly short
    // moves.
    for (int k = 0; k < kBlockTexels; ++k) {
        const double p = block.r[k] * axis[0] + block.g[k] * axis[1] + block.b[k] * axis[2];
        int j = k;
        for (; j > 0 && proj[j - 1] > p; --j) {
            proj[j] = proj[j - 1];
            order[j] = order[j - 1];
        }
        proj[j] = p;
        order[j] = k;
    }
    out->pw[0] = out->psq[0] = 0;
    out->pc[0][0] = out->pc[0][1] = out->pc[0][2] = 0;
    for (int k = 0; k < kBlockTexels; ++k) {
        const int i = order[k];
        const double w = block.w[i] + kMeanWeightFloor;
        const double c[3] = {double(block.r[i]), double(block.g[i]), double(block.b[i])};
        out->pw[k + 1] = out->pw[k] + w;
        out->psq[k + 1] = out->psq[k] + w * (c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        for (int j = 0; j < 3; ++j)
            out->pc[k + 1][j] = out->pc[k][j] + w * c[j];
    }
}

// The split with the least within-cluster error, and that error as a share
// of the whole block's.
int BestSplit(const AxisOrder& axis, double* share)
{
    int best_split = kBlockTexels / 2;
    double best_err = std::numeric_limits<double>::max();
    for (int k = 1; k < kBlockTexels; ++k) {
        const double e = axis.ClusterError(0, k) + axis.ClusterError(k, kBlockTexels);
        if (e < best_err) {
            best_err = e;
            best_split = k;
        }
    }
    const double whole = axis.ClusterError(0, kBlockTexels);
    *share = whole > 0 ? best_err / whole : 0.0;
    return best_split;
}

// Sets the unused bits 63..61 and 58 (or 55..53 and 50 for H) so that the
// decoder sees an overflow of the first (second) colour sum.
uint64_t ForceOverflow(uint64_t v, int top_shift, int single_bit, int h, int l)
{
    if (h + l < 4) {
        v |= uint64_t(1) << single_bit;
    } else {
        v |= uint64_t(7) << top_shift;
    }
    return v;
}

uint64_t PackT(const ThFit& fit, const int* sel)
{
    const uint64_t r1 = fit.c1.q[0], g1 = fit.c1.q[1], b1 = fit.c1.q[2];
    const uint64_t r2 = fit.c2.q[0], g2 = fit.c2.q[1], b2 = fit.c2.q[2];
    uint64_t v = 0;
    v |= (r1 >> 2) << 59;
    v |= (r1 & 3) << 56;
    v |= g1 << 52 | b1 << 48 | r2 << 44 | g2 << 40 | b2 << 36;
    v |= uint64_t(fit.dist >> 1) << 34;
    v |= uint64_t(1) << kDiffBit;
    v |= uint64_t(fit.dist & 1) << 32;
    v = ForceOverflow(v, 61, 58, int(r1 >> 2), int(r1 & 3));
    for (int i = 0; i < kBlockTexels; ++i) {
        v |= uint64_t(sel[i] >> 1) << (16 + i);
        v |= uint64_t(sel[i] & 1) << i;
    }
    return v;
}

uint64_t PackH(ThFit fit, int* sel)
{
    // The lowest distance bit is the order of the two colours.
    const bool want_first_larger = (fit.dist & 1) != 0;
    if ((Order12(fit.c1) >= Order12(fit.c2)) != want_first_larger) {
        std::swap(fit.c1, fit.c2);
        for (int i = 0; i < kBlockTexels; ++i)
            sel[i] ^= 2;
    }
    const uint64_t r1 = fit.c1.q[0], g1 = fit.c1.q[1], b1 = fit.c1.q[2];
    const uint64_t r2 = fit.c2.q[0], g2 = fit.c2.q[1], b2 = fit.c2.q[2];
    uint64_t v = 0;
    v |= r1 << 59;
    v |= (g1 >> 1) << 56;
    v |= (g1 & 1) << 52;
    v |= (b1 >> 3) << 51;
    v |= (b1 & 7) << 47;
    v |= r2 << 43 | g2 << 39 | b2 << 35;
    v |= uint64_t(fit.dist >> 2) << 34;
    v |= uint64_t(1) << kDiffBit;
    v |= uint64_t((fit.dist >> 1) & 1) << 32;
    // Keep the red sum in range (else the decoder sees T), then force the
    // green overflow.
    const int dr = int((v >> 56) & 3) - int((v >> 56) & 4);
    if (int(r1) + dr < 0)
        v |= uint64_t(1) << 63;
    v = ForceOverflow(v, 53, 50, int((v >> 51) & 3), int((v >> 48) & 3));
    for (int i = 0; i < kBlockTexels; ++i) {
        v |= uint64_t(sel[i] >> 1) << (16 + i);
        v |= uint64_t(sel[i] & 1) << i;
    }
    return v;
}

}  // namespace

void TryTAndH(const ColourBlock& block, bool wide, Candidate* best)
{
    AxisOrder axis;
    SortAlongAxis(block, &axis);

    ThFit t, h;
    t.error = h.error = std::numeric_limits<int64_t>::max();
    // The split with the least within-cluster error, or (wide) every split:
    // T's lone colour is often a small tight group that the two-cluster
    // optimum does not isolate.
    double share = 0;
    const int only = BestSplit(axis, &share);
    // Where the best split leaves more than half the block's spread there is
    // no cluster structure to find (noise): the other splits and the colour
    // steps gained nothing there in our measurements and tripled the time.
    constexpr double kStructuredShare = 0.5;
    if (block.search < 2 && share > kStructuredShare)
        wide = false;
    for (int k = wide ? 1 : only; k <= (wide ? kBlockTexels - 1 : only); ++k) {
        Colour4 low, high;
        axis.Means(k, &low, &high);
        EvalPair(block, low, high, &t, &h);
    }
    RefineFit(block, wide, &t);
    RefineFit(block, wide, &h);

    const ThFit& fit = h.error < t.error ? h : t;
    if (fit.error >= best->error)
        return;
    int sel[kBlockTexels];
    const int64_t err = FitSelectors(block, fit, sel);
    best->bits = fit.h ? PackH(fit, sel) : PackT(fit, sel);
    best->error = err;
}

}  // namespace qzetc2
