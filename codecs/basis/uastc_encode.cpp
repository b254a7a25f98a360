/*
 * Encodes RGBA images to UASTC, block by block. A block of one colour goes straight to the solid
 * mode. Otherwise, candidate modes, partitions and plane channels are chosen by opacity, greyness
 * and effort, and TryMode fits each one with FitPlane and scores it by an exact decode; the lowest
 * error wins. The winner has its anchors normalised and is decoded again, and its ETC1 and ETC2
 * alpha hints are picked from those pixels before packing.
 */
#include "codecs/basis/uastc_encode.h"

#include "codecs/basis/basis_format.h"
#include "codecs/basis/uastc_block.h"
#include "codecs/basis/uastc_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qzbasis {
namespace {

// Nearest encoded value of every 8-bit value, per endpoint range, and the
// nearest weight index for every weight value 0..64, per weight bit count.
struct quant_tables {
    // Rows are filled only for ranges 7, 8, 11, 12, 13, 18, 19 and 20. Each entry is the encoded
    // value whose unquantised level is closest, with the lower value kept on ties.
    uint8_t nearest[21][256];
    uint8_t weight_index[6][65];
    // Solid-colour ETC1 hint: best 5/4-bit colour per (diff, table, selector, target).
    uint8_t solid_c[2][8][4][256];
    uint16_t solid_err[2][8][4][256];
};

const quant_tables& Tables()
{
    // The tables sit behind a function-local static, so they are built once even when several
    // threads encode, and are never freed.
    static const quant_tables* t = [] {
        auto* q = new quant_tables();
        for (int r : {7, 8, 11, 12, 13, 18, 19, 20}) {
            const int levels = UastcRange(r).levels;
            for (int v = 0; v < 256; ++v) {
                int best = 0, best_d = 1 << 30;
                for (int e = 0; e < levels; ++e) {
                    const int d = std::abs(int(UastcUnquant(r, e)) - v);
                    if (d < best_d) {
                        best_d = d;
                        best = e;
                    }
                }
                q->nearest[r][v] = static_cast<uint8_t>(best);
            }
        }
        for (int wb = 1; wb <= 5; ++wb) {
            const uint8_t* wt = UastcWeightTable(wb);
            for (int w = 0; w <= 64; ++w) {
                int best = 0;
                for (int j = 0; j < (1 << wb); ++j)
                    if (std::abs(wt[j] - w) < std::abs(wt[best] - w))
                        best = j;
                q->weight_index[wb][w] = static_cast<uint8_t>(best);
            }
        }
        for (int diff = 0; diff < 2; ++diff)
            for (int tb = 0; tb < 8; ++tb)
                for (int sel = 0; sel < 4; ++sel)
                    for (int v = 0; v < 256; ++v) {
                        int best = 0, best_e = 1 << 30;
                        for (int c = 0; c < (diff ? 32 : 16); ++c) {
                            const int base = diff ? ((c << 3) | (c >> 2)) : c * 17;
                            const int out = std::clamp(base + kEtc1Modifiers[tb][sel], 0, 255);
                            const int e = (out - v) * (out - v);
                            if (e < best_e) {
                                best_e = e;
                                best = c;
                            }
                        }
                        q->solid_c[diff][tb][sel][v] = static_cast<uint8_t>(best);
                        q->solid_err[diff][tb][sel][v] = static_cast<uint16_t>(best_e);
                    }
        return q;
    }();
    return *t;
}

// Must equal the blend in DecodeUastcLogical, so that the palette errors in FitPlane are the
// errors the decoder will produce.
inline int Interp(int lo, int hi, int w)
{
    return ((lo * 257 * (64 - w) + hi * 257 * w + 32) >> 6) >> 8;
}

// Fits one plane: endpoints for the channels `ch` of the pixels `idx`, and a
// weight per pixel. Returns the squared error over those channels.
uint32_t FitPlane(const int (*px)[4], const uint8_t* idx, int n, const int* ch, int nch, int wb, int range, int plane,
                  uastc_block& b, int ep_base)
{
    // Starts from a principal-axis line through the pixels. It then runs up to three rounds of
    // quantising the endpoints, choosing a weight per pixel and refitting the endpoints by least
    // squares, and keeps the round with the lowest error.
    const quant_tables& q = Tables();
    const uint8_t* wt = UastcWeightTable(wb);
    const int nw = 1 << wb;
    float mean[4] = {}, lo[4], hi[4];
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < nch; ++k)
            mean[k] += float(px[idx[i]][ch[k]]);
    for (int k = 0; k < nch; ++k)
        mean[k] /= float(n);
    float cov[4][4] = {};
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < nch; ++k)
            for (int l = k; l < nch; ++l)
                cov[k][l] += (float(px[idx[i]][ch[k]]) - mean[k]) * (float(px[idx[i]][ch[l]]) - mean[l]);
    for (int k = 0; k < nch; ++k)
        for (int l = 0; l < k; ++l)
            cov[k][l] = cov[l][k];
    // Principal axis by power iteration from the widest channel.
    float axis[4] = {};
    int widest = 0;
    for (int k = 1; k < nch; ++k)
        if (cov[k][k] > cov[widest][widest])
            widest = k;
    for (int k = 0; k < nch; ++k)
        axis[k] = cov[widest][k];
    for (int it = 0; it < 4; ++it) {
        float next[4] = {};
        for (int k = 0; k < nch; ++k)
            for (int l = 0; l < nch; ++l)
                next[k] += cov[k][l] * axis[l];
        float len = 0;
        for (int k = 0; k < nch; ++k)
            len += next[k] * next[k];
        // A vanishing product, as with identical pixels, stops the iteration. A flat seed row then
        // leaves the axis at zero, so both endpoints start at the mean.
        if (len < 1e-12f)
            break;
        len = 1.0f / std::sqrt(len);
        for (int k = 0; k < nch; ++k)
            axis[k] = next[k] * len;
    }
    float tmin = 0, tmax = 0;
    for (int i = 0; i < n; ++i) {
        float t = 0;
        for (int k = 0; k < nch; ++k)
            t += (float(px[idx[i]][ch[k]]) - mean[k]) * axis[k];
        tmin = std::min(tmin, t);
        tmax = std::max(tmax, t);
    }
    for (int k = 0; k < nch; ++k) {
        lo[k] = mean[k] + axis[k] * tmin;
        hi[k] = mean[k] + axis[k] * tmax;
    }

    uint32_t best_err = UINT32_MAX;
    uint8_t best_e[4][2] = {};
    uint8_t best_w[16] = {};
    for (int iter = 0; iter < 3; ++iter) {
        uint8_t e[4][2];
        int ulo[4], uhi[4];
        for (int k = 0; k < nch; ++k) {
            // Float endpoints are quantised through the nearest-value table and unquantised again,
            // so the palette uses exactly the levels the decoder will see.
            e[k][0] = q.nearest[range][std::clamp(int(std::lround(lo[k])), 0, 255)];
            e[k][1] = q.nearest[range][std::clamp(int(std::lround(hi[k])), 0, 255)];
            ulo[k] = UastcUnquant(range, e[k][0]);
            uhi[k] = UastcUnquant(range, e[k][1]);
        }
        int pal[32][4];
        for (int j = 0; j < nw; ++j)
            for (int k = 0; k < nch; ++k)
                pal[j][k] = Interp(ulo[k], uhi[k], wt[j]);
        int dir[4], len2 = 0;
        for (int k = 0; k < nch; ++k) {
            dir[k] = uhi[k] - ulo[k];
            len2 += dir[k] * dir[k];
        }
        uint32_t err = 0;
        uint8_t w[16] = {};
        for (int i = 0; i < n; ++i) {
            const int* p = px[idx[i]];
            int j0 = 0, j1 = nw - 1;
            // Equal endpoints make every palette entry the same, so index 0 is taken without a
            // search.
            if (len2 == 0) {
                j1 = 0;
            } else if (wb >= 4) {
                int dot = 0;
                for (int k = 0; k < nch; ++k)
                    dot += (p[ch[k]] - ulo[k]) * dir[k];
                // For 4 or 5 weight bits, the pixel is projected onto the quantised segment to
                // guess a weight, and only that index and its two neighbours are tried. For one
                // channel with ulo 0, uhi 255 and a pixel of 128: dot 32640, len2 65025, w64 =
                // (2088960+32512)/65025 = 32.
                const int w64 = std::clamp((dot * 64 + len2 / 2) / len2, 0, 64);
                const int j = q.weight_index[wb][w64];
                j0 = std::max(0, j - 1);
                j1 = std::min(nw - 1, j + 1);
            }
            uint32_t be = UINT32_MAX;
            int bj = j0;
            for (int j = j0; j <= j1; ++j) {
                uint32_t d = 0;
                for (int k = 0; k < nch; ++k) {
                    const int x = pal[j][k] - p[ch[k]];
                    d += uint32_t(x * x);
                }
                if (d < be) {
                    be = d;
                    bj = j;
                }
            }
            w[idx[i]] = static_cast<uint8_t>(bj);
            err += be;
        }
        if (err < best_err) {
            best_err = err;
            std::memcpy(best_e, e, sizeof(e));
            std::memcpy(best_w, w, sizeof(w));
        }
        if (err == 0 || iter == 2)
            break;
        // Least-squares refit of both endpoints from the chosen weights.
        float a = 0, bb = 0, c = 0, rx[4] = {}, ry[4] = {};
        // Each value p is modelled as (1-t)*lo + t*hi with t = weight/64. Minimising the squared
        // error gives a*lo + bb*hi = rx and bb*lo + c*hi = ry, solved per channel by Cramer's
        // rule.
        for (int i = 0; i < n; ++i) {
            const float t = float(wt[w[idx[i]]]) / 64.0f;
            a += (1 - t) * (1 - t);
            bb += (1 - t) * t;
            c += t * t;
            for (int k = 0; k < nch; ++k) {
                rx[k] += (1 - t) * float(px[idx[i]][ch[k]]);
                ry[k] += t * float(px[idx[i]][ch[k]]);
            }
        }
        const float det = a * c - bb * bb;
        // When every pixel has the same weight, the determinant is zero and the best round so far
        // stands.
        if (std::fabs(det) < 1e-6f)
            break;
        for (int k = 0; k < nch; ++k) {
            lo[k] = (c * rx[k] - bb * ry[k]) / det;
            hi[k] = (a * ry[k] - bb * rx[k]) / det;
        }
    }
    // Only the fitted channels and this plane are written, so the two FitPlane calls of a
    // dual-plane mode fill disjoint parts of the block.
    for (int k = 0; k < nch; ++k) {
        b.endpoints[ep_base + ch[k] * 2] = best_e[k][0];
        b.endpoints[ep_base + ch[k] * 2 + 1] = best_e[k][1];
    }
    for (int i = 0; i < n; ++i)
        b.weights[idx[i]][plane] = best_w[idx[i]];
    return best_err;
}

