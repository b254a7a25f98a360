// Lists, fixed lists and arrays of values: their text and binary forms and
// element operations.
#include "property/qzkind_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/property/kitchen_sink.h"
#include "tests/property/support.h"

namespace {

using namespace qzproptest;

const qzproperty& Prop(const char* name)
{
    const qzproperty* p = KitchenProperty(name);
    EXPECT_NE(p, nullptr) << name;
    return *p;
}

std::vector<uint8_t> F32(std::initializer_list<float> values)
{
    std::vector<uint8_t> b;
    for (float v : values) {
        const uint32_t u = std::bit_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(u >> (8 * i)));
    }
    return b;
}

// Reading a value text into a list that already holds elements, then the
// text written back: lists replace their contents; the 8-bit token readers
// step over one character after each number.
TEST(ValueLists, TextReplacesContents)
{
    const struct {
        const char* property;
        std::string text;
        std::string written;
    } rows[] = {
        {"list_u8", "1 2 255", "1 2 255 "},
        {"list_u8", "300", "44 "},
        {"list_u8", "", ""},
        {"list_u32", "4294967297 7", "1 7 "},
        {"list_u32", "x 5", "0 5 "},
        {"list_f32", "0.5 2", "0.5 2 "},
        {"list_f32", "+2.5x", "2.5 "},
        {"list_f32_inline", "1 2 3 4 5", "1 2 3 4 5 "},
        {"list_f64", "0.1\t1e20\r\n-3", "0.1 1e+20 -3 "},
        {"list_v3f", "(1 2 3)", "(1 2 3) "},
        {"list_v3f", "(1,2,3) (4, 5, 6)", "(1 2 3) (4 5 6) "},
        {"list_v3d", "(1 2) (0.5 0.25 -1)", "(1 2 0) (0.5 0.25 -1) "},
        {"list_v4d", "(1 2 3 4)", "(1 2 3 4) "},
        {"list_s8u", "a b c", "a b c "},
        {"list_s8u", "\"a b\" c", "a b c "},
        {"list_s8", "x  y", "x y "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.property) + " <- '" + row.text + "'");
        qzkitchen_sink sink;
        const qzproperty& p = Prop(row.property);
        p.ReadText(&sink, Text("9 9 9 9 9 9"));  // contents to be replaced
        p.ReadText(&sink, Text(row.text));
        EXPECT_EQ(WriteText(p, &sink), row.written);
    }
    // A string with a blank is written unquoted and reads back as two.
    qzkitchen_sink sink;
    sink.list_s8u.Push(qzstring8u("a b"));
    sink.list_s8u.Push(qzstring8u("c"));
    EXPECT_EQ(WriteText(Prop("list_s8u"), &sink), "a b c ");
    Prop("list_s8u").ReadText(&sink, Text("a b c "));
    ASSERT_EQ(sink.list_s8u.Count(), 3u);
    EXPECT_EQ(Str(sink.list_s8u[0]), "a");
    EXPECT_EQ(Str(sink.list_s8u[2]), "c");
    // A 16-bit string element keeps the units a byte cannot hold, as a
    // single value does: a file-name pattern "Gr\u0142" is no "Gr?".
    Prop("list_s8").ReadText(&sink, qzstring(u"Gr\u0142 \"\u20ac b\""));
    ASSERT_EQ(sink.list_s8.Count(), 2u);
    EXPECT_TRUE(sink.list_s8[0] == qzstring(u"Gr\u0142"));
    EXPECT_TRUE(sink.list_s8[1] == qzstring(u"\u20ac b"));
}

