// Stream decoder. One bit stream carries plain fields, Huffman codes and the
// range coder's bytes; the range decoder pulls its bytes from the same bit
// reader at exactly the points where it renormalises, which is what lets
// the writer interleave them.
#include "codecs/lzham/lzham_decoder.h"

#include <algorithm>
#include <cstring>

namespace qzlzham::detail {

using namespace fmt;

namespace {

// State of the bit reader after a refill near the end of the input.
struct Tail {
    uint64_t buf;
    const uint8_t* p;
    size_t zeros;
    uint32_t bits;
};

// The byte-at-a-time refill of the last few input bytes. Kept out of line
// and working on copies, so that the reader's state never has its address
// taken and can live in registers throughout the decode loop.
[[gnu::noinline]] Tail RefillTail(uint64_t buf, uint32_t bits, const uint8_t* p, const uint8_t* end, size_t zeros)
{
    while (bits <= 56) {
        uint64_t byte = 0;
        if (p < end)
            byte = *p++;
        else
            ++zeros;
        buf |= byte << (56 - bits);
        bits += 8;
    }
    return {buf, p, zeros, bits};
}

// MSB-first bit reader over a byte buffer. Past the end it supplies zero
// bytes and counts them, so that truncation is judged only on bits actually
// consumed.
struct BitReader {
    const uint8_t* start;
    const uint8_t* p;
    const uint8_t* end;
    uint64_t buf = 0;   // next bits, most significant first
    uint32_t bits = 0;  // valid bits in buf
    size_t zeros = 0;   // zero bytes supplied past the end

    BitReader(const uint8_t* data, size_t len) : start(data), p(data), end(data + len) {}

    // Tops the buffer up to at least 56 bits from 8 bytes at once; the caller
    // has checked that 8 bytes remain. Bits already present are ORed again
    // with the same values, so no mask is needed.
    QZLZHAM_INLINE void RefillWide()
    {
        uint64_t v;
        std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        v = __builtin_bswap64(v);
#endif
        buf |= v >> bits;
        const uint32_t take = (63 - bits) >> 3;
        p += take;
        bits += take * 8;
    }
    QZLZHAM_INLINE void Refill()
    {
        if (end - p >= 8) {
            RefillWide();
            return;
        }
        const Tail t = RefillTail(buf, bits, p, end, zeros);
        buf = t.buf;
        bits = t.bits;
        p = t.p;
        zeros = t.zeros;
    }
    // n bits, 1 <= n <= bits: no refill check.
    QZLZHAM_INLINE uint32_t Take(uint32_t n)
    {
        const uint32_t v = static_cast<uint32_t>(buf >> (64 - n));
        buf <<= n;
        bits -= n;
        return v;
    }
    QZLZHAM_INLINE uint32_t Get(uint32_t n)
    {
        if (n == 0)
            return 0;
        if (bits < n)
            Refill();
        const uint32_t v = static_cast<uint32_t>(buf >> (64 - n));
        buf <<= n;
        bits -= n;
        return v;
    }
    void Align()
    {
        Get(bits & 7);
    }
    // True once a consumed bit lies beyond the input.
    bool Overrun() const
    {
        return zeros * 8 > bits;
    }
    // Byte offset of the next unread bit (aligned reads only).
    size_t BytePos() const
    {
        return static_cast<size_t>(p - start) + zeros - bits / 8;
    }
    void Seek(size_t byte_pos)
    {
        p = start + byte_pos;
        buf = 0;
        bits = 0;
        zeros = 0;
    }
    size_t Size() const
    {
        return static_cast<size_t>(end - start);
    }
};

// Matches are copied with fixed-size moves when the output has at least this
// many bytes of room past the match.
constexpr size_t kCopySlack = 16;

// Inlined so that the bit reader stays in registers across the decode loop.
// kRefill false: the caller guarantees kMaxCodeLen bits in the buffer.
template <bool kRefill = true>
QZLZHAM_INLINE uint32_t DecodeSymbol(BitReader& br, HuffTable& t)
{
    if (kRefill && br.bits < kMaxCodeLen)
        br.Refill();
    uint32_t entry = t.lookup[br.buf >> (64 - kLookupBits)];
    uint32_t sym, len;
    if (entry) {
        sym = entry >> 4;
        len = entry & 15;
    } else {
        const uint32_t peek = static_cast<uint32_t>(br.buf >> (64 - kMaxCodeLen));
        len = kLookupBits + 1;
        while (len < kMaxCodeLen && peek >= t.limit[len])
            ++len;
        uint32_t index = t.first_index[len] + ((peek >> (kMaxCodeLen - len)) - t.first_code[len]);
        if (index >= t.n)
            index = t.n - 1;  // unreachable with complete codes; keeps the read in bounds
        sym = t.sorted[index];
    }
    br.buf <<= len;
    br.bits -= len;
    t.Count(sym);
    return sym;
}

struct RangeDecoder {
    uint32_t value = 0;
    uint32_t range = 0;

