// Strip and cache optimisation. meshoptimizer does the reordering; this file
// decides what runs on which copy and whether the patch takes the result.
// Everything handed to the library has been checked first (its asserts end
// the process): indices below the vertex count, whole triangles only, and
// the positions as a compact xyz stream. Vertices are moved here rather than
// by the library, which limits vertex sizes and loses unused vertices when
// reordering in place.
#include "geometry/qzstrips.h"

#include <meshoptimizer.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/qzlog.h"
#include "base/qzlog_tags.h"
#include "geometry/qzxgl_validate.h"

namespace {

constexpr float kOverdrawThreshold = 1.03f;
// Strips are joined by degenerate triangles, not by a restart value.
constexpr unsigned int kNoRestart = 0;

void LogDegenerate(const qzstring8u& name)
{
    LogMessage(false, kTagExchange, qzhashedname("WARNING:  degenerate triangle for object '%s'.\n"),
               qzlogargs().AddString(name));
}

// The triangle list: whole triples of the first 3 * num_faces indices,
// without the triples that repeat a corner.
vecn<uint32_t> BuildTriangleList(const qzxglpatch& patch, const qzstring8u& name, bool log)
{
    vecn<uint32_t> list;
    const uint64_t used = 3 * static_cast<uint64_t>(patch.num_faces);
    const uint64_t taken = used < patch.index_list.Count() ? used : patch.index_list.Count();
    list.Reserve(taken - taken % 3);
    const uint32_t* in = patch.index_list.Data();
    for (uint64_t i = 0; i + 3 <= taken; i += 3) {
        const uint32_t a = in[i], b = in[i + 1], c = in[i + 2];
        if (a == b || b == c || a == c) {
            if (log)
                LogDegenerate(name);
            continue;
        }
        list.Push(a);
        list.Push(b);
        list.Push(c);
    }
    return list;
}

// meshoptimizer's cache step goes, for every triangle it emits, through
// the remaining triangles of each vertex in its cache, so a vertex that
// most triangles share (a disc's centre, copies of one triangle) makes it
// quadratic. For that step alone such a vertex is split: its uses past the
// first kMostCacheUses, in list order, go in runs of that many to stand-in
// vertices numbered after the real ones, and the reordered triangles get
// their real corners back. The cache then misses once more per run of a
// crowded vertex; a list without one reaches the library as it is.
constexpr uint32_t kMostCacheUses = 256;

std::atomic<qzcache_step_probe> cache_step_probe{nullptr};

// The cache order of `list`, for a strip or for the list itself.
void OptimizeVertexCache(vecn<uint32_t>& list, uint64_t vertex_count, bool for_strip)
{
    if (list.IsEmpty())
        return;
    vecn<uint32_t> uses(vertex_count);
    bool crowded = false;
    for (uint32_t index : list)
        crowded |= ++uses[index] > kMostCacheUses;
    vecn<uint32_t> real;  // the vertex of each stand-in
    if (crowded && vertex_count + list.Count() / kMostCacheUses <= UINT32_MAX) {
        vecn<uint32_t> stand_in(vertex_count);
        uses.Assign(vertex_count, 0);
        for (uint32_t& index : list) {
            const uint32_t used = uses[index]++;
            if (used < kMostCacheUses)
                continue;
            if (used % kMostCacheUses == 0) {
                stand_in[index] = static_cast<uint32_t>(vertex_count + real.Count());
                real.Push(index);
            }
            index = stand_in[index];
        }
    }
    const uint64_t count = vertex_count + real.Count();
    if (const qzcache_step_probe probe = cache_step_probe.load(std::memory_order_relaxed))
        probe(list.Data(), list.Count(), count);
    if (for_strip)
        meshopt_optimizeVertexCacheStrip(list.Data(), list.Data(), list.Count(), count);
    else
        meshopt_optimizeVertexCache(list.Data(), list.Data(), list.Count(), count);
    for (uint64_t i = 0; !real.IsEmpty() && i < list.Count(); ++i) {
        if (list[i] >= vertex_count)
            list[i] = real[list[i] - vertex_count];
    }
}

// Reorders `list` against overdraw on the patch's positions, copied into a
// compact stream; components that are not finite count as 0 there only.
void OptimizeOverdraw(const qzxglpatch& patch, uint64_t vertex_count, vecn<uint32_t>& list)
{
    if (list.IsEmpty())
        return;
    vecn<float> positions(3 * vertex_count);
    const uint64_t stride = static_cast<uint64_t>(patch.vf_size);
    const float* in = patch.vertices.Data() + patch.vertex_attrib_offset[kAttributeCoord];
    for (uint64_t v = 0; v < vertex_count; ++v) {
        for (uint64_t c = 0; c < 3; ++c) {
            const float f = in[v * stride + c];
            positions[3 * v + c] = std::isfinite(f) ? f : 0.0f;
        }
    }
    meshopt_optimizeOverdraw(list.Data(), list.Data(), list.Count(), positions.Data(), vertex_count, 3 * sizeof(float),
                             kOverdrawThreshold);
}

// The vertex order for fetch: used vertices by first use in `list`, then
// the unused ones in their old order. Renumbers `list` and returns the
// reordered floats (the floats past the last whole vertex keep their place).
vecn<float> ReorderForFetch(const qzxglpatch& patch, uint64_t vertex_count, vecn<uint32_t>& list)
{
    vecn<uint32_t> remap(vertex_count);
    uint64_t used = 0;
    if (!list.IsEmpty())
        used = meshopt_optimizeVertexFetchRemap(remap.Data(), list.Data(), list.Count(), vertex_count);
    else if (vertex_count != 0)  // an empty remap has no storage to fill
        std::memset(remap.Data(), 0xFF, vertex_count * sizeof(uint32_t));
    for (uint64_t v = 0; v < vertex_count; ++v) {
        if (remap[v] == 0xFFFFFFFFu)
            remap[v] = static_cast<uint32_t>(used++);
    }
    if (!list.IsEmpty())
        meshopt_remapIndexBuffer(list.Data(), list.Data(), list.Count(), remap.Data());
    vecn<float> floats(patch.vertices);
    const uint64_t stride = static_cast<uint64_t>(patch.vf_size);
    const float* in = patch.vertices.Data();
    float* out = floats.Data();
    for (uint64_t v = 0; v < vertex_count; ++v)
        std::memcpy(out + remap[v] * stride, in + v * stride, stride * sizeof(float));
    return floats;
}

void TakeList(qzxglpatch& patch, vecn<float>&& floats, vecn<uint32_t>&& list)
{
    patch.vertices = static_cast<vecn<float>&&>(floats);
    patch.index_list = static_cast<vecn<uint32_t>&&>(list);
    patch.num_faces = static_cast<uint32_t>(patch.index_list.Count() / 3);
}

}  // namespace

