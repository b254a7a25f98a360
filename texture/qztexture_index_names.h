#pragma once
// Texture index names and material texture slots.
//
// A material names each of its textures by the role it plays ("diffuse",
// "normal", "detail_specular", ...): its texture index name. The system
// knows exactly 51 of them, in one fixed table built before the main routine
// and read-only afterwards (any thread may read it without a lock).
//
// A qz_qztexture_index_pair is one texture slot of a material: a role, the
// shared texture in it (or none) and the sampling settings stored with the
// slot. A slot owns its texture handle; destroying the slot releases it, so
// a texture no slot holds leaves the registry. Slots belong to one material
// and one thread at a time.
#include <cstdint>
#include <string_view>

#include "base/qzstring.h"
#include "base/vecn.h"
#include "property/qzregister.h"
#include "texture/qztexture_registry.h"

// One entry of the table: a role's number, its define name, two codes
// (copied along, never interpreted here), the hash of its short name and the
// short name itself.
struct qztexture_index_name {
    int32_t id = 0;
    qzstring8u define_name;
    // 0 plain, 1 array and layered roles, 2 "environment" and "interior",
    // 5 "3d0" and "3d1", 6 "bone_transform", "tree_data_position" and
    // "tree_data_other".
    int32_t sampler_kind = 0;
    // 1 for the six data roles, 2 for every other table entry, 3 in every
    // copy FindTextureIndexName returns.
    int32_t stages = 2;
    uint64_t hash = 0;  // name hash of short_name
    qzstring8u short_name;
};

inline constexpr uint64_t kTextureIndexNameCount = 51;

// The table: 51 entries in id order, except that id 29 ("decal_diffuse")
// stands before id 28 ("decal_alpha"). Thread safe (built once, never
// changed).
const vecn<qztexture_index_name>& GetTextureIndexNames();

// A copy of the first entry whose hash is `hash`, with stages 3. When none
// has it: {id 11, "QZ_TEXTURE_0", sampler_kind 0, stages 3, short name
// "error"}; callers recognise that fallback by its short name. No message.
qztexture_index_name FindTextureIndexName(uint64_t hash);

// The first entry whose short name equals `short_name` byte for byte, or
// null.
const qztexture_index_name* FindTextureIndexEntry(std::string_view short_name);

struct qz_qztexture_index_pair {
    qztexture texture;
    qztexture_index_name index_name;
    // The texture's file stem, refreshed from the texture by GetName.
    qzstring name;
    // Written back by the property getters when a texture is held.
    mutable bool repeat_s = false;
    mutable bool repeat_t = false;
    mutable float uvscaling = 1.0f;

    // No texture; index name {id 0, "QZ_TEXTURE_0", stages 2, short name
    // "uninitialized"}; empty name; no repeat; uvscaling 1.
    qz_qztexture_index_pair();
    // Copies the index name and takes over `texture` (left empty). With a
    // texture: name = its file stem, repeat_s/t = not clamp_s/t. uvscaling
    // is 1 (the texture's uv_scale is not taken here).
    qz_qztexture_index_pair(const qztexture_index_name& index_name, qztexture&& texture);
    qz_qztexture_index_pair(const qz_qztexture_index_pair&) = default;
    qz_qztexture_index_pair& operator=(const qz_qztexture_index_pair&) = default;
    qz_qztexture_index_pair(qz_qztexture_index_pair&& other) noexcept;
    // Exchanges the handles and releases the one the source now holds (this
    // slot's former texture), then copies index name, name, repeat flags and
    // uvscaling from the source.
    qz_qztexture_index_pair& operator=(qz_qztexture_index_pair&& other) noexcept;
    ~qz_qztexture_index_pair() = default;

    // `name`, first set to the texture's file stem when a texture is held and
    // the two differ.
    const qzstring& GetName();

    // With a texture in `given`: name = its stem, repeat_s/t = not
    // clamp_s/t. Then the slot takes the texture and its former texture is
    // released; `given` ends empty. An empty `given` empties the slot and
    // keeps name and repeat flags.
    void SetTexture(qztexture& given);

    // Property accessors ("channel", "name", "repeat_s", "repeat_t",
    // "uvscaling").
    qzstring8u GetChannel() const { return index_name.short_name; }
    // Looks the short name up in the table and copies the entry (with the
    // table's stages). An unknown name logs "(index name '%s' not supported.
    // texture='%s')" under "qzxgl" and leaves the slot as it was.
    void SetChannel(const qzstring8u& short_name);
    qzstring GetNameProperty() const { return name; }
    void SetNameProperty(const qzstring& value) { name = value; }
    bool GetRepeatS() const;
    void SetRepeatS(bool value) { repeat_s = value; }
    bool GetRepeatT() const;
    void SetRepeatT(bool value) { repeat_t = value; }
    float GetUvScaling() const;
    void SetUvScaling(float value) { uvscaling = value; }

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(qz_qztexture_index_pair, "qz_qztexture_index_pair",
                   qzaccessor<&self::GetChannel, &self::SetChannel>("channel"),
                   qzaccessor<&self::GetNameProperty, &self::SetNameProperty>("name"),
                   qzaccessor<&self::GetRepeatS, &self::SetRepeatS>("repeat_s"),
                   qzaccessor<&self::GetRepeatT, &self::SetRepeatT>("repeat_t"),
                   qzaccessor<&self::GetUvScaling, &self::SetUvScaling>("uvscaling"))