    // kRefill false: the caller guarantees 8 bits in the buffer.
    template <bool kRefill = true>
    QZLZHAM_INLINE uint32_t Bit(BitReader& br, uint16_t& p)
    {
        if (range < kRangeTop) {
            value = (value << 8) | (kRefill ? br.Get(8) : br.Take(8));
            range <<= 8;
        }
        const uint32_t x = p * (range >> kProbBits);
        if (value < x) {
            range = x;
            p = static_cast<uint16_t>(p + ((kProbOne - p) >> kProbMoveBits));
            return 0;
        }
        value -= x;
        range -= x;
        p = static_cast<uint16_t>(p - (p >> kProbMoveBits));
        return 1;
    }
};

QZLZHAM_INLINE uint32_t DecodeHugeLength(BitReader& br)
{
    if (!br.Get(1))
        return 258 + br.Get(8);
    if (!br.Get(1))
        return 514 + br.Get(10);
    if (!br.Get(1))
        return 1538 + br.Get(12);
    return 5634 + br.Get(16);
}

inline void CopyMatch(uint8_t* dst, size_t dist, size_t len)
{
    const uint8_t* src = dst - dist;
    if (dist >= len) {
        std::memcpy(dst, src, len);
    } else if (dist == 1) {
        std::memset(dst, src[0], len);
    } else if (dist >= 16) {
        // Chunks of dist bytes never overlap their own source.
        size_t done = 0;
        while (done < len) {
            const size_t n = len - done < dist ? len - done : dist;
            std::memcpy(dst + done, src + done, n);
            done += n;
        }
    } else {
        for (size_t i = 0; i < len; ++i)
            dst[i] = src[i];
    }
}

}  // namespace

DecodeResult DecodeStream(const DecodeConfig& config, Model& model, const uint8_t* in, size_t in_len, uint8_t* out,
                          size_t capacity)
{
    DecodeResult r;
    BitReader br(in, in_len);
    model.Init(config.dict_log2, config.rate, true);
    const size_t out_start = config.seed_len;
    size_t pos = out_start;
    size_t spill = 0;  // end of bytes written ahead of pos by short copies
    qzlzham_decompress_status failure = DECOMP_STATUS_FAILED_INITIALIZING;
    // Failures jump to one exit rather than calling a capturing helper: a
    // helper that takes the reader and position by reference would pin them
    // in memory for the whole decode loop.
#define QZLZHAM_FAIL(status)                                                                                           \
    do {                                                                                                               \
        failure = (status);                                                                                            \
        goto failed;                                                                                                   \
    } while (0)
    uint16_t(&flags)[kNumFlags][kNumStates] = model.flags;
    HuffTable* tables = model.tables;

    if (config.zlib_wrapper) {
        if (in_len < 2)
            QZLZHAM_FAIL(DECOMP_STATUS_FAILED_TRUNCATED_INPUT);
        const uint32_t cmf = br.Get(8);
        const uint32_t flg = br.Get(8);
        if ((cmf * 256 + flg) % kZlibCheckModulus != 0 || (cmf & 15) != kZlibMethod ||
            (cmf >> 4) != config.dict_log2 - kMinDictSizeLog2)
            QZLZHAM_FAIL(DECOMP_STATUS_FAILED_BAD_ZLIB_HEADER);
        if (flg & kZlibFlagDict) {
            if (!config.seed)
                QZLZHAM_FAIL(DECOMP_STATUS_FAILED_NEED_SEED_BYTES);
            if (in_len < 6)
                QZLZHAM_FAIL(DECOMP_STATUS_FAILED_TRUNCATED_INPUT);
            const uint32_t id = br.Get(32);
            if (id != Adler32(1, config.seed, config.seed_len))
                QZLZHAM_FAIL(DECOMP_STATUS_FAILED_BAD_SEED_BYTES);
        }
    }

    for (;;) {
        const uint32_t type = br.Get(2);
        if (br.Overrun())
            QZLZHAM_FAIL(DECOMP_STATUS_FAILED_TRUNCATED_INPUT);
        if (type == kBlockSync) {
            const uint32_t code = br.Get(2);
            br.Align();
            const uint32_t m0 = br.Get(16);
            const uint32_t m1 = br.Get(16);
            if (br.Overrun())
                QZLZHAM_FAIL(DECOMP_STATUS_FAILED_TRUNCATED_INPUT);
            if (m0 != kSyncMarkerLow || m1 != kSyncMarkerHigh)
                QZLZHAM_FAIL(DECOMP_STATUS_FAILED_BAD_SYNC_BLOCK);
            model.ApplyFlush(code);
            continue;
        }
        if (type == kBlockRaw) {
            const uint32_t len_minus1 = br.Get(kRawLengthBits);
            const uint32_t check = br.Get(8);
            br.Align();
            if (br.Overrun())
                QZLZHAM_FAIL(DECOMP_STATUS_FAILED_TRUNCATED_INPUT);
            if (check != ((len_minus1 ^ (len_minus1 >> 8) ^ (len_minus1 >> 16)) & 0xFF))
                QZLZHAM_FAIL(DECOMP_STATUS_FAILED_BAD_RAW_BLOCK);
            const size_t len = static_cast<size_t>(len_minus1) + 1;
            const size_t at = br.BytePos();
            if (in_len - at < len)
                QZLZHAM_FAIL(DECOMP_STATUS_FAILED_EXPECTED_MORE_RAW_BYTES);
            if (capacity - pos < len)
                QZLZHAM_FAIL(DECOMP_STATUS_FAILED_DEST_BUF_TOO_SMALL);
            std::memcpy(out + pos, in + at, len);
            pos += len;
            br.Seek(at + len);
            continue;
        }
        if (type == kBlockEnd) {
            br.Align();
            const uint32_t adler = br.Get(32);
            if (br.Overrun())
                QZLZHAM_FAIL(DECOMP_STATUS_FAILED_TRUNCATED_INPUT);
            if (spill > pos)
                std::memset(out + pos, 0, spill - pos);
            r.adler = Adler32(1, out + out_start, pos - out_start);
            if (adler != r.adler)
                QZLZHAM_FAIL(DECOMP_STATUS_FAILED_ADLER32);
            r.status = DECOMP_STATUS_SUCCESS;
            r.in_consumed = br.BytePos();
            r.out_produced = pos - out_start;
            return r;
        }

        // Compressed block.
        RangeDecoder rc;
        rc.value = br.Get(32);
        rc.range = 0xFFFFFFFFu;
        if (rc.value >= rc.range)
            QZLZHAM_FAIL(DECOMP_STATUS_FAILED_BAD_CODE);
        model.ApplyFlush(br.Get(2));
        // The output position as a pointer inside the block loop: one
        // register fewer than base plus index.
        uint8_t* op = out + pos;
        uint8_t* const out_end = out + capacity;
#define QZLZHAM_BLOCK_FAIL(status)                                                                                     \
    do {                                                                                                               \
        pos = static_cast<size_t>(op - out);                                                                           \
        spill = static_cast<size_t>(spill_end - out);                                                                  \
        QZLZHAM_FAIL(status);                                                                                          \
    } while (0)
        uint32_t rep0 = 1, rep1 = 1, rep2 = 1, rep3 = 1;
        uint32_t s = 0;
        uint8_t* spill_end = out + spill;
        for (;;) {
            // One refill per decision leaves at least 56 bits: enough for the
            // common decisions (a literal: one flag and one code; a rep match
            // at rep0: four flags and one code) to read without further
            // checks. Only the last input bytes take the careful path.
            if (br.end - br.p >= 8) {
                br.RefillWide();
            } else {
                br.Refill();
                if (br.Overrun())
                    QZLZHAM_BLOCK_FAIL(DECOMP_STATUS_FAILED_TRUNCATED_INPUT);
            }
            if (!rc.Bit<false>(br, flags[kIsMatch][s])) {
                if (op >= out_end)
                    QZLZHAM_BLOCK_FAIL(DECOMP_STATUS_FAILED_DEST_BUF_TOO_SMALL);
                uint32_t byte;
                if (s < kNumLiteralStates) {
                    byte = DecodeSymbol<false>(br, tables[kTabLiteral]);
                } else {
                    if (rep0 > static_cast<size_t>(op - out))
                        QZLZHAM_BLOCK_FAIL(DECOMP_STATUS_FAILED_BAD_CODE);
                    byte = DecodeSymbol<false>(br, tables[kTabDeltaLiteral]) ^ *(op - rep0);
                }
                *op++ = static_cast<uint8_t>(byte);
                s = kNextAfterLiteral[s];
                continue;
            }
            uint32_t len;
            if (rc.Bit<false>(br, flags[kIsRep][s])) {
                const uint32_t high = s >= kNumLiteralStates;
                if (rc.Bit<false>(br, flags[kIsRep0][s])) {
                    if (rc.Bit<false>(br, flags[kIsRep0Single][s])) {
                        // One byte from rep0: common enough in structured
                        // data to skip the general copy.
                        if (rep0 > static_cast<size_t>(op - out))
                            QZLZHAM_BLOCK_FAIL(DECOMP_STATUS_FAILED_BAD_CODE);
                        if (op >= out_end)
                            QZLZHAM_BLOCK_FAIL(DECOMP_STATUS_FAILED_DEST_BUF_TOO_SMALL);
                        *op = *(op - rep0);
                        ++op;
                        s = NextAfterShortRep(s);
                        continue;
                    }
                    len = DecodeSymbol<false>(br, tables[kTabRepLen0 + high]) + kMinMatchLen;
                    if (len == kHugeLenBase)
                        len = DecodeHugeLength(br);
                    s = NextAfterRep(s);
                } else {
                    len = DecodeSymbol<false>(br, tables[kTabRepLen0 + high]) + kMinMatchLen;
                    if (len == kHugeLenBase)
                        len = DecodeHugeLength(br);
                    if (rc.Bit(br, flags[kIsRep1][s])) {
                        const uint32_t t = rep1;
                        rep1 = rep0;
                        rep0 = t;
                    } else if (rc.Bit(br, flags[kIsRep2][s])) {
                        const uint32_t t = rep2;
                        rep2 = rep1;
                        rep1 = rep0;
                        rep0 = t;
                    } else {
                        const uint32_t t = rep3;
                        rep3 = rep2;
                        rep2 = rep1;
                        rep1 = rep0;
                        rep0 = t;
                    }
                    s = NextAfterRep(s);
                }
            } else {
                const uint32_t sym = DecodeSymbol<false>(br, tables[kTabMain]);
                if (sym == kMainEndOfBlock) {
                    pos = static_cast<size_t>(op - out);
                    break;
                }
                if (sym == kMainPartialReset) {
                    rep0 = rep1 = rep2 = rep3 = 1;
                    s = 0;
                    continue;
                }
                const uint32_t t = sym - kMainFirstMatch;
                const uint32_t slot = (t >> 3) + 1;
                len = (t & 7) + kMinMatchLen;
                if (len == kLargeLenBase) {
                    const uint32_t large = DecodeSymbol(br, tables[kTabLargeLen0 + (s >= kNumLiteralStates)]);
                    len = large == kNumLargeLenSyms - 1 ? DecodeHugeLength(br) : kLargeLenBase + large;
                }
                const uint32_t extra = kSlotTable.extra[slot];
                uint32_t e;
                if (extra < 3)
                    e = br.Get(extra);
                else if (extra < 5)
                    e = DecodeSymbol(br, tables[kTabLowBits]);
                else {
                    e = br.Get(extra - 4) << 4;
                    e |= DecodeSymbol(br, tables[kTabLowBits]);
                }
                rep3 = rep2;
                rep2 = rep1;
                rep1 = rep0;
                rep0 = kSlotTable.base[slot] + e;
                s = NextAfterMatch(s);
            }
            if (rep0 > static_cast<size_t>(op - out))
                QZLZHAM_BLOCK_FAIL(DECOMP_STATUS_FAILED_BAD_CODE);
            const size_t room = static_cast<size_t>(out_end - op);
            if (room < len)
                QZLZHAM_BLOCK_FAIL(DECOMP_STATUS_FAILED_DEST_BUF_TOO_SMALL);
            uint8_t* const stop = op + len;
            if (room - len >= kCopySlack) {
                // Fixed-size moves that may run up to kCopySlack - 1 bytes
                // past the match; later output rewrites those bytes, or
                // they are cleared when the stream ends early.
                const uint8_t* src = op - rep0;
                if (rep0 >= 16) {
                    do {
                        std::memcpy(op, src, 16);
                        op += 16;
                        src += 16;
                    } while (op < stop);
                } else if (rep0 >= 8) {
                    do {
                        std::memcpy(op, src, 8);
                        op += 8;
                        src += 8;
                    } while (op < stop);
                } else {
                    // Each move reads only bytes already final and leaves
                    // the next rep0 bytes final.
                    do {
                        std::memcpy(op, src, 8);
                        op += rep0;
                        src += rep0;
                    } while (op < stop);
                    op += 8 - rep0;
                }
                if (op > spill_end)
                    spill_end = op;
            } else {
                CopyMatch(op, rep0, len);
            }
            op = stop;
        }
        spill = static_cast<size_t>(spill_end - out);
#undef QZLZHAM_BLOCK_FAIL
        br.Align();
        if (br.Overrun())
            QZLZHAM_FAIL(DECOMP_STATUS_FAILED_TRUNCATED_INPUT);
    }

failed:
    if (spill > pos)
        std::memset(out + pos, 0, spill - pos);
    r.status = failure;
    r.in_consumed = br.BytePos() > in_len ? in_len : br.BytePos();
    r.out_produced = pos - out_start;
    return r;
#undef QZLZHAM_FAIL
}

}  // namespace qzlzham::detail
