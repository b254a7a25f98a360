#include "property/qzutf8_decode.h"

#include <iterator>

#include "base/qzlog.h"

namespace {

bool InRange(uint8_t b, uint8_t lo, uint8_t hi)
{
    return b >= lo && b <= hi;
}

// The length of the well-formed UTF-8 sequence that begins at b[i] (1 for
// an ASCII byte), with its value; 0 when none begins there: a byte that
// cannot lead, a sequence cut by the end, or one that is not well-formed
// (overlong forms, encoded surrogates and values past U+10FFFF among them).
size_t SequenceAt(const uint8_t* b, size_t n, size_t i, uint32_t& value)
{
    const uint8_t lead = b[i];
    if (lead < 0x80) {
        value = lead;
        return 1;
    }
    size_t extra;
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
        return 0;
    }
    if (n - i <= extra)
        return 0;
    for (size_t k = 1; k <= extra; ++k) {
        const uint8_t c = b[i + k];
        if (!(k == 1 ? InRange(c, lo, hi) : InRange(c, 0x80, 0xBF)))
            return 0;
        value = (value << 6) | (c & 0x3F);
    }
    return extra + 1;
}

void PushValue(qzstring& out, uint32_t value)
{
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

// Whether a text with stray bytes may be UTF-8 that holds `value`. Such a
// text is one saved in UTF-8 and edited in Latin-1 (or Windows-1252), so it
// holds what those write: Latin-1 letters and signs, and the Windows-1252
// signs and punctuation. Read as Latin-1, most of these are a byte that a
// Latin-1 text never holds (0x80-0x9F) after a letter, so no Latin-1 text
// takes their form. U+00A0-U+00FF are the exception: their forms are 'Â'
// or 'Ã' and a sign, which can be Latin-1 too, but without them no UTF-8
// text of these languages would be told apart. Windows-1252's Š š Ÿ Ž ž
// are left out: their forms are 'Å' and a sign (no-break space, '¡', '¸',
// '½', '¾'), a Nordic Latin-1 text's own. Any other character (an accented
// capital and a sign read as one Arabic or N'Ko letter, say) marks the text
// Latin-1 throughout.
bool WesternCharacter(uint32_t value)
{
    switch (value) {
        case 0x0152:  // Œ œ
        case 0x0153:
        case 0x0192:  // ƒ
        case 0x02C6:  // ˆ
        case 0x02DC:  // ˜
        case 0x20AC:  // €
        case 0x2122:  // ™
            return true;
        default:
            break;
    }
    return (value >= 0x00A0 && value <= 0x00FF) || (value >= 0x2010 && value <= 0x2044);  // – — ‘ ’ “ ” … ‹ ›
}

// Appends bytes as the units of the same values, a block at a time.
void AppendBytes(qzstring& out, const uint8_t* bytes, size_t count)
{
    char16_t block[512];
    while (count != 0) {
        const size_t n = count < std::size(block) ? count : std::size(block);
        for (size_t k = 0; k < n; ++k)
            block[k] = char16_t(bytes[k]);
        out.AppendUnits(block, n);
        bytes += n;
        count -= n;
    }
}

bool HasByteOrderMark(const uint8_t* bytes, size_t length)
{
    return length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
}

}  // namespace

qzstring DecodeUTF8String(const uint8_t* bytes, size_t length, qztext_decoding* decoding)
{
    qztext_decoding found;
    qzstring text;
    text.Reserve(length);
    // A byte-order mark declares the text UTF-8 as a multi-byte sequence does.
    const bool mark = HasByteOrderMark(bytes, length);
    bool multi_byte = mark;
    bool foreign = false;  // a multi-byte sequence no Western text would hold
    for (size_t i = mark ? 3 : 0; i < length;) {
        // Runs of ASCII, nearly all of a document, go in whole.
        if (bytes[i] < 0x80) {
            size_t end = i + 1;
            while (end < length && bytes[end] < 0x80)
                ++end;
            AppendBytes(text, bytes + i, end - i);
            i = end;
            continue;
        }
        uint32_t value = 0;
        const size_t n = SequenceAt(bytes, length, i, value);
        if (n == 0) {
            if (found.latin1_bytes++ == 0) {
                found.first_offset = i;
                found.first_byte = bytes[i];
            }
            text.Push(char16_t(bytes[i]));
            ++i;
            continue;
        }
        multi_byte = multi_byte || n > 1;
        foreign = foreign || (n > 1 && !WesternCharacter(value));
        PushValue(text, value);
        i += n;
    }
    if (found.latin1_bytes != 0 && (!multi_byte || (foreign && !mark))) {
        // Latin-1 throughout: one unit per byte, up to the first zero byte.
        found = qztext_decoding();
        text = qzstring();
        text.Reserve(length);
        size_t end = 0;
        while (end < length && bytes[end] != 0)
            ++end;
        AppendBytes(text, bytes, end);
    }
    if (decoding != nullptr)
        *decoding = found;
    return text;
}

qzstring DecodeTextFile(const qzpath& file, const uint8_t* bytes, size_t length)
{
    qztext_decoding found;
    qzstring text = DecodeUTF8String(bytes, length, &found);
    if (found.latin1_bytes == 0)
        return text;
    uint64_t line = 1;
    for (uint64_t i = 0; i < found.first_offset; ++i) {
        if (bytes[i] == '\n' || (bytes[i] == '\r' && bytes[i + 1] != '\n'))
            ++line;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char hex[2] = {kHex[found.first_byte >> 4], kHex[found.first_byte & 15]};
    const char16_t latin1 = char16_t(found.first_byte);
    LogMessage(false, "qzfile_properties",
               "WARNING:  text file '%s' is read as UTF-8, but byte 0x%s at offset %u (line %u) is not UTF-8: taken "
               "as Latin-1 '%s' (bytes so taken: %u).\n",
               qzlogargs()
                   .AddPath(file)
                   .AddBytes(hex, 2)
                   .AddUInt(found.first_offset)
                   .AddUInt(line)
                   .AddUtf8(&latin1, 1)
                   .AddUInt(found.latin1_bytes));
    return text;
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
