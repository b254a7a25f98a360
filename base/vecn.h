#pragma once
// Growable arrays: vecn (elements on the heap) and vecn_inline (room for N
// elements inside the object), with the engine-wide growth rule and the
// in-place QuickSort.
//
// Growth: a single append to a full array grows the capacity to
// capacity*3/2 + max(4, 64/sizeof(T)); copies, Resize and Assign allocate
// exactly what they need. Elements that are trivially copyable move with
// their block (realloc); every other element (strings, lists, records that
// own storage, anything that may point into itself) is move-constructed one
// by one into the new block and the moved-from element destroyed (copied,
// where its move may throw, so that a failure leaves the array whole).
//
// Indices are not checked: callers stay within Count(). A failed allocation,
// or a size whose byte count does not fit 64 bits, throws std::bad_alloc:
// content too large for memory is the failure of the file that holds it,
// caught where the file was taken up, and a null block is never written
// through. The array is then as it was before the call, or (when an
// element's own copy fails) holds the elements made so far; either way it
// stays valid and owns everything it holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

namespace qzvecn_detail {

// Throws std::bad_alloc; kept out of line, off the paths that succeed.
[[noreturn]] void AllocationFailed(uint64_t count, uint64_t element_size);

// Bytes for n elements of `size` bytes; std::bad_alloc on overflow.
inline size_t ByteCount(uint64_t n, uint64_t size)
{
    if (size != 0 && n > UINT64_MAX / size)
        AllocationFailed(n, size);
    return static_cast<size_t>(n * size);
}

// Blocks from this size on ask for large pages: an image or a level array
// is touched whole soon after it is allocated, and faulting it in one small
// page at a time can cost more than the work done on it (about ten times
// the copy that fills it). A block that grows asks again, since a larger
// block is mostly fresh pages wherever the allocator put it.
constexpr size_t kLargePageBlock = size_t(2) << 20;

// qzplatform::AdviseLargePages, kept out of this header.
void AdviseLargePages(void* p, size_t bytes) noexcept;

inline void* Allocate(uint64_t n, uint64_t size)
{
    const size_t bytes = ByteCount(n, size);
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr)
        AllocationFailed(n, size);
    if (bytes >= kLargePageBlock)
        AdviseLargePages(p, bytes);
    return p;
}

inline void* Reallocate(void* old, uint64_t n, uint64_t size)
{
    const size_t bytes = ByteCount(n, size);
    void* p = std::realloc(old, bytes == 0 ? 1 : bytes);
    if (p == nullptr)
        AllocationFailed(n, size);
    if (bytes >= kLargePageBlock)
        AdviseLargePages(p, bytes);
    return p;
}

// max(4, 64 / element size): the fixed part of the growth of one append.
template <typename T>
inline constexpr uint64_t kGrowStep = (64 / sizeof(T)) > 4 ? (64 / sizeof(T)) : 4;

template <typename T>
inline constexpr bool kBytewise = std::is_trivially_copyable_v<T>;

// Moves n elements from `from` into uninitialised `to` and destroys the
// sources. An element whose move may throw is copied instead, every source
// kept until all copies stand: a copy that throws takes the copies made
// with it and leaves the sources as they were.
template <typename T>
inline void MoveElements(T* to, T* from, uint64_t n)
{
    if constexpr (kBytewise<T>) {
        if (n != 0)
            std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), ByteCount(n, sizeof(T)));
    } else if constexpr (std::is_nothrow_move_constructible_v<T>) {
        for (uint64_t i = 0; i < n; ++i) {
            ::new (static_cast<void*>(to + i)) T(std::move(from[i]));
            from[i].~T();
        }
    } else {
        uint64_t made = 0;
        try {
            for (; made < n; ++made)
                ::new (static_cast<void*>(to + made)) T(std::as_const(from[made]));
        } catch (...) {
            for (uint64_t i = 0; i < made; ++i)
                to[i].~T();
            throw;
        }
        for (uint64_t i = 0; i < n; ++i)
            from[i].~T();
    }
}

