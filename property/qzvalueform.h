#pragma once
// The text and binary forms of every basic value type, in one place, so that
// the value kinds, the list and array kinds and the accessor kinds all write
// and read a value the same way.
//
// qzvalue_form<T> (one specialisation per basic type) offers:
//   kName, kTypeId          the type's name and fixed id (0: the name hash)
//   WriteText(text, v)      the value's text
//   ReadText(text, v)       reads a whole value text (16-bit readers: the
//                           standard conversions, first 35 or 64 units)
//   WriteBinary(buf, v)     appends the binary form
//   ReadBinary(p, size, v)  reads it back, never past size; returns the
//                           bytes consumed
// and, for the types that occur as list or array elements:
//   WriteElementText(t, v)  the element's text in a list ("(x y z) " for
//                           vectors, the value and a blank otherwise)
//   ReadToken(token, v)     one element from one token (8-bit readers: no
//                           locale, one character stepped over after a
//                           number)
// The 16-bit value readers and the 8-bit token readers follow different
// rules on purpose; keep them apart.
#include <cstdint>

#include "base/qzmath.h"
#include "base/qzstring.h"
#include "base/vecn.h"
#include "property/qzbinaryvalue.h"
#include "property/qzpropertyids.h"

template <typename T>
struct qzvalue_form {
    static constexpr bool kDefined = false;
};

// The element text of a number: its text followed by one blank.
#define QZ_NUMBER_ELEMENT_TEXT                                                                                         \
    static void WriteElementText(qzstring& text, const T& v)                                                           \
    {                                                                                                                  \
        WriteText(text, v);                                                                                            \
        text.Push(u' ');                                                                                               \
    }
// The element text of a vector: in parentheses, so it stays one token.
#define QZ_VECTOR_ELEMENT_TEXT                                                                                         \
    static void WriteElementText(qzstring& text, const T& v)                                                           \
    {                                                                                                                  \
        text.Push(u'(');                                                                                               \
        WriteText(text, v);                                                                                            \
        text.Append(std::string_view(") "));                                                                           \
    }
// Fixed-size binary form: the components, little-endian, in storage order.
#define QZ_COMPONENT_BINARY(C, N, ...)                                                                                 \
    static void WriteBinary(vecn<uint8_t>& buffer, const T& v)                                                         \
    {                                                                                                                  \
        const C c[N] = {__VA_ARGS__};                                                                                  \
        qzbinary::AppendComponents(buffer, c, N);                                                                      \
    }                                                                                                                  \
    static uint64_t ReadBinary(const uint8_t* data, uint64_t size, T& v)                                               \
    {                                                                                                                  \
        C c[N];                                                                                                        \
        qzbinary::ReadComponents(data, size, c, N);                                                                    \
        FromComponents(c, v);                                                                                          \
        return sizeof(C) * N;                                                                                          \
    }

template <>
struct qzvalue_form<bool> {
    using T = bool;
    static constexpr bool kDefined = true;
    static constexpr const char kName[] = "bool";
    static constexpr uint64_t kTypeId = qzpropertyids::kBool;
    static constexpr uint64_t kBinarySize = 1;
    static void WriteText(qzstring& text, bool v) { text.Append(std::string_view(v ? "true" : "false")); }
    // True exactly when the first four units, with 'A'-'Z' folded, are "true".
    static void ReadText(const qzstring& text, bool& v);
    static void WriteBinary(vecn<uint8_t>& buffer, bool v) { qzbinary::AppendLE(buffer, v ? 1 : 0, 1); }
    static uint64_t ReadBinary(const uint8_t* data, uint64_t size, bool& v)
    {
        v = qzbinary::ReadLE(data, size, 1) != 0;
        return 1;
    }
};

// Integers: decimal text; the value readers take the standard conversions'
// 64-bit result and keep its low bits; the token readers are the 8-bit
// cursor readers.
template <typename I, bool Signed, const char* Name, uint64_t Id>
struct qzinteger_form {
    using T = I;
    static constexpr bool kDefined = true;
    static constexpr const char* kName = Name;
    static constexpr uint64_t kTypeId = Id;
    static constexpr uint64_t kBinarySize = sizeof(I);
    static void WriteText(qzstring& text, I v)
    {
        if constexpr (Signed) {
            text.AppendInt64(static_cast<int64_t>(v));
        } else {
            text.AppendUInt64(static_cast<uint64_t>(v));
        }
    }
    static void ReadText(const qzstring& text, I& v)
    {
        if constexpr (Signed) {
            v = static_cast<I>(static_cast<uint64_t>(text.ToInt64()));
        } else {
            v = static_cast<I>(text.ToUInt64());
        }
    }
    static void WriteBinary(vecn<uint8_t>& buffer, I v) { qzbinary::Append(buffer, v); }
    static uint64_t ReadBinary(const uint8_t* data, uint64_t size, I& v)
    {
        qzbinary::Read(data, size, v);
        return sizeof(I);
    }
    QZ_NUMBER_ELEMENT_TEXT
    static void ReadToken(const qzstring8u& token, I& v)
    {
        uint64_t cursor = 0;
        if constexpr (Signed) {
            v = static_cast<I>(static_cast<uint64_t>(token.ParseInt64(cursor)));
        } else {
            v = static_cast<I>(token.ParseUInt64(cursor));
        }
    }
};

