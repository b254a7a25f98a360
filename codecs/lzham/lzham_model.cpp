// Huffman table construction and the rebuild schedule. Both sides must
// produce exactly the same lengths at exactly the same moments, so the tree
// construction fixes every tie: leaves sorted by count then symbol, a merged
// node is taken before a leaf only when strictly lighter, and the lengths
// are handed out by rank rather than by tree position.
#include "codecs/lzham/lzham_model.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace qzlzham::detail {

using namespace fmt;

RateConfig MakeRateConfig(uint32_t rate, uint32_t advanced_interval, uint32_t advanced_slow_rate)
{
    if (advanced_interval || advanced_slow_rate)
        return {advanced_interval ? advanced_interval : 64u, advanced_slow_rate ? advanced_slow_rate : 64u};
    if (rate == 0)
        rate = 8;
    if (rate > 20)
        rate = 20;
    return {kRateInterval[rate - 1], kRateSlow[rate - 1]};
}

void ComputeCodeLengths(const uint32_t* freq, uint32_t n, uint8_t* len)
{
    // Sort by (count, symbol). Counts are below 2^15 when a rebuild runs, so
    // two stable byte-wise passes starting from symbol order do it.
    uint16_t order[kMaxTableSyms];
    uint32_t largest = 0;
    for (uint32_t i = 0; i < n; ++i)
        largest = std::max(largest, freq[i]);
    if (largest < 0x10000) {
        uint16_t tmp[kMaxTableSyms];
        uint32_t hist[256] = {};
        for (uint32_t i = 0; i < n; ++i)
            ++hist[freq[i] & 0xFF];
        for (uint32_t b = 0, sum = 0; b < 256; ++b) {
            const uint32_t c = hist[b];
            hist[b] = sum;
            sum += c;
        }
        for (uint32_t i = 0; i < n; ++i)
            tmp[hist[freq[i] & 0xFF]++] = static_cast<uint16_t>(i);
        std::memset(hist, 0, sizeof(hist));
        for (uint32_t i = 0; i < n; ++i)
            ++hist[freq[tmp[i]] >> 8];
        for (uint32_t b = 0, sum = 0; b < 256; ++b) {
            const uint32_t c = hist[b];
            hist[b] = sum;
            sum += c;
        }
        for (uint32_t i = 0; i < n; ++i)
            order[hist[freq[tmp[i]] >> 8]++] = tmp[i];
    } else {
        uint64_t keys[kMaxTableSyms];
        for (uint32_t i = 0; i < n; ++i)
            keys[i] = static_cast<uint64_t>(freq[i]) << 16 | i;
        std::sort(keys, keys + n);
        for (uint32_t i = 0; i < n; ++i)
            order[i] = static_cast<uint16_t>(keys[i] & 0xFFFF);
    }

    // Two-queue construction; nodes 0..n-1 are leaves (in sorted order),
    // n.. are merged nodes in creation order.
    uint32_t weight[2 * kMaxTableSyms];
    uint16_t parent[2 * kMaxTableSyms];
    for (uint32_t i = 0; i < n; ++i)
        weight[i] = freq[order[i]];
    uint32_t leaf = 0, node = n, next = n;
    auto take = [&]() -> uint32_t {
        if (node < next && (leaf >= n || weight[node] < weight[leaf]))
            return node++;
        return leaf++;
    };
    for (uint32_t k = 0; k + 1 < n; ++k) {
        const uint32_t a = take();
        const uint32_t b = take();
        weight[next] = weight[a] + weight[b];
        parent[a] = static_cast<uint16_t>(next);
        parent[b] = static_cast<uint16_t>(next);
        ++next;
    }
    // Depths from the root (the last node) down; parents are always created
    // after their children.
    uint32_t depth[2 * kMaxTableSyms];
    const uint32_t root = next - 1;
    depth[root] = 0;
    for (uint32_t i = root; i-- > 0;)
        depth[i] = depth[parent[i]] + 1;

    // Leaf depths sorted ascending: the shortest goes to the last symbol of
    // the order (the most frequent).
    uint32_t depth_count[2 * kMaxTableSyms] = {};
    uint32_t max_depth = 0;
    for (uint32_t i = 0; i < n; ++i) {
        ++depth_count[depth[i]];
        max_depth = std::max(max_depth, depth[i]);
    }
    {
        uint32_t i = 0;
        for (uint32_t d = 0; d <= max_depth; ++d)
            for (uint32_t c = 0; c < depth_count[d]; ++c, ++i)
                len[order[n - 1 - i]] = static_cast<uint8_t>(d);
    }
    if (max_depth <= kMaxCodeLen)
        return;

    // Length limiting: fold everything longer into 16 bits, then lengthen
    // the longest shorter codes until the Kraft sum is exact again.
    uint32_t count[2 * kMaxTableSyms + 1] = {};
    for (uint32_t i = 0; i < n; ++i)
        ++count[len[i]];
    uint16_t rank[kMaxTableSyms];
    for (uint32_t i = 0; i < n; ++i)
        rank[i] = static_cast<uint16_t>(i);
    std::stable_sort(rank, rank + n, [len](uint16_t a, uint16_t b) { return len[a] < len[b]; });
    for (uint32_t l = kMaxCodeLen + 1; l <= max_depth; ++l) {
        count[kMaxCodeLen] += count[l];
        count[l] = 0;
    }
    uint64_t kraft = 0;
    for (uint32_t l = 1; l <= kMaxCodeLen; ++l)
        kraft += static_cast<uint64_t>(count[l]) << (kMaxCodeLen - l);
    while (kraft != (1u << kMaxCodeLen)) {
        --count[kMaxCodeLen];
        uint32_t l = kMaxCodeLen - 1;
        while (l > 0 && count[l] == 0)
            --l;
        if (l == 0)
            break;  // cannot happen for a tree of n >= 2 leaves
        --count[l];
        count[l + 1] += 2;
        --kraft;
    }
    uint32_t i = 0;
    for (uint32_t l = 1; l <= kMaxCodeLen; ++l)
        for (uint32_t c = 0; c < count[l]; ++c, ++i)
            len[rank[i]] = static_cast<uint8_t>(l);
}

