#pragma once
// Match finder over the whole input buffer (hash chains or binary trees). Positions must be
// visited in increasing order; Find reports, for one position, the matches
// of strictly increasing length (each with the smallest distance found for
// it), which is what both the greedy and the price-driven parsers need.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <memory>
#include <vector>

namespace qzlzham::detail {

// Asks the system for large pages over the whole pages of [p, p + bytes)
// (Linux; elsewhere nothing). For blocks touched soon and whole, or at
// random: small pages cost a fault each, and a translation miss per visit.
void AdviseLargePages(void* p, size_t bytes);

struct Match {
    uint32_t len;
    uint32_t dist;
};

// Threads that run one task together with the caller, again and again (a
// fork-join per call of Run). Starts up to `helpers` threads; fewer when
// the system refuses more, which only costs speed.
class HelperCrew {
 public:
    explicit HelperCrew(uint32_t helpers);
    ~HelperCrew();
    HelperCrew(const HelperCrew&) = delete;
    HelperCrew& operator=(const HelperCrew&) = delete;

    uint32_t Helpers() const { return static_cast<uint32_t>(threads_.size()); }
    // Starts up to `helpers` more threads, while no task runs; returns how
    // many were started.
    uint32_t Add(uint32_t helpers);
    // Runs task on every helper and on the caller; returns when all have
    // returned. The task must not throw.
    void Run(const std::function<void()>& task);
    // Starts task on every helper only, and returns; Wait returns when they
    // are done. One Start, then one Wait, before the next Start or Run.
    void Start(const std::function<void()>& task);
    void Wait();

 private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
    std::vector<std::thread> threads_;
};

class MatchFinder {
 public:
    // data[0 .. size) is the whole input; matches reach at most max_dist back.
    // depth bounds the chain walk; a match of nice_len or more ends the search.
    // tree selects binary trees (deep searches stay cheap) over hash chains.
    MatchFinder();
    ~MatchFinder();
    bool Init(const uint8_t* data, size_t size, uint32_t max_dist, uint32_t depth, uint32_t nice_len, bool tree);

    // Inserts every position below pos not yet inserted.
    void Skip(size_t pos);
    // Matches at pos of length 2 .. max_len (max_len >= 2), longest last;
    // returns their count (at most kMaxMatches). Inserts pos.
    uint32_t Find(size_t pos, uint32_t max_len, Match* out);

    // Tree mode: the tree search of a range of positions ahead of the parse,
    // on helper threads. Each hash bucket's tree is searched and re-linked
    // by one thread in position order, so trees and matches are exactly
    // those of the one-thread walk; Find and Skip then replay the stored
    // results. For positions of a range, Find must be called with max_len >=
    // nice_len (the caller keeps a range nice_len bytes short of a block
    // end, where the block end shortens the search).
    //
    // PrepareAhead lays out the search of [begin, end) on the caller,
    // grouping its positions by bucket, without touching the trees. The buckets of
    // positions [hold_begin, begin), which the caller searches itself
    // during the parse (the tail of the block being parsed), are not
    // searched ahead: Find and Skip search their positions of the range
    // when the walk over it reaches them. Buckets of that kind of the range
    // being replayed while this one is searched are held back for
    // FinishAhead. Prepares nothing (and no range is then searched) when
    // not in tree mode or the range does not fit.
    void PrepareAhead(size_t begin, size_t end, size_t hold_begin);
    // Names the range after the one the next StartAhead begins (same
    // arguments as PrepareAhead): the crew lays it out beside that search,
    // off the parse's path, ready for the StartAhead after it.
    void QueueAhead(size_t begin, size_t end, size_t hold_begin);
    // StartAhead begins the prepared search on the crew's helpers and
    // returns at once; every position below hold_begin must by then be
    // inserted or searched by the range being replayed. The queued range
    // is laid out on the caller when no search starts.
    void StartAhead(HelperCrew& crew);
    // Inserts what is left below the range, waits for the helpers, searches
    // the held buckets on the helpers and the caller, and makes the range
    // the one Find and Skip replay. False when memory ran out part way: the
    // trees then no longer match the one-thread walk and the stream must be
    // abandoned.
    bool FinishAhead(HelperCrew& crew);

    // The range whose stored matches Find and Skip replay (empty when none).
    size_t ReplayBegin() const { return replay_begin_; }
    size_t ReplayEnd() const { return replay_end_; }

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

