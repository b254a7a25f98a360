#pragma once
// Helpers of the property-file tests: small records with known chunk
// layouts, little-endian byte builders and a fresh log to read back.
#include <cstdint>
#include <string>
#include <vector>

#include "base/qzstring.h"
#include "base/vecn.h"
#include "property/qz2file.h"
#include "property/qzregister.h"
#include "tests/property/support.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"

struct pf_empty {
    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(pf_empty, "pf_empty", )

struct pf_pair {
    uint32_t a = 0;
    uint64_t b = 0;
    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(pf_pair, "pf_pair", qzfield("a", &self::a), qzfield("b", &self::b))

struct pf_item {
    uint32_t v = 0;
    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(pf_item, "pf_item", qzfield("v", &self::v))

struct pf_holder {
    vecn<pf_item> items;
    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(pf_holder, "pf_holder", qzfield("items", &self::items))

// Unknown chunks inside this record are expected and never reported.
struct pf_cultivation {
    uint32_t a = 0;
    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(pf_cultivation, "cultivation", qzfield("a", &self::a))

namespace pftest {

template <typename T>
qzproperty_pair Root(T& object)
{
    return {&T::GetTypeDescriptor(), &object};
}

inline std::vector<uint8_t> ToVector(const vecn<uint8_t>& v)
{
    return std::vector<uint8_t>(v.Data(), v.Data() + v.Count());
}

inline vecn<uint8_t> ToVecn(const std::vector<uint8_t>& v)
{
    vecn<uint8_t> out;
    out.Append(v.data(), v.size());
    return out;
}

inline std::vector<uint8_t> U32(uint32_t v)
{
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

inline std::vector<uint8_t> Zeros(size_t n)
{
    return std::vector<uint8_t>(n, 0);
}

// A chunk header {type id, name hash, size, offset}.
inline std::vector<uint8_t> Header(uint64_t type_id, uint64_t hash, uint64_t size, uint64_t offset)
{
    return qzproptest::Cat(
        {qzproptest::U64(type_id), qzproptest::U64(hash), qzproptest::U64(size), qzproptest::U64(offset)});
}

inline uint64_t LoadU64(const std::vector<uint8_t>& b, size_t at)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[at + i];
    return v;
}

inline qzpath Path(const std::string& s)
{
    return qzpath(s.c_str());
}

// Loads bytes into a record through the in-memory entry point.
template <typename T>
bool Load(const std::vector<uint8_t>& bytes, T& object, const qzstring8u& key = qzstring8u())
{
    qz2file file;
    return file.LoadFromMemory(ToVecn(bytes), qzpath("mem.bin"), Root(object), key);
}

// The plain binary file of a record, built in memory.
template <typename T>
std::vector<uint8_t> PlainFile(T& object)
{
    vecn<uint8_t> b;
    const uint64_t id = T::GetTypeDescriptor().TypeId();
    AppendBinary(b, id);
    AppendBinary(b, qz2file_format::kRootHash);
    AppendBinary(b, 0);
    AppendBinary(b, 0);
    qz2file::WriteBinaryObject(b, Root(object));
    std::vector<uint8_t> v = ToVector(b);
    for (int i = 0; i < 8; ++i)
        v[16 + i] = uint8_t(uint64_t(v.size()) >> (8 * i));
    v[24] = 32;
    return v;
}

}  // namespace pftest
