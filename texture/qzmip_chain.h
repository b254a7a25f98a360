#pragma once
// The levels of a mip chain built each from the one before.
//
// Every level is exactly what `source.Resize(width, height, 3)` gives: a
// shrink by an area average of the full source, computed in floats and
// truncated to bytes. Resampling the full source for every level reads it
// once per level; here each level whose sides divide the last whole-average
// level's sides is summed from that level's integer sums (four or more
// samples per output, read once), and the byte follows from the exact sum
// and count. Where float rounding could make the truncated value differ
// from the exact quotient (an average that is a whole number or lies within
// the float error of one), that sample is recomputed from the source with
// the resampler's own float steps, so no byte ever differs. Sides that do
// not divide (odd halvings of sizes like 600) fall back to the resampler.
//
// A level that halves both sides of the source is made together with the
// next one in a single pass over the source rows (that level's sums never
// leave the cache); the second is kept and handed out when asked for next.
//
// Thread safety: one chain per thread (its rows may be spread over a task
// runner); the source must outlive the chain and stay unchanged.
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "base/qzreport.h"
#include "base/vecn.h"
#include "texture/qzimage.h"

// Integer sums of one level, in the narrowest type that holds them (the
// first levels' sums fit 16 bits, which halves the memory they cross).
// Storage is kept from level to level and never zeroed: every sum is
// written before it is read.
struct qzmip_sums {
    std::unique_ptr<uint64_t[]> storage;
    uint64_t capacity = 0;  // bytes
    uint32_t kind = 0;      // bytes per sum: 2, 4 or 8; 0 while empty

    bool Empty() const { return kind == 0; }
    // Room for `bytes`; false when that cannot be had.
    bool Reserve(uint64_t bytes)
    {
        if (bytes <= capacity)
            return true;
        storage.reset(new (std::nothrow) uint64_t[(bytes + 7) / 8]);
        capacity = storage ? bytes : 0;
        if (bytes >= qzvecn_detail::kLargePageBlock && storage)
            qzvecn_detail::AdviseLargePages(storage.get(), bytes);
        return storage != nullptr;
    }
    template <class T>
    T* Make()
    {
        kind = sizeof(T);
        return reinterpret_cast<T*>(storage.get());
    }
    template <class T>
    const T* As() const
    {
        return reinterpret_cast<const T*>(storage.get());
    }
};

class qzmip_chain {
 public:
    // `source`: 8 or 16-bit samples (16-bit contribute their high byte, as
    // for Resize), 1 to 4 components. The source is not copied.
    // With `run`, each level's rows are made in bands on its threads; the
    // bytes are the same either way.
    explicit qzmip_chain(const qzimage& source, qztask_runner run = {});

    // The level of width x height (each 1 .. the source's side), as
    // `source.Resize(width, height, 3)` would give it: the source itself for
    // its own size, else 8-bit samples. Levels must be asked for in
    // decreasing size for the sums to be reused (any order still gives the
    // right bytes). An invalid image when Resize would refuse the size.
    qzimage Level(uint32_t width, uint32_t height);

 private:
    // Samples of level (width, height) from the kept sums; false when the
    // sides do not divide the kept level's sides.
    bool SumLevel(uint32_t width, uint32_t height, qzimage& out);
    template <class In>
    void SumRowsInto(const In* in, uint64_t stride, uint32_t in_width, uint32_t width, uint32_t height, qzimage& out);
    template <class In, class Out>
    void SumRows(const In* in, uint64_t stride, uint32_t in_width, uint32_t width, uint32_t height, Out* sums,
                 qzimage& out) const;
    // What the float replays need of one level.
    struct replay_steps {
        const uint8_t* first = nullptr;  // the source's first sample's (high) byte
        uint64_t sample_bytes = 1;
        uint64_t step = 1;  // bytes from one pixel to the next
        uint64_t source_width = 0;
        uint32_t rx = 1;  // source samples per level sample, across and down
        uint32_t ry = 1;
        float width_divisor = 1.0f;  // the resampler's float factors
        float height_scale = 1.0f;
        float height_divisor = 1.0f;
        // byte / 255 times the level's width: the first two float steps for
        // every byte value.
        float x_terms[256] = {};
        // For a level that halves the width, the row value of every pair of
        // source bytes (a << 8 | b; the same float steps); else null.
        const float* pairs = nullptr;
    };
    void SetReplay(replay_steps& r, uint32_t width, uint32_t height) const;
    // The sum of `count` samples of 255, whose float value is exact (so it
    // needs no replay); 0 for sources too large for that.
    uint64_t FullSum(uint64_t count) const;
    // The resampler's float value for sample (x, y, c) of the level r
    // describes, from the source.
    uint8_t ExactSample(const replay_steps& r, uint32_t x, uint32_t y, uint32_t c) const;
    // The same for a level that halves both sides.
    uint8_t HalvingSample(const replay_steps& r, uint32_t x, uint32_t y, uint32_t c) const;
    // The level of width x height that halves the source and the one after
    // it, made together; the second waits in pending_.
    bool HalveTwice(uint32_t width, uint32_t height, qzimage& out);
    // rows(first, last) over [0, height), in bands on the task runner when
    // there is one and the level is large enough.
    template <class Rows>
    void RunBands(uint32_t height, uint64_t row_samples, const Rows& rows) const;

    const qzimage& source_;
    qztask_runner run_;
    replay_steps replay_;
    // Integer sums of the last level built from sums (sum_width_ x
    // sum_height_ x components), each over sum_area_ source samples; empty
    // while the source itself is that level.
    qzmip_sums sums_;
    qzmip_sums spare_;  // the next level's sums, swapped in when done
    uint32_t sum_width_ = 0;
    uint32_t sum_height_ = 0;
    // byte / 255, the resampler's first float step for every byte value.
    float unit_[256] = {};
    // The table of replay_steps::pairs, built for a level whose width is
    // half the source's.
    std::unique_ptr<float[]> pair_rows_;
    // The level after the last one returned, when it was made with it.
    qzimage pending_;
};
