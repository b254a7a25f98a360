#pragma once
// Binary value forms shared by the kinds: little-endian numbers whatever the
// machine's byte order, and the binary string (a uint64 length n, the n
// bytes, then zero bytes until the bytes after the length word are a
// multiple of 8; an empty string is 8 zero bytes).
//
// Readers take the value's bytes as {pointer, size} and never read past
// them: a damaged file cannot make a kind read outside its chunk.
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/qzstring.h"
#include "base/vecn.h"

namespace qzbinary {

// Bytes of the length word in front of a binary string.
inline constexpr uint64_t kStringLengthBytes = 8;

// n rounded up to a multiple of 8.
inline constexpr uint64_t PadTo8(uint64_t n)
{
    return (n + 7) & ~uint64_t{7};
}

// Makes room for n more bytes (growing by capacity*3/2 + 64 at least, as a
// byte-by-byte append would) and returns where they go; the count already
// includes them.
uint8_t* Extend(vecn<uint8_t>& buffer, uint64_t n);

// Appends the low `bytes` bytes of value, least significant first.
inline void AppendLE(vecn<uint8_t>& buffer, uint64_t value, unsigned bytes)
{
    uint8_t* out = Extend(buffer, bytes);
    for (unsigned i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Reads `bytes` bytes, least significant first; bytes past `size` read as 0
// (the zero padding that follows a value in a well-formed file).
inline uint64_t ReadLE(const uint8_t* data, uint64_t size, unsigned bytes)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < bytes && i < size; ++i)
        v |= static_cast<uint64_t>(data[i]) << (8 * i);
    return v;
}

// Number appenders and readers of every width the kinds use.
// A 64-bit little-endian word at p (eight bytes must be there), and one
// written over eight existing bytes at `at`.
inline uint64_t LoadU64(const uint8_t* p)
{
    return ReadLE(p, 8, 8);
}
inline void StoreU64(vecn<uint8_t>& buffer, uint64_t at, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        buffer[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void Append(vecn<uint8_t>& b, uint8_t v)
{
    AppendLE(b, v, 1);
}
inline void Append(vecn<uint8_t>& b, int32_t v)
{
    AppendLE(b, static_cast<uint32_t>(v), 4);
}
inline void Append(vecn<uint8_t>& b, uint32_t v)
{
    AppendLE(b, v, 4);
}
inline void Append(vecn<uint8_t>& b, int64_t v)
{
    AppendLE(b, static_cast<uint64_t>(v), 8);
}
inline void Append(vecn<uint8_t>& b, uint64_t v)
{
    AppendLE(b, v, 8);
}
inline void Append(vecn<uint8_t>& b, float v)
{
    AppendLE(b, std::bit_cast<uint32_t>(v), 4);
}
inline void Append(vecn<uint8_t>& b, double v)
{
    AppendLE(b, std::bit_cast<uint64_t>(v), 8);
}

inline void Read(const uint8_t* d, uint64_t s, uint8_t& v)
{
    v = static_cast<uint8_t>(ReadLE(d, s, 1));
}
inline void Read(const uint8_t* d, uint64_t s, int32_t& v)
{
    v = static_cast<int32_t>(static_cast<uint32_t>(ReadLE(d, s, 4)));
}
inline void Read(const uint8_t* d, uint64_t s, uint32_t& v)
{
    v = static_cast<uint32_t>(ReadLE(d, s, 4));
}
inline void Read(const uint8_t* d, uint64_t s, int64_t& v)
{
    v = static_cast<int64_t>(ReadLE(d, s, 8));
}
inline void Read(const uint8_t* d, uint64_t s, uint64_t& v)
{
    v = ReadLE(d, s, 8);
}
inline void Read(const uint8_t* d, uint64_t s, float& v)
{
    v = std::bit_cast<float>(static_cast<uint32_t>(ReadLE(d, s, 4)));
}
inline void Read(const uint8_t* d, uint64_t s, double& v)
{
    v = std::bit_cast<double>(ReadLE(d, s, 8));
}

// Components of a value read one after the other; a component whose bytes
// lie past `size` reads as 0.
template <typename C>
inline void ReadComponents(const uint8_t* data, uint64_t size, C* components, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        const uint64_t at = uint64_t{i} * sizeof(C);
        Read(data + (at < size ? at : size), at < size ? size - at : 0, components[i]);
    }
}
template <typename C>
inline void AppendComponents(vecn<uint8_t>& buffer, const C* components, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
        Append(buffer, components[i]);
}

// Binary string of 8-bit text: each byte as it is.
void AppendString(vecn<uint8_t>& buffer, const char* bytes, uint64_t length);
// Binary string of 16-bit text: units below 256 as their byte, others '?'.
void AppendString(vecn<uint8_t>& buffer, const qzstring& text);
inline void AppendString(vecn<uint8_t>& buffer, const qzstring8u& text)
{
    AppendString(buffer, text.Data(), text.Length());
}

// Reads one binary string from `size` bytes at `data`: the length n is the
// low 32 bits of the length word; the text is the n bytes after it, ended
// early at the first 0 byte and cut where the data ends. Returns the bytes
// consumed, 8 + n rounded up to 8 (which may exceed `size` for a damaged
// value; callers stop there). Fewer than 8 bytes: the target is left
// unchanged and `size` is returned.
uint64_t ReadString(const uint8_t* data, uint64_t size, qzstring8u& target);
// The same into 16-bit text: every byte becomes one unit.
uint64_t ReadString(const uint8_t* data, uint64_t size, qzstring& target);

}  // namespace qzbinary
