// Texture values: the type and target name tables in both directions, the
// components table, name parsing after a read, file stems and the value's
// constructors.
#include "texture/qztexture.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/runtime_logfile.h"

namespace {

// Checks texture values against tables written out here: each type code's name, component count
// and whether its name is accepted on read, plus the six target names. ParseTypeNames is the read
// side, turning stored names into codes, logging unknown type names and widening packed three-byte
// pixels; UpdateTypeNames rewrites the names from the codes. Further tests cover per-layout chain
// byte counts, file stems, both constructors and the move, and the property descriptor. Each test
// builds its own values through ValueToLoad; only UnknownNamesOnRead touches shared state,
// redirecting the log and pointing it back at qz.log when done.
struct type_row {
    int32_t code;
    const char* name;
    uint32_t components;
    // False for six rows (codes 4, 5, 8, 9, 20 and 21): their names still come back from
    // GetTextureTypeName, but FindTextureTypeByName gives -1 for them and a read turns them into
    // type_rgba.
    bool recognised;
};

// Codes 0 to 35 without gaps; 36 is the first code past the table and is checked as out of range
// below.
const type_row kTypeRows[] = {
    {0, "type_r", 1, true},
    {1, "type_rg", 2, true},
    {2, "type_rgba", 4, true},
    {3, "type_bgra", 4, true},
    {4, "type_r_32f", 1, false},
    {5, "type_rg_32f", 2, false},
    {6, "type_rgb_32f", 3, true},
    {7, "type_rgba_32f", 4, true},
    {8, "type_r_16f", 1, false},
    {9, "type_rg_16f", 2, false},
    {10, "type_rgba_16f", 4, true},
    {11, "type_rgb_s3tc_dxt1", 3, true},
    {12, "type_rgba_s3tc_dxt3", 4, true},
    {13, "type_rgba_s3tc_dxt5", 4, true},
    {14, "type_rgba_s3tc_dxt1", 4, true},
    {15, "type_r_rgtc1", 1, true},
    {16, "type_rg_rgtc2", 2, true},
    {17, "type_rgb_etc2", 3, true},
    {18, "type_rgba_etc2", 4, true},
    {19, "type_depthmap", 1, true},
    {20, "type_depthmap_stencil", 2, false},
    {21, "type_r_8ui", 1, false},
    {22, "type_buffer", 1, true},
    {23, "type_basisu", 4, true},
    {24, "type_rgb_bc7", 3, true},
    {25, "type_rgba_bc7", 4, true},
    {26, "type_rgb_astc_4x4", 3, true},
    {27, "type_rgba_astc_4x4", 4, true},
    {28, "type_rgb_astc_5x4", 3, true},
    {29, "type_rgba_astc_5x4", 4, true},
    {30, "type_rgb_astc_5x5", 3, true},
    {31, "type_rgba_astc_5x5", 4, true},
    {32, "type_rgb_astc_6x6", 3, true},
    {33, "type_rgba_astc_6x6", 4, true},
    {34, "type_rgb_astc_8x8", 3, true},
    {35, "type_rgba_astc_8x8", 4, true},
};

const char* const kTargetNames[] = {"target_2d",       "target_3d", "target_cubemap",
                                    "target_2d_array", "target_1d", "target_buffer"};

// The constructor used before a read; the Constructors test shows it starts as type_rgba and
// target_2d, and the path is what the unknown-name log message quotes.
qztexturevalue ValueToLoad(const char* path = "c:/tex/x.ttx")
{
    return qztexturevalue(1, 1, 1, 1.0f, false, 0.0f, qzpath(path));
}

TEST(TextureValue, TypeNamesBothWays)
{
    for (const type_row& row : kTypeRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(GetTextureTypeName(row.code), row.name);
        EXPECT_EQ(GetTextureTypeComponents(row.code), row.components);
        EXPECT_EQ(FindTextureTypeByName(row.name), row.recognised ? row.code : -1);

        // Writing: a value of that code carries the name.
        vecn<uint8_t> none;
        qztexturevalue made(row.code, 4, 4, 0, 0, false, none, 1, 0.0f, qzpath("a"));
        EXPECT_EQ(made.type_name, qzstring8u(row.name));

        // Reading: recognised names give their code, the six others type_rgba
        // with the data untouched.
        qztexturevalue read = ValueToLoad();
        read.type_name = qzstring8u(row.name);
        // Five bytes of data, which is not three bytes per pixel for a 1 x 1 texture; the count
        // staying 5 shows ParseTypeNames only reshapes data for the packed type_rgb name.
        read.data.Resize(5, 7);
        read.ParseTypeNames();
        EXPECT_EQ(read.type, row.recognised ? row.code : type_rgba);
        EXPECT_EQ(read.data.Count(), 5u);
    }
    // Outside 0..35 the name is empty and the component count falls back to 4.
    for (int32_t code : {-1, 36, 1000}) {
        EXPECT_TRUE(GetTextureTypeName(code).empty());
        EXPECT_EQ(GetTextureTypeComponents(code), 4u);
    }
}

TEST(TextureValue, TargetNamesBothWays)
{
    for (int32_t code = 0; code < 6; ++code) {
        EXPECT_EQ(GetTextureTargetName(code), kTargetNames[code]);
        EXPECT_EQ(FindTextureTargetByName(kTargetNames[code]), code);
        qztexturevalue v = ValueToLoad();
        v.target_name = qzstring8u(kTargetNames[code]);
        v.ParseTypeNames();
        EXPECT_EQ(v.target, code);
        // Sets the code and a wrong name so UpdateTypeNames must rebuild the name from the code
        // rather than keep it.
        v.target = code;
        v.target_name = qzstring8u("stale");
        v.UpdateTypeNames();
        EXPECT_EQ(v.target_name, qzstring8u(kTargetNames[code]));
    }
    // One past target_buffer, the last target.
    EXPECT_TRUE(GetTextureTargetName(6).empty());
}

TEST(TextureValue, UnknownNamesOnRead)
{
    // A fresh log so the searches below only see messages written by these rows; each expected
    // message quotes its own type name, so rows cannot match each other's lines.
    const std::string log = qztest::UseFreshLogFile("texmodel_names");
    struct row {
        const char* type;
        const char* target;
        int32_t want_type;
        int32_t want_target;
        bool message;
    } rows[] = {
        {"type_rgba_etc2", "target_cube", 18, 0, false},  // unknown target: silent
        {"type_r_16f", "target_3d", 2, 1, true},
        {"type_nonsense", "target_2d", 2, 0, true},
        {"TYPE_RGBA", "TARGET_3D", 2, 0, true},  // names are case-sensitive
    };
    for (const row& r : rows) {
        qztexturevalue v = ValueToLoad("c:/tex/odd.ttx");
        // Non-default starting codes, so the results show ParseTypeNames overwrites both fields:
        // an unknown target falls to 0 and an unknown type to type_rgba (2), not to what was
        // there.
        v.type = 7;
        v.target = 4;
        v.type_name = qzstring8u(r.type);
        v.target_name = qzstring8u(r.target);
        v.ParseTypeNames();
        EXPECT_EQ(v.type, r.want_type) << r.type;
        EXPECT_EQ(v.target, r.want_target) << r.target;
        const std::string expected = std::string("(unknown typename '") + r.type + "' for texture 'c:/tex/odd.ttx')";
        EXPECT_EQ(qztest::ReadText(log).find(expected) != std::string::npos, r.message) << r.type;
        // A type name is readable exactly when reading it logs nothing, so the two checks agree
        // row by row.
        EXPECT_EQ(IsReadableTextureTypeName(r.type), !r.message) << r.type;
    }
    EXPECT_FALSE(IsReadableTextureTypeName(""));
    // Puts the log back so later tests do not write into this test's file.
    LogSetFilePath("qz.log");
}

// type_rgb has no code in the table yet is readable: each 3-byte pixel gains a 255 fourth byte.
// For 12 input bytes that is four pixels, 16 bytes; 5 bytes give one pixel, the trailing two
// dropped. Width and level count stay as set.
TEST(TextureValue, PackedRgbWidensToRgba)
{
    struct row {
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    } rows[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}},
        {{}, {}},
        {{1, 2, 3, 4, 5}, {1, 2, 3, 255}},  // a partial pixel is dropped
    };
    for (const row& r : rows) {
        qztexturevalue v = ValueToLoad();
        v.width = 2;
        v.height = 2;
        v.nummipmap = 1;
        v.type_name = qzstring8u("type_rgb");
        v.data.Append(r.in.data(), r.in.size());
        v.ParseTypeNames();
        EXPECT_EQ(v.type, type_rgba);
        EXPECT_EQ(std::vector<uint8_t>(v.data.Data(), v.data.Data() + v.data.Count()), r.out);
        EXPECT_EQ(v.width, 2);
        EXPECT_EQ(v.nummipmap, 1);
    }
    EXPECT_TRUE(IsReadableTextureTypeName("type_rgb"));
}

