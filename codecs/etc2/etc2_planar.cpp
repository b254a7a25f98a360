// Planar mode: three colours O, H and V (6:7:6 bits) interpolated bilinearly
// across the block. Channels are independent, so each is fitted by least
// squares on its own and then nudged by one step per value while that lowers
// the exact (clamped, rounded) error.
#include <algorithm>
#include <cstdint>

#include "codecs/etc2/etc2_block.h"

namespace qzetc2 {
namespace {

constexpr int kTexelX[kBlockTexels] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
constexpr int kTexelY[kBlockTexels] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};

// Weighted squared error of one channel for quantized O, H, V.
int64_t ChannelError(const int* texels, const int* w, bool weighted, int bits, int qo, int qh, int qv)
{
    const int o = bits == 7 ? Extend7(qo) : Extend6(qo);
    const int h = bits == 7 ? Extend7(qh) : Extend6(qh);
    const int v = bits == 7 ? Extend7(qv) : Extend6(qv);
    int d[kBlockTexels];
    for (int i = 0; i < kBlockTexels; ++i) {
        d[i] = texels[i] - Clamp255((kTexelX[i] * (h - o) + kTexelY[i] * (v - o) + 4 * o + 2) >> 2);
    }
    if (!weighted) {
        int err = 0;
        for (int i = 0; i < kBlockTexels; ++i)
            err += d[i] * d[i];
        return err;
    }
    int64_t err = 0;
    for (int i = 0; i < kBlockTexels; ++i)
        err += int64_t(d[i] * d[i]) * w[i];
    return err;
}

struct ChannelFit {
    int q[3];  // O, H, V
    int64_t error;
};

// Least-squares plane c = A + B x + C y. Unweighted, the grid's symmetry
// gives it directly (x and y centred on 1.5, squared deviations summing to
// 20); weighted, the 3x3 normal equations are solved, every texel keeping a
// tiny weight so that they never become singular.
void FitPlane(const int* texels, const int* w, bool weighted, double* a, double* bx, double* cy)
{
    if (!weighted) {
        double sum = 0, sx = 0, sy = 0;
        for (int i = 0; i < kBlockTexels; ++i) {
            const double c = texels[i];
            sum += c;
            sx += ((i >> 2) - 1.5) * c;
            sy += ((i & 3) - 1.5) * c;
        }
        *bx = sx / 20.0;
        *cy = sy / 20.0;
        *a = sum / 16.0 - 1.5 * (*bx + *cy);
        return;
    }
    double m[3][3] = {}, r[3] = {};
    for (int i = 0; i < kBlockTexels; ++i) {
        const double wt = w[i] + 1e-3;
        const double v[3] = {1.0, double(i >> 2), double(i & 3)};
        for (int j = 0; j < 3; ++j) {
            r[j] += wt * v[j] * texels[i];
            for (int k = 0; k < 3; ++k)
                m[j][k] += wt * v[j] * v[k];
        }
    }
    auto det3 = [](const double q[3][3]) {
        return q[0][0] * (q[1][1] * q[2][2] - q[1][2] * q[2][1]) - q[0][1] * (q[1][0] * q[2][2] - q[1][2] * q[2][0]) +
               q[0][2] * (q[1][0] * q[2][1] - q[1][1] * q[2][0]);
    };
    const double det = det3(m);
    double out[3];
    for (int col = 0; col < 3; ++col) {
        double q[3][3];
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k)
                q[j][k] = k == col ? r[j] : m[j][k];
        }
        out[col] = det3(q) / det;
    }
    *a = out[0];
    *bx = out[1];
    *cy = out[2];
}

