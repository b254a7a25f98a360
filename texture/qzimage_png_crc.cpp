// Every byte of a PNG file that the direct decoding takes is checked against
// its chunk's CRC before the stream is decoded, and libdeflate's CRC (from
// 128-bit carry-less multiplies) took a tenth of the time of the decoding
// itself. Where the processor multiplies 512-bit registers carry-less, four
// of them fold 256 bytes a step: each 128-bit lane is carried 2048 bits on
// by multiplying its halves by x^n mod P and added to the lane there, which
// leaves its remainder as it was. The 16 bytes left at the end, and the
// bytes past the last whole 64, are finished by libdeflate.
#include "texture/qzimage_png_crc.h"

#include <libdeflate.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace qzpng {

namespace {

// x^n mod the CRC-32 polynomial, bit-reflected and moved up a bit: the
// factor that carries 64 reflected bits n bits on (the low half of a lane
// is multiplied by the factor of n + 32, the high half by that of n - 32).
constexpr uint64_t FoldFactor(unsigned n)
{
    uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r >> 32)
            r ^= 0x104C11DB7ull;
    }
    uint64_t reflected = 0;
    for (unsigned b = 0; b < 32; ++b)
        reflected |= ((r >> b) & 1) << (31 - b);
    return reflected << 1;
}

// Below this the set-up costs more than libdeflate's whole run.
constexpr size_t kWideBytes = 256;

#if defined(__x86_64__)

#define QZ_CRC_WIDE __attribute__((target("avx512f,avx512bw,vpclmulqdq")))

// Each 128-bit lane of x carried on by the factors of its lane in k.
QZ_CRC_WIDE __m512i Fold(__m512i x, __m512i k)
{
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11));
}

// x carried on and added to the next 64 bytes at p.
QZ_CRC_WIDE __m512i FoldInto(__m512i x, __m512i k, const uint8_t* p)
{
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11),
                                     _mm512_loadu_si512(p), 0x96);
}

template <unsigned kBits>
QZ_CRC_WIDE __m512i Factors()
{
    constexpr long long kLow = static_cast<long long>(FoldFactor(kBits + 32));
    constexpr long long kHigh = static_cast<long long>(FoldFactor(kBits - 32));
    return _mm512_set_epi64(kHigh, kLow, kHigh, kLow, kHigh, kLow, kHigh, kLow);
}

// n >= kWideBytes.
QZ_CRC_WIDE uint32_t Crc32Wide(uint32_t crc, const uint8_t* p, size_t n)
{
    const __m512i by256 = Factors<256 * 8>(), by64 = Factors<64 * 8>();
    // The register's start value, added to the first four bytes, is what
    // the lanes carry from there on.
    __m512i x0 = _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(int(~crc))));
    __m512i x1 = _mm512_loadu_si512(p + 64), x2 = _mm512_loadu_si512(p + 128), x3 = _mm512_loadu_si512(p + 192);
    p += 256;
    n -= 256;
    for (; n >= 256; p += 256, n -= 256) {
        x0 = FoldInto(x0, by256, p);
        x1 = FoldInto(x1, by256, p + 64);
        x2 = FoldInto(x2, by256, p + 128);
        x3 = FoldInto(x3, by256, p + 192);
    }
    x1 = _mm512_xor_si512(x1, Fold(x0, by64));
    x2 = _mm512_xor_si512(x2, Fold(x1, by64));
    x3 = _mm512_xor_si512(x3, Fold(x2, by64));
    for (; n >= 64; p += 64, n -= 64)
        x3 = FoldInto(x3, by64, p);
    // The first three lanes carried on to the fourth.
    constexpr uint64_t kLast[6] = {FoldFactor(384 + 32), FoldFactor(384 - 32), FoldFactor(256 + 32),
                                   FoldFactor(256 - 32), FoldFactor(128 + 32), FoldFactor(128 - 32)};
    const __m512i to_last = _mm512_set_epi64(0, 0, static_cast<long long>(kLast[5]), static_cast<long long>(kLast[4]),
                                             static_cast<long long>(kLast[3]), static_cast<long long>(kLast[2]),
                                             static_cast<long long>(kLast[1]), static_cast<long long>(kLast[0]));
    // Stored rather than taken apart in registers: GCC 12's lane extracts
    // warn of an undefined value they never read.
    alignas(64) uint8_t lanes[2][64];
    _mm512_store_si512(lanes[0], x3);
    _mm512_store_si512(lanes[1], Fold(x3, to_last));
    __m128i last = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes[0] + 48));
    for (int lane = 0; lane < 3; ++lane)
        last = _mm_xor_si128(last, _mm_load_si128(reinterpret_cast<const __m128i*>(lanes[1] + 16 * lane)));
    uint8_t bytes[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), last);
    // The lanes hold the remainder with the start value already in: from a
    // register of 0, which libdeflate starts from when given its complement.
    return static_cast<uint32_t>(libdeflate_crc32(libdeflate_crc32(0xFFFFFFFFu, bytes, sizeof bytes), p, n));
}

bool CanFoldWide()
{
    static const bool can =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("vpclmulqdq");
    return can;
}

#endif

}  // namespace

uint32_t Crc32(uint32_t crc, const uint8_t* p, size_t n, bool wide)
{
#if defined(__x86_64__)
    if (wide && n >= kWideBytes && CanFoldWide())
        return Crc32Wide(crc, p, n);
#else
    (void)wide;
#endif
    return static_cast<uint32_t>(libdeflate_crc32(crc, p, n));
}

}  // namespace qzpng