// The bytes a level chain of each layout needs: edge blocks cover what is
// left of a level, a non-square chain runs on at 1 pixel wide, and level
// counts or sizes read from a file neither loop for long nor wrap.
TEST(TextureValue, ChainBytesOfEachLayout)
{
    // Worked case: DXT1 at 16 x 16, 8 bytes per 4 x 4 block, gives 16, 4, then one block each at 4
    // x 4, 2 x 2 and 1 x 1: 128 + 32 + 8 + 8 + 8. The RGBA row halves 256 x 64 down to 4 x 1, 2 x
    // 1, 1 x 1, the wide side running on after the short one reaches 1.
    struct row {
        int32_t type;
        // Held as 64-bit so the largest sizes and level counts read from a file fit in a row.
        uint64_t width, height, levels;
        uint64_t bytes;
    } rows[] = {
        {type_rgb_s3tc_dxt1, 16, 16, 5, 128 + 32 + 8 + 8 + 8},
        {type_rgb_s3tc_dxt1, 16, 16, 6, 192},
        {type_rgba_s3tc_dxt5, 16, 4, 5, 64 + 32 + 16 + 16 + 16},
        {type_rgba, 256, 64, 9, 4 * (16384 + 4096 + 1024 + 256 + 64 + 16 + 4 + 2 + 1)},
        {type_r, 12, 1, 1, 12},
        {type_rgb_32f, 3, 3, 2, 12 * (9 + 1)},
        {type_rgb_astc_6x6, 100, 100, 1, 17 * 17 * 16},
        {type_rgba_astc_5x4, 10, 10, 1, 2 * 3 * 16},  // 5 wide, 4 high
        {type_rgba_astc_8x8, 1, 1, 1, 16},
        {type_rgba_etc2, 2, 2, 2, 32},
        {type_rgba_s3tc_dxt5, 1, 1, 4294967295u, uint64_t{4294967295u} * 16},
        {type_rgba_32f, 2147483647, 2147483647, 1, UINT64_MAX},
        {type_rgb_s3tc_dxt1, 16, 16, 0, 0},
        {type_basisu, 16, 16, 5, 0},
        {type_depthmap, 16, 16, 1, 0},
        {kTextureTypeCount, 16, 16, 1, 0},
        {-1, 16, 16, 1, 0},
    };
    for (const row& r : rows) {
        // The trace names the row, since one failing byte count alone does not say which layout
        // produced it.
        SCOPED_TRACE(std::to_string(r.type) + " " + std::to_string(r.width) + "x" + std::to_string(r.height) + " " +
                     std::to_string(r.levels));
        // Rows with zero levels, and types with no fixed block layout here (basisu, depthmap, the
        // count and -1), all give 0. The 2147483647-square 32-bit float row exceeds 64 bits and
        // expects UINT64_MAX instead of a wrapped value.
        EXPECT_EQ(GetTextureChainBytes(GetTextureTypeLayout(r.type), r.width, r.height, r.levels), r.bytes);
    }
}

