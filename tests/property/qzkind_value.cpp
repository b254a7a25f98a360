// Value kinds and accessor kinds: the text and binary forms of every basic
// value type.
#include "property/qzkind_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/property/kitchen_sink.h"
#include "tests/property/support.h"

namespace {

using namespace qzproptest;

// Looks up a property of the kitchen sink type by name; EXPECT_NE reports a missing name before
// the reference is used.
const qzproperty& ValueProp(const char* name)
{
    const qzproperty* p = KitchenProperty(name);
    EXPECT_NE(p, nullptr) << name;
    return *p;
}

// Reading a value text, then writing the value back as text.
TEST(ValueKinds, TextReadThenWritten)
{
    // Each row reads a text into a fresh sink and writes the value back, pinning the round trip
    // for every basic kind.
    const struct {
        const char* property;
        std::string text;
        std::string written;
    } rows[] = {
        // bool: the first four units, 'A'-'Z' folded, are "true".
        {"flag", "true", "true"},
        {"flag", "TRUE", "true"},
        {"flag", "True", "true"},
        {"flag", "truex", "true"},
        {"flag", "1", "false"},
        {"flag", "yes", "false"},
        {"flag", "tru", "false"},
        {"flag", "", "false"},
        {"flag", " true", "false"},
        // int32 keeps the low 32 bits of the 64-bit reading.
        {"i32", "-5", "-5"},
        {"i32", "4294967295", "-1"},
        {"i32", "12abc", "12"},
        {"i32", "abc", "0"},
        {"i32", "", "0"},
        {"i32", "  +42", "42"},
        {"i64", "-9223372036854775808", "-9223372036854775808"},
        // Unsigned kinds read with the unsigned conversion ('-1' wraps).
        {"u32", "4294967296", "0"},
        {"u32", "-1", "4294967295"},
        {"u32", "4000000000", "4000000000"},
        {"u8", "300", "44"},
        {"u8", "255", "255"},
        {"u64", "18446744073709551615", "18446744073709551615"},
        {"u64", "99999999999999999999", "18446744073709551615"},
        // Reals: "%.15g", float32 widened first.
        {"f64", "0.1", "0.1"},
        {"f64", "1e20", "1e+20"},
        {"f64", "", "0"},
        {"f64", "x", "0"},
        {"f32", "0.1", "0.100000001490116"},
        {"f32", "", "0"},
        // Only the first 35 units are read.
        {"f64", std::string(40, ' ') + "7", "0"},
        // Vectors: components one after another, missing ones 0.
        {"v2f", "1.5 2.5", "1.5 2.5"},
        {"v2f", "1.5e0 2.5", "1.5 2.5"},
        {"v2f", "3", "3 0"},
        {"v2f", "", "0 0"},
        {"v2d", "-1 0.5", "-1 0.5"},
        {"v3f", "1 2 3", "1 2 3"},
        {"v3f", "1,2,3", "1 0 0"},
        {"v3d", "0 1.5 -2", "0 1.5 -2"},
        {"v3d", "1 2", "1 2 0"},
        {"v4f", "1 2 3 4", "1 2 3 4"},
        // Matrices and quaternions do not keep their identity when text is short.
        {"m4d", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"},
        {"m4d", "", "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"m4d", "2", "2 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
        {"qd", "", "0 0 0 0"},
        {"qd", "1 2 3 4", "1 2 3 4"},
        // Strings: the text itself, blanks included, nothing escaped.
        {"s8", "a b", "a b"},
        {"s8", "", ""},
        {"s8u", "a b", "a b"},
        {"s8u", "[x]\"", "[x]\""},
        // Fixed-capacity strings keep their first N characters.
        {"t8", "residential", "resident"},
        {"t8", "abc", "abc"},
        {"t8", "", ""},
        {"t16", "residential", "residential"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.property) + " <- '" + row.text + "'");
        // A new sink for each row keeps a value set by one row from showing up in the next.
        qzkitchen_sink sink;
        const qzproperty& p = ValueProp(row.property);
        p.ReadText(&sink, Text(row.text));
        EXPECT_EQ(WriteText(p, &sink), row.written);
    }
}

TEST(ValueKinds, TextWrittenFromValues)
{
    // Rows set a member directly and check only the text written, so writing is tested apart from
    // reading.
    const struct {
        const char* property;
        std::function<void(qzkitchen_sink&)> set;
        std::string written;
    } rows[] = {
        {"flag", [](qzkitchen_sink& s) { s.flag = false; }, "false"},
        {"i32", [](qzkitchen_sink& s) { s.i32 = INT32_MIN; }, "-2147483648"},
        {"u32", [](qzkitchen_sink& s) { s.u32 = 4000000000u; }, "4000000000"},
        {"f64", [](qzkitchen_sink& s) { s.f64 = 1.0 / 3.0; }, "0.333333333333333"},
        {"f64", [](qzkitchen_sink& s) { s.f64 = -0.0; }, "-0"},
        {"f64", [](qzkitchen_sink& s) { s.f64 = 1e15; }, "1e+15"},
        {"f32", [](qzkitchen_sink& s) { s.f32 = 0.1f; }, "0.100000001490116"},
        {"v3d", [](qzkitchen_sink& s) { s.v3d = qzvector3d(0, 1.5, -2); }, "0 1.5 -2"},
        {"m4d", [](qzkitchen_sink&) {}, "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"},
        {"qd", [](qzkitchen_sink&) {}, "1 0 0 0"},
        {"s8u", [](qzkitchen_sink& s) { s.s8u = qzstring8u(3, "a\0b"); }, "a"},
        {"t8", [](qzkitchen_sink& s) { s.t8.Set("house"); }, "house"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.property + std::string(" -> ") + row.written);
        // Rows that set nothing show the defaults: an identity matrix and the quaternion 1 0 0 0,
        // although reading an empty text gives zeros.
        qzkitchen_sink sink;
        row.set(sink);
        // The s8u row holds "a", a zero and "b"; only "a" is written, so text output stops at the
        // first zero byte.
        EXPECT_EQ(WriteText(ValueProp(row.property), &sink), row.written);
    }
}

// Units beyond one byte: 8-bit strings narrow them to '?', fixed-capacity
// strings keep the low byte, 16-bit strings keep them.
TEST(ValueKinds, WideUnitsInText)
{
    qzstring text;
    // 'a' and 0xe9 fit in a byte; 0x20ac and 0x141 do not.
    text.Push(u'a').Push(0xe9).Push(0x20ac).Push(0x141);
    qzkitchen_sink sink;
    ValueProp("s8u").ReadText(&sink, text);
    // The 8-bit string keeps 'a' and 0xe9 and turns each wider unit into '?'.
    EXPECT_EQ(Str(sink.s8u), std::string("a\xe9?", 3) + "?");
    ValueProp("t8").ReadText(&sink, text);
    // The fixed string keeps low bytes: 0x20ac becomes 0xac and 0x141 becomes 0x41 ('A').
    EXPECT_EQ(std::string(sink.t8.View()), std::string("a\xe9\xac\x41", 4));
    ValueProp("s8").ReadText(&sink, text);
    // The 16-bit string holds every unit, so it equals the source text.
    EXPECT_TRUE(sink.s8 == text);
    // Numbers read units of 128 and more as '?', which ends the number.
    qzstring number = Text("12");
    number.Push(0x0660);
    // 0x0660 is above 127, reads as '?' and ends the number after "12".
    ValueProp("i32").ReadText(&sink, number);
    EXPECT_EQ(sink.i32, 12);
}

TEST(ValueKinds, BinaryForms)
{
    // Returns n zero bytes, used for padding in the expected byte strings.
    const auto z = [](size_t n) { return std::vector<uint8_t>(n, 0); };
    qzstring wide = Text("a");
    // 0x100 does not fit a byte and is written as '?', while 0xff fits and is written as the byte
    // 0xff.
    wide.Push(0x100).Push(0xff);
    const struct {
        const char* property;
        std::function<void(qzkitchen_sink&)> set;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"flag", [](qzkitchen_sink& s) { s.flag = true; }, {1}},
        {"flag", [](qzkitchen_sink& s) { s.flag = false; }, {0}},
        {"i32", [](qzkitchen_sink& s) { s.i32 = -2; }, {0xfe, 0xff, 0xff, 0xff}},
        {"u32", [](qzkitchen_sink& s) { s.u32 = 0x01020304; }, {4, 3, 2, 1}},
        {"u8", [](qzkitchen_sink& s) { s.u8 = 0xab; }, {0xab}},
        {"u64", [](qzkitchen_sink& s) { s.u64 = 0x0102030405060708ull; }, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"f32", [](qzkitchen_sink& s) { s.f32 = 1.0f; }, {0, 0, 0x80, 0x3f}},
        {"f64", [](qzkitchen_sink& s) { s.f64 = -2.0; }, {0, 0, 0, 0, 0, 0, 0, 0xc0}},
        {"v2f", [](qzkitchen_sink& s) { s.v2f = qzvector2f(1, -2); }, {0, 0, 0x80, 0x3f, 0, 0, 0, 0xc0}},
        {"qd", [](qzkitchen_sink&) {}, Cat({{0, 0, 0, 0, 0, 0, 0xf0, 0x3f}, z(24)})},
        // Binary strings: u64 length, the bytes, zeros to a multiple of 8.
        {"s8", [](qzkitchen_sink& s) { s.s8 = Text("abc"); }, {3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0}},
        {"s8", [](qzkitchen_sink& s) { s.s8 = qzstring(); }, z(8)},
        {"s8", [](qzkitchen_sink& s) { s.s8 = Text("abcdefgh"); }, Cat({U64(8), Bytes("abcdefgh")})},
        {"s8", [&](qzkitchen_sink& s) { s.s8 = wide; }, Cat({U64(3), {'a', '?', 0xff, 0, 0, 0, 0, 0}})},
        {"s8u", [](qzkitchen_sink& s) { s.s8u = qzstring8u("hello"); }, Cat({U64(5), Bytes("hello"), z(3)})},
        {"t8", [](qzkitchen_sink& s) { s.t8.Set("abcde"); }, Cat({U64(5), Bytes("abcde"), z(3)})},
        {"t16", [](qzkitchen_sink& s) { s.t16.Set("residential"); }, Cat({U64(11), Bytes("residential"), z(5)})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.property);
        qzkitchen_sink sink;
        row.set(sink);
        const qzproperty& p = ValueProp(row.property);
        // All multi-byte values are written little-endian; the default quaternion's first double
        // is 1.0 followed by three zeros.
        const std::vector<uint8_t> bytes = WriteBinary(p, &sink);
        EXPECT_EQ(bytes, row.bytes);
        // Read back into a record holding other values, then written again.
        qzkitchen_sink other;
        // The target already holds "old" strings, so the reread must replace them, and writing
        // again must give the same bytes.
        other.s8 = Text("old");
        other.t8.Set("old");
        ReadBinary(p, bytes, &other);
        EXPECT_EQ(WriteBinary(p, &other), row.bytes);
    }
    qzkitchen_sink sink;
    // Fixed-size kinds write no padding or length: 16 doubles make 128 bytes, three doubles 24,
    // four floats 16.
    EXPECT_EQ(WriteBinary(ValueProp("m4d"), &sink).size(), 128u);
    EXPECT_EQ(WriteBinary(ValueProp("v3d"), &sink).size(), 24u);
    EXPECT_EQ(WriteBinary(ValueProp("v4f"), &sink).size(), 16u);
}

TEST(ValueKinds, BinaryReadsStayInsideTheirBytes)
{
    qzkitchen_sink sink;
    // A fixed-size value reads only its own size from a longer chunk.
    ReadBinary(ValueProp("u32"), {1, 0, 0, 0, 9, 9, 9, 9}, &sink);
    EXPECT_EQ(sink.u32, 1u);
    // Bytes missing from a short chunk read as the zero padding would.
    ReadBinary(ValueProp("u64"), {0x34, 0x12}, &sink);
    // Little-endian 0x34, 0x12 gives 0x1234, with the six missing bytes read as zero.
    EXPECT_EQ(sink.u64, 0x1234u);
    ReadBinary(ValueProp("m4d"), std::vector<uint8_t>(8, 0), &sink);
    // A matrix from 8 zero bytes is all zeros, m[15] included, so missing bytes read as zero
    // instead of keeping the identity default.
    EXPECT_EQ(sink.m4d.m[0], 0.0);
    EXPECT_EQ(sink.m4d.m[15], 0.0);
    // A binary length word of 20 gives a fixed string its capacity.
    ReadBinary(ValueProp("t8"), Cat({U64(20), Bytes("abcdefghijklmnopqrst"), std::vector<uint8_t>(4, 0)}), &sink);
    // A length of 20 gives t8 only its first 8 characters.
    EXPECT_EQ(std::string(sink.t8.View()), "abcdefgh");
    // A string ends at its first zero byte.
    ReadBinary(ValueProp("s8u"), Cat({U64(5), {'a', 'b', 0, 'c', 'd', 0, 0, 0}}), &sink);
    // The zero at index 2 ends the string, so "cd" is dropped.
    EXPECT_EQ(Str(sink.s8u), "ab");
    // A length word running past the data takes only the bytes present.
    ReadBinary(ValueProp("s8u"), Cat({U64(1000), Bytes("xyz")}), &sink);
    // A length of 1000 with three data bytes gives "xyz".
    EXPECT_EQ(Str(sink.s8u), "xyz");
    ReadBinary(ValueProp("t16"), Cat({U64(12), Bytes("ab")}), &sink);
    EXPECT_EQ(std::string(sink.t16.View()), "ab");
    // Only the low 32 bits of the length word count.
    ReadBinary(ValueProp("s8"), Cat({U64(0x100000002ull), Bytes("hi"), std::vector<uint8_t>(6, 0)}), &sink);
    // The length word 0x100000002 counts as 2, its low 32 bits.
    EXPECT_EQ(Narrow(sink.s8), "hi");
    // Too short for a length word: the value stays.
    ReadBinary(ValueProp("s8u"), {1, 0, 0}, &sink);
    // Three bytes cannot hold a length word, so s8u keeps "xyz" from the earlier read.
    EXPECT_EQ(Str(sink.s8u), "xyz");
    // Bytes 128-255 come back as the same units.
    ReadBinary(ValueProp("s8"), Cat({U64(1), {0xe9, 0, 0, 0, 0, 0, 0, 0}}), &sink);
    ASSERT_EQ(sink.s8.Length(), 1u);
    // Byte 0xe9 becomes the single unit 0xe9 in the 16-bit string.
    EXPECT_EQ(sink.s8[0], 0xe9);
}

TEST(ValueKinds, NullObjectIsLeftAlone)
{
    // Text and binary reads are given a null object for plain and accessor kinds alike; the loop
    // passes only if none of them touches memory through it.
    for (const char* name : {"flag", "i32", "f64", "v3d", "m4d", "s8", "s8u", "t8", "channel", "scale"}) {
        SCOPED_TRACE(name);
        const qzproperty& p = ValueProp(name);
        p.ReadText(nullptr, Text("1"));
        ReadBinary(p, std::vector<uint8_t>(16, 1), nullptr);
    }
}

TEST(AccessorKinds, GoThroughGetterAndSetter)
{
    qzkitchen_sink sink;
    // Accessor properties reach the value through the sink's getter and setter, not a member
    // address.
    sink.SetRepeat(true);
    EXPECT_EQ(WriteText(ValueProp("repeat"), &sink), "true");
    ValueProp("repeat").ReadText(&sink, Text("false"));
    EXPECT_FALSE(sink.GetRepeat());
    // Byte 7 reads as true and is written back as 1, so the bool is normalised on the way through.
    ReadBinary(ValueProp("repeat"), {7}, &sink);
    EXPECT_TRUE(sink.GetRepeat());
    EXPECT_EQ(WriteBinary(ValueProp("repeat"), &sink), std::vector<uint8_t>{1});

    // The default scale is 1.
    EXPECT_EQ(WriteText(ValueProp("scale"), &sink), "1");
    ValueProp("scale").ReadText(&sink, Text("0.1"));
    EXPECT_EQ(sink.GetScale(), 0.1f);
    // The float written back as text is widened to double first, so 0.1f shows as
    // 0.100000001490116.
    EXPECT_EQ(WriteText(ValueProp("scale"), &sink), "0.100000001490116");
    ReadBinary(ValueProp("scale"), {0, 0, 0x80, 0x3f}, &sink);
    EXPECT_EQ(sink.GetScale(), 1.0f);

    EXPECT_EQ(WriteText(ValueProp("channel"), &sink), "diffuse");
    ValueProp("channel").ReadText(&sink, Text("normal map"));
    EXPECT_EQ(Str(sink.GetChannel()), "normal map");
    // Binary form: length word 10, the ten bytes, six zeros to reach a multiple of 8.
    EXPECT_EQ(WriteBinary(ValueProp("channel"), &sink),
              Cat({U64(10), Bytes("normal map"), std::vector<uint8_t>(6, 0)}));

    // The label is read in binary through its setter, and the text written back matches the same
    // characters.
    ReadBinary(ValueProp("label"), Cat({U64(3), Bytes("tex"), std::vector<uint8_t>(5, 0)}), &sink);
    EXPECT_EQ(Narrow(sink.GetLabel()), "tex");
    EXPECT_EQ(WriteText(ValueProp("label"), &sink), "tex");

    // The value type of scale is float, yet BindPropertyGetter fails, so accessor properties give
    // no bound getter even when the type matches.
    EXPECT_EQ(ValueProp("scale").ValueType(), &GetTypeDescriptor<float>());
    qzproperty_getter<float> getter;
    EXPECT_FALSE(BindPropertyGetter(ValueProp("scale"), &sink, getter));
}

TEST(ValueKinds, BindGetterReturnsCopiesOfTheValue)
{
    qzkitchen_sink sink;
    sink.f64 = 2.5;
    qzproperty_getter<double> getter;
    // The bound getter reads the member each time it is called, so get() follows later changes to
    // f64.
    ASSERT_TRUE(BindPropertyGetter(ValueProp("f64"), &sink, getter));
    EXPECT_EQ(getter.object, &sink);
    EXPECT_EQ(getter.get(), 2.5);
    sink.f64 = 4.0;
    EXPECT_EQ(getter.get(), 4.0);

    // Asking for another type changes nothing.
    qzproperty_getter<float> wrong;
    // With a mismatched type BindGetter returns false and leaves the getter untouched: get stays
    // empty and object stays null.
    EXPECT_FALSE(ValueProp("f64").BindGetter(&sink, wrong, &GetTypeDescriptor<float>()));
    EXPECT_TRUE(wrong.get.IsEmpty());
    EXPECT_EQ(wrong.object, nullptr);

    qzproperty_getter<qzstring8u> text;
    ASSERT_TRUE(BindPropertyGetter(ValueProp("s8u"), &sink, text));
    // The default s8u value is "bytes".
    EXPECT_EQ(Str(text.get()), "bytes");

    // Embedded records copy the whole record.
    sink.item.name = qzstring8u("tree");
    qzproperty_getter<qzkitchen_item> item;
    ASSERT_TRUE(BindPropertyGetter(ValueProp("item"), &sink, item));
    // The getter for an embedded record returns the whole record, name included.
    EXPECT_EQ(Str(item.get().name), "tree");

    // Lists offer no getter.
    qzproperty_getter<uint32_t> list;
    // List properties bind no getter.
    EXPECT_FALSE(BindPropertyGetter(ValueProp("list_u32"), &sink, list));
}

}  // namespace