struct block_input {
    int rgba[16][4];  // source pixels
    int virt[16][4];  // pixels in the endpoint channel order of the mode being tried
};

// Compares all four channels with the source after a full decode. Channels a mode cannot code
// decode to 255 and count against it, for example translucent pixels under an RGB-only mode.
uint32_t BlockError(const block_input& in, const uastc_block& b)
{
    uint8_t dec[64];
    DecodeUastcLogical(b, dec);
    uint32_t err = 0;
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 4; ++c) {
            const int d = int(dec[i * 4 + c]) - in.rgba[i][c];
            err += uint32_t(d * d);
        }
    return err;
}

// Fits a mode with a given partition and plane-1 channel; returns its exact error.
uint32_t TryMode(block_input& in, int mode, int partition, int compsel, uastc_block& b)
{
    const uastc_mode_info& mi = kUastcModes[mode];
    b = uastc_block{};
    b.mode = static_cast<uint8_t>(mode);
    b.partition = static_cast<uint8_t>(partition);
    b.compsel = static_cast<uint8_t>(compsel);
    for (int i = 0; i < 16; ++i) {
        // Luminance/alpha modes are fitted with red in slot 0 and alpha in slot 1, matching the
        // endpoint slots those modes decode from.
        if (mi.channels == kUastcLa) {
            in.virt[i][0] = in.rgba[i][0];
            in.virt[i][1] = in.rgba[i][3];
        } else {
            for (int c = 0; c < 4; ++c)
                in.virt[i][c] = in.rgba[i][c];
        }
    }
    const uint8_t* subsets = UastcSubsets(mode, partition);
    // The endpoint-array channel of plane 1: slot 1 for mode 17, otherwise compsel, and -1 for
    // single-plane modes.
    const int sel = mi.planes == 2 ? (mode == 17 ? 1 : compsel) : -1;
    for (int s = 0; s < mi.subsets; ++s) {
        uint8_t idx[16];
        int n = 0;
        for (int i = 0; i < 16; ++i)
            if (subsets[i] == s)
                idx[n++] = static_cast<uint8_t>(i);
        int ch0[4], n0 = 0;
        for (int c = 0; c < mi.channels; ++c)
            if (c != sel)
                ch0[n0++] = c;
        // Each subset's endpoints start at s*channels*2, the layout DecodeUastcLogical reads.
        // Plane 0 gets every channel except sel, and plane 1 gets sel alone.
        FitPlane(in.virt, idx, n, ch0, n0, mi.weight_bits, mi.range, 0, b, s * mi.channels * 2);
        if (sel >= 0)
            FitPlane(in.virt, idx, n, &sel, 1, mi.weight_bits, mi.range, 1, b, s * mi.channels * 2);
    }
    // Returns the decoded error rather than the sums from FitPlane, so every mode is judged over
    // the same four channels.
    return BlockError(in, b);
}

