#pragma once
// The image code's log lines: fixed tags, typed arguments. Internal to
// texture/. Thread safe (the log serialises lines).
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "base/qzstring.h"

namespace qzimage_log {

enum class tag : uint8_t {
    image,    // "qzimage"
    utility,  // "qzimage_utility"
};

// One argument of a message: an integer, a path, a string or C text.
struct arg {
    enum class kind : uint8_t { sint, uint, path, string, text } type;
    int64_t s = 0;
    uint64_t u = 0;
    const void* p = nullptr;

    arg(int v) : type(kind::sint), s(v) {}
    arg(long v) : type(kind::sint), s(v) {}
    arg(long long v) : type(kind::sint), s(v) {}
    arg(unsigned v) : type(kind::uint), u(v) {}
    arg(unsigned long v) : type(kind::uint), u(v) {}
    arg(unsigned long long v) : type(kind::uint), u(v) {}
    arg(const qzpath& v) : type(kind::path), p(&v) {}
    arg(const qzstring& v) : type(kind::string), p(&v) {}
    arg(const char* v) : type(kind::text), p(v) {}
};

// Writes one message; `format` must be a literal (the log keeps no copy).
void Write(bool is_error, tag t, const char* format, size_t format_length, std::initializer_list<arg> args);

}  // namespace qzimage_log

// An error line under "qzimage".
template <size_t N>
inline void LogImageError(const char (&format)[N], std::initializer_list<qzimage_log::arg> args = {})
{
    qzimage_log::Write(true, qzimage_log::tag::image, format, N - 1, args);
}

// A line under "qzimage" without the error flag.
template <size_t N>
inline void LogImageInfo(const char (&format)[N], std::initializer_list<qzimage_log::arg> args = {})
{
    qzimage_log::Write(false, qzimage_log::tag::image, format, N - 1, args);
}
