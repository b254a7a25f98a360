/*
 * Converts between the engine's 16-bit text and the byte names of the system, and formats numbers
 * in the "C" locale. DecodeSystemText walks the bytes with ValidSequence, turning each valid UTF-8
 * sequence into one or two units and each stray byte into the unit 0xDC00 + byte. AppendSystemText
 * reverses this: it joins surrogate pairs, turns units 0xDC80-0xDCFF back into single bytes and
 * leaves the UTF-8 encoding to AppendCodePoint. FormatNumber switches only the calling thread to a
 * shared "C" locale around one vsnprintf, then restores that thread's previous locale.
 */
#include "platform/qzplatform_text.h"

#include <clocale>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <locale.h>

namespace qzplatform {

namespace {

// High units lead a surrogate pair and low units follow it; the escape range below lies inside the
// low range.
constexpr uint32_t kHighFirst = 0xD800;
constexpr uint32_t kHighLast = 0xDBFF;
constexpr uint32_t kLowFirst = 0xDC00;
constexpr uint32_t kLowLast = 0xDFFF;
// Units that stand for one undecodable byte (only bytes 0x80-0xFF occur).
constexpr uint32_t kEscapeFirst = 0xDC80;
constexpr uint32_t kEscapeLast = 0xDCFF;

// Chooses 1 to 4 bytes by range with no check for surrogates, so é (0xE9) gives C3 A9 and a lone
// 0xD800 gives the three bytes ED A0 80.
void AppendCodePoint(uint32_t cp, std::string& out)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Length of the valid UTF-8 sequence at bytes[i], 0 when it is not one
// (overlong forms, surrogates and values above 0x10FFFF are not valid).
size_t ValidSequence(std::string_view bytes, size_t i, uint32_t& cp)
{
    const auto b0 = static_cast<uint8_t>(bytes[i]);
    size_t n;
    uint32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        n = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end is invalid, so its lead byte and then each following
    // continuation byte become escape units one by one.
    if (bytes.size() - i < n)
        return 0;
    for (size_t k = 1; k < n; ++k) {
        const auto b = static_cast<uint8_t>(bytes[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below min 0x80), surrogates written as three
    // bytes, and values such as F4 90 80 80, which decodes to 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= kHighFirst && cp <= kLowLast))
        return 0;
    return n;
}

}  // namespace

void AppendSystemText(const char16_t* units, size_t count, std::string& out)
{
    for (size_t i = 0; i < count; ++i) {
        const uint32_t u = units[i];
        // Only a high unit directly followed by a low unit forms a pair; a high unit at the end or
        // before any other unit falls to the last branch and is encoded alone.
        if (u >= kHighFirst && u <= kHighLast && i + 1 < count && units[i + 1] >= kLowFirst &&
            units[i + 1] <= kLowLast) {
            const uint32_t low = units[i + 1];
            // Example: D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000 = 0x1F600, four bytes.
            AppendCodePoint(((u - kHighFirst) << 10) + (low - kLowFirst) + 0x10000, out);
            ++i;
        } else if (u >= kEscapeFirst && u <= kEscapeLast) {
            // Undoes the decoder's escape: 0xDCE9 - 0xDC00 gives the byte 0xE9 back; a lone low
            // unit outside this range is encoded as three bytes instead.
            out.push_back(static_cast<char>(u - kLowFirst));
        } else {
            AppendCodePoint(u, out);
        }
    }
}

std::u16string DecodeSystemText(std::string_view bytes)
{
    std::u16string out;
    // Each byte yields at most one unit (only a 4-byte sequence gives two), so the result never
    // outgrows this reserve.
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        uint32_t cp = 0;
        const size_t n = ValidSequence(bytes, i, cp);
        if (n == 0) {
            // Every ASCII byte is valid, so only bytes 0x80-0xFF reach here and each escape lands
            // in 0xDC80-0xDCFF.
            out.push_back(static_cast<char16_t>(kLowFirst + static_cast<uint8_t>(bytes[i])));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(kHighFirst + (cp >> 10)));
            out.push_back(static_cast<char16_t>(kLowFirst + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += n;
    }
    return out;
}

}  // namespace qzplatform

namespace qzplatform {

int FormatNumber(char* out, size_t size, const char* format, ...)
{
    // One "C" locale for the process, made on first use and kept to the end;
    // uselocale changes only the calling thread.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // When newlocale has failed, the text is formatted in the thread's current locale and nothing
    // is restored afterwards.
    const locale_t previous = c_locale ? ::uselocale(c_locale) : static_cast<locale_t>(nullptr);
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(out, size, format, args);
    va_end(args);
    // Puts back the thread's own locale so the switch does not outlast this one call.
    if (previous)
        ::uselocale(previous);
    return n;
}

}  // namespace qzplatform
