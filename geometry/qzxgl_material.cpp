// A material's texture slots: the per-role texture-coordinate scales, and
// removing and setting the texture of a role.
#include <utility>

#include "base/qzlog.h"
#include "base/qzlog_tags.h"
#include "geometry/qzxgl_model.h"

void qzxglmaterial::UpdateUvScales()
{
    // The reset comes first, so a role whose slot has been removed falls back to a scale of 1.
    uvscale_diffuse = 1.0;
    uvscale_normal = 1.0;
    uvscale_specular = 1.0;
    uvscale_luminance = 1.0;
    for (const qz_qztexture_index_pair& slot : texture_list) {
        // Slots are matched by the hash of their index name; a slot of any other role changes no
        // scale.
        const uint64_t hash = slot.index_name.hash;
        if (hash == qzstringhash("diffuse"))
            uvscale_diffuse = slot.uvscaling;
        else if (hash == qzstringhash("normal"))
            uvscale_normal = slot.uvscaling;
        else if (hash == qzstringhash("specular"))
            uvscale_specular = slot.uvscaling;
        else if (hash == qzstringhash("luminance"))
            uvscale_luminance = slot.uvscaling;
    }
}

void qzxglmaterial::RemoveDoubleIndexNames()
{
    for (uint64_t i = 0; i < texture_list.Count(); ++i) {
        uint64_t j = i + 1;
        // After a removal `j` does not advance, because RemoveAt shifts the later slots down.
        // Example: roles [diffuse, normal, diffuse, diffuse] with i = 0 remove index 2 twice,
        // leaving [diffuse, normal].
        while (j < texture_list.Count()) {
            qz_qztexture_index_pair& first = texture_list[i];
            qz_qztexture_index_pair& later = texture_list[j];
            if (later.index_name.hash != first.index_name.hash) {
                ++j;
                continue;
            }
            LogMessage(true, kTagModel, qzhashedname("(remove double index name texture (%s %s) -> (%s %s)\n"),
                       qzlogargs()
                           .AddString(first.index_name.short_name)
                           .AddString(first.GetName())
                           .AddString(later.index_name.short_name)
                           .AddString(later.GetName()));
            texture_list.RemoveAt(j);
        }
    }
    UpdateUvScales();
}

void qzxglmaterial::RemoveTexture(uint64_t hash)
{
    uint64_t i = 0;
    // After a swap `i` stays put, so the slot moved into the gap is checked as well. Example: [a,
    // h, b, h] removing h: the last h moves to 1 and is removed again, then b moves there, giving
    // [a, b].
    while (i < texture_list.Count()) {
        if (texture_list[i].index_name.hash != hash) {
            ++i;
            continue;
        }
        const uint64_t last = texture_list.Count() - 1;
        // When the match is already the last slot, it is simply dropped without a move.
        if (i != last)
            texture_list[i] = std::move(texture_list[last]);
        texture_list.RemoveLast();
    }
    UpdateUvScales();
}

bool qzxglmaterial::SetTexture(const qzstring8u& short_name, qztexture& texture)
{
    // The role must be one of GetTextureIndexNames; it is found by the hash of the short name.
    const uint64_t hash = short_name.Hash();
    const qztexture_index_name* entry = nullptr;
    for (const qztexture_index_name& candidate : GetTextureIndexNames()) {
        if (candidate.hash == hash) {
            entry = &candidate;
            break;
        }
    }
    if (entry == nullptr) {
        LogMessage(true, kTagModel, qzhashedname("index name '%s' is unknown\n"), qzlogargs().AddString(short_name));
        return false;
    }
    for (qz_qztexture_index_pair& slot : texture_list) {
        if (slot.index_name.hash != hash)
            continue;
        // The underlying texture pointers are compared, so assigning the texture already in the
        // slot neither takes `texture` nor recomputes the scales.
        if (slot.texture.Get() != texture.Get()) {
            slot.SetTexture(texture);
            UpdateUvScales();
        }
        return true;
    }
    // The new slot copies the role entry and takes `texture` by move.
    texture_list.Emplace(*entry, std::move(texture));
    UpdateUvScales();
    return true;
}
