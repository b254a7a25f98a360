/*
 * Tests the value objects behind typed nodes: type ids from type names, name hashes, and how each
 * value kind parses text, reads a binary payload and computes its size. Values come from
 * qzfile::CreateValue with a type id and are inspected through payload, ElementCount and
 * ElementData. The helpers below copy those bytes into plain C++ values so each test compares
 * ordinary numbers. Registered names map to fixed ids, while any other name gets a derived id
 * whose values carry no data.
 */
#include "property/qzfile_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Makes a value of the given kind and parses the text into it; a failed parse marks the test
// failed, but the value is still returned and owned by the caller.
std::unique_ptr<qzfile_value> Parse(uint64_t type, const char* text)
{
    std::unique_ptr<qzfile_value> v(qzfile::CreateValue(type));
    EXPECT_TRUE(v->ParseText(qzstring(text)));
    return v;
}

// Copies sizeof(T) bytes from payload, so it is only meaningful for kinds whose payload holds
// exactly a T.
template <typename T>
T Scalar(const qzfile_value& v)
{
    T out;
    std::memcpy(&out, v.payload, sizeof(T));
    return out;
}

// Copies ElementCount elements of T from ElementData; the memcpy is skipped for an empty list,
// where ElementData need not point anywhere.
template <typename T>
std::vector<T> Elements(const qzfile_value& v)
{
    std::vector<T> out(v.ElementCount());
    if (!out.empty())
        std::memcpy(out.data(), v.ElementData(), out.size() * sizeof(T));
    return out;
}

TEST(NodeValues, RegisteredNamesHaveFixedIds)
{
    struct Row {
        const char* name;
        uint64_t id;
    };
    // Ids are pinned as exact constants, so any change to the registration table or the name
    // lookup fails the row of that name.
    const Row rows[] = {
        {"file", 0x553cf4296aab1edcull},           {"compress", 0xda0977ba6de84e16ull},
        {"dictionary", 0x64f3e3ea7ade1031ull},     {"generic", 0x8556c55368cf7e85ull},
        {"bool", 0xc101010101010101ull},           {"int32", 0xc34634723ed123a2ull},
        {"uint32", 0xc23e709884af8c9eull},         {"int64", 0x9fde9219ac209addull},
        {"uint64", 0xf382702ad28e62bcull},         {"float32", 0xb8eaac75a0647f08ull},
        {"float64", 0xb82349a9e5cba34full},        {"qzvector3f", 0xa343cd24ade23425ull},
        {"qzvector4f", 0x64457f37658e3789ull},     {"qzmatrix3f", 0xa318431234564758ull},
        {"qzmatrix4f", 0xa428431234564758ull},     {"qzvector3d", 0xa343a2d3a4c23425ull},
        {"qzvector4d", 0x6445a21d8de3a4c9ull},     {"qzmatrix3d", 0xa318435745784758ull},
        {"qzmatrix4d", 0x39890127a0ef821aull},     {"string8", 0xa428768cbd736e62ull},
        {"qzstringhash", 0xa19fe82145ac8924ull},   {"vecnuint8", 0xaf71235123426888ull},
        {"vecnuint16", 0xab74e35153b48b43ull},     {"vecnuint32", 0xaf72e25d5a346b42ull},
        {"vecnint32", 0xaf7822e52657d842ull},      {"vecnfloat32", 0xafea342342429bb2ull},
        {"vecnfloat64", 0xdd64a342cfea2933ull},    {"vecnqzvector3f", 0xa4f5e7c293abd5bbull},
        {"vecnqzvector4f", 0xa3464f5e7c29cc64ull},
    };
    for (const Row& r : rows)
        EXPECT_EQ(qzfile::TypeIdFromName(qzstring(r.name)), r.id) << r.name;
}

TEST(NodeValues, UnknownNamesGetAStableDerivedId)
{
    // SHA-1 over 4 bytes a character (units little-endian, then zeros), folded to 8 bytes.
    const qzstring name("an_unregistered_type");
    const uint64_t first = qzfile::TypeIdFromName(name);
    // The same name always gives the same id, and changing only the last character gives another.
    EXPECT_EQ(qzfile::TypeIdFromName(name), first);
    EXPECT_NE(first, qzfile::TypeIdFromName(qzstring("an_unregistered_typf")));
    // Its values are plain: no data, one element, no element data.
    std::unique_ptr<qzfile_value> v(qzfile::CreateValue(first));
    EXPECT_EQ(v->type_id, first);
    EXPECT_EQ(v->ElementCount(), 1u);
    EXPECT_EQ(v->ElementData(), nullptr);
    EXPECT_EQ(v->payload, nullptr);
    EXPECT_EQ(v->name_hash, qzfile_value::kDefaultNameHash);
}