    // As MatchLength(pos - dist, pos, limit), for the positions of Find.
    uint32_t CopyLength(size_t pos, uint32_t dist, uint32_t limit)
    {
        return KnownLength(known_, pos, dist, limit);
    }

    static constexpr uint32_t kMaxMatches = 64;
    static constexpr uint32_t kMaxLen2Dist = 2047;  // length-2 matches farther away never pay

 private:
    // The long copy seen last in one walk over the positions: on a long run
    // or period every position shares it with its neighbours, so a
    // comparison at its distance resumes where it was last seen to reach,
    // and its bytes are compared about once, not once per position.
    // data[q] == data[q - dist] for q in [begin, end).
    struct KnownCopy {
        uint32_t dist = 0;
        size_t begin = 0;
        size_t end = 0;
    };
    static constexpr uint32_t kKnownCopyMin = 32;  // shorter copies cost little to compare again
    // As Extend from 0, resuming from what known holds, which it updates.
    uint32_t KnownLength(KnownCopy& known, size_t pos, uint32_t dist, uint32_t limit) const
    {
        uint32_t n = 0;
        if (dist == known.dist && known.begin <= pos && pos < known.end)
            n = static_cast<uint32_t>(std::min<size_t>(known.end - pos, limit));
        n = Extend(pos - dist, pos, n, limit);
        if (n >= kKnownCopyMin)
            known = {dist, pos, pos + n};
        return n;
    }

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
    // The partition of the helper search that pos's bucket belongs to.
    uint32_t PartitionOf(size_t pos) const;
    void Insert(size_t pos);
    // Binary-tree search and insertion of pos; reports matches when out is set.
    uint32_t TreeFind(KnownCopy& known, size_t pos, uint32_t max_len, Match* out, uint32_t count, uint32_t best,
                      uint32_t cap = kMaxMatches);
    // A position of the replayed range whose matches were stored (those of
    // its live partitions are searched when the walk reaches them).
    bool Precomputed(size_t pos) const
    {
        return pos >= replay_begin_ && pos < replay_end_ && !replay_live_[PartitionOf(pos)];
    }
    struct AheadRange;
    // Searches the partitions of r that are held (or not), taking them one
    // by one from r's counter; safe on several threads at once.
    void SearchPartitions(AheadRange& r, bool held);
    // Fills batch_ from pos on (pos in the replayed range).
    void FetchBatch(size_t pos);
    // Allocates the three ranges once; false when memory ran out.
    bool EnsureRanges();
    void Prepare(AheadRange& r, size_t begin, size_t end, size_t hold_begin) const;
    // Lays out the range queued with r, unless another thread took it.
    void PrepareQueued(AheadRange& r) const;

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    uint32_t max_dist_ = 0;
    uint32_t depth_ = 0;
    uint32_t nice_ = 0;
    uint32_t hash_bits_ = 16;
    size_t mask_ = 0;
    std::vector<uint32_t> head_store_;
    uint32_t* head_ = nullptr;  // in head_store_, from its first cache line boundary
    // Last position of each 2-byte value, hashed down for small inputs (a
    // candidate is always compared, so a collision only costs a match).
    std::vector<uint32_t> head2_;
    uint32_t head2_bits_ = 16;
    std::vector<uint32_t> prev_;
    // Tree mode: two children per ring slot. Left uninitialised: a slot is
    // always written when its position is inserted, before any read.
    std::unique_ptr<uint32_t[]> son_;
    bool tree_ = false;

    // The search ahead: the range being replayed, the one being searched
    // (swapped by FinishAhead), and the next one being prepared (swapped in
    // by StartAhead).
    std::unique_ptr<AheadRange> replay_;
    std::unique_ptr<AheadRange> ahead_;
    std::unique_ptr<AheadRange> spare_;
    bool queued_ = false;
    size_t queued_begin_ = 0;
    size_t queued_end_ = 0;
    size_t queued_hold_ = 0;

