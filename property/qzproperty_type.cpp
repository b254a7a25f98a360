// Type descriptors: the owned property list, lookup by name hash and the
// base create operation.
#include "property/qzproperty_type.h"

#include <cstdlib>
#include <cstring>

#include "property/qzpropertyids.h"

namespace {

// The block is {capacity word, capacity zeroed pointers}; callers see the
// pointer to the first item.
qzproperty** AllocateItems(uint64_t capacity)
{
    const uint64_t words = capacity + 1;
    auto* block = static_cast<uint64_t*>(qzvecn_detail::Allocate(words, sizeof(uint64_t)));
    std::memset(block, 0, words * sizeof(uint64_t));
    block[0] = capacity;
    return reinterpret_cast<qzproperty**>(block + 1);
}

}  // namespace

qzproperty_list::~qzproperty_list()
{
    FreeItems(items_);
    items_ = nullptr;
    count_ = 0;
    capacity_ = 0;
}

void qzproperty_list::FreeItems(qzproperty** items)
{
    if (items == nullptr)
        return;
    uint64_t* block = reinterpret_cast<uint64_t*>(items) - 1;
    for (uint64_t i = block[0]; i > 0; --i)
        delete items[i - 1];
    std::free(block);
}

void qzproperty_list::Reserve(uint64_t n)
{
    if (n < qzpropertyids::kMinPropertyListCapacity)
        n = qzpropertyids::kMinPropertyListCapacity;
    if (n < count_)
        n = count_;
    qzproperty** fresh = AllocateItems(n);
    for (uint64_t i = 0; i < count_; ++i) {
        fresh[i] = items_[i];
        items_[i] = nullptr;
    }
    FreeItems(items_);
    items_ = fresh;
    capacity_ = n;
}

void qzproperty_list::Append(qzproperty* property)
{
    if (count_ == capacity_)
        Reserve(capacity_ + capacity_ / 2);
    // A descriptor still standing past the count is owned and replaced.
    delete items_[count_];
    items_[count_] = property;
    ++count_;
}

void* qzproperty_type::CreateInstance(qz2file_load_context*) const
{
    return nullptr;
}

uint64_t qzproperty_type::InstanceSize() const
{
    return 0;
}

const qzproperty* qzproperty_type::FindProperty(uint64_t name_hash) const
{
    for (uint64_t i = 0; i < properties_.Count(); ++i) {
        if (properties_[i]->NameHash() == name_hash)
            return properties_[i];
    }
    for (const qzproperty_type* base : bases_) {
        if (const qzproperty* found = base->FindProperty(name_hash))
            return found;
    }
    return nullptr;
}