namespace qzvalue_names {
inline constexpr char kInt32[] = "int32";
inline constexpr char kInt64[] = "int64";
inline constexpr char kUInt8[] = "uint8";
inline constexpr char kUInt32[] = "uint32";
inline constexpr char kUInt64[] = "uint64";
}  // namespace qzvalue_names

template <>
struct qzvalue_form<int32_t> : qzinteger_form<int32_t, true, qzvalue_names::kInt32, qzpropertyids::kInt32> {};
template <>
struct qzvalue_form<int64_t> : qzinteger_form<int64_t, true, qzvalue_names::kInt64, qzpropertyids::kInt64> {};
template <>
struct qzvalue_form<uint8_t> : qzinteger_form<uint8_t, false, qzvalue_names::kUInt8, qzpropertyids::kUInt8> {};
template <>
struct qzvalue_form<uint32_t> : qzinteger_form<uint32_t, false, qzvalue_names::kUInt32, qzpropertyids::kUInt32> {};
template <>
struct qzvalue_form<uint64_t> : qzinteger_form<uint64_t, false, qzvalue_names::kUInt64, qzpropertyids::kUInt64> {};

template <>
struct qzvalue_form<float> {
    using T = float;
    static constexpr bool kDefined = true;
    static constexpr const char kName[] = "float32";
    static constexpr uint64_t kTypeId = qzpropertyids::kFloat32;
    static constexpr uint64_t kBinarySize = 4;
    // "%.15g" of the value widened to float64.
    static void WriteText(qzstring& text, float v) { text.AppendValue(v); }
    static void ReadText(const qzstring& text, float& v) { v = text.ToFloat(); }
    static void WriteBinary(vecn<uint8_t>& buffer, float v) { qzbinary::Append(buffer, v); }
    static uint64_t ReadBinary(const uint8_t* data, uint64_t size, float& v)
    {
        qzbinary::Read(data, size, v);
        return 4;
    }
    QZ_NUMBER_ELEMENT_TEXT
    static void ReadToken(const qzstring8u& token, float& v) { v = token.ToFloat(); }
};

template <>
struct qzvalue_form<double> {
    using T = double;
    static constexpr bool kDefined = true;
    static constexpr const char kName[] = "float64";
    static constexpr uint64_t kTypeId = qzpropertyids::kFloat64;
    static constexpr uint64_t kBinarySize = 8;
    static void WriteText(qzstring& text, double v) { text.AppendValue(v); }
    static void ReadText(const qzstring& text, double& v) { v = text.ToDouble(); }
    static void WriteBinary(vecn<uint8_t>& buffer, double v) { qzbinary::Append(buffer, v); }
    static uint64_t ReadBinary(const uint8_t* data, uint64_t size, double& v)
    {
        qzbinary::Read(data, size, v);
        return 8;
    }
    QZ_NUMBER_ELEMENT_TEXT
    static void ReadToken(const qzstring8u& token, double& v) { v = token.ToDouble(); }
};

template <>
struct qzvalue_form<qzvector2f> {
    using T = qzvector2f;
    static constexpr bool kDefined = true;
    static constexpr const char kName[] = "vector2_float32";
    static constexpr uint64_t kTypeId = qzpropertyids::kVector2Float32;
    static constexpr uint64_t kBinarySize = 8;
    static void WriteText(qzstring& text, const T& v) { text.AppendValue(v); }
    // The second component starts where the reader of the first stopped.
    static void ReadText(const qzstring& text, T& v) { v = text.ToVector2f(); }
    static void FromComponents(const float* c, T& v) { v = T(c[0], c[1]); }
    QZ_COMPONENT_BINARY(float, 2, v.x, v.y)
    QZ_VECTOR_ELEMENT_TEXT
    // Two numbers read one after the other with one cursor.
    static void ReadToken(const qzstring8u& token, T& v)
    {
        uint64_t cursor = 0;
        v.x = token.ParseFloat(cursor);
        v.y = token.ParseFloat(cursor);
    }
};

