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

// The table's indices in order of increasing modifier (every table has
// four negative modifiers of growing size at 0..3, then four positive).
constexpr int kAscending[8] = {3, 2, 1, 0, 4, 5, 6, 7};

// A base, multiplier and table as eight ascending values (clamping keeps
// the order) and the midpoints between neighbours, times two.
struct AlphaLevels {
    int value[8];
    int twice_mid[7];
};

void MakeLevels(int base, int multiplier, int table, AlphaLevels* levels)
{
    for (int k = 0; k < 8; ++k) {
        levels->value[k] = Clamp255(base + kAlphaTable[table][kAscending[k]] * multiplier);
    }
    for (int k = 0; k < 7; ++k)
        levels->twice_mid[k] = levels->value[k] + levels->value[k + 1];
}

// Position of the nearest level: the number of midpoints below the value.
inline int NearestLevel(const AlphaLevels& levels, int a)
{
    int k = 0;
    for (int j = 0; j < 7; ++j)
        k += 2 * a > levels.twice_mid[j];
    return k;
}

// Error of the nearest level per texel; stops early past limit.
int AlphaError(const uint8_t* alpha, const AlphaLevels& levels, int limit)
{
    int total = 0;
    for (int i = 0; i < kBlockTexels && total < limit; i += 4) {
        for (int j = i; j < i + 4; ++j) {
            const int d = alpha[j] - levels.value[NearestLevel(levels, alpha[j])];
            total += d * d;
        }
    }
    return total;
}

void Selectors(const uint8_t* alpha, const AlphaLevels& levels, int* sel)
{
    for (int i = 0; i < kBlockTexels; ++i)
        sel[i] = kAscending[NearestLevel(levels, alpha[i])];
}

uint64_t PackAlpha(int base, int multiplier, int table, const int* sel)
{
    uint64_t v = uint64_t(base) << 56 | uint64_t(multiplier) << 52 | uint64_t(table) << 48;
    for (int i = 0; i < kBlockTexels; ++i)
        v |= uint64_t(sel[i]) << (45 - 3 * i);
    return v;
}

}  // namespace

uint64_t EncodeAlphaBlock(const uint8_t alpha[kBlockTexels])
{
    const int lo = *std::min_element(alpha, alpha + kBlockTexels);
    const int hi = *std::max_element(alpha, alpha + kBlockTexels);
    int sel[kBlockTexels];
    if (lo == hi) {
        std::fill(sel, sel + kBlockTexels, kAlphaFlatIndex);
        return PackAlpha(lo, 1, kAlphaFlatTable, sel);
    }

    int best = std::numeric_limits<int>::max();
    int best_base = lo, best_mul = 1, best_table = 0;
    auto consider = [&](int table, int mul, int base) {
        if (mul < 1 || mul > 15 || base < 0 || base > 255)
            return;
        AlphaLevels levels;
        MakeLevels(base, mul, table, &levels);
        const int err = AlphaError(alpha, levels, best);
        if (err < best) {
            best = err;
            best_base = base;
            best_mul = mul;
            best_table = table;
        }
    };
    for (int table = 0; table < 16 && best > 0; ++table) {
        const int tlo = kAlphaTable[table][3], thi = kAlphaTable[table][7];
        const double ideal = double(hi - lo) / double(thi - tlo);
        const int m0 = int(ideal);
        int table_base = -1, table_mul = 0;
        for (int mul = std::max(1, m0 - 1); mul <= std::min(15, m0 + 2) && best > 0; ++mul) {
            // The base that puts the table's ends equally far outside the range.
            const double centre = 0.5 * (lo + hi) - 0.5 * mul * (tlo + thi);
            const int b0 = int(std::floor(centre));
            for (int base = b0 - 1; base <= b0 + 2 && best > 0; ++base) {
                const int prev = best;
                consider(table, mul, base);
                if (best < prev) {
                    table_base = base;
                    table_mul = mul;
                }
            }
        }
        if (best == 0 || table_base < 0)
            continue;  // only tables that took the lead
        // Least squares for base and multiplier with this table's indices
        // fixed, then the four nearest integer pairs: the coarse grid above
        // misses ranges that the table covers unevenly.
        int sel[kBlockTexels];
        AlphaLevels levels;
        MakeLevels(table_base, table_mul, table, &levels);
        Selectors(alpha, levels, sel);
        double sm = 0, smm = 0, sa = 0, sam = 0;
        for (int i = 0; i < kBlockTexels; ++i) {
            const double m = kAlphaTable[table][sel[i]];
            sm += m;
            smm += m * m;
            sa += alpha[i];
            sam += alpha[i] * m;
        }
        const double det = kBlockTexels * smm - sm * sm;
        if (det <= 0)
            continue;
        const double mul_ls = (kBlockTexels * sam - sm * sa) / det;
        const double base_ls = (sa - mul_ls * sm) / kBlockTexels;
        const int mf = int(std::floor(mul_ls)), bf = int(std::floor(base_ls));
        for (int dm = 0; dm <= 1; ++dm) {
            for (int db = 0; db <= 1; ++db)
                consider(table, mf + dm, bf + db);
        }
    }
    // Blocks still off by more than about one step per texel (edges, alpha
    // cut-outs) get every table and multiplier, centred both on the whole
    // range and on the values between 0 and 255, which the largest modifiers
    // reach through clamping. Blocks off by far more are noise, where this
    // gains little and costs ten times the rest.
    constexpr int kWideSearchMaxError = 32;  // squared error per texel
    if (best > kBlockTexels && best <= kBlockTexels * kWideSearchMaxError) {
        int ilo = 255, ihi = 0;
        for (int i = 0; i < kBlockTexels; ++i) {
            if (alpha[i] != 0 && alpha[i] != 255) {
                ilo = std::min(ilo, int(alpha[i]));
                ihi = std::max(ihi, int(alpha[i]));
            }
        }
        for (int table = 0; table < 16 && best > 0; ++table) {
            const int tlo = kAlphaTable[table][3], thi = kAlphaTable[table][7];
            for (int mul = 1; mul <= 15 && best > 0; ++mul) {
                const int c0 = int(std::lround(0.5 * (lo + hi) - 0.5 * mul * (tlo + thi)));
                consider(table, mul, c0);
                if (ilo <= ihi && (ilo != lo || ihi != hi)) {
                    consider(table, mul, int(std::lround(0.5 * (ilo + ihi) - 0.5 * mul * (tlo + thi))));
                }
                // Bases that put one of the table's values exactly on the lowest
                // or highest value.
                for (int k = 0; k < 8; ++k) {
                    consider(table, mul, lo - mul * kAlphaTable[table][k]);
                    consider(table, mul, hi - mul * kAlphaTable[table][k]);
                    if (ilo <= ihi && (ilo != lo || ihi != hi)) {
                        consider(table, mul, ilo - mul * kAlphaTable[table][k]);
                        consider(table, mul, ihi - mul * kAlphaTable[table][k]);
                    }
                }
            }
        }
    }
    AlphaLevels levels;
    MakeLevels(best_base, best_mul, best_table, &levels);
    Selectors(alpha, levels, sel);
    return PackAlpha(best_base, best_mul, best_table, sel);
}

}  // namespace qzetc2
