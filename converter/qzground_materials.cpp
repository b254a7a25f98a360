/*
 * Turns ground-material naming conventions into shader hints and a base colour.
 * RenameAirportMaterials matches lower-cased material names against airport markers and sets
 * hints, stripping the textures of "outside" materials. ApplyGroundMaterials then reads keys
 * embedded in texture names: the first slot carrying a "__TYPE" key gets a renamed, key-less
 * texture, and the brightness or variation number after it picks the colour. That colour is pushed
 * as a four-float "base_color" uniform. The outside hint set by the first pass is what makes the
 * second pass skip a material.
 */
#include "converter/qzground_materials.h"

#include <mutex>
#include <string_view>
#include <utility>

#include "texture/qztexture_registry.h"

namespace {

constexpr std::string_view kHintAirport = "terrain_rwy_t1g1r0d0d1";
constexpr std::string_view kHintOutside = "terrain_rwy_t1g0r0d0d0";
constexpr std::string_view kHintAirportDetail = "terrain_rwy_t1g1r0d1d1";

// Matched against the upper-cased name, so any letter case is found; each must follow a non-empty
// stem.
constexpr std::string_view kKeyType = "__TYPE";
constexpr std::string_view kKeyBrightness = "__BRIGHTNESS";
constexpr std::string_view kKeyVariation = "__VARIATION";

// `text` with 'a'-'z' upper-cased, so that the keys are found whatever the
// case of the author's name.
qzstring UpperCased(const qzstring& text)
{
    qzstring upper = text;
    for (char16_t& unit : upper) {
        if (unit >= u'a' && unit <= u'z')
            unit = static_cast<char16_t>(unit - u'a' + u'A');
    }
    return upper;
}

// Units [from, to) of `text`, clipped to its end: a key at the very end of
// a name reads as empty text, never past the name.
qzstring Slice(const qzstring& text, uint64_t from, uint64_t to)
{
    qzstring part;
    if (to > text.Length())
        to = text.Length();
    if (from < to)
        part.AppendUnits(text.Data() + from, to - from);
    return part;
}

// Replaces the slot's texture by a new registered one named `name`, with the
// slot's sampling settings; the slot ends up holding the only handle, so the
// texture leaves the registry with the slot.
void GiveKeylessTexture(qz_qztexture_index_pair& slot, const qzstring& name)
{
    // With no texture yet, a repeating axis maps to clamp 0 and any other axis to 1.
    const int32_t clamp_s = slot.texture ? slot.texture->clamp_s : (slot.repeat_s ? 0 : 1);
    const int32_t clamp_t = slot.texture ? slot.texture->clamp_t : (slot.repeat_t ? 0 : 1);
    qztexturevalue value(0, clamp_s, clamp_t, slot.uvscaling, false, 0.0f, qzpath(name));
    value.type = type_rgba;
    value.target = target_2d;
    value.UpdateTypeNames();
    qztexture texture;
    {
        // The registry is shared, so making and registering the texture happen under one hold of
        // its lock.
        std::lock_guard<std::mutex> lock(GetTextureRegistryLock());
        texture = qztexture::Make(std::move(value));
        RegisterTexture(texture);
    }
    slot.SetTexture(texture);
    texture.Release();
}

// Reads the keys of one slot's texture name. True when the slot carried a
// key: it then holds the key-less texture and `color` is set.
bool ApplyGroundKeys(qz_qztexture_index_pair& slot, qzvector3d& color)
{
    const qzstring name = slot.GetName();
    const qzstring upper = UpperCased(name);
    const int64_t k = upper.Find(kKeyType);
    // Not found (-1) or at position 0 is refused, since the renamed texture keeps the units before
    // the key as its stem.
    if (k < 1)
        return false;
    const int64_t j = upper.Find(kKeyBrightness);
    const int64_t i = upper.Find(kKeyVariation);
    const uint64_t stem_end = static_cast<uint64_t>(k);
    // Brightness wins over variation when both follow the type. Example
    // "grass__TYPEblue__BRIGHTNESS05_x": k is 5, type "blue", j is 15, the digits "05" give 5, and
    // the new name is "grass" + "_x".
    if (j >= 1 && j > k) {
        const uint64_t at = static_cast<uint64_t>(j);
        qzstring renamed = Slice(name, 0, stem_end);
        // The two units right after the key are the number; Mid skips them and keeps the tail of
        // the name.
        renamed.Append(name.Mid(at + kKeyBrightness.size() + 2));
        qzstring type = Slice(name, stem_end + kKeyType.size(), at);
        type.ToLower();
        const int64_t brightness = Slice(name, at + kKeyBrightness.size(), at + kKeyBrightness.size() + 2).ToInt64();
        GiveKeylessTexture(slot, renamed);
        color = GroundBrightnessColor(brightness, type.EqualsLiteral("blue"));
        return true;
    }
    if (i >= 1 && i > k) {
        const uint64_t at = static_cast<uint64_t>(i);
        qzstring renamed = Slice(name, 0, stem_end);
        renamed.Append(name.Mid(at + kKeyVariation.size() + 2));
        const int64_t variation = Slice(name, at + kKeyVariation.size(), at + kKeyVariation.size() + 2).ToInt64();
        GiveKeylessTexture(slot, renamed);
        color = GroundVariationColor(variation);
        return true;
    }
    return false;
}

}  // namespace

