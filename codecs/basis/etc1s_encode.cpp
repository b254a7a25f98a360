/*
 * Turns RGBA levels into ETC1S data: every 4x4 block is gathered into a colour pool and, with
 * alpha, an alpha pool. Each pool is clustered into a shared endpoint codebook and selector
 * codebook, then refined by alternately refitting entries and moving blocks between nearby
 * entries. Each slice's block indices become tokens. Endpoints use neighbour prediction or a
 * delta, and selectors use a move-to-front history or runs. The token counts of all slices build
 * one set of Huffman codes, which then write every slice. The codebooks are written as delta-coded
 * sections, and each slice gets a CRC over the ETC1 blocks it decodes to.
 */
#include "codecs/basis/etc1s_encode.h"

#include "codecs/basis/basis_crc.h"
#include "codecs/basis/basis_format.h"
#include "codecs/basis/basis_result.h"
#include "codecs/basis/etc1s_cluster.h"
#include "codecs/basis/etc1s_decode.h"
#include "codecs/basis/etc1s_huffman.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace qzbasis {
namespace {

// Widens a 5-bit component to 8 bits by copying its top bits into the low ones, so 0 maps to 0 and
// 31 maps to 255; 16 gives 128|4 = 132.
inline int Expand5(int c)
{
    return (c << 3) | (c >> 2);
}

// Rounds of moving blocks to better neighbouring codebook entries, and how
// far (in tree order) they look; tuned on photographs for quality per second.
constexpr int kReassignRounds = 1;
constexpr int kReassignWindow = 8;
// Work per task when the stages run on the caller's threads.
constexpr size_t kEntriesPerTask = 64;
constexpr size_t kBlocksPerTask = 1024;

// One 4x4 block's pixels (RGB; alpha blocks carry A in all three).
struct block_px {
    // Pixel index is row*4 + column, filled that way in EncodeEtc1s and read that way by every
    // fit.
    uint8_t p[16][3];
};

// Error of the best selector for every pixel, with the selectors chosen.
uint32_t EvalEndpoint(const block_px& b, const int* base, int table, uint8_t* sel)
{
    // The four colours the endpoint can draw, one per selector, each channel clamped to 0..255.
    int cand[4][3];
    for (int s = 0; s < 4; ++s)
        for (int c = 0; c < 3; ++c)
            cand[s][c] = std::clamp(base[c] + kEtc1Modifiers[table][s], 0, 255);
    uint32_t err = 0;
    for (int i = 0; i < 16; ++i) {
        uint32_t best = UINT32_MAX;
        int bs = 0;
        for (int s = 0; s < 4; ++s) {
            uint32_t e = 0;
            for (int c = 0; c < 3; ++c) {
                const int d = cand[s][c] - b.p[i][c];
                e += uint32_t(d * d);
            }
            // Strict comparison: on a tie the lower selector index wins.
            if (e < best) {
                best = e;
                bs = s;
            }
        }
        // sel may be null when only the error is wanted.
        if (sel)
            sel[i] = static_cast<uint8_t>(bs);
        err += best;
    }
    return err;
}

// Best endpoint for a set of blocks sharing it: base from the mean, every
// table tried, then the base refitted to the chosen selectors.
etc1s_endpoint FitEndpoint(const std::vector<const block_px*>& blocks, uint64_t* err_out)
{
    double sum[3] = {};
    for (const block_px* b : blocks)
        for (int i = 0; i < 16; ++i)
            for (int c = 0; c < 3; ++c)
                sum[c] += b->p[i][c];
    const double n = double(blocks.size()) * 16.0;
    int base5[3];
    for (int c = 0; c < 3; ++c)
        base5[c] = std::clamp(int(std::lround(sum[c] / n * 31.0 / 255.0)), 0, 31);
    etc1s_endpoint best{};
    uint64_t best_err = UINT64_MAX;
    std::vector<uint8_t> sel(blocks.size() * 16);
    // Stops summing once the running error reaches the best so far, so losing candidates cost
    // less; only a strictly smaller total replaces best.
    auto try_endpoint = [&](const int* b5, int t, bool keep_sel) {
        const int base[3] = {Expand5(b5[0]), Expand5(b5[1]), Expand5(b5[2])};
        uint64_t err = 0;
        for (size_t k = 0; k < blocks.size() && err < best_err; ++k)
            err += EvalEndpoint(*blocks[k], base, t, keep_sel ? &sel[k * 16] : nullptr);
        if (err < best_err) {
            best_err = err;
            best = {uint8_t(b5[0]), uint8_t(b5[1]), uint8_t(b5[2]), uint8_t(t)};
            return true;
        }
        return false;
    };
    // With the base fixed at the mean, every one of the 8 tables is tried and the best kept.
    for (int t = 0; t < 8; ++t)
        try_endpoint(base5, t, false);
    // Refit: with the selectors fixed, the best base is the mean of the
    // pixels minus their modifiers.
    for (int round = 0; round < 2; ++round) {
        const int b5[3] = {best.r, best.g, best.b};
        // Re-evaluates the current best only to record its selectors in sel; its error cannot fall
        // below best_err, so best stays as it is.
        try_endpoint(b5, best.table, true);
        double acc[3] = {};
        for (size_t k = 0; k < blocks.size(); ++k)
            for (int i = 0; i < 16; ++i)
                for (int c = 0; c < 3; ++c)
                    acc[c] += blocks[k]->p[i][c] - kEtc1Modifiers[best.table][sel[k * 16 + i]];
        int nb[3];
        for (int c = 0; c < 3; ++c)
            nb[c] = std::clamp(int(std::lround(acc[c] / n * 31.0 / 255.0)), 0, 31);
        bool improved = false;
        // Only the current table and its two neighbours are tried for the refitted base.
        for (int t = std::max(0, best.table - 1); t <= std::min(7, best.table + 1); ++t)
            improved |= try_endpoint(nb, t, false);
        // At most two refit rounds; a round that finds nothing better ends the loop early.
        if (!improved)
            break;
    }
    if (err_out)
        *err_out = best_err;
    return best;
}

// Codebooks for one pool of blocks (colour or alpha).
struct pool_result {
    // Entries of this pool, indexed by block_endpoint.
    std::vector<etc1s_endpoint> endpoints;
    // Each entry packs 16 two-bit selectors: byte i/4 is a pixel row, and pixel i%4 sits at bits
    // 2*(i%4).
    std::vector<std::array<uint8_t, 4>> selectors;
    // block_endpoint and block_selector hold one index per block of the pool, in pool order.
    std::vector<uint32_t> block_endpoint;  // per block
    std::vector<uint32_t> block_selector;
};

// Error of a block drawn with an endpoint and a selector entry.
uint32_t BlockError(const block_px& b, const etc1s_endpoint& ep, const std::array<uint8_t, 4>& sel)
{
    const int base[3] = {Expand5(ep.r), Expand5(ep.g), Expand5(ep.b)};
    uint32_t err = 0;
    for (int i = 0; i < 16; ++i) {
        // Unpacks this pixel's selector from the packed entry and looks up its modifier in the
        // endpoint's table.
        const int m = kEtc1Modifiers[ep.table][(sel[size_t(i / 4)] >> (2 * (i % 4))) & 3];
        for (int c = 0; c < 3; ++c) {
            const int d = std::clamp(base[c] + m, 0, 255) - b.p[i][c];
            err += uint32_t(d * d);
        }
    }
    return err;
}

// Each selector entry: per pixel, the selector with the least error over
// every block that uses the entry (pixels are independent here).
void FitSelectorEntries(const std::vector<block_px>& blocks, pool_result& out, const RunTasks& run)
{
    const size_t n = blocks.size();
    const size_t ns = out.selectors.size();
    // Blocks grouped by selector entry, in block order: each entry's sums
    // are then made by one task.
    std::vector<uint32_t> first(ns + 1, 0), order(n);
    // Counting sort: first[s+1] counts entry s, and the prefix sum below turns first into start
    // offsets, so the blocks of entry s are order[first[s]..first[s+1]).
    for (size_t k = 0; k < n; ++k)
        ++first[out.block_selector[k] + 1];
    for (size_t s = 0; s < ns; ++s)
        first[s + 1] += first[s];
    {
        // fill is a write cursor per entry, starting at each entry's offset.
        std::vector<uint32_t> fill(first.begin(), first.end() - 1);
        for (size_t k = 0; k < n; ++k)
            order[fill[out.block_selector[k]]++] = uint32_t(k);
    }
    // Each task owns a disjoint range of entries, so tasks read the shared block data and write
    // only their own entries.
    ForPieces(run, ns, kEntriesPerTask, [&](size_t begin, size_t end) {
        std::array<uint64_t, 64> c;
        for (size_t s = begin; s < end; ++s) {
            if (first[s] == first[s + 1])
                continue;  // keep unused entries as they are
            c.fill(0);
            for (uint32_t j = first[s]; j < first[s + 1]; ++j) {
                const size_t k = order[j];
                const etc1s_endpoint& ep = out.endpoints[out.block_endpoint[k]];
                const int base[3] = {Expand5(ep.r), Expand5(ep.g), Expand5(ep.b)};
                for (int i = 0; i < 16; ++i)
                    for (int v = 0; v < 4; ++v) {
                        uint32_t e = 0;
                        for (int ch = 0; ch < 3; ++ch) {
                            const int d =
                                std::clamp(base[ch] + kEtc1Modifiers[ep.table][v], 0, 255) - blocks[k].p[i][ch];
                            e += uint32_t(d * d);
                        }
                        // c[i*4+v] holds the total error of pixel i drawn with selector v, summed
                        // over the entry's blocks under each block's own endpoint.
                        c[size_t(i * 4 + v)] += e;
                    }
            }
            out.selectors[s] = {0, 0, 0, 0};
            for (int i = 0; i < 16; ++i) {
                int best = 0;
                for (int v = 1; v < 4; ++v)
                    if (c[size_t(i * 4 + v)] < c[size_t(i * 4 + best)])
                        best = v;
                // Per pixel, the selector with the least summed error is packed; ties keep the
                // lower index.
                out.selectors[s][size_t(i / 4)] |= static_cast<uint8_t>(best << (2 * (i % 4)));
            }
        }
    });
}

// Refits each endpoint to the selectors its blocks use: for every table the
// best base is the mean of the pixels minus their modifiers.
void RefitEndpoints(const std::vector<block_px>& blocks, pool_result& out, const RunTasks& run)
{
    const size_t ne = out.endpoints.size();
    // Built on one thread before the tasks run, so the tasks only read it.
    std::vector<std::vector<uint32_t>> member_ids(ne);
    for (size_t k = 0; k < blocks.size(); ++k)
        member_ids[out.block_endpoint[k]].push_back(uint32_t(k));
    ForPieces(run, ne, kEntriesPerTask, [&](size_t begin, size_t end) {
        for (size_t e = begin; e < end; ++e) {
            const auto& ids = member_ids[e];
            if (ids.empty())
                continue;
            uint64_t best_err = UINT64_MAX;
            etc1s_endpoint best = out.endpoints[e];
            // Each table is tried with selectors held fixed, and the table with the least total
            // error over the entry's blocks is kept.
            for (int t = 0; t < 8; ++t) {
                double acc[3] = {};
                for (uint32_t k : ids)
                    for (int i = 0; i < 16; ++i) {
                        const int s = (out.selectors[out.block_selector[k]][size_t(i / 4)] >> (2 * (i % 4))) & 3;
                        for (int c = 0; c < 3; ++c)
                            acc[c] += blocks[k].p[i][c] - kEtc1Modifiers[t][s];
                    }
                etc1s_endpoint cand{};
                uint8_t* comp[3] = {&cand.r, &cand.g, &cand.b};
                for (int c = 0; c < 3; ++c)
                    *comp[c] =
                        uint8_t(std::clamp(int(std::lround(acc[c] / (16.0 * ids.size()) * 31.0 / 255.0)), 0, 31));
                cand.table = uint8_t(t);
                uint64_t err = 0;
                for (uint32_t k : ids)
                    err += BlockError(blocks[k], cand, out.selectors[out.block_selector[k]]);
                if (err < best_err) {
                    best_err = err;
                    best = cand;
                }
            }
            out.endpoints[e] = best;
        }
    });
}

// Lets every block move to a nearby entry (in tree order, so a similar
// one) when that draws it better; the clustering alone judged blocks by
// features, not by their decoded error.
void ReassignBlocks(const std::vector<block_px>& blocks, int window, pool_result& out, const RunTasks& run)
{
    const int ne = int(out.endpoints.size()), ns = int(out.selectors.size());
    // Each block reads the shared entries and writes only its own choice.
    ForPieces(run, blocks.size(), kBlocksPerTask, [&](size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k) {
            const int e0 = int(out.block_endpoint[k]);
            int s_best = int(out.block_selector[k]);
            uint32_t best = BlockError(blocks[k], out.endpoints[size_t(e0)], out.selectors[size_t(s_best)]);
            // First the selector entry is searched within window of its index, under the block's
            // current endpoint.
            for (int s = std::max(0, s_best - window); s <= std::min(ns - 1, int(out.block_selector[k]) + window);
                 ++s) {
                const uint32_t err = BlockError(blocks[k], out.endpoints[size_t(e0)], out.selectors[size_t(s)]);
                if (err < best) {
                    best = err;
                    s_best = s;
                }
            }
            out.block_selector[k] = uint32_t(s_best);
            int e_best = e0;
            // Then the endpoint is searched within window, under the selector just chosen. A move
            // happens only on strictly smaller error, so a block never gets worse.
            for (int e = std::max(0, e0 - window); e <= std::min(ne - 1, e0 + window); ++e) {
                const uint32_t err = BlockError(blocks[k], out.endpoints[size_t(e)], out.selectors[size_t(s_best)]);
                if (err < best) {
                    best = err;
                    e_best = e;
                }
            }
            out.block_endpoint[k] = uint32_t(e_best);
        }
    });
}

