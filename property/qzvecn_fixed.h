#pragma once
// Fixed-capacity list: a uint64 count followed by room for N elements inside
// the object, no heap block. Only the first Count() elements belong to the
// value; the count never exceeds N. Used for small point lists that records
// keep inline (property kind "list_fixed_" + element name).
#include <cstdint>

template <typename T, uint64_t N>
struct vecn_fixed {
    static_assert(N >= 1, "a fixed list holds at least one element");
    using value_type = T;
    static constexpr uint64_t kCapacity = N;

    uint64_t count = 0;
    T items[N] = {};

    uint64_t Count() const { return count; }
    bool IsFull() const { return count >= N; }
    T& operator[](uint64_t i) { return items[i]; }
    const T& operator[](uint64_t i) const { return items[i]; }
    T* begin() { return items; }
    T* end() { return items + count; }
    const T* begin() const { return items; }
    const T* end() const { return items + count; }

    // Appends while there is room; false (nothing changed) when full.
    bool Push(const T& value)
    {
        if (count >= N)
            return false;
        items[count++] = value;
        return true;
    }
    void Clear() { count = 0; }
};
