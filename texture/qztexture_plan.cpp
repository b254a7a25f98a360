/*
 * Derives, from a source path and its destination name, the road, the role of the image, the
 * output encoding and the renamed destination, and finds the alpha file that a colour or specular
 * image is joined with. PlanTexture chooses the road from the extension and the role from name
 * suffixes. It then takes the output from the settings' type row, with overrides for maps and for
 * gloss or reflection maps. FindTexturePartner and TexturePartnerMark walk the same candidate
 * lists in the same order, so the mark numbers the candidate that was found; the mark reads
 * plan.partner, which must be set first.
 */
#include "texture/qztexture_plan.h"

#include <string_view>

#include "base/qzsysfile.h"
#include "texture/qzimage.h"

namespace {

// The name without its extension (cut at the last '.' past the first unit).
qzpath Stem(const qzpath& name)
{
    // The loop stops before the first unit, so a leading dot is never a cut. ".png" stays whole,
    // "a.b.png" gives "a.b", and a name without a dot comes back unchanged.
    for (uint64_t i = name.Length(); i > 1; --i) {
        if (name.Data()[i - 1] == u'.')
            return qzpath(name, 0, i - 1);
    }
    return name;
}

bool EndsWith(const qzpath& text, std::u16string_view tail)
{
    return text.View().ends_with(tail);
}

qztexture_road RoadOf(const qzpath& source)
{
    const qzstring8u extension = source.GetExtension();
    // Only three-unit extensions are compared, so "tiff" or "jpeg" become an empty view and fall
    // to the image road.
    const std::string_view e = extension.Length() == 3 ? extension.View() : std::string_view();
    if (e == "ttx")
        return qztexture_road::kResave;
    if (e == "qzt")
        return qztexture_road::kLegacy;
    if (e == "dds")
        return qztexture_road::kDds;
    if (e == "ttc")
        return qztexture_road::kRepack;
    return qztexture_road::kImage;
}

// Normal and bump maps, judged on every road so that "convert_normals" keeps
// them all out.
qztexture_role MapRole(const qzpath& lower_name)
{
    // The dot must follow the suffix: "rock_normal.png" is a normal map, but "rock_normal_2.png"
    // is colour.
    if (lower_name.Find("_normal.") >= 0)
        return qztexture_role::kNormal;
    if (lower_name.Find("_bump.") >= 0)
        return qztexture_role::kBump;
    return qztexture_role::kColour;
}

qztexture_role ImageRole(const qzpath& source, const qzpath& lower_name, const qz_config_texture_settings& settings)
{
    const qzpath stem = Stem(source.GetFileName());
    // The alpha test reads the source stem in its own case, while the preview test searches the
    // whole source path in any case, so a folder whose name holds "preview_" marks every image
    // under it. When both tests match, alpha part wins.
    if ((EndsWith(stem, u"_alpha") && !EndsWith(stem, u"decal_alpha")) || source.FindNoCase("preview_") >= 0)
        return EndsWith(stem, u"_alpha") && !EndsWith(stem, u"decal_alpha") ? qztexture_role::kAlphaPart
                                                                            : qztexture_role::kPreview;
    const qztexture_role map = MapRole(lower_name);
    // With expand_alpha_to_white_rgba_alpha set, the gloss, reflection and specular roles are
    // never given, and such images stay colour.
    if (map != qztexture_role::kColour || settings.expand_alpha_to_white_rgba_alpha)
        return map;
    if (EndsWith(stem, u"_gloss"))
        return qztexture_role::kGloss;
    // Gloss is judged on the source stem in its own case, but reflection and specular on the
    // lower-cased destination stem.
    const qzpath lower_stem = Stem(lower_name);
    if (EndsWith(lower_stem, u"_reflection"))
        return qztexture_role::kReflection;
    if (EndsWith(lower_stem, u"_specular"))
        return qztexture_role::kSpecular;
    return qztexture_role::kColour;
}

// Reflection maps go out as one raw channel, or as grey RGBA blocks of the
// 6x6 kind for the ASTC types.
qzoutput_format ReflectionOutput(const qztexture_type_row& type)
{
    return type.kit == qztexture_kit::kAstc ? kOutputAstc6x6 : kOutputRawRgba;
}

// Normal maps keep the Basis kit of the UASTC and plain-ASTC Basis types
// (the latter as 4x4 blocks); every other type writes BC5.
qzoutput_format NormalMapOutput(const qztexture_type_row& type)
{
    if (type.output == kOutputBasisUastc)
        return kOutputBasisUastc;
    if (type.output >= kOutputBasisAstc4x4 && type.output <= kOutputBasisAstc8x8)
        return kOutputBasisAstc4x4;
    return kOutputBc5;
}

enum class candidate_state { kAbsent, kOpens, kCannotBeOpened };

// One lookup of a candidate (a second only for the size of one that opens).
candidate_state LookUp(const qzpath& path, const qzlisted_name& listed)
{
    if (listed && !listed(path))
        return candidate_state::kAbsent;
    std::string reason;
    switch (qzsysfile::CheckReadable(path, reason)) {
        case qzplatform::qzplatform_readable::kYes:
            // A readable file of zero bytes counts as absent, as do missing names and anything
            // that is not a file.
            return qzsysfile::GetFileSize(path) > 0 ? candidate_state::kOpens : candidate_state::kAbsent;
        case qzplatform::qzplatform_readable::kNo:
            return candidate_state::kCannotBeOpened;
        case qzplatform::qzplatform_readable::kAbsent:
        case qzplatform::qzplatform_readable::kNotAFile:
            break;
    }
    return candidate_state::kAbsent;
}

}  // namespace