// Ranks the two-subset patterns of `mode` by the energy left after each
// subset's principal axis; writes the best `count` partition numbers.
int RankPartitions(const block_input& in, int mode, int nch, int count, int* out)
{
    // The score is the residual spread of each subset: the covariance trace minus an estimate of
    // the largest eigenvalue, found by four power-iteration steps from (1,1,1,1). Lower scores are
    // better.
    const int parts = UastcPartitionCount(mode);
    float score[32];
    for (int p = 0; p < parts; ++p) {
        const uint8_t* subsets = UastcSubsets(mode, p);
        float total = 0;
        for (int s = 0; s < 2; ++s) {
            float m[4] = {}, cov[4][4] = {};
            int n = 0;
            for (int i = 0; i < 16; ++i)
                if (subsets[i] == s) {
                    ++n;
                    for (int k = 0; k < nch; ++k)
                        m[k] += float(in.rgba[i][k]);
                }
            if (n == 0)
                continue;
            for (int k = 0; k < nch; ++k)
                m[k] /= float(n);
            for (int i = 0; i < 16; ++i)
                if (subsets[i] == s)
                    for (int k = 0; k < nch; ++k)
                        for (int l = 0; l < nch; ++l)
                            cov[k][l] += (float(in.rgba[i][k]) - m[k]) * (float(in.rgba[i][l]) - m[l]);
            float trace = 0, v[4] = {1, 1, 1, 1};
            for (int k = 0; k < nch; ++k)
                trace += cov[k][k];
            float lambda = 0;
            for (int it = 0; it < 4; ++it) {
                float nv[4] = {};
                for (int k = 0; k < nch; ++k)
                    for (int l = 0; l < nch; ++l)
                        nv[k] += cov[k][l] * v[l];
                float len = 0;
                for (int k = 0; k < nch; ++k)
                    len += nv[k] * nv[k];
                if (len < 1e-12f)
                    break;
                len = std::sqrt(len);
                float vl = 0;
                for (int k = 0; k < nch; ++k)
                    vl += v[k] * v[k];
                lambda = len / std::sqrt(vl);
                for (int k = 0; k < nch; ++k)
                    v[k] = nv[k] / len;
            }
            total += std::max(0.0f, trace - lambda);
        }
        score[p] = total;
    }
    int order[32];
    for (int p = 0; p < parts; ++p)
        order[p] = p;
    count = std::min(count, parts);
    // Ties go to the lower partition number; count is first cut to the table size.
    std::partial_sort(order, order + count, order + parts,
                      [&](int a, int b) { return score[a] < score[b] || (score[a] == score[b] && a < b); });
    std::copy(order, order + count, out);
    return count;
}

