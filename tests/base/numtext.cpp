/*
 * Tests how qzstring and qzstring8u turn integers, reals, vectors, matrices and quaternions into
 * text and read them back, and how text is split into tokens. Three helpers convert between
 * std::string and the 16-bit and 8-bit string types, so every expectation can be written as plain
 * ASCII. The 16-bit readers and the 8-bit cursor parsers are checked for where they stop, how they
 * handle blanks and separators, and what they return on overflow or on no number at all. Further
 * tests check that the C locale's decimal point changes nothing, and that a token list moves out
 * of its inline storage at nine tokens.
 */
#include "base/numtext.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Keeps only the low byte of each 16-bit unit, so it gives the right result only for ASCII text.
std::string Narrow(const qzstring& s)
{
    std::string out;
    for (char16_t u : s)
        out.push_back(static_cast<char>(u));
    return out;
}

qzstring Wide(const std::string& s)
{
    return qzstring(s.size(), s.data());
}

qzstring8u Bytes(const std::string& s)
{
    qzstring8u out;
    for (char c : s)
        out.Push(c);
    return out;
}

TEST(numtext, IntegerText)
{
    EXPECT_EQ(Narrow(qzstring(int64_t{-123})), "-123");
    EXPECT_EQ(Narrow(qzstring(int64_t{0})), "0");
    // The most negative int64_t is the one value whose magnitude does not fit in int64_t; this row
    // checks that all of its digits still come out.
    EXPECT_EQ(Narrow(qzstring(std::numeric_limits<int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(Narrow(qzstring(UINT64_MAX)), "18446744073709551615");
    EXPECT_EQ(qzstring8u(uint64_t{4096}).View(), "4096");
    // The width counts the sign: -42 at width 6 is '-' followed by 00042, six characters in all.
    EXPECT_EQ(Narrow(qzstring(int64_t{-42}, 6)), "-00042");
    // A negative width adds no padding.
    EXPECT_EQ(Narrow(qzstring(int64_t{42}, -1)), "42");
}

TEST(numtext, RealText)
{
    struct Row {
        std::string expected;
        qzstring text;
    };
    std::vector<Row> rows;
    // Fifteen significant digits are kept, so 0.1f, widened, shows its binary error as
    // 0.100000001490116, while the double 0.1 rounds back to 0.1.
    rows.push_back({"0.100000001490116", qzstring().AppendValue(0.1f)});
    rows.push_back({"0.1", qzstring().AppendValue(0.1)});
    // 1e15 would need 16 digits, one more than are kept, so it is written with an exponent;
    // 123456789012345 has exactly 15 and stays positional.
    rows.push_back({"1e+15", qzstring().AppendValue(1e15)});
    // The sign of negative zero is kept.
    rows.push_back({"-0", qzstring().AppendValue(-0.0)});
    rows.push_back({"123456789012345", qzstring().AppendValue(123456789012345.0)});
    // Composite values write their components separated by single spaces.
    rows.push_back({"1 2.5 -3", qzstring().AppendValue(qzvector3f(1, 2.5f, -3))});
    rows.push_back({"1 0 0 0", qzstring().AppendValue(qzquaterniond())});
    rows.push_back({"0.5 0.25", qzstring().AppendValue(qzvector2d(0.5, 0.25))});
    // The translation 7 8 9 fills the 13th to 15th places and 1 comes last, so the translation is
    // written as the fourth group of four.
    rows.push_back(
        {"1 0 0 0 0 1 0 0 0 0 1 0 7 8 9 1", qzstring().AppendValue(qzmatrix4d(qzmatrix3d(), qzvector3d(7, 8, 9)))});
    for (const Row& r : rows)
        EXPECT_EQ(Narrow(r.text), r.expected);
}

TEST(numtext, SixteenBitReaders)
{
    EXPECT_EQ(Wide("1 2 3").ToVector3f(), qzvector3f(1, 2, 3));
    EXPECT_EQ(Wide("1,2,3").ToVector3f(), qzvector3f(1, 0, 0));  // a comma stops the reading
    EXPECT_EQ(Wide("").ToVector3f(), qzvector3f(0, 0, 0));
    // The expected matrix is zeroed element by element instead of being taken from the default
    // constructor.
    qzmatrix3f zero;
    for (float& f : zero.m)
        f = 0;
    EXPECT_EQ(Wide("").ToMatrix3f(), zero);
    // Tab and newline separate components like spaces, and -2e1 reads in exponent form as -20.
    EXPECT_EQ(Wide("\t1.5\n-2e1").ToVector2f(), qzvector2f(1.5f, -20.0f));
    EXPECT_EQ(Wide("1 0 0 0").ToQuaterniond(), qzquaterniond(1, 0, 0, 0));
    // Reading stops at the first text that is not a number, and the remaining components stay 0.
    EXPECT_EQ(Wide("0.5 x").ToQuaterniond(), qzquaterniond(0.5, 0, 0, 0));

    EXPECT_EQ(Wide(std::string(40, ' ') + "5").ToFloat(), 0.0f);  // only 35 units are read
    // Thirty blanks plus the digit make 31 units, within the 35 that are read, so the 5 is
    // reached.
    EXPECT_EQ(Wide(std::string(30, ' ') + "5").ToFloat(), 5.0f);
    EXPECT_EQ(Wide("  -2.5abc").ToDouble(), -2.5);
    // The double reader takes a 0x prefix: 0x1A reads as 26.
    EXPECT_EQ(Wide("0x1A").ToDouble(), 26.0);
    EXPECT_EQ(Wide("abc").ToFloat(), 0.0f);
    // Overflow reads as infinity and underflow as zero rather than failing.
    EXPECT_TRUE(std::isinf(Wide("1e999").ToDouble()));
    EXPECT_EQ(Wide("1e-999").ToDouble(), 0.0);
    EXPECT_EQ(Wide(" +17").ToInt64(), 17);
    // Out-of-range integers are clamped to the type's limits; "-1" read as unsigned wraps to
    // UINT64_MAX, as strtoull does.
    EXPECT_EQ(Wide("99999999999999999999").ToInt64(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(Wide("-99999999999999999999").ToInt64(), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(Wide("99999999999999999999").ToUInt64(), UINT64_MAX);
    EXPECT_EQ(Wide("-1").ToUInt64(), UINT64_MAX);
    EXPECT_EQ(Wide("12x").ToUInt64(), 12u);
    // A unit of 128 or more reads as '?', which ends the number.
    EXPECT_EQ(qzstring(u"7\u00b2").ToInt64(), 7);
}

TEST(numtext, EightBitCursorReaders)
{
    struct Row {
        std::string text;
        uint64_t cursor_in;
        int64_t value;
        uint64_t cursor_out;
    };
    // Each row holds the text, the starting cursor, the value read and the cursor afterwards. The
    // cursor steps over the character that ended the number, or goes one past the end when the
    // text runs out: in "  +12;x" the ';' at index 5 ends 12 and the cursor lands on 6, and "7"
    // leaves it at 2. Only spaces are skipped as blanks, and a run of them to the end leaves the
    // cursor at the length.
    const Row rows[] = {
        {"  +12;x", 0, 12, 6},
        {"+-5", 0, -5, 4},
        {"abc", 0, 0, 1},
        {"7", 0, 7, 2},
        {"1,2", 2, 2, 4},
        {"5", 3, 0, 3},                        // cursor past the end: unchanged
        {"   ", 0, 0, 3},                      // blanks up to the end
        {"99999999999999999999 1", 0, 0, 21},  // does not fit: 0, digits still passed
        {"-9223372036854775808", 0, std::numeric_limits<int64_t>::min(), 21},
        {"\t5", 0, 0, 1},  // TAB is not a blank here
    };
    for (const Row& r : rows) {
        uint64_t cursor = r.cursor_in;
        EXPECT_EQ(Bytes(r.text).ParseInt64(cursor), r.value) << r.text;
        EXPECT_EQ(cursor, r.cursor_out) << r.text;
    }
    uint64_t cursor = 0;
    // The unsigned parser meets '-' as a non-digit, returns 0 and passes that one character.
    EXPECT_EQ(Bytes("-5").ParseUInt64(cursor), 0u);
    EXPECT_EQ(cursor, 1u);
    cursor = 0;
    // UINT64_MAX fits exactly, and the ';' at index 20 is passed, giving 21.
    EXPECT_EQ(Bytes("18446744073709551615;").ParseUInt64(cursor), UINT64_MAX);
    EXPECT_EQ(cursor, 21u);
    cursor = 0;
    // The ',' at index 6 ends 2.5e1 and is passed, so the cursor is 7.
    EXPECT_EQ(Bytes(" 2.5e1,").ParseFloat(cursor), 25.0f);
    EXPECT_EQ(cursor, 7u);
    cursor = 0;
    // At the end of the text the cursor goes one past the length: 10 for nine characters.
    EXPECT_TRUE(std::isinf(Bytes("-Infinity").ParseFloat(cursor)));
    EXPECT_EQ(cursor, 10u);

    // Unlike the 16-bit reader, the 8-bit vector reader accepts commas between components, with or
    // without spaces.
    EXPECT_EQ(Bytes("1,2,3").ToVector3f(), qzvector3f(1, 2, 3));
    EXPECT_EQ(Bytes("1, 2, 3").ToVector3f(), qzvector3f(1, 2, 3));
    EXPECT_EQ(Bytes("a b c").ToVector3f(), qzvector3f(0, 0, 0));
    EXPECT_EQ(Bytes("1.5 -2").ToVector3d(), qzvector3d(1.5, -2, 0));
    EXPECT_EQ(Bytes("1 2 3 4").ToVector4d(), qzvector4d(1, 2, 3, 4));

    EXPECT_EQ(Bytes("  +3.25xyz").ToFloat(), 3.25f);
    EXPECT_EQ(Bytes("").ToDouble(), 0.0);
    EXPECT_EQ(Bytes("   ").ToDouble(), 0.0);
    EXPECT_EQ(Bytes("x1").ToDouble(), 0.0);
    // Leading blanks and a 0x prefix are skipped; too many digits clamp to 0xffffffff, and no
    // digits give 0.
    EXPECT_EQ(Bytes("ff").ToUInt32Hex(), 0xffu);
    EXPECT_EQ(Bytes(" 0x1F").ToUInt32Hex(), 0x1fu);
    EXPECT_EQ(Bytes("123456789abc").ToUInt32Hex(), 0xffffffffu);
    EXPECT_EQ(Bytes("zz").ToUInt32Hex(), 0u);
}

TEST(numtext, LocaleDoesNotChangeNumbers)
{
    // A locale with ',' as decimal point, when the machine has one.
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"};
    // Tries each name until setlocale accepts one; if none is installed, the checks still run
    // under the current locale.
    for (const char* n : names) {
        if (std::setlocale(LC_NUMERIC, n) != nullptr)
            break;
    }
    EXPECT_EQ(Narrow(qzstring().AppendValue(2.5)), "2.5");
    EXPECT_EQ(Wide("2.5").ToDouble(), 2.5);
    EXPECT_EQ(Bytes("2.5").ToDouble(), 2.5);
    // Restores the C locale so the tests that run after this one see the usual numeric format.
    std::setlocale(LC_NUMERIC, "C");
}

TEST(numtext, Tokenize)
{
    struct Row {
        std::string text;
        std::vector<std::string> tokens;
    };
    // Tokens split at space, tab, CR and LF. A double quote or '(' at the start of a token groups
    // text up to the next matching '"' or ')', blanks included, and drops both delimiters. A quote
    // inside a token stays as text, an unclosed quote runs to the end, and groups do not nest: "(1
    // (2) 3)" closes at the first ')'. An empty group still gives an empty token.
    const Row rows[] = {
        {"a \"b c\" (d e)f  g", {"a", "b c", "d e", "f", "g"}},
        {"x\"y z\"", {"x\"y", "z\""}},
        {"\"abc", {"abc"}},
        {"", {}},
        {"\"\"", {""}},
        {"()", {""}},
        {"(1 (2) 3)", {"1 (2", "3)"}},
        {" \t\r\n1\t2\n", {"1", "2"}},
        {"(0.5 1.5) (2 3)", {"0.5 1.5", "2 3"}},
    };
    for (const Row& r : rows) {
        const qzstringlist list = Tokenize(Wide(r.text));
        std::vector<std::string> got;
        for (const qzstring8u& t : list)
            got.emplace_back(t.View());
        EXPECT_EQ(got, r.tokens) << r.text;
        // The 16-bit tokens split alike.
        const vecn<qzstring> units = TokenizeUnits(Wide(r.text));
        // An ASSERT, so the indexing below stays within both lists.
        ASSERT_EQ(units.Count(), list.Count()) << r.text;
        for (uint64_t i = 0; i < units.Count(); ++i)
            EXPECT_TRUE(units[i] == qzstring(list[i])) << r.text;
    }
    // A unit above the 8-bit range becomes '?' in an 8-bit token, so U+0100 followed by b gives
    // "?b".
    const qzstringlist wide = Tokenize(qzstring(u"\u0100b c"));
    ASSERT_EQ(wide.Count(), 2u);
    EXPECT_EQ(wide[0].View(), "?b");
    // Where a '?' would change what a token says, every unit is kept.
    const vecn<qzstring> kept = TokenizeUnits(qzstring(u"Gr\u0142\\.png \"\u20ac x\""));
    ASSERT_EQ(kept.Count(), 2u);
    EXPECT_TRUE(kept[0] == qzstring(u"Gr\u0142\\.png"));
    EXPECT_TRUE(kept[1] == qzstring(u"\u20ac x"));
}

TEST(numtext, NineTokensMoveTheListToItsHeapBlock)
{
    // Eight tokens still fit the list's inline storage; the ninth moves the list to a heap block
    // of 16, and every token keeps its value through the move.
    const qzstringlist eight = Tokenize(Wide("1 2 3 4 5 6 7 8"));
    EXPECT_TRUE(eight.IsInline());
    const qzstringlist nine = Tokenize(Wide("1 2 3 4 5 6 7 8 9"));
    EXPECT_FALSE(nine.IsInline());
    EXPECT_EQ(nine.Capacity(), 16u);
    for (uint64_t i = 0; i < 9; ++i)
        EXPECT_EQ(nine[i].ToDouble(), static_cast<double>(i + 1));
}

}  // namespace
