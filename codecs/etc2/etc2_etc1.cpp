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

constexpr LumaCostTable MakeLumaCost() {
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
inline double MeanWeight(int w) { return w + 1e-3; }

void GatherSubBlock(const ColourBlock& block, int flip, int half, SubBlock* s) {
  int n = 0;
  for (int i = 0; i < kBlockTexels; ++i) {
    const int x = i >> 2, y = i & 3;
    const int coord = flip ? y : x;
    if ((coord >> 1) == half) s->index[n++] = i;
  }
  double sr = 0, sg = 0, sb = 0;
  s->sum_w = 0;
  for (int k = 0; k < 8; ++k) {
    const int i = s->index[k];
    s->r[k] = block.r[i];
    s->g[k] = block.g[i];
    s->b[k] = block.b[i];
    s->w[k] = block.w[i];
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

inline int ModifierOf(int table, int selector) {
  const int m = kIntensityTable[table][selector & 1];
  return (selector & 2) ? -m : m;
}

// Exact error of the best modifier per texel, with clamping; also the
// selectors when sel is not null.
int64_t ExactSubError(const SubBlock& s, bool weighted, int br, int bg, int bb, int table,
                      int* sel) {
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
    if (sel) sel[k] = best_sel;
  }
  return total;
}

inline bool TableClampFree(int lo, int hi, int table) {
  const int reach = kIntensityTable[table][1];
  return lo >= reach && hi + reach <= 255;
}

// Best table for an 8-bit base colour.
int64_t EvalBase(const SubBlock& s, bool weighted, int br, int bg, int bb, int* out_table) {
  int64_t err[8] = {};
  if (!weighted) {
    int sum[8] = {};
    int sum_e0 = 0;
    for (int k = 0; k < 8; ++k) {
      const int dr = s.r[k] - br, dg = s.g[k] - bg, db = s.b[k] - bb;
      sum_e0 += dr * dr + dg * dg + db * db;
      const int* cost = kLumaCost.cost[std::abs(dr + dg + db)];
      for (int t = 0; t < 8; ++t) sum[t] += cost[t];
    }
    for (int t = 0; t < 8; ++t) err[t] = int64_t(sum[t]) + sum_e0;
  } else {
    for (int k = 0; k < 8; ++k) {
      const int dr = s.r[k] - br, dg = s.g[k] - bg, db = s.b[k] - bb;
      const int e0 = dr * dr + dg * dg + db * db;
      const int* cost = kLumaCost.cost[std::abs(dr + dg + db)];
      for (int t = 0; t < 8; ++t) err[t] += int64_t(s.w[k]) * (e0 + cost[t]);
    }
  }
  // Tables that reach past 0 or 255 take the exact path; clamping can only
  // lower a texel's error, so the estimate above bounds it from above.
  const int lo = std::min({br, bg, bb}), hi = std::max({br, bg, bb});
  for (int t = 0; t < 8; ++t) {
    if (!TableClampFree(lo, hi, t)) err[t] = ExactSubError(s, weighted, br, bg, bb, t, nullptr);
  }
  int best_table = 0;
  for (int t = 1; t < 8; ++t) {
    if (err[t] < err[best_table]) best_table = t;
  }
  *out_table = best_table;
  return err[best_table];
}

inline int Expand(int q, int bits) { return bits == 4 ? Extend4(q) : Extend5(q); }

inline int Quantize(double v, int bits) {
  const int maxq = (1 << bits) - 1;
  const int q = int(v * maxq / 255.0 + 0.5);
  return std::clamp(q, 0, maxq);
}

void EvalQuantized(const SubBlock& s, bool weighted, int bits, const int q[3], SubFit* fit) {
  int table = 0;
  const int64_t err =
      EvalBase(s, weighted, Expand(q[0], bits), Expand(q[1], bits), Expand(q[2], bits), &table);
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
SubFit FitSubBlock(const SubBlock& s, bool weighted, int bits, int search) {
  const int maxq = (1 << bits) - 1;
  SubFit fit;
  fit.error = std::numeric_limits<int64_t>::max();
  fit.table = 0;
  int q[3] = {Quantize(s.avg[0], bits), Quantize(s.avg[1], bits), Quantize(s.avg[2], bits)};
  EvalQuantized(s, weighted, bits, q, &fit);
  if (fit.error == 0 || search == 0) return fit;

  // Least squares with the selectors fixed: the base is the average minus
  // the mean modifier, the same on every channel.
  int sel[8];
  ExactSubError(s, weighted, Expand(fit.q[0], bits), Expand(fit.q[1], bits),
                Expand(fit.q[2], bits), fit.table, sel);
  double mod_sum = 0;
  for (int k = 0; k < 8; ++k) mod_sum += MeanWeight(s.w[k]) * ModifierOf(fit.table, sel[k]);
  const double mean_mod = mod_sum / s.sum_w;
  for (int c = 0; c < 3; ++c) q[c] = Quantize(s.avg[c] - mean_mod, bits);
  if (q[0] != fit.q[0] || q[1] != fit.q[1] || q[2] != fit.q[2]) EvalQuantized(s, weighted, bits, q, &fit);

  const int center[3] = {fit.q[0], fit.q[1], fit.q[2]};
  for (int step = -1; step <= 1; step += 2) {
    bool ok = true;
    for (int c = 0; c < 3; ++c) {
      q[c] = center[c] + step;
      ok = ok && q[c] >= 0 && q[c] <= maxq;
    }
    if (ok) EvalQuantized(s, weighted, bits, q, &fit);
  }
  if (search >= 2) {
    for (int c = 0; c < 3; ++c) {
      for (int step = -1; step <= 1; step += 2) {
        q[0] = center[0];
        q[1] = center[1];
        q[2] = center[2];
        q[c] += step;
        if (q[c] >= 0 && q[c] <= maxq) EvalQuantized(s, weighted, bits, q, &fit);
      }
    }
  }
  return fit;
}

uint64_t PackIndices(const SubBlock& s, int bits, const SubFit& fit, bool weighted) {
  int sel[8];
  ExactSubError(s, weighted, Expand(fit.q[0], bits), Expand(fit.q[1], bits), Expand(fit.q[2], bits),
                fit.table, sel);
  uint64_t v = 0;
  for (int k = 0; k < 8; ++k) {
    const int i = s.index[k];
    v |= uint64_t(sel[k] >> 1) << (16 + i);
    v |= uint64_t(sel[k] & 1) << i;
  }
  return v;
}

uint64_t PackIndividual(const SubBlock* s, const SubFit* f, int flip, bool weighted) {
  uint64_t v = 0;
  v |= uint64_t(f[0].q[0]) << 60 | uint64_t(f[1].q[0]) << 56;
  v |= uint64_t(f[0].q[1]) << 52 | uint64_t(f[1].q[1]) << 48;
  v |= uint64_t(f[0].q[2]) << 44 | uint64_t(f[1].q[2]) << 40;
  v |= uint64_t(f[0].table) << 37 | uint64_t(f[1].table) << 34;
  v |= uint64_t(flip) << kFlipBit;
  v |= PackIndices(s[0], 4, f[0], weighted) | PackIndices(s[1], 4, f[1], weighted);
  return v;
}

uint64_t PackDifferential(const SubBlock* s, const SubFit* f, int flip, bool weighted) {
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

inline bool DeltaFits(const SubFit& a, const SubFit& b) {
  for (int c = 0; c < 3; ++c) {
    const int d = b.q[c] - a.q[c];
    if (d < -4 || d > 3) return false;
  }
  return true;
}

// Moves the free sub-block's colour into reach of the fixed one (second
// colour minus first within -4..+3) and re-fits only its table.
SubFit ConstrainedFit(const SubBlock& s, bool weighted, const SubFit& fixed, const SubFit& wanted,
                      bool free_is_second) {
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

void TryIndividualDifferential(const ColourBlock& block, Candidate* best) {
  for (int flip = 0; flip < 2; ++flip) {
    SubBlock s[2];
    GatherSubBlock(block, flip, 0, &s[0]);
    GatherSubBlock(block, flip, 1, &s[1]);

    SubFit d[2] = {FitSubBlock(s[0], block.weighted, 5, block.search),
                   FitSubBlock(s[1], block.weighted, 5, block.search)};
    bool diff_fits = DeltaFits(d[0], d[1]);
    if (diff_fits) {
      const int64_t err = d[0].error + d[1].error;
      if (err < best->error) {
        best->error = err;
        best->bits = PackDifferential(s, d, flip, block.weighted);
      }
    } else {
      // Keep either sub-block's own fit and pull the other into reach.
      const SubFit second = ConstrainedFit(s[1], block.weighted, d[0], d[1], true);
      const SubFit first = ConstrainedFit(s[0], block.weighted, d[1], d[0], false);
      SubFit pair[2];
      if (d[0].error + second.error <= first.error + d[1].error) {
        pair[0] = d[0];
        pair[1] = second;
      } else {
        pair[0] = first;
        pair[1] = d[1];
      }
      const int64_t err = pair[0].error + pair[1].error;
      if (err < best->error) {
        best->error = err;
        best->bits = PackDifferential(s, pair, flip, block.weighted);
      }
    }
    // Individual mode pays off mostly when the halves are far apart; the
    // wide search tries it everywhere.
    if (!diff_fits || block.search >= 2) {
      SubFit f[2] = {FitSubBlock(s[0], block.weighted, 4, block.search),
                     FitSubBlock(s[1], block.weighted, 4, block.search)};
      const int64_t err = f[0].error + f[1].error;
      if (err < best->error) {
        best->error = err;
        best->bits = PackIndividual(s, f, flip, block.weighted);
      }
    }
  }
}

} // namespace qzetc2
