#pragma once
// The geometry model: the runtime form of a 3D scene as ".qzb" geometry
// files hold it.
//
//   qzxglscene              materials, owned geometries, placements
//     qzxglmaterial         name, shader hint, texture slots, fixed uniforms
//     qzxglgeometry         id, name, tag, matrix, collision mesh, patches
//       qzxglpatch          drawable triangles of one material
//       qzxglmesh           collision mesh
//     qzxglgeometry_reference   placement of another geometry of the scene
//     qzxglgeometry_virtual     named placement without a mesh
//   qzxglscene_info(_entry) the ".qzi" scene summary
//   qzxface                 a triangle record (registered, used by no file)
//
// Every record is a registered type; its properties, in the order of its
// registration, are the whole vocabulary of the files and their order in
// them. Fields outside the registration (material pointers, resolved
// references, bounds caches, vertex format caches, uv scales) are never
// stored and are rebuilt after a load or on demand.
//
// Records belong to one thread at a time (each file conversion builds,
// edits and destroys its own scenes); they hold no locks.
#include <cstdint>

#include "base/qzmath.h"
#include "base/qzstring.h"
#include "base/vecn.h"
#include "property/qzregister.h"
#include "property/qzvecn_owned.h"
#include "texture/qztexture_index_names.h"

// ---- Vertex layout ----

// The vertex attributes of a patch; the index is also the attribute's code
// in the vertex format.
enum qzxglattribute : uint8_t {
    kAttributeCoord = 0,
    kAttributeNormal = 1,
    kAttributeColor = 2,
    kAttributeWeights = 3,
    kAttributeTexcoord0 = 4,
    kAttributeTexcoord1 = 5,
    kAttributeTexcoord2 = 6,
    kAttributeTexcoord3 = 7,
};
inline constexpr int kVertexAttributeCount = 8;
// Element type of every attribute this system writes: float32.
inline constexpr uint8_t kElementTypeFloat32 = 5;

// Compact description of a patch's vertex layout in bytes, cached by the
// patch. Element k describes the k-th present attribute in ascending offset
// order: byte 0 the attribute index, byte 1 the element type, byte 2 the
// component count, byte 3 the byte offset within the vertex.
struct qzxglvertex_format {
    // Attribute 0, float32, 3 components, offset 0.
    static constexpr uint32_t kDefaultElement = 0x00030500;

    uint32_t stride = 0;  // bytes per vertex; 0: the cache is empty
    uint32_t mask = 0;    // bit i: attribute i is in the format
    // Byte i: components * 16 + byte offset of attribute i (summed into
    // place, so a large value carries into the next byte).
    uint64_t packed = 0;
    uint64_t element_count = 0;  // 0 to 8
    uint32_t elements[kVertexAttributeCount] = {kDefaultElement, kDefaultElement, kDefaultElement, kDefaultElement,
                                                kDefaultElement, kDefaultElement, kDefaultElement, kDefaultElement};

    // Bytes one element of `type` with `components` occupies: 1 each for
    // type 0, 2 each for types 1-4 and 6, 4 each for type 5, 4 in total for
    // type 7, 0 for any other type.
    static uint32_t ElementBytes(uint8_t type, uint8_t components);

    // Fills in the byte offsets (packed without gaps, in element order),
    // stride, mask and packed from the elements.
    void UpdateLayout();
    // Back to the empty cache (stride, mask, packed, element count 0).
    void Reset();
};

// ---- Materials ----

struct qz_shader_fixed_uniform {
    qzstring8u uniform_name;
    vecn_inline<float, 4> value_list;

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qz_shader_fixed_uniform, "qz_shader_fixed_uniform", qzfield("uniform_name", &self::uniform_name),
                   qzfield("value_list", &self::value_list))

struct qzxglmaterial {
    qzstring8u name;
    qzstring8u shader_hint;
    vecn<qz_qztexture_index_pair> texture_list;
    // One uniform stays inside the material; a second moves them to the heap.
    vecn_inline<qz_shader_fixed_uniform, 1> uniform_list;
    // Texture-coordinate scales of four roles, kept in step with the slots
    // by UpdateUvScales; never stored.
    double uvscale_diffuse = 1.0;
    double uvscale_normal = 1.0;
    double uvscale_specular = 1.0;
    double uvscale_luminance = 1.0;

