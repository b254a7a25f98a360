#pragma once
// The adaptive model state that reader and writer evolve in lock step: the
// per-state bit models and the eight quasi-adaptive Huffman tables with
// their rebuild schedule.
#include <cstdint>

#include "codecs/lzham/lzham_format.h"

namespace qzlzham::detail {

// Rebuild speed of the Huffman tables, derived from the table update rate
// or the two advanced numbers.
struct RateConfig {
    uint32_t max_update_interval;
    uint32_t slow_rate;
};
RateConfig MakeRateConfig(uint32_t rate, uint32_t advanced_interval, uint32_t advanced_slow_rate);

constexpr uint32_t kLookupBits = 11;  // first-level decode table width

struct HuffTable {
    uint32_t n = 0;
    uint32_t max_cycle = 0;
    uint32_t slow_rate = 0;
    uint32_t cycle = 0;
    uint32_t left = 0;
    bool decode = false;  // keep the decoding tables up to date
    uint32_t freq[fmt::kMaxTableSyms];
    uint8_t len[fmt::kMaxTableSyms];
    uint16_t code[fmt::kMaxTableSyms];
    // Decoding: lookup[peek kLookupBits] = symbol << 4 | length, or 0 when the
    // code is longer; longer codes walk first_code/count per length.
    uint16_t lookup[1u << kLookupBits];
    uint16_t sorted[fmt::kMaxTableSyms];
    uint32_t first_code[fmt::kMaxCodeLen + 2];  // left-justified to 16 bits
    uint32_t limit[fmt::kMaxCodeLen + 2];       // first code past length l, left-justified
    uint16_t first_index[fmt::kMaxCodeLen + 2];

    // Initial state: all counts 1, the near-flat lengths, interval 16.
    // Copied from a table built once per symbol count.
    void Reset(uint32_t symbols, const RateConfig& rate, bool for_decode);
    // Builds the initial state from scratch (what Reset copies).
    void BuildInitial(uint32_t symbols);
    // Update-rate reset: halve the counts once, restart the intervals at 8.
    void ResetRate();
    // Counts a coded symbol; rebuilds the code when the interval runs out.
    void Count(uint32_t sym)
    {
        ++freq[sym];
        if (--left == 0)
            Rebuild();
    }
    void Rebuild();
    // Codes from len[], plus the decoding tables when decode is set.
    void BuildCodes();
};

struct Model {
    uint16_t flags[fmt::kNumFlags][fmt::kNumStates];
    HuffTable tables[fmt::kNumTables];
    uint32_t main_syms = 0;
    RateConfig rate{};
    bool decode = false;

    void Init(uint32_t dict_log2, const RateConfig& rate_config, bool for_decode);
    void ResetAll();
    void ResetRates();
    void ApplyFlush(uint32_t code)
    {
        if (code == fmt::kFlushResetRates)
            ResetRates();
        else if (code == fmt::kFlushResetModels)
            ResetAll();
    }
};

// Code lengths (at most 16 bits) for freq[0 .. n), all counts non-zero.
void ComputeCodeLengths(const uint32_t* freq, uint32_t n, uint8_t* len);

}  // namespace qzlzham::detail