    // Written by the parse at every position: kept off the cache lines that
    // the helpers read in every search, which would otherwise bounce
    // between the cores at each write.
    alignas(64) size_t next_ = 0;  // next position to insert
    size_t replay_begin_ = 0;
    size_t replay_end_ = 0;
    const bool* replay_live_ = nullptr;  // the replayed range's live partitions
    // The stored matches of the replayed positions from batch_begin_ on.
    static constexpr size_t kReplayBatch = 128;
    struct BatchEntry {
        const Match* matches;
        uint32_t count;
    };
    size_t batch_begin_ = 0;
    size_t batch_end_ = 0;
    BatchEntry batch_[kReplayBatch];
    KnownCopy known_;  // of the walk of Find and Skip
    // Of the tree searches of the replayed range's live partitions: kept
    // apart from known_, where a copy of megabytes is remembered for the
    // lengths the walk extends past nice_len, and which a tree search,
    // ending at nice_len, would otherwise cut short at every position.
    KnownCopy live_known_;
    KnownCopy& TreeKnown(size_t pos)
    {
        return pos >= replay_begin_ && pos < replay_end_ ? live_known_ : known_;
    }
};

// The replay of a block's stored matches on a thread of its own, ahead of
// the parse, which then only reads them: their lookup took about a quarter
// of the parse's time, and the parse is what a compression on many threads
// waits for. The matches are exactly those the parse's own calls would get: for
// a replayed position, Find and Skip leave the finder in the same state, so
// what Find reports at a position does not depend on which positions
// before it the parse visited.
class ReplayAhead {
 public:
    explicit ReplayAhead(MatchFinder& mf);
    ~ReplayAhead();
    ReplayAhead(const ReplayAhead&) = delete;
    ReplayAhead& operator=(const ReplayAhead&) = delete;

    // False when the thread could not be started; Start then does nothing.
    bool Running() const { return crew_.Helpers() != 0; }
    // Replays, from pos (the finder's next position) on, the positions of
    // the finder's replayed range that lie below block_end, each with the
    // max_len min(block_end - pos, cap) that the parse will pass. Nothing
    // starts when pos is not in that range. Until Finish, the finder is
    // the thread's: only this object's Find and Skip may be used.
    void Start(size_t pos, size_t block_end, uint32_t cap);
    // As MatchFinder::Find (max_len must be the one named above inside the
    // replayed range); *matches is set to where the matches are, out or
    // the thread's store, valid until the next call.
    uint32_t Find(size_t pos, uint32_t max_len, Match* out, const Match** matches)
    {
        // Inline for the usual case: a position of the chunk being read.
        if (active_ && pos < end_) {
            const size_t i = pos - begin_;
            const uint32_t c = static_cast<uint32_t>(i / kChunk);
            if (c == reading_ && c < seen_) {
                const Chunk& chunk = ring_[c % kRing];
                const uint32_t j = static_cast<uint32_t>(i % kChunk);
                *matches = chunk.matches + chunk.first[j];
                return chunk.first[j + 1] - chunk.first[j];
            }
        }
        return FindElsewhere(pos, max_len, out, matches);
    }
    void Skip(size_t pos);
    // Waits until the thread is done; the finder is then the caller's.
    void Finish();

 private:
    // Left uninitialised: only the matches written are ever touched, a
    // small part of what the ring may hold.
    static constexpr uint32_t kChunk = 2048;  // positions per chunk
    static constexpr uint32_t kRing = 16;     // chunks in flight
    struct Chunk {
        uint32_t first[kChunk + 1];  // where each position's matches start
        Match matches[kChunk * MatchFinder::kMaxMatches];
    };
    void Replay();
    uint32_t FindElsewhere(size_t pos, uint32_t max_len, Match* out, const Match** matches);
    // Waits until chunk c is stored.
    const Chunk& Stored(uint32_t c);

    MatchFinder& mf_;
    std::unique_ptr<Chunk[]> ring_;
    size_t begin_ = 0;
    size_t end_ = 0;
    size_t block_end_ = 0;
    uint32_t cap_ = 0;
    bool active_ = false;
    uint32_t seen_ = 0;     // chunks known stored
    uint32_t reading_ = 0;  // the chunk the parse reads
    std::function<void()> task_;
    std::atomic<bool> stop_{false};
    alignas(64) std::atomic<uint32_t> stored_{0};    // chunks stored by the thread
    alignas(64) std::atomic<uint32_t> released_{0};  // chunks the parse is done with
    std::atomic<uint32_t> wake_at_{~0u};             // released_ at which the thread wants waking
    // Where the parse goes on after its last skip: the thread only inserts
    // the positions below, whose matches would never be read. A long run
    // is otherwise searched at every position for one copy.
    alignas(64) std::atomic<size_t> skip_to_{0};
    HelperCrew crew_{1};
};

}  // namespace qzlzham::detail
