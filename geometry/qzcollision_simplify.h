#pragma once
// Reducing a collision mesh to a point budget by edge collapse: S. Melax,
// "A Simple, Fast, and Effective Polygon Reduction Algorithm" (1998), with a
// flip test. Vertices never move: a collapsed vertex's faces take over its
// target's position. The vertex with the lowest cost goes first (the
// earliest vertex among equal costs); only the former neighbours of a
// collapsed vertex get new costs.
//
// The building blocks are public so that other drivers (the tests' plain
// transcription) share the exact arithmetic; SimplifyCollisionMesh runs them
// in O(n log n) with a heap.
//
// Thread safety: every call works on its own state.
#include <cstdint>

#include "base/vecn.h"
#include "geometry/qzxgl_model.h"

inline constexpr uint32_t kNoCollapseVertex = 0xFFFFFFFFu;
// Costs at or above this are never collapsed; the cost of a collapse that
// would turn a face over.
inline constexpr double kCollapseCostCeiling = 100000.0;
inline constexpr double kFlipCost = 1000000.0;
// Cost of a vertex without neighbours: it goes first.
inline constexpr double kIsolatedCost = -0.01;

struct qzcollapse_triangle {
    uint32_t vertex[3] = {0, 0, 0};  // winding order
    qzvector3d normal;
    bool alive = true;
};

struct qzcollapse_vertex {
    qzvector3d position;
    int32_t id = 0;                      // index of the input point
    vecn_inline<uint32_t, 8> neighbors;  // vertices sharing a face, in order of meeting
    vecn_inline<uint32_t, 8> faces;      // triangles containing this vertex
    double cost = 0.0;
    uint32_t target = kNoCollapseVertex;  // the neighbour it would collapse onto
    bool alive = true;
};

// The collapse state: vertices and triangles by creation index. Removing a
// vertex or triangle only clears its alive flag; the caller keeps whatever
// ordered lists it walks.
class qzcollapse_mesh {
 public:
    // One vertex per input point; one triangle per whole index triple whose
    // indices are below the point count and pairwise different (others are
    // left out); neighbour and face lists built in input order; then every
    // vertex's cost and target.
    explicit qzcollapse_mesh(const qzxglmesh& mesh);

    vecn<qzcollapse_vertex> vertices;
    vecn<qzcollapse_triangle> triangles;

    // n = (c1 - c0) x (c2 - c1), divided by its length unless that is below
    // 2^-52.
    void UpdateNormal(uint32_t triangle);
    // Cost of collapsing u onto its neighbour v.
    double EvaluateCollapse(uint32_t u, uint32_t v) const;
    // Sets the vertex's cost and target from its neighbours in order.
    void SelectCollapseTarget(uint32_t u);
    // Collapses u onto its target (or only removes it without one), then
    // recomputes cost and target of its former neighbours; returns them in
    // that order.
    vecn<uint32_t> CollapseOnto(uint32_t u);

    void AddNeighbor(uint32_t vertex, uint32_t neighbor);
    void DropNeighborWithoutFace(uint32_t vertex, uint32_t neighbor);
    void DetachNeighbors(uint32_t vertex);
    void Unlink(uint32_t triangle);

    // The result mesh: walking the alive vertices in creation order and
    // their face lists in order, each triangle met for the first time emits
    // its three corner positions (narrowed to float32) as new points; the
    // lists are then welded with WeldMeshTriangles.
    qzxglmesh BuildResult() const;
};

// Counts of one simplification, for callers that report them.
struct qzsimplify_result {
    uint32_t collapses = 0;
    bool stopped = false;  // no collapsible vertex was left above the budget
};

// A new mesh of at most `max_points` vertices where collapses allow; when
// every remaining cost is at or above the ceiling it logs "WARNING:  no
// collapse vertex found!  num_verts=<left>  max_verts=<max_points>"
// (information, "nbvx4_cc") and stops above the budget (not an error). A
// budget at or above the point count collapses nothing but still rebuilds
// the mesh. The result's sphere and box are not computed. `result` may be
// null.
qzxglmesh SimplifyCollisionMesh(const qzxglmesh& mesh, uint32_t max_points, qzsimplify_result* result = nullptr);

// The warning line of a stopped simplification.
void LogNoCollapseVertex(uint64_t vertex_count, uint32_t max_points);
