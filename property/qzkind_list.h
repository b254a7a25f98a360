#pragma once
// List and array kinds of basic values. A list or array of values is
// written and read as one value: one text field (elements in their element
// text, see qzvalueform.h) and one binary chunk (the elements' binary forms
// back to back).
//
//   qzproperty_value_list<C>        C = vecn<T> or vecn_inline<T, N>:
//                                   "list_" + T's name; reading replaces
//                                   the contents.
//   qzproperty_fixed_list<T, N>     vecn_fixed<T, N>: "list_fixed_" + name;
//                                   reading appends while there is room.
//   qzproperty_value_array<T, N>    T[N]: "array_" + name; reading
//                                   overwrites the first elements it finds
//                                   and keeps the rest.
//
// Binary reading of fixed-size elements takes whole elements only: a
// trailing partial element is ignored, never completed with zeros.
//
// Reading text splits the value with the engine's tokenizer (blanks
// separate; "..." and (...) are single tokens) and converts each token with
// the 8-bit token reader of the element type.
#include <bit>
#include <cstring>
#include <type_traits>

#include "base/numtext.h"
#include "base/vecn.h"
#include "property/qzkind_value.h"
#include "property/qzvecn_fixed.h"

namespace qzkind_detail {

// True when a T's binary form is its memory image (numbers and vectors of
// numbers on a little-endian machine), so whole lists copy as one block.
template <typename T>
inline constexpr bool kBinaryIsMemory = [] {
    if constexpr (requires { qzvalue_form<T>::kBinarySize; }) {
        return std::endian::native == std::endian::little && std::is_trivially_copyable_v<T> &&
               !std::is_same_v<T, bool> && sizeof(T) == qzvalue_form<T>::kBinarySize;
    } else {
        return false;
    }
}();

template <typename T>
inline constexpr bool kFixedBinarySize = requires
{
    qzvalue_form<T>::kBinarySize;
};

template <typename C>
void ReserveAtLeast(C& container, uint64_t n)
{
    if (container.Capacity() < n)
        container.Reserve(n);
}

inline qzstring8u Prefixed(std::string_view prefix, std::string_view name)
{
    qzstring8u text(prefix);
    text.Append(name);
    return text;
}

}  // namespace qzkind_detail

template <typename C>
class qzproperty_value_list final : public qzproperty_member {
    using T = typename C::value_type;
    static_assert(qzelement_value<T>, "no list kind for this element type");
    using form = qzvalue_form<T>;

 public:
    using qzproperty_member::qzproperty_member;

    qzstring8u TypeName() const override { return qzkind_detail::Prefixed("list_", form::kName); }
    const qzproperty_type* ValueType() const override { return &GetTypeDescriptor<T>(); }
    bool IsList() const override { return true; }
    uint64_t ElementCount(const void* object) const override { return At<C>(object).Count(); }
    uint64_t ElementTotal(const void* object) const override { return At<C>(object).Count(); }
    void* ElementAddress(void* object, uint64_t index) const override { return At<C>(object).Data() + index; }
    void* AddElement(void* object, qz2file_load_context*) const override { return &At<C>(object).Emplace(); }
    void Clear(void* object) const override { At<C>(object).Clear(); }
    void Reserve(void* object, uint64_t n) const override { qzkind_detail::ReserveAtLeast(At<C>(object), n); }

    void WriteText(qzstring& text, const void* object) const override
    {
        for (const T& element : At<C>(object))
            form::WriteElementText(text, element);
    }

    void ReadText(void* object, const qzstring& value) const override
    {
        if (object == nullptr)
            return;
        C& list = At<C>(object);
        list.Clear();
        if constexpr (std::is_same_v<T, qzstring>) {
            // A 16-bit element keeps its units as a single value does.
            vecn<qzstring> tokens = TokenizeUnits(value);
            qzkind_detail::ReserveAtLeast(list, tokens.Count());
            for (qzstring& token : tokens)
                list.Emplace() = std::move(token);
            return;
        }
        const qzstringlist tokens = Tokenize(value);
        qzkind_detail::ReserveAtLeast(list, tokens.Count());
        for (const qzstring8u& token : tokens)
            form::ReadToken(token, list.Emplace());
    }

    void WriteBinary(vecn<uint8_t>& buffer, const void* object) const override
    {
        const C& list = At<C>(object);
        if constexpr (qzkind_detail::kBinaryIsMemory<T>) {
            const uint64_t bytes = list.Count() * sizeof(T);
            if (bytes != 0)
                std::memcpy(qzbinary::Extend(buffer, bytes), list.Data(), bytes);
        } else {
            for (const T& element : list)
                form::WriteBinary(buffer, element);
        }
    }

    // Replaces the contents: whole elements only for fixed-size elements,
    // binary strings until the bytes are used up for strings.
    void ReadBinary(const uint8_t* bytes, uint64_t size, void* object) const override
    {
        if (object == nullptr)
            return;
        C& list = At<C>(object);
        list.Clear();
        if constexpr (qzkind_detail::kFixedBinarySize<T>) {
            constexpr uint64_t kSize = form::kBinarySize;
            const uint64_t n = size / kSize;
            qzkind_detail::ReserveAtLeast(list, n);
            if constexpr (qzkind_detail::kBinaryIsMemory<T> && std::is_same_v<C, vecn<T>>) {
                list.Resize(n);
                if (n != 0)
                    std::memcpy(list.Data(), bytes, n * kSize);
            } else {
                for (uint64_t i = 0; i < n; ++i)
                    form::ReadBinary(bytes + i * kSize, kSize, list.Emplace());
            }
        } else {
            uint64_t used = 0;
            while (used < size)
                used += form::ReadBinary(bytes + used, size - used, list.Emplace());
        }
    }
};

