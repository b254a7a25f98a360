// Stream encoder. The input is cut into blocks; each block is parsed in
// segments (greedy, lazy, or a forward price-driven search over every
// literal / repeat / match choice, depending on the level), and the chosen
// decisions are coded with exactly the model updates the decoder will make.
// The range coder's bytes are only final at the end of a block, so their
// places in the bit stream are reserved as the decoder will read them and
// filled in once the block is done.
#include "codecs/lzham/lzham_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codecs/lzham/lzham_decoder.h"
#include "codecs/lzham/lzham_format.h"
#include "codecs/lzham/lzham_match_finder.h"

namespace qzlzham::detail {

using namespace fmt;

namespace {

// ------------------------------------------------------------ bit output ---

struct BitWriter {
    std::vector<uint8_t>* out = nullptr;
    uint64_t acc = 0;
    uint32_t n = 0;  // pending bits in acc (< 8 between calls)

    void Put(uint32_t v, uint32_t bits)
    {
        acc = (acc << bits) | v;
        n += bits;
        while (n >= 8) {
            n -= 8;
            out->push_back(static_cast<uint8_t>(acc >> n));
        }
        acc &= (uint64_t(1) << n) - 1;
    }
    size_t BitPos() const { return out->size() * 8 + n; }
    void Align()
    {
        if (n & 7)
            Put(0, 8 - (n & 7));
    }
    // Fills an 8-bit field reserved (as zeros) at bit position at.
    void Patch(size_t at, uint8_t v)
    {
        const size_t i = at >> 3;
        const uint32_t shift = at & 7;
        (*out)[i] |= static_cast<uint8_t>(v >> shift);
        if (shift)
            (*out)[i + 1] |= static_cast<uint8_t>(v << (8 - shift));
    }
};

// ------------------------------------------------------------ range coder ---

struct RangeEncoder {
    uint32_t low = 0;
    uint32_t range = 0xFFFFFFFFu;
    uint32_t pending = 0;  // bytes shifted out after the last bit
    std::vector<uint8_t> bytes;

    void Start()
    {
        low = 0;
        range = 0xFFFFFFFFu;
        pending = 0;
        bytes.clear();
    }
    void Carry()
    {
        for (size_t i = bytes.size(); i-- > 0;) {
            if (bytes[i] != 0xFF) {
                ++bytes[i];
                return;
            }
            bytes[i] = 0;
        }
    }
    void Shift()
    {
        while (range < kRangeTop) {
            bytes.push_back(static_cast<uint8_t>(low >> 24));
            low <<= 8;
            range <<= 8;
            ++pending;
        }
    }
    QZLZHAM_INLINE void Encode(uint32_t bit, uint16_t& p)
    {
        const uint32_t x = p * (range >> kProbBits);
        if (!bit) {
            range = x;
            p = static_cast<uint16_t>(p + ((kProbOne - p) >> kProbMoveBits));
        } else {
            const uint32_t nl = low + x;
            if (nl < low)
                Carry();
            low = nl;
            range -= x;
            p = static_cast<uint16_t>(p - (p >> kProbMoveBits));
        }
        pending = 0;
        Shift();
    }
    void Finish()
    {
        uint32_t add, r;
        if (range > (1u << 25)) {
            add = 1u << 24;
            r = 1u << 23;
        } else {
            add = 1u << 23;
            r = 1u << 15;
        }
        const uint32_t nl = low + add;
        if (nl < low)
            Carry();
        low = nl;
        range = r;
        do {
            bytes.push_back(static_cast<uint8_t>(low >> 24));
            low <<= 8;
            range <<= 8;
        } while (range < kRangeTop);
        while (bytes.size() < 4)
            bytes.push_back(0);
    }
};

// ---------------------------------------------------------------- prices ---

// Prices are in 1/kPriceScale bits.
constexpr uint32_t kPriceShift = 5;
constexpr uint32_t kPriceScale = 1u << kPriceShift;
constexpr uint32_t kInfinite = 0x3FFFFFFFu;

struct PriceTable {
    uint32_t bit[kProbOne + 1];
    PriceTable()
    {
        for (uint32_t q = 1; q < kProbOne; ++q)
            bit[q] = static_cast<uint32_t>(std::lround(-std::log2(double(q) / kProbOne) * kPriceScale));
        bit[0] = bit[1];
        bit[kProbOne] = 0;
    }
};
const PriceTable kPrices;

inline uint32_t FlagPrice(uint16_t p, uint32_t bit)
{
    return kPrices.bit[bit ? kProbOne - p : p];
}

inline uint32_t SlotOf(uint32_t dist)
{
    if (dist < 4)
        return dist;
    if (dist >= (1u << 26))
        return 52 + ((dist - (1u << 26)) >> 25);
    uint32_t n = 31 - static_cast<uint32_t>(__builtin_clz(dist));
    return 2 * n + ((dist >> (n - 1)) & 1);
}

inline uint32_t HugeBits(uint32_t len)
{
    if (len < 514)
        return 1 + 8;
    if (len < 1538)
        return 2 + 10;
    if (len < 5634)
        return 3 + 12;
    return 3 + 16;
}

// ------------------------------------------------------------- decisions ---

enum Kind : uint8_t { kLiteral = 0, kFullMatch = 1, kRepMatch = 2 };

struct Decision {
    uint32_t len;   // 1 for literals
    uint32_t dist;  // full match: distance; rep: index 0 .. 3
    Kind kind;
};

struct LzState {
    uint32_t reps[4] = {1, 1, 1, 1};
    uint32_t s = 0;

