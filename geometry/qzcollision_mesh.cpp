// Collision mesh from patches, and the welding of triangle soups into a
// mesh. The two hash containers here only speed up lookups; the output is
// defined by the input order alone.
#include "geometry/qzcollision_mesh.h"

#include <cmath>
#include <cstring>

#include "base/qzlog.h"
#include "base/qzlog_tags.h"
#include "geometry/qzcompound_hash.h"
#include "geometry/qzxgl_validate.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kStripRestart = 0xFFFFFFFFu;

// Bits of a component with -0 as +0.
uint32_t PositionBits(float f)
{
    uint32_t bits = 0;
    if (f != 0.0f)
        std::memcpy(&bits, &f, sizeof(bits));
    return bits;
}

uint64_t Mix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

uint64_t HashTriple(uint32_t a, uint32_t b, uint32_t c)
{
    return Mix((static_cast<uint64_t>(a) << 32 | b) ^ Mix(c + 0x9e3779b97f4a7c15ull));
}

uint64_t TableCapacity(uint64_t entries)
{
    uint64_t capacity = 16;
    while (capacity < 2 * entries)
        capacity *= 2;
    return capacity;
}

// Open-addressed table of uint32 triples with a value each: the set of
// triangles (value unused) and the map of positions (the bit patterns, value
// the point index). Sized once for its largest possible content.
class triple_table {
 public:
    explicit triple_table(uint64_t max_entries)
    {
        const uint64_t capacity = TableCapacity(max_entries);
        mask_ = capacity - 1;
        slots_.Assign(capacity, slot{0, 0, 0, kNone});
    }

    // The value stored under (a, b, c), or kNone after inserting `value`
    // there.
    uint32_t FindOrInsert(uint32_t a, uint32_t b, uint32_t c, uint32_t value)
    {
        for (uint64_t i = HashTriple(a, b, c) & mask_;; i = (i + 1) & mask_) {
            slot& s = slots_[i];
            if (s.value == kNone) {
                s = slot{a, b, c, value};
                return kNone;
            }
            if (s.a == a && s.b == b && s.c == c)
                return s.value;
        }
    }

 private:
    struct slot {
        uint32_t a, b, c, value;
    };
    vecn<slot> slots_;
    uint64_t mask_ = 0;
};

bool Contributes(const qzxglpatch& patch)
{
    if (IsPatchEmpty(patch) || ValidatePatch(patch) != nullptr || patch.GetVertexCount() == 0)
        return false;
    return !patch.index_list.IsEmpty() || !patch.strip_index_list.IsEmpty();
}

// Triangles a checked patch appends at most.
uint64_t TriangleIndexBound(const qzxglpatch& patch)
{
    if (!patch.index_list.IsEmpty())
        return 3 * static_cast<uint64_t>(patch.num_faces);
    const uint64_t n = patch.strip_index_list.Count();
    return n < 3 ? 0 : 3 * (n - 2);
}

void AppendCheckedTriangles(const qzxglpatch& patch, vecn<uint32_t>& triangles, uint32_t offset)
{
    if (!patch.index_list.IsEmpty()) {
        const uint64_t used = 3 * static_cast<uint64_t>(patch.num_faces);
        triangles.ReserveAtLeast(triangles.Count() + used);
        for (uint64_t i = 0; i < used; ++i)
            triangles.Push(patch.index_list[i] + offset);
        return;
    }
    const vecn<uint32_t>& s = patch.strip_index_list;
    bool odd = false;
    for (uint64_t i = 0; i + 2 < s.Count(); ++i) {
        const uint32_t a = s[i], b = s[i + 1], c = s[i + 2];
        if (a == kStripRestart || b == kStripRestart || c == kStripRestart) {
            odd = false;
            continue;
        }
        if (a != b && b != c && a != c) {
            const uint32_t t[3] = {odd ? c : a, b, odd ? a : c};
            for (uint32_t k : t)
                triangles.Push(k + offset);
        }
        odd = !odd;
    }
}

}  // namespace

uint64_t HashPosition3f(const qzvector3f& position)
{
    return HashThreeValues(PositionBits(position.x), PositionBits(position.y), PositionBits(position.z));
}

