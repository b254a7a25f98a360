#pragma once
// Record kinds: an embedded record, a list of records by value and a list of
// owned records by pointer. They are composite: the property files write and
// read them property by property and element by element, reaching the
// element's descriptor through ValueType (which calls the record's getter
// only then, so static initialisation order never matters).
//
//   qzproperty_record<R>            R in place: named like R.
//   qzproperty_record_list<C>       C = vecn<R> or vecn_inline<R, N>:
//                                   "list_" + R's name.
//   qzproperty_pointer_list<R>      vecn_owned<R>: "pointer_list_" + R's
//                                   name; new elements are default records
//                                   on the heap, owned by the list.
//
// New elements are built by R's default constructor, the single source of a
// record's defaults.
#include <concepts>
#include <type_traits>

#include "base/numtext.h"
#include "base/vecn.h"
#include "property/qzkind_list.h"
#include "property/qzkind_value.h"
#include "property/qzvecn_owned.h"

// A registered record type: it declares its descriptor getter.
template <typename R>
concept qzrecord = requires
{
    {
        R::GetTypeDescriptor()
        } -> std::same_as<const qzproperty_type&>;
};

namespace qzkind_detail {

// What the record kinds write where a value text would stand; the property
// files never ask them for one.
inline constexpr std::string_view kNoConversion = "no conversion defined";

}  // namespace qzkind_detail

template <typename R>
class qzproperty_record final : public qzproperty_member {
    static_assert(qzrecord<R>, "an embedded record must be a registered type");

 public:
    using qzproperty_member::qzproperty_member;

    qzstring8u TypeName() const override { return qzkind_detail::NameOf(R::GetTypeDescriptor()); }
    const qzproperty_type* ValueType() const override { return &R::GetTypeDescriptor(); }
    bool IsComposite() const override { return true; }
    void WriteText(qzstring& text, const void*) const override { text.Append(qzkind_detail::kNoConversion); }
    bool BindGetter(const void* object, qzproperty_getter_base& binding, const qzproperty_type* asked) const override
    {
        return qzkind_detail::BindMemberGetter<R>(*this, object, binding, asked);
    }
};

template <typename C>
class qzproperty_record_list final : public qzproperty_member {
    using R = typename C::value_type;
    static_assert(qzrecord<R>, "a list of records needs a registered element type");

 public:
    using qzproperty_member::qzproperty_member;

    qzstring8u TypeName() const override
    {
        return qzkind_detail::Prefixed("list_", R::GetTypeDescriptor().Name().View());
    }
    const qzproperty_type* ValueType() const override { return &R::GetTypeDescriptor(); }
    bool IsComposite() const override { return true; }
    bool IsList() const override { return true; }
    uint64_t ElementCount(const void* object) const override { return At<C>(object).Count(); }
    uint64_t ElementTotal(const void* object) const override { return At<C>(object).Count(); }
    void* ElementAddress(void* object, uint64_t index) const override { return At<C>(object).Data() + index; }
    void* AddElement(void* object, qz2file_load_context*) const override { return &At<C>(object).Emplace(); }
    // Destroys the elements; the storage stays.
    void Clear(void* object) const override { At<C>(object).Clear(); }
    void Reserve(void* object, uint64_t n) const override { qzkind_detail::ReserveAtLeast(At<C>(object), n); }

    void WriteText(qzstring& text, const void* object) const override
    {
        for (uint64_t i = 0; i < At<C>(object).Count(); ++i) {
            text.Append(qzkind_detail::kNoConversion);
            text.Push(u' ');
        }
    }
    // One default record per token of the list's own value text.
    void ReadText(void* object, const qzstring& value) const override
    {
        if (object == nullptr)
            return;
        C& list = At<C>(object);
        const qzstringlist tokens = Tokenize(value);
        list.Clear();
        qzkind_detail::ReserveAtLeast(list, tokens.Count());
        for (uint64_t i = 0; i < tokens.Count(); ++i)
            list.Emplace();
    }
    void ReadBinary(const uint8_t*, uint64_t, void* object) const override
    {
        if (object != nullptr)
            At<C>(object).Clear();
    }
};

template <typename R>
class qzproperty_pointer_list final : public qzproperty_member {
    static_assert(qzrecord<R>, "a list of owned records needs a registered element type");
    using C = vecn_owned<R>;

 public:
    using qzproperty_member::qzproperty_member;

    qzstring8u TypeName() const override
    {
        return qzkind_detail::Prefixed("pointer_list_", R::GetTypeDescriptor().Name().View());
    }
    const qzproperty_type* ValueType() const override { return &R::GetTypeDescriptor(); }
    bool IsComposite() const override { return true; }
    bool IsList() const override { return true; }
    uint64_t ElementCount(const void* object) const override { return At<C>(object).Count(); }
    uint64_t ElementTotal(const void* object) const override { return At<C>(object).Count(); }
    // The i-th record (null where a null pointer is held).
    void* ElementAddress(void* object, uint64_t index) const override { return At<C>(object)[index]; }
    void* AddElement(void* object, qz2file_load_context*) const override { return At<C>(object).Emplace(); }
    // Deletes the records it drops: a list never loses a record it owns.
    void Clear(void* object) const override { At<C>(object).DeleteAll(); }
    void Reserve(void* object, uint64_t n) const override { At<C>(object).Reserve(n); }
};
