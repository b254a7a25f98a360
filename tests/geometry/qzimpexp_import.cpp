// Exchange records read through the property files, and the ".tgi" import
// with its conversion into the runtime model.
#include "geometry/qzimpexp_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "property/qz2file.h"
#include "property/qz2file_constants.h"
#include "tests/geometry/geometry_support.h"
#include "tests/geometry/impexp_support.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"
#include "texture/qztexture_file.h"

using namespace qzgeotest;
using namespace qzimptest;

namespace {

// Tests reading exchange scenes from text and binary property files, importing them through
// LoadImpexpScene and converting them with ConvertToScene into the runtime scene model. The
// fixture gives each test a temporary directory for its files and a fresh log file, read back
// through ErrorLines, MessageTexts or Log to check exact error text. The tests cover defaults for
// omitted fields, a hand-built binary file whose float64 list is cut short, shared texture
// ownership between slots, and a rich scene exercising each conversion rule. They also cover names
// beyond eight bits, files that cannot be read, and invalid parts left out with one counted line.
// A last test checks how doubles narrow to floats.
class ExchangeFiles : public ::testing::Test {
 protected:
    void SetUp() override
    {
        dir_ = qztest::MakeTempDir("impexp");
        log_ = qztest::UseFreshLogFile("impexp_log");
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string Log() const { return qztest::ReadText(log_); }
    std::string dir_, log_;
};

TEST_F(ExchangeFiles, DefaultsOfAPropertyFileThatOmitsThem)
{
    // Patches with only vertices and indices, a geometry without matrices.
    const std::string text = "<[file][][]\n"
                             "<[qzxglscene_impexp][][]\n"
                             "<[list_qzxglgeometry_impexp][geometry_list][]\n"
                             "<[qzxglgeometry_impexp][element][0]\n"
                             "<[string8][name][g]>\n"
                             "<[list_qzxglpatch_impexp][patch_list][]\n"
                             "<[qzxglpatch_impexp][element][0]\n"
                             "<[list_float64][vertex_list][0 0 0 1 0 0 0 1.5 0]>\n"
                             "<[list_uint32][index_list][0 1 2]>\n"
                             ">\n>\n>\n>\n"
                             "<[pointer_list_qzxglmaterial_impexp][material_list][]\n"
                             "<[qzxglmaterial_impexp][element][0]\n"
                             "<[list_qz_qztexture_index_pair_impexp][texture_list][]\n"
                             "<[qz_qztexture_index_pair_impexp][element][0]\n"
                             "<[string8][channel][diffuse]>\n"
                             ">\n>\n>\n>\n"
                             ">\n>\n";
    WriteFile(Path("defaults.tgi"), text);
    qzxglscene_impexp scene;
    qz2file file;
    // The loader fills scene through its type descriptor, and fields absent from the text keep
    // their defaults.
    ASSERT_TRUE(file.LoadFile(qzpath(Path("defaults.tgi").c_str()), {&qzxglscene_impexp::GetTypeDescriptor(), &scene},
                              qzstring8u()));
    ASSERT_EQ(scene.geometry_list.Count(), 1u);
    const qzxglgeometry_impexp& g = scene.geometry_list[0];
    EXPECT_EQ(g.id, 0);
    // Entries 0, 5, 10 and 15 must hold 1 and all others 0 in both arrays.
    for (int i = 0; i < 16; ++i) {
        const double identity = i % 5 == 0 ? 1.0 : 0.0;
        EXPECT_EQ(g.matrix.m[i], identity);
        EXPECT_EQ(g.matrix_local.m[i], identity);
    }
    ASSERT_EQ(g.patch_list.Count(), 1u);
    const qzxglpatch_impexp& p = g.patch_list[0];
    EXPECT_EQ(p.num_vertices, 0u);
    EXPECT_EQ(p.num_faces, 0u);
    EXPECT_EQ(p.material_id, 0);
    EXPECT_EQ(p.material, nullptr);
    EXPECT_EQ(p.vertex_format_size, 0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(p.vertex_attrib_size[i], 0);
        EXPECT_EQ(p.vertex_attrib_offset[i], 0);
    }
    // Nine values as written; the eighth, index 7, is the 1.5 from the text.
    ASSERT_EQ(p.vertex_list.Count(), 9u);
    EXPECT_EQ(p.vertex_list[7], 1.5);
    EXPECT_EQ(p.index_list.Count(), 3u);
    EXPECT_TRUE(p.face_attrib_list.IsEmpty());
    ASSERT_EQ(scene.material_list.Count(), 1u);
    // Slot defaults: no repeat in either direction, uv scaling 1 and no texture.
    const qz_qztexture_index_pair_impexp& slot = scene.material_list[0]->texture_list[0];
    EXPECT_TRUE(slot.channel.EqualsLiteral("diffuse"));
    EXPECT_FALSE(slot.repeat_s);
    EXPECT_FALSE(slot.repeat_t);
    EXPECT_EQ(slot.uvscaling, 1.0f);
    EXPECT_TRUE(slot.texture.IsEmpty());

    // The import's check drops such a patch (no vertex size) and counts it.
    test_context context;
    qzxglscene_impexp imported = LoadImpexpScene(context.context, qzpath(Path("defaults.tgi").c_str()));
    ASSERT_EQ(imported.geometry_list.Count(), 1u);
    EXPECT_TRUE(imported.geometry_list[0].patch_list.IsEmpty());
    // The dropped patch counts one error, but its geometry stays with an empty patch list.
    EXPECT_EQ(context.Errors(), 1u);
}

// One chunk of a binary property file: {type id, name hash, size, offset
// of the first sub-chunk}, the payload padded to 8 bytes, then sub-chunks.
struct Chunk {
    uint64_t type;
    const char* name;
    std::vector<uint8_t> payload;
    std::vector<Chunk> children;
};

// Little-endian: byte i holds bits 8i to 8i+7, so 0x0102 gives 02 01 and then six zero bytes.
void Put64(std::vector<uint8_t>& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A leaf chunk's size field is the 32-byte header plus its unpadded payload, while its offset
// field points past the padded payload. A 20-byte payload thus gives size 52 and offset 56. A
// chunk with children records size 32 plus padded payload plus children, with offset 32.
std::vector<uint8_t> Serialise(const Chunk& c, uint64_t name_hash = 0)
{
    std::vector<uint8_t> body = c.payload;
    const uint64_t unpadded = 32 + body.size();
    while (body.size() % 8)
        body.push_back(0);
    for (const Chunk& child : c.children) {
        // Children are written with the hash of their own name; only the top call may override it.
        const std::vector<uint8_t> bytes = Serialise(child);
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    std::vector<uint8_t> out;
    Put64(out, c.type);
    // name_hash replaces the hash of the name, as for the scene object, whose name is empty.
    Put64(out, name_hash != 0 ? name_hash : qzstringhash::ComputeBytes(c.name, std::strlen(c.name)));
    Put64(out, c.children.empty() ? unpadded : 32 + body.size());
    Put64(out, c.children.empty() ? 32 + (body.size()) : 32);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST_F(ExchangeFiles, BinaryFloat64ListsKeepWholeValuesOnly)
{
    const uint64_t scene_id = qzxglscene_impexp::GetTypeDescriptor().TypeId();
    const uint64_t geometry_id = qzxglgeometry_impexp::GetTypeDescriptor().TypeId();
    const uint64_t patch_id = qzxglpatch_impexp::GetTypeDescriptor().TypeId();
    std::vector<uint8_t> values;
    for (double v : {1.25, -2.5, 3.75}) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        Put64(values, bits);
    }
    struct Case {
        size_t payload;
        std::vector<double> values;
    };
    // 24 bytes hold three doubles. 20 bytes hold two whole ones and part of a third, and only
    // whole values are read, so 8 bytes give one and 7 give none.
    for (const Case& c : {Case{24, {1.25, -2.5, 3.75}}, Case{20, {1.25, -2.5}}, Case{8, {1.25}}, Case{7, {}}}) {
        const Chunk vertex_list{0, "vertex_list", std::vector<uint8_t>(values.begin(), values.begin() + c.payload), {}};
        // A list nests as a list chunk holding one element chunk of the element type, both under
        // the list's name.
        const Chunk patch_list{patch_id, "patch_list", {}, {{patch_id, "patch_list", {}, {vertex_list}}}};
        const Chunk geometry_list{geometry_id, "geometry_list", {}, {{geometry_id, "geometry_list", {}, {patch_list}}}};
        const Chunk object{scene_id, "", {}, {geometry_list}};
        std::vector<uint8_t> file;
        // File header: the scene's type id, kRootHash, the total size, and offset 32 to the object
        // chunk that follows.
        Put64(file, scene_id);
        Put64(file, qz2file_format::kRootHash);
        const std::vector<uint8_t> inner = Serialise(object, qz2file_format::kObjectHash);
        Put64(file, 32 + inner.size());
        Put64(file, 32);
        file.insert(file.end(), inner.begin(), inner.end());
        WriteFile(Path("cut.tgi"), std::string(file.begin(), file.end()));

        qzxglscene_impexp loaded;
        qz2file reader;
        ASSERT_TRUE(reader.LoadFile(qzpath(Path("cut.tgi").c_str()), {&qzxglscene_impexp::GetTypeDescriptor(), &loaded},
                                    qzstring8u()))
            << c.payload;
        ASSERT_EQ(loaded.geometry_list.Count(), 1u);
        ASSERT_EQ(loaded.geometry_list[0].patch_list.Count(), 1u);
        const vecn<double>& list = loaded.geometry_list[0].patch_list[0].vertex_list;
        ASSERT_EQ(list.Count(), c.values.size()) << c.payload;
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(list[i], c.values[i]);
    }
}

TEST_F(ExchangeFiles, CopiedSlotSharesItsTexture)
{
    vecn<uint8_t> pixels;
    // 16 bytes for the 2 by 2 image, four bytes per pixel.
    pixels.Assign(16, 7);
    qz_qztexture_index_pair_impexp slot;
    slot.texture = CreateTexture(qzstring("impexp_shared_slot"), type_rgba, 2, 2, &pixels, true, 0, 0, 1.0f);
    const uint64_t registered = GetTextureRegistryCount();
    {
        // A copied slot shares the texture handle, so the strong count rises to 2 and falls back
        // to 1 when the copy ends.
        const qz_qztexture_index_pair_impexp copy = slot;
        EXPECT_EQ(copy.texture.Get(), slot.texture.Get());
        EXPECT_EQ(slot.texture.StrongCount(), 2);
    }
    EXPECT_EQ(slot.texture.StrongCount(), 1);
    // Resetting the slot drops the last strong reference, and the registry holds one texture
    // fewer.
    slot = qz_qztexture_index_pair_impexp();
    EXPECT_EQ(GetTextureRegistryCount(), registered - 1);
}

// A scene using every conversion rule; see the test below for what each
// part shows.
qzxglscene_impexp RichScene(const std::string& texture_request)
{
    qzxglscene_impexp scene;
    // Material 0 is dropped (U+20AC in its name): the others move up.
    scene.material_list.Emplace()->name = Wide(u"price\u20ac");
    qzxglmaterial_impexp* stone = scene.material_list.Emplace();
    stone->name = Wide(u"caf\u00e9");
    stone->shader_hint = qzstring("lit");
    const auto add_slot = [&](const char* channel, const std::string& name, bool repeat_s) {
        qz_qztexture_index_pair_impexp& slot = stone->texture_list.Emplace();
        slot.channel = qzstring(channel);
        slot.name = qzstring(name.c_str());
        slot.repeat_s = repeat_s;
        slot.uvscaling = 2.0f;
    };
    // diffuse asks for the requested path. "light" and "Light" are both left out by conversion,
    // but only "Light" is logged as an unknown index name. "normal" names a file that does not
    // exist, so that slot keeps no texture.
    add_slot("diffuse", texture_request, true);
    add_slot("light", "lightmap.png", false);
    add_slot("Light", "lightmap.png", false);
    add_slot("normal", "missing_normal.png", false);
    const auto add_uniform = [&](const char* name, std::initializer_list<float> values) {
        qz_shader_fixed_uniform_impexp& u = stone->uniform_list.Emplace();
        u.uniform_name = qzstring(name);
        for (float v : values)
            u.value_list.Push(v);
    };
    // Uniforms with 0, 1, 3 and 5 values. Conversion gives each one four values, padding short
    // lists with zeros and zeroing the five-value list entirely.
    add_uniform("empty", {});
    add_uniform("one", {0.25f});
    add_uniform("three", {0.5f, 0.5f, 0.5f});
    add_uniform("five", {1, 2, 3, 4, 5});
    scene.material_list.Emplace()->name = qzstring("glass");

    qzxglgeometry_impexp& g = scene.geometry_list.Emplace();
    g.id = 4;
    g.name = qzstring("house");
    g.matrix.m[12] = 10.0;
    g.matrix_local.m[12] = 99.0;
    g.patch_list.Push(Triangle(1));   // -> output material 0
    g.patch_list.Push(Triangle(0));   // dropped material -> -1
    g.patch_list.Push(Triangle(7));   // out of range -> -1
    g.patch_list.Push(Triangle(2));   // -> output material 1
    g.patch_list.Push(Triangle(-1));  // -> -1
    // A patch with vertices but no indices is dropped by conversion, while its geometry stays.
    qzxglpatch_impexp no_indices = Triangle(1);
    no_indices.index_list.Clear();
    g.patch_list.Push(no_indices);
    // A geometry with no patches still converts, with an empty patch list.
    scene.geometry_list.Emplace().name = qzstring("empty");

    qzxglgeometry_reference_impexp& r = scene.reference_geometry_list.Emplace();
    r.name = qzstring("copy");
    // The reference names its target by id and by name; after conversion its geometry pointer is
    // null.
    r.ref_id = 4;
    r.ref_name = qzstring("house");
    r.matrix.m[13] = 5.0;
    scene.virtual_geometry_list.Emplace().name = qzstring("anchor");
    return scene;
}

TEST_F(ExchangeFiles, ImportAndConversion)
{
    // The diffuse texture exists as "wall.ttx"; the slot names "wall.png".
    vecn<uint8_t> pixels;
    pixels.Assign(16, 9);
    {
        qztexture made = CreateTexture(qzstring("impexp_wall"), type_rgba, 2, 2, &pixels, true, 0, 0, 1.0f);
        // Only wall.ttx is on disk. The file_name check below shows the import loading it for the
        // slot that asks for wall.png.
        ASSERT_TRUE(SaveTexture(made, qzpath(Path("wall.ttx").c_str()), 0));
    }
    qzxglscene_impexp written = RichScene(Path("wall.png"));
    // The text form keeps 16-bit names (the binary form stores '?').
    ASSERT_TRUE(
        qz2file::SaveText(qzpath(Path("rich.tgi").c_str()), {&qzxglscene_impexp::GetTypeDescriptor(), &written}));

    test_context context;
    qzxglscene_impexp scene = LoadImpexpScene(context.context, qzpath(Path("rich.tgi").c_str()));
    // Import counts no error for this scene. Material 0, whose name is beyond 8 bits, is still in
    // the list here and is dropped only by conversion.
    EXPECT_EQ(context.Errors(), 0u);
    ASSERT_EQ(scene.material_list.Count(), 3u);
    const qz_qztexture_index_pair_impexp& diffuse = scene.material_list[1]->texture_list[0];
    ASSERT_TRUE(diffuse.texture);
    EXPECT_EQ(diffuse.texture->file_name, qzpath(Path("wall.ttx").c_str()));
    EXPECT_EQ(diffuse.texture->clamp_s, 0);
    // repeat_s true gives clamp_s 0 and repeat_t false gives clamp_t 1; the slot's uv scaling of 2
    // moves into the texture, with anisotropy 16.
    EXPECT_EQ(diffuse.texture->clamp_t, 1);
    EXPECT_EQ(diffuse.texture->uv_scale, 2.0f);
    EXPECT_EQ(diffuse.texture->anisotropy, 16.0f);
    EXPECT_TRUE(scene.material_list[1]->texture_list[3].texture.IsEmpty());
    const vecn<qzxglpatch_impexp>& patches = scene.geometry_list[0].patch_list;
    // Patch materials follow material_id into the imported list: 1 points at material 1, while 7,
    // out of range, and -1 get null.
    EXPECT_EQ(patches[0].material, scene.material_list[1]);
    EXPECT_EQ(patches[2].material, nullptr);
    EXPECT_EQ(patches[4].material, nullptr);

    // Beyond float32: a file holding it loses the patch when it is read;
    // the conversion narrows what it is given.
    scene.geometry_list[0].patch_list[0].vertex_list[0] = 1e39;
    qzxglscene model;
    scene.ConvertToScene(model);

    // Materials: the first dropped, U+00E9 kept as the byte 0xE9.
    ASSERT_EQ(model.material_list.Count(), 2u);
    const qzxglmaterial& stone = model.material_list[0];
    EXPECT_EQ(Str(stone.name), "caf\xe9");
    EXPECT_EQ(Str(stone.shader_hint), "lit");
    EXPECT_EQ(Str(model.material_list[1].name), "glass");
    // Slots: "light" and "Light" left out; the texture is shared.
    ASSERT_EQ(stone.texture_list.Count(), 2u);
    EXPECT_EQ(Str(stone.texture_list[0].index_name.short_name), "diffuse");
    // The converted slot holds the imported texture itself, which raises its strong count to 2.
    EXPECT_EQ(stone.texture_list[0].texture.Get(), diffuse.texture.Get());
    EXPECT_EQ(diffuse.texture.StrongCount(), 2);
    EXPECT_TRUE(stone.texture_list[0].name == qzstring(Path("wall.png").c_str()));
    EXPECT_TRUE(stone.texture_list[0].repeat_s);
    EXPECT_FALSE(stone.texture_list[0].repeat_t);
    EXPECT_EQ(stone.texture_list[0].uvscaling, 2.0f);
    EXPECT_EQ(Str(stone.texture_list[1].index_name.short_name), "normal");
    EXPECT_TRUE(stone.texture_list[1].texture.IsEmpty());
    // Uniforms: always four values.
    struct Uniform {
        const char* name;
        std::vector<float> values;
    };
    const std::vector<Uniform> uniforms = {
        {"empty", {0, 0, 0, 0}}, {"one", {0.25f, 0, 0, 0}}, {"three", {0.5f, 0.5f, 0.5f, 0}}, {"five", {0, 0, 0, 0}}};
    ASSERT_EQ(stone.uniform_list.Count(), uniforms.size());
    for (size_t i = 0; i < uniforms.size(); ++i) {
        EXPECT_EQ(Str(stone.uniform_list[i].uniform_name), uniforms[i].name);
        ASSERT_EQ(stone.uniform_list[i].value_list.Count(), 4u);
        for (size_t k = 0; k < 4; ++k)
            EXPECT_EQ(stone.uniform_list[i].value_list[k], uniforms[i].values[k]) << uniforms[i].name;
    }

    // Geometries: the patch without indices is gone, its geometry stays;
    // material ids follow the output list.
    ASSERT_EQ(model.geometry_list.Count(), 2u);
    const qzxglgeometry& house = *model.geometry_list[0];
    EXPECT_EQ(house.id, 4);
    EXPECT_EQ(Str(house.name), "house");
    EXPECT_EQ(house.matrix.m[12], 10.0);
    ASSERT_EQ(house.patch_list.Count(), 5u);
    // Ids are remapped to positions in the output list. Input 1 becomes 0 because material 0 was
    // dropped, and 2 becomes 1. Input 0 (dropped), 7 (out of range) and -1 all become -1 with a
    // null material.
    const int32_t expected_ids[] = {0, -1, -1, 1, -1};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(house.patch_list[i].material_id, expected_ids[i]) << i;
        const qzxglmaterial* expected = expected_ids[i] < 0 ? nullptr : &model.material_list[expected_ids[i]];
        EXPECT_EQ(house.patch_list[i].material, expected) << i;
    }
    const qzxglpatch& first = house.patch_list[0];
    EXPECT_EQ(first.num_faces, 1u);
    // Six floats per vertex with attribute 1 at offset 3 and size 3; three vertices give the 18
    // floats checked below.
    EXPECT_EQ(first.vf_size, 6);
    EXPECT_EQ(first.vertex_attrib_offset[1], 3);
    EXPECT_EQ(first.vertex_attrib_size[1], 3);
    EXPECT_EQ(first.vertex_attrib_offset[2], 0);  // copied as it stands
    ASSERT_EQ(first.vertices.Count(), 18u);
    // The 1e39 set above narrows to infinity. Entry 6 is the first value of the second vertex.
    EXPECT_EQ(first.vertices[0], INFINITY);
    EXPECT_EQ(first.vertices[6], 1.0f);
    EXPECT_EQ(first.index_list.Count(), 3u);
    EXPECT_TRUE(model.geometry_list[1]->patch_list.IsEmpty());

    ASSERT_EQ(model.reference_geometry_list.Count(), 1u);
    EXPECT_EQ(Str(model.reference_geometry_list[0].name), "copy");
    EXPECT_EQ(Str(model.reference_geometry_list[0].ref_name), "house");
    EXPECT_EQ(model.reference_geometry_list[0].ref_id, 4);
    EXPECT_EQ(model.reference_geometry_list[0].matrix.m[13], 5.0);
    EXPECT_EQ(model.reference_geometry_list[0].geometry, nullptr);
    ASSERT_EQ(model.virtual_geometry_list.Count(), 1u);
    EXPECT_EQ(Str(model.virtual_geometry_list[0].name), "anchor");

    // The "not supported" lines, which end without a line break of their
    // own, go on to name the file and the element's place in it; the line
    // that ends names them on a line of its own.
    const std::string file = Path("rich.tgi");
    // The first line carries its location on the same line. The "Light" line's location is not
    // among the error lines returned and is looked for in the full log, after that line.
    EXPECT_EQ(ErrorLines(log_), "(material 'price?' is not supported / no uint8 string) (in geometry file '" + file +
                                    "': material 0)\n"
                                    "(material 'caf\xe9' uses unknown index name 'Light' and texture "
                                    "'lightmap.png')\n")
        << Log();
    const size_t unknown = Log().find("(material 'caf\xe9' uses unknown index name 'Light'");
    EXPECT_NE(Log().find("(in geometry file '" + file + "': material 1, texture slot 2)\n", unknown), std::string::npos)
        << Log();
    EXPECT_EQ(context.Errors(), 0u);
}

TEST_F(ExchangeFiles, NamesBeyondEightBitsLeaveTheirElementOut)
{
    const qzstring euro = Wide(u"\u20ac");
    qzxglscene_impexp scene;
    // A material whose shader hint cannot be held in 8 bits is left out. The second material stays
    // but loses its uniform with such a name.
    scene.material_list.Emplace()->shader_hint = euro;
    qzxglmaterial_impexp* kept = scene.material_list.Emplace();
    kept->name = qzstring("kept");
    kept->uniform_list.Emplace().uniform_name = euro;
    scene.geometry_list.Emplace().name = euro;
    // Either name of a reference being beyond 8 bits drops that reference; the error line names
    // both.
    scene.reference_geometry_list.Emplace().ref_name = euro;
    scene.reference_geometry_list.Emplace().name = euro;
    scene.virtual_geometry_list.Emplace().name = euro;
    scene.virtual_geometry_list.Emplace().name = qzstring("v");

    qzxglscene model;
    scene.ConvertToScene(model);
    // Only the second material and the plain virtual geometry "v" survive.
    ASSERT_EQ(model.material_list.Count(), 1u);
    EXPECT_TRUE(model.material_list[0].uniform_list.IsEmpty());
    EXPECT_EQ(model.geometry_list.Count(), 0u);
    EXPECT_EQ(model.reference_geometry_list.Count(), 0u);
    ASSERT_EQ(model.virtual_geometry_list.Count(), 1u);
    const std::string lines[] = {"(shader name hint '?' is not supported / no uint8 string)",
                                 "(uniform name '?' is not supported / no uint8 string)",
                                 "(geometry '?' is not supported / no uint8 string)",
                                 "(geometry '' and ref geometry '?' is not supported / no uint8 string)",
                                 "(geometry '?' and ref geometry '' is not supported / no uint8 string)",
                                 "(virtual geometry '?' is not supported / no uint8 string)"};
    std::string expected;
    for (const std::string& line : lines)
        expected += (expected.empty() ? "" : "ERROR:  ") + line;
    // The log writes units beyond 8 bits as '?'; the lines end without a
    // line break of their own.
    EXPECT_EQ(ErrorLines(log_), expected) << Log();

    // A scene read from a file: each line goes on to name the file and the
    // element's place in it, and ends.
    log_ = qztest::UseFreshLogFile("impexp_narrow_file");
    // With a source path set, each line gains its location and a line break.
    scene.source_path = qzpath("in/x.tgi");
    qzxglscene again;
    scene.ConvertToScene(again);
    // Locations count positions in the input lists, so the kept material is "material 1" although
    // it is the only one converted.
    const std::string where[] = {"material 0",  "material 1, uniform 0", "geometry 0",
                                 "reference 0", "reference 1",           "virtual geometry 0"};
    expected.clear();
    for (size_t i = 0; i < std::size(lines); ++i)
        expected += lines[i] + " (in geometry file 'in/x.tgi': " + where[i] + ")\n";
    EXPECT_EQ(ErrorLines(log_), expected) << Log();
}

TEST_F(ExchangeFiles, OnlyVirtualGeometries)
{
    qzxglscene_impexp written;
    written.virtual_geometry_list.Emplace().name = qzstring("a");
    written.virtual_geometry_list.Emplace().name = qzstring("b");
    written.virtual_geometry_list[1].matrix.m[14] = 3.0;
    // Virtual geometries alone survive save, import and conversion. The second keeps its name and
    // its matrix entry 14, and its tag stays empty.
    ASSERT_TRUE(SaveExchange(Path("virtual.tgi"), written));
    test_context context;
    qzxglscene_impexp scene = LoadImpexpScene(context.context, qzpath(Path("virtual.tgi").c_str()));
    qzxglscene model;
    scene.ConvertToScene(model);
    EXPECT_TRUE(model.geometry_list.IsEmpty());
    ASSERT_EQ(model.virtual_geometry_list.Count(), 2u);
    EXPECT_EQ(Str(model.virtual_geometry_list[1].name), "b");
    EXPECT_EQ(model.virtual_geometry_list[1].matrix.m[14], 3.0);
    EXPECT_TRUE(model.virtual_geometry_list[1].tag.IsEmpty());
}

TEST_F(ExchangeFiles, UnreadableFilesGiveAnEmptySceneUncounted)
{
    // 64 bytes that do not form a property file, next to a file that does not exist.
    WriteFile(Path("junk.tgi"), std::string(64, '\x07'));
    test_context context;
    for (const char* name : {"junk.tgi", "absent.tgi"}) {
        qzxglscene_impexp scene = LoadImpexpScene(context.context, qzpath(Path(name).c_str()));
        EXPECT_TRUE(scene.geometry_list.IsEmpty());
        EXPECT_TRUE(scene.material_list.IsEmpty());
        EXPECT_NE(Log().find("(error loading geometry '" + Path(name) + "')\n"), std::string::npos) << Log();
    }
    // Both give an empty scene and a logged line, but neither counts as an error in the context.
    EXPECT_EQ(context.Errors(), 0u);
}

TEST_F(ExchangeFiles, InvalidPatchesAreDroppedWithOneCountedLine)
{
    qzxglscene_impexp written;
    qzxglgeometry_impexp& g = written.geometry_list.Emplace();
    g.name = qzstring("roof");
    g.patch_list.Push(Triangle());
    qzxglpatch_impexp beyond = Triangle();
    beyond.index_list[2] = 3;  // three vertices only
    g.patch_list.Push(beyond);
    qzxglpatch_impexp short_faces = Triangle();
    // Two faces claimed over one triangle's indices also make the patch invalid.
    short_faces.num_faces = 2;
    g.patch_list.Push(short_faces);
    qzxglpatch_impexp no_attributes = Triangle();  // no face attribute: fine
    no_attributes.face_attrib_list.Clear();
    g.patch_list.Push(no_attributes);
    ASSERT_TRUE(SaveExchange(Path("bad.tgi"), written));

    test_context context;
    qzxglscene_impexp scene = LoadImpexpScene(context.context, qzpath(Path("bad.tgi").c_str()));
    // Of four patches two remain: the plain triangle and the one without face attributes. The log
    // reports the total and names only the first failure, and counts one error.
    ASSERT_EQ(scene.geometry_list[0].patch_list.Count(), 2u);
    EXPECT_TRUE(scene.geometry_list[0].patch_list[1].face_attrib_list.IsEmpty());
    EXPECT_EQ(context.Errors(), 1u);
    EXPECT_EQ(ErrorLines(log_), "(invalid geometry data in '" + Path("bad.tgi") +
                                    "': 2 parts left out; first: geometry 'roof', patch 1: index beyond the vertex "
                                    "count)\n")
        << Log();
}

// A value of a text exchange file that does not read as its kind (a count,
// an id, a flag) would change the geometry without a word: the part that
// holds it is invalid data, left out and counted with the line that names
// the value and its line; so is a patch whose face count falls short of
// its index list.
TEST_F(ExchangeFiles, PartsHoldingUnreadableValuesAreLeftOutAndCounted)
{
    qzxglscene_impexp written;
    qzxglmaterial_impexp* stone = new qzxglmaterial_impexp();
    stone->name = qzstring("stone");
    qz_qztexture_index_pair_impexp& slot = stone->texture_list.Emplace();
    slot.channel = qzstring("diffuse");
    slot.name = qzstring("stone.png");
    written.material_list.Push(stone);
    qzxglgeometry_impexp& g = written.geometry_list.Emplace();
    g.name = qzstring("roof");
    g.patch_list.Push(Triangle());
    g.patch_list.Push(Triangle());
    qzxglgeometry_reference_impexp& reference = written.reference_geometry_list.Emplace();
    reference.name = qzstring("door_ref");
    // TextOf gives the text form that each row edits in exactly one place.
    const std::string text = TextOf(written);

    // occurrence picks which match of line to replace, counting from 0; patches, geometries,
    // references and slots are the counts expected after import.
    struct row {
        const char* name;
        std::string line;  // as written
        int occurrence;    // which of its lines
        std::string now;   // what it becomes
        std::string first;
        uint64_t patches, geometries, references, slots;
    } rows[] = {
        {"a face count", "<[uint32][num_faces][1]>", 1, "<[uint32][num_faces][twelve]>",
         "geometry 'roof', patch 1: value 'twelve' of 'num_faces' on line @ cannot be read", 1, 1, 1, 1},
        {"0 faces over the indices of one", "<[uint32][num_faces][1]>", 0, "<[uint32][num_faces][0]>",
         "geometry 'roof', patch 0: index list longer than 3 per face", 1, 1, 1, 1},
        {"a geometry id", "<[int32][id][0]>", 0, "<[int32][id][x7]>",
         "geometry 'roof', value 'x7' of 'id' on line @ cannot be read", 0, 0, 1, 1},
        {"a placement's id", "<[int32][ref_id][0]>", 0, "<[int32][ref_id][2b]>",
         "geometry 'door_ref', value '2b' of 'ref_id' on line @ cannot be read", 2, 1, 0, 1},
        {"a texture slot's flag", "<[bool][repeat_s][false]>", 0, "<[bool][repeat_s][ture]>",
         "material 'stone', texture slot 0: value 'ture' of 'repeat_s' on line @ cannot be read", 2, 1, 1, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        log_ = qztest::UseFreshLogFile("impexp_misread");
        // For occurrence 1 the search restarts one past the first match, so the face-count row
        // edits the second patch's line.
        size_t at = text.find(r.line);
        for (int i = 0; i < r.occurrence && at != std::string::npos; ++i)
            at = text.find(r.line, at + 1);
        ASSERT_NE(at, std::string::npos);
        const std::string changed = text.substr(0, at) + r.now + text.substr(at + r.line.size());
        const std::string line_number = std::to_string(1 + std::count(text.begin(), text.begin() + at, '\n'));
        std::string first = r.first;
        if (first.find('@') != std::string::npos)
            first.replace(first.find('@'), 1, line_number);
        WriteFile(Path("misread.tgi"), changed);

        test_context context;
        qzxglscene_impexp scene = LoadImpexpScene(context.context, qzpath(Path("misread.tgi").c_str()));
        // One invalid part makes one counted error and one line naming the first, and only, part
        // left out.
        EXPECT_EQ(context.Errors(), 1u);
        EXPECT_EQ(ErrorLines(log_),
                  "(invalid geometry data in '" + Path("misread.tgi") + "': 1 parts left out; first: " + first + ")\n")
            << Log();
        // A bad geometry id drops the whole geometry, so its patch count is then not checked. A
        // bad ref_id drops only the reference, and a bad flag drops only the slot, leaving both
        // patches.
        ASSERT_EQ(scene.geometry_list.Count(), r.geometries);
        if (r.geometries != 0) {
            EXPECT_EQ(scene.geometry_list[0].patch_list.Count(), r.patches);
        }
        EXPECT_EQ(scene.reference_geometry_list.Count(), r.references);
        ASSERT_EQ(scene.material_list.Count(), 1u);
        EXPECT_EQ(scene.material_list[0]->texture_list.Count(), r.slots);
    }
}

TEST(ExchangeNarrowing, Float64ToFloat32)
{
    struct Case {
        double in;
        float out;
    };
    // Values beyond float range go to infinity of their sign, not to FLT_MAX. FLT_MAX itself stays
    // exact, 0.1 rounds to the nearest float, and 1e-50 underflows to 0.
    for (const Case& c :
         {Case{1e39, INFINITY}, Case{-1e39, -INFINITY}, Case{DBL_MAX, INFINITY}, Case{double(FLT_MAX), FLT_MAX},
          Case{-double(FLT_MAX), -FLT_MAX}, Case{0.1, 0.1f}, Case{1e-50, 0.0f}})
        EXPECT_EQ(NarrowToFloat(c.in), c.out) << c.in;
    // NaN compares unequal to everything, so it is checked with isnan.
    EXPECT_TRUE(std::isnan(NarrowToFloat(NAN)));
}

}  // namespace
