#include "property/qzutf8_decode.h"

#include "base/qzlog.h"

namespace {

constexpr int kDecodeOk = 0;
constexpr int kDecodeCut = 1;        // a sequence runs past the end
constexpr int kDecodeIllFormed = 3;  // a sequence is not well-formed

bool InRange(uint8_t b, uint8_t lo, uint8_t hi)
{
    return b >= lo && b <= hi;
}

int DecodeUTF8(const uint8_t* b, size_t n, qzstring& out)
{
    size_t i = 0;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        i = 3;
    while (i < n) {
        const uint8_t lead = b[i];
        if (lead < 0x80) {
            out.Push(char16_t(lead));
            ++i;
            continue;
        }
        size_t extra;
        uint32_t value;
        uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (InRange(lead, 0xC2, 0xDF)) {
            extra = 1;
            value = lead & 0x1F;
        } else if (InRange(lead, 0xE0, 0xEF)) {
            extra = 2;
            value = lead & 0x0F;
            if (lead == 0xE0)
                lo = 0xA0;
            else if (lead == 0xED)
                hi = 0x9F;
        } else if (InRange(lead, 0xF0, 0xF4)) {
            extra = 3;
            value = lead & 0x07;
            if (lead == 0xF0)
                lo = 0x90;
            else if (lead == 0xF4)
                hi = 0x8F;
        } else {
            return kDecodeIllFormed;
        }
        if (i + extra >= n)
            return kDecodeCut;
        for (size_t k = 1; k <= extra; ++k) {
            const uint8_t c = b[i + k];
            const bool ok = k == 1 ? InRange(c, lo, hi) : InRange(c, 0x80, 0xBF);
            if (!ok)
                return kDecodeIllFormed;
            value = (value << 6) | (c & 0x3F);
        }
        i += extra + 1;
        if (value >= 0xD800 && value <= 0xDFFF) {
            out.Push(char16_t(0xFFFD));
        } else if (value > 0xFFFF) {
            value -= 0x10000;
            out.Push(char16_t(0xD800 + (value >> 10)));
            out.Push(char16_t(0xDC00 + (value & 0x3FF)));
        } else {
            out.Push(char16_t(value));
        }
    }
    return kDecodeOk;
}

}  // namespace

qzstring DecodeUTF8String(const uint8_t* bytes, size_t length)
{
    qzstring text;
    text.Reserve(length);
    if (DecodeUTF8(bytes, length, text) == kDecodeOk)
        return text;
    // Not UTF-8: read as 8-bit text up to the first zero byte.
    qzstring latin;
    latin.Reserve(length);
    for (size_t i = 0; i < length && bytes[i] != 0; ++i)
        latin.Push(char16_t(bytes[i]));
    return latin;
}

uint64_t TextLineEnds(const qzstring& text, uint64_t from, uint64_t to)
{
    uint64_t ends = 0;
    const uint64_t end = to < text.Length() ? to : text.Length();
    for (uint64_t i = from; i < end; ++i) {
        if (text[i] == u'\n' || (text[i] == u'\r' && (i + 1 >= text.Length() || text[i + 1] != u'\n')))
            ++ends;
    }
    return ends;
}

uint64_t TextLineAt(const qzstring& text, uint64_t position)
{
    return 1 + TextLineEnds(text, 0, position);
}

void LogUnclosedRecord(const qzpath& file, uint64_t line)
{
    LogMessage(true, "qzfile_properties",
               "error loading file '%s': the text ends inside the record that opens on line %u\n",
               qzlogargs().AddPath(file).AddUInt(line));
}
