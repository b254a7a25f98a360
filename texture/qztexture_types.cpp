/*
 * Keeps a fixed table of the texture types and answers three questions about it: every row, the
 * row for a name, and the default row. Lookups scan a small constant array. Returned pointers and
 * references point into static storage, so they stay valid for the whole program.
 */
#include "texture/qztexture_types.h"

namespace {

using kit = qztexture_kit;
using mode = qzbasis::basis_mode;
constexpr qztexture_container kTtx = qztexture_container::kTtx;
constexpr qztexture_container kTtc = qztexture_container::kTtc;

// DefaultTextureType takes index 0, so "ttx_dxt" must stay first. "ttx_bc7" matches "ttx_dxt" in
// every field but its name, so both write kOutputBc with the BC kit.
constexpr qztexture_type_row kTypes[] = {
    {"ttx_dxt", kTtx, kit::kBc, 0, mode::kEtc1s, kOutputBc, true},
    {"ttc_dxt", kTtc, kit::kBc, 0, mode::kEtc1s, kOutputTtcBc, true},
    {"ttx_bu", kTtx, kit::kBasis, 0, mode::kEtc1s, kOutputBasisEtc1s, true},
    {"ttx_bu_astc6x6", kTtx, kit::kBasis, 0, mode::kUastc, kOutputBasisUastcToo, true},
    {"ttx_astc4x4", kTtx, kit::kAstc, 4, mode::kEtc1s, kOutputAstc4x4, true},
    {"ttx_astc5x4", kTtx, kit::kAstc, 4, mode::kEtc1s, kOutputAstc5x4, true},
    {"ttx_astc5x5", kTtx, kit::kAstc, 5, mode::kEtc1s, kOutputAstc5x5, true},
    {"ttx_astc6x6", kTtx, kit::kAstc, 6, mode::kEtc1s, kOutputAstc6x6, true},
    {"ttx_astc8x8", kTtx, kit::kAstc, 8, mode::kEtc1s, kOutputAstc8x8, true},
    // Named by configurations, written with the DXT kit.
    {"ttx_bc7", kTtx, kit::kBc, 0, mode::kEtc1s, kOutputBc, true},
    {"ttx_bu_uastc", kTtx, kit::kBasis, 0, mode::kUastc, kOutputBasisUastc, true},
    {"ttx_bu_xuastc4x4", kTtx, kit::kBasis, 0, mode::kAstc4x4, kOutputBasisAstc4x4, true},
    {"ttx_bu_xuastc5x5", kTtx, kit::kBasis, 0, mode::kAstc5x5, kOutputBasisAstc5x5, true},
    {"ttx_bu_xuastc6x6", kTtx, kit::kBasis, 0, mode::kAstc6x6, kOutputBasisAstc6x6, true},
    {"ttx_bu_xuastc8x8", kTtx, kit::kBasis, 0, mode::kAstc8x8, kOutputBasisAstc8x8, true},
    {"ttc_bu", kTtc, kit::kBasis, 0, mode::kUastc, kOutputTtcBasis, true},
    {"ttx_etc2", kTtx, kit::kEtc2, 0, mode::kEtc1s, kOutputEtc2, true},
    {"ttc_etc2", kTtc, kit::kEtc2, 0, mode::kEtc1s, kOutputTtcEtc2, true},
    // Older kinds that configurations may still name; the validation
    // refuses them.
    {"ttc_pvr2", kTtc, kit::kBc, 0, mode::kEtc1s, kOutputBc, false},
    {"ttc_pvr4", kTtc, kit::kBc, 0, mode::kEtc1s, kOutputBc, false},
    {"ttc_etc1", kTtc, kit::kBc, 0, mode::kEtc1s, kOutputBc, false},
};

}  // namespace

std::span<const qztexture_type_row> TextureTypes()
{
    // The span covers all 21 rows, refused ones included, so a reader wanting only nameable types
    // checks accepted.
    return kTypes;
}

const qztexture_type_row* FindTextureType(std::string_view name)
{
    for (const qztexture_type_row& row : kTypes) {
        // The comparison is exact, so "TTX_DXT" matches nothing because every name is lower case.
        if (row.name == name)
            return &row;
    }
    // Unknown names give null, not the default row.
    return nullptr;
}

const qztexture_type_row& DefaultTextureType()
{
    // Index 0 is "ttx_dxt": a .ttx file from the BC kit with output kOutputBc.
    return kTypes[0];
}
