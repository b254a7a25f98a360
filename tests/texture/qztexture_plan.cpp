// The plan of one source file: every name rule against the types that
// treat it differently, and the typed rows the configuration's text becomes.
#include "texture/qztexture_plan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using role = qztexture_role;
using road = qztexture_road;

// Gives each role the spelling the rows use; "?" appears only for a value outside the listed
// enumerators.
const char* RoleName(role r)
{
    switch (r) {
        case role::kColour:
            return "colour";
        case role::kNormal:
            return "normal";
        case role::kBump:
            return "bump";
        case role::kGloss:
            return "gloss";
        case role::kReflection:
            return "reflection";
        case role::kSpecular:
            return "specular";
        case role::kAlphaPart:
            return "alpha part";
        case role::kPreview:
            return "preview";
    }
    return "?";
}

// Converts the path to a std::string so plain string comparisons work.
std::string Narrow(const qzpath& path)
{
    const qzstring8u text = path.ToString8u();
    return std::string(text.Data(), text.Length());
}

TEST(TexturePlan, NameAndTypeDecideRoleDestinationAndOutput)
{
    // For each source and type name: the expected role, the destination under out/, the output
    // format, and whether the plan writes a file.
    const struct {
        const char* source;  // below in/
        const char* type;
        const char* role;
        const char* destination;  // below out/
        qzoutput_format output;
        bool writes;
    } rows[] = {
        // "_bumpy" is no bump map: it keeps the type's container.
        {"wall_bumpy.png", "ttc_dxt", "colour", "wall_bumpy.ttc", kOutputTtcBc, true},
        {"wall_bumpy.png", "ttc_bu", "colour", "wall_bumpy.ttc", kOutputTtcBasis, true},
        {"wall_bumpy.png", "ttx_dxt", "colour", "wall_bumpy.ttx", kOutputBc, true},
        {"wall_bump.png", "ttc_dxt", "bump", "wall_normal.ttx", kOutputBc5, true},
        {"wall_bump.png", "ttx_bu_uastc", "bump", "wall_normal.ttx", kOutputBasisUastc, true},
        {"rock_normal.png", "ttc_dxt", "normal", "rock_normal.ttx", kOutputBc5, true},
        {"rock_normal.png", "ttc_bu", "normal", "rock_normal.ttx", kOutputBc5, true},
        {"rock_normal.png", "ttx_dxt", "normal", "rock_normal.ttx", kOutputBc5, true},
        {"rock_normal.png", "ttx_bu_xuastc8x8", "normal", "rock_normal.ttx", kOutputBasisAstc4x4, true},
        // The name rules read the name in any case; the output is lower case.
        {"Rock_Normal.PNG", "ttc_dxt", "normal", "rock_normal.ttx", kOutputBc5, true},
        {"Rock_Normal.PNG", "ttc_bu", "normal", "rock_normal.ttx", kOutputBc5, true},
        {"Rock_Normal.PNG", "ttx_dxt", "normal", "rock_normal.ttx", kOutputBc5, true},
        {"decal_alpha.png", "ttc_dxt", "colour", "decal_alpha.ttc", kOutputTtcBc, true},
        {"decal_alpha.png", "ttx_dxt", "colour", "decal_alpha.ttx", kOutputBc, true},
        {"wall_alpha.png", "ttc_dxt", "alpha part", "wall_alpha.ttc", kOutputTtcBc, false},
        {"wall_alpha.png", "ttx_dxt", "alpha part", "wall_alpha.ttx", kOutputBc, false},
        {"preview_x.png", "ttc_dxt", "preview", "preview_x.ttc", kOutputTtcBc, false},
        {"preview_x.png", "ttc_bu", "preview", "preview_x.ttc", kOutputTtcBasis, false},
        {"preview_x.png", "ttx_dxt", "preview", "preview_x.ttx", kOutputBc, false},
        // Only the last '.' of the name starts the extension.
        {"a.b/wall.png", "ttc_dxt", "colour", "a.b/wall.ttc", kOutputTtcBc, true},
        {"a.b/wall.png", "ttc_bu", "colour", "a.b/wall.ttc", kOutputTtcBasis, true},
        {"a.b/wall.png", "ttx_dxt", "colour", "a.b/wall.ttx", kOutputBc, true},
        // A folder's name is no map name.
        {"a_normal/b.png", "ttc_dxt", "colour", "a_normal/b.ttc", kOutputTtcBc, true},
        {"metal_gloss.png", "ttc_dxt", "gloss", "metal_reflection.ttc", kOutputRawRgba, true},
        {"metal_gloss.png", "ttx_astc4x4", "gloss", "metal_reflection.ttx", kOutputAstc6x6, true},
        {"metal_gloss.png", "ttx_etc2", "gloss", "metal_reflection.ttx", kOutputRawRgba, true},
        {"metal_reflection.png", "ttx_astc8x8", "reflection", "metal_reflection.ttx", kOutputAstc6x6, true},
        {"x_specular.png", "ttx_dxt", "specular", "x_specular.ttx", kOutputBc, true},
        {"x_color.png", "ttc_etc2", "colour", "x_color.ttc", kOutputTtcEtc2, true},
        {"a.png", "ttx_astc6x6", "colour", "a.ttx", kOutputAstc6x6, true},
        {"a.png", "ttx_bu_astc6x6", "colour", "a.ttx", kOutputBasisUastcToo, true},
        {"a.png", "ttx_bc7", "colour", "a.ttx", kOutputBc, true},
        {"a.png", "no such type", "colour", "a.ttx", kOutputBc, true},
        // Saved-again sources: a "ttc" file stays one, textures take the type.
        {"a.ttc", "ttx_dxt", "colour", "a.ttc", kOutputBc, true},
        {"a.ttx", "ttc_dxt", "colour", "a.ttc", kOutputTtcBc, true},
        {"a.dds", "ttx_etc2", "colour", "a.ttx", kOutputEtc2, true},
        {"a_normal.dds", "ttc_dxt", "normal", "a_normal.ttc", kOutputTtcBc, true},
        // Names no road knows are images (whose loader refuses them).
        {"a.TTC", "ttx_dxt", "colour", "a.ttx", kOutputBc, true},
    };
    // The nominal destination is the source moved to out/ and lower-cased, so "Rock_Normal.PNG"
    // becomes "out/rock_normal.png". The plan swaps the extension for the type's container and may
    // rename the map: wall_bump becomes wall_normal.ttx even with a ttc type, and metal_gloss
    // becomes metal_reflection.
    for (const auto& r : rows) {
        qz_config_texture_settings settings;
        settings.type = qzstring8u(r.type);
        const std::string source = std::string("in/") + r.source;
        std::string nominal = std::string("out/") + r.source;
        for (char& c : nominal)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        const qztexture_plan plan = PlanTexture(qzpath(source.c_str()), qzpath(nominal.c_str()), settings);
        SCOPED_TRACE(std::string(r.source) + " / " + r.type);
        EXPECT_STREQ(RoleName(plan.role), r.role);
        EXPECT_EQ(Narrow(plan.destination), std::string("out/") + r.destination);
        EXPECT_EQ(plan.output, r.output);
        EXPECT_EQ(plan.writes, r.writes);
        // Every row is queued, including the alpha-part and preview rows that write nothing.
        EXPECT_TRUE(plan.queued);
    }
}