// --- Transcoding hints -------------------------------------------------------

int ApplyBias(int v, int d, int limit)
{
    // Moves quantised colour v by d within 0..limit. At 0 it steps up (d -2 gives 3, otherwise
    // v+d+1). At limit it uses v+d-1. Elsewhere it takes v+d, or v-d when v+d leaves the range: v
    // 1 with d -2 gives 3.
    if (v == 0)
        return d == -2 ? 3 : v + d + 1;
    if (v == limit)
        return v + d - 1;
    const int r = v + d;
    return (r < 0 || r > limit) ? v - d : r;
}

// Remembers, per sub-block, the best table and error for each expanded base colour already scored,
// since different diff and bias choices can land on the same base. After 64 entries, new results
// are still used but no longer stored.
struct etc1_sub_cache {
    int key[64];
    uint32_t err[64];
    uint8_t table[64];
    int count = 0;
};

// Best intensity table for one sub-block with a given expanded base colour.
uint32_t EvalSubBlock(const uint8_t* dec, const uint8_t* pix, const int* base, uint8_t& table)
{
    uint32_t best = UINT32_MAX;
    for (int t = 0; t < 8; ++t) {
        int cand[4][3], y[4];
        for (int k = 0; k < 4; ++k) {
            for (int c = 0; c < 3; ++c)
                cand[k][c] = std::clamp(base[c] + kEtc1Modifiers[t][k], 0, 255);
            // The luma weights 54, 183 and 19 sum to 256. The pixel luma below uses twice these
            // weights, so comparing it with y[k]+y[k+1] compares against the midpoint of two
            // adjacent candidates without dividing.
            y[k] = 54 * cand[k][0] + 183 * cand[k][1] + 19 * cand[k][2];
        }
        uint32_t err = 0;
        for (int i = 0; i < 8; ++i) {
            const uint8_t* p = dec + pix[i] * 4;
            const int lum = 108 * p[0] + 366 * p[1] + 38 * p[2];
            // The selector is 3 minus the number of midpoints the pixel lies below. The error is
            // summed over RGB for the candidate chosen by luma, which need not be the candidate
            // nearest in RGB.
            const int k = 3 - ((lum < y[0] + y[1]) + (lum < y[1] + y[2]) + (lum < y[2] + y[3]));
            for (int c = 0; c < 3; ++c) {
                const int d = cand[k][c] - p[c];
                err += uint32_t(d * d);
            }
        }
        if (err < best) {
            best = err;
            table = static_cast<uint8_t>(t);
        }
    }
    return best;
}

