// The texture-settings record: defaults, file order and kinds of its
// properties, and the copy the folder driver takes.
#include "texture/qzconfig_texture_settings.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(ConfigTextureSettings, DefaultsOfAnEmptyEntry)
{
    const qzproperty_type& type = qz_config_texture_settings::GetTypeDescriptor();
    // The unique_ptr deletes the instance the descriptor made, so the defaults checked are those a
    // new entry read from a file starts with.
    std::unique_ptr<qz_config_texture_settings> made(
        static_cast<qz_config_texture_settings*>(type.CreateInstance(nullptr)));
    ASSERT_NE(made, nullptr);
    const qz_config_texture_settings& s = *made;
    EXPECT_TRUE(s.regex.IsEmpty());
    EXPECT_TRUE(s.compressed);
    EXPECT_TRUE(s.flip_vertical);
    EXPECT_TRUE(s.mipmaps);
    EXPECT_EQ(s.max_size, 8192u);
    EXPECT_EQ(s.skip_mipmaps, 0);
    EXPECT_FALSE(s.make_square);
    EXPECT_TRUE(s.convert_normals);
    EXPECT_FALSE(s.expand_alpha_to_white_rgba_alpha);
    EXPECT_FALSE(s.dds_remove_alpha);
    EXPECT_FALSE(s.texture_warn_non_square);
    EXPECT_TRUE(s.compress_file);
    EXPECT_TRUE(s.type.IsEmpty());
    EXPECT_FALSE(s.legacy);
}

TEST(ConfigTextureSettings, PropertiesInFileOrder)
{
    const qzproperty_type& type = qz_config_texture_settings::GetTypeDescriptor();
    // The type id is the hash of the type's name, so renaming the struct changes the id files
    // carry.
    EXPECT_EQ(type.TypeId(), qzstringhash("qz_config_texture_settings").value);
    struct row {
        const char* name;
        const char* kind;
    } rows[] = {
        {"regex", "list_string8"},
        {"compressed", "bool"},
        {"flip_vertical", "bool"},
        {"mipmaps", "bool"},
        {"max_size", "uint32"},
        {"skip_mipmaps", "int32"},
        {"make_square", "bool"},
        {"convert_normals", "bool"},
        {"expand_alpha_to_white_rgba_alpha", "bool"},
        {"dds_remove_alpha", "bool"},
        {"texture_warn_non_square", "bool"},
        {"compress_file", "bool"},
        {"type", "string8u"},
        {"legacy", "bool"},
    };
    // An ASSERT, not an EXPECT: a wrong count stops here before the loop indexes past the last
    // property.
    ASSERT_EQ(type.Properties().Count(), std::size(rows));
    for (uint64_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(type.Properties()[i]->Name().View(), rows[i].name);
        // The streamed name tells which row failed when only the kind differs.
        EXPECT_EQ(type.Properties()[i]->TypeName(), qzstring8u(rows[i].kind)) << rows[i].name;
    }
}

TEST(ConfigTextureSettings, CopyAssignmentTakesPatternsAndValues)
{
    qz_config_texture_settings source;
    source.regex.Push(qzstring("^.*_n\\.png$"));
    source.regex.Push(qzstring("x"));
    source.max_size = 512;
    source.dds_remove_alpha = true;
    source.type = qzstring8u("ttx_etc2");

    // The target starts with one pattern, so a count of 2 after assignment shows the list is
    // replaced; appending would give 3.
    qz_config_texture_settings target;
    target.regex.Push(qzstring("old"));
    target = source;
    ASSERT_EQ(target.regex.Count(), 2u);
    EXPECT_EQ(target.regex[0], source.regex[0]);
    EXPECT_EQ(target.max_size, 512u);
    EXPECT_TRUE(target.dds_remove_alpha);
    EXPECT_EQ(target.type, qzstring8u("ttx_etc2"));
}

}  // namespace