    // The four scales to 1, then each slot of role "diffuse", "normal",
    // "specular" or "luminance", in list order, sets its role's scale to its
    // uvscaling (a later slot of a role wins).
    void UpdateUvScales();
    // Keeps the first slot of each role and removes every later one (order
    // kept), logging "(remove double index name texture (%s %s) -> (%s %s)"
    // under "qzxgl" for each; then UpdateUvScales.
    void RemoveDoubleIndexNames();
    // Removes every slot whose index hash is `hash` (the last slot moves
    // into the gap; order not kept), then UpdateUvScales.
    void RemoveTexture(uint64_t hash);
    // Puts `texture` into the slot of role `short_name`: the first slot of
    // that role takes it (unless it already holds that very texture: then
    // nothing changes and `texture` keeps its reference), or a new slot is
    // appended. True, and `texture` ends empty when taken. An unknown role
    // logs "index name '%s' is unknown" under "qzxgl" and gives false;
    // `texture` is not taken.
    bool SetTexture(const qzstring8u& short_name, qztexture& texture);

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzxglmaterial, "qzxglmaterial", qzfield("name", &self::name),
                   qzfield("shader_hint", &self::shader_hint), qzfield("texture_list", &self::texture_list),
                   qzfield("uniform_list", &self::uniform_list))

// ---- Meshes ----

// A collision mesh: points and three point indices per triangle.
struct qzxglmesh {
    vecn<qzvector3f> point_list;
    vecn<uint32_t> face_indices_list;
    qzsphere3d bounding_sphere;  // cache, not stored
    qzbox3d bounding_box;        // cache, not stored

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzxglmesh, "qzxglmesh", qzfield("point_list", &self::point_list),
                   qzfield("face_indices_list", &self::face_indices_list))

