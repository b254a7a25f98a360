#include "base/qzblfi_tables.h"

#include <cstddef>
#include <vector>

// Blowfish's initial P-array and S-boxes are the first 1042 32-bit words of
// the fraction of pi. Rather than carry 1042 hand-copied constants, they are
// computed once with Machin's formula, pi = 16 atan(1/5) - 4 atan(1/239), in
// fixed point with 32-bit limbs; the known vectors in the tests pin them.
namespace {

constexpr int kWords = qzblfi_table_words + 4;  // guard limbs absorb truncation

using Fixed = std::vector<uint32_t>;  // [0] integer part, [1..] fraction

void DivideSmall(Fixed& x, uint32_t d)
{
    uint64_t rem = 0;
    for (auto& w : x) {
        const uint64_t cur = (rem << 32) | w;
        w = uint32_t(cur / d);
        rem = cur % d;
    }
}

bool IsZero(const Fixed& x)
{
    for (uint32_t w : x)
        if (w)
            return false;
    return true;
}

void Add(Fixed& acc, const Fixed& x)
{
    uint64_t carry = 0;
    for (size_t i = acc.size(); i-- > 0;) {
        const uint64_t s = uint64_t(acc[i]) + x[i] + carry;
        acc[i] = uint32_t(s);
        carry = s >> 32;
    }
}

void Sub(Fixed& acc, const Fixed& x)
{
    int64_t borrow = 0;
    for (size_t i = acc.size(); i-- > 0;) {
        int64_t s = int64_t(acc[i]) - int64_t(x[i]) - borrow;
        borrow = s < 0;
        acc[i] = uint32_t(s + (borrow ? (int64_t(1) << 32) : 0));
    }
}

void MultiplySmall(Fixed& x, uint32_t m)
{
    uint64_t carry = 0;
    for (size_t i = x.size(); i-- > 0;) {
        const uint64_t p = uint64_t(x[i]) * m + carry;
        x[i] = uint32_t(p);
        carry = p >> 32;
    }
}

// atan(1/n) by its alternating series.
Fixed ArcTanInverse(uint32_t n)
{
    Fixed result(kWords + 1, 0), power(kWords + 1, 0), term(kWords + 1, 0);
    power[0] = 1;
    DivideSmall(power, n);  // 1/n
    const uint32_t n2 = n * n;
    for (uint32_t k = 0; !IsZero(power); ++k) {
        term = power;
        DivideSmall(term, 2 * k + 1);
        if (k & 1)
            Sub(result, term);
        else
            Add(result, term);
        DivideSmall(power, n2);
    }
    return result;
}

struct PiWords {
    uint32_t words[qzblfi_table_words];
    PiWords()
    {
        Fixed pi = ArcTanInverse(5);
        MultiplySmall(pi, 16);
        Fixed b = ArcTanInverse(239);
        MultiplySmall(b, 4);
        Sub(pi, b);
        for (int i = 0; i < qzblfi_table_words; ++i)
            words[i] = pi[1 + i];
    }
};

}  // namespace

const uint32_t* qzblfi_pi_words()
{
    static const PiWords table;  // thread-safe one-time initialisation
    return table.words;
}