    void Apply(const Decision& d)
    {
        if (d.kind == kLiteral) {
            s = kNextAfterLiteral[s];
        } else if (d.kind == kFullMatch) {
            reps[3] = reps[2];
            reps[2] = reps[1];
            reps[1] = reps[0];
            reps[0] = d.dist;
            s = NextAfterMatch(s);
        } else {
            if (d.dist == 0) {
                s = d.len == 1 ? NextAfterShortRep(s) : NextAfterRep(s);
            } else {
                const uint32_t r = reps[d.dist];
                for (uint32_t i = d.dist; i > 0; --i)
                    reps[i] = reps[i - 1];
                reps[0] = r;
                s = NextAfterRep(s);
            }
        }
    }
};

// ----------------------------------------------------------------- coder ---

struct Coder {
    const uint8_t* data = nullptr;
    Model model;
    BitWriter bw;
    RangeEncoder rc;
    std::vector<size_t> slots;
    LzState lz;

    // Inline, the bit is mostly a constant of the call site: no branch on it.
    QZLZHAM_INLINE void Flag(uint32_t bit, uint16_t& p)
    {
        for (uint32_t i = 0; i < rc.pending; ++i) {
            slots.push_back(bw.BitPos());
            bw.Put(0, 8);
        }
        rc.Encode(bit, p);
    }
    void Sym(uint32_t table, uint32_t sym)
    {
        HuffTable& t = model.tables[table];
        bw.Put(t.code[sym], t.len[sym]);
        t.Count(sym);
    }
    void HugeLen(uint32_t len)
    {
        if (len < 514) {
            bw.Put(0, 1);
            bw.Put(len - 258, 8);
        } else if (len < 1538) {
            bw.Put(2, 2);
            bw.Put(len - 514, 10);
        } else if (len < 5634) {
            bw.Put(6, 3);
            bw.Put(len - 1538, 12);
        } else {
            bw.Put(7, 3);
            bw.Put(len - 5634, 16);
        }
    }
    void RepLen(uint32_t high, uint32_t len)
    {
        if (len < kHugeLenBase) {
            Sym(kTabRepLen0 + high, len - kMinMatchLen);
        } else {
            Sym(kTabRepLen0 + high, kNumRepLenSyms - 1);
            HugeLen(len);
        }
    }

    void StartBlock(uint32_t flush)
    {
        bw.Put(kBlockCompressed, 2);
        rc.Start();
        slots.clear();
        for (int i = 0; i < 4; ++i) {
            slots.push_back(bw.BitPos());
            bw.Put(0, 8);
        }
        bw.Put(flush, 2);
        model.ApplyFlush(flush);
        lz = LzState();
    }
    void EndBlock()
    {
        const uint32_t s = lz.s;
        Flag(1, model.flags[kIsMatch][s]);
        Flag(0, model.flags[kIsRep][s]);
        Sym(kTabMain, kMainEndOfBlock);
        rc.Finish();
        bw.Align();
        for (size_t k = 0; k < slots.size(); ++k)
            bw.Patch(slots[k], k < rc.bytes.size() ? rc.bytes[k] : 0);
    }