void HuffTable::BuildInitial(uint32_t symbols)
{
    n = symbols;
    decode = true;
    cycle = left = 16;
    uint32_t b = 0;
    while ((2u << b) <= n)
        ++b;
    const uint32_t m = std::min(n, 2 * (n - (1u << b)));
    for (uint32_t i = 0; i < n; ++i) {
        freq[i] = 1;
        len[i] = static_cast<uint8_t>(i < m ? b + 1 : b);
    }
    BuildCodes();
}

namespace {

// The initial tables, one per symbol count in use, built on first use
// (thread-safe static initialisation) and only read afterwards. Resetting
// by copy keeps re-initialising a decoder for a small block cheap.
struct InitialTables {
    static constexpr uint32_t kFixedCounts[] = {kNumLowBitSyms, kNumLargeLenSyms, 256, kNumRepLenSyms};
    static constexpr uint32_t kCount = 4 + (kMaxDictLog2 - kMinDictLog2 + 1);
    std::unique_ptr<HuffTable[]> tables;
    uint32_t sizes[kCount];

    InitialTables() : tables(new HuffTable[kCount])
    {
        uint32_t k = 0;
        for (uint32_t n : kFixedCounts)
            sizes[k++] = n;
        for (uint32_t d = kMinDictLog2; d <= kMaxDictLog2; ++d)
            sizes[k++] = 2 + 8 * (SlotCount(d) - 1);
        for (uint32_t i = 0; i < kCount; ++i)
            tables[i].BuildInitial(sizes[i]);
    }
    const HuffTable* Find(uint32_t n) const
    {
        for (uint32_t i = 0; i < kCount; ++i)
            if (sizes[i] == n)
                return &tables[i];
        return nullptr;
    }
};

const InitialTables& Initial()
{
    static const InitialTables initial;
    return initial;
}

}  // namespace

void HuffTable::Reset(uint32_t symbols, const RateConfig& rate, bool for_decode)
{
    const HuffTable* init = Initial().Find(symbols);
    if (!init) {
        BuildInitial(symbols);
    } else {
        n = symbols;
        std::memcpy(freq, init->freq, n * sizeof(freq[0]));
        std::memcpy(len, init->len, n * sizeof(len[0]));
        std::memcpy(code, init->code, n * sizeof(code[0]));
        if (for_decode) {
            std::memcpy(sorted, init->sorted, n * sizeof(sorted[0]));
            std::memcpy(lookup, init->lookup, sizeof(lookup));
            std::memcpy(first_code, init->first_code, sizeof(first_code));
            std::memcpy(limit, init->limit, sizeof(limit));
            std::memcpy(first_index, init->first_index, sizeof(first_index));
        }
    }
    decode = for_decode;
    slow_rate = rate.slow_rate;
    const uint64_t mc = static_cast<uint64_t>(std::max<uint32_t>(24, n) + 6) * rate.max_update_interval;
    max_cycle = static_cast<uint32_t>(std::min<uint64_t>(32767, mc));
    cycle = left = 16;
}