TEST(ValueLists, BinaryFormsAndWholeElements)
{
    const auto z = [](size_t n) { return std::vector<uint8_t>(n, 0); };
    const struct {
        const char* property;
        std::vector<uint8_t> bytes;
        std::string text;  // after reading the bytes
        std::vector<uint8_t> rewritten;
    } rows[] = {
        {"list_u8", {1, 2, 255}, "1 2 255 ", {1, 2, 255}},
        {"list_u8", {}, "", {}},
        {"list_f32", F32({0.5f, 2.0f}), "0.5 2 ", F32({0.5f, 2.0f})},
        {"list_f32", Cat({F32({0.5f}), {1, 2}}), "0.5 ", F32({0.5f})},  // 6 bytes: one element
        {"list_f32", {1, 2, 3}, "", {}},
        {"list_f32_inline", F32({1, 2, 3, 4, 5}), "1 2 3 4 5 ", F32({1, 2, 3, 4, 5})},
        {"list_u32", {1, 0, 0, 0, 2, 0, 0, 0}, "1 2 ", {1, 0, 0, 0, 2, 0, 0, 0}},
        {"list_u32", {1, 0, 0}, "", {}},
        {"list_f64", z(7), "", {}},
        {"list_f64", z(16), "0 0 ", z(16)},
        {"list_v3f", Cat({F32({1, 2, 3}), z(11)}), "(1 2 3) ", F32({1, 2, 3})},
        {"list_v3d", z(47), "(0 0 0) ", z(24)},
        {"list_v4d", z(31), "", {}},
        {"list_s8u", Cat({U64(3), Bytes("a b"), z(5), U64(1), Bytes("c"), z(7)}), "a b c ",
         Cat({U64(3), Bytes("a b"), z(5), U64(1), Bytes("c"), z(7)})},
        {"list_s8", Cat({U64(0), U64(2), Bytes("xy"), z(6)}), " xy ", Cat({U64(0), U64(2), Bytes("xy"), z(6)})},
        // A string whose length runs past the data ends the list there.
        {"list_s8u", Cat({U64(1), Bytes("c"), z(7), U64(99), Bytes("d")}), "c d ",
         Cat({U64(1), Bytes("c"), z(7), U64(1), Bytes("d"), z(7)})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.property) + " text '" + row.text + "'");
        qzkitchen_sink sink;
        const qzproperty& p = Prop(row.property);
        p.ReadText(&sink, Text("7 7 7"));
        ReadBinary(p, row.bytes, &sink);
        EXPECT_EQ(WriteText(p, &sink), row.text);
        EXPECT_EQ(WriteBinary(p, &sink), row.rewritten);
    }
}

TEST(ValueLists, ElementOperations)
{
    qzkitchen_sink sink;
    const qzproperty& p = Prop("list_u32");
    EXPECT_EQ(p.ElementCount(&sink), 0u);
    auto* first = static_cast<uint32_t*>(p.AddElement(&sink, nullptr));
    ASSERT_EQ(first, sink.list_u32.Data());
    EXPECT_EQ(*first, 0u);
    EXPECT_EQ(sink.list_u32.Capacity(), 16u);  // 0 * 3/2 + 16 for 4-byte elements
    *first = 5;
    p.AddElement(&sink, nullptr);
    EXPECT_EQ(p.ElementCount(&sink), 2u);
    EXPECT_EQ(p.ElementTotal(&sink), 2u);
    EXPECT_EQ(p.ElementAddress(&sink, 1), &sink.list_u32[1]);
    p.Reserve(&sink, 40);
    EXPECT_EQ(sink.list_u32.Capacity(), 40u);
    p.Reserve(&sink, 10);  // never shrinks
    EXPECT_EQ(sink.list_u32.Capacity(), 40u);
    EXPECT_EQ(sink.list_u32[0], 5u);
    p.Clear(&sink);
    EXPECT_EQ(sink.list_u32.Count(), 0u);
    EXPECT_EQ(sink.list_u32.Capacity(), 40u);  // storage kept

    // The inline float list keeps four elements inside, then takes 22.
    const qzproperty& inl = Prop("list_f32_inline");
    for (int i = 0; i < 4; ++i)
        inl.AddElement(&sink, nullptr);
    EXPECT_TRUE(sink.list_f32_inline.IsInline());
    inl.AddElement(&sink, nullptr);
    EXPECT_FALSE(sink.list_f32_inline.IsInline());
    EXPECT_EQ(sink.list_f32_inline.Capacity(), 22u);
    qzkitchen_sink fresh;
    ReadBinary(inl, F32({1, 2, 3, 4}), &fresh);
    EXPECT_TRUE(fresh.list_f32_inline.IsInline());

    // Binary reading into a short list takes a block of exactly the count.
    ReadBinary(Prop("list_f64"), std::vector<uint8_t>(24, 0), &fresh);
    EXPECT_EQ(fresh.list_f64.Capacity(), 3u);
}