    void Code(const Decision& d, size_t pos)
    {
        const uint32_t s = lz.s;
        auto& f = model.flags;
        const uint32_t high = s >= kNumLiteralStates;
        if (d.kind == kLiteral) {
            Flag(0, f[kIsMatch][s]);
            if (!high)
                Sym(kTabLiteral, data[pos]);
            else
                Sym(kTabDeltaLiteral, data[pos] ^ data[pos - lz.reps[0]]);
        } else if (d.kind == kRepMatch) {
            Flag(1, f[kIsMatch][s]);
            Flag(1, f[kIsRep][s]);
            if (d.dist == 0) {
                Flag(1, f[kIsRep0][s]);
                if (d.len == 1) {
                    Flag(1, f[kIsRep0Single][s]);
                } else {
                    Flag(0, f[kIsRep0Single][s]);
                    RepLen(high, d.len);
                }
            } else {
                Flag(0, f[kIsRep0][s]);
                RepLen(high, d.len);
                if (d.dist == 1) {
                    Flag(1, f[kIsRep1][s]);
                } else {
                    Flag(0, f[kIsRep1][s]);
                    Flag(d.dist == 2 ? 1 : 0, f[kIsRep2][s]);
                }
            }
        } else {
            Flag(1, f[kIsMatch][s]);
            Flag(0, f[kIsRep][s]);
            const uint32_t slot = SlotOf(d.dist);
            const uint32_t len_class = std::min(d.len, kLargeLenBase) - kMinMatchLen;
            Sym(kTabMain, kMainFirstMatch + 8 * (slot - 1) + len_class);
            if (d.len >= kLargeLenBase) {
                const uint32_t large = d.len - kLargeLenBase;
                if (large < kNumLargeLenSyms - 1) {
                    Sym(kTabLargeLen0 + high, large);
                } else {
                    Sym(kTabLargeLen0 + high, kNumLargeLenSyms - 1);
                    HugeLen(d.len);
                }
            }
            const uint32_t extra = kSlotTable.extra[slot];
            const uint32_t e = d.dist - kSlotTable.base[slot];
            if (extra < 3) {
                bw.Put(e, extra);
            } else if (extra < 5) {
                Sym(kTabLowBits, e);
            } else {
                bw.Put(e >> 4, extra - 4);
                Sym(kTabLowBits, e & 15);
            }
        }
        lz.Apply(d);
    }
};

// --------------------------------------------------------------- parsers ---

struct LevelSetup {
    uint32_t depth;
    uint32_t nice;
    int parser;  // 0 greedy, 1 lazy, 2 price-driven
};

LevelSetup SetupFor(qzlzham_compress_level level, bool extreme)
{
    LevelSetup l;
    switch (level) {
        case COMP_LEVEL_FASTEST:
            l = {4, 32, 0};
            break;
        case COMP_LEVEL_FASTER:
            l = {16, 64, 1};
            break;
        case COMP_LEVEL_DEFAULT:
            l = {8, 48, 2};
            break;
        case COMP_LEVEL_BETTER:
            l = {12, 96, 2};
            break;
        default:
            l = {16, 128, 2};
            break;
    }
    if (extreme)
        l.depth *= 4;
    return l;
}

// Prices from the live model: the parse of a segment is priced with the
// model as it stands before the segment is coded.
struct Pricer {
    const Model* m;
    const uint8_t* data;

    uint32_t Literal(const LzState& lz, size_t pos) const
    {
        const uint32_t s = lz.s;
        uint32_t p = FlagPrice(m->flags[kIsMatch][s], 0);
        if (s < kNumLiteralStates)
            p += m->tables[kTabLiteral].len[data[pos]] << kPriceShift;
        else
            p += m->tables[kTabDeltaLiteral].len[data[pos] ^ data[pos - lz.reps[0]]] << kPriceShift;
        return p;
    }
    uint32_t ShortRep(uint32_t s) const
    {
        return FlagPrice(m->flags[kIsMatch][s], 1) + FlagPrice(m->flags[kIsRep][s], 1) +
               FlagPrice(m->flags[kIsRep0][s], 1) + FlagPrice(m->flags[kIsRep0Single][s], 1);
    }
    // Flags of a rep match of index r (length >= 2), without the length.
    uint32_t RepBase(uint32_t s, uint32_t r) const
    {
        uint32_t p = FlagPrice(m->flags[kIsMatch][s], 1) + FlagPrice(m->flags[kIsRep][s], 1);
        if (r == 0)
            return p + FlagPrice(m->flags[kIsRep0][s], 1) + FlagPrice(m->flags[kIsRep0Single][s], 0);
        p += FlagPrice(m->flags[kIsRep0][s], 0);
        if (r == 1)
            return p + FlagPrice(m->flags[kIsRep1][s], 1);
        p += FlagPrice(m->flags[kIsRep1][s], 0);
        return p + FlagPrice(m->flags[kIsRep2][s], r == 2 ? 1 : 0);
    }
    uint32_t RepLen(uint32_t s, uint32_t len) const
    {
        const HuffTable& t = m->tables[kTabRepLen0 + (s >= kNumLiteralStates)];
        if (len < kHugeLenBase)
            return t.len[len - kMinMatchLen] << kPriceShift;
        return (t.len[kNumRepLenSyms - 1] + HugeBits(len)) << kPriceShift;
    }
    uint32_t MatchBase(uint32_t s) const
    {
        return FlagPrice(m->flags[kIsMatch][s], 1) + FlagPrice(m->flags[kIsRep][s], 0);
    }
    uint32_t Distance(uint32_t slot, uint32_t dist) const
    {
        const uint32_t extra = kSlotTable.extra[slot];
        const uint32_t e = dist - kSlotTable.base[slot];
        if (extra < 3)
            return extra << kPriceShift;
        const HuffTable& low = m->tables[kTabLowBits];
        if (extra < 5)
            return low.len[e] << kPriceShift;
        return (extra - 4 + low.len[e & 15]) << kPriceShift;
    }
    // Main symbol and length fields of a full match.
    uint32_t MatchLen(uint32_t s, uint32_t slot, uint32_t len) const
    {
        const uint32_t len_class = std::min(len, kLargeLenBase) - kMinMatchLen;
        uint32_t bits = m->tables[kTabMain].len[kMainFirstMatch + 8 * (slot - 1) + len_class];
        if (len >= kLargeLenBase) {
            const HuffTable& t = m->tables[kTabLargeLen0 + (s >= kNumLiteralStates)];
            const uint32_t large = len - kLargeLenBase;
            bits += large < kNumLargeLenSyms - 1 ? t.len[large] : t.len[kNumLargeLenSyms - 1] + HugeBits(len);
        }
        return bits << kPriceShift;
    }
};

class BlockParser {
 public:
    BlockParser(const uint8_t* data, MatchFinder& mf, const LevelSetup& setup) : data_(data), mf_(mf), setup_(setup) {}