// Tries both sub-block splits, both colour modes and, when allowed, all 32 biases. Each
// sub-block's base is the quantised average of its decoded pixels, and EvalSubBlock picks its
// table. The combination with the lowest total error fills the block's ETC1 hint fields.
void ChooseEtc1Hints(const uint8_t* dec, int effort, uastc_block& b)
{
    const uastc_mode_info& mi = kUastcModes[b.mode];
    uint32_t best = UINT32_MAX;
    for (int flip = 0; flip < 2; ++flip) {
        uint8_t pix[2][8];
        int cnt[2] = {0, 0};
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // Flip 0 splits the block into left and right halves, and flip 1 into top and
                // bottom halves.
                const int s = flip ? (y >= 2) : (x >= 2);
                pix[s][cnt[s]++] = static_cast<uint8_t>(y * 4 + x);
            }
        int sum[2][3] = {};
        for (int s = 0; s < 2; ++s)
            for (int i = 0; i < 8; ++i)
                for (int c = 0; c < 3; ++c)
                    sum[s][c] += dec[pix[s][i] * 4 + c];
        etc1_sub_cache cache[2];
        // Differential mode is tried first, so it is kept on equal error.
        for (int diff = 1; diff >= 0; --diff) {
            const int limit = diff ? 31 : 15;
            int q[2][3];
            for (int s = 0; s < 2; ++s)
                for (int c = 0; c < 3; ++c)
                    q[s][c] = (sum[s][c] * limit + 1020) / 2040;
            const int nbias = (mi.has_bias && effort >= 4) ? 32 : 1;
            for (int bi = 0; bi < nbias; ++bi) {
                // Biases start at kUastcNoBias and wrap modulo 32, so the unbiased result is
                // scored first and wins ties.
                const int bias = nbias == 1 ? kUastcNoBias : (bi + kUastcNoBias) % 32;  // 13 first
                int qa[2][3];
                for (int s = 0; s < 2; ++s)
                    for (int c = 0; c < 3; ++c)
                        qa[s][c] = (!mi.has_bias || bias == kUastcNoBias)
                                       ? q[s][c]
                                       : ApplyBias(q[s][c], kUastcEtc1Bias[bias][s][c], limit);
                int base[2][3];
                for (int c = 0; c < 3; ++c) {
                    if (diff) {
                        const int c0 = qa[0][c];
                        // The second colour is coded as a delta of -4..3 from the first, so it is
                        // clamped to that reach before expansion.
                        const int c1 = c0 + std::clamp(qa[1][c] - c0, -4, 3);
                        base[0][c] = (c0 << 3) | (c0 >> 2);
                        base[1][c] = (c1 << 3) | (c1 >> 2);
                    } else {
                        base[0][c] = qa[0][c] * 17;
                        base[1][c] = qa[1][c] * 17;
                    }
                }
                uint32_t total = 0;
                uint8_t tables[2];
                for (int s = 0; s < 2; ++s) {
                    const int key = (base[s][0] << 16) | (base[s][1] << 8) | base[s][2];
                    etc1_sub_cache& cc = cache[s];
                    int hit = -1;
                    for (int k = 0; k < cc.count; ++k)
                        if (cc.key[k] == key)
                            hit = k;
                    if (hit < 0) {
                        uint8_t t = 0;
                        const uint32_t e = EvalSubBlock(dec, pix[s], base[s], t);
                        if (cc.count < 64) {
                            hit = cc.count++;
                            cc.key[hit] = key;
                            cc.err[hit] = e;
                            cc.table[hit] = t;
                        }
                        total += e;
                        tables[s] = t;
                    } else {
                        total += cc.err[hit];
                        tables[s] = cc.table[hit];
                    }
                }
                if (total < best) {
                    best = total;
                    b.etc1_flip = static_cast<uint8_t>(flip);
                    b.etc1_diff = static_cast<uint8_t>(diff);
                    b.etc1_inten0 = tables[0];
                    b.etc1_inten1 = tables[1];
                    b.etc1_bias = static_cast<uint8_t>(mi.has_bias ? bias : kUastcNoBias);
                }
            }
        }
    }
}

