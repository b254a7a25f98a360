// Collision mesh simplification by edge collapse. The selection, the plain
// form of which scans every vertex per collapse, takes the lowest (cost,
// creation index) from a heap whose outdated entries are skipped; removals
// clear flags instead of shifting lists; the output marks emitted
// triangles. The per-vertex neighbour and face lists keep their order and
// operations exactly, since their order decides targets, ties and output.
#include "geometry/qzcollision_simplify.h"

#include <cmath>
#include <queue>
#include <vector>

#include "base/qzlog.h"
#include "base/qzlog_tags.h"
#include "geometry/qzcollision_mesh.h"

namespace {

// Below this length UpdateNormal keeps the unnormalised vector, and EvaluateCollapse uses (0, 0,
// 1) when the length is not above it, so degenerate faces never divide by a near-zero length.
constexpr double kTinyNormal = 2.220446049250313e-16;  // 2^-52

qzvector3d Sub(const qzvector3d& a, const qzvector3d& b)
{
    return qzvector3d(a.x - b.x, a.y - b.y, a.z - b.z);
}

qzvector3d Cross(const qzvector3d& a, const qzvector3d& b)
{
    return qzvector3d(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

double Dot(const qzvector3d& a, const qzvector3d& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

double Length(const qzvector3d& a)
{
    return std::sqrt(Dot(a, a));
}

// (c1 - c0) x (c2 - c1): twice the area, along the normal.
qzvector3d AreaNormal(const qzvector3d& c0, const qzvector3d& c1, const qzvector3d& c2)
{
    // The sign follows the corner order: swapping two corners reverses the vector, and its length
    // is twice the triangle's area, e.g. corners (0,0,0), (1,0,0), (1,1,0) give (0, 0, 1).
    return Cross(Sub(c1, c0), Sub(c2, c1));
}

template <typename List>
bool Contains(const List& list, uint32_t value)
{
    for (uint32_t v : list) {
        if (v == value)
            return true;
    }
    return false;
}

// Removes the first occurrence, keeping the order of the rest.
template <typename List>
void RemoveValue(List& list, uint32_t value)
{
    const uint64_t n = list.Count();
    for (uint64_t i = 0; i < n; ++i) {
        if (list[i] != value)
            continue;
        for (uint64_t k = i + 1; k < n; ++k)
            list[k - 1] = list[k];
        list.RemoveLast();
        return;
    }
}

template <typename List>
void RemoveIndex(List& list, uint64_t i)
{
    const uint64_t n = list.Count();
    for (uint64_t k = i + 1; k < n; ++k)
        list[k - 1] = list[k];
    list.RemoveLast();
}

// A vertex whose cost is not below kCollapseCostCeiling is never pushed on the heap, so
// SimplifyCollisionMesh never collapses it.
bool IsSelectable(double cost)
{
    return cost < kCollapseCostCeiling;  // false for NaN
}

// `version` is compared with the per-vertex counter in SimplifyCollisionMesh; an entry whose
// version is older was made before the vertex's target was last recomputed and is discarded.
struct heap_entry {
    double cost;
    uint32_t vertex;
    uint32_t version;
    // The heap's top is the lowest cost, then the earliest vertex.
    bool operator>(const heap_entry& o) const { return cost > o.cost || (cost == o.cost && vertex > o.vertex); }
};

}  // namespace

// Points become float64 vertices with id equal to their index. Faces that are out of range or
// degenerate are skipped, so a triangle's index can be lower than its face-list position / 3.
// Targets are chosen only after every face and neighbour link exists, because EvaluateCollapse
// reads all faces and their normals.
qzcollapse_mesh::qzcollapse_mesh(const qzxglmesh& mesh)
{
    const uint64_t points = mesh.point_list.Count();
    vertices.Resize(points);
    for (uint64_t i = 0; i < points; ++i) {
        const qzvector3f& p = mesh.point_list[i];
        vertices[i].position = qzvector3d(p.x, p.y, p.z);
        vertices[i].id = static_cast<int32_t>(i);
    }
    const vecn<uint32_t>& f = mesh.face_indices_list;
    triangles.Reserve(f.Count() / 3);
    for (uint64_t t = 0; t + 3 <= f.Count(); t += 3) {
        const uint32_t c[3] = {f[t], f[t + 1], f[t + 2]};
        if (c[0] >= points || c[1] >= points || c[2] >= points || c[0] == c[1] || c[1] == c[2] || c[0] == c[2])
            continue;
        const uint32_t index = static_cast<uint32_t>(triangles.Count());
        qzcollapse_triangle& tri = triangles.Emplace();
        for (int k = 0; k < 3; ++k)
            tri.vertex[k] = c[k];
        UpdateNormal(index);
        for (int k = 0; k < 3; ++k)
            vertices[c[k]].faces.Push(index);
        // Neighbours are added in face order, once each; this order later decides which neighbour
        // wins a cost tie.
        for (int k = 0; k < 3; ++k) {
            for (int j = 0; j < 3; ++j) {
                if (j != k)
                    AddNeighbor(c[k], c[j]);
            }
        }
    }
    for (uint64_t i = 0; i < points; ++i)
        SelectCollapseTarget(static_cast<uint32_t>(i));
}

void qzcollapse_mesh::UpdateNormal(uint32_t triangle)
{
    qzcollapse_triangle& t = triangles[triangle];
    const qzvector3d n =
        AreaNormal(vertices[t.vertex[0]].position, vertices[t.vertex[1]].position, vertices[t.vertex[2]].position);
    const double length = Length(n);
    // Degenerate faces keep their near-zero vector, so dot products with their normal stay near 0.
    t.normal = length < kTinyNormal ? n : qzvector3d(n.x / length, n.y / length, n.z / length);
}

// Cost of moving u onto v. The sides are u's faces holding both u and v; they vanish in the
// collapse. Any other face whose moved copy faces the opposite way gives kFlipCost. Otherwise the
// curvature is the largest, over u's faces, of the smallest (1 - n_face·n_side) / 2 over the
// sides.
double qzcollapse_mesh::EvaluateCollapse(uint32_t u, uint32_t v) const
{
    const qzcollapse_vertex& vu = vertices[u];
    // The sides: u's faces that hold the edge.
    vecn_inline<uint32_t, 8> sides;
    for (uint32_t f : vu.faces) {
        if (Contains(triangles[f].vertex, v))
            sides.Push(f);
    }
    double curvature = 0.0;
    bool flips = false;
    for (uint32_t f : vu.faces) {
        const qzcollapse_triangle& face = triangles[f];
        uint32_t moved[3] = {face.vertex[0], face.vertex[1], face.vertex[2]};
        for (uint32_t& corner : moved) {
            if (corner == u) {
                corner = v;
                break;
            }
        }
        if (moved[0] != moved[1] && moved[1] != moved[2] && moved[0] != moved[2]) {
            qzvector3d n =
                AreaNormal(vertices[moved[0]].position, vertices[moved[1]].position, vertices[moved[2]].position);
            const double length = Length(n);
            n = length > kTinyNormal ? qzvector3d(n.x / length, n.y / length, n.z / length) : qzvector3d(0, 0, 1);
            if (Dot(face.normal, n) < 0.0) {
                flips = true;
                continue;
            }
        }
        // With no sides m stays 1. A side against itself gives d = 0 when its normal is unit.
        double m = 1.0;
        for (uint32_t s : sides) {
            const double d = (1.0 - Dot(face.normal, triangles[s].normal)) / 2.0;
            if (d < m)
                m = d;
        }
        if (m > curvature)
            curvature = m;
    }
    if (flips)
        return kFlipCost;
    double area = 0.0;
    for (uint32_t s : sides) {
        const qzcollapse_triangle& t = triangles[s];
        const double a = Length(
            AreaNormal(vertices[t.vertex[0]].position, vertices[t.vertex[1]].position, vertices[t.vertex[2]].position));
        if (a > area)
            area = a;
    }
    // Area is the largest side's doubled area. Example: curvature 0.5 and area 2 give (0.25 + 0.1)
    // * 2 = 0.7; a flat neighbourhood costs 0.1 * area.
    return (curvature * curvature + 0.1) * area;
}

// Cost starts at the ceiling and only a strictly lower result replaces it, so the earliest
// neighbour wins ties and NaN costs are never chosen. Without a cheaper neighbour, target stays
// kNoCollapseVertex and cost stays at the ceiling.
void qzcollapse_mesh::SelectCollapseTarget(uint32_t u)
{
    qzcollapse_vertex& vu = vertices[u];
    vu.target = kNoCollapseVertex;
    if (vu.neighbors.IsEmpty()) {
        vu.cost = kIsolatedCost;
        return;
    }
    vu.cost = kCollapseCostCeiling;
    for (uint64_t i = 0; i < vu.neighbors.Count(); ++i) {
        const uint32_t n = vu.neighbors[i];
        const double c = EvaluateCollapse(u, n);
        if (c < vu.cost) {
            vu.cost = c;
            vu.target = n;
        }
    }
}

void qzcollapse_mesh::AddNeighbor(uint32_t vertex, uint32_t neighbor)
{
    if (!Contains(vertices[vertex].neighbors, neighbor))
        vertices[vertex].neighbors.Push(neighbor);
}

// The link survives while any face of `vertex` still contains `neighbor`.
void qzcollapse_mesh::DropNeighborWithoutFace(uint32_t vertex, uint32_t neighbor)
{
    qzcollapse_vertex& v = vertices[vertex];
    if (!Contains(v.neighbors, neighbor))
        return;
    for (uint32_t f : v.faces) {
        if (Contains(triangles[f].vertex, neighbor))
            return;
    }
    RemoveValue(v.neighbors, neighbor);
}

void qzcollapse_mesh::DetachNeighbors(uint32_t vertex)
{
    qzcollapse_vertex& v = vertices[vertex];
    for (uint32_t n : v.neighbors)
        RemoveValue(vertices[n].neighbors, vertex);
    v.neighbors.Clear();
}

// Faces are removed from the corners' lists before the neighbour checks, so
// DropNeighborWithoutFace sees only the faces left.
void qzcollapse_mesh::Unlink(uint32_t triangle)
{
    qzcollapse_triangle& t = triangles[triangle];
    t.alive = false;
    for (uint32_t c : t.vertex)
        RemoveValue(vertices[c].faces, triangle);
    for (int i = 0; i < 3; ++i) {
        const uint32_t a = t.vertex[i], b = t.vertex[(i + 1) % 3];
        DropNeighborWithoutFace(a, b);
        DropNeighborWithoutFace(b, a);
    }
}

// Returns u's neighbours from before the collapse; the caller re-queues them. With no target, u is
// only removed and detached, and the returned list is empty.
vecn<uint32_t> qzcollapse_mesh::CollapseOnto(uint32_t u)
{
    vecn<uint32_t> former;
    const uint32_t v = vertices[u].target;
    vertices[u].alive = false;
    if (v == kNoCollapseVertex) {
        DetachNeighbors(u);
        return former;
    }
    for (uint32_t n : vertices[u].neighbors)
        former.Push(n);
    // The faces across the edge disappear.
    for (uint64_t i = vertices[u].faces.Count(); i-- > 0;) {
        const uint32_t f = vertices[u].faces[i];
        if (Contains(triangles[f].vertex, v))
            Unlink(f);
    }
    // The others move their corner u onto v.
    for (uint64_t i = vertices[u].faces.Count(); i-- > 0;) {
        const uint32_t f = vertices[u].faces[i];
        qzcollapse_triangle& t = triangles[f];
        for (uint32_t& corner : t.vertex) {
            if (corner == u) {
                corner = v;
                break;
            }
        }
        RemoveIndex(vertices[u].faces, i);
        vertices[v].faces.Push(f);
        const uint32_t c[3] = {t.vertex[0], t.vertex[1], t.vertex[2]};
        for (uint32_t corner : c) {
            // u's links to corners that no longer share one of its faces go; DetachNeighbors below
            // clears the rest.
            DropNeighborWithoutFace(u, corner);
            DropNeighborWithoutFace(corner, u);
        }
        // The moved face's corners link to each other, so v gains u's former neighbours.
        for (int k = 0; k < 3; ++k) {
            for (int j = 0; j < 3; ++j) {
                if (j != k)
                    AddNeighbor(c[k], c[j]);
            }
        }
        UpdateNormal(f);
    }
    DetachNeighbors(u);
    // Only these vertices get new targets and costs.
    for (uint32_t n : former)
        SelectCollapseTarget(n);
    return former;
}

// Alive vertices are visited in index order and their faces in list order. Each face not yet
// emitted gets three fresh points, converted back to float. WeldMeshTriangles then merges equal
// positions and drops repeated or degenerate triangles. Vertices without faces leave no point.
qzxglmesh qzcollapse_mesh::BuildResult() const
{
    vecn<qzvector3f> points;
    vecn<uint32_t> indices;
    vecn<uint8_t> emitted(triangles.Count());
    for (const qzcollapse_vertex& v : vertices) {
        if (!v.alive)
            continue;
        for (uint32_t f : v.faces) {
            if (emitted[f])
                continue;
            emitted[f] = 1;
            for (uint32_t c : triangles[f].vertex) {
                const qzvector3d& p = vertices[c].position;
                indices.Push(static_cast<uint32_t>(points.Count()));
                points.Push(qzvector3f(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)));
            }
        }
    }
    qzxglmesh result;
    WeldMeshTriangles(points, indices, result);
    return result;
}

void LogNoCollapseVertex(uint64_t vertex_count, uint32_t max_points)
{
    LogMessage(false, kTagConverter, qzhashedname("WARNING:  no collapse vertex found!  num_verts=%u  max_verts=%u\n"),
               qzlogargs().AddUInt(vertex_count).AddUInt(max_points));
}

// Collapses the cheapest selectable vertex until at most max_points vertices remain, counting
// faceless ones. Example: 120 vertices and max_points 100 allow at most 20 collapses. If the heap
// runs out first, a warning is logged and `stopped` is set. The counts are written only when
// `result` is not null.
qzxglmesh SimplifyCollisionMesh(const qzxglmesh& mesh, uint32_t max_points, qzsimplify_result* result)
{
    qzcollapse_mesh state(mesh);
    qzsimplify_result counts;
    uint64_t alive = state.vertices.Count();
    if (max_points < alive) {
        std::vector<uint32_t> version(alive, 0);
        std::priority_queue<heap_entry, std::vector<heap_entry>, std::greater<heap_entry>> heap;
        for (uint32_t i = 0; i < alive; ++i) {
            if (IsSelectable(state.vertices[i].cost))
                heap.push(heap_entry{state.vertices[i].cost, i, 0});
        }
        while (max_points < alive) {
            // Entries of dead vertices, and entries older than the vertex's current version, are
            // skipped.
            while (!heap.empty() &&
                   (!state.vertices[heap.top().vertex].alive || version[heap.top().vertex] != heap.top().version))
                heap.pop();
            if (heap.empty()) {
                LogNoCollapseVertex(alive, max_points);
                counts.stopped = true;
                break;
            }
            const uint32_t u = heap.top().vertex;
            heap.pop();
            const vecn<uint32_t> former = state.CollapseOnto(u);
            --alive;
            ++counts.collapses;
            for (uint32_t n : former) {
                // The version is bumped even when the new cost is not selectable, so no older
                // entry for n can be taken.
                ++version[n];
                if (IsSelectable(state.vertices[n].cost))
                    heap.push(heap_entry{state.vertices[n].cost, n, version[n]});
            }
        }
    }
    if (result != nullptr)
        *result = counts;
    return state.BuildResult();
}