    // Matches are then taken from ahead while it replays a range.
    void ReplayFrom(ReplayAhead* ahead) { ahead_ = ahead; }

    // Decisions for data[pos ..), stopping at or before end; the decisions
    // cover at least one byte.
    void Parse(const Model& model, const LzState& lz, size_t pos, size_t end, std::vector<Decision>& out)
    {
        out.clear();
        if (setup_.parser == 2)
            ParseOptimal(model, lz, pos, end, out);
        else
            ParseGreedy(model, lz, pos, end, out);
    }

    static constexpr uint32_t kSegment = 4096;
    static constexpr uint32_t kDenseLengths = 64;

 private:
    uint32_t FindAt(size_t pos, uint32_t max_len, Match* out, const Match** matches)
    {
        if (ahead_)
            return ahead_->Find(pos, max_len, out, matches);
        *matches = out;
        return mf_.Find(pos, max_len, out);
    }
    void SkipTo(size_t pos)
    {
        if (ahead_)
            ahead_->Skip(pos);
        else
            mf_.Skip(pos);
    }

    // Whether a repeat goes on is hard to predict: the usual outcome, a
    // short run or none, is found without a branch on the bytes.
    uint32_t RepLength(size_t pos, uint32_t dist, uint32_t limit) const
    {
        if (dist > pos || limit < 2)
            return 0;
        const size_t src = pos - dist;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        if (limit >= 8) {
            uint64_t x, y;
            std::memcpy(&x, data_ + pos, 8);
            std::memcpy(&y, data_ + src, 8);
            if (x == y)
                return mf_.Extend(src, pos, 8, limit);
            const uint32_t n = static_cast<uint32_t>(__builtin_ctzll(x ^ y) >> 3);
            return n >= 2 ? n : 0;
        }
#endif
        if (data_[src] != data_[pos] || data_[src + 1] != data_[pos + 1])
            return 0;
        return mf_.MatchLength(src, pos, limit);
    }

    // Greedy (optionally one-step lazy) parse of one segment.
    void ParseGreedy(const Model& model, const LzState& start_lz, size_t pos, size_t end, std::vector<Decision>& out)
    {
        LzState lz = start_lz;
        const size_t stop = std::min(end, pos + kSegment);
        Match found[MatchFinder::kMaxMatches];
        Decision pending{};
        bool have_pending = false;
        (void)model;
        while (pos < stop || have_pending) {
            Decision best{1, 0, kLiteral};
            if (pos < end) {
                const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(end - pos, kMaxEncodeLen));
                const Match* matches = nullptr;
                const uint32_t n = FindAt(pos, limit, found, &matches);
                uint32_t best_score = 0;
                if (n) {
                    const Match& m = matches[n - 1];
                    if (m.len >= 3 || m.dist < 256) {
                        best = {m.len, m.dist, kFullMatch};
                        best_score = m.len * 4 - (m.dist >= 65536 ? 3 : m.dist >= 4096 ? 2 : 1);
                    }
                }
                for (uint32_t r = 0; r < 4; ++r) {
                    const uint32_t len = RepLength(pos, lz.reps[r], limit);
                    if (len >= 2 && len * 4 > best_score) {
                        best = {len, r, kRepMatch};
                        best_score = len * 4;
                    }
                }
            }
            if (have_pending) {
                // Lazy: a clearly longer match one byte later wins over the pending one.
                if (best.kind != kLiteral && best.len > pending.len + 1 && pos < end) {
                    out.push_back({1, 0, kLiteral});
                    lz.Apply(out.back());
                    pending = best;
                    // Re-check rep distances after the literal: the state changed but reps did not.
                    ++pos;
                    continue;
                }
                out.push_back(pending);
                lz.Apply(pending);
                const size_t next = pos - 1 + pending.len;
                have_pending = false;
                SkipTo(next);
                pos = next;
                if (pos >= stop)
                    break;
                continue;
            }
            if (best.kind == kLiteral) {
                out.push_back(best);
                lz.Apply(best);
                ++pos;
                continue;
            }
            if (setup_.parser == 1 && best.len < setup_.nice && pos + 1 < end) {
                pending = best;
                have_pending = true;
                ++pos;
                continue;
            }
            out.push_back(best);
            lz.Apply(best);
            SkipTo(pos + best.len);
            pos += best.len;
        }
    }

