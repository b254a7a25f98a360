// Reading and writing single attributes of a patch's interleaved vertices,
// changing the layout of a whole patch, and the cached vertex format.
#include "geometry/qzxgl_model.h"
#include "geometry/qzxgl_validate.h"

#include <cstdint>

namespace {

// Index of the first of `components` floats of attribute data at float
// `offset` of `vertex`, or -1 when any of them lies outside the list.
int64_t FloatIndex(const qzxglpatch& patch, uint32_t vertex, int64_t offset, int64_t components)
{
    // A layout size below one means there are no vertices to address, and a negative offset means
    // the attribute is absent; both give -1.
    if (patch.vf_size < 1 || offset < 0)
        return -1;
    // The sum is taken in 64 bits so that a large vertex index cannot overflow. For example,
    // vertex 2 with vf_size 7 and offset 3 gives float 17; reading 3 components then needs at
    // least 20 floats in the list.
    const int64_t first = static_cast<int64_t>(vertex) * patch.vf_size + offset;
    if (first + components > static_cast<int64_t>(patch.vertices.Count()))
        return -1;
    return first;
}

// Writes as many components of `values` as the attribute holds. An absent attribute or a vertex
// outside the list leaves the patch unchanged.
void WriteAttribute(qzxglpatch& patch, uint8_t attribute, uint32_t vertex, const qzvector4f& values)
{
    const int32_t offset = patch.vertex_attrib_offset[attribute];
    int32_t size = patch.vertex_attrib_size[attribute];
    if (offset < 0 || size < 1)
        return;
    // `values` carries only four components, so any larger size is written as four.
    if (size > 4)
        size = 4;
    const int64_t first = FloatIndex(patch, vertex, offset, size);
    if (first < 0)
        return;
    const float v[4] = {values.x, values.y, values.z, values.w};
    for (int32_t c = 0; c < size; ++c)
        patch.vertices[static_cast<uint64_t>(first + c)] = v[c];
}

// Layout operations work only on patches every later step can trust.
bool CanChangeLayout(const qzxglpatch& patch)
{
    // ValidatePatch returning nullptr is taken as no error found.
    return !IsPatchEmpty(patch) && ValidatePatch(patch) == nullptr;
}

}  // namespace

// Byte size of one element from its type code and component count. Type 7 is a fixed four bytes
// whatever the count. An unknown type gives 0 and adds nothing to the stride.
uint32_t qzxglvertex_format::ElementBytes(uint8_t type, uint8_t components)
{
    switch (type) {
        case 0:
            return components;
        case 1:
        case 2:
        case 3:
        case 4:
        case 6:
            return 2u * components;
        case 5:
            return 4u * components;
        case 7:
            return 4;
        default:
            return 0;
    }
}

// Recomputes stride, mask and packed from the element words. Each word holds the attribute in bits
// 0-7, the type in bits 8-15 and the component count in bits 16-23; this pass writes each
// element's byte offset into bits 24-31. Offsets run in element order, so an element of 12 bytes
// at offset 0 puts the next one at 12.
void qzxglvertex_format::UpdateLayout()
{
    stride = 0;
    mask = 0;
    packed = 0;
    uint8_t offset = 0;  // one byte, as the element word stores it
    // Never reads past the elements array, even when element_count is larger.
    const uint64_t n = element_count < kVertexAttributeCount ? element_count : kVertexAttributeCount;
    for (uint64_t k = 0; k < n; ++k) {
        uint32_t& element = elements[k];
        const uint8_t attribute = static_cast<uint8_t>(element);
        const uint8_t type = static_cast<uint8_t>(element >> 8);
        const uint8_t components = static_cast<uint8_t>(element >> 16);
        element = (element & 0x00FFFFFFu) | (static_cast<uint32_t>(offset) << 24);
        const uint32_t bytes = ElementBytes(type, components);
        stride += bytes;
        // An attribute number outside the table still adds to the stride and offsets, but it gets
        // no mask bit or packed byte.
        if (attribute < kVertexAttributeCount) {
            mask |= 1u << attribute;
            // Each known attribute owns the byte at bit 8 * attribute of packed, holding
            // components * 16 + offset.
            packed |= (static_cast<uint64_t>(components) * 16 + offset) << (8 * attribute);
        }
        offset = static_cast<uint8_t>(offset + bytes);
    }
}

