/*
 * Table tests of qzpath: normalizing separators, splitting a path into folder, file name and
 * extension, replacing the extension, and comparing by code unit. Each row builds a qzpath from a
 * UTF-16 literal and compares the result's view, through U, with the expected text. The input is
 * narrowed to bytes only to label failures.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/qzstring.h"

namespace {

// Copies the path's units so gtest can compare and print them as a std::u16string.
std::u16string U(const qzpath& p)
{
    return std::u16string(p.View());
}

TEST(qzpath_ops, Normalize)
{
    struct Row {
        std::u16string in, out;
    };
    // Runs of separators collapse to one '/', except that a leading pair of equal separators is
    // kept as a network prefix of two backslashes. '.' segments and a trailing separator stay. For
    // example, "//server\\share//x" gives "\\\\server/share/x".
    const Row rows[] = {
        {u"//server\\share//x", u"\\\\server/share/x"},
        {u"a\\\\b//c/", u"a/b/c/"},
        {u"/\\x", u"/x"},         // two different separators are no network prefix
        {u"\\\\\\x", u"\\\\/x"},  // a third separator after the pair gives one '/'
        {u"\\\\host", u"\\\\host"},
        {u"", u""},
        {u"plain", u"plain"},
        {u"a/./b", u"a/./b"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(U(qzpath(r.in).GetNormalized()), r.out) << std::string(r.in.begin(), r.in.end());
}

TEST(qzpath_ops, FolderFileNameAndExtension)
{
    struct Row {
        std::u16string path, folder, file;
        std::string extension;
    };
    // The folder ends at the last separator after index 0 and keeps it. The extension is what
    // follows the last '.', empty when that dot is the first unit or nothing follows it. Units
    // above 255 narrow to '?'.
    const Row rows[] = {
        {u"a/b/c.png", u"a/b/", u"c.png", "png"},
        {u"c.png", u"", u"c.png", "png"},
        {u"/c.png", u"", u"/c.png", "png"},  // a separator at index 0 is no split point
        {u"a/", u"a/", u"", ""},
        {u"a/b/", u"a/b/", u"", ""},
        {u"a\\b\\c.tgi", u"a\\b\\", u"c.tgi", "tgi"},
        {u"a.b/c", u"a.b/", u"c", "b/c"},  // separators are not looked at by the extension
        {u".png", u"", u".png", ""},
        {u"a.", u"", u"a.", ""},
        {u"x.tar.gz", u"", u"x.tar.gz", "gz"},
        {u"", u"", u"", ""},
        {u"dir/\u0101.\u0102x", u"dir/", u"\u0101.\u0102x", "?x"},
    };
    for (const Row& r : rows) {
        const qzpath p(r.path);
        const std::string name(r.path.begin(), r.path.end());
        EXPECT_EQ(U(p.GetFolder()), r.folder) << name;
        EXPECT_EQ(U(p.GetFileName()), r.file) << name;
        EXPECT_EQ(p.GetExtension().View(), r.extension) << name;
    }
    // GetFileName8u narrows the same way, so U+0100 becomes '?'.
    EXPECT_EQ(qzpath(u"a/\u0100b.png").GetFileName8u().View(), "?b.png");
}

TEST(qzpath_ops, ReplaceExtension)
{
    struct Row {
        std::u16string in, out;
    };
    // Everything after the last '.' is replaced. A name with no dot, or whose only dot is its
    // first unit, gets ".ttx" appended. A '/' after the dot stops the split, so "a.b/c" gains an
    // extension. A backslash does not, so "a\\b.c\\d" loses "c\\d" and becomes "a\\b.ttx".
    const Row rows[] = {
        {u"a/b.png", u"a/b.ttx"},    {u"a.b/c", u"a.b/c.ttx"},    {u".png", u".png.ttx"},
        {u"name", u"name.ttx"},      {u"a\\b.c\\d", u"a\\b.ttx"},  // backslashes are not looked at here
        {u"x.tar.gz", u"x.tar.ttx"},
    };
    for (const Row& r : rows) {
        qzpath p(r.in);
        p.ReplaceExtension("ttx");
        EXPECT_EQ(U(p), r.out);
    }
    // Output names of geometry inputs.
    const Row geometry[] = {
        {u"a/b.tgi", u"a/b.qzb"},
        {u"a.b/c", u"a.b/c.qzb"},
        {u".hidden", u".hidden.qzb"},
        {u"noext", u"noext.qzb"},
    };
    for (const Row& r : geometry) {
        qzpath p(r.in);
        p.ReplaceExtension("qzb");
        EXPECT_EQ(U(p), r.out);
    }
}

TEST(qzpath_ops, CompareByCodeUnit)
{
    struct Row {
        std::u16string a, b;
        int sign;
    };
    // Compare takes the difference of the first units that differ, read as unsigned. So 'B' sorts
    // before 'a' and U+FFFF after it, and a string sorts after its own prefix.
    const Row rows[] = {
        {u"B", u"a", -1},    {u"ab", u"a", 1}, {u"a", u"ab", -1},
        {u"abc", u"abc", 0}, {u"", u"", 0},    {u"\uffff", u"a", 1},  // units compare unsigned
    };
    for (const Row& r : rows) {
        const int32_t c = qzpath(r.a).Compare(qzpath(r.b));
        EXPECT_EQ((c > 0) - (c < 0), r.sign);
    }
    // The exact difference is returned: 'B' (66) minus 'a' (97) is -31.
    EXPECT_EQ(qzpath(u"B").Compare(qzpath(u"a")), 'B' - 'a');
    // 0xffff - 'a' is 65438, which shows that units are not sign-extended.
    EXPECT_EQ(qzpath(u"\uffff").Compare(qzpath(u"a")), 0xffff - 'a');
}

}  // namespace