    // A node's arrival: the decision's kind above its distance (a full
    // match's distance or a rep's index, below 2^30); its length is the step
    // from the node it came from.
    static constexpr uint32_t kKindShift = 30;
    static uint32_t Arrival(uint32_t dist, Kind kind)
    {
        return dist | uint32_t(kind) << kKindShift;
    }

    // Keeps the cheaper of a node's arrival and the one from `from` at
    // cost `cost`; the earlier of equal costs stays.
    QZLZHAM_INLINE void Relax(uint32_t from, uint32_t to, uint32_t cost, uint32_t arrival)
    {
        if (cost < cost_[to]) {
            cost_[to] = cost;
            prev_[to] = from;
            arrival_[to] = arrival;
        }
    }
    // Relax(from, from + l, base + price[l], arrival) for l in [first, last],
    // four lengths at a time where the processor allows: the outcome of each
    // comparison is hard to predict, and the lengths go to different nodes.
    void RelaxRun(uint32_t from, uint32_t first, uint32_t last, uint32_t base, const uint32_t* price, uint32_t arrival)
    {
        uint32_t l = first;
#if defined(__SSE2__)
        // Every cost is below kInfinite < 2^31: a signed comparison is exact.
        const __m128i vbase = _mm_set1_epi32(static_cast<int>(base));
        const __m128i vfrom = _mm_set1_epi32(static_cast<int>(from));
        const __m128i varrival = _mm_set1_epi32(static_cast<int>(arrival));
        for (; l + 3 <= last; l += 4) {
            const uint32_t to = from + l;
            const __m128i cost = _mm_add_epi32(vbase, _mm_loadu_si128(reinterpret_cast<const __m128i*>(price + l)));
            __m128i* at = reinterpret_cast<__m128i*>(cost_.data() + to);
            const __m128i old = _mm_loadu_si128(at);
            const __m128i better = _mm_cmplt_epi32(cost, old);
            if (_mm_movemask_epi8(better) == 0)
                continue;
            _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(better, cost), _mm_andnot_si128(better, old)));
            __m128i* p = reinterpret_cast<__m128i*>(prev_.data() + to);
            _mm_storeu_si128(p,
                             _mm_or_si128(_mm_and_si128(better, vfrom), _mm_andnot_si128(better, _mm_loadu_si128(p))));
            __m128i* a = reinterpret_cast<__m128i*>(arrival_.data() + to);
            _mm_storeu_si128(
                a, _mm_or_si128(_mm_and_si128(better, varrival), _mm_andnot_si128(better, _mm_loadu_si128(a))));
        }
#endif
        for (; l <= last; ++l)
            Relax(from, from + l, base + price[l], arrival);
    }

    void ParseOptimal(const Model& model, const LzState& start_lz, size_t start, size_t end, std::vector<Decision>& out)
    {
        const Pricer pr{&model, data_};
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(end - start, kSegment));
        cost_.resize(n + 1);
        prev_.resize(n + 1);
        arrival_.resize(n + 1);
        states_.resize(n + 1);
        std::fill(cost_.begin() + 1, cost_.end(), kInfinite);
        cost_[0] = 0;
        states_[0] = start_lz;
        // The model stays as it is for the whole segment: the prices of the
        // dense lengths are looked up once. Index: the length; 0 where the
        // price is not of that form.
        for (uint32_t high = 0; high < 2; ++high) {
            const uint32_t s = high ? kNumLiteralStates : 0;
            const HuffTable& large = model.tables[kTabLargeLen0 + high];
            for (uint32_t l = 0; l <= kDenseLengths; ++l) {
                rep_len_price_[high][l] = l >= kMinMatchLen ? pr.RepLen(s, l) : 0;
                large_len_price_[high][l] =
                    l >= kLargeLenBase ? uint32_t(large.len[l - kLargeLenBase]) << kPriceShift : 0;
            }
        }
        Match found[MatchFinder::kMaxMatches];
        uint32_t final_node = n;
        Decision tail{0, 0, kLiteral};

        for (uint32_t i = 0; i < n; ++i) {
            if (i > 0) {
                const uint32_t from = prev_[i];
                states_[i] = states_[from];
                states_[i].Apply({i - from, arrival_[i] & ((1u << kKindShift) - 1), Kind(arrival_[i] >> kKindShift)});
            }
            const LzState& lz = states_[i];
            const size_t pos = start + i;
            const uint32_t s = lz.s;
            const uint32_t high = s >= kNumLiteralStates;
            const uint32_t find_limit = static_cast<uint32_t>(std::min<size_t>(end - pos, kMaxEncodeLen));
            const Match* matches = nullptr;
            const uint32_t nm = FindAt(pos, find_limit, found, &matches);

            uint32_t rep_len[4] = {0, 0, 0, 0};
            uint32_t best_rep = 0;
            for (uint32_t r = 0; r < 4; ++r) {
                bool dup = false;
                for (uint32_t q = 0; q < r; ++q)
                    dup |= lz.reps[q] == lz.reps[r];
                if (dup)
                    continue;
                rep_len[r] = RepLength(pos, lz.reps[r], find_limit);
                if (rep_len[r] > rep_len[best_rep])
                    best_rep = r;
            }
            const uint32_t match_len = nm ? matches[nm - 1].len : 0;
            // A long match ends the search: take it as it is.
            if (rep_len[best_rep] >= setup_.nice || match_len >= setup_.nice) {
                if (rep_len[best_rep] + 1 >= match_len)
                    tail = {rep_len[best_rep], best_rep, kRepMatch};
                else
                    tail = {match_len, matches[nm - 1].dist, kFullMatch};
                final_node = i;
                break;
            }

            const uint32_t base = cost_[i];
            const uint32_t room = n - i;
            Relax(i, i + 1, base + pr.Literal(lz, pos), Arrival(0, kLiteral));
            if (lz.reps[0] <= pos && data_[pos] == data_[pos - lz.reps[0]])
                Relax(i, i + 1, base + pr.ShortRep(s), Arrival(0, kRepMatch));
            for (uint32_t r = 0; r < 4; ++r) {
                const uint32_t len = std::min(rep_len[r], room);
                if (len < 2)
                    continue;
                const uint32_t rb = base + pr.RepBase(s, r);
                // Past kDenseLengths only the full length is worth pricing:
                // a long copy cut short almost never wins.
                const uint32_t dense = std::min(len, kDenseLengths);
                RelaxRun(i, 2, dense, rb, rep_len_price_[high], Arrival(r, kRepMatch));
                if (len > dense)
                    Relax(i, i + len, rb + pr.RepLen(s, len), Arrival(r, kRepMatch));
            }
            if (nm) {
                const uint32_t mb = base + pr.MatchBase(s);
                const uint8_t* main_len = model.tables[kTabMain].len + kMainFirstMatch;
                uint32_t l = 2;
                for (uint32_t k = 0; k < nm; ++k) {
                    const uint32_t dist = matches[k].dist;
                    const uint32_t slot = SlotOf(dist);
                    const uint32_t db = mb + pr.Distance(slot, dist);
                    const uint32_t top = std::min(matches[k].len, room);
                    const uint32_t arrival = Arrival(dist, kFullMatch);
                    const uint8_t* slot_len = main_len + 8 * (slot - 1);
                    // Lengths below the large-length table: the main symbol
                    // alone; from it on, one main symbol and the large length.
                    for (; l <= top && l < kLargeLenBase; ++l)
                        Relax(i, i + l, db + (uint32_t(slot_len[l - kMinMatchLen]) << kPriceShift), arrival);
                    const uint32_t last = std::min(top, kDenseLengths);
                    if (l <= last) {
                        const uint32_t large_base =
                            db + (uint32_t(slot_len[kLargeLenBase - kMinMatchLen]) << kPriceShift);
                        RelaxRun(i, l, last, large_base, large_len_price_[high], arrival);
                        l = last + 1;
                    }
                    if (top > kDenseLengths && (k + 1 == nm || top < matches[k + 1].len)) {
                        Relax(i, i + top, db + pr.MatchLen(s, slot, top), arrival);
                        l = top + 1;
                    }
                }
            }
        }

        // Walk back from the final node.
        const size_t first = out.size();
        for (uint32_t i = final_node; i > 0; i = prev_[i]) {
            const uint32_t a = arrival_[i];
            out.push_back({i - prev_[i], a & ((1u << kKindShift) - 1), Kind(a >> kKindShift)});
        }
        std::reverse(out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
        if (tail.len) {
            out.push_back(tail);
            SkipTo(start + final_node + tail.len);
        }
    }

    const uint8_t* data_;
    MatchFinder& mf_;
    LevelSetup setup_;
    ReplayAhead* ahead_ = nullptr;
    // The nodes of a segment's search, by position in the segment.
    std::vector<uint32_t> cost_;
    std::vector<uint32_t> prev_;
    std::vector<uint32_t> arrival_;
    std::vector<LzState> states_;
    uint32_t rep_len_price_[2][kDenseLengths + 1];
    uint32_t large_len_price_[2][kDenseLengths + 1];
};

