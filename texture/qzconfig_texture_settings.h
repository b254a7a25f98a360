#pragma once
// One texture-settings entry of a folder pair: which images it applies to
// (file-name patterns) and how the texture conversion treats them. The
// defaults below are what an entry holds for every property its file leaves
// out. The image jobs carry a copy; nothing on the texture road writes it.
#include "base/qzstring.h"
#include "base/vecn.h"
#include "property/qzregister.h"

struct qztexture_type_row;

struct qz_config_texture_settings {
    // "regex": file-name patterns; an entry without patterns never matches.
    vecn<qzstring> regex;
    // "compressed": encode into a block format rather than keep raw pixels.
    bool compressed = true;
    // "flip_vertical": turn the image upside down before encoding.
    bool flip_vertical = true;
    // "mipmaps": build the mip chain.
    bool mipmaps = true;
    // "max_size": larger images are scaled down to this side length.
    uint32_t max_size = 8192;
    // "skip_mipmaps": number of leading levels left out of the output.
    int32_t skip_mipmaps = 0;
    // "make_square": stretch to a square before encoding.
    bool make_square = false;
    // "convert_normals": false also keeps "_normal" / "_bump" images from
    // being queued at all.
    bool convert_normals = true;
    // "expand_alpha_to_white_rgba_alpha"
    bool expand_alpha_to_white_rgba_alpha = false;
    // "dds_remove_alpha": DXT3/DXT5 inputs keep only their colour halves.
    bool dds_remove_alpha = false;
    // "texture_warn_non_square"
    bool texture_warn_non_square = false;
    // "compress_file": write the compressed property-file form.
    bool compress_file = true;
    // "legacy": the source is an older texture file.
    bool legacy = false;
    // "type": output texture type name ("ttx_dxt", ...); empty until the
    // configuration is completed with its base type.
    qzstring8u type;
    // The row of "type" once the configuration is completed; not stored.
    const qztexture_type_row* type_row = nullptr;

    static const qzproperty_type& GetTypeDescriptor();
};

// Files hold "type" before "legacy", although the record declares them the
// other way round.
QZ_TYPE_DESCRIPTOR(qz_config_texture_settings, "qz_config_texture_settings", qzfield("regex", &self::regex),
                   qzfield("compressed", &self::compressed), qzfield("flip_vertical", &self::flip_vertical),
                   qzfield("mipmaps", &self::mipmaps), qzfield("max_size", &self::max_size),
                   qzfield("skip_mipmaps", &self::skip_mipmaps), qzfield("make_square", &self::make_square),
                   qzfield("convert_normals", &self::convert_normals),
                   qzfield("expand_alpha_to_white_rgba_alpha", &self::expand_alpha_to_white_rgba_alpha),
                   qzfield("dds_remove_alpha", &self::dds_remove_alpha),
                   qzfield("texture_warn_non_square", &self::texture_warn_non_square),
                   qzfield("compress_file", &self::compress_file), qzfield("type", &self::type),
                   qzfield("legacy", &self::legacy))
