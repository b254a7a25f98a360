#pragma once
// Generated geometry sources of the benchmarks: rows of a displaced height
// grid as one indexed exchange patch with normals and texture coordinates.
#include <cmath>
#include <cstdint>

#include "geometry/qzimpexp_types.h"

namespace qzbenchgrid {

// A patch of no vertices in the layout below: coord 0-2, normal 3-5,
// texture coordinate 0 at 6-7.
inline qzxglpatch_impexp EmptyPatch()
{
    qzxglpatch_impexp patch;
    patch.vertex_format_size = 8;
    patch.vertex_attrib_size[0] = 3;
    patch.vertex_attrib_size[1] = 3;
    patch.vertex_attrib_offset[1] = 3;
    patch.vertex_attrib_size[4] = 2;
    patch.vertex_attrib_offset[4] = 6;
    return patch;
}

// Quads of rows [y0, y1) of a `grid` x `grid` quad grid: coord 0-2, normal
// 3-5, texture coordinate 0 at 6-7. Heights are a wave along x of
// `frequency` with a little noise that `salt` shifts, so that geometries of
// one file differ.
inline qzxglpatch_impexp GridRows(uint32_t grid, uint32_t y0, uint32_t y1, int32_t material, double frequency = 0.11,
                                  uint32_t salt = 0)
{
    qzxglpatch_impexp patch = EmptyPatch();
    patch.material_id = material;
    const uint32_t columns = grid + 1;
    for (uint32_t y = y0; y <= y1; ++y) {
        for (uint32_t x = 0; x <= grid; ++x) {
            const double h =
                2.0 * std::sin(frequency * x) * std::cos(0.07 * y) + 0.01 * ((x * 7919 + y * 104729 + salt) % 13);
            const double values[8] = {double(x), double(y), h, 0, 0, 1, double(x) / grid, double(y) / grid};
            for (double v : values)
                patch.vertex_list.Push(v);
        }
    }
    for (uint32_t y = 0; y < y1 - y0; ++y) {
        for (uint32_t x = 0; x < grid; ++x) {
            const uint32_t a = y * columns + x, b = a + 1, c = a + columns + 1, d = a + columns;
            for (uint32_t i : {a, b, c, a, c, d})
                patch.index_list.Push(i);
            patch.face_attrib_list.Push(0);
            patch.face_attrib_list.Push(0);
        }
    }
    patch.num_faces = 2 * grid * (y1 - y0);
    patch.num_vertices = columns * (y1 - y0 + 1);
    return patch;
}

}  // namespace qzbenchgrid
