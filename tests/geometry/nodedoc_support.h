/*
 * Describes one node tree and renders it two ways: ToText writes each node as
 * "<[type][name][value]" with its children indented two blanks per level, and ToBinary writes each
 * node as four 64-bit header fields, then its payload padded to 8 bytes, then its children's
 * bytes, recursively. The type string alone decides how values are written in both forms. Encipher
 * turns the binary bytes into the enciphered form under keys such as TestKeys.
 */
#pragma once
// Node documents written by the tests: one tree, in the text form or the
// binary form (and enciphered), from the same description.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/qzhash.h"
#include "property/qzfile_document.h"
#include "property/qzfile_value.h"
#include "tests/support/nodedoc_cipher.h"

namespace qznodetest {

using Bytes = std::vector<uint8_t>;

// Which of numbers and text is read depends on type alone: string8 uses text, every other type
// uses numbers, and a type Payload does not name, such as generic, writes no payload bytes.
struct Node {
    std::string type;  // "file", "generic", "int32", "string8", "qzmatrix4d", "qzmatrix4f", "vecnuint8", ...
    std::string name;
    std::vector<double> numbers;  // scalar, matrix or list values
    std::string text;             // "string8" values
    std::vector<Node> children;
};

inline Node Int(const std::string& name, int32_t v)
{
    return {"int32", name, {double(v)}, "", {}};
}
inline Node Str(const std::string& name, const std::string& text, std::vector<Node> children = {})
{
    return {"string8", name, {}, text, std::move(children)};
}
inline Node List(const std::string& type, const std::string& name, std::vector<double> values)
{
    return {type, name, std::move(values), "", {}};
}
inline Node Group(const std::string& name, std::vector<Node> children)
{
    return {"generic", name, {}, "", std::move(children)};
}

inline std::string Number(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.17g", v);
    return buffer;
}

inline bool IsList(const std::string& type)
{
    // rfind from position 0 tests only for the prefix, so vecnuint8 is a list and qzmatrix4d is
    // not.
    return type.rfind("vecn", 0) == 0;
}

inline std::string ToText(const Node& n, int depth = 0)
{
    std::string value;
    if (n.type == "string8") {
        value = n.text;
    } else if (IsList(n.type)) {
        // A list value starts with its count: vecnuint8 holding 1 and 2 gives "2 1 2".
        value = std::to_string(n.numbers.size());
        for (double v : n.numbers)
            value.append(1, ' ').append(Number(v));
    } else {
        // Other values are joined by single blanks with none in front, since the first append adds
        // zero blanks.
        for (size_t i = 0; i < n.numbers.size(); ++i)
            value.append(i ? 1 : 0, ' ').append(Number(n.numbers[i]));
    }
    std::string out(depth * 2, ' ');
    out.append("<[").append(n.type).append("][").append(n.name).append("][").append(value).append("]");
    if (n.children.empty())
        return out.append(">\n");
    out.append("\n");
    for (const Node& c : n.children)
        out.append(ToText(c, depth + 1));
    return out.append(depth * 2, ' ').append(">\n");
}

inline void Put64(Bytes& b, uint64_t v)
{
    // Least significant byte first, whatever the host's byte order; PutRaw below copies the host's
    // own representation instead.
    for (int i = 0; i < 8; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

template <typename T>
void PutRaw(Bytes& b, T v)
{
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));
    b.insert(b.end(), raw, raw + sizeof(T));
}

inline Bytes Payload(const Node& n)
{
    Bytes p;
    if (n.type == "int32") {
        PutRaw<int32_t>(p, int32_t(n.numbers.at(0)));
    } else if (n.type == "string8") {
        // A 64-bit length, then the bytes with no terminator.
        Put64(p, n.text.size());
        p.insert(p.end(), n.text.begin(), n.text.end());
    } else if (n.type == "qzmatrix4d") {
        for (double v : n.numbers)
            PutRaw<double>(p, v);
    } else if (n.type == "qzmatrix4f") {
        for (double v : n.numbers)
            PutRaw<float>(p, float(v));
    } else if (IsList(n.type)) {
        // Count first, then each value narrowed to the element type; a vecn type other than the
        // three unsigned ones is written as float.
        Put64(p, n.numbers.size());
        for (double v : n.numbers) {
            if (n.type == "vecnuint8")
                PutRaw<uint8_t>(p, uint8_t(v));
            else if (n.type == "vecnuint16")
                PutRaw<uint16_t>(p, uint16_t(v));
            else if (n.type == "vecnuint32")
                PutRaw<uint32_t>(p, uint32_t(v));
            else
                PutRaw<float>(p, float(v));
        }
    }
    // Pads to a multiple of 8: an int32 payload of 4 bytes becomes 8, and a string8 "abc" of 8 + 3
    // bytes becomes 16.
    while (p.size() % 8)
        p.push_back(0);
    return p;
}

inline uint64_t TypeId(const std::string& type)
{
    return qzfile::TypeIdFromName(qzstring(type.c_str()));
}

inline Bytes ToBinary(const Node& n)
{
    const Bytes payload = Payload(n);
    Bytes children;
    for (const Node& c : n.children) {
        const Bytes child = ToBinary(c);
        children.insert(children.end(), child.begin(), child.end());
    }
    Bytes out;
    Put64(out, TypeId(n.type));
    Put64(out, qzstringhash::ComputeBytes(n.name.data(), n.name.size()));
    // The third field is the whole node's size, header and children included, and the fourth is
    // where its children start; an int32 leaf has 40 in both (32 + 8).
    Put64(out, 32 + payload.size() + children.size());
    Put64(out, 32 + payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), children.begin(), children.end());
    return out;
}

// The test keys of enciphered documents.
inline qzfile_document_keys TestKeys()
{
    qzfile_document_keys keys;
    keys.keys[0] = qzstring8u("first test key");
    keys.keys[1] = qzstring8u("second test key");
    keys.keys[2] = qzstring8u("third test key");
    return keys;
}

// The enciphered form of a binary document under `keys` (deflated).
inline Bytes Encipher(const Bytes& inner, const qzfile_document_keys& keys)
{
    return qztest::EncipherNodeDocument(inner, keys, true);
}

}  // namespace qznodetest