// A zero stride marks the cache as empty for GetVertexFormat. The element words are left as they
// are.
void qzxglvertex_format::Reset()
{
    stride = 0;
    mask = 0;
    packed = 0;
    element_count = 0;
}

uint64_t qzxglpatch::GetVertexCount() const
{
    // Integer division: floats left over after the last whole vertex are not counted.
    return vf_size < 1 ? 0 : vertices.Count() / static_cast<uint64_t>(vf_size);
}

bool qzxglpatch::HasAttribute(uint8_t attribute) const
{
    return attribute < kVertexAttributeCount && vertex_attrib_offset[attribute] >= 0 &&
           vertex_attrib_size[attribute] >= 1;
}

qzvector3f qzxglpatch::GetCoord(uint32_t vertex) const
{
    // An absent coordinate has a negative offset, so FloatIndex fails and a default vector comes
    // back.
    const int64_t first = FloatIndex(*this, vertex, vertex_attrib_offset[kAttributeCoord], 3);
    if (first < 0)
        return qzvector3f();
    const float* v = vertices.Data() + first;
    return qzvector3f(v[0], v[1], v[2]);
}

qzvector4f qzxglpatch::GetColor(uint32_t vertex) const
{
    const int32_t offset = vertex_attrib_offset[kAttributeColor];
    if (offset < 0)
        return qzvector4f(0, 0, 0, 1);
    const int32_t size = vertex_attrib_size[kAttributeColor];
    // Sizes 1 to 3 are read as given; any other size reads four floats. Unread components stay 0,
    // so a three-float colour comes back with w 0, while an absent colour gives w 1.
    const int32_t read = size >= 1 && size <= 3 ? size : 4;
    float c[4] = {0, 0, 0, 0};
    const int64_t first = FloatIndex(*this, vertex, offset, read);
    if (first >= 0) {
        for (int32_t k = 0; k < read; ++k)
            c[k] = vertices[static_cast<uint64_t>(first + k)];
    }
    return qzvector4f(c[0], c[1], c[2], c[3]);
}

void qzxglpatch::SetTexcoord1(uint32_t vertex, const qzvector4f& values)
{
    WriteAttribute(*this, kAttributeTexcoord1, vertex, values);
}

void qzxglpatch::SetWeights(uint32_t vertex, const qzvector4f& values)
{
    WriteAttribute(*this, kAttributeWeights, vertex, values);
}

bool qzxglpatch::AddAttribute(uint8_t attribute, uint8_t components)
{
    if (attribute >= kVertexAttributeCount || HasAttribute(attribute) || !CanChangeLayout(*this))
        return false;
    // The vertex size stays an int32.
    if (vf_size > INT32_MAX - 4)
        return false;
    // A count outside 1 to 4 records the attribute with size 0 and adds no floats, so HasAttribute
    // stays false for it.
    const uint32_t added = components >= 1 && components <= 4 ? components : 0;
    const uint64_t old_size = static_cast<uint64_t>(vf_size);
    const uint64_t count = GetVertexCount();
    if (added != 0) {
        vecn<float> grown;
        // For example, 10 vertices of 5 floats with 3 added reserve 80 floats, and the new
        // attribute lands at offset 5 of each vertex.
        grown.Reserve((old_size + added) * count);
        const float* source = vertices.Data();
        for (uint64_t v = 0; v < count; ++v) {
            grown.Append(source + v * old_size, old_size);
            for (uint32_t c = 0; c < added; ++c)
                grown.Push(0.0f);
        }
        vertices = static_cast<vecn<float>&&>(grown);
    }
    vertex_attrib_offset[attribute] = vf_size;
    vertex_attrib_size[attribute] = static_cast<int32_t>(added);
    vf_size += static_cast<int32_t>(added);
    // Clearing the cache first makes GetVertexFormat rebuild it for the new layout.
    vertex_format.Reset();
    GetVertexFormat();
    return true;
}