// Runs the four stages in order: cluster endpoints by block features and fit them, pick per-block
// selectors under those endpoints and cluster them, fit selector entries and refit endpoints, then
// reassign blocks and refit. Each stage reads the indices and entries the previous one left in
// out.
void BuildPool(const std::vector<block_px>& blocks, uint32_t max_endpoints, uint32_t max_selectors, pool_result& out,
               const RunTasks& run)
{
    const size_t n = blocks.size();
    // 1. Endpoint clusters from each block's mean colour and spread.
    std::vector<float> feat(n * 4);
    ForPieces(run, n, kBlocksPerTask, [&](size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k) {
            double m[3] = {}, l2 = 0, l1 = 0;
            for (int i = 0; i < 16; ++i) {
                // Luma with the usual 0.299/0.587/0.114 weights, used only for the spread feature.
                const double y = 0.299 * blocks[k].p[i][0] + 0.587 * blocks[k].p[i][1] + 0.114 * blocks[k].p[i][2];
                l1 += y;
                l2 += y * y;
                for (int c = 0; c < 3; ++c)
                    m[c] += blocks[k].p[i][c];
            }
            const double var = std::max(0.0, l2 / 16.0 - (l1 / 16.0) * (l1 / 16.0));
            for (int c = 0; c < 3; ++c)
                feat[k * 4 + c] = float(m[c] / 16.0);
            // The features are the mean RGB plus 1.5 times the luma standard deviation, so flat
            // and busy blocks of the same mean colour tend to fall into different clusters.
            feat[k * 4 + 3] = float(std::sqrt(var) * 1.5);
        }
    });
    uint32_t ne = 0;
    // TreeCluster returns a cluster index per block and sets ne to the number of clusters.
    out.block_endpoint = TreeCluster(feat, 4, max_endpoints, ne, run);
    std::vector<std::vector<const block_px*>> members(ne);
    for (size_t k = 0; k < n; ++k)
        members[out.block_endpoint[k]].push_back(&blocks[k]);
    out.endpoints.resize(ne);
    ForPieces(run, ne, kEntriesPerTask, [&](size_t begin, size_t end) {
        for (size_t e = begin; e < end; ++e)
            out.endpoints[e] = FitEndpoint(members[e], nullptr);
    });

    // 2. Each block's selectors under its endpoint, then selector clusters.
    std::vector<uint8_t> sel(n * 16);
    std::vector<float> sfeat(n * 16);
    ForPieces(run, n, kBlocksPerTask, [&](size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k) {
            const etc1s_endpoint& ep = out.endpoints[out.block_endpoint[k]];
            const int base[3] = {Expand5(ep.r), Expand5(ep.g), Expand5(ep.b)};
            EvalEndpoint(blocks[k], base, ep.table, &sel[k * 16]);
            // Selector feature per pixel: its modifier divided by the table's selector-3 modifier
            // and scaled by 3, so blocks under different tables compare on one scale.
            for (int i = 0; i < 16; ++i)
                sfeat[k * 16 + i] =
                    float(kEtc1Modifiers[ep.table][sel[k * 16 + i]]) / float(kEtc1Modifiers[ep.table][3]) * 3.0f;
        }
    });
    uint32_t ns = 0;
    out.block_selector = TreeCluster(sfeat, 16, max_selectors, ns, run);
    out.selectors.assign(ns, {0, 0, 0, 0});
    // FitSelectorEntries needs block_selector and the endpoints; RefitEndpoints then needs the
    // fitted selector entries, so this order must hold.
    FitSelectorEntries(blocks, out, run);
    RefitEndpoints(blocks, out, run);
    for (int round = 0; round < kReassignRounds; ++round) {
        ReassignBlocks(blocks, kReassignWindow, out, run);
        FitSelectorEntries(blocks, out, run);
        RefitEndpoints(blocks, out, run);
    }
}

