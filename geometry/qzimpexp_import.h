#pragma once
// Importing ".tgi" exchange files and turning them into the runtime model.
//
// The converter's geometry loader calls, per file: LoadImpexpScene, then
// ProcessNormalSmoothing (qznormal_smoothing.h) on every geometry with a
// marked face, then qzxglscene_impexp::ConvertToScene. Texture and name
// problems never stop an import: the slot, uniform, material, geometry or
// placement concerned is left out with one line under "ostev-exporter"
// (not counted), which for a scene read by LoadImpexpScene goes on to name
// the file and the element's place in it ("(in geometry file '<path>':
// material 1, texture slot 0)"), and the rest is converted.
#include <cstdint>

#include "base/qzreport.h"
#include "base/qzstring.h"
#include "geometry/qzimpexp_types.h"
#include "geometry/qzxgl_validate.h"
#include "geometry/qzxgl_model.h"

// Reads the exchange file (any property-file form), loads the texture of
// every material slot whose file FindTextureFile finds (shared through the
// texture registry), links each patch to material_list[material_id] (null
// when out of range) and drops every patch that breaks the model's patch
// rules (qzxgl_validate.h; the vertex count is vertex_list's count /
// vertex_format_size), every part holding a value that does not read as its
// kind (a patch, geometry or placement; of a material, the texture slot),
// with one counted line naming the file. An unreadable
// file logs "(error loading geometry '%s')\n" and gives an empty scene; the
// caller counts that failure.
qzxglscene_impexp LoadImpexpScene(const qzconversion_context& context, const qzpath& path);

// The figures the model's patch rules judge, of an exchange patch (no strip).
qzpatch_layout_view ExchangePatchLayout(const qzxglpatch_impexp& patch);

// The four values of a fixed uniform from a list of `count` values: for 1 to
// 4 values the values in order and zeros after them; no values, or more
// than four, give four zeros.
qz_shader_fixed_uniform MakeFixedUniform(const qzstring8u& name, const float* values, uint64_t count);

// float64 to float32 rounded to nearest; beyond the float32 range it gives
// an infinity of the value's sign (NaN stays NaN).
float NarrowToFloat(double value);

// qzxglscene_impexp::ConvertToScene (declared with the records) works in
// four passes, each in list order:
//   materials: names narrowed to 8 bits (a unit of 256 or more drops the
//     material); slots of channel "light" are left out silently, channels
//     no index name has are reported and left out; uniforms with such names
//     are dropped;
//   geometries: name narrowed (else dropped), id and matrix copied; patches
//     without indices are left out; vertices narrowed to float32; each
//     patch's material_id becomes the output position of its material (-1
//     when that material was dropped or the id is out of range);
//   references and virtual geometries: names narrowed, else dropped.