bool KeepNewStrip(uint64_t strip_count, uint64_t list_count, uint64_t previous_count)
{
    if (!(static_cast<double>(strip_count) < kStripKeepRatio * static_cast<double>(list_count)))
        return false;
    return previous_count == 0 || strip_count < previous_count;
}

void OptimizePatchStrips(qzxglpatch& patch, const qzstring8u& geometry_name, bool verbose)
{
    if (ValidatePatch(patch) != nullptr)
        return;
    const uint64_t vertex_count = patch.GetVertexCount();
    const uint64_t previous_strip = patch.strip_index_list.Count();
    const uint64_t list_before = patch.index_list.Count();
    const uint32_t faces_before = patch.num_faces;

    vecn<uint32_t> list = BuildTriangleList(patch, geometry_name, true);
    OptimizeVertexCache(list, vertex_count, true);
    OptimizeOverdraw(patch, vertex_count, list);
    vecn<float> floats = ReorderForFetch(patch, vertex_count, list);
    vecn<uint32_t> strip;
    if (!list.IsEmpty()) {
        strip.Resize(meshopt_stripifyBound(list.Count()));
        strip.Resize(meshopt_stripify(strip.Data(), list.Data(), list.Count(), vertex_count, kNoRestart));
    }

    if (KeepNewStrip(strip.Count(), list.Count(), previous_strip)) {
        if (verbose) {
            LogMessage(false, kTagExchange,
                       qzhashedname("geometry '%s' -> (strip v2 improvement (verts=%d  faces=%d) -> ni=%6d/%6d -> "
                                    "nsi=%6d  prev_nsi=%d)\n"),
                       qzlogargs()
                           .AddString(geometry_name)
                           .AddInt(static_cast<int64_t>(vertex_count))
                           .AddInt(faces_before)
                           .AddInt(static_cast<int64_t>(list_before))
                           .AddInt(static_cast<int64_t>(list.Count()))
                           .AddInt(static_cast<int64_t>(strip.Count()))
                           .AddInt(static_cast<int64_t>(previous_strip)));
        }
        TakeList(patch, static_cast<vecn<float>&&>(floats), static_cast<vecn<uint32_t>&&>(list));
        patch.strip_index_list = static_cast<vecn<uint32_t>&&>(strip);
    }

    const uint64_t strip_now = patch.strip_index_list.Count();
    if (static_cast<double>(strip_now) >= kStripKeepRatio * static_cast<double>(patch.index_list.Count())) {
        LogMessage(false, kTagExchange,
                   qzhashedname("geometry '%s' -> (strip v2c (verts=%d  faces=%d) -> ni=%6d -> nsi=%6d  prev_nsi=%d "
                                "(NOT WORTH IT with 5p threshold))\n"),
                   qzlogargs()
                       .AddString(geometry_name)
                       .AddInt(static_cast<int64_t>(vertex_count))
                       .AddInt(patch.num_faces)
                       .AddInt(static_cast<int64_t>(patch.index_list.Count()))
                       .AddInt(static_cast<int64_t>(strip_now))
                       .AddInt(static_cast<int64_t>(strip_now)));
        // The same list as the first attempt, without logging its degenerate
        // triangles a second time.
        vecn<uint32_t> plain = BuildTriangleList(patch, geometry_name, false);
        OptimizeVertexCache(plain, vertex_count, false);
        OptimizeOverdraw(patch, vertex_count, plain);
        vecn<float> plain_floats = ReorderForFetch(patch, vertex_count, plain);
        TakeList(patch, static_cast<vecn<float>&&>(plain_floats), static_cast<vecn<uint32_t>&&>(plain));
        patch.strip_index_list.Resize(0);
    }
}

void SetCacheStepProbe(qzcache_step_probe probe)
{
    cache_step_probe.store(probe, std::memory_order_relaxed);
}
