#pragma once
// Exchange scenes: the records in which a geometry exporter hands a whole
// scene to the converter (".tgi" files, a property file whose root is a
// qzxglscene_impexp). They mirror the runtime model (qzxgl_model.h) with
// 16-bit names, float64 vertices and a per-face attribute list; the import
// (qzimpexp_import.h) loads them, normal smoothing (qznormal_smoothing.h)
// edits them in place, and ConvertToScene turns them into a qzxglscene.
//
// Property order is file order. A property a file does not hold keeps the
// default below. Records belong to one thread at a time.
#include <cstdint>

#include "base/qzmath.h"
#include "base/qzstring.h"
#include "base/vecn.h"
#include "property/qzregister.h"
#include "property/qzvecn_owned.h"
#include "texture/qztexture_registry.h"

struct qzxglscene;

// One texture slot of an exchange material. Copies share the texture (its
// use count rises); destroying a slot releases its share.
struct qz_qztexture_index_pair_impexp {
    qzstring channel;  // short index name ("diffuse", ...) or "light"
    qzstring name;     // texture file name as the exporter wrote it
    bool repeat_s = false;
    bool repeat_t = false;
    float uvscaling = 1.0f;
    qztexture texture;  // filled by the import; not stored

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qz_qztexture_index_pair_impexp, "qz_qztexture_index_pair_impexp", qzfield("channel", &self::channel),
                   qzfield("name", &self::name), qzfield("repeat_s", &self::repeat_s),
                   qzfield("repeat_t", &self::repeat_t), qzfield("uvscaling", &self::uvscaling))

struct qz_shader_fixed_uniform_impexp {
    qzstring uniform_name;
    vecn<float> value_list;  // one to four values are used

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qz_shader_fixed_uniform_impexp, "qz_shader_fixed_uniform_impexp",
                   qzfield("uniform_name", &self::uniform_name), qzfield("value_list", &self::value_list))

struct qzxglmaterial_impexp {
    qzstring name;
    qzstring shader_hint;
    vecn<qz_qztexture_index_pair_impexp> texture_list;
    vecn<qz_shader_fixed_uniform_impexp> uniform_list;

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzxglmaterial_impexp, "qzxglmaterial_impexp", qzfield("name", &self::name),
                   qzfield("shader_hint", &self::shader_hint), qzfield("texture_list", &self::texture_list),
                   qzfield("uniform_list", &self::uniform_list))

// One drawable part of an exchange geometry. Component c of attribute i of
// vertex v is vertex_list[v * vertex_format_size + vertex_attrib_offset[i]
// + c]. Nothing here is checked when a file is read: the import checks every
// patch before anything walks it.
struct qzxglpatch_impexp {
    uint32_t num_vertices = 0;  // as the exporter wrote it; never trusted
    uint32_t num_faces = 0;
    vecn<double> vertex_list;
    vecn<uint32_t> index_list;        // three vertex indices per face
    vecn<uint32_t> face_attrib_list;  // one per face; 1 marks a face to smooth
    int32_t material_id = 0;          // index into the scene's material_list
    // material_list[material_id] after the import, or null. Not stored.
    qzxglmaterial_impexp* material = nullptr;
    int32_t vertex_format_size = 0;  // float64 values per vertex
    // Attributes in the order coord, normal, color, weights, texcoord0-3.
    int32_t vertex_attrib_size[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    int32_t vertex_attrib_offset[8] = {0, 0, 0, 0, 0, 0, 0, 0};

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzxglpatch_impexp, "qzxglpatch_impexp", qzfield("num_vertices", &self::num_vertices),
                   qzfield("num_faces", &self::num_faces), qzfield("material_id", &self::material_id),
                   qzfield("vertex_format_size", &self::vertex_format_size),
                   qzfield("vertex_attrib_size", &self::vertex_attrib_size),
                   qzfield("vertex_attrib_offset", &self::vertex_attrib_offset),
                   qzfield("vertex_list", &self::vertex_list), qzfield("index_list", &self::index_list),
                   qzfield("face_attrib_list", &self::face_attrib_list))

struct qzxglgeometry_impexp {
    int32_t id = 0;  // target of the references' ref_id
    qzstring name;
    qzmatrix4d matrix;
    qzmatrix4d matrix_local;  // read, never used
    vecn<qzxglpatch_impexp> patch_list;

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzxglgeometry_impexp, "qzxglgeometry_impexp", qzfield("id", &self::id), qzfield("name", &self::name),
                   qzfield("matrix", &self::matrix), qzfield("matrix_local", &self::matrix_local),
                   qzfield("patch_list", &self::patch_list))

struct qzxglgeometry_reference_impexp {
    qzstring name;
    qzmatrix4d matrix;
    int32_t ref_id = 0;
    qzstring ref_name;

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzxglgeometry_reference_impexp, "qzxglgeometry_reference_impexp", qzfield("name", &self::name),
                   qzfield("matrix", &self::matrix), qzfield("ref_id", &self::ref_id),
                   qzfield("ref_name", &self::ref_name))

struct qzxglgeometry_virtual_impexp {
    qzstring name;
    qzmatrix4d matrix;

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzxglgeometry_virtual_impexp, "qzxglgeometry_virtual_impexp", qzfield("name", &self::name),
                   qzfield("matrix", &self::matrix))

// The root of a ".tgi" file. Owns its materials.
struct qzxglscene_impexp {
    vecn<qzxglgeometry_impexp> geometry_list;
    vecn<qzxglgeometry_reference_impexp> reference_geometry_list;
    vecn<qzxglgeometry_virtual_impexp> virtual_geometry_list;
    vecn_owned<qzxglmaterial_impexp> material_list;
    // The file the scene was read from, which the conversion's lines name;
    // not part of the file. Empty for a scene built in memory.
    qzpath source_path;

    // Fills the empty `scene` from this scene (see qzimpexp_import.h); this
    // scene changes only by the texture shares the model takes.
    void ConvertToScene(qzxglscene& scene) const;

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzxglscene_impexp, "qzxglscene_impexp", qzfield("material_list", &self::material_list),
                   qzfield("geometry_list", &self::geometry_list),
                   qzfield("reference_geometry_list", &self::reference_geometry_list),
                   qzfield("virtual_geometry_list", &self::virtual_geometry_list))