// One drawable part of a geometry: triangles of one material. Component c of
// attribute i of vertex v is vertices[v * vf_size + vertex_attrib_offset[i]
// + c]; the vertex count is vertices.Count() / vf_size. An attribute is
// present when its offset is >= 0 and its size >= 1.
//
// Every operation that changes the layout first checks the patch with
// ValidatePatch (qzxgl_validate.h) and leaves an empty or invalid patch as it
// is.
struct qzxglpatch {
    uint32_t num_faces = 0;
    vecn<float> vertices;
    vecn<uint32_t> index_list;        // three vertex indices per triangle
    vecn<uint32_t> strip_index_list;  // triangle strips
    qzstring8u name;                  // not stored
    int32_t material_id = -1;         // index into the scene's material_list; -1 none
    // material_list[material_id] of the owning scene, or null; valid after
    // qzxglscene::RelinkMaterials. Not owned, not stored.
    qzxglmaterial* material = nullptr;
    int32_t vf_size = 0;  // floats per vertex
    int32_t vertex_attrib_size[kVertexAttributeCount] = {0, 0, 0, 0, 0, 0, 0, 0};
    int32_t vertex_attrib_offset[kVertexAttributeCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
    qzxglvertex_format vertex_format;  // cache, see GetVertexFormat
    qzsphere3d bounding_sphere;        // cache, not stored
    qzbox3d bounding_box;              // cache, not stored

    qzxglpatch() = default;
    // A patch with this name; `patch_name` is left empty.
    explicit qzxglpatch(qzstring8u&& patch_name) : name(static_cast<qzstring8u&&>(patch_name)) {}

    // vertices.Count() / vf_size (0 for vf_size below 1).
    uint64_t GetVertexCount() const;

    // Attribute `attribute` (an index 0-7; others are absent) is present.
    bool HasAttribute(uint8_t attribute) const;
    // The three coord floats of `vertex`. Zero for a vertex or a coord layout
    // outside the vertex list.
    qzvector3f GetCoord(uint32_t vertex) const;
    // The colour of `vertex`: (0, 0, 0, 1) without colour; by the colour's
    // size 1 (c0, 0, 0, 0), 2 (c0, c1, 0, 0), 3 (c0, c1, c2, 0), else all
    // four. Components outside the vertex list read as 0.
    qzvector4f GetColor(uint32_t vertex) const;
    // Write the first size components (at most 4) of `values` into the
    // vertex's texcoord1 or weights floats; nothing when the attribute's
    // offset is negative or the floats lie outside the vertex list.
    void SetTexcoord1(uint32_t vertex, const qzvector4f& values);
    void SetWeights(uint32_t vertex, const qzvector4f& values);

    // Appends attribute `attribute` (0-7) with `components` zero floats (1-4;
    // any other count records the attribute with size 0 and adds no float)
    // at the end of every vertex, and rebuilds the format. False, nothing
    // changed, when the attribute is present already, the index is not 0-7,
    // vf_size would leave int32, or the patch is empty or invalid.
    bool AddAttribute(uint8_t attribute, uint8_t components);
    // Removes the colour floats from every vertex, moves the later
    // attributes down, and rebuilds the format. False, nothing changed,
    // without a colour (offset < 0 or size < 1), when another attribute
    // shares floats with the colour, or for an empty or invalid patch.
    bool RemoveColor();
    // The cached format, built first when empty.
    const qzxglvertex_format& GetVertexFormat();

    // Geometric steps, defined beside their jobs (see qzbounds.h and
    // qzcollision_mesh.h); each passes over a patch that fails ValidatePatch.
    void TransformVertices(const qzmatrix4d& matrix);
    void AppendPositions(vecn<qzvector3d>& points) const;
    void AppendTriangles(vecn<uint32_t>& triangles, uint32_t offset) const;

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzxglpatch, "qzxglpatch", qzfield("num_faces", &self::num_faces),
                   qzfield("material_id", &self::material_id), qzfield("vf_size", &self::vf_size),
                   qzfield("vertex_attrib_size", &self::vertex_attrib_size),
                   qzfield("vertex_attrib_offset", &self::vertex_attrib_offset), qzfield("vertices", &self::vertices),
                   qzfield("index_list", &self::index_list), qzfield("strip_index_list", &self::strip_index_list))

// ---- Geometries and placements ----

struct qzxglgeometry {
    int32_t id = -1;  // references name the geometry by it
    qzstring8u name;
    qzstring8u tag;
    qzmatrix4d matrix;
    vecn<qzxglpatch> patch_list;
    qzsphere3d bounding_sphere;  // cache, not stored
    qzbox3d bounding_box;        // cache, not stored
    qzxglmesh mesh_collision;

    // Exchanges `mesh`'s point and index lists with those of mesh_collision
    // (the caller gets the old lists back and destroys them) and copies its
    // sphere and box into mesh_collision.
    void SetCollisionMesh(qzxglmesh& mesh);

    // Bounds and transforms (qzbounds.h) and the collision mesh
    // (qzcollision_mesh.h).
    qzsphere3d GetBoundingSphere();
    qzbox3d GetBoundingBox();
    void TransformVertices(const qzmatrix4d& matrix);
    qzxglmesh CreateMeshFromPatches() const;

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzxglgeometry, "qzxglgeometry", qzfield("id", &self::id), qzfield("name", &self::name),
                   qzfield("tag", &self::tag), qzfield("matrix", &self::matrix),
                   qzfield("mesh_collision", &self::mesh_collision), qzfield("patch_list", &self::patch_list))

// A placement of another geometry of the same scene, named by its id.
struct qzxglgeometry_reference {
    qzstring8u name;
    qzmatrix4d matrix;
    int32_t ref_id = 0;
    qzstring8u ref_name;  // as the exporter wrote it; takes no part in resolution
    // The geometry of the same scene whose id is ref_id, set when a file is
    // loaded; owned by the scene. Not stored.
    qzxglgeometry* geometry = nullptr;

