// Value forms that are not one-liners, and the descriptors of the basic
// value types (built on first use, like every descriptor).
#include "property/qzvalueform.h"

#include <string>

#include "property/qzproperty_type.h"

// Only the first four units decide the result, so "TRUE", "True" and "trueish" all read as true,
// while "yes" (length 3) or " true" read as false; for "TrUe", 'T' folds to 't' and 'U' to 'u', so
// all four match.
void qzvalue_form<bool>::ReadText(const qzstring& text, bool& v)
{
    static constexpr char16_t kTrue[] = u"true";
    // Setting false first means every early return leaves false, including on empty text.
    v = false;
    if (text.Length() < 4)
        return;
    for (int i = 0; i < 4; ++i) {
        char16_t u = text[i];
        // Only ASCII 'A'-'Z' are folded; other units are compared as they are.
        if (u >= u'A' && u <= u'Z')
            u = static_cast<char16_t>(u - u'A' + u'a');
        if (u != kTrue[i])
            return;
    }
    v = true;
}

// Each byte becomes one unit, so byte 0xE9 becomes unit 233; for "ab\0c" the text gets "ab",
// because everything from the first 0 byte on is dropped.
void qzvalue_form<qzstring8u>::WriteText(qzstring& text, const qzstring8u& v)
{
    for (uint64_t i = 0; i < v.Length(); ++i) {
        // The cast to unsigned char keeps bytes 128-255 as units 128-255 rather than
        // sign-extending them.
        const unsigned char byte = static_cast<unsigned char>(v[i]);
        if (byte == 0)
            break;
        text.Push(byte);
    }
}

namespace {

// The descriptor of a basic type: its name, and its fixed id or the name
// hash; no properties, no bases; creates T's default value.
template <typename T>
const qzproperty_type& BasicDescriptor()
{
    using form = qzvalue_form<T>;
    // A function-local static is built once, on the first call, and C++ makes that first
    // initialisation thread-safe; later calls return the same object.
    static const qzproperty_type_of<T> type = [] {
        // The length is counted without the terminating 0 of kName.
        const qzhashedname name(form::kName, static_cast<uint32_t>(std::char_traits<char>::length(form::kName)));
        // A kTypeId of 0 falls back to the name hash; qzquaterniond and qzstring8u declare 0, so
        // their ids are the hashes of "quaternion_float64" and "string8u".
        return qzproperty_type_of<T>(name, form::kTypeId != 0 ? form::kTypeId : name.hash.value);
    }();
    return type;
}

}  // namespace

template <>
const qzproperty_type& GetTypeDescriptor<bool>()
{
    return BasicDescriptor<bool>();
}
template <>
const qzproperty_type& GetTypeDescriptor<int32_t>()
{
    return BasicDescriptor<int32_t>();
}
template <>
const qzproperty_type& GetTypeDescriptor<int64_t>()
{
    return BasicDescriptor<int64_t>();
}
template <>
const qzproperty_type& GetTypeDescriptor<uint8_t>()
{
    return BasicDescriptor<uint8_t>();
}
template <>
const qzproperty_type& GetTypeDescriptor<uint32_t>()
{
    return BasicDescriptor<uint32_t>();
}
template <>
const qzproperty_type& GetTypeDescriptor<uint64_t>()
{
    return BasicDescriptor<uint64_t>();
}
template <>
const qzproperty_type& GetTypeDescriptor<float>()
{
    return BasicDescriptor<float>();
}
template <>
const qzproperty_type& GetTypeDescriptor<double>()
{
    return BasicDescriptor<double>();
}
template <>
const qzproperty_type& GetTypeDescriptor<qzvector2f>()
{
    return BasicDescriptor<qzvector2f>();
}
template <>
const qzproperty_type& GetTypeDescriptor<qzvector3f>()
{
    return BasicDescriptor<qzvector3f>();
}
template <>
const qzproperty_type& GetTypeDescriptor<qzvector4f>()
{
    return BasicDescriptor<qzvector4f>();
}
template <>
const qzproperty_type& GetTypeDescriptor<qzvector2d>()
{
    return BasicDescriptor<qzvector2d>();
}
template <>
const qzproperty_type& GetTypeDescriptor<qzvector3d>()
{
    return BasicDescriptor<qzvector3d>();
}
template <>
const qzproperty_type& GetTypeDescriptor<qzvector4d>()
{
    return BasicDescriptor<qzvector4d>();
}
template <>
const qzproperty_type& GetTypeDescriptor<qzmatrix4d>()
{
    return BasicDescriptor<qzmatrix4d>();
}
template <>
const qzproperty_type& GetTypeDescriptor<qzquaterniond>()
{
    return BasicDescriptor<qzquaterniond>();
}
template <>
const qzproperty_type& GetTypeDescriptor<qzstring>()
{
    return BasicDescriptor<qzstring>();
}
template <>
const qzproperty_type& GetTypeDescriptor<qzstring8u>()
{
    return BasicDescriptor<qzstring8u>();
}
// qzstringt8c<8> and qzstringt8c<16> are separate instantiations, so each gets its own descriptor
// object, but both carry the name "stringt8c" and the same fixed id.
template <>
const qzproperty_type& GetTypeDescriptor<qzstringt8c<8>>()
{
    return BasicDescriptor<qzstringt8c<8>>();
}
template <>
const qzproperty_type& GetTypeDescriptor<qzstringt8c<16>>()
{
    return BasicDescriptor<qzstringt8c<16>>();
}