const qztexture_type_row& TextureTypeOf(const qz_config_texture_settings& settings)
{
    if (settings.type_row != nullptr)
        return *settings.type_row;
    const qztexture_type_row* row = FindTextureType(settings.type.View());
    return row != nullptr ? *row : DefaultTextureType();
}

qztexture_plan PlanTexture(const qzpath& source, const qzpath& destination, const qz_config_texture_settings& settings)
{
    const qztexture_type_row& type = TextureTypeOf(settings);
    qztexture_plan plan;
    plan.road = RoadOf(source);
    qzpath lower_name = destination.GetFileName();
    // Only ASCII A to Z are lowered, so the length never changes and positions found in lower_name
    // also index the original name.
    for (char16_t& u : lower_name) {
        if (u >= u'A' && u <= u'Z')
            u = static_cast<char16_t>(u - u'A' + u'a');
    }
    plan.role = plan.road == qztexture_road::kImage ? ImageRole(source, lower_name, settings) : MapRole(lower_name);
    const bool map = plan.role == qztexture_role::kNormal || plan.role == qztexture_role::kBump;
    plan.queued = settings.convert_normals || !map;
    plan.writes = plan.role != qztexture_role::kAlphaPart && plan.role != qztexture_role::kPreview;

    // The map and gloss or reflection overrides below apply even when compressed is off, so an
    // uncompressed normal map still gets NormalMapOutput.
    plan.output = settings.compressed ? type.output : kOutputRawRgba;
    if (plan.road == qztexture_road::kImage) {
        if (map)
            plan.output = NormalMapOutput(type);
        else if (plan.role == qztexture_role::kGloss || plan.role == qztexture_role::kReflection)
            plan.output = ReflectionOutput(type);
    }

    const char* extension = type.container == qztexture_container::kTtc ? "ttc" : "ttx";
    // A source ending in "ttc" keeps that container even when it is a map; otherwise a map on the
    // image road is forced to "ttx", whatever the type's container.
    if (EndsWith(source, u"ttc"))
        extension = "ttc";
    else if (map && plan.road == qztexture_road::kImage)
        extension = "ttx";

    const qzpath folder(destination, 0, destination.Length() - destination.GetFileName().Length());
    qzpath name = destination.GetFileName();
    // The bump suffix is always found here, since MapRole gave this role from the same lower_name.
    // For example, "Rock_Bump.png" has it at 4 and becomes "Rock_normal.ttx".
    if (plan.road == qztexture_road::kImage && plan.role == qztexture_role::kBump && plan.writes) {
        const int64_t at = lower_name.Find("_bump.");
        name = qzpath(name, 0, uint64_t(at)) + "_normal.ttx";
    } else if (plan.role == qztexture_role::kGloss) {
        const qzpath stem = Stem(name);
        name = qzpath(stem, 0, stem.Length() - 6) + "_reflection.ttx";
    }
    plan.destination = folder + name;
    // The extension chosen above replaces the ".ttx" written by the renames, so "wood_gloss.png"
    // under a ttc type ends as "wood_reflection.ttc".
    plan.destination.ReplaceExtension(extension);
    return plan;
}