template <typename T, uint64_t N>
class qzproperty_fixed_list final : public qzproperty_member {
    static_assert(qzelement_value<T> && qzkind_detail::kFixedBinarySize<T>, "no fixed list kind for this element type");
    using form = qzvalue_form<T>;
    using C = vecn_fixed<T, N>;

 public:
    using qzproperty_member::qzproperty_member;

    qzstring8u TypeName() const override { return qzkind_detail::Prefixed("list_fixed_", form::kName); }
    const qzproperty_type* ValueType() const override { return &GetTypeDescriptor<T>(); }
    bool IsList() const override { return true; }
    uint64_t ElementCount(const void* object) const override { return Count(At<C>(object)); }
    void* ElementAddress(void* object, uint64_t index) const override
    {
        C& list = At<C>(object);
        return index < Count(list) ? &list.items[index] : nullptr;
    }
    // A full list gives its last element again and keeps its count.
    void* AddElement(void* object, qz2file_load_context*) const override
    {
        C& list = At<C>(object);
        if (list.count < N) {
            list.items[list.count] = T{};
            ++list.count;
        } else {
            list.count = N;
        }
        return &list.items[list.count - 1];
    }
    void Clear(void* object) const override { At<C>(object).count = 0; }

    void WriteText(qzstring& text, const void* object) const override
    {
        const C& list = At<C>(object);
        for (uint64_t i = 0; i < Count(list); ++i)
            form::WriteElementText(text, list.items[i]);
    }

    // Appends the first N tokens while there is room; elements already held
    // stay in front.
    void ReadText(void* object, const qzstring& value) const override
    {
        if (object == nullptr)
            return;
        C& list = At<C>(object);
        const qzstringlist tokens = Tokenize(value);
        const uint64_t n = tokens.Count() < N ? tokens.Count() : N;
        for (uint64_t k = 0; k < n; ++k) {
            T element{};
            form::ReadToken(tokens[k], element);
            if (list.count < N)
                list.items[list.count++] = element;
        }
    }

    void WriteBinary(vecn<uint8_t>& buffer, const void* object) const override
    {
        const C& list = At<C>(object);
        for (uint64_t i = 0; i < Count(list); ++i)
            form::WriteBinary(buffer, list.items[i]);
    }

    // The first N whole elements of the data, appended while there is room;
    // a trailing partial element is ignored (a damaged chunk, never padding).
    void ReadBinary(const uint8_t* bytes, uint64_t size, void* object) const override
    {
        if (object == nullptr)
            return;
        C& list = At<C>(object);
        constexpr uint64_t kSize = form::kBinarySize;
        const uint64_t whole = size / kSize;
        for (uint64_t k = 0; k < N && k < whole; ++k) {
            T element{};
            form::ReadBinary(bytes + k * kSize, size - k * kSize, element);
            if (list.count < N)
                list.items[list.count++] = element;
        }
    }

 private:
    // A count beyond N (a damaged record) is never followed.
    static uint64_t Count(const C& list) { return list.count < N ? list.count : N; }
};

template <typename T, uint64_t N>
class qzproperty_value_array final : public qzproperty_member {
    static_assert(qzelement_value<T>, "no array kind for this element type");
    using form = qzvalue_form<T>;

 public:
    using qzproperty_member::qzproperty_member;

    qzstring8u TypeName() const override { return qzkind_detail::Prefixed("array_", form::kName); }
    const qzproperty_type* ValueType() const override { return &GetTypeDescriptor<T>(); }
    bool IsArray() const override { return true; }
    uint64_t ElementCount(const void*) const override { return N; }
    void* ElementAddress(void* object, uint64_t index) const override
    {
        return index < N ? &Items(object)[index] : nullptr;
    }

    void WriteText(qzstring& text, const void* object) const override
    {
        const T* items = Items(object);
        for (uint64_t i = 0; i < N; ++i)
            form::WriteElementText(text, items[i]);
    }

    // The first N tokens fill elements 0, 1, ...; elements without a token
    // keep their values; surplus tokens are ignored.
    void ReadText(void* object, const qzstring& value) const override
    {
        if (object == nullptr)
            return;
        T* items = Items(object);
        const qzstringlist tokens = Tokenize(value);
        const uint64_t n = tokens.Count() < N ? tokens.Count() : N;
        for (uint64_t k = 0; k < n; ++k)
            form::ReadToken(tokens[k], items[k]);
    }

    void WriteBinary(vecn<uint8_t>& buffer, const void* object) const override
    {
        const T* items = Items(object);
        for (uint64_t i = 0; i < N; ++i)
            form::WriteBinary(buffer, items[i]);
    }

    // The whole elements of the data are read; elements it does not reach,
    // and one it ends inside (a damaged chunk: a well-formed one holds whole
    // elements), keep their values.
    void ReadBinary(const uint8_t* bytes, uint64_t size, void* object) const override
    {
        if (object == nullptr)
            return;
        T* items = Items(object);
        if constexpr (qzkind_detail::kFixedBinarySize<T>) {
            constexpr uint64_t kSize = form::kBinarySize;
            const uint64_t whole = size / kSize;
            for (uint64_t k = 0; k < N && k < whole; ++k)
                form::ReadBinary(bytes + k * kSize, kSize, items[k]);
        } else {
            uint64_t used = 0;
            for (uint64_t k = 0; k < N && used < size; ++k)
                used += form::ReadBinary(bytes + used, size - used, items[k]);
        }
    }

 private:
    T* Items(void* object) const { return At<T[N]>(object); }
    const T* Items(const void* object) const { return At<T[N]>(object); }
};
