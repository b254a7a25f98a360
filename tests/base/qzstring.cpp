/*
 * Tests the string kinds: qzstring and qzpath of UTF-16 units, qzstring8u of bytes, and the fixed
 * qzstringt8c. It covers inline storage and capacity growth, copies and moves between inline and
 * heap storage, the live-object counter, searches, substrings, case, narrowing and UTF-8 output. A
 * string stays in its inline room until its length passes it, then moves to a heap block. Appends
 * grow capacity in steps, while copies reserve exactly the source length. Narrowing turns units of
 * 256 and above into '?', and widening keeps byte values.
 */
#include "base/qzstring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Two overloads, so either UTF-16 kind can be compared as a std::u16string.
std::u16string U16(const qzstring& s)
{
    return std::u16string(s.View());
}
std::u16string U16(const qzpath& s)
{
    return std::u16string(s.View());
}

// Capacity after each single append that grows the string.
template <typename S, typename Unit>
std::vector<uint64_t> GrowthSequence(int steps)
{
    S s;
    // The first entry is the empty string's inline capacity.
    std::vector<uint64_t> seen{s.Capacity()};
    // Appends one unit at a time until `steps` capacity changes are recorded, so the result holds
    // steps+1 values.
    while (static_cast<int>(seen.size()) <= steps) {
        s.Push(Unit('x'));
        if (s.Capacity() != seen.back())
            seen.push_back(s.Capacity());
    }
    return seen;
}

TEST(qzstring, GrowthOfEachStringKind)
{
    // Each value equals the previous one times 3/2 plus 32: 48*3/2+32 = 104, 104*3/2+32 = 188,
    // 188*3/2+32 = 314.
    EXPECT_EQ((GrowthSequence<qzstring, char16_t>(3)), (std::vector<uint64_t>{48, 104, 188, 314}));
    // qzpath starts from 114 inline units: 114*3/2+32 = 203, and 203*3/2 rounded down, plus 32, is
    // 336.
    EXPECT_EQ((GrowthSequence<qzpath, char16_t>(2)), (std::vector<uint64_t>{114, 203, 336}));
    // Bytes fit the same pattern with 64 added: 36*3/2+64 = 118, 118*3/2+64 = 241.
    EXPECT_EQ((GrowthSequence<qzstring8u, char>(2)), (std::vector<uint64_t>{36, 118, 241}));

    qzstring s;
    for (int i = 0; i < 48; ++i)
        s.Push(u'a');
    EXPECT_TRUE(s.IsInline());
    s.Push(u'b');  // the 49th unit leaves the inline room
    EXPECT_FALSE(s.IsInline());
    // The first heap block is the growth step from 48, not 49.
    EXPECT_EQ(s.Capacity(), 104u);
    EXPECT_EQ(s[48], u'b');
    EXPECT_EQ(s[0], u'a');
}

TEST(qzstring, CopiesAllocateExactly)
{
    qzstring long_text;
    for (int i = 0; i < 200; ++i)
        long_text.Push(static_cast<char16_t>(u'a' + i % 26));
    // 200 appends pass 188 and land on 314 in the growth sequence.
    EXPECT_EQ(long_text.Capacity(), 314u);
    const qzstring copy(long_text);
    // The copy reserves exactly the 200 units of text, without the source's spare room.
    EXPECT_EQ(copy.Capacity(), 200u);
    EXPECT_EQ(U16(copy), U16(long_text));

    qzstring8u bytes(40, "0123456789012345678901234567890123456789");
    // 40 bytes pass the 36-byte inline room, so the constructor reserves exactly 40 on the heap.
    EXPECT_EQ(bytes.Capacity(), 40u);
    const qzstring8u copy8(bytes);
    EXPECT_EQ(copy8.Capacity(), 40u);

    qzstring small(u"abc");
    small = long_text;  // capacity short: reserve exactly the source length
    EXPECT_EQ(small.Capacity(), 200u);
    const qzstring& itself = small;  // assigned through a second name, as aliasing code does
    // Self-assignment through a reference must leave the text unchanged.
    small = itself;
    EXPECT_EQ(U16(small), U16(long_text));
}

