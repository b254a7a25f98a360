#pragma once
// Small helpers of the property tests: text and bytes in forms gtest prints.
#include <cstdint>
#include <string>
#include <vector>

#include "base/qzstring.h"
#include "base/vecn.h"
#include "property/qzproperty.h"

namespace qzproptest {

// 16-bit text from ASCII (or 8-bit) text, one unit per byte.
inline qzstring Text(const std::string& s)
{
    return qzstring(s.size(), s.data());
}

// The units of a 16-bit text; units above 255 become '#', so a test never
// mistakes them for the '?' of a narrowing.
inline std::string Narrow(const qzstring& t)
{
    std::string s;
    for (char16_t u : t)
        s.push_back(u < 256 ? static_cast<char>(u) : '#');
    return s;
}

inline std::string Str(const qzstring8u& s)
{
    return std::string(s.Data(), s.Length());
}

inline std::string WriteText(const qzproperty& p, const void* object)
{
    qzstring t;
    p.WriteText(t, object);
    return Narrow(t);
}

inline std::vector<uint8_t> WriteBinary(const qzproperty& p, const void* object)
{
    vecn<uint8_t> buffer;
    p.WriteBinary(buffer, object);
    return std::vector<uint8_t>(buffer.Data(), buffer.Data() + buffer.Count());
}

// Reads exactly these bytes (copied to a buffer of their own size, so that
// the sanitizers see any read past them).
inline void ReadBinary(const qzproperty& p, const std::vector<uint8_t>& bytes, void* object)
{
    std::vector<uint8_t> exact(bytes);
    p.ReadBinary(exact.data(), exact.size(), object);
}

// Little-endian bytes of a uint64.
inline std::vector<uint8_t> U64(uint64_t v)
{
    std::vector<uint8_t> b;
    for (int i = 0; i < 8; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

}  // namespace qzproptest
