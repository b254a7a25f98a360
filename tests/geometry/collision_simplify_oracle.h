#pragma once
// The plain transcription of collision mesh simplification: a scan of the
// vertex list per collapse, removals that shift the lists, and a linear
// search over the emitted triangles. Quadratic; the tests hold the fast form
// to its results and the benchmark times it for comparison.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "geometry/qzcollision_mesh.h"
#include "geometry/qzcollision_simplify.h"

namespace qzpatchtest {

// The plain form: selection by a scan of the vertex list, removals that
// shift the lists, and a linear search over the emitted triangles.
inline qzxglmesh SimplifyLiterally(const qzxglmesh& mesh, uint32_t max_points, qzsimplify_result& result)
{
    qzcollapse_mesh state(mesh);
    std::vector<uint32_t> vertex_list, triangle_list;
    for (uint32_t i = 0; i < state.vertices.Count(); ++i)
        vertex_list.push_back(i);
    for (uint32_t i = 0; i < state.triangles.Count(); ++i)
        triangle_list.push_back(i);
    result = qzsimplify_result();
    while (max_points < vertex_list.size()) {
        double lowest = kCollapseCostCeiling;
        int64_t selected = -1;
        for (size_t i = 0; i < vertex_list.size(); ++i) {
            if (state.vertices[vertex_list[i]].cost < lowest) {
                lowest = state.vertices[vertex_list[i]].cost;
                selected = static_cast<int64_t>(i);
            }
        }
        if (selected < 0) {
            LogNoCollapseVertex(vertex_list.size(), max_points);
            result.stopped = true;
            break;
        }
        state.CollapseOnto(vertex_list[selected]);
        vertex_list.erase(vertex_list.begin() + selected);
        for (size_t i = triangle_list.size(); i-- > 0;) {
            if (!state.triangles[triangle_list[i]].alive)
                triangle_list.erase(triangle_list.begin() + static_cast<int64_t>(i));
        }
        ++result.collapses;
    }
    vecn<qzvector3f> points;
    vecn<uint32_t> indices;
    std::vector<uint32_t> emitted;
    for (uint32_t v : vertex_list) {
        for (uint32_t f : state.vertices[v].faces) {
            if (std::find(emitted.begin(), emitted.end(), f) != emitted.end())
                continue;
            emitted.push_back(f);
            for (uint32_t c : state.triangles[f].vertex) {
                const qzvector3d& p = state.vertices[c].position;
                indices.Push(static_cast<uint32_t>(points.Count()));
                points.Push(qzvector3f(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)));
            }
        }
    }
    qzxglmesh out;
    WeldMeshTriangles(points, indices, out);
    return out;
}

}  // namespace qzpatchtest