template <>
struct qzvalue_form<qzvector3f> {
    using T = qzvector3f;
    static constexpr bool kDefined = true;
    static constexpr const char kName[] = "vector3_float32";
    static constexpr uint64_t kTypeId = qzpropertyids::kVector3Float32;
    static constexpr uint64_t kBinarySize = 12;
    static void WriteText(qzstring& text, const T& v) { text.AppendValue(v); }
    static void ReadText(const qzstring& text, T& v) { v = text.ToVector3f(); }
    static void FromComponents(const float* c, T& v) { v = T(c[0], c[1], c[2]); }
    QZ_COMPONENT_BINARY(float, 3, v.x, v.y, v.z)
    QZ_VECTOR_ELEMENT_TEXT
    static void ReadToken(const qzstring8u& token, T& v) { v = token.ToVector3f(); }
};

template <>
struct qzvalue_form<qzvector4f> {
    using T = qzvector4f;
    static constexpr bool kDefined = true;
    static constexpr const char kName[] = "vector4_float32";
    static constexpr uint64_t kTypeId = qzpropertyids::kVector4Float32;
    static constexpr uint64_t kBinarySize = 16;
    static void WriteText(qzstring& text, const T& v) { text.AppendValue(v); }
    static void ReadText(const qzstring& text, T& v) { v = text.ToVector4f(); }
    static void FromComponents(const float* c, T& v) { v = T(c[0], c[1], c[2], c[3]); }
    QZ_COMPONENT_BINARY(float, 4, v.x, v.y, v.z, v.w)
};

template <>
struct qzvalue_form<qzvector2d> {
    using T = qzvector2d;
    static constexpr bool kDefined = true;
    static constexpr const char kName[] = "vector2_float64";
    static constexpr uint64_t kTypeId = qzpropertyids::kVector2Float64;
    static constexpr uint64_t kBinarySize = 16;
    static void WriteText(qzstring& text, const T& v) { text.AppendValue(v); }
    static void ReadText(const qzstring& text, T& v) { v = text.ToVector2d(); }
    static void FromComponents(const double* c, T& v) { v = T(c[0], c[1]); }
    QZ_COMPONENT_BINARY(double, 2, v.x, v.y)
};

template <>
struct qzvalue_form<qzvector3d> {
    using T = qzvector3d;
    static constexpr bool kDefined = true;
    static constexpr const char kName[] = "vector3_float64";
    static constexpr uint64_t kTypeId = qzpropertyids::kVector3Float64;
    static constexpr uint64_t kBinarySize = 24;
    static void WriteText(qzstring& text, const T& v) { text.AppendValue(v); }
    static void ReadText(const qzstring& text, T& v) { v = text.ToVector3d(); }
    static void FromComponents(const double* c, T& v) { v = T(c[0], c[1], c[2]); }
    QZ_COMPONENT_BINARY(double, 3, v.x, v.y, v.z)
    QZ_VECTOR_ELEMENT_TEXT
    static void ReadToken(const qzstring8u& token, T& v) { v = token.ToVector3d(); }
};

template <>
struct qzvalue_form<qzvector4d> {
    using T = qzvector4d;
    static constexpr bool kDefined = true;
    static constexpr const char kName[] = "vector4_float64";
    static constexpr uint64_t kTypeId = qzpropertyids::kVector4Float64;
    static constexpr uint64_t kBinarySize = 32;
    static void WriteText(qzstring& text, const T& v) { text.AppendValue(v); }
    static void ReadText(const qzstring& text, T& v) { v = text.ToVector4d(); }
    static void FromComponents(const double* c, T& v) { v = T(c[0], c[1], c[2], c[3]); }
    QZ_COMPONENT_BINARY(double, 4, v.x, v.y, v.z, v.w)
    QZ_VECTOR_ELEMENT_TEXT
    static void ReadToken(const qzstring8u& token, T& v) { v = token.ToVector4d(); }
};

template <>
struct qzvalue_form<qzmatrix4d> {
    using T = qzmatrix4d;
    static constexpr bool kDefined = true;
    static constexpr const char kName[] = "matrix4_float64";
    static constexpr uint64_t kTypeId = qzpropertyids::kMatrix4Float64;
    static constexpr uint64_t kBinarySize = 128;
    // 16 components in memory order; missing ones read as 0.
    static void WriteText(qzstring& text, const T& v) { text.AppendValue(v); }
    static void ReadText(const qzstring& text, T& v) { v = text.ToMatrix4d(); }
    static void WriteBinary(vecn<uint8_t>& buffer, const T& v) { qzbinary::AppendComponents(buffer, v.m, 16); }
    static uint64_t ReadBinary(const uint8_t* data, uint64_t size, T& v)
    {
        qzbinary::ReadComponents(data, size, v.m, 16);
        return 128;
    }
};