// --- Slice coding ---------------------------------------------------------

enum token_kind : uint8_t { kTokPredictor, kTokEndpoint, kTokSelector, kTokRun, kTokVlc4, kTokVlc7 };
// kind is a token_kind; value is a Huffman symbol or, for the Vlc kinds, a raw number.
struct token {
    uint8_t kind;
    uint32_t value;
};

// Block grid of one slice with one global endpoint and selector index per block, in raster order.
struct slice_plan {
    uint32_t bx = 0, by = 0;
    std::vector<uint32_t> endpoint;  // per block
    std::vector<uint32_t> selector;
};

// Emits one slice's tokens in decoder order. Before every even-row, even-column block comes the
// predictor token of its 2x2 group. Each block then emits an endpoint token only when it cannot
// copy an already-coded neighbour, and then its selector token, unless an earlier run covers it.
void TokeniseSlice(const slice_plan& sp, uint32_t ne, uint32_t ns, std::vector<token>& toks)
{
    const uint32_t bx = sp.bx, by = sp.by;
    auto E = [&](uint32_t x, uint32_t y) { return sp.endpoint[size_t(y) * bx + x]; };
    std::vector<uint8_t> pred(size_t(bx) * by);
    for (uint32_t y = 0; y < by; ++y)
        for (uint32_t x = 0; x < bx; ++x) {
            const uint32_t e = E(x, y);
            // Predictor codes: 0 copies the left block, 1 the one above, 2 the up-left one, and 3
            // means the endpoint is coded explicitly.
            uint8_t p = 3;
            if (x > 0 && E(x - 1, y) == e)
                p = 0;
            else if (y > 0 && E(x, y - 1) == e)
                p = 1;
            else if (x > 0 && y > 0 && E(x - 1, y - 1) == e)
                p = 2;
            pred[size_t(y) * bx + x] = p;
        }
    // 2x2 groups round up, so odd widths or heights get half-empty groups.
    const uint32_t gw = (bx + 1) / 2, gh = (by + 1) / 2;
    std::vector<uint32_t> groups(size_t(gw) * gh);
    for (uint32_t gy = 0; gy < gh; ++gy)
        for (uint32_t gx = 0; gx < gw; ++gx) {
            uint32_t g = 0;
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t x = gx * 2 + (k & 1), y = gy * 2 + (k >> 1);
                // Positions outside the slice count as code 3, so a group's byte is always fully
                // defined; the four 2-bit codes go in raster order within the group.
                const uint32_t p = (x < bx && y < by) ? pred[size_t(y) * bx + x] : 3;
                g |= p << (2 * k);
            }
            groups[size_t(gy) * gw + gx] = g;
        }
    // Group tokens: -1 none (inside a run), else symbol (256 = run start).
    std::vector<int32_t> gtok(groups.size(), -1);
    std::vector<uint32_t> grun(groups.size(), 0);
    // last_p is the last literally coded group. Three or more groups equal to it become one repeat
    // token; e.g. A A A A B with last_p = A after the first gives A, then repeat with 0, then B.
    uint32_t last_p = 0;
    for (size_t i = 0; i < groups.size();) {
        if (groups[i] == last_p) {
            size_t r = 1;
            while (i + r < groups.size() && groups[i + r] == last_p)
                ++r;
            if (r >= 3) {
                gtok[i] = int32_t(kEtc1sPredRepeat);
                grun[i] = uint32_t(r - 3);
                i += r;
                continue;
            }
        }
        gtok[i] = int32_t(groups[i]);
        last_p = groups[i];
        ++i;
    }

    // Selector history: slot 0 is checked for runs and the other slots are coded by position. Hits
    // move halfway toward the front, and misses fill the upper half in turn.
    const uint32_t h = kEtc1sHistorySize;
    std::vector<uint32_t> hist(h, 0);
    uint32_t ins = h / 2, run = 0, prev_e = 0;
    const size_t total = size_t(bx) * by;
    for (uint32_t y = 0; y < by; ++y)
        for (uint32_t x = 0; x < bx; ++x) {
            const size_t bi = size_t(y) * bx + x;
            if ((x & 1) == 0 && (y & 1) == 0) {
                const size_t gi = size_t(y / 2) * gw + x / 2;
                if (gtok[gi] >= 0) {
                    toks.push_back({kTokPredictor, uint32_t(gtok[gi])});
                    if (uint32_t(gtok[gi]) == kEtc1sPredRepeat)
                        toks.push_back({kTokVlc4, grun[gi]});
                }
            }
            const uint32_t e = sp.endpoint[bi];
            if (pred[bi] == 3)
                toks.push_back({kTokEndpoint, (e + ne - prev_e) % ne});
            prev_e = e;

            const uint32_t s = sp.selector[bi];
            // Blocks covered by a run still emit predictor and endpoint tokens above; only their
            // selector is skipped.
            if (run > 0) {
                --run;
                continue;
            }
            uint32_t k = 0;
            while (k < h && hist[k] != s)
                ++k;
            if (k == 0) {
                size_t r = 1;
                // A run may cross row ends; it extends in raster order up to the end of the slice.
                while (bi + r < total && sp.selector[bi + r] == s)
                    ++r;
                if (r >= kEtc1sMinRun) {
                    // Symbols are laid out as 0..ns-1 literal entries, ns+k history slot k, and
                    // ns+h run start, which is why hs has ns+h+1 symbols.
                    toks.push_back({kTokSelector, ns + h});
                    const uint32_t len = uint32_t(r - kEtc1sMinRun);
                    // Short lengths are one run symbol; longer ones use the escape symbol followed
                    // by the length as a 7-bit VLC.
                    if (len < kEtc1sRunEscape) {
                        toks.push_back({kTokRun, len});
                    } else {
                        toks.push_back({kTokRun, kEtc1sRunEscape});
                        toks.push_back({kTokVlc7, len});
                    }
                    // The current block is coded by the run itself, so r-1 further blocks are
                    // skipped.
                    run = uint32_t(r - 1);
                    continue;
                }
                toks.push_back({kTokSelector, ns});
            } else if (k < h) {
                toks.push_back({kTokSelector, ns + k});
                // Swapping with slot k/2 halves the hit's distance to the front: slot 6 moves to
                // 3, and slot 1 moves to 0.
                std::swap(hist[k], hist[k / 2]);
            } else {
                toks.push_back({kTokSelector, s});
                // Misses are written at ins, which cycles through h/2..h-1, so the front half only
                // changes by promotion.
                hist[ins] = s;
                if (++ins == h)
                    ins = h / 2;
            }
        }
}