// For each of the 16 EAC tables, estimates the base and multiplier that put modifiers 3 and 7 on
// the alpha minimum and maximum. It then scores multipliers near that estimate (all of 1..15 at
// effort 4 and up) by each pixel's nearest table value. Only the table and the multiplier go into
// the hint.
uint8_t ChooseEtc2AlphaHint(const uint8_t* dec, int effort)
{
    int amin = 255, amax = 0;
    for (int i = 0; i < 16; ++i) {
        amin = std::min<int>(amin, dec[i * 4 + 3]);
        amax = std::max<int>(amax, dec[i * 4 + 3]);
    }
    // Flat alpha needs no search and gets the value UnpackUastcBlock assumes when a mode has no
    // ETC2 field.
    if (amin == amax)
        return 0x1D;
    uint32_t best = UINT32_MAX;
    uint8_t hint = 0x1D;
    for (int t = 0; t < 16; ++t) {
        const int m3 = kEacModifiers[t][3], m7 = kEacModifiers[t][7];
        const int span = m7 - m3;
        // Solving base + m3*mult = amin and base + m7*mult = amax gives mult = range/span and base
        // = amin - m3*mult.
        const int base = static_cast<int>(std::lround(amin + double(amax - amin) * double(-m3) / double(span)));
        const int est = std::clamp(int(std::lround(double(amax - amin) / double(span))), 1, 15);
        const int lo = effort >= 4 ? 1 : std::max(1, est - 1);
        const int hi = effort >= 4 ? 15 : std::min(15, est + 1);
        for (int mult = lo; mult <= hi; ++mult) {
            int vals[8];
            for (int k = 0; k < 8; ++k)
                vals[k] = std::clamp(base + kEacModifiers[t][k] * mult, 0, 255);
            uint32_t err = 0;
            for (int i = 0; i < 16; ++i) {
                int bd = 1 << 30;
                for (int k = 0; k < 8; ++k) {
                    const int d = vals[k] - dec[i * 4 + 3];
                    bd = std::min(bd, d * d);
                }
                err += uint32_t(bd);
            }
            if (err < best) {
                best = err;
                hint = static_cast<uint8_t>(t | (mult << 4));
            }
        }
    }
    return hint;
}