    qzxglgeometry_reference() = default;
    qzxglgeometry_reference(const qzstring8u& name_, const qzmatrix4d& matrix_, qzxglgeometry* geometry_,
                            int32_t ref_id_, const qzstring8u& ref_name_)
        : name(name_), matrix(matrix_), ref_id(ref_id_), ref_name(ref_name_), geometry(geometry_)
    {}

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzxglgeometry_reference, "qzxglgeometry_reference", qzfield("name", &self::name),
                   qzfield("matrix", &self::matrix), qzfield("ref_id", &self::ref_id),
                   qzfield("ref_name", &self::ref_name))

// A named placement without a mesh of its own.
struct qzxglgeometry_virtual {
    qzstring8u name;
    qzstring8u tag;
    qzmatrix4d matrix;

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzxglgeometry_virtual, "qzxglgeometry_virtual", qzfield("name", &self::name),
                   qzfield("tag", &self::tag), qzfield("matrix", &self::matrix))

// ---- The scene ----

// The root object of a ".qzb" file. Owns everything in it: destroying it
// deletes every geometry (null entries skipped).
struct qzxglscene {
    vecn<qzxglmaterial> material_list;
    vecn_owned<qzxglgeometry> geometry_list;
    vecn<qzxglgeometry_reference> reference_geometry_list;
    vecn<qzxglgeometry_virtual> virtual_geometry_list;

    qzxglscene() = default;
    qzxglscene(const qzxglscene&) = delete;
    qzxglscene& operator=(const qzxglscene&) = delete;

    // Deletes every geometry; the pointer array stays allocated.
    void DeleteGeometries() { geometry_list.DeleteAll(); }

    // Moves `other`'s content into this scene and leaves `other` empty:
    // other's material ids (those >= 0) are shifted by this scene's material
    // count, its geometry ids and ref_ids by d = (m + 1001) + ((m + 1001)
    // mod 1000) when this scene's highest geometry id m is >= 0 (computed in
    // 64 bits; a result outside int32 is stored modulo 2^32). Geometries move
    // by pointer (references keep their resolved geometries), placements are
    // appended, materials moved, and every patch is relinked.
    void Merge(qzxglscene& other);

    // Points every patch's material at material_list[material_id], or null
    // for an id outside the list.
    void RelinkMaterials();

    // Resolves each reference to the first geometry whose id is its ref_id;
    // a reference that names none is removed (the last reference moves into
    // its place, so the order of the rest is not kept).
    void ResolveReferences();

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzxglscene, "qzxglscene", qzfield("material_list", &self::material_list),
                   qzfield("geometry_list", &self::geometry_list),
                   qzfield("reference_geometry_list", &self::reference_geometry_list),
                   qzfield("virtual_geometry_list", &self::virtual_geometry_list))

// ---- Other records ----

// A triangle record; no property of the model has this type.
struct qzxface {
    uint32_t face[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzxface, "qzxface", qzfield("face", &self::face))

// One geometry of a scene summary: its name, bounding box and sphere.
struct qzxglscene_info_entry {
    qzstring8u name;
    qzvector3d bb_min;
    qzvector3d bb_max;
    qzvector3d bs_center;
    double bs_radius = 0.0;

    qzxglscene_info_entry() = default;
    qzxglscene_info_entry(const qzstring8u& name_, const qzbox3d& box, const qzsphere3d& sphere)
        : name(name_), bb_min(box.min), bb_max(box.max), bs_center(sphere.centre), bs_radius(sphere.radius)
    {}

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzxglscene_info_entry, "qzxglscene_info_entry", qzfield("name", &self::name),
                   qzfield("bb_min", &self::bb_min), qzfield("bb_max", &self::bb_max),
                   qzfield("bs_center", &self::bs_center), qzfield("bs_radius", &self::bs_radius))

// The root object of a ".qzi" scene summary (written as text next to the
// geometry file; never read by this system).
struct qzxglscene_info {
    qzstring filename;  // the geometry file's name without folder and extension
    vecn<qzxglscene_info_entry> geometries;

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzxglscene_info, "qzxglscene_info", qzfield("filename", &self::filename),
                   qzfield("geometries", &self::geometries))