void RenameAirportMaterials(qzxglscene& scene)
{
    for (qzxglmaterial& material : scene.material_list) {
        qzstring8u name = material.name;
        name.ToLower();
        // The checks are independent, so a name carrying several markers ends with the last
        // matching hint, with outside winning.
        if (name.Find("__airport__runway") >= 0)
            material.shader_hint = qzstring8u(kHintAirport);
        if (name.Find("__airport__apron") >= 0)
            material.shader_hint = qzstring8u(kHintAirport);
        if (name.Find("__airport__outside") >= 0) {
            material.shader_hint = qzstring8u(kHintOutside);
            // An outside material loses every texture, and its uv scales are recomputed for the
            // now empty list.
            material.texture_list.Clear();
            material.UpdateUvScales();
        }
    }
}

qzvector3d GroundBrightnessColor(int64_t brightness, bool blue_type)
{
    // Only brightness 0 to 7 is used; anything else is clamped.
    if (brightness < 0)
        brightness = 0;
    if (brightness > 7)
        brightness = 7;
    // Eight bins, each taken at its centre: brightness 7 gives x 0.9375 and y 0.890625.
    const double x = (static_cast<double>(brightness) + 0.5) * 0.125;
    const double y = 0.8 * x * x + 0.2 * x;
    // The channel maps f = c/(4 - 3c) back to exactly c when y is 1, so red and blue approach
    // these values as brightness rises.
    const double red = (blue_type ? 185.0 : 195.0) / 255.0;
    const double blue = (blue_type ? 215.0 : 205.0) / 255.0;
    const auto channel = [y](double factor) {
        const double k = factor * y;
        return 4.0 * k / (3.0 * k + 1.0);
    };
    return qzvector3d(channel(red / (4.0 - 3.0 * red)), channel(0.4761904761904762),
                      channel(blue / (4.0 - 3.0 * blue)));
}

qzvector3d GroundVariationColor(int64_t variation)
{
    // Only 1 to 5 have colours of their own; every other number shares the default.
    switch (variation) {
        case 1:
            return qzvector3d(75.0 / 255.0, 107.0 / 255.0, 85.0 / 255.0);
        case 2:
            return qzvector3d(47.0 / 255.0, 77.0 / 255.0, 73.0 / 255.0);
        case 3:
            return qzvector3d(76.0 / 255.0, 116.0 / 255.0, 76.0 / 255.0);
        case 4:
            return qzvector3d(118.0 / 255.0, 156.0 / 255.0, 97.0 / 255.0);
        case 5:
            return qzvector3d(60.0 / 255.0, 112.0 / 255.0, 106.0 / 255.0);
        default:
            return qzvector3d(88.0 / 255.0, 107.0 / 255.0, 76.0 / 255.0);
    }
}

void ApplyGroundMaterials(qzxglscene& scene)
{
    for (qzxglmaterial& material : scene.material_list) {
        qzvector3d color(1.0, 1.0, 1.0);
        for (qz_qztexture_index_pair& slot : material.texture_list) {
            // The first keyed slot decides; later slots keep their names and textures.
            if (ApplyGroundKeys(slot, color))
                break;
        }
        // The detail hint is folded into the airport hint here, after the keys are read.
        if (material.shader_hint.View() == kHintAirportDetail)
            material.shader_hint = qzstring8u(kHintAirport);
        if (material.shader_hint.View() == kHintOutside)
            continue;
        // A material with no keyed slot gets white, and the alpha is always 1.
        qz_shader_fixed_uniform uniform;
        uniform.uniform_name = qzstring8u("base_color");
        uniform.value_list.Push(static_cast<float>(color.x));
        uniform.value_list.Push(static_cast<float>(color.y));
        uniform.value_list.Push(static_cast<float>(color.z));
        uniform.value_list.Push(1.0f);
        material.uniform_list.Push(std::move(uniform));
    }
}