TEST(FixedList, KeepsAtMostSixteen)
{
    std::string twenty;
    for (int i = 0; i < 20; ++i) {
        twenty.append("(").append(std::to_string(i)).append(" ").append(std::to_string(-i)).append(") ");
    }
    qzkitchen_sink sink;
    const qzproperty& p = Prop("points");
    p.ReadText(&sink, Text(twenty));
    ASSERT_EQ(sink.points.count, 16u);
    EXPECT_EQ(sink.points.items[15], qzvector2f(15, -15));
    EXPECT_EQ(WriteText(p, &sink).substr(0, 16), "(0 0) (1 -1) (2 ");

    // Reading does not reset: a list of 10 takes only 6 more.
    sink.points.count = 10;
    p.ReadText(&sink, Text("(1,2) (3 4) (5) 6 7 8 9 10"));
    ASSERT_EQ(sink.points.count, 16u);
    EXPECT_EQ(sink.points.items[10], qzvector2f(1, 2));
    EXPECT_EQ(sink.points.items[12], qzvector2f(5, 0));
    EXPECT_EQ(sink.points.items[13], qzvector2f(6, 0));

    // A seventeenth AddElement gives the sixteenth point again.
    void* last = p.AddElement(&sink, nullptr);
    EXPECT_EQ(last, &sink.points.items[15]);
    EXPECT_EQ(sink.points.count, 16u);
    EXPECT_EQ(p.ElementAddress(&sink, 15), &sink.points.items[15]);
    p.Clear(&sink);
    EXPECT_EQ(p.ElementCount(&sink), 0u);
    EXPECT_EQ(p.ElementAddress(&sink, 0), nullptr);
    auto* added = static_cast<qzvector2f*>(p.AddElement(&sink, nullptr));
    EXPECT_EQ(added, &sink.points.items[0]);
    EXPECT_EQ(*added, qzvector2f(0, 0));
    EXPECT_EQ(sink.points.count, 1u);
}

TEST(FixedList, BinaryFormAppends)
{
    qzkitchen_sink sink;
    const qzproperty& p = Prop("points");
    sink.points.Push(qzvector2f(1, 2));
    sink.points.Push(qzvector2f(3, 4));
    EXPECT_EQ(WriteText(p, &sink), "(1 2) (3 4) ");
    const std::vector<uint8_t> bytes = WriteBinary(p, &sink);
    EXPECT_EQ(bytes, F32({1, 2, 3, 4}));

    // A trailing partial point is ignored, not completed with zeros: 12
    // bytes hold one point, 7 bytes none.
    qzkitchen_sink other;
    ReadBinary(p, F32({5, 6, 7}), &other);
    ASSERT_EQ(other.points.count, 1u);
    EXPECT_EQ(other.points.items[0], qzvector2f(5, 6));
    qzkitchen_sink none;
    ReadBinary(p, std::vector<uint8_t>(7, 0x40), &none);
    EXPECT_EQ(none.points.count, 0u);

    // 20 points of data: the first 16 (k < 16), appended to what is held.
    std::vector<uint8_t> many;
    for (int i = 0; i < 20; ++i)
        many = Cat({many, F32({float(i), 0})});
    other.points.count = 10;
    ReadBinary(p, many, &other);
    EXPECT_EQ(other.points.count, 16u);
    EXPECT_EQ(other.points.items[15], qzvector2f(5, 0));
}

