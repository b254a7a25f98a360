// Hash chains: head_ holds the newest position of each 3-byte hash, prev_ a
// window-sized ring of links to the previous position with the same hash.
// Links older than the window are recognised because positions only ever
// decrease along a chain.
#include "codecs/lzham/lzham_match_finder.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <mutex>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qzlzham::detail {

constexpr uint32_t kEmpty = 0xFFFFFFFFu;

void AdviseLargePages(void* p, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kPage = 4096;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kPage - 1);
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

// Most positions one Precompute call may cover; the ring grows by this much
// so that no slot is reused while a range is searched on several threads.
constexpr size_t kMaxPrecomputeSpan = size_t(1) << 20;
// A tree search reports lengths in strictly increasing order up to nice
// (at most 258 for any level), so this many entries never overflow.
constexpr uint32_t kPrecomputeCap = 512;
// Buckets sharing a cache line of the bucket table (which starts on a line)
// go to one partition of the helper search: the threads searching other
// partitions then never write that line.
constexpr size_t kCacheLine = 64;
constexpr uint32_t kBucketsPerLine = kCacheLine / sizeof(uint32_t);

struct HelperCrew::Shared {
    std::mutex mutex;
    std::condition_variable start;
    std::condition_variable done;
    const std::function<void()>* task = nullptr;
    uint64_t generation = 0;
    uint32_t running = 0;
    bool stop = false;
};

HelperCrew::HelperCrew(uint32_t helpers) : shared_(new Shared)
{
    Add(helpers);
}

uint32_t HelperCrew::Add(uint32_t helpers)
{
    Shared* s = shared_.get();
    // A thread joining a crew that has run tasks before must wait for the
    // next one, not take up the last.
    uint64_t current = 0;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        current = s->generation;
    }
    uint32_t added = 0;
    for (; added < helpers; ++added) {
        try {
            threads_.emplace_back([s, current] {
                uint64_t seen = current;
                std::unique_lock<std::mutex> lock(s->mutex);
                for (;;) {
                    s->start.wait(lock, [&] { return s->stop || s->generation != seen; });
                    if (s->stop)
                        return;
                    seen = s->generation;
                    const std::function<void()>* task = s->task;
                    lock.unlock();
                    (*task)();
                    lock.lock();
                    if (--s->running == 0)
                        s->done.notify_all();
                }
            });
        } catch (...) {
            break;
        }
    }
    return added;
}

HelperCrew::~HelperCrew()
{
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->start.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void HelperCrew::Start(const std::function<void()>& task)
{
    Shared* s = shared_.get();
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->task = &task;
        s->running = static_cast<uint32_t>(threads_.size());
        ++s->generation;
    }
    s->start.notify_all();
}

void HelperCrew::Wait()
{
    Shared* s = shared_.get();
    std::unique_lock<std::mutex> lock(s->mutex);
    s->done.wait(lock, [&] { return s->running == 0; });
}

void HelperCrew::Run(const std::function<void()>& task)
{
    Start(task);
    task();
    Wait();
}

// Partitions of the hash buckets: fine enough that the last partitions
// taken leave no thread waiting long. The buckets of the block tail that
// the parse searches itself (at most nice_len of them) are searched by the
// walk over the next block, not ahead: on data where one three-byte prefix
// is everywhere, its bucket is among them at every block end and holds a
// fifth of each block's positions, which the parse would otherwise wait
// for at every block start.
constexpr uint32_t kPartitions = 8192;

uint32_t MatchFinder::PartitionOf(size_t pos) const
{
    return Hash3(pos) / kBucketsPerLine % kPartitions;
}

// How far ahead of the parse the replay fetches the two-byte table.
constexpr size_t kReplayPrefetch = 8;