// A new block of n elements holding the `count` elements of `from`, moved
// as MoveElements moves them; a copy that throws frees the new block.
template <typename T>
inline T* MoveToNewBlock(T* from, uint64_t count, uint64_t n)
{
    T* block = static_cast<T*>(Allocate(n, sizeof(T)));
    if constexpr (kBytewise<T> || std::is_nothrow_move_constructible_v<T>) {
        MoveElements(block, from, count);
    } else {
        try {
            MoveElements(block, from, count);
        } catch (...) {
            std::free(block);
            throw;
        }
    }
    return block;
}

template <typename T>
inline void DestroyElements(T* items, uint64_t n)
{
    if constexpr (!std::is_trivially_destructible_v<T>) {
        for (uint64_t i = 0; i < n; ++i)
            items[i].~T();
    }
}

}  // namespace qzvecn_detail

// Growable array {items, count, capacity}; all zero while empty. Owns its
// block and elements. One owner at a time: not thread safe.
template <typename T>
class vecn {
    static_assert(alignof(T) <= alignof(std::max_align_t), "vecn blocks come from malloc");

 public:
    using value_type = T;
    static constexpr uint64_t kGrowStep = qzvecn_detail::kGrowStep<T>;

    // Iterator: the pair {array, index}. Two iterators differ unless both
    // words are equal. Random access, so the standard algorithms apply.
    template <typename Array, typename Ref>
    struct basic_iterator {
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = std::remove_reference_t<Ref>*;
        using reference = Ref;

        Array* list = nullptr;
        uint64_t index = 0;

        Ref operator*() const { return list->items_[index]; }
        pointer operator->() const { return &list->items_[index]; }
        Ref operator[](difference_type n) const { return list->items_[index + n]; }
        basic_iterator& operator++()
        {
            ++index;
            return *this;
        }
        basic_iterator operator++(int)
        {
            basic_iterator old = *this;
            ++index;
            return old;
        }
        basic_iterator& operator--()
        {
            --index;
            return *this;
        }
        basic_iterator operator--(int)
        {
            basic_iterator old = *this;
            --index;
            return old;
        }
        basic_iterator& operator+=(difference_type n)
        {
            index += n;
            return *this;
        }
        basic_iterator& operator-=(difference_type n)
        {
            index -= n;
            return *this;
        }
        basic_iterator operator+(difference_type n) const { return basic_iterator{list, index + n}; }
        friend basic_iterator operator+(difference_type n, const basic_iterator& it) { return it + n; }
        basic_iterator operator-(difference_type n) const { return basic_iterator{list, index - n}; }
        difference_type operator-(const basic_iterator& o) const
        {
            return static_cast<difference_type>(index) - static_cast<difference_type>(o.index);
        }
        bool operator==(const basic_iterator& o) const { return list == o.list && index == o.index; }
        bool operator!=(const basic_iterator& o) const { return !(*this == o); }
        bool operator<(const basic_iterator& o) const { return index < o.index; }
        bool operator>(const basic_iterator& o) const { return index > o.index; }
        bool operator<=(const basic_iterator& o) const { return index <= o.index; }
        bool operator>=(const basic_iterator& o) const { return index >= o.index; }
    };
    using iterator = basic_iterator<vecn, T&>;
    using const_iterator = basic_iterator<const vecn, const T&>;

    vecn() = default;

    // n value-initialised elements (zero bytes for plain data), capacity n; no
    // block when n is 0.
    explicit vecn(uint64_t n) : vecn()
    {
        if (n == 0)
            return;
        items_ = static_cast<T*>(qzvecn_detail::Allocate(n, sizeof(T)));
        capacity_ = n;
        FillTo(n, T());
    }

