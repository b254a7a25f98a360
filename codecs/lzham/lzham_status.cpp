// Params defaults, status texts and the stream checksum.
#include "codecs/lzham/lzham.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qzlzham {

// Both size checks bite only where pointers are eight bytes wide; on other targets the condition
// is true at once and the layout goes unchecked.
static_assert(sizeof(void*) != 8 || sizeof(qzlzham_compress_params) == 48,
              "compress params must keep their familiar size");
static_assert(sizeof(void*) != 8 || sizeof(qzlzham_decompress_params) == 40,
              "decompress params must keep their familiar size");

// Defaults: dict_size_log2 of 21, the top level and table update rate, no helper threads or seed
// bytes, and zlib framing. The two advanced table fields are left at zero, which leaves the
// rebuild speed to table_update_rate.
void qzlzham_compress_params::Init()
{
    struct_size = sizeof(qzlzham_compress_params);
    dict_size_log2 = 21;
    level = COMP_LEVEL_UBER;
    table_update_rate = kMaxTableUpdateRate;
    max_helper_threads = 0;
    compress_flags = COMP_FLAG_WRITE_ZLIB_STREAM | COMP_FLAG_TRADEOFF_DECOMPRESSION_RATE_FOR_COMP_RATIO |
                     COMP_FLAG_DETERMINISTIC_PARSING;
    num_seed_bytes = 0;
    seed_bytes = nullptr;
    table_max_update_interval = 0;
    table_update_interval_slow_rate = 0;
}

// Uses the same dictionary size and update rate as the compressor defaults, so the default
// settings on both sides agree. Output is unbuffered and a zlib stream is expected.
void qzlzham_decompress_params::Init()
{
    struct_size = sizeof(qzlzham_decompress_params);
    dict_size_log2 = 21;
    table_update_rate = kMaxTableUpdateRate;
    decompress_flags = DECOMP_FLAG_OUTPUT_UNBUFFERED | DECOMP_FLAG_READ_ZLIB_STREAM;
    num_seed_bytes = 0;
    seed_bytes = nullptr;
    table_max_update_interval = 0;
    table_update_interval_slow_rate = 0;
}

// A value outside the enumeration matches no case and falls through the switch to the closing
// fallback text.
const char* CompressStatusString(qzlzham_compress_status status) noexcept
{
    switch (status) {
        case COMP_STATUS_NOT_FINISHED:
            return "not finished";
        case COMP_STATUS_NEEDS_MORE_INPUT:
            return "needs more input";
        case COMP_STATUS_HAS_MORE_OUTPUT:
            return "has more output";
        case COMP_STATUS_SUCCESS:
            return "success";
        case COMP_STATUS_FAILED:
            return "failed";
        case COMP_STATUS_FAILED_INITIALIZING:
            return "failed initializing";
        case COMP_STATUS_INVALID_PARAMETER:
            return "invalid parameter";
    }
    return "unknown status";
}

// Same scheme as CompressStatusString: any value the switch does not name, such as one cast from
// an integer, reaches the fallback text.
const char* DecompressStatusString(qzlzham_decompress_status status) noexcept
{
    switch (status) {
        case DECOMP_STATUS_NOT_FINISHED:
            return "not finished";
        case DECOMP_STATUS_HAS_MORE_OUTPUT:
            return "has more output";
        case DECOMP_STATUS_NEEDS_MORE_INPUT:
            return "needs more input";
        case DECOMP_STATUS_SUCCESS:
            return "success";
        case DECOMP_STATUS_FAILED_INITIALIZING:
            return "failed initializing";
        case DECOMP_STATUS_FAILED_DEST_BUF_TOO_SMALL:
            return "destination buffer too small";
        case DECOMP_STATUS_FAILED_EXPECTED_MORE_RAW_BYTES:
            return "expected more raw bytes";
        case DECOMP_STATUS_FAILED_BAD_CODE:
            return "bad code";
        case DECOMP_STATUS_FAILED_ADLER32:
            return "Adler-32 mismatch";
        case DECOMP_STATUS_FAILED_BAD_RAW_BLOCK:
            return "bad raw block";
        case DECOMP_STATUS_FAILED_BAD_COMP_BLOCK_SYNC_CHECK:
            return "bad compressed block sync check";
        case DECOMP_STATUS_FAILED_BAD_ZLIB_HEADER:
            return "bad zlib header";
        case DECOMP_STATUS_FAILED_NEED_SEED_BYTES:
            return "need seed bytes";
        case DECOMP_STATUS_FAILED_BAD_SEED_BYTES:
            return "bad seed bytes";
        case DECOMP_STATUS_FAILED_BAD_SYNC_BLOCK:
            return "bad sync block";
        case DECOMP_STATUS_INVALID_PARAMETER:
            return "invalid parameter";
        case DECOMP_STATUS_FAILED_TRUNCATED_INPUT:
            return "truncated input";
        case DECOMP_STATUS_FAILED_TRAILING_BYTES:
            return "bytes after the end of the stream";
    }
    return "unknown status";
}

