// EAC alpha block: a base value, a multiplier and one of 16 modifier tables;
// each texel picks one of the table's eight modifiers.
//
// For every table the multipliers that stretch the table over the block's
// alpha range (and their neighbours) are tried, each with the bases that
// centre the table on the range; texels take their nearest value. The
// running error stops a candidate as soon as it cannot win.
#include <algorithm>
#include <cmath>
#include <limits>

#include "codecs/etc2/etc2_block.h"

namespace qzetc2 {
namespace {

// Error of the best index per texel; stops early past limit.
int AlphaError(const uint8_t* alpha, const int values[8], int limit, int* sel) {
  int total = 0;
  for (int i = 0; i < kBlockTexels; ++i) {
    int best = std::numeric_limits<int>::max(), best_k = 0;
    for (int k = 0; k < 8; ++k) {
      const int d = alpha[i] - values[k];
      if (d * d < best) {
        best = d * d;
        best_k = k;
      }
    }
    total += best;
    if (sel) sel[i] = best_k;
    if (total >= limit) return total;
  }
  return total;
}

void TableValues(int base, int multiplier, int table, int values[8]) {
  for (int k = 0; k < 8; ++k) values[k] = Clamp255(base + kAlphaTable[table][k] * multiplier);
}

uint64_t PackAlpha(int base, int multiplier, int table, const int* sel) {
  uint64_t v = uint64_t(base) << 56 | uint64_t(multiplier) << 52 | uint64_t(table) << 48;
  for (int i = 0; i < kBlockTexels; ++i) v |= uint64_t(sel[i]) << (45 - 3 * i);
  return v;
}

}  // namespace

uint64_t EncodeAlphaBlock(const uint8_t alpha[kBlockTexels]) {
  const int lo = *std::min_element(alpha, alpha + kBlockTexels);
  const int hi = *std::max_element(alpha, alpha + kBlockTexels);
  int sel[kBlockTexels];
  if (lo == hi) {
    std::fill(sel, sel + kBlockTexels, kAlphaFlatIndex);
    return PackAlpha(lo, 1, kAlphaFlatTable, sel);
  }

  int best = std::numeric_limits<int>::max();
  int best_base = lo, best_mul = 1, best_table = 0;
  for (int table = 0; table < 16 && best > 0; ++table) {
    const int tlo = kAlphaTable[table][3], thi = kAlphaTable[table][7];
    const double ideal = double(hi - lo) / double(thi - tlo);
    const int m0 = int(ideal);
    for (int mul = std::max(1, m0 - 1); mul <= std::min(15, m0 + 2) && best > 0; ++mul) {
      // The base that puts the table's ends equally far outside the range.
      const double centre = 0.5 * (lo + hi) - 0.5 * mul * (tlo + thi);
      const int b0 = int(std::floor(centre));
      for (int base = b0 - 1; base <= b0 + 2 && best > 0; ++base) {
        if (base < 0 || base > 255) continue;
        int values[8];
        TableValues(base, mul, table, values);
        const int err = AlphaError(alpha, values, best, nullptr);
        if (err < best) {
          best = err;
          best_base = base;
          best_mul = mul;
          best_table = table;
        }
      }
    }
  }
  int values[8];
  TableValues(best_base, best_mul, best_table, values);
  AlphaError(alpha, values, std::numeric_limits<int>::max(), sel);
  return PackAlpha(best_base, best_mul, best_table, sel);
}

} // namespace qzetc2