    // n elements of plain data left as the allocator gives them, for a
    // buffer that its filler writes whole: zeroing it first would touch
    // every fresh page once more, on the filler's thread.
    struct uninitialized_t {};
    static constexpr uninitialized_t kUninitialized{};
    vecn(uint64_t n, uninitialized_t)
    {
        static_assert(std::is_trivially_default_constructible_v<T>, "only plain data may start unwritten");
        if (n == 0)
            return;
        items_ = static_cast<T*>(qzvecn_detail::Allocate(n, sizeof(T)));
        capacity_ = n;
        count_ = n;
    }

    // Exactly the source's count; no block for an empty source. (Built on
    // the empty array, so that an element copy that throws leaves a whole
    // array for the destructor.)
    vecn(const vecn& other) : vecn()
    {
        if (other.count_ == 0)
            return;
        items_ = static_cast<T*>(qzvecn_detail::Allocate(other.count_, sizeof(T)));
        capacity_ = other.count_;
        AppendCopies(other.items_, other.count_);
    }

    // Takes the block; the source is left all zero.
    vecn(vecn&& other) noexcept : items_(other.items_), count_(other.count_), capacity_(other.capacity_)
    {
        other.items_ = nullptr;
        other.count_ = 0;
        other.capacity_ = 0;
    }

    ~vecn() { FreeAll(); }

    // Self-assignment does nothing. The block grows to exactly the source's
    // count when short; the elements are copied and the count taken.
    vecn& operator=(const vecn& other)
    {
        if (this == &other)
            return *this;
        Clear();
        if (capacity_ < other.count_)
            Reserve(other.count_);
        AppendCopies(other.items_, other.count_);
        return *this;
    }

    // Frees this array's elements and block, then takes the source's.
    vecn& operator=(vecn&& other) noexcept
    {
        if (this == &other)
            return *this;
        FreeAll();
        items_ = other.items_;
        count_ = other.count_;
        capacity_ = other.capacity_;
        other.items_ = nullptr;
        other.count_ = 0;
        other.capacity_ = 0;
        return *this;
    }

    uint64_t Count() const { return count_; }
    uint64_t Capacity() const { return capacity_; }
    bool IsEmpty() const { return count_ == 0; }
    T* Data() { return items_; }
    const T* Data() const { return items_; }
    T& operator[](uint64_t i) { return items_[i]; }
    const T& operator[](uint64_t i) const { return items_[i]; }
    T& Back() { return items_[count_ - 1]; }
    const T& Back() const { return items_[count_ - 1]; }

    iterator begin() { return iterator{this, 0}; }
    iterator end() { return iterator{this, count_}; }
    const_iterator begin() const { return const_iterator{this, 0}; }
    const_iterator end() const { return const_iterator{this, count_}; }

    // Appends a copy (or the moved value) and returns the new element. The
    // value may be an element of this array.
    T& Push(const T& value) { return EmplaceGrow(value); }
    T& Push(T&& value) { return EmplaceGrow(std::move(value)); }

    // Appends an element built from the arguments (value-initialised without
    // arguments) and returns it for filling.
    template <typename... Args>
    T& Emplace(Args&&... args)
    {
        return EmplaceGrow(std::forward<Args>(args)...);
    }

    // Appends copies of every element of `other` (which may be this array);
    // reserves once: max(capacity*3/2 + step, count + other count).
    void Append(const vecn& other)
    {
        if (&other == this) {
            const vecn copy(other);
            Append(copy.items_, copy.count_);
            return;
        }
        Append(other.items_, other.count_);
    }

    // Appends copies of n elements; `values` must not point into this array.
    void Append(const T* values, uint64_t n)
    {
        if (n == 0)
            return;
        const uint64_t needed = count_ + n;
        if (needed > capacity_) {
            const uint64_t grown = capacity_ * 3 / 2 + kGrowStep;
            Reserve(grown > needed ? grown : needed);
        }
        AppendCopies(values, n);
    }

