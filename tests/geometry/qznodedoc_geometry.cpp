// Geometry from node documents: forms, keys and kinds, materials and their
// textures, placements, failures, and the merge into a scene.
#include "geometry/qznodedoc_geometry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/geometry/geometry_support.h"
#include "tests/geometry/nodedoc_support.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"

using namespace qzgeotest;
using namespace qznodetest;

namespace {

// The identity matrix as sixteen doubles; Translation writes its offset into elements 12, 13 and
// 14, and the tests read it back from matrix.m at the same positions.
const std::vector<double> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Example: Translation(1, 2, 3) is the identity with m[12]=1, m[13]=2 and m[14]=3, so the loaded
// "house" reports m[13] == 2.0.
std::vector<double> Translation(double x, double y, double z)
{
    std::vector<double> m = kIdentity;
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

// Puts the sixteen values straight into the node and gives it no children. The type ("qzmatrix4d"
// or "qzmatrix4f") and the name ("matrix" or "m_matrix") differ between callers, so both forms are
// exercised.
Node Matrix(const std::string& type, const std::string& name, std::vector<double> values)
{
    return {type, name, std::move(values), "", {}};
}

// A triangle patch of vertex size 3 using material `material`.
Node TrianglePatch(int32_t material)
{
    // Three vertices of three coordinates each (18 bytes less than nothing: just 9 floats), one
    // face and the indices 0, 1, 2, each below nverts. InvalidPatchesAreDroppedBeforeTheMerge
    // swaps the last child for {0, 1, 5} to break that rule.
    return Group("patch", {Int("nverts", 3), Int("nfaces", 1), Int("vf_size", 3), Int("vf_coordsize", 3),
                           Int("vf_coordoffset", 0), Int("materialid", material),
                           List("vecnfloat32", "vertices", {0, 0, 0, 1, 0, 0, 0, 1, 0}),
                           List("vecnuint32", "indices", {0, 1, 2})});
}

// Complete but for what the caller leaves out.
Node Minimal(bool with_version = true)
{
    // The children keep the order version, geometry, material. Tests reach the geometry as
    // children[1] and the material as children[2], which holds only when the version is kept.
    Node root{"file", "scene", {}, "", {}};
    // Leaving the version out still loads with result 1, but it adds one counted miss to the log.
    if (with_version)
        root.children.push_back(Int("version", 3));
    root.children.push_back(
        Str("geometry", "g", {Int("id", 1), Matrix("qzmatrix4d", "matrix", kIdentity), TrianglePatch(0)}));
    // Id 0 matches the patch's materialid, so the loaded patch keeps material_id 0.
    root.children.push_back(Str("material", "m", {Int("id", 0)}));
    return root;
}

// Each test gets its own temporary directory and a fresh log file, so searches of the log see only
// that test's loads.
class NodeGeometry : public ::testing::Test {
 protected:
    void SetUp() override
    {
        dir_ = qztest::MakeTempDir("nodegeo");
        log_ = qztest::UseFreshLogFile("nodegeo_log");
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    // The extension in name decides which reader the loader uses, so the same bytes can be tried
    // under several names.
    qzpath Write(const std::string& name, const Bytes& bytes) const
    {
        WriteBytes(Path(name), bytes);
        return qzpath(Path(name).c_str());
    }
    // Static so that tests can place side files, such as textures, that are never loaded directly.
    // An empty byte vector skips fwrite but still leaves an empty file on disk.
    static void WriteBytes(const std::string& path, const Bytes& bytes)
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    qzpath WriteText(const std::string& name, const Node& root) const
    {
        const std::string text = ToText(root);
        return Write(name, Bytes(text.begin(), text.end()));
    }
    // Keys default to an empty set. Case "e.tgc" relies on that default to get -2 from an
    // enciphered file.
    int32_t Load(const qzpath& path, qzxglscene& scene, const qzfile_document_keys& keys = {})
    {
        return LoadQzfileGeometry(context_.context, path, scene, keys);
    }
    // Rereads the whole file on each call, so in a loop it also holds the lines from every earlier
    // iteration.
    std::string Log() const { return qztest::ReadText(log_); }
    std::string dir_, log_;
    test_context context_;
};

// Each case loads into a fresh scene. Success means one geometry "g" whose patch uses material 0.
// Failure means a logged error line naming the path and an empty scene.
TEST_F(NodeGeometry, FormsFollowTheLowerCasedExtension)
{
    const Node root = Minimal();
    const std::string text = ToText(root);
    const Bytes binary = ToBinary(root);
    struct Case {
        const char* name;
        Bytes bytes;
        bool keys;
        int32_t result;
    };
    // The form follows the last extension, whatever its case: "a.TGT" is read as text, "b.tga.tgb"
    // as binary, and "f.tgb" fails because its text bytes go to the binary reader.
    const std::vector<Case> cases = {
        {"a.TGT", Bytes(text.begin(), text.end()), false, 1},
        {"b.tga.tgb", binary, false, 1},
        {"c.TGI", binary, false, 1},  // the caller's "tgi" test is case-sensitive
        {"d.tgc", Encipher(binary, TestKeys()), true, 1},
        {"e.tgc", Encipher(binary, TestKeys()), false, -2},  // no keys: not readable
        {"f.tgb", Bytes(text.begin(), text.end()), false, -2},
        {"h.tgb", Bytes(), false, -2},  // an empty file reaches the reader
    };
    for (const Case& c : cases) {
        qzxglscene scene;
        const qzpath path = Write(c.name, c.bytes);
        // Only case "d" passes the keys its bytes were enciphered with; "e" holds the same kind of
        // bytes but loads without keys.
        EXPECT_EQ(Load(path, scene, c.keys ? TestKeys() : qzfile_document_keys()), c.result) << c.name;
        if (c.result == 1) {
            ASSERT_EQ(scene.geometry_list.Count(), 1u) << c.name;
            EXPECT_EQ(Str(scene.geometry_list[0]->name), "g");
            EXPECT_EQ(scene.geometry_list[0]->patch_list[0].material_id, 0);
        } else {
            // The expected line holds the full path and ends in a newline, so the path must be
            // formed here exactly as the loader logs it.
            EXPECT_NE(Log().find("(error loading geometry '" + Path(c.name) + "')\n"), std::string::npos) << c.name;
            EXPECT_TRUE(scene.geometry_list.IsEmpty());
        }
    }
    // No case, not even a failing one, may add a "file errors" summary or raise the context's
    // error count.
    EXPECT_EQ(Log().find("file errors"), std::string::npos) << Log();
    EXPECT_EQ(context_.Errors(), 0u);
}

TEST_F(NodeGeometry, MissesAreLoggedOnceAtTheEnd)
{
    qzxglscene scene;
    // Minimal(false) leaves out only the version node.
    EXPECT_EQ(Load(WriteText("noversion.tgt", Minimal(false)), scene), 1);
    const std::string log = Log();
    EXPECT_NE(log.find("(file errors=1) "), std::string::npos) << log;
    // The count's line goes on to name the file and ends.
    EXPECT_NE(log.find("(file errors=1) (in geometry file '" + Path("noversion.tgt") +
                       "': keys missing or of another type)\n"),
              std::string::npos)
        << log;
    // The miss shows up only as the counted note; it never becomes an ERROR line.
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

TEST_F(NodeGeometry, FailuresAndEmptyDocuments)
{
    qzxglscene scene;
    // No file at the path gives -1 and a "failed" line. That differs from the -2 given for a file
    // that exists but cannot be read.
    EXPECT_EQ(Load(qzpath(Path("absent.tgb").c_str()), scene), -1);
    EXPECT_NE(Log().find("(loading geometry '" + Path("absent.tgb") + "' failed)\n"), std::string::npos);

    // References alone are no content; nothing is merged.
    Node only_references{"file", "scene", {}, "", {Int("version", 1)}};
    only_references.children.push_back(
        Str("geometry_reference", "r", {Str("reference_name", "x"), Int("reference_id", 4)}));
    // This material already in the scene must survive, since a result of -20 leaves the scene as
    // it was.
    scene.material_list.Emplace().name = qzstring8u("kept");
    EXPECT_EQ(Load(WriteText("refs.tgt", only_references), scene), -20);
    EXPECT_EQ(scene.material_list.Count(), 1u);
    EXPECT_TRUE(scene.reference_geometry_list.IsEmpty());
    EXPECT_NE(Log().find("unable to resolve reference geometry 'x' id=4 for '" + Path("refs.tgt") + "'\n"),
              std::string::npos)
        << Log();
    EXPECT_EQ(context_.Errors(), 0u);
}

// A document using most keys; the test below tells what each part shows.
Node RichDocument()
{
    Node root{"file", "scene", {}, "", {Int("version", 2)}};
    // The id 7 and the name "house" are what the "door" reference below resolves against.
    Node house = Str("geometry", "house", {Int("id", 7), Matrix("qzmatrix4d", "matrix", Translation(1, 2, 3))});
    // Patch 1: uint16 indices beside strip indices, normal layout, material 5.
    house.children.push_back(Group(
        "patch", {Int("nverts", 3), Int("nfaces", 1), Int("vf_size", 6), Int("vf_coordsize", 3),
                  Int("vf_coordoffset", 0), Int("vf_normalsize", 3), Int("vf_normaloffset", 3), Int("materialid", 5),
                  List("vecnfloat32", "vertices", {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1}),
                  List("vecnuint16", "indices", {0, 1, 2}), List("vecnuint32", "stripindices", {2, 1, 0})}));
    // Patch 2: a normal size without a valid offset, vertices as bytes, strip
    // indices only, material 2.
    house.children.push_back(
        Group("patch", {Int("nverts", 3), Int("nfaces", 1), Int("vf_size", 3), Int("vf_coordsize", 3),
                        Int("vf_coordoffset", 0), Int("vf_normalsize", 3), Int("vf_normaloffset", -1),
                        Int("materialid", 2), List("vecnuint8", "vertices", std::vector<double>(36, 0.0)),
                        List("vecnuint8", "stripindices", {0, 1, 2})}));
    // Loaded patch names count across the whole document: house gets dummy_patch_name_1 and _2,
    // and shed gets _3.
    root.children.push_back(house);
    // No id; an m_matrix; a material id no node has.
    root.children.push_back(
        Str("geometry", "shed", {Matrix("qzmatrix4f", "m_matrix", Translation(1.5, 0, 0)), TrianglePatch(9)}));

    // No patch uses id 1, so "unused" is never merged and its name never shows up in the log.
    root.children.push_back(Str("material", "unused", {Int("id", 1), Str("shader", "x")}));
    // Brick's id 5 matches patch 1. "tint" has three values and loads padded to four with a zero;
    // "many" has five values and loads as four zeros. The "Diffuse" texture is reduced to the
    // lower-cased stem "wall_color", and its wrap byte 1 gives clamp_t 1. The textures with ids 3
    // and 11 are not kept, and the nameless one is dropped.
    root.children.push_back(Str(
        "material", "brick",
        {Int("id", 5), Str("shader", "lit"),
         Group("shader_fixed_uniform", {Str("uniform_name", "tint"), List("vecnfloat32", "values", {0.5, 0.5, 0.5})}),
         Group("shader_fixed_uniform", {Str("uniform_name", "many"), List("vecnfloat32", "values", {1, 2, 3, 4, 5})}),
         Group("texture",
               {Str("channel", "Diffuse"), Str("name", "Textures\\Wall_Color.PNG"), List("vecnuint8", "wrap", {1})}),
         Group("texture", {Int("id", 3), Str("name", "three.png")}),
         Group("texture", {Int("id", 11), Str("name", "eleven.png")}),
         Group("texture", {Str("channel", "normal")})}));  // no name: left out
    // Glass's id 2 matches patch 2.
    root.children.push_back(Str("material", "glass", {Int("id", 2)}));

    // This reference names house and id 7 and carries its own translation (0, 0, 9), which is read
    // back as m[14].
    root.children.push_back(Str("geometry_reference", "door",
                                {Str("reference_name", "house"), Int("reference_id", 7),
                                 Matrix("qzmatrix4d", "matrix", Translation(0, 0, 9))}));
    // Nothing matches "nothing"/99. It is logged as unresolved and not added, but the other
    // content still lets the load return 1.
    root.children.push_back(
        Str("geometry_reference", "lost", {Str("reference_name", "nothing"), Int("reference_id", 99)}));
    root.children.push_back(
        Str("geometry_virtual", "anchor", {Matrix("qzmatrix4f", "m_matrix", Translation(0, 4, 0))}));
    return root;
}

TEST_F(NodeGeometry, RichDocumentMergesIntoAScene)
{
    // Placed beside the documents so that the stem "wall_color" leads to "wall_reflection". The
    // probe matches on the stem, because this file's extension differs from the PNG's.
    WriteBytes(Path("wall_reflection.ttx"), Bytes(4, 1));
    const Node root = RichDocument();
    // The same tree is loaded once as text and once as binary, and every check below must hold for
    // both.
    for (const bool binary : {false, true}) {
        const std::string name = binary ? "rich.tgb" : "rich.tgt";
        const std::string text = ToText(root);
        const qzpath path = binary ? Write(name, ToBinary(root)) : Write(name, Bytes(text.begin(), text.end()));
        qzxglscene scene;
        // "before" stays at index 0, so the merged materials take positions 1 and 2. Patch ids are
        // rewritten to match: document id 5 becomes 1 and id 2 becomes 2.
        scene.material_list.Emplace().name = qzstring8u("before");
        ASSERT_EQ(Load(path, scene), 1) << name;

        // Geometries.
        ASSERT_EQ(scene.geometry_list.Count(), 2u);
        const qzxglgeometry& house = *scene.geometry_list[0];
        EXPECT_EQ(Str(house.name), "house");
        EXPECT_EQ(house.id, 7);
        EXPECT_EQ(house.matrix.m[13], 2.0);
        ASSERT_EQ(house.patch_list.Count(), 2u);
        const qzxglpatch& first = house.patch_list[0];
        EXPECT_EQ(Str(first.name), "dummy_patch_name_1");
        EXPECT_EQ(first.vf_size, 6);
        // Colour is never declared, so its offset is -1 and its size is 0.
        EXPECT_EQ(first.vertex_attrib_offset[kAttributeNormal], 3);
        EXPECT_EQ(first.vertex_attrib_offset[kAttributeColor], -1);
        EXPECT_EQ(first.vertex_attrib_size[kAttributeColor], 0);
        ASSERT_EQ(first.index_list.Count(), 3u);
        EXPECT_EQ(first.index_list[2], 2u);
        // Patch 1 had both lists, yet only the plain indices remain after loading.
        EXPECT_TRUE(first.strip_index_list.IsEmpty());
        EXPECT_EQ(first.vertices.Count(), 18u);
        const qzxglpatch& second = house.patch_list[1];
        EXPECT_EQ(Str(second.name), "dummy_patch_name_2");
        // Patch 2 declared a normal size of 3 but an offset of -1. The loader zeroes the size and
        // keeps -1.
        EXPECT_EQ(second.vertex_attrib_size[kAttributeNormal], 0);
        EXPECT_EQ(second.vertex_attrib_offset[kAttributeNormal], -1);
        // 36 bytes load as nine values, which is three vertices of vf_size 3.
        EXPECT_EQ(second.vertices.Count(), 9u);
        EXPECT_TRUE(second.index_list.IsEmpty());
        ASSERT_EQ(second.strip_index_list.Count(), 3u);
        const qzxglgeometry& shed = *scene.geometry_list[1];
        // Shed had no id node, so its id comes out as -1.
        EXPECT_EQ(shed.id, -1);
        EXPECT_EQ(shed.matrix.m[12], 1.5);
        EXPECT_EQ(Str(shed.patch_list[0].name), "dummy_patch_name_3");

        // Materials: "unused" is absent; ids 5 and 2 take their positions,
        // shifted past the scene's own material.
        ASSERT_EQ(scene.material_list.Count(), 3u);
        EXPECT_EQ(Str(scene.material_list[1].name), "brick");
        EXPECT_EQ(Str(scene.material_list[2].name), "glass");
        EXPECT_EQ(first.material_id, 1);
        EXPECT_EQ(first.material, &scene.material_list[1]);
        EXPECT_EQ(second.material_id, 2);
        EXPECT_EQ(second.material, &scene.material_list[2]);
        // Material 9 has no node, so the patch is left with id -1 and no material pointer.
        EXPECT_EQ(shed.patch_list[0].material_id, -1);
        EXPECT_EQ(shed.patch_list[0].material, nullptr);

        const qzxglmaterial& brick = scene.material_list[1];
        EXPECT_EQ(Str(brick.shader_hint), "lit");
        EXPECT_TRUE(scene.material_list[2].shader_hint.IsEmpty());
        ASSERT_EQ(brick.uniform_list.Count(), 2u);
        const float tint[4] = {0.5f, 0.5f, 0.5f, 0};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(brick.uniform_list[0].value_list[i], tint[i]);
            EXPECT_EQ(brick.uniform_list[1].value_list[i], 0.0f);
        }
        ASSERT_EQ(brick.texture_list.Count(), 2u);
        const qz_qztexture_index_pair& diffuse = brick.texture_list[0];
        EXPECT_EQ(Str(diffuse.index_name.short_name), "diffuse");
        ASSERT_TRUE(diffuse.texture);
        EXPECT_TRUE(diffuse.texture->file_name == qzpath("wall_color"));
        // The wrap byte 1 gives clamp_s 0 and clamp_t 1, and the pair's repeat flags are their
        // inverse.
        EXPECT_EQ(diffuse.texture->clamp_s, 0);
        EXPECT_EQ(diffuse.texture->clamp_t, 1);
        EXPECT_TRUE(diffuse.texture->data.IsEmpty());  // named, not read
        EXPECT_TRUE(diffuse.repeat_s);
        EXPECT_FALSE(diffuse.repeat_t);
        const qz_qztexture_index_pair& reflection = brick.texture_list[1];
        EXPECT_EQ(Str(reflection.index_name.short_name), "reflection");
        EXPECT_TRUE(reflection.texture->file_name == qzpath("wall_reflection"));
        EXPECT_EQ(reflection.texture->clamp_t, 1);

        // Placements.
        ASSERT_EQ(scene.reference_geometry_list.Count(), 1u);
        const qzxglgeometry_reference& door = scene.reference_geometry_list[0];
        EXPECT_EQ(Str(door.name), "door");
        EXPECT_EQ(Str(door.ref_name), "house");
        EXPECT_EQ(door.ref_id, 7);
        // The reference points at the geometry just merged into this same scene.
        EXPECT_EQ(door.geometry, &house);
        EXPECT_EQ(door.matrix.m[14], 9.0);
        ASSERT_EQ(scene.virtual_geometry_list.Count(), 1u);
        EXPECT_EQ(Str(scene.virtual_geometry_list[0].name), "anchor");
        EXPECT_EQ(scene.virtual_geometry_list[0].matrix.m[13], 4.0);
    }
    const std::string log = Log();
    // The log holds both loads: the id 3 texture as 'tex3', an empty index name, the added
    // reflection channel and the unresolved reference.
    for (const char* line : {"index name 'tex3' is unknown\n", "index name '' is unknown\n",
                             "automatically adding 'reflection' channel with texture 'wall_reflection'\n",
                             "unable to resolve reference geometry 'nothing' id=99 for '"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(log.find("unused"), std::string::npos);
    EXPECT_EQ(log.find("no patch found"), std::string::npos);
    EXPECT_EQ(context_.Errors(), 0u);
}

TEST_F(NodeGeometry, ReflectionProbesOnlyColourStems)
{
    // Each case adds a diffuse texture to Minimal's material and may place a file beside the
    // document. Example: "b_color_color" leads to "b_color_reflection", so only the last "_color"
    // is replaced.
    struct Case {
        const char* texture;
        const char* existing;    // beside the document
        const char* reflection;  // expected slot texture, or "" for none
    };
    const Case cases[] = {
        {"a_color.png", "a_reflection.bmp", "a_reflection"},
        {"b_color_color.tga", "b_color_reflection.tif", "b_color_reflection"},
        {"c_color.png", "", ""},
        {"plain.png", "plain.bmp", ""},  // no "_color": no probe
    };
    // Gives each document its own file name. The side files also stay in the shared directory, so
    // each case uses different stems.
    int k = 0;
    for (const Case& c : cases) {
        if (*c.existing)
            WriteBytes(Path(c.existing), Bytes(2, 0));
        Node root = Minimal();
        root.children[2].children.push_back(Group("texture", {Str("channel", "diffuse"), Str("name", c.texture)}));
        qzxglscene scene;
        ASSERT_EQ(Load(WriteText("probe" + std::to_string(k++) + ".tgt", root), scene), 1);
        const qzxglmaterial& m = scene.material_list[0];
        if (*c.reflection) {
            ASSERT_EQ(m.texture_list.Count(), 2u) << c.texture;
            EXPECT_TRUE(m.texture_list[1].texture->file_name == qzpath(c.reflection)) << c.texture;
        } else {
            EXPECT_EQ(m.texture_list.Count(), 1u) << c.texture;
        }
    }
}

TEST_F(NodeGeometry, InvalidPatchesAreDroppedBeforeTheMerge)
{
    Node root = Minimal();
    // A second patch whose index 5 lies past nverts 3.
    Node bad = TrianglePatch(0);
    bad.children.back() = List("vecnuint32", "indices", {0, 1, 5});
    root.children[1].children.push_back(bad);
    qzxglscene scene;
    // The load still succeeds. The bad patch is dropped and the valid one kept, and the context
    // counts one error. The log names the patch as "patch 1", the position it was appended at
    // after Minimal's patch 0.
    EXPECT_EQ(Load(WriteText("bad.tgt", root), scene), 1);
    EXPECT_EQ(scene.geometry_list[0]->patch_list.Count(), 1u);
    EXPECT_EQ(context_.Errors(), 1u);
    EXPECT_NE(Log().find("(invalid geometry data in '" + Path("bad.tgt") +
                         "': 1 parts left out; first: geometry 'g', patch 1: index beyond the vertex count)"),
              std::string::npos)
        << Log();
}

}  // namespace
