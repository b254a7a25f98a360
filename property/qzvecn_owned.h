#pragma once
// Growable list of owned records held by pointer (property kind
// "pointer_list_" + record name): the list deletes every record it holds
// when it is cleared or destroyed (null entries are skipped). Records are
// allocated with `new` and handed over with Push; Release gives one back.
// Move-only: two lists never own the same record.
#include <cstdint>
#include <utility>

#include "base/vecn.h"

template <typename R>
class vecn_owned {
 public:
    using value_type = R;

    vecn_owned() = default;
    vecn_owned(const vecn_owned&) = delete;
    vecn_owned& operator=(const vecn_owned&) = delete;
    vecn_owned(vecn_owned&& other) noexcept : items_(std::move(other.items_)) {}
    vecn_owned& operator=(vecn_owned&& other) noexcept
    {
        if (this != &other) {
            DeleteAll();
            items_ = std::move(other.items_);
        }
        return *this;
    }
    ~vecn_owned() { DeleteAll(); }

    uint64_t Count() const { return items_.Count(); }
    uint64_t Capacity() const { return items_.Capacity(); }
    bool IsEmpty() const { return items_.IsEmpty(); }
    // Record i (below Count()); may be null when a null pointer was pushed.
    R* operator[](uint64_t i) const { return items_[i]; }
    R* const* begin() const { return items_.Data(); }
    R* const* end() const { return items_.Data() + items_.Count(); }

    // Takes ownership of `record` (may be null) and returns it.
    R* Push(R* record) { return items_.Push(record); }
    // Appends a new default record and returns it.
    R* Emplace() { return items_.Push(new R()); }
    // Gives record i back to the caller and leaves null in its place.
    R* Release(uint64_t i) { return std::exchange(items_[i], nullptr); }
    // Storage for n pointers when the capacity is smaller; records kept.
    void Reserve(uint64_t n) { items_.ReserveAtLeast(n); }
    // Deletes every record; the pointer block stays.
    void DeleteAll()
    {
        for (uint64_t i = items_.Count(); i > 0; --i)
            delete items_[i - 1];
        items_.Clear();
    }

 private:
    vecn<R*> items_;
};
