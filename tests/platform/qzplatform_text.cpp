#include "platform/qzplatform_text.h"

#include <gtest/gtest.h>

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

} // namespace
