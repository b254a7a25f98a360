#include "platform/qzplatform_text.h"

#include <clocale>
#include <gtest/gtest.h>
#include <string>

namespace {

struct TextCase {
    const char* name;
    std::u16string units;
    std::string bytes;
};

TEST(PlatformText, EncodesAndDecodesSystemNames)
{
    const TextCase cases[] = {
        {"ascii", u"Tex/a.png", "Tex/a.png"},
        {"two byte", u"\u00e4", "\xc3\xa4"},
        {"three byte", u"\u20ac", "\xe2\x82\xac"},
        {"surrogate pair", u"\xd83d\xde00", "\xf0\x9f\x98\x80"},
        {"escaped byte", u"a\xdcff", "a\xff"},
        {"truncated sequence", u"\xdce2\xdc82", "\xe2\x82"},
        {"overlong slash", u"\xdcc0\xdcaf", "\xc0\xaf"},
    };
    for (const TextCase& c : cases) {
        std::string encoded;
        qzplatform::AppendSystemText(c.units.data(), c.units.size(), encoded);
        EXPECT_EQ(encoded, c.bytes) << c.name;
        EXPECT_EQ(qzplatform::DecodeSystemText(c.bytes), c.units) << c.name;
    }
}

TEST(PlatformText, LoneSurrogatesOutsideTheEscapesKeepTheirValue)
{
    const std::u16string lone = u"\xd800x";
    std::string encoded;
    qzplatform::AppendSystemText(lone.data(), lone.size(), encoded);
    EXPECT_EQ(encoded, "\xed\xa0\x80x");
    // Such bytes are no valid UTF-8 and come back as escaped bytes, which
    // encode to the same bytes again: the name still opens.
    const std::u16string back = qzplatform::DecodeSystemText(encoded);
    std::string again;
    qzplatform::AppendSystemText(back.data(), back.size(), again);
    EXPECT_EQ(again, encoded);
}

}  // namespace

namespace {

TEST(PlatformText, NumbersPrintInTheCLocale)
{
    char buf[64];
    ASSERT_EQ(qzplatform::FormatNumber(buf, sizeof buf, "%12.2f", 1234.5), 12);
    EXPECT_STREQ(buf, "     1234.50");
    EXPECT_EQ(qzplatform::FormatNumber(buf, 8, "%lld", 123456789012ll), 12);
    EXPECT_STREQ(buf, "1234567");  // cut to the buffer like snprintf
    // Under a locale with a decimal comma the result stays the same.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
        if (!std::setlocale(LC_NUMERIC, name))
            continue;
        qzplatform::FormatNumber(buf, sizeof buf, "%.3f", 0.5);
        EXPECT_STREQ(buf, "0.500") << name;
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
