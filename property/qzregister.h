#pragma once
// Declaring a record type: one short declaration beside the struct lists its
// properties in file order; the kind of each property follows from the
// member's C++ type.
//
//   struct qzsound_effect {
//     qzstring8u format;
//     float frequency = 0;
//     vecn<uint8_t> data;
//     static const qzproperty_type& GetTypeDescriptor();
//   };
//   QZ_TYPE_DESCRIPTOR(qzsound_effect, "qzsound_effect",
//                      qzfield("format", &self::format),
//                      qzfield("frequency", &self::frequency),
//                      qzfield("data", &self::data))
//
// `self` names the record inside the list. The macro defines
// T::GetTypeDescriptor (the descriptor is built on the first call, with
// thread-safe one-time initialisation, and destroyed at exit) and forces it
// during static initialisation, so every record type exists before the main
// routine runs. Element descriptors are reached only when a property asks
// for them, so the order in which types register never matters. Put the
// macro in the header, right below the struct.
//
// Member types and their kinds:
//   a basic value (bool, int32_t, int64_t, uint8_t, uint32_t, uint64_t,
//   float, double, the vectors, qzmatrix4d, qzquaterniond, qzstring,
//   qzstring8u, qzstringt8c<8 or 16>)        -> value kind of that name
//   vecn<E>, vecn_inline<E, N> of values     -> "list_" + E
//   vecn<R>, vecn_inline<R, N> of records    -> "list_" + R (composite)
//   vecn_owned<R>                            -> "pointer_list_" + R
//   vecn_fixed<E, N>                         -> "list_fixed_" + E
//   E[N]                                     -> "array_" + E
//   a registered record R                    -> embedded record R
// Any other member type stops the build with a static_assert.
//
// Options (QZ_TYPE_DESCRIPTOR_EX): qztype_options{}.FixedId(id) for a type
// whose id is not its name hash, .NoCreate() for a type the property system
// must not create (it is only read into objects that exist).
//
// Values reached through functions of the record instead of a member:
//   qzaccessor<&self::GetRepeatS, &self::SetRepeatS>("repeat_s")
// with a getter `T Get() const` (or `const T& Get() const`) and a setter
// taking the value (its result, if any, is ignored).
#include <bit>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <type_traits>

#include "property/qzkind_list.h"
#include "property/qzkind_record.h"
#include "property/qzkind_value.h"
#include "property/qzproperty_type.h"

struct qztype_options {
    uint64_t type_id = 0;  // 0: the name hash
    bool creatable = true;

    constexpr qztype_options FixedId(uint64_t id) const
    {
        qztype_options o = *this;
        o.type_id = id;
        return o;
    }
    constexpr qztype_options NoCreate() const
    {
        qztype_options o = *this;
        o.creatable = false;
        return o;
    }
};