void WeldMeshTriangles(const vecn<qzvector3f>& positions, const vecn<uint32_t>& triangles, qzxglmesh& mesh)
{
    const uint64_t position_count = positions.Count();
    const uint64_t whole = triangles.Count() - triangles.Count() % 3;
    mesh.point_list.ReserveAtLeast(position_count);
    mesh.face_indices_list.ReserveAtLeast(whole);
    triple_table seen(whole / 3);
    triple_table points(position_count);
    vecn<uint32_t> point_of;  // by position index
    point_of.Assign(position_count, kNone);
    for (uint64_t t = 0; t < whole; t += 3) {
        const uint32_t corner[3] = {triangles[t], triangles[t + 1], triangles[t + 2]};
        if (corner[0] >= position_count || corner[1] >= position_count || corner[2] >= position_count)
            continue;
        if (corner[0] == corner[1] || corner[1] == corner[2] || corner[0] == corner[2])
            continue;
        // The same triangle with the same winding starts at its smallest index.
        int first = 0;
        if (corner[1] < corner[first])
            first = 1;
        if (corner[2] < corner[first])
            first = 2;
        if (seen.FindOrInsert(corner[first], corner[(first + 1) % 3], corner[(first + 2) % 3], 0) != kNone)
            continue;
        uint32_t point[3];
        for (int k = 0; k < 3; ++k) {
            // An index met before has its point already; NaN positions match
            // nothing, not even themselves, and are never remembered.
            uint32_t found = point_of[corner[k]];
            if (found != kNone) {
                point[k] = found;
                continue;
            }
            const qzvector3f& p = positions[corner[k]];
            const uint32_t next = static_cast<uint32_t>(mesh.point_list.Count());
            const bool comparable = !std::isnan(p.x) && !std::isnan(p.y) && !std::isnan(p.z);
            if (comparable)
                found = points.FindOrInsert(PositionBits(p.x), PositionBits(p.y), PositionBits(p.z), next);
            if (found == kNone) {
                mesh.point_list.Push(p);
                found = next;
            }
            if (comparable)
                point_of[corner[k]] = found;
            point[k] = found;
        }
        if (point[0] == point[1] || point[1] == point[2] || point[0] == point[2])
            continue;
        mesh.face_indices_list.Append(point, 3);
    }
}

void qzxglpatch::AppendTriangles(vecn<uint32_t>& triangles, uint32_t offset) const
{
    if (ValidatePatch(*this) != nullptr)
        return;
    AppendCheckedTriangles(*this, triangles, offset);
}

qzxglmesh qzxglgeometry::CreateMeshFromPatches() const
{
    qzxglmesh mesh;
    if (patch_list.IsEmpty())
        return mesh;
    uint64_t position_total = 0;
    uint64_t index_total = 0;
    for (const qzxglpatch& patch : patch_list) {
        if (Contributes(patch)) {
            position_total += patch.GetVertexCount();
            index_total += TriangleIndexBound(patch);
        }
    }
    vecn<qzvector3f> positions;
    vecn<uint32_t> triangles;
    positions.Reserve(position_total);
    triangles.Reserve(index_total);
    bool any = false;
    for (const qzxglpatch& patch : patch_list) {
        if (!Contributes(patch))
            continue;
        const uint64_t count = patch.GetVertexCount();
        const uint64_t offset = positions.Count();
        // Indices of the mesh are 32-bit; a patch that would not fit is left out.
        if (offset + count > kNone)
            continue;
        const uint64_t stride = static_cast<uint64_t>(patch.vf_size);
        const float* f = patch.vertices.Data() + patch.vertex_attrib_offset[kAttributeCoord];
        for (uint64_t v = 0; v < count; ++v, f += stride)
            positions.Push(qzvector3f(f[0], f[1], f[2]));
        AppendCheckedTriangles(patch, triangles, static_cast<uint32_t>(offset));
        any = true;
    }
    if (!any) {
        LogMessage(true, kTagModel, qzhashedname("(error creating mesh from patch list for '%s')\n"),
                   qzlogargs().AddString(name));
        return mesh;
    }
    WeldMeshTriangles(positions, triangles, mesh);
    return mesh;
}