// Steps O, H and V of a channel by one while that lowers the exact error.
ChannelFit RefineChannel(const int* texels, const int* w, bool weighted, int bits, int search, ChannelFit fit)
{
    if (fit.error == 0)
        return fit;
    const int maxq = (1 << bits) - 1;
    const int passes = search >= 2 ? 3 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        bool improved = false;
        for (int k = 0; k < 3; ++k) {
            for (int step = -1; step <= 1; step += 2) {
                int q[3] = {fit.q[0], fit.q[1], fit.q[2]};
                q[k] += step;
                if (q[k] < 0 || q[k] > maxq)
                    continue;
                const int64_t err = ChannelError(texels, w, weighted, bits, q[0], q[1], q[2]);
                if (err < fit.error) {
                    fit = {{q[0], q[1], q[2]}, err};
                    improved = true;
                }
            }
        }
        if (!improved)
            break;
    }
    return fit;
}

ChannelFit FitChannel(const int* texels, const int* w, bool weighted, int bits, int search)
{
    double a, bx, cy;
    FitPlane(texels, w, weighted, &a, &bx, &cy);
    const int maxq = (1 << bits) - 1;
    const double scale = maxq / 255.0;
    auto quant = [&](double v) { return std::clamp(int(v * scale + 0.5), 0, maxq); };
    ChannelFit fit;
    fit.q[0] = quant(a);
    fit.q[1] = quant(a + 4 * bx);
    fit.q[2] = quant(a + 4 * cy);
    fit.error = ChannelError(texels, w, weighted, bits, fit.q[0], fit.q[1], fit.q[2]);
    if (search == 0 || fit.error == 0)
        return fit;
    return RefineChannel(texels, w, weighted, bits, search, fit);
}

// Sets the unused bits so that a decoder's overflow tests see planar: red
// and green must not overflow, blue must.
uint64_t FixPlanarOverflow(uint64_t v)
{
    auto sext3 = [](uint64_t f) { return int(f & 3) - int(f & 4); };
    const int ro_high = int(v >> 59) & 15;
    if (ro_high + sext3(v >> 56) < 0)
        v |= uint64_t(1) << 63;
    const int go_high = int(v >> 51) & 15;
    if (go_high + sext3(v >> 48) < 0)
        v |= uint64_t(1) << 55;
    const int h = int(v >> 43) & 3, l = int(v >> 40) & 3;
    if (h + l < 4) {
        v |= uint64_t(1) << 42;
    } else {
        v |= uint64_t(7) << 45;
    }
    return v;
}

}  // namespace

void TryPlanar(const ColourBlock& block, Candidate* best)
{
    ChannelFit r = FitChannel(block.r, block.w, block.weighted, 6, 0);
    ChannelFit g = FitChannel(block.g, block.w, block.weighted, 7, 0);
    ChannelFit b = FitChannel(block.b, block.w, block.weighted, 6, 0);
    // Single steps only pay where the rounded fit is already within a few
    // percent of the best block so far (measured: no loss on photographic or
    // gradient content, and close to half the planar time saved).
    const int64_t first = r.error + g.error + b.error;
    if (block.search > 0 && first - first / 16 < best->error) {
        r = RefineChannel(block.r, block.w, block.weighted, 6, block.search, r);
        g = RefineChannel(block.g, block.w, block.weighted, 7, block.search, g);
        b = RefineChannel(block.b, block.w, block.weighted, 6, block.search, b);
    }
    const int64_t err = r.error + g.error + b.error;
    if (err >= best->error)
        return;

    const uint64_t ro = r.q[0], go = g.q[0], bo = b.q[0];
    const uint64_t rh = r.q[1], gh = g.q[1], bh = b.q[1];
    const uint64_t rv = r.q[2], gv = g.q[2], bv = b.q[2];
    uint64_t v = 0;
    v |= ro << 57;
    v |= (go >> 6) << 56;
    v |= (go & 63) << 49;
    v |= (bo >> 5) << 48;
    v |= ((bo >> 3) & 3) << 43;
    v |= (bo & 7) << 39;
    v |= (rh >> 1) << 34;
    v |= uint64_t(1) << kDiffBit;
    v |= (rh & 1) << 32;
    v |= gh << 25;
    v |= bh << 19;
    v |= rv << 13;
    v |= gv << 6;
    v |= bv;
    best->bits = FixPlanarOverflow(v);
    best->error = err;
}

}  // namespace qzetc2
