#pragma once
// Builders of exchange scenes and files shared by the import, smoothing and
// node-document tests.
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "geometry/qzimpexp_types.h"
#include "property/qz2file.h"

namespace qzimptest {

// A patch of vertex size 6 (coord 0-2, normal 3-5) with the given vertices
// ({x, y, z, nx, ny, nz} each), faces and face attributes.
inline qzxglpatch_impexp Patch(std::initializer_list<std::vector<double>> vertices,
                               std::initializer_list<uint32_t> indices, std::initializer_list<uint32_t> attributes,
                               int32_t material_id = 0)
{
    qzxglpatch_impexp patch;
    patch.vertex_format_size = 6;
    patch.vertex_attrib_size[0] = 3;
    patch.vertex_attrib_size[1] = 3;
    patch.vertex_attrib_offset[1] = 3;
    for (const std::vector<double>& v : vertices)
        for (double value : v)
            patch.vertex_list.Push(value);
    for (uint32_t i : indices)
        patch.index_list.Push(i);
    for (uint32_t a : attributes)
        patch.face_attrib_list.Push(a);
    patch.num_faces = static_cast<uint32_t>(indices.size() / 3);
    patch.num_vertices = static_cast<uint32_t>(vertices.size());
    patch.material_id = material_id;
    return patch;
}

// One triangle in the z = 0 plane facing +z.
inline qzxglpatch_impexp Triangle(int32_t material_id = 0)
{
    return Patch({{0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 1}}, {0, 1, 2}, {0}, material_id);
}

// A 16-bit string from UTF-16 units.
inline qzstring Wide(std::u16string_view units)
{
    return qzstring(units.size(), units.data());
}

inline bool SaveExchange(const std::string& path, qzxglscene_impexp& scene)
{
    qz2file file;
    return file.SaveBinary(qzpath(path.c_str()), {&qzxglscene_impexp::GetTypeDescriptor(), &scene}, 0, qzstring8u());
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace qzimptest
