/*
 * Builds length-limited canonical Huffman codes from symbol counts and writes their code lengths.
 * The lengths are run-length coded in a second small code whose lengths go out in kHuffLenOrder
 * order. On the reading side, ReadHuffmanTable rebuilds the lengths into a huffman_decoder that
 * matches codes bit by bit. A chunked variable-length integer code with continuation bits sits
 * alongside. Writers call BuildHuffman, which ends in AssignCanonicalCodes, before PutSymbol or
 * WriteHuffmanTable. Readers call Init through ReadHuffmanTable before Decode.
 */
#include "codecs/basis/etc1s_huffman.h"

#include "codecs/basis/basis_format.h"

#include <algorithm>
#include <queue>

namespace qzbasis {
namespace {

// Plain Huffman code lengths by repeatedly merging the two lightest nodes.
std::vector<uint8_t> HuffmanLengths(const std::vector<uint64_t>& counts)
{
    const size_t n = counts.size();
    std::vector<uint8_t> len(n, 0);
    struct node {
        uint64_t w;
        int id;
    };
    // Min-heap on weight, ties broken by node id, so equal counts give the same tree every time.
    auto cmp = [](const node& a, const node& b) { return a.w > b.w || (a.w == b.w && a.id > b.id); };
    std::priority_queue<node, std::vector<node>, decltype(cmp)> q(cmp);
    std::vector<int> parent;
    for (size_t i = 0; i < n; ++i)
        if (counts[i]) {
            // Leaves take ids 0..leaves-1 in symbol order; merged nodes take ids after them, and
            // parent is indexed by these ids.
            q.push({counts[i], static_cast<int>(parent.size())});
            parent.push_back(-1);
        }
    std::vector<int> leaf_of;  // node id -> symbol
    leaf_of.reserve(n);
    for (size_t i = 0; i < n; ++i)
        if (counts[i])
            leaf_of.push_back(static_cast<int>(i));
    const size_t leaves = leaf_of.size();
    while (q.size() > 1) {
        const node a = q.top();
        q.pop();
        const node b = q.top();
        q.pop();
        const int id = static_cast<int>(parent.size());
        parent.push_back(-1);
        parent[size_t(a.id)] = id;
        parent[size_t(b.id)] = id;
        q.push({a.w + b.w, id});
    }
    for (size_t i = 0; i < leaves; ++i) {
        int depth = 0;
        // A leaf's code length is its number of ancestors; zero-count symbols keep length 0.
        for (int p = parent[i]; p >= 0; p = parent[size_t(p)])
            ++depth;
        len[size_t(leaf_of[i])] = static_cast<uint8_t>(depth);
    }
    return len;
}

}  // namespace

void BuildHuffman(const std::vector<uint32_t>& counts, uint32_t limit, huffman_code& out)
{
    // At least one length slot exists even for an empty counts vector.
    out.lengths.assign(std::max<size_t>(counts.size(), 1), 0);
    size_t used = 0, only = 0;
    for (size_t i = 0; i < counts.size(); ++i)
        if (counts[i]) {
            ++used;
            only = i;
        }
    if (used <= 1) {
        // With one used symbol, or none, that symbol (or symbol 0) gets length 1, so a code always
        // exists.
        out.lengths[used ? only : 0] = 1;
        AssignCanonicalCodes(out);
        return;
    }
    // Too-long codes: flatten the counts and build again; each round halves
    // the spread, so this ends within a few rounds.
    std::vector<uint64_t> w(counts.begin(), counts.end());
    for (;;) {
        const std::vector<uint8_t> len = HuffmanLengths(w);
        if (*std::max_element(len.begin(), len.end()) <= limit) {
            std::copy(len.begin(), len.end(), out.lengths.begin());
            break;
        }
        for (auto& x : w)
            if (x)
                x = (x >> 1) | 1;
    }
    AssignCanonicalCodes(out);
}

// Codes of each length are consecutive and follow all shorter ones, and within a length they go in
// symbol order. Lengths {2,1,3,3} give codes 10, 0, 110 and 111.
bool AssignCanonicalCodes(huffman_code& out)
{
    uint32_t count[kHuffMaxCodeLen + 2] = {};
    size_t used = 0;
    for (uint8_t l : out.lengths) {
        if (l > kHuffMaxCodeLen)
            return false;
        if (l) {
            ++count[l];
            ++used;
        }
    }
    uint32_t next[kHuffMaxCodeLen + 2] = {};
    uint32_t code = 0;
    uint64_t kraft = 0;
    for (uint32_t l = 1; l <= kHuffMaxCodeLen; ++l) {
        next[l] = code;
        code = (code + count[l]) << 1;
        // kraft adds 2^(max-l) per code, so a complete code sums to exactly 2^max.
        kraft += uint64_t(count[l]) << (kHuffMaxCodeLen - l);
    }
    out.codes.assign(out.lengths.size(), 0);
    for (size_t s = 0; s < out.lengths.size(); ++s)
        if (out.lengths[s])
            out.codes[s] = static_cast<uint16_t>(next[out.lengths[s]]++);
    // A single used symbol is allowed to leave the code incomplete.
    if (used == 1)
        return true;
    return kraft == (uint64_t(1) << kHuffMaxCodeLen);
}

void WriteHuffmanTable(bitwriter& bw, const huffman_code& code)
{
    // Leave out trailing unused symbols.
    size_t n = code.lengths.size();
    while (n > 0 && code.lengths[n - 1] == 0)
        --n;
    // The 14-bit count limits a table to 16383 symbols.
    bw.Put(static_cast<uint32_t>(n), 14);
    if (n == 0)
        return;
    // Run-length form of the lengths in the code-length alphabet.
    struct item {
        uint8_t sym;
        uint8_t extra_bits;
        uint8_t extra;
    };
    std::vector<item> items;
    int prev = -1;
    for (size_t i = 0; i < n;) {
        const uint8_t l = code.lengths[i];
        size_t run = 1;
        while (i + run < n && code.lengths[i + run] == l)
            ++run;
        // Symbols 17 and 18 code runs of zeros (3..10 and 11..138). After them prev is 0, so a
        // repeat cannot follow a zero run, matching the reader's check.
        if (l == 0 && run >= 3) {
            run = std::min<size_t>(run, 138);
            if (run <= 10)
                items.push_back({17, 3, static_cast<uint8_t>(run - 3)});
            else
                items.push_back({18, 7, static_cast<uint8_t>(run - 11)});
            i += run;
            prev = 0;
            continue;
        }
        // Symbols 19 and 20 repeat the previous nonzero length 3..6 or 7..134 times; prev stays l,
        // so a longer stretch can chain several repeats.
        if (l != 0 && prev == l && run >= 3) {
            run = std::min<size_t>(run, 134);
            if (run <= 6)
                items.push_back({19, 2, static_cast<uint8_t>(run - 3)});
            else
                items.push_back({20, 7, static_cast<uint8_t>(run - 7)});
            i += run;
            continue;
        }
        items.push_back({l, 0, 0});
        prev = l;
        ++i;
    }
    std::vector<uint32_t> counts(kHuffLenAlphabet, 0);
    for (const item& it : items)
        ++counts[it.sym];
    huffman_code lc;
    BuildHuffman(counts, kHuffMaxLenCodeLen, lc);
    lc.lengths.resize(kHuffLenAlphabet, 0);
    lc.codes.resize(kHuffLenAlphabet, 0);
    uint32_t k = kHuffLenAlphabet;
    // Lengths of the length code go out in kHuffLenOrder order with trailing zeros dropped, but at
    // least one is kept.
    while (k > 1 && lc.lengths[kHuffLenOrder[k - 1]] == 0)
        --k;
    bw.Put(k, 5);
    for (uint32_t i = 0; i < k; ++i)
        bw.Put(lc.lengths[kHuffLenOrder[i]], 3);
    for (const item& it : items) {
        PutSymbol(bw, lc, it.sym);
        if (it.extra_bits)
            bw.Put(it.extra, it.extra_bits);
    }
}

// Precomputes, per length, the first canonical code and where that length's symbols start in
// sorted_. sorted_ orders symbols by length and then by symbol, the same order
// AssignCanonicalCodes uses.
bool huffman_decoder::Init(const std::vector<uint8_t>& lengths)
{
    count_ = lengths.size();
    std::fill(std::begin(num_), std::end(num_), 0u);
    size_t used = 0;
    for (uint8_t l : lengths) {
        if (l > kHuffMaxCodeLen)
            return false;
        if (l) {
            ++num_[l];
            ++used;
        }
    }
    if (used == 0)
        return false;
    uint32_t code = 0, offset = 0;
    uint64_t kraft = 0;
    for (uint32_t l = 1; l <= kHuffMaxCodeLen; ++l) {
        first_[l] = code;
        offset_[l] = offset;
        offset += num_[l];
        code = (code + num_[l]) << 1;
        kraft += uint64_t(num_[l]) << (kHuffMaxCodeLen - l);
    }
    // More than one symbol requires a complete code; a lone symbol only has to fit.
    if (used > 1 && kraft != (uint64_t(1) << kHuffMaxCodeLen))
        return false;
    if (used == 1 && kraft > (uint64_t(1) << kHuffMaxCodeLen))
        return false;
    sorted_.assign(used, 0);
    uint32_t fill[kHuffMaxCodeLen + 2] = {};
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s]) {
            const uint8_t l = lengths[s];
            sorted_[offset_[l] + fill[l]++] = static_cast<uint16_t>(s);
        }
    return true;
}

