#pragma once
// Small builders shared by the geometry tests.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "base/qzreport.h"
#include "geometry/qzxgl_model.h"
#include "property/qz2file.h"
#include "tests/support/runtime_logfile.h"

namespace qzgeotest {

// A patch with the given layout ({attribute, offset, size} triples) and
// `vertices` vertices whose float k holds 100 * vertex + k.
struct layout_entry {
    uint8_t attribute;
    int32_t offset;
    int32_t size;
};

inline qzxglpatch MakePatch(int32_t vf_size, std::initializer_list<layout_entry> layout, uint32_t vertices)
{
    qzxglpatch patch;
    patch.vf_size = vf_size;
    for (const layout_entry& e : layout) {
        patch.vertex_attrib_offset[e.attribute] = e.offset;
        patch.vertex_attrib_size[e.attribute] = e.size;
    }
    for (uint32_t v = 0; v < vertices; ++v) {
        for (int32_t k = 0; k < vf_size; ++k)
            patch.vertices.Push(static_cast<float>(100 * v + k));
    }
    return patch;
}

// A valid triangle patch: coord (0, 3), `vertices` vertices, one face 0 1 2.
inline qzxglpatch TrianglePatch(uint32_t vertices = 3)
{
    qzxglpatch patch = MakePatch(3, {{kAttributeCoord, 0, 3}}, vertices);
    patch.num_faces = 1;
    for (uint32_t i : {0u, 1u, 2u})
        patch.index_list.Push(i);
    return patch;
}

inline qzxglgeometry* AddGeometry(qzxglscene& scene, int32_t id, const char* name)
{
    qzxglgeometry* g = scene.geometry_list.Emplace();
    g->id = id;
    g->name = qzstring8u(name);
    return g;
}

inline std::string Str(const qzstring8u& s)
{
    return std::string(s.Data(), s.Length());
}

inline std::string Str(const qzpath& p)
{
    return std::string(p.ToString8u().View());
}

// A counters record of the test's own and a quiet context over it.
struct test_context {
    qzconversion_counters counters;
    qzconversion_context context{&counters, 0, nullptr};
    uint32_t Errors() const { return counters.errors.load(); }
};

// The text property file of a record, as SaveText writes it.
template <typename T>
std::string TextOf(T& record)
{
    qzstring text;
    qz2file::WriteText(text, {&T::GetTypeDescriptor(), &record});
    std::string out;
    for (char16_t u : text)
        out.push_back(static_cast<char>(u));
    return out;
}

// The texts of the error lines of a log file, each with its line end.
inline std::string ErrorLines(const std::string& log)
{
    const std::string text = qztest::ReadText(log);
    std::string out;
    size_t pos = 0;
    while ((pos = text.find("ERROR:  ", pos)) != std::string::npos) {
        const size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            out += text.substr(pos + 8);
            break;
        }
        out += text.substr(pos + 8, end - pos - 7);
        pos = end;
    }
    return out;
}

}  // namespace qzgeotest