    // Storage of exactly n elements (n of at least Count()); elements moved.
    void Reserve(uint64_t n)
    {
        if (n < count_)
            n = count_;
        if (n == capacity_)
            return;
        if constexpr (qzvecn_detail::kBytewise<T>) {
            items_ = static_cast<T*>(qzvecn_detail::Reallocate(items_, n, sizeof(T)));
        } else {
            T* block = qzvecn_detail::MoveToNewBlock(items_, count_, n);
            std::free(items_);
            items_ = block;
        }
        capacity_ = n;
    }

    // Reserve(n) only when the capacity is below n.
    void ReserveAtLeast(uint64_t n)
    {
        if (capacity_ < n)
            Reserve(n);
    }

    // Equal count: nothing. Larger n: the block grows to exactly n when short
    // and every new element is a copy of `fill` (zero for plain data by
    // default). Smaller n: the elements past n are destroyed; the block stays.
    void Resize(uint64_t n, const T& fill = T())
    {
        if (n == count_)
            return;
        if (n < count_) {
            qzvecn_detail::DestroyElements(items_ + n, count_ - n);
            count_ = n;
            return;
        }
        if (capacity_ < n) {
            const T copy(fill);  // `fill` may live in this array
            Reserve(n);
            FillTo(n, copy);
        } else {
            FillTo(n, fill);
        }
    }

    // n copies of `value`; when the capacity is short the old block is freed
    // first and one of exactly n elements taken (old contents dropped).
    void Assign(uint64_t n, const T& value)
    {
        const T copy(value);
        Clear();
        if (capacity_ < n) {
            // Empty before the allocation, which may throw.
            std::free(items_);
            items_ = nullptr;
            capacity_ = 0;
            items_ = static_cast<T*>(qzvecn_detail::Allocate(n, sizeof(T)));
            capacity_ = n;
        }
        FillTo(n, copy);
    }

    // Destroys every element; the block stays.
    void Clear()
    {
        qzvecn_detail::DestroyElements(items_, count_);
        count_ = 0;
    }

    // Destroys the last element (count must be at least 1).
    void RemoveLast()
    {
        --count_;
        items_[count_].~T();
    }

    // Removes element i (below Count()), moving the following ones down.
    void RemoveAt(uint64_t i)
    {
        for (uint64_t k = i + 1; k < count_; ++k)
            items_[k - 1] = std::move(items_[k]);
        RemoveLast();
    }

    // Exchanges contents with another array.
    void Swap(vecn& other) noexcept
    {
        std::swap(items_, other.items_);
        std::swap(count_, other.count_);
        std::swap(capacity_, other.capacity_);
    }

 private:
    template <typename... Args>
    T& EmplaceGrow(Args&&... args)
    {
        if (count_ == capacity_) {
            // Built first: an argument may refer to an element of this array.
            T temp(std::forward<Args>(args)...);
            Reserve(capacity_ * 3 / 2 + kGrowStep);
            ::new (static_cast<void*>(items_ + count_)) T(std::move(temp));
        } else {
            ::new (static_cast<void*>(items_ + count_)) T(std::forward<Args>(args)...);
        }
        return items_[count_++];
    }

    // Copies of `value` up to count n (within the capacity). The count
    // follows every element made, so that a copy that throws leaves none
    // unowned.
    void FillTo(uint64_t n, const T& value)
    {
        if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, char> || std::is_same_v<T, int8_t>) {
            if (n > count_)
                std::memset(items_ + count_, static_cast<unsigned char>(value), n - count_);
            count_ = n;
        } else {
            for (; count_ < n; ++count_)
                ::new (static_cast<void*>(items_ + count_)) T(value);
        }
    }

    // Copies of n elements behind the last one (within the capacity),
    // counted as they are made.
    void AppendCopies(const T* from, uint64_t n)
    {
        if constexpr (qzvecn_detail::kBytewise<T>) {
            if (n != 0)
                std::memcpy(static_cast<void*>(items_ + count_), static_cast<const void*>(from),
                            qzvecn_detail::ByteCount(n, sizeof(T)));
            count_ += n;
        } else {
            for (uint64_t i = 0; i < n; ++i, ++count_)
                ::new (static_cast<void*>(items_ + count_)) T(from[i]);
        }
    }

    void FreeAll()
    {
        qzvecn_detail::DestroyElements(items_, count_);
        std::free(items_);
        items_ = nullptr;
        count_ = 0;
        capacity_ = 0;
    }

    T* items_ = nullptr;
    uint64_t count_ = 0;
    uint64_t capacity_ = 0;
};

