// Texture-settings patterns: the linear-time matcher gives the answers of
// the standard library's ECMAScript engine on the patterns and names the
// configurations use, refuses what it cannot express, and ends at once on
// the patterns that make a backtracking engine run for minutes.
#include "converter/qzpattern.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/paths.h"

namespace {

// The names the tests and the example configuration match, and names that
// tell the meanings apart (separators, capitals, bytes of UTF-8, CR, LF).
const std::vector<std::string> kNames = {
    "",
    "a",
    "A",
    "x",
    "c",
    "ab",
    "old",
    "a.png",
    "a.Png",
    "b.tga",
    "Good.tga",
    "bad.tga",
    "Cap.TGA",
    "cap.tga",
    "i5.tga",
    "i55.tga",
    "x_rock.png",
    "icon_home.png",
    "icon_.png",
    "icons/home.png",
    "photo.jpg",
    "scan.tif",
    "scan.tiff",
    "tree_normal.png",
    "tree_n.png",
    "wall_bump.tga",
    "sample_0.png",
    "rock_wall_large_old_moss_wet_dark_v2_final.png",
    "caf\xc3\xa9.png",
    "caf\xe9.png",
    "a\rb",
    "a\nb",
    "a\tb.png",
    "a b.png",
    "a\vb",
    "a-b.png",
    "a^b",
    "a]b",
    "a}b",
    "[x].png",
    "{x}.png",
    "$5.png",
    "aaa",
    "aaaa.png",
    "a1_b2.PNG",
    "UPPER.PNG",
};

// Patterns on which both engines must agree: those of the tests and of the
// example configuration, then the syntax that reads differently in other
// grammars.
const std::vector<std::string> kPatterns = {
    // configurations and tests
    ".*\\.png",
    "icon_.*\\.png",
    ".*\\.(png|jpg|tif)",
    "i[0-9]\\.tga",
    "Good\\.tga|bad\\.tga",
    "b.*",
    "x_.*",
    "a\\..*|Cap\\.TGA",
    "c",
    "^.*_n\\.png$",
    "x",
    "old",
    ".*_normal\\.png",
    "[a-z_0-9]+\\.(png|tga)|.*x?",
    "[a-",
    // whole-name matching and alternation
    "a|ab",
    "ab|a",
    "a.*|.*png",
    "",
    "|",
    "a|",
    "()",
    "(?:)",
    "(?:a|b)+",
    // classes and escapes
    "\\d+\\.png",
    "\\D+",
    "\\w+\\.png",
    "\\W",
    "[\\w-]+\\.png",
    "[-a]",
    "[a-]",
    "[a\\-z]",
    "[^a-z]+\\.PNG",
    "[A-Z]+\\.[A-Z]+",
    "[[:alpha:]]+\\.png",
    "[[:upper:][:digit:]_]+\\.PNG",
    "[[:foo:]]",
    "[]",
    "[^]",
    "[]a]",
    "[^]a]",
    "[^^]b",
    "a[\\^]b",
    "a[\\]]b",
    "a\\]b",
    "a\\}b",
    "a]b",
    "a}b",
    "\\[x\\]\\.png",
    "\\{x\\}\\.png",
    "\\$5\\.png",
    "\\.",
    "\\/",
    "\\-",
    "\\_",
    "\\q",
    "a\\sb",
    "a\\Sb",
    "a[\\s]b",
    "a\\rb",
    "a\\nb",
    "a\\tb\\.png",
    "a\\vb",
    "a\\x20b\\.png",
    "\\x41",
    "\\x4",
    "\\u0041",
    "a.b",
    "[\\b]",
    "\\ba\\b",
    "a\\B",
    "\\0",
    "[\\q]",
    "[\\.]",
    "[\\d-z]",
    "[a-\\d]",
    "[z-a]",
    "[\\B]",
    "[\\1]",
    "[\\c]",
    "\\c",
    "a\\",
    // groups and quantifiers
    "a{2}",
    "a{2,}",
    "a{1,3}",
    "a{3,2}",
    "a{",
    "a{,2}",
    "a{,}",
    "a{ 1}",
    "a{1,2",
    "{1}",
    "a{1}?",
    "a+?",
    "a??",
    "a*?",
    "(a)*",
    "(a|b)*\\.png",
    "^*",
    "$*",
    "\\b*",
    "?",
    "+a",
    "(",
    ")",
    "a)",
    "[",
    "(?i)a",
    "(?<n>a)",
    "\\8",
    "(a)\\2",
    "caf.\\.png",
    "caf..\\.png",
    "caf[^.]+\\.png",
    // bytes beyond ASCII are themselves
    "caf\xe9\\.png",
    "caf\xe9?\\.png",
    ".*\xe9.*",
    "\xe9.*",
    "caf[\xe0-\xff]\\.png",
    "caf[^\xe9]\\.png",
    "caf\\\xe9\\.png",
};

// What the linear matcher refuses though the standard library takes it:
// backreferences, lookaround, the POSIX collating forms, a quantifier of a
// quantifier (an error in the grammar itself) and counts above 1000.
const std::vector<std::string> kRefused = {
    "(a)\\1", "(a)(b)\\2", "(?=a)a", "(?!b)a", "[[.a.]]", "[[=a=]]", "a**", "x{2}{3}", "a{1001}", "\\01", "\\c1",
};

std::vector<int> StandardAnswers(const std::string& pattern, bool& valid)
{
    std::vector<int> answers;
    try {
        const std::regex re(pattern, std::regex::ECMAScript);
        valid = true;
        for (const std::string& name : kNames)
            answers.push_back(std::regex_match(name, re) ? 1 : 0);
    } catch (const std::regex_error&) {
        valid = false;
    }
    return answers;
}

TEST(qzpattern, SameAnswersAsTheStandardEcmaScriptEngine)
{
    for (const std::string& pattern : kPatterns) {
        SCOPED_TRACE("pattern '" + pattern + "'");
        bool standard_valid = false;
        const std::vector<int> expected = StandardAnswers(pattern, standard_valid);
        qzpattern ours;
        ASSERT_EQ(ours.Compile(std::string_view(pattern)), standard_valid);
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(ours.Match(kNames[i]) ? 1 : 0, expected[i]) << "name '" << kNames[i] << "'";
    }
}

TEST(qzpattern, RefusesWhatLinearMatchingCannotExpress)
{
    for (const std::string& pattern : kRefused) {
        SCOPED_TRACE(pattern);
        bool standard_valid = false;
        StandardAnswers(pattern, standard_valid);
        EXPECT_TRUE(standard_valid);
        qzpattern ours;
        EXPECT_FALSE(ours.Compile(std::string_view(pattern)));
        EXPECT_FALSE(ours.IsValid());
        EXPECT_FALSE(ours.Match("a"));
    }
}

// Escapes the standard library reads otherwise than the grammar means them:
// a control escape is the control character, not the letter, and a
// character beyond a byte is none of a name's bytes (the library keeps its
// low byte).
TEST(qzpattern, ControlAndWideEscapesKeepTheirGrammarMeaning)
{
    struct row {
        const char* pattern;
        const char* name;
        bool match;
    } rows[] = {
        {"\\cA", "\x01", true},   {"\\cA", "A", false},      {"a[\\cb]", "a\x02", true}, {"\\u0141", "A", false},
        {"\\u0141|b", "b", true}, {"[\\u0141b]", "b", true}, {"\\u00e9", "\xe9", true},  {"\\x00?a", "a", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.pattern);
        qzpattern p;
        ASSERT_TRUE(p.Compile(std::string_view(r.pattern)));
        EXPECT_EQ(p.Match(r.name), r.match);
    }
}

// Patterns on which a backtracking engine runs for minutes; each row would
// stall the suite if the matcher backtracked.
TEST(qzpattern, RunawayPatternsAnswerAtOnce)
{
    struct row {
        const char* pattern;
        std::string name;
        bool match;
    } rows[] = {
        {"(\\w+_?)+\\.tga", "rock_wall_large_old_moss_wet_dark_v2_final.png", false},
        {"(\\w+_?)+\\.tga", "rock_wall_large_old_moss_wet_dark_v2_final.tga", true},
        {"(a+)+b", std::string(30, 'a'), false},
        {"(a+)+b", std::string(254, 'a'), false},
        {"(.|a)*x", std::string(254, 'a'), false},
        {"(.|a)*x", std::string(253, 'a') + "x", true},
        {"(a|aa)*c", std::string(254, 'a'), false},
        {"(a*)*b", std::string(300, 'a') + "b", false},  // cut at 254 bytes: no 'b' left
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.pattern);
        qzpattern p;
        ASSERT_TRUE(p.Compile(std::string_view(r.pattern)));
        EXPECT_EQ(p.Match(r.name), r.match);
    }
}

