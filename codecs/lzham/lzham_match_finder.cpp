// Hash chains: head_ holds the newest position of each 3-byte hash, prev_ a
// window-sized ring of links to the previous position with the same hash.
// Links older than the window are recognised because positions only ever
// decrease along a chain.
#include "codecs/lzham/lzham_match_finder.h"

#include <algorithm>

namespace qzlzham::detail {

constexpr uint32_t kEmpty = 0xFFFFFFFFu;

bool MatchFinder::Init(const uint8_t* data, size_t size, uint32_t max_dist, uint32_t depth, uint32_t nice_len,
                       bool tree)
{
    tree_ = tree;
    data_ = data;
    size_ = size;
    next_ = 0;
    max_dist_ = max_dist;
    depth_ = std::max<uint32_t>(1, depth);
    nice_ = std::max<uint32_t>(3, nice_len);
    // The ring covers the reachable history, but no more than the input.
    size_t ring = 1;
    while (ring < size && ring <= max_dist)
        ring <<= 1;
    mask_ = ring - 1;
    hash_bits_ = 12;
    while (hash_bits_ < 18 && (size_t(2) << hash_bits_) < size)
        ++hash_bits_;
    try {
        head_.assign(size_t(1) << hash_bits_, kEmpty);
        head2_bits_ = std::min<uint32_t>(16, hash_bits_);
        head2_.assign(size_t(1) << head2_bits_, kEmpty);
        if (tree_)
            son_.reset(new uint32_t[ring * 2]);
        else
            prev_.assign(ring, kEmpty);
    } catch (...) {
        return false;
    }
    return true;
}

void MatchFinder::Insert(size_t pos)
{
    if (pos + 1 < size_)
        head2_[Hash2(pos)] = static_cast<uint32_t>(pos);
    if (pos + 2 >= size_)
        return;
    if (tree_) {
        const size_t left = size_ - pos;
        TreeFind(pos, static_cast<uint32_t>(std::min<size_t>(left, nice_)), nullptr, 0, 1);
        return;
    }
    const uint32_t h = Hash3(pos);
    prev_[pos & mask_] = head_[h];
    head_[h] = static_cast<uint32_t>(pos);
}

// Each hash bucket roots a binary search tree of earlier positions ordered
// by the bytes that follow them; walking down from the root visits ever
// closer-matching candidates while re-linking the tree with pos as the new
// root. Comparisons stop at max_len, so a candidate matching that far is
// replaced by pos outright.
uint32_t MatchFinder::TreeFind(size_t pos, uint32_t max_len, Match* out, uint32_t count, uint32_t best)
{
    const uint32_t h = Hash3(pos);
    uint32_t c = head_[h];
    head_[h] = static_cast<uint32_t>(pos);
    uint32_t* smaller = &son_[2 * (pos & mask_)];
    uint32_t* larger = smaller + 1;
    uint32_t len_smaller = 0, len_larger = 0;
    uint32_t limit = depth_;
    const size_t min_pos = pos > max_dist_ ? pos - max_dist_ : 0;
    for (;;) {
        if (c == kEmpty || c >= pos || c < min_pos || limit-- == 0) {
            *smaller = kEmpty;
            *larger = kEmpty;
            break;
        }
        uint32_t* pair = &son_[2 * (c & mask_)];
        const uint32_t len = Extend(c, pos, std::min(len_smaller, len_larger), max_len);
        if (len > best) {
            best = len;
            if (out) {
                const uint32_t dist = static_cast<uint32_t>(pos - c);
                if (count < kMaxMatches)
                    out[count++] = {len, dist};
                else
                    out[count - 1] = {len, dist};
            }
        }
        if (len >= max_len) {
            *smaller = pair[0];
            *larger = pair[1];
            break;
        }
        if (data_[c + len] < data_[pos + len]) {
            *smaller = c;
            smaller = &pair[1];
            c = *smaller;
            len_smaller = len;
        } else {
            *larger = c;
            larger = &pair[0];
            c = *larger;
            len_larger = len;
        }
    }
    return count;
}

void MatchFinder::Skip(size_t pos)
{
    while (next_ < pos)
        Insert(next_++);
}

uint32_t MatchFinder::Find(size_t pos, uint32_t max_len, Match* out)
{
    Skip(pos);
    uint32_t count = 0;
    uint32_t best = 1;
    const size_t remaining = size_ - pos;
    if (max_len > remaining)
        max_len = static_cast<uint32_t>(remaining);
    if (max_len < 2) {
        if (next_ == pos)
            Insert(next_++);
        return 0;
    }
    const size_t min_pos = pos > max_dist_ ? pos - max_dist_ : 0;

    // Length 2 from the newest position with the same two bytes.
    if (pos + 1 < size_) {
        const uint32_t c = head2_[Hash2(pos)];
        if (c != kEmpty && c < pos && c >= min_pos && pos - c <= kMaxLen2Dist) {
            const uint32_t len = MatchLength(c, pos, max_len);
            if (len >= 2) {
                best = len;
                out[count++] = {len, static_cast<uint32_t>(pos - c)};
            }
        }
    }
    if (tree_ && pos + 2 < size_) {
        // The tree must see every position, even when a length-2 match
        // already reaches max_len.
        const uint32_t tree_len = std::min(max_len, nice_);
        const uint32_t first = count;
        count = TreeFind(pos, tree_len, out, count, best);
        if (count > first && out[count - 1].len >= tree_len && tree_len < max_len) {
            Match& m = out[count - 1];
            m.len = MatchLength(pos - m.dist, pos, max_len);
        }
        if (count > first && first == 1 && out[0].dist > out[first].dist)
            out[0].dist = out[first].dist;  // a nearer copy of the short prefix
        head2_[Hash2(pos)] = static_cast<uint32_t>(pos);
        ++next_;
        return count;
    }
    if (pos + 2 < size_ && best < max_len) {
        uint32_t c = head_[Hash3(pos)];
        uint32_t limit = depth_;
        size_t last = pos;
        while (c != kEmpty && c < last && c >= min_pos && limit--) {
            last = c;
            // Cheap reject: the byte that would make this match longer.
            if (data_[c + best] == data_[pos + best] && data_[c] == data_[pos]) {
                const uint32_t len = MatchLength(c, pos, max_len);
                if (len > best) {
                    best = len;
                    const uint32_t dist = static_cast<uint32_t>(pos - c);
                    if (count > 0 && out[count - 1].len <= 2 && len >= 3 && out[count - 1].dist > dist)
                        out[count - 1].dist = dist;  // a nearer copy of the short prefix
                    if (count < kMaxMatches)
                        out[count++] = {len, dist};
                    else
                        out[count - 1] = {len, dist};
                    if (len >= nice_ || len >= max_len)
                        break;
                }
            }
            c = prev_[c & mask_];
        }
    }
    if (next_ == pos)
        Insert(next_++);
    return count;
}

}  // namespace qzlzham::detail
