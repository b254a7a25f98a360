// Hash chains: head_ holds the newest position of each 3-byte hash, prev_ a
// window-sized ring of links to the previous position with the same hash.
// Links older than the window are recognised because positions only ever
// decrease along a chain.
#include "codecs/lzham/lzham_match_finder.h"

#include <algorithm>

namespace qzlzham::detail {

constexpr uint32_t kEmpty = 0xFFFFFFFFu;

bool MatchFinder::Init(const uint8_t* data, size_t size, uint32_t max_dist, uint32_t depth, uint32_t nice_len)
{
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
    while (hash_bits_ < 20 && (size_t(1) << hash_bits_) < size)
        ++hash_bits_;
    try {
        head_.assign(size_t(1) << hash_bits_, kEmpty);
        head2_.assign(size_t(1) << 16, kEmpty);
        prev_.assign(ring, kEmpty);
    } catch (...) {
        return false;
    }
    return true;
}

void MatchFinder::Insert(size_t pos)
{
    if (pos + 1 < size_)
        head2_[data_[pos] | (data_[pos + 1] << 8)] = static_cast<uint32_t>(pos);
    if (pos + 2 >= size_)
        return;
    const uint32_t h = Hash3(pos);
    prev_[pos & mask_] = head_[h];
    head_[h] = static_cast<uint32_t>(pos);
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
        const uint32_t c = head2_[data_[pos] | (data_[pos + 1] << 8)];
        if (c != kEmpty && c < pos && c >= min_pos && pos - c <= kMaxLen2Dist) {
            const uint32_t len = MatchLength(c, pos, max_len);
            if (len >= 2) {
                best = len;
                out[count++] = {len, static_cast<uint32_t>(pos - c)};
            }
        }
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
                        out[count - 1].dist = dist; // a nearer copy of the short prefix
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

} // namespace qzlzham::detail