struct code_set {
    // Huffman codes for predictor, endpoint, selector and run symbols, shared by every slice.
    huffman_code p, e, s, r;
};

void WriteTokens(bitwriter& bw, const std::vector<token>& toks, const code_set& cs)
{
    for (const token& t : toks) {
        switch (t.kind) {
            case kTokPredictor:
                PutSymbol(bw, cs.p, t.value);
                break;
            case kTokEndpoint:
                PutSymbol(bw, cs.e, t.value);
                break;
            case kTokSelector:
                PutSymbol(bw, cs.s, t.value);
                break;
            case kTokRun:
                PutSymbol(bw, cs.r, t.value);
                break;
            case kTokVlc4:
                PutVlc(bw, t.value, 4);
                break;
            default:
                PutVlc(bw, t.value, 7);
                break;
        }
    }
}

// Writes the endpoints as deltas from the previous entry. Table deltas are taken mod 8 under one
// code, and channel deltas mod 32 under one of three codes chosen by the previous value of that
// channel. When every entry has r == g == b, only one channel is coded.
std::vector<uint8_t> WriteEndpointCodebook(const std::vector<etc1s_endpoint>& eps)
{
    bool grey = true;
    for (const auto& e : eps)
        grey &= e.r == e.g && e.r == e.b;
    std::vector<uint32_t> hc[3], hi(8, 0);
    for (auto& h : hc)
        h.assign(32, 0);
    struct delta {
        uint8_t di;
        uint8_t dc[3];
        uint8_t model[3];
    };
    std::vector<delta> deltas(eps.size());
    // The previous channel values start at 16 and the previous table at 0; the reader has to start
    // from the same values.
    int t_prev = 0, prev[3] = {16, 16, 16};
    for (size_t i = 0; i < eps.size(); ++i) {
        const int v[3] = {eps[i].r, eps[i].g, eps[i].b};
        delta& d = deltas[i];
        d.di = uint8_t((eps[i].table - t_prev) & 7);
        t_prev = eps[i].table;
        ++hi[d.di];
        for (int c = 0; c < (grey ? 1 : 3); ++c) {
            // Model choice: a previous value of 0..9 uses code 0, 10..21 code 1, and 22..31 code
            // 2. With prev 20 and v 3, model 1 and delta (3-20)&31 = 15.
            d.model[c] = uint8_t(prev[c] <= 9 ? 0 : prev[c] <= 21 ? 1 : 2);
            d.dc[c] = uint8_t((v[c] - prev[c]) & 31);
            prev[c] = v[c];
            ++hc[d.model[c]][d.dc[c]];
        }
    }
    huffman_code cc[3], ci;
    for (int m = 0; m < 3; ++m)
        BuildHuffman(hc[m], kHuffMaxCodeLen, cc[m]);
    BuildHuffman(hi, kHuffMaxCodeLen, ci);
    bitwriter bw;
    for (int m = 0; m < 3; ++m)
        WriteHuffmanTable(bw, cc[m]);
    WriteHuffmanTable(bw, ci);
    // The grey bit sits after all four tables and before the deltas.
    bw.Put(grey ? 1 : 0, 1);
    for (const delta& d : deltas) {
        PutSymbol(bw, ci, d.di);
        for (int c = 0; c < (grey ? 1 : 3); ++c)
            PutSymbol(bw, cc[d.model[c]], d.dc[c]);
    }
    return bw.Bytes();
}