struct MatchFinder::AheadRange {
    // Where a position's matches lie in its partition's list.
    struct Slot {
        uint32_t first;
        uint32_t count;
    };
    size_t begin = 0;
    size_t end = 0;
    size_t hold_begin = 0;
    bool prepared = false;
    bool active = false;
    // Per partition, the matches of its positions in position order.
    std::vector<Match> matches[kPartitions];
    const Match* base[kPartitions] = {};  // matches[p].data(), once the range is searched
    // Positions grouped by partition (order), each position's index in
    // that grouping (rank), and per index its matches (slots). Helpers
    // write slots of their own partitions only: neighbouring positions of
    // other partitions lie elsewhere, so no two threads write one cache
    // line except at partition edges.
    std::vector<uint32_t> order;
    std::vector<uint32_t> rank;
    std::vector<Slot> slots;
    uint32_t starts[kPartitions + 1] = {};
    bool held[kPartitions] = {};
    // Partitions left to the walk over the range (Find and Skip, in
    // position order, as if the range were not replayed): those of the
    // positions from hold_begin to begin. Not in either list.
    bool live[kPartitions] = {};
    // Partitions free from the start, largest first, and the held ones.
    std::vector<uint16_t> free_list;
    std::vector<uint16_t> held_list;
    std::atomic<uint32_t> next_free{0};
    std::atomic<uint32_t> next_held{0};
    // Set once the caller has inserted the positions the held partitions
    // wait for: helpers still at work then take them too.
    std::atomic<bool> held_open{false};
    std::atomic<uint32_t> busy{0};  // helpers still inside the task
    std::atomic<bool> failed{false};
    // The range laid out by the crew beside this one's search: into, with
    // its bounds; claimed by the first thread to get to it.
    AheadRange* queued_into = nullptr;
    size_t queued_begin = 0;
    size_t queued_end = 0;
    size_t queued_hold = 0;
    std::atomic<bool> queued_taken{false};
    std::function<void()> task;
};

MatchFinder::MatchFinder() = default;
MatchFinder::~MatchFinder() = default;