TEST(TexturePlan, RoadsAndSettings)
{
    qz_config_texture_settings s;
    s.type = qzstring8u("ttc_dxt");
    const struct {
        const char* source;
        road expected;
    } roads[] = {{"a.ttx", road::kResave}, {"a.qzt", road::kLegacy}, {"a.dds", road::kDds},
                 {"a.ttc", road::kRepack}, {"a.png", road::kImage},  {"a.TTX", road::kImage}};
    // Extensions match by case, so "a.TTX" takes the image road rather than the resave road.
    for (const auto& r : roads)
        EXPECT_EQ(PlanTexture(qzpath(r.source), qzpath(r.source), s).road, r.expected) << r.source;

    // Uncompressed images are raw levels, but maps and reflections keep theirs.
    s.compressed = false;
    // With compression off a plain image becomes raw RGBA levels, while a normal map keeps BC5.
    EXPECT_EQ(PlanTexture(qzpath("a.png"), qzpath("a.png"), s).output, kOutputRawRgba);
    EXPECT_EQ(PlanTexture(qzpath("a_normal.png"), qzpath("a_normal.png"), s).output, kOutputBc5);
    s.compressed = true;

    // "convert_normals" off keeps every map out, whatever its road.
    s.convert_normals = false;
    // The four names cover the image, TGA, resave and DDS sources; "wall_bumpy" is no map and
    // stays queued.
    for (const char* name : {"a_normal.png", "a_bump.tga", "a_normal.ttx", "a_bump.dds"})
        EXPECT_FALSE(PlanTexture(qzpath(name), qzpath(name), s).queued) << name;
    EXPECT_TRUE(PlanTexture(qzpath("wall_bumpy.png"), qzpath("wall_bumpy.png"), s).queued);
    s.convert_normals = true;

    // Expanding grey to white alpha leaves gloss and specular names alone.
    s.expand_alpha_to_white_rgba_alpha = true;
    // Without the flag, "m_gloss" would be a gloss map renamed to m_reflection, as metal_gloss is
    // above.
    const qztexture_plan gloss = PlanTexture(qzpath("m_gloss.png"), qzpath("m_gloss.png"), s);
    EXPECT_EQ(gloss.role, role::kColour);
    EXPECT_EQ(Narrow(gloss.destination), "m_gloss.ttc");
}