TEST(qzstring, ConstructionStopsAtNulButPathKeepsIt)
{
    EXPECT_EQ(U16(qzstring(10, "abc")), u"abc");
    const char ten[10] = {'a', 'b', 'c', '\0', 'd', 'e', 'f', 'g', 'h', 'i'};
    // The count is an upper bound, and the first NUL, at index 3, ends the text.
    EXPECT_EQ(qzstring(10, ten).Length(), 3u);
    const qzstring8u with_nul(10, "abc");  // constructor stops too
    EXPECT_EQ(with_nul.Length(), 3u);
    qzstring8u raw;
    for (char c : ten)
        raw.Push(c);
    EXPECT_EQ(raw.Length(), 10u);
    // Widening a qzstring8u into a qzstring also stops at the NUL, while qzpath below keeps all 10
    // units.
    EXPECT_EQ(qzstring(raw).Length(), 3u);
    const qzpath path(raw);
    EXPECT_EQ(path.Length(), 10u);
    EXPECT_EQ(path[3], 0);
    EXPECT_EQ(path[9], u'i');

    // A null pointer gives length 0, with or without a count.
    EXPECT_EQ(qzstring(static_cast<const char*>(nullptr)).Length(), 0u);
    EXPECT_EQ(qzstring(5, static_cast<const char16_t*>(nullptr)).Length(), 0u);
    // Bytes are widened by value, never sign-extended.
    EXPECT_EQ(qzstring(1, "\xC4")[0], 0xC4);
    EXPECT_EQ(qzpath("\xC4")[0], 0xC4);
    // Units of 256 and more narrow to '?'.
    EXPECT_EQ(qzstring8u(qzstring(u"a\u0100\u00ff")).View(), "a?\xff");
}

struct MoveCase {
    const char* name;
    bool dest_heap;
    bool source_heap;
    // True when the move leaves the destination's old text in the source.
    bool source_keeps_dest_text;
};

TEST(qzstring, MoveAssignmentByStorage)
{
    // 60 and 70 units exceed the 48-unit inline room, so these strings use heap blocks.
    const std::u16string long_a(60, u'a');
    const std::u16string long_b(70, u'b');
    const MoveCase cases[] = {
        {"inline<-inline", false, false, false},
        {"inline<-heap", false, true, false},
        {"heap<-heap", true, true, true},
        {"heap<-inline", true, false, false},
    };
    for (const MoveCase& c : cases) {
        const std::u16string dest_text = c.dest_heap ? long_a : u"dest";
        const std::u16string source_text = c.source_heap ? long_b : u"src";
        qzstring dest(dest_text.size(), dest_text.data());
        qzstring source(source_text.size(), source_text.data());
        // Only heap<-heap leaves the destination's old text in the source; in the other cases the
        // source ends empty.
        dest = std::move(source);
        EXPECT_EQ(U16(dest), source_text) << c.name;
        if (c.source_keeps_dest_text) {
            EXPECT_EQ(U16(source), dest_text) << c.name;
        } else {
            EXPECT_EQ(source.Length(), 0u) << c.name;
            // An emptied source must be inline unless the destination started on the heap.
            EXPECT_TRUE(source.IsInline() || c.dest_heap) << c.name;
        }
        source.Push(u'z');  // the source stays usable
        EXPECT_EQ(source[source.Length() - 1], u'z') << c.name;
    }

    // Move construction: an inline source is copied into the new room.
    qzstring inline_source(u"xyz");
    qzstring taken(std::move(inline_source));
    EXPECT_TRUE(taken.IsInline());
    EXPECT_EQ(U16(taken), u"xyz");
    EXPECT_EQ(inline_source.Length(), 0u);
    qzpath heap_path(std::u16string(200, u'p'));
    const char16_t* block = heap_path.Data();
    qzpath taken_path(std::move(heap_path));
    // A heap source hands over its block: the new path points at the same units, and the source is
    // left empty and inline.
    EXPECT_EQ(taken_path.Data(), block);
    EXPECT_TRUE(heap_path.IsInline());
    EXPECT_EQ(heap_path.Length(), 0u);
}