TEST(ValueArrays, OverwriteTheFirstAndKeepTheRest)
{
    const struct {
        const char* property;
        std::string text;
        std::string written;
    } rows[] = {
        {"array_i32", "1 2 3", "1 2 3 -1 -1 -1 -1 -1 "},
        {"array_i32", "1 2 3 4 5 6 7 8 9", "1 2 3 4 5 6 7 8 "},
        {"array_i32", "4294967295 +-5", "-1 -5 -1 -1 -1 -1 -1 -1 "},
        {"array_u32_3", "4294967297", "1 4294967295 4294967295 "},
        {"array_u32_4", "8 9", "8 9 3 4 "},
        {"array_u32_4", "1 2 3 4 5", "1 2 3 4 "},
        {"array_f32", "0.5", "0.5 0 "},
        {"array_u64", "18446744073709551615 -5", "18446744073709551615 0 "},
        {"array_i64", "-5 +7", "-5 7 "},
        {"array_v3d", "(1 2 3) (4,5)", "(1 2 3) (4 5 0) "},
        {"array_v3d", "", "(0 0 0) (0 0 0) "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.property) + " <- '" + row.text + "'");
        qzkitchen_sink sink;
        const qzproperty& p = Prop(row.property);
        p.ReadText(&sink, Text(row.text));
        EXPECT_EQ(WriteText(p, &sink), row.written);
    }
}

TEST(ValueArrays, BinaryForms)
{
    qzkitchen_sink sink;
    const qzproperty& p = Prop("array_i32");
    EXPECT_EQ(p.ElementCount(&sink), 8u);
    EXPECT_EQ(p.ElementAddress(&sink, 7), &sink.array_i32[7]);
    EXPECT_EQ(p.ElementAddress(&sink, 8), nullptr);
    EXPECT_EQ(p.AddElement(&sink, nullptr), nullptr);
    const std::vector<uint8_t> bytes = WriteBinary(p, &sink);
    EXPECT_EQ(bytes, std::vector<uint8_t>(32, 0xff));

    // 12 bytes set elements 0-2; the rest keep their values.
    ReadBinary(p, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}, &sink);
    EXPECT_EQ(WriteText(p, &sink), "1 2 3 -1 -1 -1 -1 -1 ");
    // 30 bytes: element 7 begins inside the data but is not whole, so it
    // keeps its value; elements 0-6 are read.
    std::vector<uint8_t> thirty(30, 0);
    thirty[24] = 9;
    thirty[28] = 0x34;
    thirty[29] = 0x12;
    ReadBinary(p, thirty, &sink);
    EXPECT_EQ(sink.array_i32[6], 9);
    EXPECT_EQ(sink.array_i32[7], -1);
    EXPECT_EQ(sink.array_i32[0], 0);
    // The same for wider elements: 40 bytes of array_v3d fill element 0 only.
    qzkitchen_sink wide;
    wide.array_v3d[1] = qzvector3d(7, 8, 9);
    std::vector<uint8_t> forty(40, 0);
    forty[32] = 0xff;
    ReadBinary(Prop("array_v3d"), forty, &wide);
    EXPECT_EQ(wide.array_v3d[0], qzvector3d(0, 0, 0));
    EXPECT_EQ(wide.array_v3d[1], qzvector3d(7, 8, 9));

    sink.array_v3d[1] = qzvector3d(1, 2, 3);
    EXPECT_EQ(WriteBinary(Prop("array_v3d"), &sink).size(), 48u);
    EXPECT_EQ(WriteBinary(Prop("array_u32_3"), &sink).size(), 12u);
    EXPECT_EQ(WriteBinary(Prop("array_u64"), &sink).size(), 16u);
    qzkitchen_sink other;
    ReadBinary(Prop("array_v3d"), WriteBinary(Prop("array_v3d"), &sink), &other);
    EXPECT_EQ(other.array_v3d[1], qzvector3d(1, 2, 3));
}

}  // namespace
