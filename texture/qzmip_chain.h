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
// Thread safety: one chain per thread; the source must outlive the chain
// and stay unchanged.
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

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
    explicit qzmip_chain(const qzimage& source);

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
    // The resampler's float value for one sample, from the source.
    uint8_t ExactSample(uint32_t x, uint32_t y, uint32_t c, uint32_t width, uint32_t height) const;

    const qzimage& source_;
    // Integer sums of the last level built from sums (sum_width_ x
    // sum_height_ x components), each over sum_area_ source samples; empty
    // while the source itself is that level.
    qzmip_sums sums_;
    qzmip_sums spare_;  // the next level's sums, swapped in when done
    uint32_t sum_width_ = 0;
    uint32_t sum_height_ = 0;
    // byte / 255 and that times the level's width: the resampler's first
    // two float steps for every byte value.
    float unit_[256] = {};
    float x_terms_[256] = {};
};