// Selector entries go out in one of two forms: raw 8-bit rows, or each row XORed with the same row
// of the previous entry and Huffman coded.
std::vector<uint8_t> WriteSelectorCodebook(const std::vector<std::array<uint8_t, 4>>& sels)
{
    // Raw entries, or XOR deltas between neighbours under a Huffman code,
    // whichever is smaller.
    bitwriter raw;
    // Three leading flag bits, ending in 1 for the raw form and all 0 for the XOR form.
    raw.Put(0, 1);
    raw.Put(0, 1);
    raw.Put(1, 1);
    for (const auto& s : sels)
        for (uint8_t b : s)
            raw.Put(b, 8);
    // With fewer than two entries there are no deltas, so the raw form is used.
    if (sels.size() < 2)
        return raw.Bytes();
    std::vector<uint32_t> hist(256, 0);
    for (size_t i = 1; i < sels.size(); ++i)
        for (int r = 0; r < 4; ++r)
            ++hist[sels[i][size_t(r)] ^ sels[i - 1][size_t(r)]];
    huffman_code d;
    BuildHuffman(hist, kHuffMaxCodeLen, d);
    bitwriter bw;
    bw.Put(0, 1);
    bw.Put(0, 1);
    bw.Put(0, 1);
    WriteHuffmanTable(bw, d);
    for (int r = 0; r < 4; ++r)
        bw.Put(sels[0][size_t(r)], 8);
    for (size_t i = 1; i < sels.size(); ++i)
        for (int r = 0; r < 4; ++r)
            PutSymbol(bw, d, sels[i][size_t(r)] ^ sels[i - 1][size_t(r)]);
    // Ties go to the raw form.
    return bw.Bytes().size() < raw.Bytes().size() ? bw.Bytes() : raw.Bytes();
}