// The stem runs from after the last separator to the first dot, so a.b.c.ttx gives a; a non-ASCII
// unit comes out as ?, and a path ending in a separator gives an empty stem.
TEST(TextureValue, FileStem)
{
    struct row {
        std::u16string path;
        const char* stem;
    } rows[] = {
        {u"C:\\tex\\a.b.c.ttx", "a"}, {u"C:/tex/Stone.Wall.ttx", "Stone"},
        {u"plainname", "plainname"},  {u"", ""},
        {u"/abc.ttx", "/abc"},  // a separator in the first unit is not looked at
        {u"dir/\u0416x.png", "?x"},   {u"dir/", ""},
    };
    for (const row& r : rows) {
        qztexturevalue v = ValueToLoad();
        v.file_name = qzpath(std::u16string_view(r.path));
        EXPECT_EQ(v.GetFileStem(), qzstring8u(r.stem)) << r.stem;
    }
}

TEST(TextureValue, Constructors)
{
    const qztexturevalue loading(1, 0, 1, 2.5f, true, -3.0f, qzpath("c:/x.ttx"));
    EXPECT_EQ(loading.type, type_rgba);
    EXPECT_EQ(loading.target, target_2d);
    EXPECT_EQ(loading.type_name, qzstring8u("type_rgba"));
    EXPECT_EQ(loading.target_name, qzstring8u("target_2d"));
    EXPECT_EQ(loading.width, 0);
    EXPECT_EQ(loading.depth, 0);
    EXPECT_EQ(loading.anisotropy, 0.0f);
    EXPECT_EQ(loading.uv_scale, 2.5f);
    EXPECT_EQ(loading.load_option, 1);

    vecn<uint8_t> pixels;
    pixels.Resize(8, 3);
    // The making constructor takes the pixel list, leaving the caller's empty. It raises a height
    // and depth of 0 to 1 and resets uv_scale to 1 and load_option to 0 whatever is passed.
    qztexturevalue made(type_rgb_s3tc_dxt1, 16, 0, 1, 0, true, pixels, 5, 16.0f, qzpath("name"));
    EXPECT_TRUE(pixels.IsEmpty());
    EXPECT_EQ(made.data.Count(), 8u);
    EXPECT_EQ(made.height, 1);
    EXPECT_EQ(made.depth, 1);
    EXPECT_EQ(made.uv_scale, 1.0f);
    EXPECT_EQ(made.load_option, 0);
    EXPECT_EQ(made.type_name, qzstring8u("type_rgb_s3tc_dxt1"));
    EXPECT_EQ(made.target_name, qzstring8u("target_2d"));

    made.attachment = std::make_unique<qztexture_attachment>();
    // The move carries data, attachment and names, leaves the source's data and attachment empty,
    // and gives a lock that is free to take.
    qztexturevalue moved(std::move(made));
    EXPECT_EQ(moved.data.Count(), 8u);
    EXPECT_TRUE(made.data.IsEmpty());
    EXPECT_NE(moved.attachment, nullptr);
    EXPECT_EQ(made.attachment, nullptr);
    EXPECT_EQ(moved.type_name, qzstring8u("type_rgb_s3tc_dxt1"));
    EXPECT_EQ(moved.file_name, qzpath("name"));
    EXPECT_EQ(moved.nummipmap, 5);
    EXPECT_TRUE(moved.lock.try_lock());
    moved.lock.unlock();
}

TEST(TextureValue, DescriptorListsTheStoredProperties)
{
    const qzproperty_type& type = qztexturevalue::GetTypeDescriptor();
    EXPECT_EQ(type.TypeId(), qzstringhash("qztexturevalue").value);
    // The descriptor cannot create instances; it lists seven stored properties in order, type and
    // target kept as their names, not as codes.
    EXPECT_EQ(type.CreateInstance(nullptr), nullptr);
    const char* const names[] = {"type", "target", "width", "height", "depth", "nummipmap", "data"};
    const char* const kinds[] = {"string8u", "string8u", "int32", "int32", "int32", "int32", "list_uint8"};
    ASSERT_EQ(type.Properties().Count(), 7u);
    for (uint64_t i = 0; i < 7; ++i) {
        EXPECT_EQ(type.Properties()[i]->Name().View(), names[i]);
        EXPECT_EQ(type.Properties()[i]->TypeName(), qzstring8u(kinds[i]));
    }
}

}  // namespace