TEST(qzstring, SwapExchangesStorage)
{
    const std::u16string long_text(90, u'L');
    struct Row {
        std::u16string a, b;
    };
    const Row rows[] = {{u"short", long_text}, {long_text, u"short"}, {u"x", u"y"}, {long_text, long_text + u"!"}};
    for (const Row& r : rows) {
        qzstring a(r.a.size(), r.a.data());
        qzstring b(r.b.size(), r.b.data());
        // Remembers b's heap block, or null when b is inline, to check that the block moves to a.
        const char16_t* heap_of_b = b.IsInline() ? nullptr : b.Data();
        std::swap(a, b);
        EXPECT_EQ(U16(a), r.b);
        EXPECT_EQ(U16(b), r.a);
        if (heap_of_b != nullptr) {
            EXPECT_EQ(a.Data(), heap_of_b);  // the block moved, not the units
        }
        if (a.IsInline()) {
            // Inline units live inside the object, never in the other string.
            const char* units = reinterpret_cast<const char*>(a.Data());
            const char* object = reinterpret_cast<const char*>(&a);
            EXPECT_TRUE(units >= object && units < object + sizeof a);
        }
    }
}

TEST(qzstring, LiveCounterFollowsConstructionAndDestruction)
{
    // The counter is shared by the whole process, so the test compares against its value
    // beforehand.
    const int64_t before = qzstring::GetLiveCounter().load();
    {
        qzstring a(u"x");
        qzstring b(a);
        qzstring c(std::move(b));
        // Copy and move construction each add a live string, so three objects add 3.
        EXPECT_EQ(qzstring::GetLiveCounter().load(), before + 3);
    }
    EXPECT_EQ(qzstring::GetLiveCounter().load(), before);
}

TEST(qzstring, SearchesAndComparisons)
{
    const qzstring text(u"texture_normal");
    struct Row {
        std::string needle;
        int64_t at;
    };
    // Find gives the first index or -1. An empty needle, or one longer than the text, gives -1.
    const Row rows[] = {{"_normal", 7}, {"t", 0}, {"", -1}, {"texture_normal!", -1}, {"xyz", -1}, {"e", 1}};
    for (const Row& r : rows) {
        EXPECT_EQ(text.Find(r.needle), r.at) << r.needle;
        // The byte string gives the same indexes.
        EXPECT_EQ(qzstring8u(text).Find(r.needle), r.at) << r.needle;
    }
    EXPECT_TRUE(text.EndsWith("_normal"));
    EXPECT_FALSE(text.EndsWith("_bump"));
    EXPECT_TRUE(qzstring8u("wall_bump").EndsWith("_bump"));
    EXPECT_FALSE(qzstring8u("bump").EndsWith("_bump"));
    EXPECT_TRUE(qzstring(u"tgt").EqualsLiteral("tgt"));
    EXPECT_FALSE(qzstring(u"tgtx").EqualsLiteral("tgt"));
    EXPECT_TRUE(qzstring8u("abc") == "abc");
    EXPECT_FALSE(qzstring8u("abcd") == "abc");
    // Comparison across kinds goes by unit value: U+00E9 equals the byte 0xE9, but U+01E9 does
    // not.
    EXPECT_TRUE(qzstring(u"\u00e9") == qzstring8u("\xe9"));
    EXPECT_FALSE(qzstring(u"\u01e9") == qzstring8u("\xe9"));

    const qzpath p(u"Folder/Sub/File.PNG");
    // The second argument is the start index, so the '/' at 6 is skipped and the one at 10 is
    // found.
    EXPECT_EQ(p.Find("/", 7), 10);
    EXPECT_EQ(p.Find("G", 18), 18);
    EXPECT_EQ(p.Find("G", 19), -1);  // start past length - 1
    // FindNoCase ignores letter case, so "file.png" matches at 11; an empty needle again gives -1.
    EXPECT_EQ(p.FindNoCase("file.png"), 11);
    EXPECT_EQ(p.FindNoCase(qzstring(u"SUB")), 7);
    EXPECT_EQ(p.FindNoCase(""), -1);
}

