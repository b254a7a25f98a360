#pragma once
// The texture types a texture-settings entry may name, one typed row each,
// and the output formats the texture road writes. The configuration's text
// is looked up once (when the configuration is completed); everything after
// works on the row.
#include <cstdint>
#include <span>
#include <string_view>

#include "codecs/basis/basis_encoder.h"

// What CompressToTextureFile writes. The numbers are part of the files: a
// "ttc" header stores 0x12345670 + (format - kOutputTtcRaw).
enum qzoutput_format : int32_t {
    kOutputRawRgba = 0,     // raw levels, RGB widened to RGBA
    kOutputBc = 1,          // BC1 / BC3 / BC4 by components
    kOutputBasisEtc1s = 2,  // .basis files ...
    kOutputBasisUastc = 3,
    kOutputBasisAstc4x4 = 4,
    kOutputBasisAstc5x5 = 5,
    kOutputBasisAstc6x6 = 6,
    kOutputBasisAstc8x8 = 7,
    kOutputBasisUastcToo = 8,  // ... UASTC again (the "ttx_bu_astc6x6" type)
    kOutputAstc4x4 = 9,        // ASTC levels ...
    kOutputAstc5x4 = 10,       // ... 4x4 blocks too
    kOutputAstc5x5 = 11,
    kOutputAstc6x6 = 12,
    kOutputAstc8x8 = 13,
    kOutputBc5 = 14,     // two-channel normal maps
    kOutputRawRgb = 15,  // raw levels, RGB kept
    kOutputEtc2 = 16,
    kOutputTtcRaw = 17,  // "ttc" files of raw levels ...
    kOutputTtcBasis = 18,
    kOutputTtcBc = 19,
    kOutputTtcEtc2 = 20,
};

// The file a texture type writes: a ".ttx" texture property file or a
// ".ttc" file.
enum class qztexture_container : uint8_t { kTtx, kTtc };

// The block encoder a texture type uses.
enum class qztexture_kit : uint8_t { kBc, kBasis, kAstc, kEtc2 };

struct qztexture_type_row {
    std::string_view name;  // as the configuration names it, lower case
    qztexture_container container;
    qztexture_kit kit;
    uint32_t astc_block;        // block side of the ASTC kit; 0 for the others
    qzbasis::basis_mode basis;  // mode of the Basis kit (kEtc1s for the others)
    qzoutput_format output;     // what a compressed image of this type becomes
    bool accepted;              // the configuration may name it
};

// Every row, accepted ones first in the order the validation message lists
// them.
std::span<const qztexture_type_row> TextureTypes();

// The row of `name` compared byte by byte, or null.
const qztexture_type_row* FindTextureType(std::string_view name);

// The row of "ttx_dxt", for names no row has (records made in code).
const qztexture_type_row& DefaultTextureType();

// True for the output formats written as "ttc" files.
inline bool IsTtcOutput(qzoutput_format format)
{
    return format >= kOutputTtcRaw && format <= kOutputTtcEtc2;
}