// Adds the tabled per-channel errors of R, G and B for every diff, table and selector, and takes
// the per-channel colours from the same tables. Diff 1 is tried first and keeps ties.
void ChooseSolidHints(uastc_block& b)
{
    const quant_tables& q = Tables();
    uint32_t best = UINT32_MAX;
    for (int diff = 1; diff >= 0; --diff)
        for (int t = 0; t < 8; ++t)
            for (int sel = 0; sel < 4; ++sel) {
                uint32_t err = 0;
                for (int c = 0; c < 3; ++c)
                    err += q.solid_err[diff][t][sel][b.solid[c]];
                if (err < best) {
                    best = err;
                    b.solid_diff = static_cast<uint8_t>(diff);
                    b.solid_inten = static_cast<uint8_t>(t);
                    b.solid_sel = static_cast<uint8_t>(sel);
                    for (int c = 0; c < 3; ++c)
                        b.solid_etc1[c] = q.solid_c[diff][t][sel][b.solid[c]];
                }
            }
}

// The channel that follows the others least: the one to give its own weight
// plane. Judged by the correlation of each channel with the other two.
int GuessPlaneChannel(const block_input& in, int nch)
{
    // Works on the first nch channels in RGBA order, so the result is an output channel index that
    // can be used as compsel.
    double m[4] = {}, cov[4][4] = {};
    for (int i = 0; i < 16; ++i)
        for (int k = 0; k < nch; ++k)
            m[k] += in.rgba[i][k];
    for (int k = 0; k < nch; ++k)
        m[k] /= 16.0;
    for (int i = 0; i < 16; ++i)
        for (int k = 0; k < nch; ++k)
            for (int l = 0; l < nch; ++l)
                cov[k][l] += (in.rgba[i][k] - m[k]) * (in.rgba[i][l] - m[l]);
    int best = 0;
    // Starts above any possible score, which is at most 1. Channel 0 is therefore taken when every
    // channel scores 1, and later channels replace it only with a strictly lower score.
    double best_score = 2.0;
    for (int c = 0; c < nch; ++c) {
        // Largest squared correlation with another channel; a flat channel
        // counts as fully correlated (it needs no plane of its own).
        double score = 0;
        for (int o = 0; o < nch; ++o) {
            if (o == c)
                continue;
            const double d = cov[c][c] * cov[o][o];
            // The squared correlation is cov_co^2 / (var_c*var_o). For example, blue equal to red
            // in every pixel scores 1 against red.
            score = std::max(score, d > 1e-9 ? cov[c][o] * cov[c][o] / d : 1.0);
        }
        if (score < best_score) {
            best_score = score;
            best = c;
        }
    }
    return best;
}

}  // namespace