TEST(qzstring, ReplaceAllNeverSearchesReplacedText)
{
    struct Row {
        std::u16string text, find, with, expected;
    };
    // Searching resumes after each inserted replacement, so "aaa" with "a"->"aa" becomes six units
    // rather than looping. An empty find leaves the text as it is, and an empty replacement
    // deletes the matches.
    const Row rows[] = {
        {u"aaa", u"a", u"aa", u"aaaaaa"},
        {u"C:/Users/%USERNAME%/x/%USERNAME%", u"%USERNAME%", u"pilot", u"C:/Users/pilot/x/pilot"},
        {u"abc", u"", u"x", u"abc"},
        {u"abcabc", u"bc", u"", u"aa"},
    };
    for (const Row& r : rows) {
        qzstring s(r.text.size(), r.text.data());
        s.ReplaceAll(qzstring(r.find.size(), r.find.data()), qzstring(r.with.size(), r.with.data()));
        EXPECT_EQ(U16(s), r.expected);
    }
}

TEST(qzstring, SubstringsAndCase)
{
    // Counts past the end are clamped to the text that is there.
    EXPECT_EQ(qzstring8u("abc").Right(10).View(), "abc");
    EXPECT_EQ(qzstring8u("abc").Right(0).Length(), 0u);
    EXPECT_EQ(qzstring8u("abcdef").Left(2).View(), "ab");
    EXPECT_EQ(qzstring8u("abcdef").Mid(4).View(), "ef");
    EXPECT_EQ(qzstring8u("abcdef").Mid(6).Length(), 0u);
    EXPECT_EQ(U16(qzstring(u"file.tgi").Right(4)), u".tgi");
    EXPECT_EQ(U16(qzstring(u"file.tgi").Mid(5)), u"tgi");
    const qzpath p(u"abcdef");
    // qzpath's Mid takes a first and a last index, both included: (2,3) gives "cd", and (2,1) is
    // empty. A last index past the end is clamped, so (4, UINT64_MAX) gives "ef".
    EXPECT_EQ(U16(p.Mid(2, 1)), u"");
    EXPECT_EQ(U16(p.Mid(2, 3)), u"cd");
    EXPECT_EQ(U16(p.Mid(4, UINT64_MAX)), u"ef");
    EXPECT_EQ(U16(p.Mid(6, 9)), u"");
    EXPECT_EQ(U16(p.Right(2)), u"ef");

    qzstring upper(u"\u00c4BC");
    // Only ASCII letters change: U+00C4 stays, and among the bytes 0xC4 and '[' stay too.
    upper.ToLower();
    EXPECT_EQ(U16(upper), u"\u00c4bc");
    qzstring8u bytes("\xC4Z[a");
    bytes.ToLower();
    EXPECT_EQ(bytes.View(), "\xC4z[a");
}

TEST(qzstring, TryToString8u)
{
    // A unit of 256 or more gives no value instead of a '?', while an empty string gives an empty
    // value.
    EXPECT_FALSE(qzstring(u"a\u0100").TryToString8u().has_value());
    const auto present = qzstring(u"a\u00ff").TryToString8u();
    ASSERT_TRUE(present.has_value());
    EXPECT_EQ(present->View(), "a\xff");
    const auto empty = qzstring().TryToString8u();
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->Length(), 0u);
}

TEST(qzstring, AppendingAndConcatenation)
{
    qzstring s;
    // Append(n, text) takes at most n bytes, and Append(text) stops at the first NUL, so "de\0f"
    // adds only "de".
    s.Append(3, "abcdef").Append("de\0f").Push(u'!');
    EXPECT_EQ(U16(s), u"abcde!");
    // Appending a string to itself doubles it.
    s.Append(s);
    EXPECT_EQ(U16(s), u"abcde!abcde!");

    const qzstring joined = "prefix_" + qzstring(u"name");
    EXPECT_EQ(U16(joined), u"prefix_name");
    const qzstring both = qzstring(std::u16string(30, u'a').c_str()) + qzstring(std::u16string(30, u'b').c_str());
    EXPECT_EQ(both.Length(), 60u);
    EXPECT_EQ(both.Capacity(), 60u);  // reserved once, exactly

    const qzstring8u list_name = qzhashedname("list_") + qzhashedname("plant");
    EXPECT_EQ(list_name.View(), "list_plant");

    const qzpath base(u"out/folder/file");
    EXPECT_EQ(U16(base + ".tgi"), u"out/folder/file.tgi");                        // 4 characters
    EXPECT_EQ(U16(base + "_obj.qzb"), u"out/folder/file_obj.qzb");                // 8
    EXPECT_EQ(U16(base + ".qzb.txtxx"), u"out/folder/file.qzb.txtxx");            // 10
    EXPECT_EQ(U16(base + "_collision\xC4"), u"out/folder/file_collision\u00c4");  // 11, widened by value
    qzpath with_length(u"dir/");
    // The count caps the copy and a NUL stops it earlier: (6, "abc\0ef") adds "abc", and (2,
    // "xyz") adds "xy".
    with_length.Append(6, "abc\0ef").Append(2, "xyz");
    EXPECT_EQ(U16(with_length), u"dir/abcxy");
    EXPECT_EQ(U16(base + qzstring8u("_x")), u"out/folder/file_x");
    EXPECT_EQ(U16(base + qzstring(u"\u0100")), u"out/folder/file\u0100");

    qzstring8u assigned("old text");
    // Assign replaces the old text up to the NUL, and a null pointer leaves the string empty.
    assigned.Assign(5, "ab\0cd");
    EXPECT_EQ(assigned.View(), "ab");
    qzstring wide(u"old");
    wide.Assign(3, nullptr);
    EXPECT_EQ(wide.Length(), 0u);
}