bool MatchFinder::Init(const uint8_t* data, size_t size, uint32_t max_dist, uint32_t depth, uint32_t nice_len,
                       bool tree)
{
    tree_ = tree;
    replay_begin_ = replay_end_ = 0;
    batch_begin_ = batch_end_ = 0;
    if (ahead_)
        ahead_->active = false;
    if (spare_)
        spare_->prepared = false;
    data_ = data;
    size_ = size;
    next_ = 0;
    known_ = KnownCopy();
    live_known_ = KnownCopy();
    max_dist_ = max_dist;
    depth_ = std::max<uint32_t>(1, depth);
    nice_ = std::max<uint32_t>(3, nice_len);
    // The ring covers the reachable history, but no more than the input.
    // Tree mode leaves room for the positions of one Precompute range, whose
    // slots are written while older ones are still read.
    const size_t reach = tree ? size_t(max_dist) + kMaxPrecomputeSpan : size_t(max_dist);
    size_t ring = 1;
    while (ring < size && ring <= reach)
        ring <<= 1;
    mask_ = ring - 1;
    hash_bits_ = 12;
    while (hash_bits_ < 18 && (size_t(2) << hash_bits_) < size)
        ++hash_bits_;
    try {
        head_store_.assign((size_t(1) << hash_bits_) + kBucketsPerLine - 1, kEmpty);
        const size_t misalign = reinterpret_cast<uintptr_t>(head_store_.data()) % kCacheLine;
        head_ = head_store_.data() + (kCacheLine - misalign) % kCacheLine / sizeof(uint32_t);
        head2_bits_ = std::min<uint32_t>(16, hash_bits_);
        head2_.assign(size_t(1) << head2_bits_, kEmpty);
        if (tree_) {
            // The tree links are visited at random over tens of megabytes:
            // with small pages nearly every step also misses the address
            // translation cache, which costs as much again under a
            // hypervisor.
            son_.reset(new uint32_t[ring * 2]);
            AdviseLargePages(son_.get(), ring * 2 * sizeof(uint32_t));
        } else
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
    if (pos + 2 >= size_ || Precomputed(pos))
        return;
    if (tree_) {
        const size_t left = size_ - pos;
        TreeFind(TreeKnown(pos), pos, static_cast<uint32_t>(std::min<size_t>(left, nice_)), nullptr, 0, 1);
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
uint32_t MatchFinder::TreeFind(KnownCopy& known, size_t pos, uint32_t max_len, Match* out, uint32_t count,
                               uint32_t best, uint32_t cap)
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
        const uint32_t common = std::min(len_smaller, len_larger);
        // Till the walk has gone both ways every byte is compared: on a
        // run or a period, the copy that the last position met says how far.
        uint32_t start = common;
        if (!common && pos - c == known.dist && known.begin <= pos && pos < known.end)
            start = static_cast<uint32_t>(std::min<size_t>(known.end - pos, max_len));
        const uint32_t len = Extend(c, pos, start, max_len);
        if (len > best) {
            // A position inserted while a block end cut its search is in
            // order only that far, so below it the prefix the walk takes as
            // common can be longer than the one the bytes share: a match is
            // reported only as long as the bytes say. The bytes past that
            // prefix have just been compared.
            uint32_t real = len;
            if (out && common) {
                real = MatchLength(c, pos, common);
                if (real == common)
                    real = len;
            }
            if (real > best) {
                best = real;
                if (out) {
                    const uint32_t dist = static_cast<uint32_t>(pos - c);
                    if (count < cap)
                        out[count++] = {real, dist};
                    else
                        out[count - 1] = {real, dist};
                }
            }
        }
        if (len >= max_len) {
            // The next position meets this copy again: keep how far it
            // goes, when all its bytes were compared here.
            if (!common)
                known = {static_cast<uint32_t>(pos - c), pos, pos + len};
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

// The stored matches of a run of coming positions, fetched in one loop:
// its loads do not wait on one another, so their misses overlap, where the
// parse, fetching one position at a time, would wait out each in turn.
void MatchFinder::FetchBatch(size_t pos)
{
    const AheadRange& r = *replay_;
    const size_t n = std::min<size_t>(kReplayBatch, replay_end_ - pos);
    batch_begin_ = pos;
    batch_end_ = pos + n;
    const uint32_t* rank = &r.rank[pos - replay_begin_];
    for (size_t j = 0; j < n; ++j) {
        // A live partition's slots were never written: its positions are
        // searched by the walk, which does not read them.
        const uint32_t p = PartitionOf(pos + j);
        const AheadRange::Slot slot = r.live[p] ? AheadRange::Slot{0, 0} : r.slots[rank[j]];
        batch_[j] = {r.base[p] + slot.first, slot.count};
    }
    for (size_t j = 0; j < n; ++j)
        if (batch_[j].count)
            __builtin_prefetch(batch_[j].matches);
    // And the slots of the batch after, so that its loop finds them.
    const size_t after = std::min<size_t>(kReplayBatch, replay_end_ - batch_end_);
    for (size_t j = 0; j < after; ++j)
        __builtin_prefetch(&r.slots[rank[n + j]]);
}

void MatchFinder::Skip(size_t pos)
{
    while (next_ < pos)
        Insert(next_++);
}

uint32_t MatchFinder::Find(size_t pos, uint32_t max_len, Match* out)
{
    // While replaying, the parse is what limits the pace: fetch the
    // two-byte table's entry of a coming position, read at random.
    if (pos + kReplayPrefetch < replay_end_ && pos >= replay_begin_)
        __builtin_prefetch(&head2_[Hash2(pos + kReplayPrefetch)]);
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
            const uint32_t len = CopyLength(pos, static_cast<uint32_t>(pos - c), max_len);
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
        if (Precomputed(pos)) {
            assert(tree_len == nice_);
            // The stored search ran with best 1 and no cap: keeping the
            // matches longer than the running best, under the cap, gives
            // what the search with this best would have reported.
            if (pos < batch_begin_ || pos >= batch_end_)
                FetchBatch(pos);
            const BatchEntry& slot = batch_[pos - batch_begin_];
            const Match* m = slot.matches;
            for (uint32_t k = 0; k < slot.count; ++k) {
                if (m[k].len <= best)
                    continue;
                best = m[k].len;
                if (count < kMaxMatches)
                    out[count++] = m[k];
                else
                    out[count - 1] = m[k];
            }
        } else {
            count = TreeFind(TreeKnown(pos), pos, tree_len, out, count, best);
        }
        if (count > first && out[count - 1].len >= tree_len && tree_len < max_len) {
            Match& m = out[count - 1];
            m.len = CopyLength(pos, m.dist, max_len);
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

void MatchFinder::SearchPartitions(AheadRange& r, bool held)
{
    const std::vector<uint16_t>& list = held ? r.held_list : r.free_list;
    std::atomic<uint32_t>& next = held ? r.next_held : r.next_free;
    Match found[kPrecomputeCap];
    // Each partition's positions come in increasing order: the copies
    // that one meets carry over to the next.
    KnownCopy known;
    for (;;) {
        const uint32_t taken = next.fetch_add(1, std::memory_order_relaxed);
        if (taken >= list.size())
            return;
        const uint32_t p = list[taken];
        std::vector<Match>& matches = r.matches[p];
        try {
            for (uint32_t k = r.starts[p]; k < r.starts[p + 1]; ++k) {
                const uint32_t n = TreeFind(known, r.order[k], nice_, found, 0, 1, kPrecomputeCap);
                r.slots[k] = {static_cast<uint32_t>(matches.size()), n};
                matches.insert(matches.end(), found, found + n);
            }
        } catch (...) {
            r.failed.store(true);
        }
    }
}

bool MatchFinder::EnsureRanges()
{
    if (!spare_) {
        spare_.reset(new (std::nothrow) AheadRange);
        ahead_.reset(new (std::nothrow) AheadRange);
        replay_.reset(new (std::nothrow) AheadRange);
        if (!spare_ || !ahead_ || !replay_) {
            spare_.reset();
            ahead_.reset();
            replay_.reset();
            return false;
        }
    }
    return true;
}

void MatchFinder::PrepareAhead(size_t begin, size_t end, size_t hold_begin)
{
    if (EnsureRanges())
        Prepare(*spare_, begin, end, hold_begin);
}

void MatchFinder::QueueAhead(size_t begin, size_t end, size_t hold_begin)
{
    queued_ = true;
    queued_begin_ = begin;
    queued_end_ = end;
    queued_hold_ = hold_begin;
}

void MatchFinder::PrepareQueued(AheadRange& r) const
{
    if (r.queued_into && !r.queued_taken.exchange(true, std::memory_order_relaxed))
        Prepare(*r.queued_into, r.queued_begin, r.queued_end, r.queued_hold);
}

void MatchFinder::Prepare(AheadRange& r, size_t begin, size_t end, size_t hold_begin) const
{
    r.prepared = false;
    if (!tree_ || hold_begin > begin || end <= begin || end - hold_begin > kMaxPrecomputeSpan || end + 2 > size_ ||
        nice_ >= kPrecomputeCap)
        return;
    const size_t n = end - begin;
    try {
        r.order.resize(n);
        r.rank.resize(n);
        r.slots.resize(n);
        r.free_list.reserve(kPartitions);
        r.held_list.reserve(kPartitions);
    } catch (...) {
        return;
    }
    r.begin = begin;
    r.end = end;
    r.hold_begin = hold_begin;
    std::fill(r.starts, r.starts + kPartitions + 1, 0);
    std::fill(r.held, r.held + kPartitions, false);
    std::fill(r.live, r.live + kPartitions, false);
    for (size_t pos = hold_begin; pos < begin; ++pos)
        if (pos + 2 < size_)
            r.held[PartitionOf(pos)] = r.live[PartitionOf(pos)] = true;
    for (size_t pos = begin; pos < end; ++pos)
        ++r.starts[PartitionOf(pos) + 1];
    r.free_list.clear();
    r.held_list.clear();
    for (uint32_t p = 0; p < kPartitions; ++p) {
        if (r.starts[p + 1] != 0 && !r.live[p])
            (r.held[p] ? r.held_list : r.free_list).push_back(static_cast<uint16_t>(p));
        r.starts[p + 1] += r.starts[p];
    }
    // Largest first, so that the last ones taken are small.
    const auto larger = [&r](uint16_t a, uint16_t b) {
        const uint32_t sa = r.starts[a + 1] - r.starts[a], sb = r.starts[b + 1] - r.starts[b];
        return sa != sb ? sa > sb : a < b;
    };
    std::sort(r.free_list.begin(), r.free_list.end(), larger);
    std::sort(r.held_list.begin(), r.held_list.end(), larger);
    uint32_t fill[kPartitions];
    std::copy(r.starts, r.starts + kPartitions, fill);
    for (size_t pos = begin; pos < end; ++pos) {
        const uint32_t k = fill[PartitionOf(pos)]++;
        r.order[k] = static_cast<uint32_t>(pos);
        r.rank[pos - begin] = k;
    }
    for (auto& v : r.matches)
        v.clear();
    r.prepared = true;
}

void MatchFinder::StartAhead(HelperCrew& crew)
{
    const bool queued = queued_;
    queued_ = false;
    if (!spare_ || (ahead_ && ahead_->active))
        return;
    // Everything below hold_begin is in the trees: inserted, or searched by
    // the range being replayed.
    const size_t hold_begin = spare_->hold_begin;
    const bool below_done = next_ >= hold_begin || (replay_end_ == hold_begin && next_ >= replay_begin_);
    if (!spare_->prepared || !below_done) {
        spare_->prepared = false;
        if (queued)
            Prepare(*spare_, queued_begin_, queued_end_, queued_hold_);
        return;
    }
    spare_->prepared = false;
    std::swap(spare_, ahead_);
    AheadRange& r = *ahead_;
    if (next_ < hold_begin) {
        // The walk over the replayed range searches its live partitions
        // while this range is searched: those wait for FinishAhead.
        size_t kept = 0;
        for (const uint16_t p : r.free_list) {
            if (replay_->live[p]) {
                r.held[p] = true;
                r.held_list.push_back(p);
            } else {
                r.free_list[kept++] = p;
            }
        }
        r.free_list.resize(kept);
    }
    r.next_free.store(0);
    r.next_held.store(0);
    r.held_open.store(false);
    r.failed.store(false);
    r.busy.store(crew.Helpers());
    r.active = true;
    r.queued_into = queued ? spare_.get() : nullptr;
    r.queued_begin = queued_begin_;
    r.queued_end = queued_end_;
    r.queued_hold = queued_hold_;
    r.queued_taken.store(false);
    // A helper out of free partitions lays out the queued range while the
    // parse still runs; the held ones open only once the parse is done.
    r.task = [this, &r] {
        SearchPartitions(r, false);
        PrepareQueued(r);
        if (r.held_open.load(std::memory_order_acquire))
            SearchPartitions(r, true);
        r.busy.fetch_sub(1, std::memory_order_release);
    };
    crew.Start(r.task);
}

bool MatchFinder::FinishAhead(HelperCrew& crew)
{
    if (!ahead_ || !ahead_->active) {
        replay_begin_ = replay_end_ = 0;
        return true;
    }
    AheadRange& r = *ahead_;
    r.active = false;
    // Positions the parse left below the range go in as the next Find or
    // Skip would have put them (those of the replayed range only reach
    // the two-byte table).
    Skip(r.begin);
    replay_begin_ = replay_end_ = 0;
    // The held partitions may now be searched. Helpers still at work take
    // them after the free ones, beside the caller; once they have all
    // stopped, a new round shares out whatever is left.
    r.held_open.store(true, std::memory_order_release);
    if (r.busy.load(std::memory_order_acquire) == 0) {
        crew.Wait();
        const std::function<void()> rest = [this, &r] {
            SearchPartitions(r, true);
            SearchPartitions(r, false);
            PrepareQueued(r);
        };
        crew.Run(rest);
    } else {
        SearchPartitions(r, true);
        SearchPartitions(r, false);
        PrepareQueued(r);
        crew.Wait();
    }
    if (r.failed.load())
        return false;
    for (uint32_t p = 0; p < kPartitions; ++p)
        r.base[p] = r.matches[p].data();
    std::swap(ahead_, replay_);
    replay_begin_ = replay_->begin;
    replay_end_ = replay_->end;
    replay_live_ = replay_->live;
    batch_begin_ = batch_end_ = 0;
    return true;
}

// ----------------------------------------------------------- replay ahead ---

namespace {

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

ReplayAhead::ReplayAhead(MatchFinder& mf) : mf_(mf), task_([this] { Replay(); }) {}

ReplayAhead::~ReplayAhead()
{
    if (!active_)
        return;
    stop_.store(true, std::memory_order_relaxed);
    released_.fetch_add(1, std::memory_order_release);
    released_.notify_one();
    crew_.Wait();
}

void ReplayAhead::Start(size_t pos, size_t block_end, uint32_t cap)
{
    if (active_ || !Running())
        return;
    const size_t end = std::min(mf_.ReplayEnd(), block_end);
    if (pos < mf_.ReplayBegin() || pos >= end)
        return;
    if (!ring_) {
        // Left uninitialised: each entry is written before it is read.
        ring_.reset(new (std::nothrow) Chunk[kRing]);
        if (!ring_)
            return;
    }
    begin_ = pos;
    end_ = end;
    block_end_ = block_end;
    cap_ = cap;
    seen_ = 0;
    reading_ = 0;
    stored_.store(0, std::memory_order_relaxed);
    released_.store(0, std::memory_order_relaxed);
    wake_at_.store(~0u, std::memory_order_relaxed);
    stop_.store(false, std::memory_order_relaxed);
    skip_to_.store(pos, std::memory_order_relaxed);
    active_ = true;
    crew_.Start(task_);
}

void ReplayAhead::Replay()
{
    size_t pos = begin_;
    for (uint32_t c = 0; pos < end_; ++c) {
        for (;;) {
            if (stop_.load(std::memory_order_relaxed))
                return;
            if (c < released_.load(std::memory_order_acquire) + kRing)
                break;
            // Asleep until half the ring is free: a wake costs the parse
            // a system call, so it gets one per half ring, not per chunk.
            // The parse stores released_, then reads wake_at_; this thread
            // stores wake_at_, then reads released_: one of them sees the
            // other's store.
            wake_at_.store(c - kRing / 2, std::memory_order_seq_cst);
            const uint32_t released = released_.load(std::memory_order_seq_cst);
            if (c < released + kRing)
                break;
            released_.wait(released, std::memory_order_acquire);
        }
        Chunk& chunk = ring_[c % kRing];
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kChunk, end_ - pos));
        uint32_t at = 0;
        for (uint32_t j = 0; j < n; ++j, ++pos) {
            chunk.first[j] = at;
            if (pos < skip_to_.load(std::memory_order_relaxed)) {
                mf_.Skip(pos + 1);
                continue;
            }
            const uint32_t max_len = static_cast<uint32_t>(std::min<size_t>(block_end_ - pos, cap_));
            at += mf_.Find(pos, max_len, chunk.matches + at);
        }
        chunk.first[n] = at;
        stored_.store(c + 1, std::memory_order_release);
        stored_.notify_one();
    }
}

const ReplayAhead::Chunk& ReplayAhead::Stored(uint32_t c)
{
    if (c != reading_) {
        // Positions only grow: the chunks before this one are done with.
        reading_ = c;
        released_.store(c, std::memory_order_seq_cst);
        if (c >= wake_at_.load(std::memory_order_seq_cst))
            released_.notify_one();
    }
    if (c >= seen_) {
        // The thread is usually well ahead; a short spin covers the start
        // of a block, before its first chunk is stored.
        uint32_t stored = 0;
        for (uint32_t spin = 0; (stored = stored_.load(std::memory_order_acquire)) <= c; ++spin) {
            if (spin < 4096)
                CpuRelax();
            else
                stored_.wait(stored, std::memory_order_acquire);
        }
        seen_ = stored;
    }
    return ring_[c % kRing];
}

uint32_t ReplayAhead::FindElsewhere(size_t pos, uint32_t max_len, Match* out, const Match** matches)
{
    if (active_ && pos >= end_)
        Finish();
    if (!active_) {
        *matches = out;
        return mf_.Find(pos, max_len, out);
    }
    assert(pos >= begin_ && max_len == std::min<size_t>(block_end_ - pos, cap_));
    (void)max_len;
    const size_t i = pos - begin_;
    const Chunk& chunk = Stored(static_cast<uint32_t>(i / kChunk));
    const uint32_t j = static_cast<uint32_t>(i % kChunk);
    *matches = chunk.matches + chunk.first[j];
    return chunk.first[j + 1] - chunk.first[j];
}

void ReplayAhead::Skip(size_t pos)
{
    // Positions of the range are all inserted by the thread.
    if (active_ && pos > end_)
        Finish();
    if (!active_)
        mf_.Skip(pos);
    else
        skip_to_.store(pos, std::memory_order_relaxed);
}

void ReplayAhead::Finish()
{
    if (!active_)
        return;
    released_.store(~0u >> 1, std::memory_order_release);
    released_.notify_one();
    crew_.Wait();
    active_ = false;
}

}  // namespace qzlzham::detail