// Continues an Adler-32 checksum. The low half of adler is the running byte sum a and the high
// half is b, the sum of those sums, both modulo 65521. The result packs them the same way, so a
// buffer can be checksummed in pieces.
uint32_t Adler32(uint32_t adler, const uint8_t* data, size_t len) noexcept
{
    constexpr uint32_t kMod = 65521;
    // 5552 is the largest run whose sums cannot overflow 32 bits before the
    // modulo has to be taken.
    constexpr size_t kRun = 5552;
    uint32_t a = adler & 0xFFFF;
    uint32_t b = adler >> 16;
#if defined(__SSE2__)
    // Sixteen bytes a step in vector registers: the checksum pass over a
    // whole buffer is a noticeable share of decoding, and of the serial end
    // of an encoding.
    {
        // kRun rounded down to a multiple of sixteen, which leaves it at 5552 (347 steps), so a
        // vector run never exceeds the scalar overflow bound.
        constexpr size_t kWideRun = kRun / 16 * 16;
        const __m128i zero = _mm_setzero_si128();
        const __m128i w_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
        const __m128i w_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
        while (len >= 16) {
            // Only whole 16-byte steps are taken here: with len 40, n is 32 and the last 8 bytes
            // go to the scalar loop below.
            const size_t n = (len < kWideRun ? len : kWideRun) & ~size_t(15);
            __m128i va = zero;     // byte sums
            // Each byte also enters b once for every later byte. vprev gathers the value va had
            // before each step, so sixteen times vprev adds that share for whole steps.
            __m128i vprev = zero;  // byte sums as they stood before each step
            __m128i vb = zero;     // position-weighted byte sums within each step
            for (size_t i = 0; i < n; i += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
                vprev = _mm_add_epi32(vprev, va);
                // _mm_sad_epu8 against zero yields two 8-byte sums, which land in 32-bit lanes 0
                // and 2; that is why only those lanes are added below.
                va = _mm_add_epi32(va, _mm_sad_epu8(v, zero));
                // Unpacking widens the bytes to 16 bits. _mm_madd_epi16 then multiplies them by
                // the weights 16 down to 1 and adds pairs, giving each byte its count of sums
                // within its own step.
                vb = _mm_add_epi32(vb, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), w_lo));
                vb = _mm_add_epi32(vb, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), w_hi));
            }
            alignas(16) uint32_t la[4], lp[4], lb[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(la), va);
            _mm_store_si128(reinterpret_cast<__m128i*>(lp), vprev);
            _mm_store_si128(reinterpret_cast<__m128i*>(lb), vb);
            const uint64_t sum_a = uint64_t(la[0]) + la[2];
            const uint64_t sum_prev = uint64_t(lp[0]) + lp[2];
            const uint64_t sum_b = uint64_t(lb[0]) + lb[1] + lb[2] + lb[3];
            // b is updated before a because it needs a's old value, which joins all n sums. Worked
            // on two steps (n 32): a byte at position 0 gets weight 16 from vb and 16 more from
            // sum_prev, for 32, the number of sums it enters.
            b = static_cast<uint32_t>((b + uint64_t(a) * n + 16 * sum_prev + sum_b) % kMod);
            a = static_cast<uint32_t>((a + sum_a) % kMod);
            data += n;
            len -= n;
        }
    }
#endif
    // This scalar path handles the whole input without SSE2, and otherwise only the fewer than
    // sixteen bytes left over.
    while (len > 0) {
        size_t n = len < kRun ? len : kRun;
        len -= n;
        // Sixteen bytes at a time: b gains 16 * a plus the bytes weighted by
        // how many sums each one still enters; both sums vectorise.
        while (n >= 16) {
            uint32_t s1 = 0, s2 = 0;
            for (uint32_t i = 0; i < 16; ++i) {
                s1 += data[i];
                s2 += (16 - i) * data[i];
            }
            // Equivalent to sixteen byte-by-byte steps: the old a is added sixteen times, and byte
            // i is counted 16 - i times.
            b += 16 * a + s2;
            a += s1;
            data += 16;
            n -= 16;
        }
        while (n--) {
            a += *data++;
            b += a;
        }
        // Reducing once per run keeps a and b within 32 bits, since both start each run below
        // 65521.
        a %= kMod;
        b %= kMod;
    }
    return (b << 16) | a;
}

}  // namespace qzlzham
