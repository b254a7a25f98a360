#pragma once
// Value kinds: one simple value (number, vector, matrix, quaternion or
// string) inside the record, and the accessor kinds that reach a value
// through a getter and a setter of the record. Both write and read exactly
// the forms of qzvalueform.h.
#include <type_traits>

#include "property/qzproperty.h"
#include "property/qzproperty_type.h"
#include "property/qzvalueform.h"

// Binds a getter of T values; false when the property's value is not a T.
template <typename T>
bool BindPropertyGetter(const qzproperty& property, const void* object, qzproperty_getter<T>& binding)
{
    return property.BindGetter(object, binding, &GetTypeDescriptor<T>());
}

namespace qzkind_detail {

// BindGetter of every member kind whose value is a copyable T: the callable
// holds {property, object} and returns a copy of the value.
template <typename T>
bool BindMemberGetter(const qzproperty& property, const void* object, qzproperty_getter_base& binding,
                      const qzproperty_type* asked)
{
    if constexpr (std::is_copy_constructible_v<T>) {
        if (asked != property.ValueType())
            return false;
        auto& typed = static_cast<qzproperty_getter<T>&>(binding);
        const qzproperty* bound = &property;
        qzfunction<T()> getter(
            [bound, object]() -> T { return *static_cast<const T*>(bound->ValueAddress(const_cast<void*>(object))); });
        typed.get.Swap(getter);
        typed.object = object;
        return true;
    } else {
        (void)property, (void)object, (void)binding, (void)asked;
        return false;
    }
}

inline qzstring8u NameOf(const qzproperty_type& type)
{
    return qzstring8u(type.Name().View());
}

}  // namespace qzkind_detail

// One value of basic type T at the member offset.
template <typename T>
class qzproperty_value final : public qzproperty_member {
    static_assert(qzbasic_value<T>, "no value form for this type");
    using form = qzvalue_form<T>;

 public:
    using qzproperty_member::qzproperty_member;

    qzstring8u TypeName() const override { return qzstring8u(std::string_view(form::kName)); }
    const qzproperty_type* ValueType() const override { return &GetTypeDescriptor<T>(); }
    void WriteText(qzstring& text, const void* object) const override { form::WriteText(text, At<T>(object)); }
    void ReadText(void* object, const qzstring& value) const override
    {
        if (object != nullptr)
            form::ReadText(value, At<T>(object));
    }
    void WriteBinary(vecn<uint8_t>& buffer, const void* object) const override
    {
        form::WriteBinary(buffer, At<T>(object));
    }
    void ReadBinary(const uint8_t* bytes, uint64_t size, void* object) const override
    {
        if (object != nullptr)
            form::ReadBinary(bytes, size, At<T>(object));
    }
    bool BindGetter(const void* object, qzproperty_getter_base& binding, const qzproperty_type* asked) const override
    {
        return qzkind_detail::BindMemberGetter<T>(*this, object, binding, asked);
    }
};

// A value of basic type T reached through functions of the record: the
// getter returns the value, the setter receives a pointer to the value read
// (it may refuse values it does not know). Writes and reads the forms of
// the value kind of the same name; the value has no address.
template <typename T>
class qzproperty_accessor_value final : public qzproperty_accessor {
    static_assert(qzbasic_value<T>, "no value form for this type");
    using form = qzvalue_form<T>;

 public:
    using Getter = T (*)(const void* record);
    using Setter = void (*)(void* record, const T* value);

    qzproperty_accessor_value(const qzhashedname& name, Getter getter, Setter setter)
        : qzproperty_accessor(name), getter_(getter), setter_(setter)
    {}

    qzstring8u TypeName() const override { return qzstring8u(std::string_view(form::kName)); }
    const qzproperty_type* ValueType() const override { return &GetTypeDescriptor<T>(); }
    void WriteText(qzstring& text, const void* object) const override { form::WriteText(text, getter_(object)); }
    void ReadText(void* object, const qzstring& value) const override
    {
        if (object == nullptr)
            return;
        T v{};
        form::ReadText(value, v);
        setter_(object, &v);
    }
    void WriteBinary(vecn<uint8_t>& buffer, const void* object) const override
    {
        form::WriteBinary(buffer, getter_(object));
    }
    void ReadBinary(const uint8_t* bytes, uint64_t size, void* object) const override
    {
        if (object == nullptr)
            return;
        T v{};
        form::ReadBinary(bytes, size, v);
        setter_(object, &v);
    }

 private:
    Getter getter_;
    Setter setter_;
};
