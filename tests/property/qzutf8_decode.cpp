// The one decision on a text file's encoding: UTF-8, Latin-1 throughout, or
// UTF-8 with stray bytes read as Latin-1.
#include "property/qzutf8_decode.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/runtime_logfile.h"

namespace {

std::u16string Units(const qzstring& text)
{
    return std::u16string(text.Data(), text.Length());
}

TEST(TextDecoding, EachByteIsReadAsTheTextItBelongsTo)
{
    struct row {
        const char* name;
        std::string bytes;
        std::u16string units;
        uint64_t latin1_bytes;  // stray bytes of a UTF-8 text
        uint64_t first_offset;
    };
    const row rows[] = {
        {"pure ASCII", "Zurich", u"Zurich", 0, 0},
        {"pure Latin-1", "Z\xFCrich Gen\xE8ve", u"Z\u00FCrich Gen\u00E8ve", 0, 0},
        {"Latin-1 ends at its first zero byte", std::string("Gen\xE8ve\0rest", 10), u"Gen\u00E8ve", 0, 0},
        {"pure UTF-8", "Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80", u"Z\u00FCrich \u20AC \U0001F600", 0, 0},
        {"UTF-8 keeps its zero bytes", std::string("\xC3\xBC\0x", 4), std::u16string(u"\u00FC\0x", 3), 0, 0},
        {"one Latin-1 name in UTF-8", "Z\xC3\xBCrich Gen\xE8ve", u"Z\u00FCrich Gen\u00E8ve", 1, 11},
        {"a Latin-1 comment before UTF-8",
         "// Gr\xFC\xDF"
         "e\nGeb\xC3\xA4ude/",
         u"// Gr\u00FC\u00DFe\nGeb\u00E4ude/", 2, 5},
        {"a stray zero byte in mixed text", std::string("\xE8\0\xC3\xBC", 4), std::u16string(u"\u00E8\0\u00FC", 3), 1,
         0},
        {"UTF-8 cut at the end", "\xC3\xBC \xE2\x82", u"\u00FC \u00E2\u0082", 2, 3},
        {"a cut sequence alone is Latin-1", "abc\xC3", u"abc\u00C3", 0, 0},
        {"overlong two bytes beside UTF-8", "\xC0\xAF\xC3\xBC", u"\u00C0\u00AF\u00FC", 2, 0},
        {"overlong two bytes alone are Latin-1", "\xC0\xAF", u"\u00C0\u00AF", 0, 0},
        {"overlong three bytes beside UTF-8", "\xE0\x80\xAF\xC3\xBC", u"\u00E0\u0080\u00AF\u00FC", 3, 0},
        {"an encoded surrogate beside UTF-8", "\xED\xA0\x80\xC3\xBC", u"\u00ED\u00A0\u0080\u00FC", 3, 0},
        {"past U+10FFFF beside UTF-8", "\xF4\x90\x80\x80\xC3\xBC", u"\u00F4\u0090\u0080\u0080\u00FC", 4, 0},
        {"a byte-order mark is skipped",
         "\xEF\xBB\xBF"
         "abc",
         u"abc", 0, 0},
        {"a byte-order mark declares UTF-8",
         "\xEF\xBB\xBF"
         "caf\xE9",
         u"caf\u00E9", 1, 6},
        {"an empty text", "", u"", 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        qztext_decoding found;
        const qzstring text =
            DecodeUTF8String(reinterpret_cast<const uint8_t*>(r.bytes.data()), r.bytes.size(), &found);
        EXPECT_EQ(Units(text), r.units);
        EXPECT_EQ(found.latin1_bytes, r.latin1_bytes);
        EXPECT_EQ(found.first_offset, r.first_offset);
    }
}

// A text with stray bytes is UTF-8 only when each of its well-formed
// multi-byte sequences gives a character a Western text holds; a Latin-1
// text whose accented capital and sign happen to form a well-formed pair
// ("\xDF\xAB", U+07EB) stays Latin-1 throughout, with no stray bytes.
TEST(TextDecoding, StrayBytesBesideForeignPairsMakeTheTextLatin1Throughout)
{
    struct row {
        const char* name;
        std::string bytes;
        std::u16string units;
        uint64_t latin1_bytes;
    };
    const row rows[] = {
        {"a Latin-1 folder name", "<[string8][output_folder][\xBBGru\xDF\xAB/]>",
         u"<[string8][output_folder][\u00BBGru\u00DF\u00AB/]>", 0},
        {"Latin-1 up to its first zero byte", std::string("\xBBGru\xDF\xAB\0rest", 11), u"\u00BBGru\u00DF\u00AB", 0},
        {"a Latin-1 sign before Cyrillic", "\xB0 \xD0\x9C\xD0\xB8\xD1\x80",
         u"\u00B0 \u00D0\u009C\u00D0\u00B8\u00D1\u0080", 0},
        {"UTF-8 letters and one Latin-1 byte", "Geb\xC3\xA4ude caf\xC3\xA9 Gr\xFC\xDF",
         u"Geb\u00E4ude caf\u00E9 Gr\u00FC\u00DF", 2},
        {"UTF-8 signs and one Latin-1 byte",
         "\xE2\x80\x9C\xC2\xAB\xE2\x82\xAC \xE2\x80\x93 "
         "\xE2\x84\xA2\xE2\x80\xA6\xC5\x93\xC6\x92\xCB\x86\xCB\x9C\xE2\x81\x84\xE9",
         u"\u201C\u00AB\u20AC \u2013 \u2122\u2026\u0153\u0192\u02C6\u02DC\u2044\u00E9", 1},
        {"a byte-order mark keeps Cyrillic UTF-8", "\xEF\xBB\xBF\xD0\x9C\xE9", u"\u041C\u00E9", 1},
        {"Cyrillic without a stray byte stays UTF-8", "\xD0\x9C\xD0\xB8\xD1\x80", u"\u041C\u0438\u0440", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        qztext_decoding found;
        const qzstring text =
            DecodeUTF8String(reinterpret_cast<const uint8_t*>(r.bytes.data()), r.bytes.size(), &found);
        EXPECT_EQ(Units(text), r.units);
        EXPECT_EQ(found.latin1_bytes, r.latin1_bytes);
    }

    // Each accented capital, or ß, of Latin-1 that can lead a pair, before
    // each Latin-1 sign (no-break space, Â«, Â», Â°,
    // Â², Â·, Â½, ...), in a text with a stray byte: read
    // as Latin-1, byte for byte. 'Â' and 'Ã' are left out: with a sign they
    // are the UTF-8 form of Latin-1's own signs and small letters, which a
    // text edited in both encodings holds.
    for (unsigned lead = 0xC4; lead <= 0xDF; ++lead) {
        for (unsigned sign = 0xA0; sign <= 0xBF; ++sign) {
            const std::string bytes = {'\xBB', ' ', char(lead), char(sign), ' ', 'x', '\xAB'};
            SCOPED_TRACE(testing::Message() << "lead " << lead << ", sign " << sign);
            qztext_decoding found;
            const qzstring text =
                DecodeUTF8String(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &found);
            std::u16string latin1;
            for (char b : bytes)
                latin1.push_back(char16_t(static_cast<unsigned char>(b)));
            EXPECT_EQ(Units(text), latin1);
            EXPECT_EQ(found.latin1_bytes, 0u);
        }
    }
}

// A UTF-8 text's stray bytes are said once, naming the file, the first
// byte, its offset and line (lines end as the readers count them), and how
// many there are; a text of one encoding says nothing.
TEST(TextDecoding, StrayBytesOfAUtf8TextAreSaidOnce)
{
    const std::string log_path = qztest::UseFreshLogFile("text_decoding");
    const std::string mixed = "a\r\nb\rc\n\xC3\xBC \xFC\xFCx";
    const qzstring text =
        DecodeTextFile(qzpath("in/places.tpi"), reinterpret_cast<const uint8_t*>(mixed.data()), mixed.size());
    EXPECT_EQ(Units(text), u"a\r\nb\rc\n\u00FC \u00FC\u00FCx");
    for (const std::string& plain : {std::string("Z\xFCrich"), std::string("Z\xC3\xBCrich"), std::string("abc")})
        DecodeTextFile(qzpath("in/plain.tpi"), reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
    const std::string log = qztest::ReadText(log_path);
    const std::string line =
        "WARNING:  text file 'in/places.tpi' is read as UTF-8, but byte 0xFC at offset 10 (line 4) is not UTF-8: "
        "taken as Latin-1 '\xC3\xBC' (bytes so taken: 2).\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find("plain.tpi"), std::string::npos) << log;
}

}  // namespace
