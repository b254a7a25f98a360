#pragma once
// Name hashing: every type name, property name, log tag and node name is
// identified by a 64-bit FNV-1a hash taken over the name's characters and
// its terminating NUL. Names written in the program travel as a
// qzhashedname, which carries the hash formed at build time so that no
// consumer hashes a literal again.
#include <cstddef>
#include <cstdint>
#include <string_view>

// FNV-1a 64 parameters (Fowler, Noll, Vo).
inline constexpr uint64_t kQzFnvOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr uint64_t kQzFnvPrime = 0x100000001b3ull;

// The 64-bit name hash as a value. Converts to uint64_t implicitly so that
// hashes compare and switch like plain numbers.
struct qzstringhash {
    uint64_t value = 0;

    constexpr qzstringhash() = default;
    constexpr explicit qzstringhash(uint64_t hash) : value(hash) {}
    // Hash of a string literal, formed at compile time when the literal is.
    template <size_t N>
    constexpr qzstringhash(const char (&literal)[N]) : value(Compute(literal))
    {}

    constexpr operator uint64_t() const { return value; }

    // Hash of a literal of N-1 characters (the array's NUL is the terminator).
    template <size_t N>
    static constexpr uint64_t Compute(const char (&literal)[N])
    {
        return ComputeBytes(literal, N - 1);
    }

    // Run-time hash over exactly `length` bytes of 8-bit text (NUL bytes inside
    // are hashed like any other byte), then the terminator. `text` may be null
    // only when length is 0. Bytes of 128 and more are taken as signed, the way
    // the node documents hash their names, so that 8-bit and 16-bit forms of
    // one name always agree.
    static constexpr uint64_t ComputeBytes(const char* text, size_t length)
    {
        uint64_t h = kQzFnvOffsetBasis;
        for (size_t i = 0; i < length; ++i) {
            h ^= static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(text[i])));
            h *= kQzFnvPrime;
        }
        return h * kQzFnvPrime;  // the terminating NUL: XOR with 0 changes nothing
    }

    // Run-time hash over the low byte of each of `count` 16-bit units, then the
    // terminator; equal to ComputeBytes for the same ASCII name. `units` may be
    // null only when count is 0.
    static constexpr uint64_t ComputeUnits(const char16_t* units, size_t count)
    {
        uint64_t h = kQzFnvOffsetBasis;
        for (size_t i = 0; i < count; ++i) {
            h ^= static_cast<uint64_t>(
                static_cast<int64_t>(static_cast<signed char>(static_cast<unsigned char>(units[i] & 0xff))));
            h *= kQzFnvPrime;
        }
        return h * kQzFnvPrime;
    }
};

// A name literal with its length and hash. `text` points to static text
// ending in a NUL; the record does not own it. Built once per use site and
// never changed. Converts to std::string_view for the string operations that
// take a literal.
struct qzhashedname {
    const char* text;
    uint32_t length;
    qzstringhash hash;

    template <size_t N>
    constexpr qzhashedname(const char (&literal)[N])
        : text(literal), length(static_cast<uint32_t>(N - 1)), hash(qzstringhash::ComputeBytes(literal, N - 1))
    {}

    // For names of static lifetime whose length is known (type names kept in
    // tables). `name` must stay valid for as long as the record is used.
    constexpr qzhashedname(const char* name, uint32_t name_length)
        : text(name), length(name_length), hash(qzstringhash::ComputeBytes(name, name_length))
    {}

    constexpr std::string_view View() const { return std::string_view(text, length); }
    constexpr operator std::string_view() const { return View(); }
};
