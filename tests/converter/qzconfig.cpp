// Configuration records: defaults, the text file round trip and the
// completion of texture types.
#include "converter/qzconfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "property/qz2file.h"
#include "tests/support/paths.h"

namespace {

// Pairs the record's type descriptor with the object itself. The qz2file load, save and write
// calls all take this pair as the root record they fill or walk.
qzproperty_pair Root(qz_config& c)
{
    return {&qz_config::GetTypeDescriptor(), &c};
}

// Turns each char of the text into one byte and loads the bytes as if they came from a file named
// "test.qzc". A false result means the text did not parse into the record.
bool LoadText(const std::string& text, qz_config& c)
{
    vecn<uint8_t> bytes;
    for (char ch : text)
        bytes.Push(static_cast<uint8_t>(ch));
    qz2file file;
    return file.LoadFromMemory(bytes, qzpath("test.qzc"), Root(c), qzstring8u());
}

TEST(QzConfig, RootOnlyFileKeepsEveryDefault)
{
    qz_config c;
    // The text opens a "file" element and a "qz_config" element and closes both with nothing in
    // between. Every member must therefore keep the value its default constructor gave it.
    ASSERT_TRUE(LoadText("<[file][][]\n<[qz_config][][]\n>\n>\n", c));
    EXPECT_EQ(c.folder_pairs.Count(), 0u);
    EXPECT_TRUE(c.base_output_folder.IsEmpty());
    EXPECT_TRUE(c.base_output_folder_file_bundles.IsEmpty());
    EXPECT_EQ(c.texture_base_type, "ttx_dxt");
    EXPECT_FALSE(c.continue_on_error);
    EXPECT_FALSE(c.single_threaded);
    EXPECT_FALSE(c.write_text_format);
    EXPECT_EQ(c.verbose_mode, 0u);
    EXPECT_EQ(c.document_keys.Count(), 0u);
}

TEST(QzConfig, EmptyElementsHoldTheirDefaults)
{
    qz_config c;
    // Gives one folder pair holding one texture settings entry, and sets only the pattern list and
    // the file type list. The value "png tga" is split on the space into two list entries.
    ASSERT_TRUE(LoadText("<[file][][]\n<[qz_config][][]\n<[list_qz_config_folderpair][folder_pairs][]\n"
                         "<[qz_config_folderpair][element][0]\n"
                         "<[list_qz_config_texture_settings][texture_settings][]\n"
                         "<[qz_config_texture_settings][element][0]\n<[list_string8][regex][.*\\.png]>\n>\n>\n"
                         "<[list_string8][file_types][png tga]>\n>\n>\n>\n>\n",
                         c));
    ASSERT_EQ(c.folder_pairs.Count(), 1u);
    const qz_config_folderpair& p = c.folder_pairs[0];
    EXPECT_TRUE(p.input_folder.EqualsLiteral("./"));
    EXPECT_TRUE(p.output_folder.EqualsLiteral("./output/"));
    EXPECT_TRUE(p.type.EqualsLiteral("default"));
    // These are the folder pair and geometry defaults that an element without fields keeps.
    EXPECT_EQ(p.recurse_level, 1024u);
    EXPECT_FALSE(p.use_last_folder_as_output);
    EXPECT_EQ(p.textures_shared.Count(), 0u);
    ASSERT_EQ(p.file_types.Count(), 2u);
    EXPECT_TRUE(p.file_types[0].EqualsLiteral("png"));
    EXPECT_TRUE(p.file_types[1].EqualsLiteral("tga"));
    EXPECT_EQ(p.airports_filter.Count(), 0u);
    const qz_config_geometry_settings& g = p.geometry_settings;
    EXPECT_FALSE(g.write_object_summary);
    EXPECT_FALSE(g.transform_identity);
    EXPECT_FALSE(g.flip_texcoord0_y);
    EXPECT_FLOAT_EQ(g.collision_mesh_quality, 1.0f);
    EXPECT_FALSE(g.create_mesh_max_points);
    EXPECT_EQ(g.max_points, 100u);

    ASSERT_EQ(p.texture_settings.Count(), 1u);
    const qz_config_texture_settings& t = p.texture_settings[0];
    ASSERT_EQ(t.regex.Count(), 1u);
    EXPECT_TRUE(t.regex[0].EqualsLiteral(".*\\.png"));
    // Five texture flags default to true and the five checked below default to false. An empty
    // type means it has not yet been completed from the base type.
    EXPECT_TRUE(t.compressed && t.flip_vertical && t.mipmaps && t.convert_normals && t.compress_file);
    EXPECT_FALSE(t.make_square || t.expand_alpha_to_white_rgba_alpha || t.dds_remove_alpha ||
                 t.texture_warn_non_square || t.legacy);
    EXPECT_EQ(t.max_size, 8192u);
    EXPECT_EQ(t.skip_mipmaps, 0);
    EXPECT_TRUE(t.type.IsEmpty());
}

TEST(QzConfig, TextFileRoundTripKeepsEveryValue)
{
    qz_config c;
    // Every field here is set away from its default, so any value lost on the save or the load
    // shows up as a difference.
    c.base_output_folder = qzstring("/data/out/");
    c.base_output_folder_file_bundles = qzstring("/data/bundles/");
    c.texture_base_type = qzstring8u("ttx_astc6x6");
    c.single_threaded = true;
    c.verbose_mode = 3;
    c.document_keys.Push(qzstring8u("k1"));
    qz_config_folderpair& p = c.folder_pairs.Push(qz_config_folderpair{});
    p.input_folder = qzstring("in dir/");
    p.type = qzstring("xref");
    p.recurse_level = 2;
    p.use_last_folder_as_output = true;
    p.file_types.Push(qzstring("png"));
    p.file_types.Push(qzstring("wav"));
    qz_config_texture_settings& t = p.texture_settings.Push(qz_config_texture_settings{});
    t.regex.Push(qzstring(".*_normal\\.png"));
    t.type = qzstring8u("ttc_bu");
    t.max_size = 512;
    t.legacy = true;
    p.geometry_settings.max_points = 7;
    p.airports_filter.Push(qzstring8u("LSZH"));

    const std::string dir = qztest::MakeTempDir("qzconfig_roundtrip");
    const qzpath path((dir + "/c.qzc").c_str());
    // Saves to a real file and loads it into a fresh record, so the disk path of qz2file is
    // exercised and not only the memory path.
    ASSERT_TRUE(qz2file::SaveText(path, Root(c)));
    qz_config back;
    qz2file file;
    ASSERT_TRUE(file.LoadFile(path, Root(back), qzstring8u()));

    // Writing both records back to text and comparing the strings checks every field at once. The
    // checks that follow name single fields so that a failure is easier to read.
    qzstring a, b;
    qz2file::WriteText(a, Root(c));
    qz2file::WriteText(b, Root(back));
    EXPECT_TRUE(a == b);
    ASSERT_EQ(back.folder_pairs.Count(), 1u);
    EXPECT_TRUE(back.folder_pairs[0].input_folder.EqualsLiteral("in dir/"));
    EXPECT_EQ(back.folder_pairs[0].texture_settings[0].type, "ttc_bu");
    EXPECT_TRUE(back.folder_pairs[0].texture_settings[0].legacy);
    EXPECT_EQ(back.folder_pairs[0].geometry_settings.max_points, 7u);
    EXPECT_EQ(back.document_keys.Count(), 1u);
    std::filesystem::remove_all(dir);
}

TEST(QzConfig, CopyIsDeep)
{
    qz_config c;
    // Push returns a reference to the new element, so the pair and its "png" entry are created in
    // one line.
    c.folder_pairs.Push(qz_config_folderpair{}).file_types.Push(qzstring("png"));
    // Changing the copy's string must leave the source's string as "png". If the two shared
    // storage, the check below would fail.
    qz_config copy = c;
    copy.folder_pairs[0].file_types[0] = qzstring("tga");
    EXPECT_TRUE(c.folder_pairs[0].file_types[0].EqualsLiteral("png"));
}

TEST(QzConfig, TextureTypesAreCompletedAndLowerCased)
{
    // Each row holds the type set on the settings, the base type passed in, the expected completed
    // type, and whether that type is known. An empty type takes the base lower-cased, so "" with
    // "TTC_ETC2" gives "ttc_etc2". If both are empty the result is "ttx_dxt". A type that is set
    // is only lower-cased, so "TTX_BU" gives "ttx_bu". The trailing space in "ttx_dxt " is kept,
    // which makes that type unknown.
    struct row {
        const char* type;
        const char* base;
        const char* completed;
        bool known;
    } rows[] = {
        {"", "ttx_astc6x6", "ttx_astc6x6", true}, {"", "", "ttx_dxt", true},      {"TTX_BU", "ttx_dxt", "ttx_bu", true},
        {"ttx_bc7", "", "ttx_bc7", true},         {"bu", "ttx_dxt", "bu", false}, {"", "TTC_ETC2", "ttc_etc2", true},
        {"ttx_dxt ", "", "ttx_dxt ", false},
    };
    for (const row& r : rows) {
        qz_config_texture_settings s;
        s.type = qzstring8u(r.type);
        CompleteTextureType(s, qzstring8u(r.base));
        EXPECT_EQ(std::string(s.type.Data(), s.type.Length()), r.completed) << r.type << "/" << r.base;
        EXPECT_EQ(IsKnownTextureType(s.type), r.known) << r.type;
        // type_row is set exactly when the type is known, and the row's name equals the completed
        // text.
        EXPECT_EQ(s.type_row != nullptr, r.known) << r.type;
        if (s.type_row != nullptr) {
            EXPECT_EQ(s.type_row->name, r.completed);
        }
    }
    // Counts the rows of TextureTypes() flagged as accepted. Adding or dropping an accepted row
    // changes the expected 18.
    size_t accepted = 0;
    for (const qztexture_type_row& t : TextureTypes())
        accepted += t.accepted ? 1 : 0;
    EXPECT_EQ(accepted, 18u);
}

TEST(QzConfig, FolderTypesAreExact)
{
    // Matching is exact and case sensitive, so "Default" and the empty string are both rejected.
    EXPECT_TRUE(IsKnownFolderType(qzstring("default")));
    EXPECT_TRUE(IsKnownFolderType(qzstring("place")));
    EXPECT_TRUE(IsKnownFolderType(qzstring("poi")));
    EXPECT_TRUE(IsKnownFolderType(qzstring("xref")));
    EXPECT_FALSE(IsKnownFolderType(qzstring("Default")));
    EXPECT_FALSE(IsKnownFolderType(qzstring("")));
}

}  // namespace