// Reads one bit at a time, most significant first, and at each length checks whether the code
// falls among that length's codes. It returns -1 after the longest length with no match.
int huffman_decoder::Decode(bitreader& br) const
{
    uint32_t code = 0;
    for (uint32_t l = 1; l <= kHuffMaxCodeLen; ++l) {
        code |= br.Get(1);
        if (code - first_[l] < num_[l] && code >= first_[l])
            return sorted_[offset_[l] + code - first_[l]];
        code <<= 1;
    }
    return -1;
}

bool ReadHuffmanTable(bitreader& br, huffman_decoder& out)
{
    const uint32_t n = br.Get(14);
    if (n == 0)
        return false;
    const uint32_t k = br.Get(5);
    if (k < 1 || k > kHuffLenAlphabet)
        return false;
    std::vector<uint8_t> lc(kHuffLenAlphabet, 0);
    for (uint32_t i = 0; i < k; ++i)
        lc[kHuffLenOrder[i]] = static_cast<uint8_t>(br.Get(3));
    huffman_decoder lcd;
    if (!lcd.Init(lc))
        return false;
    std::vector<uint8_t> lengths;
    lengths.reserve(n);
    while (lengths.size() < n) {
        const int sym = lcd.Decode(br);
        if (sym < 0)
            return false;
        if (sym <= 16) {
            lengths.push_back(static_cast<uint8_t>(sym));
            continue;
        }
        uint32_t run = 0;
        uint8_t value = 0;
        if (sym == 17) {
            run = br.Get(3) + 3;
        } else if (sym == 18) {
            run = br.Get(7) + 11;
        } else {
            // A repeat needs an earlier nonzero length to copy.
            if (lengths.empty() || lengths.back() == 0)
                return false;
            value = lengths.back();
            run = sym == 19 ? br.Get(2) + 3 : br.Get(7) + 7;
        }
        // Runs that would pass the declared count are rejected rather than truncated.
        if (lengths.size() + run > n)
            return false;
        lengths.insert(lengths.end(), run, value);
    }
    return out.Init(lengths);
}

// Writes value k bits at a time, low bits first, with bit k of each group set when more follow: 37
// with k = 4 gives 5|16 and then 2.
void PutVlc(bitwriter& bw, uint32_t value, uint32_t k)
{
    const uint32_t mask = (1u << k) - 1;
    for (;;) {
        const uint32_t chunk = value & mask;
        value >>= k;
        bw.Put(chunk | (value ? (1u << k) : 0), k + 1);
        if (!value)
            break;
    }
}

bool GetVlc(bitreader& br, uint32_t k, uint32_t& value)
{
    value = 0;
    for (uint32_t shift = 0;; shift += k) {
        const uint32_t chunk = br.Get(k + 1);
        // Values wider than 32 bits are rejected rather than wrapped.
        if (shift >= 32)
            return false;
        const uint64_t part = uint64_t(chunk & ((1u << k) - 1)) << shift;
        if (part >> 32)
            return false;
        value |= static_cast<uint32_t>(part);
        if (!(chunk >> k))
            return true;
    }
}

}  // namespace qzbasis
