#pragma once
// Strip and cache optimisation of one welded patch, with meshoptimizer: the
// triangles are reordered for the post-transform vertex cache and for
// overdraw, the vertices for fetch, and the list becomes one triangle strip
// (strips joined by repeated indices, no restart value) when that strip is
// clearly shorter than the list.
//
// Thread safety: each call touches only the patch it is given (the log is
// thread safe).
#include <cstdint>

#include "base/qzstring.h"
#include "geometry/qzxgl_model.h"

// The share of the list a strip must stay below to be kept ("5p" in the
// messages is part of their text, not this value).
inline constexpr double kStripKeepRatio = 0.7;

// Whether a new strip of `strip_count` indices replaces the list of
// `list_count` indices: strip_count < 0.7 * list_count (float64) and either
// no strip existed (`previous_count` 0) or the new one is shorter.
bool KeepNewStrip(uint64_t strip_count, uint64_t list_count, uint64_t previous_count);

// Optimises the patch with its own strip list as the strips it already has.
//
// The triangle list is the whole triples of the first 3 * num_faces indices;
// a triple with two equal corners is left out and logs "WARNING:
// degenerate triangle for object '<geometry_name>'." (information,
// "ostev-exporter"). When KeepNewStrip accepts the strip, the patch takes the
// reordered vertices (used vertices by first use, unused ones after them in
// their old order; the count is unchanged), the optimised list and the
// strip, and `verbose` logs the "strip v2 improvement" line. When the strip
// list then holds at least 0.7 times as many indices as the triangle list
// (also when both are empty), the "NOT WORTH IT" line is logged, the list is
// optimised for cache, overdraw and fetch without a strip and the strip
// count becomes 0. Otherwise the patch is left exactly as it came.
//
// A patch that fails ValidatePatch is left as it is and nothing is logged.
void OptimizePatchStrips(qzxglpatch& patch, const qzstring8u& geometry_name, bool verbose);

// For tests that count the cache step's work rather than time it: `probe` is
// called with every index list (and its vertex count) handed to the cache
// step, after crowded vertices were split, on the thread that optimises.
// Null, the default, in a run; set it while no optimisation runs.
using qzcache_step_probe = void (*)(const uint32_t* indices, uint64_t count, uint64_t vertex_count);
void SetCacheStepProbe(qzcache_step_probe probe);