template <>
struct qzvalue_form<qzquaterniond> {
    using T = qzquaterniond;
    static constexpr bool kDefined = true;
    static constexpr const char kName[] = "quaternion_float64";
    static constexpr uint64_t kTypeId = 0;
    static constexpr uint64_t kBinarySize = 32;
    // Four components in memory order, the scalar part first.
    static void WriteText(qzstring& text, const T& v) { text.AppendValue(v); }
    static void ReadText(const qzstring& text, T& v) { v = text.ToQuaterniond(); }
    static void FromComponents(const double* c, T& v) { v = T(c[0], c[1], c[2], c[3]); }
    QZ_COMPONENT_BINARY(double, 4, v.w, v.x, v.y, v.z)
};

template <>
struct qzvalue_form<qzstring> {
    using T = qzstring;
    static constexpr bool kDefined = true;
    static constexpr const char kName[] = "string8";
    static constexpr uint64_t kTypeId = qzpropertyids::kString8;
    // The text itself: no quotes, nothing escaped.
    static void WriteText(qzstring& text, const T& v) { text.Append(v); }
    static void ReadText(const qzstring& text, T& v) { v = text; }
    // Units of 256 and more are stored as '?'; read bytes become units.
    static void WriteBinary(vecn<uint8_t>& buffer, const T& v) { qzbinary::AppendString(buffer, v); }
    static uint64_t ReadBinary(const uint8_t* data, uint64_t size, T& v) { return qzbinary::ReadString(data, size, v); }
    QZ_NUMBER_ELEMENT_TEXT
    static void ReadToken(const qzstring8u& token, T& v) { v = qzstring(token); }
};

template <>
struct qzvalue_form<qzstring8u> {
    using T = qzstring8u;
    static constexpr bool kDefined = true;
    static constexpr const char kName[] = "string8u";
    static constexpr uint64_t kTypeId = 0;
    // Bytes as units 0-255, up to the first 0 byte.
    static void WriteText(qzstring& text, const T& v);
    // Units below 256 become their byte, every other unit '?'.
    static void ReadText(const qzstring& text, T& v) { v = qzstring8u(text); }
    static void WriteBinary(vecn<uint8_t>& buffer, const T& v) { qzbinary::AppendString(buffer, v); }
    static uint64_t ReadBinary(const uint8_t* data, uint64_t size, T& v) { return qzbinary::ReadString(data, size, v); }
    QZ_NUMBER_ELEMENT_TEXT
    static void ReadToken(const qzstring8u& token, T& v) { v = token; }
};

// Fixed-capacity string of N characters: both capacities are named
// "stringt8c" and carry the id of "qzstringt8c".
template <uint32_t N>
struct qzvalue_form<qzstringt8c<N>> {
    using T = qzstringt8c<N>;
    static constexpr bool kDefined = true;
    static constexpr const char kName[] = "stringt8c";
    static constexpr uint64_t kTypeId = qzstringhash::Compute("qzstringt8c");
    static void WriteText(qzstring& text, const T& v)
    {
        for (uint32_t i = 0; i < v.length && i < N; ++i)
            text.Push(static_cast<unsigned char>(v.chars[i]));
    }
    // The first min(length, N) units, each reduced to its low byte.
    static void ReadText(const qzstring& text, T& v)
    {
        const uint64_t n = text.Length() < N ? text.Length() : N;
        for (uint64_t i = 0; i < n; ++i)
            v.chars[i] = static_cast<char>(text[i] & 0xff);
        v.length = static_cast<uint8_t>(n);
    }
    static void WriteBinary(vecn<uint8_t>& buffer, const T& v)
    {
        qzbinary::AppendString(buffer, v.chars, v.length < N ? v.length : N);
    }
    // The length is the first byte of the length word, limited to N; the
    // characters are cut where the data ends.
    static uint64_t ReadBinary(const uint8_t* data, uint64_t size, T& v)
    {
        if (size < qzbinary::kStringLengthBytes)
            return size;
        const uint64_t stored = data[0];
        uint64_t n = stored < N ? stored : N;
        const uint64_t present = size - qzbinary::kStringLengthBytes;
        if (n > present)
            n = present;
        for (uint64_t i = 0; i < n; ++i)
            v.chars[i] = static_cast<char>(data[qzbinary::kStringLengthBytes + i]);
        v.length = static_cast<uint8_t>(n);
        return qzbinary::kStringLengthBytes + qzbinary::PadTo8(stored);
    }
};

#undef QZ_NUMBER_ELEMENT_TEXT
#undef QZ_VECTOR_ELEMENT_TEXT
#undef QZ_COMPONENT_BINARY

// Types with a value form (the basic value types of the property system).
template <typename T>
concept qzbasic_value = qzvalue_form<T>::kDefined;

// Basic types that may be list or array elements.
template <typename T>
concept qzelement_value = qzbasic_value<T> && requires(qzstring& text, const qzstring8u& token, T& v)
{
    qzvalue_form<T>::WriteElementText(text, v);
    qzvalue_form<T>::ReadToken(token, v);
};
