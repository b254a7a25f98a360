#pragma once
// Constants of the LZHAM 1.0 stream format, shared by the reader and the
// writer.
#include <cstdint>

// For the few small functions of the coding loops that the compiler would
// otherwise call.
#if defined(__GNUC__)
#define QZLZHAM_INLINE inline __attribute__((always_inline))
#else
#define QZLZHAM_INLINE inline
#endif

namespace qzlzham::fmt {

// Dictionary sizes the format defines (log2 bytes).
constexpr uint32_t kMinDictLog2 = 15;
constexpr uint32_t kMaxDictLog2 = 29;

// zlib-style wrapper.
constexpr uint32_t kZlibMethod = 14;        // CM field (low 4 bits of CMF): "LZHAM"
constexpr uint32_t kZlibFlagDict = 0x20;    // FDICT bit of FLG: preset dictionary id follows
constexpr uint32_t kZlibCheckModulus = 31;  // CMF * 256 + FLG is a multiple of this

// Block types (first 2 bits of every block).
constexpr uint32_t kBlockSync = 0;
constexpr uint32_t kBlockCompressed = 1;
constexpr uint32_t kBlockRaw = 2;
constexpr uint32_t kBlockEnd = 3;

// Flush codes of sync blocks and of the compressed-block flush field.
constexpr uint32_t kFlushNone = 0;
constexpr uint32_t kFlushResetRates = 1;   // halve counts, restart rebuild intervals at 8
constexpr uint32_t kFlushResetModels = 2;  // all bit models and tables to their initial state
constexpr uint32_t kFlushSync = 3;         // plain sync point

constexpr uint32_t kSyncMarkerLow = 0x0000;   // first 16-bit marker of a sync block
constexpr uint32_t kSyncMarkerHigh = 0xFFFF;  // second 16-bit marker
constexpr uint32_t kRawLengthBits = 24;       // raw block length - 1
constexpr uint32_t kMaxRawBlock = 1u << 24;   // largest raw block

// Binary range coder.
constexpr uint32_t kProbBits = 11;
constexpr uint32_t kProbOne = 1u << kProbBits;  // 2048: probability scale of a bit model
constexpr uint32_t kProbInit = kProbOne / 2;    // initial probability of a 0 bit
constexpr uint32_t kProbMoveBits = 5;           // adaptation shift
constexpr uint32_t kRangeTop = 1u << 24;        // renormalise below this range

// LZ layer.
constexpr uint32_t kNumStates = 12;
constexpr uint32_t kNumLiteralStates = 7;  // states below this code plain literals
constexpr uint32_t kMinMatchLen = 2;
constexpr uint32_t kMaxDirectLen = 8;       // full-match lengths coded in the main symbol
constexpr uint32_t kLargeLenBase = 9;       // first length of the large-length table
constexpr uint32_t kNumRepLenSyms = 257;    // rep length - 2, 256 = huge
constexpr uint32_t kNumLargeLenSyms = 250;  // length - 9, 249 = huge
constexpr uint32_t kHugeLenBase = 258;      // first huge length
constexpr uint32_t kMaxHugeLen = 71169;     // largest length a stream can express
constexpr uint32_t kMaxEncodeLen = 65536;   // largest length this project's encoder writes
constexpr uint32_t kNumLowBitSyms = 16;     // distance low-bits table
constexpr uint32_t kMainEndOfBlock = 0;     // main symbol: end of block
constexpr uint32_t kMainPartialReset = 1;   // main symbol: reset reps and state
constexpr uint32_t kMainFirstMatch = 2;     // first full-match main symbol
constexpr uint32_t kMaxSlots = 66;          // distance slots at dict_log2 29
constexpr uint32_t kMaxMainSyms = 2 + 8 * (kMaxSlots - 1);
constexpr uint32_t kMaxCodeLen = 16;  // longest Huffman code
constexpr uint32_t kMaxTableSyms = kMaxMainSyms;

// Huffman table indices.
enum Table : uint32_t {
    kTabLiteral = 0,
    kTabDeltaLiteral,
    kTabMain,
    kTabRepLen0,
    kTabRepLen1,
    kTabLargeLen0,
    kTabLargeLen1,
    kTabLowBits,
    kNumTables
};

// Bit model groups, each indexed by state.
enum Flag : uint32_t { kIsMatch = 0, kIsRep, kIsRep0, kIsRep0Single, kIsRep1, kIsRep2, kNumFlags };

// Number of distance slots for a dictionary of 2^dict_log2 bytes.
constexpr uint32_t SlotCount(uint32_t dict_log2)
{
    constexpr uint8_t kSlots[15] = {30, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 58, 66};
    return kSlots[dict_log2 - 15];
}

// Extra bits of a distance slot.
constexpr uint32_t SlotExtra(uint32_t slot)
{
    if (slot < 4)
        return 0;
    const uint32_t e = slot / 2 - 1;
    return e > 25 ? 25 : e;
}

// The first distance and the extra bits of every distance slot.
struct slot_table {
    uint32_t base[kMaxSlots];
    uint8_t extra[kMaxSlots];
};

constexpr slot_table MakeSlotTable()
{
    slot_table t{};
    uint32_t b = 0;
    for (uint32_t s = 0; s < kMaxSlots; ++s) {
        t.base[s] = b;
        t.extra[s] = static_cast<uint8_t>(SlotExtra(s));
        b += 1u << t.extra[s];
    }
    return t;
}

inline constexpr slot_table kSlotTable = MakeSlotTable();

// State transitions after each kind of decision.
constexpr uint8_t kNextAfterLiteral[kNumStates] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};
constexpr uint8_t NextAfterMatch(uint32_t s)
{
    return s < kNumLiteralStates ? 7 : 10;
}
constexpr uint8_t NextAfterRep(uint32_t s)
{
    return s < kNumLiteralStates ? 8 : 11;
}
constexpr uint8_t NextAfterShortRep(uint32_t s)
{
    return s < kNumLiteralStates ? 9 : 11;
}

// (max_update_interval, slow_rate) per table update rate 1 .. 20.
constexpr uint16_t kRateInterval[20] = {4,   5,   6,   7,    8,    16,   32,   64,   98,   128,
                                        192, 256, 512, 1024, 2048, 2048, 2048, 2048, 2048, 2048};
constexpr uint16_t kRateSlow[20] = {32,  33,  34,  35,  36,  48,  72,  64,  80,  96,
                                    112, 128, 160, 192, 224, 256, 288, 320, 352, 384};

}  // namespace qzlzham::fmt