TEST(NodeValues, DerivedIdGolden)
{
    // "ab": SHA-1 of 61 00 62 00 00 00 00 00, folded.
    EXPECT_EQ(qzfile::TypeIdFromName(qzstring("ab")), 0xc67bcd0b2937cc54ull);
    // Pins the derived id of the name used in the stability test, so a change to the derivation
    // fails here too.
    EXPECT_EQ(qzfile::TypeIdFromName(qzstring("an_unregistered_type")), 0x2a7e2888a8426996ull);
}

TEST(NodeValues, NameHashes)
{
    EXPECT_EQ(qzfile::HashName(qzstring("")), 0xaf63bd4c8601b7dfull);
    const qzstring name("geometry");
    // HashName is repeatable and agrees with qzstringhash::Compute on the same characters, so node
    // names and string hashes can be compared directly.
    EXPECT_EQ(qzfile::HashName(name), qzfile::HashName(name));
    EXPECT_EQ(qzfile::HashName(name), qzstringhash::Compute("geometry"));
}

TEST(NodeValues, BoolText)
{
    struct Row {
        const char* text;
        bool value;
    };
    // Leading blanks and trailing characters still read as true, but case matters, and every other
    // text, "1" included, reads as false.
    const Row rows[] = {{"true", true}, {"   true", true}, {"trueish", true}, {"True", false},
                        {"tru", false}, {"", false},       {"false", false},  {"1", false}};
    for (const Row& r : rows)
        EXPECT_EQ(Scalar<bool>(*Parse(qzfile_type::kBool, r.text)), r.value) << r.text;
}

TEST(NodeValues, NumberTexts)
{
    // Integers keep only their low bits: 4294967295 is -1 as int32 and 4294967297 is 1 as uint32;
    // parsing also stops at the first non-digit, so " -12x" gives -12.
    EXPECT_EQ(Scalar<int32_t>(*Parse(qzfile_type::kInt32, "4294967295")), -1);
    EXPECT_EQ(Scalar<uint32_t>(*Parse(qzfile_type::kUInt32, "4294967297")), 1u);
    EXPECT_EQ(Scalar<int64_t>(*Parse(qzfile_type::kInt64, " -12x")), -12);
    EXPECT_FLOAT_EQ(Scalar<float>(*Parse(qzfile_type::kFloat32, "2.5")), 2.5f);
    // A vector text with fewer numbers than components leaves the missing ones at 0.
    const qzvector3f v = Scalar<qzvector3f>(*Parse(qzfile_type::kVector3f, "1 2"));
    EXPECT_EQ(v, qzvector3f(1, 2, 0));
    // An empty matrix text is the zero matrix.
    const qzmatrix4d m = Scalar<qzmatrix4d>(*Parse(qzfile_type::kMatrix4d, ""));
    for (double c : m.m)
        EXPECT_EQ(c, 0.0);
}

TEST(NodeValues, ListTexts)
{
    // A list text starts with its element count: "3 7 8" asks for three elements but supplies two,
    // so the third is 0, and a count of 0 gives an empty list.
    EXPECT_EQ(Elements<uint32_t>(*Parse(qzfile_type::kListUInt32, "3 7 8")), (std::vector<uint32_t>{7, 8, 0}));
    EXPECT_TRUE(Elements<uint8_t>(*Parse(qzfile_type::kListUInt8, "0")).empty());
    EXPECT_EQ(Elements<float>(*Parse(qzfile_type::kListFloat32, "2 1.5 2.5")), (std::vector<float>{1.5f, 2.5f}));
    // 300 stored in a byte wraps to 44 (300 - 256), and runs of blanks between tokens are skipped.
    EXPECT_EQ(Elements<uint8_t>(*Parse(qzfile_type::kListUInt8, "2   300  5")), (std::vector<uint8_t>{44, 5}));
    // -1 and 4294967295 both store as the int32 bit pattern of -1.
    EXPECT_EQ(Elements<int32_t>(*Parse(qzfile_type::kListInt32, "2 -1 4294967295")), (std::vector<int32_t>{-1, -1}));
    // The count in vector lists counts whole vectors, so "1 1 2 3" is one vector of three
    // components.
    const auto one = Elements<qzvector3f>(*Parse(qzfile_type::kListVector3f, "1 1 2 3"));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], qzvector3f(1, 2, 3));
    const auto two = Elements<qzvector3f>(*Parse(qzfile_type::kListVector3f, "2 1 2 3 4 5 6"));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], qzvector3f(1, 2, 3));
    EXPECT_EQ(two[1], qzvector3f(4, 5, 6));
    const auto four = Elements<qzvector4f>(*Parse(qzfile_type::kListVector4f, "1 1 2 3 4"));
    ASSERT_EQ(four.size(), 1u);
    EXPECT_EQ(four[0], qzvector4f(1, 2, 3, 4));
}