TEST(TexturePlan, TypeRowsParseOnce)
{
    size_t accepted = 0;
    // Finding each row by its own name must return that same row, so no earlier row shares its
    // name.
    for (const qztexture_type_row& row : TextureTypes()) {
        EXPECT_EQ(FindTextureType(row.name), &row);
        accepted += row.accepted ? 1 : 0;
        // An ASTC block size is set exactly for ASTC rows. The ttc container goes exactly with
        // names starting "ttc_", and for accepted rows the output format agrees with the
        // container.
        EXPECT_EQ(row.astc_block != 0, row.kit == qztexture_kit::kAstc) << row.name;
        EXPECT_EQ(row.container == qztexture_container::kTtc, row.name.starts_with("ttc_")) << row.name;
        if (row.accepted) {
            EXPECT_EQ(IsTtcOutput(row.output), row.container == qztexture_container::kTtc) << row.name;
        }
    }
    // Exactly 18 rows are accepted. Lookup is case-sensitive, and "ttc_pvr2" has a row that is not
    // accepted.
    EXPECT_EQ(accepted, 18u);
    EXPECT_EQ(FindTextureType("TTX_DXT"), nullptr);
    EXPECT_FALSE(FindTextureType("ttc_pvr2")->accepted);

    // A completed entry carries its row; a record made in code is looked up.
    qz_config_texture_settings s;
    s.type = qzstring8u("ttx_etc2");
    EXPECT_EQ(&TextureTypeOf(s), FindTextureType("ttx_etc2"));
    // The set type_row wins over the "ttx_etc2" name still in type.
    s.type_row = FindTextureType("ttc_bu");
    EXPECT_EQ(TextureTypeOf(s).output, kOutputTtcBasis);
    s.type = qzstring8u("unknown");
    s.type_row = nullptr;
    EXPECT_EQ(&TextureTypeOf(s), &DefaultTextureType());
}

}  // namespace