// Codebook sizes for a pool of `blocks` at quality 1..255: at the top
// quality about one endpoint per 12 blocks and one selector entry per 10
// (tuned on photographs for size against quality), but every block its own
// entries in small images, where the codebooks cost little.
uint32_t CodebookSize(size_t blocks, int quality, double per_block, uint32_t cap)
{
    // top is the entry count at quality 255: with 10000 blocks and 1/12, max(256, 833.3) = 833.3;
    // quality 128 then gives round(418.3) = 418. With 100 blocks top is 100, one per block.
    const double top = std::max(std::min(double(blocks), 256.0), double(blocks) * per_block);
    const double k = std::max(1.0, std::round(top * double(quality) / 255.0));
    // The result is kept between 1 and min(cap, blocks), except that it is never below 1 even when
    // blocks or cap is 0.
    return static_cast<uint32_t>(std::max(1.0, std::min<double>({k, double(cap), double(blocks)})));
}

}  // namespace

// Blocks of all levels are concatenated in level order; grid and the running offset map each level
// back to its range in the pools and in the per-block indices.
int EncodeEtc1s(const std::vector<etc1s_level>& levels, bool alpha, int quality, etc1s_sections& sections,
                std::vector<slice_data>& slices, const RunTasks& run)
{
    // Outputs are reset first, so an error return leaves them empty.
    sections = etc1s_sections{};
    slices.clear();
    if (levels.empty() || quality < 1 || quality > 255)
        return kErrBadParams;
    // Gather the blocks of every level into the colour (and alpha) pool.
    std::vector<std::pair<uint32_t, uint32_t>> grid;  // blocks per level
    size_t total = 0;
    for (const etc1s_level& lv : levels) {
        if (!lv.rgba || lv.width == 0 || lv.height == 0)
            return kErrBadParams;
        grid.emplace_back((lv.width + 3) / 4, (lv.height + 3) / 4);
        total += size_t(grid.back().first) * grid.back().second;
    }
    std::vector<block_px> colour(total), alpha_blocks(alpha ? total : 0);
    size_t first = 0;
    for (size_t l = 0; l < levels.size(); ++l) {
        const etc1s_level& lv = levels[l];
        const uint32_t bx = grid[l].first;
        ForPieces(run, grid[l].second, kBandBlockRows, [&](size_t y0, size_t y1) {
            for (size_t y = y0; y < y1; ++y)
                for (uint32_t x = 0; x < bx; ++x) {
                    const size_t k = first + y * bx + x;
                    for (uint32_t j = 0; j < 4; ++j)
                        for (uint32_t i = 0; i < 4; ++i) {
                            // Blocks overhanging the right or bottom edge repeat the last column
                            // or row of pixels.
                            const uint32_t sx = std::min(x * 4 + i, lv.width - 1),
                                           sy = std::min(uint32_t(y) * 4 + j, lv.height - 1);
                            const uint8_t* p = lv.rgba + (size_t(sy) * lv.width + sx) * 4;
                            std::memcpy(colour[k].p[j * 4 + i], p, 3);
                            // Alpha blocks carry A in all three channels, so the colour fitting
                            // code serves them unchanged.
                            if (alpha)
                                alpha_blocks[k].p[j * 4 + i][0] = alpha_blocks[k].p[j * 4 + i][1] =
                                    alpha_blocks[k].p[j * 4 + i][2] = p[3];
                        }
                }
        });
        first += size_t(bx) * grid[l].second;
    }
    // Colour and alpha share the codebooks, so with alpha the colour pool
    // keeps two thirds of the entry limit and alpha gets what is left.
    pool_result pc, pa;
    // The alpha pool's limits below are what remains after the colour pool's actual sizes, not
    // after its cap.
    const uint32_t colour_cap = alpha ? kEtc1sMaxCodebook * 2 / 3 : kEtc1sMaxCodebook;
    BuildPool(colour, CodebookSize(colour.size(), quality, 1.0 / 12.0, colour_cap),
              CodebookSize(colour.size(), quality, 1.0 / 10.0, colour_cap), pc, run);
    if (alpha)
        BuildPool(
            alpha_blocks,
            CodebookSize(alpha_blocks.size(), quality, 1.0 / 16.0, kEtc1sMaxCodebook - uint32_t(pc.endpoints.size())),
            CodebookSize(alpha_blocks.size(), quality, 1.0 / 12.0, kEtc1sMaxCodebook - uint32_t(pc.selectors.size())),
            pa, run);
    std::vector<etc1s_endpoint> endpoints = pc.endpoints;
    std::vector<std::array<uint8_t, 4>> selectors = pc.selectors;
    // Alpha entries follow the colour ones in the shared codebooks, so alpha indices are shifted
    // by ea and sa below.
    const uint32_t ea = uint32_t(endpoints.size()), sa = uint32_t(selectors.size());
    endpoints.insert(endpoints.end(), pa.endpoints.begin(), pa.endpoints.end());
    selectors.insert(selectors.end(), pa.selectors.begin(), pa.selectors.end());
    const uint32_t ne = uint32_t(endpoints.size()), ns = uint32_t(selectors.size());
    if (ne > kEtc1sMaxCodebook || ns > kEtc1sMaxCodebook)
        return kErrTooLarge;

    // Slice plans, then tokens for all slices, then codes from their counts.
    std::vector<slice_plan> plans;
    size_t offset = 0;
    for (size_t l = 0; l < levels.size(); ++l) {
        const uint32_t bx = grid[l].first, by = grid[l].second;
        const size_t count = size_t(bx) * by;
        slice_plan c{bx, by, {}, {}};
        c.endpoint.assign(pc.block_endpoint.begin() + ptrdiff_t(offset),
                          pc.block_endpoint.begin() + ptrdiff_t(offset + count));
        c.selector.assign(pc.block_selector.begin() + ptrdiff_t(offset),
                          pc.block_selector.begin() + ptrdiff_t(offset + count));
        plans.push_back(std::move(c));
        // Plans alternate colour and alpha per level, which the slice loop below relies on when it
        // maps i to i/2.
        if (alpha) {
            slice_plan a{bx, by, {}, {}};
            for (size_t k = offset; k < offset + count; ++k) {
                a.endpoint.push_back(pa.block_endpoint[k] + ea);
                a.selector.push_back(pa.block_selector[k] + sa);
            }
            plans.push_back(std::move(a));
        }
        offset += count;
    }
    const uint32_t h = kEtc1sHistorySize;
    // The selector alphabet needs ns entries, h history slots and one run symbol.
    if (ns + h + 1 > kHuffMaxSymbols)
        return kErrTooLarge;
    std::vector<std::vector<token>> toks(plans.size());
    // The endpoint alphabet has ne symbols because endpoint deltas are taken mod ne.
    std::vector<uint32_t> hp(kEtc1sPredSymbols, 0), he(ne, 0), hs(ns + h + 1, 0), hr(kEtc1sRunSymbols, 0);
    // All slices are tokenised before any code is built, since the four codes are fitted to counts
    // over every slice.
    for (size_t i = 0; i < plans.size(); ++i) {
        TokeniseSlice(plans[i], ne, ns, toks[i]);
        for (const token& t : toks[i]) {
            switch (t.kind) {
                case kTokPredictor:
                    ++hp[t.value];
                    break;
                case kTokEndpoint:
                    ++he[t.value];
                    break;
                case kTokSelector:
                    ++hs[t.value];
                    break;
                case kTokRun:
                    ++hr[t.value];
                    break;
                default:
                    break;
            }
        }
    }
    code_set cs;
    BuildHuffman(hp, kHuffMaxCodeLen, cs.p);
    BuildHuffman(he, kHuffMaxCodeLen, cs.e);
    BuildHuffman(hs, kHuffMaxCodeLen, cs.s);
    BuildHuffman(hr, kHuffMaxCodeLen, cs.r);
    bitwriter tables;
    WriteHuffmanTable(tables, cs.p);
    WriteHuffmanTable(tables, cs.e);
    WriteHuffmanTable(tables, cs.s);
    WriteHuffmanTable(tables, cs.r);
    // The history size is stored in 13 bits after the four tables.
    tables.Put(h, 13);

    sections.total_endpoints = ne;
    sections.total_selectors = ns;
    sections.endpoint_codebook = WriteEndpointCodebook(endpoints);
    sections.selector_codebook = WriteSelectorCodebook(selectors);
    sections.tables = tables.Bytes();

    for (size_t i = 0; i < plans.size(); ++i) {
        const size_t l = alpha ? i / 2 : i;
        slice_data s;
        s.level_index = static_cast<uint32_t>(l);
        s.width = levels[l].width;
        s.height = levels[l].height;
        // Odd plans are the alpha slices.
        s.flags = (alpha && (i & 1)) ? kSliceFlagHasAlpha : 0;
        bitwriter bw;
        WriteTokens(bw, toks[i], cs);
        s.bytes = bw.Bytes();
        // A slice with no tokens still gets one byte.
        if (s.bytes.empty())
            s.bytes.push_back(0);
        // Informational CRC over the ETC1 blocks the slice stands for.
        std::vector<uint8_t> etc1(plans[i].endpoint.size() * 8);
        for (size_t b = 0; b < plans[i].endpoint.size(); ++b)
            MakeEtc1Block(endpoints[plans[i].endpoint[b]], selectors[plans[i].selector[b]], &etc1[b * 8]);
        s.crc = Crc16(etc1.data(), etc1.size());
        slices.push_back(std::move(s));
    }
    return kOk;
}

}  // namespace qzbasis