TEST(NodeValues, HostileListCountIsRefused)
{
    std::unique_ptr<qzfile_value> v(qzfile::CreateValue(qzfile_type::kListVector4f));
    // A count of 4000000000 four-component vectors is refused, and the value is left with no
    // elements.
    EXPECT_FALSE(v->ParseText(qzstring("4000000000 1 2")));
    EXPECT_EQ(v->ElementCount(), 0u);
}

TEST(NodeValues, BinaryPayloads)
{
    // float32 subnormal reads as +0; a float list keeps its elements as stored.
    uint8_t sub[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    std::unique_ptr<qzfile_value> f(qzfile::CreateValue(qzfile_type::kFloat32));
    ASSERT_TRUE(f->ReadBinary(sub, 8));
    // Comparing the bits tells +0 apart from -0 and from the subnormal input.
    EXPECT_EQ(Scalar<uint32_t>(*f), 0u);

    // The payload is an 8-byte count word of 2 followed by two 4-byte elements, each with bit
    // pattern 1; unlike the scalar, the list does not flush them to zero.
    uint8_t list[16] = {2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::unique_ptr<qzfile_value> l(qzfile::CreateValue(qzfile_type::kListFloat32));
    ASSERT_TRUE(l->ReadBinary(list, 16));
    EXPECT_EQ(l->ElementCount(), 2u);
    // ElementData points into the caller's buffer, so that buffer must outlive the value.
    EXPECT_EQ(l->ElementData(), list + 8);  // used in place
    uint32_t first;
    std::memcpy(&first, l->ElementData(), 4);
    EXPECT_EQ(first, 1u);
    // A count that does not fit the payload is refused.
    list[0] = 3;
    // A count of 3 needs 8 + 12 = 20 bytes, more than the 16 given.
    EXPECT_FALSE(l->ReadBinary(list, 16));

    // "string8": a length word of 5 whose third character is NUL reads two characters.
    uint8_t text[16] = {5, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 0, 'd', 'e', 0, 0, 0};
    std::unique_ptr<qzfile_value> s(qzfile::CreateValue(qzfile_type::kString8));
    ASSERT_TRUE(s->ReadBinary(text, 16));
    EXPECT_TRUE(reinterpret_cast<const qzstring*>(s->payload)->EqualsLiteral("ab"));
    // Nine characters need 8 + 9 = 17 bytes, one more than the buffer holds.
    text[0] = 9;  // longer than the payload
    EXPECT_FALSE(s->ReadBinary(text, 16));

    // "qzstringhash" holds the hash of its name.
    uint8_t named[16] = {4, 0, 0, 0, 0, 0, 0, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    std::unique_ptr<qzfile_value> h(qzfile::CreateValue(qzfile_type::kStringHash));
    ASSERT_TRUE(h->ReadBinary(named, 16));
    EXPECT_EQ(Scalar<uint64_t>(*h), qzstringhash::Compute("data"));

    // Plain values read nothing and answer one element.
    std::unique_ptr<qzfile_value> plain(qzfile::CreateValue(qzfile_type::kGeneric));
    // A plain value accepts any bytes and reports success without taking anything from them.
    EXPECT_TRUE(plain->ReadBinary(named, 16));
    EXPECT_EQ(plain->ElementCount(), 1u);
    EXPECT_EQ(plain->ElementData(), nullptr);
}

TEST(NodeValues, ComputeSizePadsPayloads)
{
    std::unique_ptr<qzfile_value> v(qzfile::CreateValue(qzfile_type::kMatrix3f));
    // A kFile value with no payload sizes at 32; the float 3x3 matrix adds its payload padded to
    // 40, a multiple of 8, for 72, and ComputeSize also stores that total as first_child_offset.
    EXPECT_EQ(v->ComputeSize(nullptr), 32u + 40u);
    EXPECT_EQ(v->first_child_offset, 72u);
    std::unique_ptr<qzfile_value> p(qzfile::CreateValue(qzfile_type::kFile));
    EXPECT_EQ(p->ComputeSize(nullptr), 32u);
}

}  // namespace