// ------------------------------------------------------------ the stream ---

struct BlockRecord {
    uint32_t ratio;  // stream bytes per 1000 input bytes
    bool reset;
    bool raw;
};

uint32_t BlockSizeFor(uint32_t dict_log2)
{
    const uint32_t eighth = 1u << (dict_log2 - 3);
    return std::min<uint32_t>(512 * 1024, eighth);
}

// Update-rate resets cost decoding speed (more rebuilds) and pay off where
// the data's statistics change: after a raw block, or when recent blocks
// compressed badly or unevenly.
uint32_t ChooseFlush(const std::vector<BlockRecord>& history)
{
    if (history.empty())
        return kFlushNone;
    if (history.back().raw)
        return kFlushResetRates;
    const size_t count = std::min<size_t>(6, history.size());
    uint64_t sum = 0;
    uint32_t smallest = 0xFFFFFFFFu;
    for (size_t i = history.size() - count; i < history.size(); ++i) {
        if (history[i].reset)
            return kFlushNone;
        sum += history[i].ratio;
        smallest = std::min(smallest, history[i].ratio);
    }
    const uint64_t average = sum / count;
    if (average > 950 || history.back().ratio > (3ull * smallest) / 2)
        return kFlushResetRates;
    return kFlushNone;
}

}  // namespace