bool qzxglpatch::RemoveColor()
{
    const int32_t offset = vertex_attrib_offset[kAttributeColor];
    const int32_t size = vertex_attrib_size[kAttributeColor];
    if (offset < 0 || size < 1 || !CanChangeLayout(*this))
        return false;
    // Cutting floats another attribute also reads would leave that attribute
    // reaching past the shortened vertex.
    for (uint8_t i = 0; i < kVertexAttributeCount; ++i) {
        if (i == kAttributeColor || !HasAttribute(i))
            continue;
        const int64_t other = vertex_attrib_offset[i];
        // Half-open ranges [offset, offset + size) overlap when each one starts before the other
        // ends.
        if (other < static_cast<int64_t>(offset) + size && offset < other + vertex_attrib_size[i])
            return false;
    }
    // A valid patch holds the colour inside each vertex (offset + size <=
    // vf_size, size 1 to 4).
    const uint64_t p = static_cast<uint64_t>(offset);
    const uint64_t s = static_cast<uint64_t>(size);
    const uint64_t old_size = static_cast<uint64_t>(vf_size);
    const uint64_t count = GetVertexCount();
    vecn<float> shrunk;
    // For example, with colour at offset 3, size 4 and vf_size 10, each vertex keeps floats 0-2
    // and 7-9, and the new vertex size is 6.
    shrunk.Reserve((old_size - s) * count);
    const float* source = vertices.Data();
    for (uint64_t v = 0; v < count; ++v) {
        const float* vertex = source + v * old_size;
        shrunk.Append(vertex, p);
        shrunk.Append(vertex + p + s, old_size - p - s);
    }
    vertices = static_cast<vecn<float>&&>(shrunk);
    // Only offsets past the colour move back by its size. Absent attributes at -1 and the colour
    // itself are not shifted; the colour is then cleared below.
    for (int32_t& other : vertex_attrib_offset) {
        if (other > offset)
            other -= size;
    }
    vertex_attrib_offset[kAttributeColor] = -1;
    vertex_attrib_size[kAttributeColor] = 0;
    vf_size -= size;
    vertex_format.Reset();
    GetVertexFormat();
    return true;
}

const qzxglvertex_format& qzxglpatch::GetVertexFormat()
{
    // A format with no elements keeps stride 0 and is rebuilt on every call.
    if (vertex_format.stride != 0)
        return vertex_format;
    vertex_format.Reset();
    struct note {
        int32_t offset;
        int32_t size;
        uint8_t attribute;
    };
    vecn<note> notes;
    for (uint8_t i = 0; i < kVertexAttributeCount; ++i) {
        if (HasAttribute(i))
            notes.Push(note{vertex_attrib_offset[i], vertex_attrib_size[i], i});
    }
    if (notes.Count() > 1) {
        // Sorting by float offset puts the elements in memory order, which UpdateLayout relies on
        // when it sums byte offsets.
        QuickSort(0, static_cast<int64_t>(notes.Count()) - 1, notes, [](const note& a, const note& b) {
            return a.offset < b.offset ? -1 : (a.offset > b.offset ? 1 : 0);
        });
    }
    for (const note& n : notes) {
        if (vertex_format.element_count >= kVertexAttributeCount)
            break;
        // Bits 24-31 are left at zero here; UpdateLayout fills them with the byte offset.
        vertex_format.elements[vertex_format.element_count++] =
            static_cast<uint32_t>(n.attribute) | (static_cast<uint32_t>(kElementTypeFloat32) << 8) |
            (static_cast<uint32_t>(static_cast<uint8_t>(n.size)) << 16);
    }
    vertex_format.UpdateLayout();
    return vertex_format;
}
