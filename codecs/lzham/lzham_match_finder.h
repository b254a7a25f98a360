#pragma once
// Match finder over the whole input buffer (hash chains or binary trees). Positions must be
// visited in increasing order; Find reports, for one position, the matches
// of strictly increasing length (each with the smallest distance found for
// it), which is what both the greedy and the price-driven parsers need.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace qzlzham::detail {

struct Match {
    uint32_t len;
    uint32_t dist;
};

class MatchFinder {
 public:
    // data[0 .. size) is the whole input; matches reach at most max_dist back.
    // depth bounds the chain walk; a match of nice_len or more ends the search.
    // tree selects binary trees (deep searches stay cheap) over hash chains.
    bool Init(const uint8_t* data, size_t size, uint32_t max_dist, uint32_t depth, uint32_t nice_len, bool tree);

    // Inserts every position below pos not yet inserted.
    void Skip(size_t pos);
    // Matches at pos of length 2 .. max_len (max_len >= 2), longest last;
    // returns their count (at most kMaxMatches). Inserts pos.
    uint32_t Find(size_t pos, uint32_t max_len, Match* out);

    // Length of the common run of data[a ..] and data[b ..], at most limit.
    uint32_t MatchLength(size_t a, size_t b, uint32_t limit) const { return Extend(a, b, 0, limit); }

    // Extends a common run of n bytes at a and b, eight bytes at a time.
    uint32_t Extend(size_t a, size_t b, uint32_t n, uint32_t limit) const
    {
        while (n + 8 <= limit) {
            uint64_t x, y;
            std::memcpy(&x, data_ + a + n, 8);
            std::memcpy(&y, data_ + b + n, 8);
            if (x != y) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                // The lowest differing byte in memory order is the lowest set bit.
                return n + static_cast<uint32_t>(__builtin_ctzll(x ^ y) >> 3);
#else
                break;
#endif
            }
            n += 8;
        }
        while (n < limit && data_[a + n] == data_[b + n])
            ++n;
        return n;
    }

    static constexpr uint32_t kMaxMatches = 64;
    static constexpr uint32_t kMaxLen2Dist = 2047;  // length-2 matches farther away never pay

 private:
    uint32_t Hash3(size_t pos) const
    {
        const uint32_t v = data_[pos] | (data_[pos + 1] << 8) | (static_cast<uint32_t>(data_[pos + 2]) << 16);
        return (v * 2654435761u) >> (32 - hash_bits_);
    }
    uint32_t Hash2(size_t pos) const
    {
        const uint32_t v = data_[pos] | (data_[pos + 1] << 8);
        return head2_bits_ == 16 ? v : (v * 2654435761u) >> (32 - head2_bits_);
    }
    void Insert(size_t pos);
    // Binary-tree search and insertion of pos; reports matches when out is set.
    uint32_t TreeFind(size_t pos, uint32_t max_len, Match* out, uint32_t count, uint32_t best);

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t next_ = 0;  // next position to insert
    uint32_t max_dist_ = 0;
    uint32_t depth_ = 0;
    uint32_t nice_ = 0;
    uint32_t hash_bits_ = 16;
    size_t mask_ = 0;
    std::vector<uint32_t> head_;
    // Last position of each 2-byte value, hashed down for small inputs (a
    // candidate is always compared, so a collision only costs a match).
    std::vector<uint32_t> head2_;
    uint32_t head2_bits_ = 16;
    std::vector<uint32_t> prev_;
    // Tree mode: two children per ring slot. Left uninitialised: a slot is
    // always written when its position is inserted, before any read.
    std::unique_ptr<uint32_t[]> son_;
    bool tree_ = false;
};

}  // namespace qzlzham::detail
