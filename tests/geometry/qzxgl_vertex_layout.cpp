// Patch vertex layout: the vertex format, attribute accessors, adding an
// attribute and removing the colour.
#include <gtest/gtest.h>

#include "geometry/qzxgl_model.h"
#include "geometry/qzxgl_validate.h"
#include "tests/geometry/geometry_support.h"

using namespace qzgeotest;

namespace {

// For each worked layout, checks every field of the built vertex format against literal
// expectations. In each row the stride is 4 bytes per float of the present attributes: 8 floats
// give 32, and the gap row's 5 counted floats give 20.
TEST(XglVertexLayout, FormatOfTheWorkedLayouts)
{
    // Expected values for one layout. The elements array holds up to three entries, but only the
    // first element_count are compared.
    struct row {
        const char* name;
        qzxglpatch patch;
        uint64_t element_count;
        uint32_t elements[3];
        uint32_t stride, mask;
        uint64_t packed;
    };
    row rows[] = {
        {"coord normal texcoord0",
         MakePatch(8, {{kAttributeCoord, 0, 3}, {kAttributeNormal, 3, 3}, {kAttributeTexcoord0, 6, 2}}, 2),
         3,
         {0x00030500, 0x0C030501, 0x18020504},
         32,
         0x13,
         0x3800003C30},
        // The float between coord and texcoord0 is not counted.
        {"gap",
         MakePatch(7, {{kAttributeCoord, 0, 3}, {kAttributeTexcoord0, 5, 2}}, 2),
         2,
         {0x00030500, 0x0C020504},
         20,
         0x11,
         0x2C00000030},
        // Sorted by offset: texcoord0 first.
        {"texcoord first",
         MakePatch(5, {{kAttributeTexcoord0, 0, 2}, {kAttributeCoord, 2, 3}}, 2),
         2,
         {0x00020504, 0x08030500},
         20,
         0x11,
         0x2000000038},
        // Offset >= 0 with size 0 is absent and stays out of the format.
        {"size 0 absent",
         MakePatch(3, {{kAttributeCoord, 0, 3}, {kAttributeNormal, 1, 0}}, 1),
         1,
         {0x00030500},
         12,
         0x01,
         0x30},
    };
    for (row& r : rows) {
        // GetVertexFormat returns a reference to a format the patch builds from its layout.
        const qzxglvertex_format& f = r.patch.GetVertexFormat();
        EXPECT_EQ(f.element_count, r.element_count) << r.name;
        for (uint64_t k = 0; k < r.element_count; ++k)
            EXPECT_EQ(f.elements[k], r.elements[k]) << r.name << " " << k;
        EXPECT_EQ(f.stride, r.stride) << r.name;
        EXPECT_EQ(f.mask, r.mask) << r.name;
        EXPECT_EQ(f.packed, r.packed) << r.name;
    }
    // Size 0 also makes HasAttribute false, matching the format leaving it out.
    EXPECT_FALSE(rows[3].patch.HasAttribute(kAttributeNormal));
}

TEST(XglVertexLayout, FormatIsCachedUntilTheLayoutChanges)
{
    // MakePatch takes the vertex size, each attribute's offset and size, and the vertex count.
    // Vertex v holds the floats 100·v + k.
    qzxglpatch p = MakePatch(3, {{kAttributeCoord, 0, 3}}, 2);
    // Three floats of position give a stride of 3 × 4 = 12 bytes.
    EXPECT_EQ(p.GetVertexFormat().stride, 12u);
    // A layout written behind the cache's back is not seen...
    p.vertex_attrib_size[kAttributeCoord] = 2;
    EXPECT_EQ(p.GetVertexFormat().stride, 12u);
    // ...until a layout operation empties and rebuilds it.
    p.vertex_attrib_size[kAttributeCoord] = 3;
    ASSERT_TRUE(p.AddAttribute(kAttributeWeights, 4));
    // Position 3 plus weights 4 is 7 floats, so 7 × 4 = 28 bytes.
    EXPECT_EQ(p.GetVertexFormat().stride, 28u);
    EXPECT_EQ(p.GetVertexFormat().mask, 0x09u);
    EXPECT_EQ(p.GetVertexFormat().elements[1], 0x0C040503u);
}

TEST(XglVertexLayout, AddAttributeAppendsZerosToEveryVertex)
{
    qzxglpatch p = MakePatch(6, {{kAttributeCoord, 0, 3}, {kAttributeNormal, 3, 3}}, 4);
    // The new attribute goes at the old vertex size, offset 6, and the vertex size grows from 6 to
    // 8.
    ASSERT_TRUE(p.AddAttribute(kAttributeTexcoord1, 2));
    EXPECT_EQ(p.vf_size, 8);
    EXPECT_EQ(p.vertex_attrib_offset[kAttributeTexcoord1], 6);
    EXPECT_EQ(p.vertex_attrib_size[kAttributeTexcoord1], 2);
    // Four vertices of 8 floats each make 32 floats.
    ASSERT_EQ(p.vertices.Count(), 32u);
    for (uint32_t v = 0; v < 4; ++v) {
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(p.vertices[v * 8 + k], static_cast<float>(100 * v + k));
        EXPECT_EQ(p.vertices[v * 8 + 6], 0.0f);
        EXPECT_EQ(p.vertices[v * 8 + 7], 0.0f);
    }
    EXPECT_EQ(p.GetVertexFormat().stride, 32u);

    // Present already: nothing changes.
    EXPECT_FALSE(p.AddAttribute(kAttributeTexcoord1, 2));
    EXPECT_EQ(p.vf_size, 8);
    EXPECT_EQ(p.vertices.Count(), 32u);

    // A count outside 1-4 records the attribute with size 0 and adds nothing.
    ASSERT_TRUE(p.AddAttribute(kAttributeWeights, 5));
    EXPECT_EQ(p.vertex_attrib_offset[kAttributeWeights], 8);
    EXPECT_EQ(p.vertex_attrib_size[kAttributeWeights], 0);
    EXPECT_EQ(p.vf_size, 8);
    EXPECT_FALSE(p.HasAttribute(kAttributeWeights));
}

TEST(XglVertexLayout, RemoveColorClosesTheGap)
{
    // Colour takes floats 3 to 6 and texcoord0 takes 7 to 8, in a 9-float vertex.
    qzxglpatch p = MakePatch(9, {{kAttributeCoord, 0, 3}, {kAttributeColor, 3, 4}, {kAttributeTexcoord0, 7, 2}}, 3);
    ASSERT_TRUE(p.RemoveColor());
    // Removing the 4 colour floats leaves 9 − 4 = 5 per vertex.
    EXPECT_EQ(p.vf_size, 5);
    EXPECT_EQ(p.vertex_attrib_offset[kAttributeColor], -1);
    EXPECT_EQ(p.vertex_attrib_size[kAttributeColor], 0);
    EXPECT_EQ(p.vertex_attrib_offset[kAttributeTexcoord0], 3);
    EXPECT_EQ(p.vertex_attrib_offset[kAttributeCoord], 0);
    ASSERT_EQ(p.vertices.Count(), 15u);
    for (uint32_t v = 0; v < 3; ++v) {
        const float base = static_cast<float>(100 * v);
        // Floats 0 to 2 (position) and 7 to 8 (texcoord0) of each original vertex, packed
        // together.
        const float expected[5] = {base, base + 1, base + 2, base + 7, base + 8};
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(p.vertices[v * 5 + k], expected[k]) << v << " " << k;
    }
    EXPECT_EQ(p.GetVertexFormat().stride, 20u);
    // The colour is now absent, so a second removal returns false.
    EXPECT_FALSE(p.RemoveColor());
}

// Empty and invalid patches are left untouched by the layout operations.
TEST(XglVertexLayout, LayoutOperationsPassOverEmptyAndInvalidPatches)
{
    qzxglpatch empty;
    EXPECT_FALSE(empty.AddAttribute(kAttributeTexcoord1, 2));
    EXPECT_EQ(empty.vf_size, 0);
    EXPECT_EQ(empty.vertex_attrib_offset[kAttributeTexcoord1], -1);

    // Both position and colour start at offset 0, and the vertex size is then forced to 0.
    qzxglpatch no_size = MakePatch(3, {{kAttributeCoord, 0, 3}, {kAttributeColor, 0, 3}}, 2);
    no_size.vf_size = 0;
    EXPECT_FALSE(no_size.AddAttribute(kAttributeTexcoord1, 2));
    EXPECT_FALSE(no_size.RemoveColor());
    EXPECT_EQ(no_size.vertices.Count(), 6u);

    qzxglpatch bad_index = TrianglePatch();
    bad_index.vertex_attrib_offset[kAttributeColor] = 0;
    bad_index.vertex_attrib_size[kAttributeColor] = 3;
    // Index 3 is out of range for the triangle's 3 vertices, which makes the patch invalid.
    bad_index.index_list[2] = 3;
    EXPECT_FALSE(bad_index.RemoveColor());
    EXPECT_FALSE(bad_index.AddAttribute(kAttributeWeights, 1));
    EXPECT_EQ(bad_index.vf_size, 3);

    // A colour sharing floats with the position: removing it would cut the
    // position short.
    qzxglpatch shared = MakePatch(4, {{kAttributeCoord, 0, 3}, {kAttributeColor, 1, 3}}, 2);
    EXPECT_FALSE(shared.RemoveColor());
    EXPECT_EQ(shared.vf_size, 4);
    EXPECT_EQ(shared.vertices.Count(), 8u);

    // A colour placed with a negative size: nothing to remove, and nothing
    // read outside the vertices, whether or not the patch check is asked.
    for (const int32_t offset : {0, 3}) {
        qzxglpatch negative = MakePatch(4, {{kAttributeCoord, 0, 3}}, 2);
        negative.vertex_attrib_offset[kAttributeColor] = offset;
        negative.vertex_attrib_size[kAttributeColor] = -1;
        EXPECT_FALSE(negative.RemoveColor()) << offset;
        EXPECT_EQ(negative.vf_size, 4);
        EXPECT_EQ(negative.vertices.Count(), 8u);
        EXPECT_EQ(negative.vertex_attrib_offset[kAttributeColor], offset);
    }

    // No vertex yet, but a vertex size at the top of int32.
    qzxglpatch wide = MakePatch(3, {{kAttributeCoord, 0, 3}}, 1);
    // ValidatePatch accepts this vertex size, yet AddAttribute still returns false and leaves the
    // size as it was.
    wide.vf_size = INT32_MAX - 2;
    ASSERT_EQ(ValidatePatch(wide), nullptr);
    EXPECT_FALSE(wide.AddAttribute(kAttributeTexcoord1, 2));
    EXPECT_EQ(wide.vf_size, INT32_MAX - 2);
}

TEST(XglVertexLayout, ColorAndCoordAccessors)
{
    struct row {
        int32_t size;
        qzvector4f expected;
    } rows[] = {
        {1, {103, 0, 0, 0}},
        {2, {103, 104, 0, 0}},
        {3, {103, 104, 105, 0}},
        {4, {103, 104, 105, 106}},
    };
    for (const row& r : rows) {
        // Colour sits at offset 3 of vertex 1, so its floats read 103 onward. Components past the
        // attribute's size read 0.
        const qzxglpatch p = MakePatch(7, {{kAttributeCoord, 0, 3}, {kAttributeColor, 3, r.size}}, 2);
        EXPECT_EQ(p.GetColor(1), r.expected) << r.size;
    }
    const qzxglpatch plain = MakePatch(3, {{kAttributeCoord, 0, 3}}, 2);
    // A patch without colour reads as (0, 0, 0, 1).
    EXPECT_EQ(plain.GetColor(1), qzvector4f(0, 0, 0, 1));
    EXPECT_EQ(plain.GetCoord(1), qzvector3f(100, 101, 102));
    // A vertex past the list reads zero instead of memory behind it.
    EXPECT_EQ(plain.GetCoord(2), qzvector3f(0, 0, 0));
}

TEST(XglVertexLayout, SettersWriteOnlyTheAttributesComponents)
{
    qzxglpatch p = MakePatch(8, {{kAttributeCoord, 0, 3}, {kAttributeWeights, 3, 3}, {kAttributeTexcoord1, 6, 2}}, 2);
    // Weights has only 3 floats, so the fourth component, 4, is not written anywhere.
    p.SetWeights(1, qzvector4f(1, 2, 3, 4));
    p.SetTexcoord1(1, qzvector4f(5, 6, 7, 8));
    const float expected[8] = {100, 101, 102, 1, 2, 3, 5, 6};
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(p.vertices[8 + k], expected[k]) << k;
    // Float 3 of vertex 0 keeps its built value, 0 · 100 + 3.
    EXPECT_EQ(p.vertices[3], 3.0f);  // vertex 0 untouched

    qzxglpatch none = MakePatch(3, {{kAttributeCoord, 0, 3}}, 1);
    // Neither attribute is present, so both setters write nothing. The 3 floats keep their values,
    // and the last one is still 2.
    none.SetTexcoord1(0, qzvector4f(5, 6, 7, 8));
    none.SetWeights(0, qzvector4f(5, 6, 7, 8));
    EXPECT_EQ(none.vertices.Count(), 3u);
    EXPECT_EQ(none.vertices[2], 2.0f);
}

}  // namespace
