/*
 * Copies every corner of every patch that TakesPartInSmoothing accepts into a multimap keyed by x,
 * then revisits each corner of each face whose attribute is 1 and gathers the stored unmarked
 * corners closer than d. The candidate normal with the largest dot product above 0.2 replaces the
 * corner's normal, normalised, with (0, 0, 1) for a near-zero length. All corners are gathered
 * before any normal is written; the count returned covers each face corner that had a candidate.
 */
#pragma once
// The literal form of normal smoothing: an ordered multiset of corners keyed
// by x, walked up and down from the query's x. Slow on large flat walls (one
// x-window holds them all), exact by construction; the tests and the
// benchmark compare the library's grid search against it.
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "geometry/qznormal_smoothing.h"

namespace qzsmoothtest {

struct oracle_corner {
    double position[3];
    double normal[3];
    bool marked;
};

// Returns the number of smoothed corners.
inline uint32_t SmoothLiterally(qzxglgeometry_impexp& geometry, double d)
{
    std::multimap<double, oracle_corner> set;  // equal keys keep insertion order
    for (const qzxglpatch_impexp& patch : geometry.patch_list) {
        if (!TakesPartInSmoothing(patch))
            continue;
        for (uint32_t f = 0; f < patch.num_faces; ++f) {
            // A face past the end of face_attrib_list counts as unmarked: it offers candidates but
            // is never smoothed.
            const bool marked = f < patch.face_attrib_list.Count() && patch.face_attrib_list[f] == 1;
            for (uint32_t k = 0; k < 3; ++k) {
                const double* v = patch.vertex_list.Data() + patch.index_list[3 * f + k] * patch.vertex_format_size;
                oracle_corner c;
                std::memcpy(c.position, v + patch.vertex_attrib_offset[0], sizeof(c.position));
                std::memcpy(c.normal, v + patch.vertex_attrib_offset[1], sizeof(c.normal));
                c.marked = marked;
                if (std::isnan(c.position[0]) || std::isnan(c.position[1]) || std::isnan(c.position[2]))
                    continue;
                // The set holds copies, so normals written in the second pass never change what
                // later queries find.
                set.emplace(c.position[0], c);
            }
        }
    }
    uint32_t smoothed = 0;
    for (qzxglpatch_impexp& patch : geometry.patch_list) {
        if (!TakesPartInSmoothing(patch))
            continue;
        for (uint32_t f = 0; f < patch.num_faces; ++f) {
            if (!(f < patch.face_attrib_list.Count() && patch.face_attrib_list[f] == 1))
                continue;
            for (uint32_t k = 0; k < 3; ++k) {
                double* v = patch.vertex_list.Data() + patch.index_list[3 * f + k] * patch.vertex_format_size;
                const double* p = v + patch.vertex_attrib_offset[0];
                double* n = v + patch.vertex_attrib_offset[1];
                std::vector<const oracle_corner*> candidates;
                const auto take = [&](const oracle_corner& c) {
                    const double dx = c.position[0] - p[0], dy = c.position[1] - p[1], dz = c.position[2] - p[2];
                    if (!c.marked && std::sqrt(dx * dx + dy * dy + dz * dz) < d)
                        candidates.push_back(&c);
                };
                // lower_bound gives the first key not below x, so the upward walk covers [x, x +
                // d) and the downward walk, starting just before it, covers (x - d, x); each
                // stored corner in that open window is checked once.
                const auto start = set.lower_bound(p[0]);
                for (auto it = start; it != set.end() && it->first < p[0] + d; ++it)
                    take(it->second);
                for (auto it = start; it != set.begin();) {
                    --it;
                    if (!(it->first > p[0] - d))
                        break;
                    take(it->second);
                }
                if (candidates.empty())
                    continue;
                ++smoothed;
                double best[3] = {n[0], n[1], n[2]};
                // A candidate wins only with a dot product above 0.2 and above every earlier
                // winner; ties keep the earlier one, and with no winner the corner keeps its own
                // normal. For n = (0, 0, 1), candidates (0, 0.6, 0.8) and (0, 0, 2) win in turn,
                // and (0, 0, 2) normalises back to (0, 0, 1).
                double threshold = 0.2;
                for (const oracle_corner* c : candidates) {
                    const double dot = n[0] * c->normal[0] + n[1] * c->normal[1] + n[2] * c->normal[2];
                    if (dot > threshold) {
                        std::memcpy(best, c->normal, sizeof(best));
                        threshold = dot;
                    }
                }
                const double length = std::sqrt(best[0] * best[0] + best[1] * best[1] + best[2] * best[2]);
                if (length > 2.220446049250313e-16) {
                    for (int i = 0; i < 3; ++i)
                        n[i] = best[i] / length;
                } else {
                    n[0] = 0;
                    n[1] = 0;
                    n[2] = 1;
                }
            }
        }
    }
    return smoothed;
}

}  // namespace qzsmoothtest