TEST(qzstring, CapacityOperations)
{
    qzstring8u s("abc");
    // 36 bytes is the byte kind's inline room, so Reserve(36) stays inline and Reserve(50) takes a
    // block of exactly 50.
    s.Reserve(36);
    EXPECT_TRUE(s.IsInline());
    s.Reserve(50);
    EXPECT_FALSE(s.IsInline());
    EXPECT_EQ(s.Capacity(), 50u);
    EXPECT_EQ(s.View(), "abc");
    s.RemoveEnd(1);
    EXPECT_EQ(s.View(), "ab");
    s.RemoveEnd(5);
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_EQ(s.Capacity(), 50u);  // shortening keeps the block
    // A size that fits inline brings the string back to inline storage; a larger size reserves
    // exactly that much.
    s.ClearAndReserve(10);
    EXPECT_TRUE(s.IsInline());
    s.ClearAndReserve(99);
    EXPECT_EQ(s.Capacity(), 99u);
    EXPECT_EQ(s.Length(), 0u);
    s.Append("hello world");
    s.Truncate(5);
    EXPECT_EQ(s.View(), "hello");

    qzpath p(u"abc");
    // Resize pads with zero units and can also shrink; growing to 200 reserves exactly 200.
    p.Resize(5);
    EXPECT_EQ(U16(p), std::u16string(u"abc\0\0", 5));
    p.Resize(2);
    EXPECT_EQ(U16(p), u"ab");
    p.Resize(200);
    EXPECT_EQ(p.Capacity(), 200u);
    EXPECT_EQ(p[199], 0);
}

TEST(qzstring, FixedStringAndUtf8)
{
    qzstringt8c<8> fixed;
    // Set keeps at most 8 characters and stores the kept count in length.
    fixed.Set("abcdefghij");
    EXPECT_EQ(fixed.View(), "abcdefgh");
    EXPECT_EQ(fixed.length, 8);
    const qzstringt8c<16> copy = [] {
        qzstringt8c<16> f;
        f.Set("oak");
        return f;
    }();
    EXPECT_EQ(copy.View(), "oak");

    vecn<uint8_t> out;
    const char16_t pair[] = {u'A', 0xD83D, 0xDE00};
    // The surrogate pair becomes one four-byte UTF-8 sequence, and ToUtf8 returns 0.
    EXPECT_EQ(qzstring(3, pair).ToUtf8(out), 0);
    EXPECT_EQ(std::string(out.Data(), out.Data() + out.Count()), "A\xF0\x9F\x98\x80");
    vecn<uint8_t> lone;
    const char16_t high_last[] = {u'\u00e9', 0xD800};
    // A lone high surrogate at the end makes ToUtf8 return 1 and is left out, while the units
    // before it are still written: U+00E9 gives two bytes.
    EXPECT_EQ(qzstring(2, high_last).ToUtf8(lone), 1);
    EXPECT_EQ(std::string(lone.Data(), lone.Data() + lone.Count()), "\xC3\xA9");
}

}  // namespace