// A pattern is read as the 16-bit text the configuration holds, a name as
// its characters below 256, one byte each: a letter beyond ASCII in the
// pattern is that letter of the name, in and out of classes, and never
// syntax; a character beyond a byte matches no name, and adds nothing to a
// class.
TEST(qzpattern, ALetterBeyondAsciiIsThatLetterOfTheName)
{
    struct row {
        std::u16string pattern;
        std::string name;
        bool match;
    } rows[] = {
        {u"a\u00fc\\.png", "a\xfc.png", true},
        {u"a\u00fc\\.png", "a.png", false},
        {u"Gr\u00fcn\\.png", "Gr\xfcn.png", true},
        {u"Gr\u00fcn\\.png", "Gruen.png", false},
        {u"Gr\u00fcn\\.png", "Grn.png", false},
        {u".*\u00fc.*",
         "\xfc"
         "ber.png",
         true},
        {u".*\u00fc.*", "Gruen.png", false},
        {u".*\u00fc.*", "a.png", false},
        {u"\u00fc.*",
         "\xfc"
         "ber.png",
         true},
        {u"\u00fc.*", "a\xfc.png", false},
        {u"a\u00fc+", "a\xfc\xfc", true},
        {u"a\u00fc+", "a", false},
        {u"\\\u00fc", "\xfc", true},
        {u"Gr[\u00e4\u00f6\u00fc]n\\.png", "Gr\xf6n.png", true},
        {u"Gr[\u00e4\u00f6\u00fc]n\\.png", "Gren.png", false},
        {u"Gr[^\u00fc]n", "Gr\xfcn", false},
        {u"Gr[^\u00fc]n", "Grun", true},
        {u"[\u00e0-\u00fc]ber",
         "\xfc"
         "ber",
         true},
        {u"[\u00e0-\u00fc]ber",
         "\xfd"
         "ber",
         false},
        {u"[\u00e0-\u00fc]ber", "uber", false},
        {u"[\\\u00e0-\\\u00fc]ber",
         "\xe0"
         "ber",
         true},
        // beyond a byte
        {u"Gr\u0141n", "Gr\x41n", false},
        {u"Gr\u0141n", "Grn", false},
        {u"Gr\u0141?n", "Grn", true},
        {u"Gr\u0141|x", "x", true},
        {u"Gr[\u0141\u00fc]n", "Gr\xfcn", true},
        {u"Gr[\u0141\u00fc]n", "Gr\x41n", false},
        {u"Gr[\u0141]n", "Gr\x41n", false},
        {u"Gr[\u0141]?n", "Grn", true},
        {u"Gr[^\u0141]n", "Gr\x41n", true},
        {u"[a-\u0141]", "\xff", true},
        {u"[a-\u0141]", "A", false},
        {u"x[\u0141-\u0142]?", "x", true},
        {u"x[\u0141-\u0142]?", "xB", false},
        {u"\U0001F600", "\xf0\x9f\x98\x80", false},
        {u"(\U0001F600)?x", "x", true},
        // ASCII patterns as before
        {u".*\\.png", "a\xfc.png", true},
        {u"a.png", "a\xfc.png", false},
        {u"a..png", "a\xfc.png", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        qzpattern p;
        ASSERT_TRUE(p.Compile(qzstring(r.pattern.c_str())));
        EXPECT_EQ(p.Match(r.name), r.match);
    }
    for (const char16_t* invalid : {u"[\u00fc-a]", u"[\u0141-a]", u"[[:\u00fc:]]", u"\u00fc**"}) {
        qzpattern p;
        EXPECT_FALSE(p.Compile(qzstring(invalid)));
    }
}

// Only the first 254 units of a pattern count, and the first 255 bytes of a
// name.
TEST(qzpattern, CutsLongPatternsAndNames)
{
    std::u16string long_wide(253, u'a');
    long_wide += u"\u00fc[";  // past the cut: the broken class is never seen
    qzpattern wide;
    ASSERT_TRUE(wide.Compile(qzstring(long_wide.c_str())));
    EXPECT_TRUE(wide.Match(std::string(253, 'a') + "\xfc"));

    std::string long_pattern(254, 'a');
    long_pattern += "[";
    qzpattern cut;
    ASSERT_TRUE(cut.Compile(std::string_view(long_pattern)));
    EXPECT_TRUE(cut.Match(std::string(254, 'a')));
    // A name is matched whole up to the longest a folder holds (255 bytes),
    // so a name of 255 bytes keeps its extension; past that it is cut.
    EXPECT_FALSE(cut.Match(std::string(255, 'a')));
    qzpattern png;
    ASSERT_TRUE(png.Compile(std::string_view(".*\\.png")));
    EXPECT_TRUE(png.Match(std::string(251, 'a') + ".png"));
    EXPECT_FALSE(png.Match(std::string(252, 'a') + ".png"));
}

}  // namespace