namespace {

// The order here is the mark order: TexturePartnerMark numbers these 2, 3 and 4.
constexpr const char* kColorAlphaSuffixes[] = {"_alpha.bmp", "_alpha.png", "_alpha.tif"};

}  // namespace

qzpath FindColorAlpha(const qzpath& source, const qzlisted_name& listed)
{
    qzpath partner;
    const qzpath base = Stem(source);
    if (base.Length() < 6 || !EndsWith(base, u"_color"))
        return partner;
    // There is no break, so each present candidate overwrites the one before; with both the .bmp
    // and the .tif there, the .tif is taken.
    for (const char* suffix : kColorAlphaSuffixes) {
        const qzpath candidate = base + suffix;
        if (LookUp(candidate, listed) != candidate_state::kAbsent)
            partner = candidate;
    }
    return partner;
}

bool TakesTexturePartner(const qzpath& source, const qztexture_plan& plan, const qz_config_texture_settings& settings)
{
    if (plan.road != qztexture_road::kImage || settings.expand_alpha_to_white_rgba_alpha)
        return false;
    if (plan.role == qztexture_role::kColour) {
        const qzpath base = Stem(source);
        return base.Length() >= 6 && EndsWith(base, u"_color");
    }
    return plan.role == qztexture_role::kSpecular;
}

qzpath FindTexturePartner(const qzpath& source, const qztexture_plan& plan, const qz_config_texture_settings& settings,
                          const qzlisted_name& listed)
{
    if (!TakesTexturePartner(source, plan, settings))
        return qzpath();
    if (plan.role == qztexture_role::kColour)
        return FindColorAlpha(source, listed);
    // As qzimage::Load probes a path without an extension: the first that
    // opens; one that cannot be opened is named only when none opens.
    qzpath unreadable;
    // Drops the last four units, a three-letter extension with its dot: "metal_specular.png"
    // probes "metal_specular_alpha" in each image format.
    const qzpath stem(source, 0, source.Length() > 4 ? source.Length() - 4 : 0);
    for (const qzpath& candidate : qzimage::ProbeCandidates(stem + "_alpha")) {
        const candidate_state state = LookUp(candidate, listed);
        if (state == candidate_state::kOpens)
            return candidate;
        if (state == candidate_state::kCannotBeOpened && unreadable.IsEmpty())
            unreadable = candidate;
    }
    return unreadable;
}

uint32_t TexturePartnerMark(const qzpath& source, const qztexture_plan& plan,
                            const qz_config_texture_settings& settings)
{
    if (!TakesTexturePartner(source, plan, settings))
        return 0;
    // A texture that takes a partner but has none gets 1, distinct from 0, so gaining or losing an
    // alpha file changes the mark.
    if (plan.partner.IsEmpty())
        return 1;
    uint32_t mark = 2;
    if (plan.role == qztexture_role::kColour) {
        const qzpath base = Stem(source);
        for (const char* suffix : kColorAlphaSuffixes) {
            if (plan.partner == base + suffix)
                return mark;
            ++mark;
        }
        return 0;
    }
    const qzpath stem(source, 0, source.Length() > 4 ? source.Length() - 4 : 0);
    for (const qzpath& candidate : qzimage::ProbeCandidates(stem + "_alpha")) {
        if (plan.partner == candidate)
            return mark;
        // Candidates beyond mark 99 are not numbered, and a partner among them gives 0.
        if (++mark > 99)
            break;
    }
    return 0;
}
