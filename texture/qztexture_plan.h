#pragma once
// What the texture road does with one source file, decided once from the
// settings entry that matched it and the source's name: the road, the role
// of the image, the file written and what it is encoded as. The folder
// driver's destination and up-to-date test and the conversion itself all
// read this one plan, so they cannot disagree about the file a source
// becomes.
//
// The name rules, all on the file name:
//  - the road by the source's extension, exactly: "ttx" textures and "qzt"
//    older textures are saved again, "dds" files saved again or encoded
//    anew, "ttc" files re-packed, anything else is an image;
//  - normal and bump maps by "_normal." and "_bump." in the lower-cased
//    name; an image of either becomes a two-channel ".ttx" normal map
//    whatever the type, a bump map under the name with "_normal" for
//    "_bump";
//  - alpha parts (a stem ending in "_alpha", but "decal_alpha") and previews
//    ("preview_" anywhere in the path, in any case) are joined into other
//    textures or not used: the image road names them skipped;
//  - a stem ending in "_gloss" becomes the reflection map "_reflection";
//    "_reflection" and "_specular" stems have their own preparation;
//  - every other file takes the type's container, a "ttc" source stays
//    ".ttc".
#include <cstdint>
#include <functional>

#include "base/qzstring.h"
#include "texture/qzconfig_texture_settings.h"
#include "texture/qztexture_types.h"

enum class qztexture_road : uint8_t { kResave, kLegacy, kDds, kRepack, kImage };

enum class qztexture_role : uint8_t {
    kColour,      // any other image (a "_color" image takes its alpha file when there is one)
    kNormal,      // a normal map, re-normalised to two channels
    kBump,        // a height map turned into a normal map
    kGloss,       // a gloss map, darkened, into the reflection map
    kReflection,  // a reflection map
    kSpecular,    // a specular map that takes its alpha file
    kAlphaPart,   // joined into another texture: not written itself
    kPreview,     // not a texture: not written
};

struct qztexture_plan {
    qztexture_road road = qztexture_road::kImage;
    qztexture_role role = qztexture_role::kColour;
    // The file written (for the two roles written nowhere: the name the
    // up-to-date test looks at, which never exists).
    qzpath destination;
    // What an encoded image becomes (the roads that save a texture again
    // keep what it is).
    qzoutput_format output = kOutputBc;
    // False for normal and bump maps when the settings' "convert_normals" is
    // off: the driver does not queue them.
    bool queued = true;
    // False for alpha parts and previews.
    bool writes = true;
    // The alpha file the texture is joined with, as the folder driver found
    // it (FindTexturePartner); empty when none. PlanTexture leaves it empty.
    qzpath partner;
    // Which partner that is (TexturePartnerMark); 0 until the folder driver
    // found it.
    uint32_t partner_mark = 0;
};

// The row of the settings' type: the one the configuration was completed
// with, else looked up by its text, else "ttx_dxt" (the output code of a
// name no row has).
const qztexture_type_row& TextureTypeOf(const qz_config_texture_settings& settings);

// The plan of `source` under `settings`. `destination` is the source's
// name in its output folder with any extension; the plan's destination
// replaces the extension and, for maps that are renamed, the name.
qztexture_plan PlanTexture(const qzpath& source, const qzpath& destination, const qz_config_texture_settings& settings);

// The alpha image a texture takes, found beside its source as the
// preparation looks for it (texture_prepare.h):
//  - a "_color" source (its path less its extension ends in "_color") takes
//    the last of "<that>_alpha.bmp", ".png", ".tif" that is there;
//  - a "_specular" texture takes "<source less 4 units>_alpha" in the first
//    image format qzimage::Load tries that opens (a three-channel one fails
//    without it); when none opens, the first that is there but cannot be
//    opened is named.
// A file opens when it can be read and holds a byte at least. A colour
// image's candidate is there also when it cannot be opened (a link to
// nothing or to itself, a file the run may not read): joined, it fails,
// rather than leave the texture without its alpha. Folders, pipes, sockets
// and devices are never there. Looks each candidate up in the file system
// (a name that does not exist reads its whole folder, to match its case),
// unless `listed` says first that it is not in its folder. Empty when there
// is none. Thread safe.

// Whether a file may be in its folder; false only for a name known to be
// absent (from one listing of the folder).
using qzlisted_name = std::function<bool(const qzpath& path)>;

// The alpha file of a "_color" source; none for any other source.
qzpath FindColorAlpha(const qzpath& source, const qzlisted_name& listed = {});

// True when the plan's texture is joined with an alpha file that is there
// (see above): a "_color" or specular image's, unless expanded to white
// alpha.
bool TakesTexturePartner(const qzpath& source, const qztexture_plan& plan, const qz_config_texture_settings& settings);

// The alpha file of the plan's texture: a colour or specular image's, none
// for the other roles, other roads and images expanded to white alpha.
qzpath FindTexturePartner(const qzpath& source, const qztexture_plan& plan, const qz_config_texture_settings& settings,
                          const qzlisted_name& listed = {});

// Which of its candidates the plan's texture is joined with, plan.partner
// being the one FindTexturePartner gave: 1 for none, 2 and up for the
// candidates in the order they are tried; 0 for a texture that takes no
// alpha file. A texture made with one partner is not what another makes,
// though neither file is newer than it.
uint32_t TexturePartnerMark(const qzpath& source, const qztexture_plan& plan,
                            const qz_config_texture_settings& settings);