// Outputs from this size on are written into large pages.
constexpr size_t kLargeOutput = size_t(2) << 20;

bool EncodeStream(const EncodeConfig& config, const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                  uint32_t* adler)
{
    // The match finder keeps positions in 32 bits.
    if (size > kMaxEncodeInput)
        return false;
    try {
        // Room for a stream of stored blocks, so that the output never moves
        // while it grows; only the pages written are ever touched.
        const size_t bound = out.size() + size + size / 64 + 64;
        if (out.capacity() < bound) {
            out.reserve(bound);
            if (out.capacity() >= kLargeOutput)
                AdviseLargePages(out.data(), out.capacity());
        }
        // Default-initialised: the model arrays are set by Init, and zeroing
        // them first costs more than the coding of a small block.
        std::unique_ptr<Coder> coder(new Coder);
        std::unique_ptr<Model> saved(new Model);
        coder->data = data;
        coder->model.Init(config.dict_log2, config.rate, false);
        coder->bw.out = &out;
        BitWriter& bw = coder->bw;

        if (config.zlib_wrapper) {
            const uint32_t cmf = (config.dict_log2 - kMinDictSizeLog2) << 4 | kZlibMethod;
            uint32_t flevel = 2;
            if (config.level == COMP_LEVEL_FASTEST)
                flevel = 0;
            else if (config.level == COMP_LEVEL_FASTER)
                flevel = 1;
            else if (config.level == COMP_LEVEL_UBER)
                flevel = 3;
            const uint32_t flg0 = flevel << 6;
            const uint32_t fcheck = (kZlibCheckModulus - (cmf * 256 + flg0) % kZlibCheckModulus) % kZlibCheckModulus;
            bw.Put(cmf, 8);
            bw.Put(flg0 | fcheck, 8);
        }

        const LevelSetup setup = SetupFor(config.level, config.extreme);
        const uint32_t block_size = BlockSizeFor(config.dict_log2);
        MatchFinder mf;
        const uint32_t max_dist = (1u << config.dict_log2) - 1;
        if (size && !mf.Init(data, size, max_dist, setup.depth, setup.nice, setup.parser == 2))
            return false;
        // Match search ahead of the parse, block by block, grouped by hash
        // bucket; the last nice bytes of a block are searched during the
        // parse, where the block end shortens the search. Helpers search
        // beside the parse; with none (or none granted yet) the caller
        // searches between blocks, which costs less than a search position
        // by position, since the positions of one tree come together.
        // Helpers granted later join between blocks.
        //
        // The replay of the stored matches (ReplayAhead) runs on a thread of
        // its own, which is one of the threads granted once there are two
        // or more: a compression given the idle threads of a pool then runs
        // no more threads than it was given, and the parse, which the whole
        // stream waits for, is not taken off its core for a search thread.
        // A lone helper keeps the replay thread beside it.
        const bool may_search_ahead = setup.parser == 2 && size > block_size;
        std::unique_ptr<HelperCrew> crew;
        bool replay_granted = false;  // the replay thread is one of the granted threads
        const auto search_threads = [&](uint32_t granted) {
            if (replay_granted || granted < 2)
                return granted;
            replay_granted = true;
            return granted - 1;
        };
        if (may_search_ahead)
            crew.reset(new HelperCrew(search_threads(config.helper_threads)));
        const auto claim = [&]() -> uint32_t {
            const uint32_t have = crew ? crew->Helpers() + (replay_granted ? 1 : 0) : 0;
            if (!may_search_ahead || !config.claim_helpers || have >= kMaxHelperThreads)
                return 0;
            return std::min(config.claim_helpers(config.claim_context, kMaxHelperThreads - have),
                            kMaxHelperThreads - have);
        };
        // Input still being filled: every block asks for its own bytes, the
        // two that the crew may search ahead, and one more, since a search
        // near a range end reads a match length past it.
        size_t told = 0;  // input known final up to here
        const auto ready = [&](size_t end) {
            end = std::min(end, size);
            if (!config.input_ready || end <= told)
                return true;
            if (!config.input_ready(config.input_context, end))
                return false;
            told = end;
            return true;
        };
        bool searching = false;  // the crew has been given a search ahead
        // Declared after the finder and the crew: it stops first.
        std::unique_ptr<ReplayAhead> ahead;
        BlockParser parser(data, mf, setup);
        std::vector<Decision> decisions;
        std::vector<BlockRecord> history;

        for (size_t block_start = 0; block_start < size;) {
            const size_t block_end = std::min(size, block_start + block_size);
            const size_t block_len = block_end - block_start;
            if (!ready(block_end + 3 * size_t(block_size)))
                return false;
            *saved = coder->model;
            const size_t out_start = out.size();
            const uint32_t flush = config.rate_resets ? ChooseFlush(history) : kFlushNone;

            if (crew) {
                // This block's search was started with the previous block (the
                // first one's starts here); the next block's starts before
                // this one is parsed, holding back the buckets of this block's
                // tail, and lays out the search of the block after it.
                const size_t next_end = std::min(size, block_end + block_size);
                const size_t after_end = std::min(size, next_end + block_size);
                if (!searching && block_len > setup.nice) {
                    mf.Skip(block_start);
                    mf.PrepareAhead(block_start, block_end - setup.nice, block_start);
                    if (next_end - block_end > setup.nice)
                        mf.QueueAhead(block_end, next_end - setup.nice, block_end - setup.nice);
                    mf.StartAhead(*crew);
                    searching = true;
                }
                if (!mf.FinishAhead(*crew))
                    return false;
                // No task runs on the crew here.
                if (const uint32_t granted = claim())
                    crew->Add(ahead ? granted : search_threads(granted));
                if (after_end - next_end > setup.nice && next_end - block_end > setup.nice)
                    mf.QueueAhead(next_end, after_end - setup.nice, next_end - setup.nice);
                mf.StartAhead(*crew);
                // With no helper the compression keeps to the caller's
                // thread: the parse replays the stored matches itself.
                if (!ahead && crew->Helpers() > 0) {
                    ahead.reset(new ReplayAhead(mf));
                    parser.ReplayFrom(ahead.get());
                }
                if (ahead)
                    ahead->Start(block_start, block_end, kMaxEncodeLen);
            }
            coder->StartBlock(flush);
            for (size_t pos = block_start; pos < block_end;) {
                parser.Parse(coder->model, coder->lz, pos, block_end, decisions);
                for (const Decision& d : decisions) {
                    coder->Code(d, pos);
                    pos += d.len;
                }
            }
            if (ahead)
                ahead->Finish();
            coder->EndBlock();

            const size_t block_bytes = out.size() - out_start;
            if (block_bytes >= block_len) {
                // Stored is smaller: forget the attempt, models included.
                out.resize(out_start);
                coder->model = *saved;
                const uint32_t l = static_cast<uint32_t>(block_len - 1);
                bw.Put(kBlockRaw, 2);
                bw.Put(l, kRawLengthBits);
                bw.Put((l ^ (l >> 8) ^ (l >> 16)) & 0xFF, 8);
                bw.Align();
                out.insert(out.end(), data + block_start, data + block_end);
                history.push_back({static_cast<uint32_t>((block_len + 5) * 1000 / block_len), false, true});
            } else {
                history.push_back(
                    {static_cast<uint32_t>(block_bytes * 1000 / block_len), flush == kFlushResetRates, false});
            }
            block_start = block_end;
        }

        if (!ready(size))
            return false;
        bw.Put(kBlockEnd, 2);
        bw.Align();
        const uint32_t checksum = Adler32(1, data, size);
        bw.Put(checksum, 32);
        if (adler)
            *adler = checksum;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace qzlzham::detail