void EncodeUastcBlock(const uint8_t* rgba, int effort, uint8_t* out)
{
    effort = std::clamp(effort, 0, kUastcMaxEffort);
    block_input in;
    bool solid = true, opaque = true, grey = true;
    for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < 4; ++c) {
            in.rgba[i][c] = rgba[i * 4 + c];
            if (rgba[i * 4 + c] != rgba[c])
                solid = false;
        }
        if (rgba[i * 4 + 3] != 255)
            opaque = false;
        if (rgba[i * 4] != rgba[i * 4 + 1] || rgba[i * 4] != rgba[i * 4 + 2])
            grey = false;
    }
    uastc_block best;
    if (solid) {
        best.mode = kUastcSolidMode;
        std::copy(rgba, rgba + 4, best.solid);
        ChooseSolidHints(best);
        PackUastcBlock(best, out);
        return;
    }
    uint32_t best_err = UINT32_MAX;
    uastc_block cand;
    // Keeps the first candidate on equal error, so the order of the calls below sets their
    // priority.
    auto consider = [&](int mode, int part, int sel) {
        const uint32_t e = TryMode(in, mode, part, sel, cand);
        if (e < best_err) {
            best_err = e;
            best = cand;
        }
    };
    // Photographs rarely keep their channels on one line inside a block, so
    // the dual-plane modes come first with the plane given to the channel
    // that follows the others least; the other modes are tried only where
    // that leaves a visible error (RMS above about 3 per channel), or at the
    // higher efforts.
    const uint32_t retry_threshold = effort >= 3 ? 0 : 16 * 4 * 9;
    // Number of ranked partitions tried per pattern table: 2 at effort 2 and 4 above that. At
    // effort 0 no partitioned modes are tried, and at effort 1 only one partition is.
    const int nparts = effort <= 1 ? 1 : effort == 2 ? 2 : 4;
    int parts[4];
    if (opaque) {
        const int guess = GuessPlaneChannel(in, 3);
        consider(6, 0, guess);
        // The threshold of 576 is 64 samples at a squared error of 9 each. At effort 3 and up it
        // is 0, so any error at all sends the search on.
        if (best_err > retry_threshold) {
            consider(0, 0, 0);
            if (effort >= 2) {
                consider(18, 0, 0);
                for (int s = 0; s < 3; ++s)
                    if (s != guess)
                        consider(6, 0, s);
            }
            if (effort >= 3)
                consider(5, 0, 0);
            // Modes 4 and 2 use the same two-subset table (only mode 7 has its own), so one
            // ranking serves both.
            int n = effort >= 1 ? RankPartitions(in, 2, 3, nparts, parts) : 0;
            for (int k = 0; k < n; ++k) {
                consider(4, parts[k], 0);
                if (effort >= 2)
                    consider(2, parts[k], 0);
            }
            if (effort >= 3) {
                n = RankPartitions(in, 7, 3, 2, parts);
                for (int k = 0; k < n; ++k)
                    consider(7, parts[k], 0);
            }
        }
    } else {
        const int guess = GuessPlaneChannel(in, 4);
        if (grey) {
            consider(17, 0, 0);
            consider(15, 0, 0);
        }
        consider(11, 0, guess);
        if (best_err > retry_threshold) {
            consider(10, 0, 0);
            consider(12, 0, 0);
            consider(14, 0, 0);
            if (effort >= 2) {
                consider(13, 0, guess);
                for (int s = 0; s < 4; ++s)
                    if (s != guess)
                        consider(11, 0, s);
            }
            const int n = effort >= 1 ? RankPartitions(in, 9, 4, nparts, parts) : 0;
            for (int k = 0; k < n; ++k) {
                consider(9, parts[k], 0);
                if (grey)
                    consider(16, parts[k], 0);
            }
        }
    }
    // Must come before packing, which stores anchor weights with one bit less. The decode follows
    // so that the hints are fitted to the block's final pixels.
    NormaliseUastcAnchors(best);
    uint8_t dec[64];
    DecodeUastcLogical(best, dec);
    ChooseEtc1Hints(dec, effort, best);
    if (kUastcModes[best.mode].has_etc2)
        best.etc2_hint = ChooseEtc2AlphaHint(dec, effort);
    PackUastcBlock(best, out);
}

// Splits the image into 4x4 blocks, padding partial edge blocks by repeating the last column and
// row, and encodes them in bands of kBandBlockRows block rows through run. A width or height of
// zero gives no blocks and an empty output.
void EncodeUastcImage(const uint8_t* rgba, uint32_t width, uint32_t height, int effort, std::vector<uint8_t>& out,
                      const RunTasks& run)
{
    const uint32_t bx = (width + 3) / 4, by = (height + 3) / 4;
    out.assign(size_t(bx) * by * kBlockBytes, 0);
    // Blocks are independent: each band of block rows writes its own bytes.
    ForPieces(run, by, kBandBlockRows, [&](size_t first, size_t last) {
        // Scratch space belongs to each band, so bands running at once share only their read-only
        // input and disjoint output ranges.
        uint8_t px[64];
        for (size_t y = first; y < last; ++y)
            for (uint32_t x = 0; x < bx; ++x) {
                for (uint32_t j = 0; j < 4; ++j)
                    for (uint32_t i = 0; i < 4; ++i) {
                        // With width 5, block column 1 covers x 4..7, and all four columns read
                        // from x 4.
                        const uint32_t sx = std::min(x * 4 + i, width - 1);
                        const uint32_t sy = std::min(uint32_t(y) * 4 + j, height - 1);
                        std::memcpy(px + (j * 4 + i) * 4, rgba + (size_t(sy) * width + sx) * 4, 4);
                    }
                EncodeUastcBlock(px, effort, out.data() + (y * bx + x) * kBlockBytes);
            }
    });
}

}  // namespace qzbasis