namespace {

// Every property that is not composite writes a form that reads back into a
// fresh record as the same value, in text and in binary.
TEST(KitchenSink, EveryValueFormReadsBackItself)
{
    // One canonical text per simple property, each chosen to survive both a text and a binary
    // round trip.
    const struct {
        const char* property;
        const char* text;
    } values[] = {
        {"flag", "false"},
        {"i32", "-123456"},
        {"i64", "-9000000000"},
        {"u8", "200"},
        {"u32", "4000000000"},
        {"u64", "18000000000000000000"},
        {"f32", "-1.5"},
        {"f64", "0.1"},
        {"v2f", "1.25 -2"},
        {"v3f", "0.5 0.25 8"},
        {"v4f", "1 2 3 4.5"},
        {"v2d", "1e-5 3"},
        {"v3d", "0.1 0.2 0.3"},
        {"m4d", "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16"},
        {"qd", "0.5 0.5 0.5 0.5"},
        {"s8", "any text, even [x]"},
        {"s8u", "bytes"},
        {"t8", "short"},
        {"t16", "sixteen chars ok"},
        {"list_u8", "0 1 128 255"},
        {"list_u32", "1 4294967295"},
        {"list_f32", "0.5 2 -0"},
        {"list_f32_inline", "1 2 3 4 5 6"},
        {"list_f64", "0.1 1e+20"},
        {"list_v3f", "(1 2 3) (4 5 6)"},
        {"list_v3d", "(0.1 0.2 0.3)"},
        {"list_v4d", "(1 2 3 4) (5 6 7 8)"},
        {"list_s8", "a bb ccc"},
        {"list_s8u", "x yy"},
        {"points", "(1 2) (3 4) (5 6)"},
        {"array_u32_3", "7 8 9"},
        {"array_u32_4", "1 2 3 4"},
        {"array_i32", "-1 2 -3 4 -5 6 -7 8"},
        {"array_f32", "0.5 0.25"},
        {"array_u64", "1 18000000000000000000"},
        {"array_i64", "-1 -9000000000"},
        {"array_v3d", "(1 2 3) (4 5 6)"},
        {"channel", "specular"},
        {"label", "label text"},
        {"repeat", "true"},
        {"scale", "2.5"},
    };
    const qzproperty_type& type = qzkitchen_sink::GetTypeDescriptor();
    uint64_t simple = 0;
    // Counts every non-composite property of the sink type.
    for (uint64_t i = 0; i < type.Properties().Count(); ++i)
        simple += type.Properties()[i]->IsComposite() ? 0 : 1;
    // Requires exactly one row per simple property, so adding a simple property without a row here
    // fails.
    EXPECT_EQ(simple, std::size(values));  // every simple kind is covered

    for (const auto& v : values) {
        SCOPED_TRACE(v.property);
        const qzproperty& p = ValueProp(v.property);
        qzkitchen_sink source;
        // The source is read from the row's text, then its written text and bytes become the
        // expected forms for both round trips.
        p.ReadText(&source, Text(v.text));
        const std::string text = WriteText(p, &source);
        const std::vector<uint8_t> bytes = WriteBinary(p, &source);

        qzkitchen_sink from_text;
        // Reading the written text into a fresh sink must reproduce the same text and the same
        // bytes.
        p.ReadText(&from_text, Text(text));
        EXPECT_EQ(WriteText(p, &from_text), text);
        EXPECT_EQ(WriteBinary(p, &from_text), bytes);

        qzkitchen_sink from_binary;
        // Reading the written bytes into a fresh sink must likewise reproduce both forms.
        ReadBinary(p, bytes, &from_binary);
        EXPECT_EQ(WriteText(p, &from_binary), text);
        EXPECT_EQ(WriteBinary(p, &from_binary), bytes);
    }
}

}  // namespace