namespace qzregister_detail {

template <typename>
inline constexpr bool kNoKind = false;

template <typename M>
struct container_of {
    static constexpr int kShape = 0;
};
template <typename E>
struct container_of<vecn<E>> {
    static constexpr int kShape = 1;  // growable
    using element = E;
};
template <typename E, uint64_t N>
struct container_of<vecn_inline<E, N>> {
    static constexpr int kShape = 1;
    using element = E;
};
template <typename E, uint64_t N>
struct container_of<vecn_fixed<E, N>> {
    static constexpr int kShape = 2;  // fixed capacity
    using element = E;
    static constexpr uint64_t kCount = N;
};
template <typename R>
struct container_of<vecn_owned<R>> {
    static constexpr int kShape = 3;  // owned pointers
    using element = R;
};

// The kind of a member of type M.
template <typename M>
qzproperty* MakeMemberKind(const qzhashedname& name, int32_t offset)
{
    using shape = container_of<M>;
    if constexpr (qzbasic_value<M>) {
        return new qzproperty_value<M>(name, offset);
    } else if constexpr (shape::kShape == 1) {
        using E = typename shape::element;
        if constexpr (qzelement_value<E>) {
            return new qzproperty_value_list<M>(name, offset);
        } else if constexpr (qzrecord<E>) {
            return new qzproperty_record_list<M>(name, offset);
        } else {
            static_assert(kNoKind<M>, "no list kind for this element type");
        }
    } else if constexpr (shape::kShape == 2) {
        return new qzproperty_fixed_list<typename shape::element, shape::kCount>(name, offset);
    } else if constexpr (shape::kShape == 3) {
        return new qzproperty_pointer_list<typename shape::element>(name, offset);
    } else if constexpr (std::is_bounded_array_v<M>) {
        return new qzproperty_value_array<std::remove_extent_t<M>, std::extent_v<M>>(name, offset);
    } else if constexpr (qzrecord<M>) {
        return new qzproperty_record<M>(name, offset);
    } else {
        static_assert(kNoKind<M>, "this member type has no property kind");
    }
}

// Byte offset of a data member. The Itanium C++ ABI (every compiler this
// project builds with) represents a pointer to data member as the member's
// offset, so reading it needs no object, constructed or not (polymorphic
// records included).
template <typename R, typename M>
int32_t MemberOffset(M R::*member)
{
    static_assert(sizeof(R) < (uint64_t{1} << 31), "member offsets are 32-bit");
    static_assert(sizeof(member) == sizeof(std::ptrdiff_t), "a data member pointer is its offset");
    return static_cast<int32_t>(std::bit_cast<std::ptrdiff_t>(member));
}

template <typename F>
struct getter_traits;
template <typename R, typename T>
struct getter_traits<T (R::*)() const> {
    using record = R;
    using value = std::remove_cvref_t<T>;
};
template <typename R, typename T>
struct getter_traits<T (R::*)() const noexcept> : getter_traits<T (R::*)() const> {};

template <typename T, qztype_options Options>
std::unique_ptr<const qzproperty_type> BuildType(const qzhashedname& name,
                                                 std::initializer_list<qzproperty*> properties)
{
    const uint64_t id = Options.type_id != 0 ? Options.type_id : name.hash.value;
    std::unique_ptr<qzproperty_type> type;
    if constexpr (Options.creatable) {
        type = std::make_unique<qzproperty_type_of<T>>(name, id);
    } else {
        type = std::make_unique<qzproperty_type>(name, id);
    }
    for (qzproperty* property : properties)
        type->AddProperty(property);
    return type;
}

}  // namespace qzregister_detail

// The property `name` of a data member; its kind follows from the member's
// type (see the table above).
template <typename R, typename M>
qzproperty* qzfield(const qzhashedname& name, M R::*member)
{
    return qzregister_detail::MakeMemberKind<M>(name, qzregister_detail::MemberOffset(member));
}

// The property `name` reached through a getter and a setter of the record.
template <auto Getter, auto Setter>
qzproperty* qzaccessor(const qzhashedname& name)
{
    using traits = qzregister_detail::getter_traits<decltype(Getter)>;
    using R = typename traits::record;
    using T = typename traits::value;
    return new qzproperty_accessor_value<T>(
        name, [](const void* record) -> T { return (static_cast<const R*>(record)->*Getter)(); },
        [](void* record, const T* value) { (static_cast<R*>(record)->*Setter)(*value); });
}

#define QZ_TYPE_DESCRIPTOR(T, NAME, ...) QZ_TYPE_DESCRIPTOR_EX(T, NAME, qztype_options{}, __VA_ARGS__)

#define QZ_TYPE_DESCRIPTOR_EX(T, NAME, OPTIONS, ...)                                                                   \
    inline const qzproperty_type& T::GetTypeDescriptor()                                                               \
    {                                                                                                                  \
        using self [[maybe_unused]] = T;                                                                               \
        static const std::unique_ptr<const qzproperty_type> type =                                                     \
            qzregister_detail::BuildType<T, OPTIONS>(qzhashedname(NAME), {__VA_ARGS__});                               \
        return *type;                                                                                                  \
    }                                                                                                                  \
    [[maybe_unused]] inline const qzproperty_type& qz_registered_##T = T::GetTypeDescriptor();