void HuffTable::ResetRate()
{
    uint32_t total = 0;
    for (uint32_t i = 0; i < n; ++i)
        total += freq[i];
    if (total > n)
        for (uint32_t i = 0; i < n; ++i)
            freq[i] = (freq[i] + 1) >> 1;
    cycle = left = std::min<uint32_t>(8, cycle);
}

void HuffTable::Rebuild()
{
    for (;;) {
        uint32_t total = 0;
        for (uint32_t i = 0; i < n; ++i)
            total += freq[i];
        if (total < 32768)
            break;
        for (uint32_t i = 0; i < n; ++i)
            freq[i] = (freq[i] + 1) >> 1;
    }
    ComputeCodeLengths(freq, n, len);
    BuildCodes();
    const uint64_t c = (static_cast<uint64_t>(cycle) * std::max<uint32_t>(32, slow_rate) + 31) >> 5;
    cycle = static_cast<uint32_t>(std::min<uint64_t>(max_cycle, c));
    left = cycle;
}

void HuffTable::BuildCodes()
{
    uint32_t count[kMaxCodeLen + 2] = {};
    for (uint32_t i = 0; i < n; ++i)
        ++count[len[i]];
    uint32_t next[kMaxCodeLen + 2];
    next[1] = 0;
    for (uint32_t l = 1; l <= kMaxCodeLen; ++l)
        next[l + 1] = (next[l] + count[l]) << 1;
    uint32_t start[kMaxCodeLen + 2];
    for (uint32_t l = 1; l <= kMaxCodeLen + 1; ++l)
        start[l] = next[l];
    for (uint32_t i = 0; i < n; ++i)
        code[i] = static_cast<uint16_t>(next[len[i]]++);
    if (!decode)
        return;

    // Symbols in canonical order, per length.
    uint32_t index = 0;
    for (uint32_t l = 1; l <= kMaxCodeLen; ++l) {
        first_index[l] = static_cast<uint16_t>(index);
        first_code[l] = start[l];
        limit[l] = (start[l] + count[l]) << (kMaxCodeLen - l);
        index += count[l];
    }
    uint32_t pos[kMaxCodeLen + 2];
    for (uint32_t l = 1; l <= kMaxCodeLen; ++l)
        pos[l] = first_index[l];
    for (uint32_t i = 0; i < n; ++i)
        sorted[pos[len[i]]++] = static_cast<uint16_t>(i);

    uint32_t longest = 1;
    for (uint32_t l = 1; l <= kMaxCodeLen; ++l)
        if (count[l])
            longest = l;
    // A complete code covers the whole table when no code is longer.
    if (longest > kLookupBits)
        std::memset(lookup, 0, sizeof(lookup));
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t l = len[i];
        if (l > kLookupBits)
            continue;
        const uint32_t first = static_cast<uint32_t>(code[i]) << (kLookupBits - l);
        const uint32_t fill = 1u << (kLookupBits - l);
        const uint16_t entry = static_cast<uint16_t>(i << 4 | l);
        for (uint32_t j = 0; j < fill; ++j)
            lookup[first + j] = entry;
    }
}

void Model::Init(uint32_t dict_log2, const RateConfig& rate_config, bool for_decode)
{
    main_syms = 2 + 8 * (SlotCount(dict_log2) - 1);
    rate = rate_config;
    decode = for_decode;
    ResetAll();
}

void Model::ResetAll()
{
    for (auto& group : flags)
        for (auto& p : group)
            p = static_cast<uint16_t>(kProbInit);
    tables[kTabLiteral].Reset(256, rate, decode);
    tables[kTabDeltaLiteral].Reset(256, rate, decode);
    tables[kTabMain].Reset(main_syms, rate, decode);
    tables[kTabRepLen0].Reset(kNumRepLenSyms, rate, decode);
    tables[kTabRepLen1].Reset(kNumRepLenSyms, rate, decode);
    tables[kTabLargeLen0].Reset(kNumLargeLenSyms, rate, decode);
    tables[kTabLargeLen1].Reset(kNumLargeLenSyms, rate, decode);
    tables[kTabLowBits].Reset(kNumLowBitSyms, rate, decode);
}

void Model::ResetRates()
{
    for (auto& t : tables)
        t.ResetRate();
}

}  // namespace qzlzham::detail
