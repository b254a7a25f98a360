#pragma once
// Type descriptors: one process-wide qzproperty_type per registered type,
// holding its 64-bit type id, its hashed name, its base types and its
// properties in registration order (which is the order files store them).
//
// Descriptors are function-local statics built on the first call of their
// getter (T::GetTypeDescriptor for records, GetTypeDescriptor<T> for the
// basic value types) with thread-safe one-time initialisation, read-only
// afterwards and destroyed at exit. There is no registry by name or id: a
// type is reached through its getter or through a property's ValueType.
// How a record type declares itself is in qzregister.h.
#include <cstdint>
#include <new>
#include <type_traits>

#include "base/qzarena.h"
#include "base/qzhash.h"
#include "base/vecn.h"
#include "property/qzloadcontext.h"
#include "property/qzproperty.h"

// Owned list of property descriptors: {count, capacity, items}. The items
// are one block with the capacity in the word in front of the first item;
// every non-null pointer in it is owned. Appends grow the block to
// capacity + capacity / 2 (at least 4): 4, 6, 9, 13, 19, 28, ...
class qzproperty_list {
 public:
    qzproperty_list() = default;
    ~qzproperty_list();
    qzproperty_list(const qzproperty_list&) = delete;
    qzproperty_list& operator=(const qzproperty_list&) = delete;

    uint64_t Count() const { return count_; }
    uint64_t Capacity() const { return capacity_; }
    const qzproperty* operator[](uint64_t i) const { return items_[i]; }

    // Capacity becomes max(n, 4): a new zeroed block takes the first count
    // pointers, the old block (left holding nulls) is released.
    void Reserve(uint64_t n);
    // Takes ownership of `property` and appends it.
    void Append(qzproperty* property);

    // Deletes every non-null pointer of a block, last first, then releases
    // the block with its capacity word. Null does nothing.
    static void FreeItems(qzproperty** items);

 private:
    uint64_t count_ = 0;
    uint64_t capacity_ = 0;
    qzproperty** items_ = nullptr;
};

class qzproperty_type {
 public:
    // The type id of a record is the name hash; a few types carry a fixed id.
    explicit qzproperty_type(const qzhashedname& name) : qzproperty_type(name, name.hash) {}
    qzproperty_type(const qzhashedname& name, uint64_t type_id) : type_id_(type_id), name_(name) {}
    // Deletes the properties, last first.
    virtual ~qzproperty_type() = default;
    qzproperty_type(const qzproperty_type&) = delete;
    qzproperty_type& operator=(const qzproperty_type&) = delete;

    // A new default instance, or null for a type that cannot be created.
    // Without an arena in `context` (or without a context) the instance comes
    // from `new T()` and the caller releases it with `delete` as a T; with
    // one, the storage comes from the arena (a released block of exactly the
    // instance size first) and the caller only destroys it.
    virtual void* CreateInstance(qz2file_load_context* context) const;
    // Bytes of one instance; 0 for a type that cannot be created.
    virtual uint64_t InstanceSize() const;

    uint64_t TypeId() const { return type_id_; }
    const qzhashedname& Name() const { return name_; }
    uint64_t NameHash() const { return name_.hash; }
    const vecn<const qzproperty_type*>& Bases() const { return bases_; }
    const qzproperty_list& Properties() const { return properties_; }

    // The first property with this name hash: own properties in registration
    // order, then each base in order (its own, then its bases, depth first).
    // Null when none has it. Names are never compared as text.
    const qzproperty* FindProperty(uint64_t name_hash) const;

    // Registration only (before the descriptor is published): takes ownership
    // of the descriptor and appends it; returns it.
    qzproperty* AddProperty(qzproperty* property)
    {
        properties_.Append(property);
        return property;
    }
    void AddBase(const qzproperty_type* base) { bases_.Push(base); }

 private:
    uint64_t type_id_;
    qzhashedname name_;
    vecn<const qzproperty_type*> bases_;
    qzproperty_list properties_;
};

// Descriptor of a type whose instances the property system can create: the
// create operation constructs T's default value (its default constructor is
// the single source of defaults).
template <typename T>
class qzproperty_type_of final : public qzproperty_type {
    static_assert(std::is_default_constructible_v<T>, "a creatable type needs a default constructor");
    static_assert(alignof(T) <= 16, "arena storage is aligned to 16");

 public:
    using qzproperty_type::qzproperty_type;

    void* CreateInstance(qz2file_load_context* context) const override
    {
        if (context == nullptr || context->arena == nullptr)
            return new T();
        return ::new (context->arena->TakeStorage(sizeof(T))) T();
    }
    uint64_t InstanceSize() const override { return sizeof(T); }
};

// Descriptor getter of any registered type: a record's own
// T::GetTypeDescriptor, or the descriptor of a basic value type (the
// specialisations below, built on first use).
template <typename T>
const qzproperty_type& GetTypeDescriptor()
{
    return T::GetTypeDescriptor();
}

struct qzvector2f;
struct qzvector3f;
struct qzvector4f;
struct qzvector2d;
struct qzvector3d;
struct qzvector4d;
struct qzmatrix4d;
struct qzquaterniond;

template <>
const qzproperty_type& GetTypeDescriptor<bool>();
template <>
const qzproperty_type& GetTypeDescriptor<int32_t>();
template <>
const qzproperty_type& GetTypeDescriptor<int64_t>();
template <>
const qzproperty_type& GetTypeDescriptor<uint8_t>();
template <>
const qzproperty_type& GetTypeDescriptor<uint32_t>();
template <>
const qzproperty_type& GetTypeDescriptor<uint64_t>();
template <>
const qzproperty_type& GetTypeDescriptor<float>();
template <>
const qzproperty_type& GetTypeDescriptor<double>();
template <>
const qzproperty_type& GetTypeDescriptor<qzvector2f>();
template <>
const qzproperty_type& GetTypeDescriptor<qzvector3f>();
template <>
const qzproperty_type& GetTypeDescriptor<qzvector4f>();
template <>
const qzproperty_type& GetTypeDescriptor<qzvector2d>();
template <>
const qzproperty_type& GetTypeDescriptor<qzvector3d>();
template <>
const qzproperty_type& GetTypeDescriptor<qzvector4d>();
template <>
const qzproperty_type& GetTypeDescriptor<qzmatrix4d>();
template <>
const qzproperty_type& GetTypeDescriptor<qzquaterniond>();
template <>
const qzproperty_type& GetTypeDescriptor<qzstring>();
template <>
const qzproperty_type& GetTypeDescriptor<qzstring8u>();
template <>
const qzproperty_type& GetTypeDescriptor<qzstringt8c<8>>();
template <>
const qzproperty_type& GetTypeDescriptor<qzstringt8c<16>>();