// Growable array with room for N elements inside the object:
// {items, count, room for N elements | the heap capacity}. Inline exactly
// when items designates its own room (capacity N). Moving copies inline
// elements one by one (they cannot move bytewise: items would point into the
// source) and takes over a heap block with its capacity.
template <typename T, uint64_t N>
class vecn_inline {
    static_assert(N >= 1, "an inline array needs room for one element");
    static_assert(alignof(T) <= alignof(std::max_align_t), "heap blocks come from malloc");

 public:
    using value_type = T;
    static constexpr uint64_t kInlineRoom = N;
    static constexpr uint64_t kGrowStep = qzvecn_detail::kGrowStep<T>;

    vecn_inline() : items_(Room()) {}

    // Built on the empty array, so that a copy that throws leaves a whole
    // array for the destructor.
    vecn_inline(const vecn_inline& other) : vecn_inline()
    {
        if (other.count_ > N)
            SwitchToHeap(other.count_);
        for (; count_ < other.count_; ++count_)
            ::new (static_cast<void*>(items_ + count_)) T(other.items_[count_]);
    }

    vecn_inline(vecn_inline&& other) noexcept : items_(Room()) { TakeFrom(other); }

    ~vecn_inline() { FreeAll(); }

    vecn_inline& operator=(const vecn_inline& other)
    {
        if (this == &other)
            return *this;
        Clear();
        if (Capacity() < other.count_)
            Reserve(other.count_);
        for (; count_ < other.count_; ++count_)
            ::new (static_cast<void*>(items_ + count_)) T(other.items_[count_]);
        return *this;
    }

    vecn_inline& operator=(vecn_inline&& other) noexcept
    {
        if (this == &other)
            return *this;
        FreeAll();
        TakeFrom(other);
        return *this;
    }

    uint64_t Count() const { return count_; }
    uint64_t Capacity() const
    {
        if (IsInline())
            return N;
        uint64_t c;
        std::memcpy(&c, room_, sizeof c);
        return c;
    }
    bool IsInline() const { return items_ == Room(); }
    bool IsEmpty() const { return count_ == 0; }
    T* Data() { return items_; }
    const T* Data() const { return items_; }
    T& operator[](uint64_t i) { return items_[i]; }
    const T& operator[](uint64_t i) const { return items_[i]; }
    T* begin() { return items_; }
    T* end() { return items_ + count_; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + count_; }

    // Appends and returns the new element; a full array moves to a heap block
    // of capacity*3/2 + step elements (N*3/2 + step when leaving the room).
    T& Push(const T& value) { return EmplaceGrow(value); }
    T& Push(T&& value) { return EmplaceGrow(std::move(value)); }
    template <typename... Args>
    T& Emplace(Args&&... args)
    {
        return EmplaceGrow(std::forward<Args>(args)...);
    }

    // Nothing when n <= N (or n does not exceed the capacity of a heap block
    // that already holds exactly n); otherwise a heap block of exactly n
    // elements (n of at least Count()).
    void Reserve(uint64_t n)
    {
        if (n <= N)
            return;
        if (n < count_)
            n = count_;
        if (!IsInline() && n == Capacity())
            return;
        T* block = qzvecn_detail::MoveToNewBlock(items_, count_, n);
        if (!IsInline())
            std::free(items_);
        items_ = block;
        SetHeapCapacity(n);
    }

    // Empties the array; n <= N returns to the inline room, otherwise a fresh
    // heap block of exactly n elements.
    void Reset(uint64_t n)
    {
        FreeAll();
        if (n > N)
            SwitchToHeap(n);
    }

    // Destroys every element; the storage stays.
    void Clear()
    {
        qzvecn_detail::DestroyElements(items_, count_);
        count_ = 0;
    }

    void RemoveLast()
    {
        --count_;
        items_[count_].~T();
    }

 private:
    T* Room() { return reinterpret_cast<T*>(room_); }
    const T* Room() const { return reinterpret_cast<const T*>(room_); }

    void SetHeapCapacity(uint64_t c) { std::memcpy(room_, &c, sizeof c); }

    // From the empty inline state to an empty heap block of n elements.
    void SwitchToHeap(uint64_t n)
    {
        items_ = static_cast<T*>(qzvecn_detail::Allocate(n, sizeof(T)));
        SetHeapCapacity(n);
    }

    template <typename... Args>
    T& EmplaceGrow(Args&&... args)
    {
        if (count_ == Capacity()) {
            T temp(std::forward<Args>(args)...);
            Reserve(Capacity() * 3 / 2 + kGrowStep);
            ::new (static_cast<void*>(items_ + count_)) T(std::move(temp));
        } else {
            ::new (static_cast<void*>(items_ + count_)) T(std::forward<Args>(args)...);
        }
        return items_[count_++];
    }

    // Precondition: this array is empty and inline.
    void TakeFrom(vecn_inline& other)
    {
        if (other.IsInline()) {
            qzvecn_detail::MoveElements(items_, other.items_, other.count_);
            count_ = other.count_;
            other.count_ = 0;
        } else {
            items_ = other.items_;
            count_ = other.count_;
            SetHeapCapacity(other.Capacity());
            other.items_ = other.Room();
            other.count_ = 0;
        }
    }

    // Destroys the elements, frees a heap block, back to the empty inline room.
    void FreeAll()
    {
        qzvecn_detail::DestroyElements(items_, count_);
        count_ = 0;
        if (!IsInline()) {
            std::free(items_);
            items_ = Room();
        }
    }

    T* items_;
    uint64_t count_ = 0;
    alignas(T) alignas(
        uint64_t) unsigned char room_[N * sizeof(T) > sizeof(uint64_t) ? N * sizeof(T) : sizeof(uint64_t)] = {};
};

// Sorts array[lo..hi] in place (Hoare partition around a copy of the middle
// element; the left part recursively, the right part by the loop).
// `compare(a, b)` returns a negative value, 0 or a positive value. Equal
// elements may change their relative order. Elements are exchanged with
// std::swap, so strings exchange their storage. The scans never leave
// lo..hi and the sort ends even for a comparator that is not a consistent
// order (the result is then unspecified).
template <typename Array, typename Compare>
void QuickSort(int64_t lo, int64_t hi, Array& array, Compare compare)
{
    if (lo == hi)
        return;
    while (lo < hi) {
        auto pivot = array[static_cast<uint64_t>(lo + (hi - lo) / 2)];
        int64_t i = lo;
        int64_t j = hi;
        while (i <= j) {
            while (i <= hi && compare(array[static_cast<uint64_t>(i)], pivot) < 0)
                ++i;
            while (j >= lo && compare(array[static_cast<uint64_t>(j)], pivot) > 0)
                --j;
            if (i < j) {
                using std::swap;
                swap(array[static_cast<uint64_t>(i)], array[static_cast<uint64_t>(j)]);
            }
            if (i <= j) {
                ++i;
                --j;
            }
        }
        // Always true for a consistent comparator; keeps an inconsistent one
        // from recursing on the same range forever.
        if (j >= hi)
            j = hi - 1;
        if (i <= lo)
            i = lo + 1;
        if (lo < j)
            QuickSort(lo, j, array, compare);
        lo = i;
    }
}
