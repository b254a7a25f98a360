/*
 * Smooths normals in two passes over the patches that take part. The first pass copies every
 * unmarked corner with a finite position, in collection order, into a hash grid. The second pass
 * visits each marked corner, gathers the grid corners strictly within `distance`, orders them as
 * an ordered walk on x would, and writes the most similar normal back into the vertex. The grid is
 * built from a snapshot, so normals written in the second pass never become candidates.
 * corner_grid sorts corners by cell, keeps each cell as a contiguous range, and finds cells
 * through an open-addressing table of power-of-two size.
 */
#include "geometry/qznormal_smoothing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/qzlog.h"
#include "base/qzlog_tags.h"
#include "geometry/qzimpexp_import.h"
#include "geometry/qzxgl_validate.h"

namespace {

// A candidate must beat this dot product to replace the corner's normal, and each win raises the
// bar to the winning dot.
constexpr double kSimilarityThreshold = 0.2;
// Lengths at or below this count as zero and give (0, 0, 1).
constexpr double kZeroLength = 2.220446049250313e-16;
// Cell coordinates are clamped to this magnitude so that no position, however
// far out, overflows them; clamped cells only gather more corners.
constexpr double kCellLimit = 4611686018427387904.0;  // 2^62

struct corner {
    double position[3];
    double normal[3];
    // The tie-break among candidates of equal x in the candidate sort.
    uint32_t sequence;  // collection order
};

struct cell_key {
    int64_t c[3];
    bool operator==(const cell_key& other) const
    {
        return c[0] == other.c[0] && c[1] == other.c[1] && c[2] == other.c[2];
    }
};

// Mixes the three cell coordinates into one value, of which only the low bits survive the table
// mask.
uint64_t HashKey(const cell_key& key)
{
    uint64_t h = 0x9e3779b97f4a7c15ull;
    for (int64_t v : key.c) {
        h ^= static_cast<uint64_t>(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        h *= 0xbf58476d1ce4e5b9ull;
        h ^= h >> 31;
    }
    return h;
}

// Flooring sends negative positions to lower cells: with edge 2, -0.5 is cell -1 and 0.5 is cell
// 0. The clamp is applied to the double before conversion, so the conversion stays in range.
int64_t CellOf(double value, double edge)
{
    const double cell = std::floor(value / edge);
    return static_cast<int64_t>(std::clamp(cell, -kCellLimit, kCellLimit));
}

// The unmarked corners bucketed by cell; each bucket in collection order.
class corner_grid {
 public:
    corner_grid(const std::vector<corner>& corners, double edge) : edge_(edge)
    {
        // Sorting compact {cell, collection index} entries keeps the sort on
        // contiguous memory; the corners are then gathered once, bucket by
        // bucket, each bucket in collection order.
        struct entry {
            cell_key key;
            uint32_t index;
        };
        std::vector<entry> entries(corners.size());
        for (size_t i = 0; i < corners.size(); ++i) {
            for (int k = 0; k < 3; ++k)
                entries[i].key.c[k] = CellOf(corners[i].position[k], edge_);
            entries[i].index = static_cast<uint32_t>(i);
        }
        // Sorting by cell, then by index, makes each cell one contiguous run that keeps collection
        // order.
        std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) {
            if (a.key.c[0] != b.key.c[0])
                return a.key.c[0] < b.key.c[0];
            if (a.key.c[1] != b.key.c[1])
                return a.key.c[1] < b.key.c[1];
            if (a.key.c[2] != b.key.c[2])
                return a.key.c[2] < b.key.c[2];
            return a.index < b.index;
        });
        corners_.resize(entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
            corners_[i] = corners[entries[i].index];
        // Each run of equal keys becomes one cell_entry, whose half-open range [begin, end) points
        // into corners_.
        for (size_t i = 0; i < entries.size();) {
            size_t end = i + 1;
            while (end < entries.size() && entries[end].key == entries[i].key)
                ++end;
            cells_.push_back({entries[i].key, static_cast<uint32_t>(i), static_cast<uint32_t>(end)});
            i = end;
        }
        // The table has at least 16 slots and at least twice as many slots as cells, so it is at
        // most half full and probing always meets an empty slot. Example: 20 cells give 64 slots.
        size_t slots = 16;
        while (slots < 2 * cells_.size())
            slots *= 2;
        table_.assign(slots, 0);
        for (size_t c = 0; c < cells_.size(); ++c) {
            size_t slot = HashKey(cells_[c].key) & (slots - 1);
            while (table_[slot] != 0)
                slot = (slot + 1) & (slots - 1);
            // Stores the cell index plus one, because 0 marks an empty slot.
            table_[slot] = static_cast<uint32_t>(c + 1);
        }
    }

    // Appends the corners of the 27 cells around `position`.
    template <typename F>
    void ForEachNear(const double* position, F&& visit) const
    {
        // With the edge at 2 * distance, any corner within distance of `position` lies in one of
        // the 27 cells visited. The visit order is cell by cell, which is why the caller sorts the
        // candidates.
        cell_key centre;
        for (int k = 0; k < 3; ++k)
            centre.c[k] = CellOf(position[k], edge_);
        for (int64_t dx = -1; dx <= 1; ++dx) {
            for (int64_t dy = -1; dy <= 1; ++dy) {
                for (int64_t dz = -1; dz <= 1; ++dz) {
                    const cell_key key{{centre.c[0] + dx, centre.c[1] + dy, centre.c[2] + dz}};
                    const cell_entry* cell = Find(key);
                    if (cell == nullptr)
                        continue;
                    for (uint32_t i = cell->begin; i < cell->end; ++i)
                        visit(corners_[i]);
                }
            }
        }
    }

 private:
    struct cell_entry {
        cell_key key;
        uint32_t begin, end;
    };

    const cell_entry* Find(const cell_key& key) const
    {
        if (table_.empty())
            return nullptr;
        const size_t mask = table_.size() - 1;
        // Linear probing ends at the first empty slot, which always exists because the table is at
        // most half full.
        for (size_t slot = HashKey(key) & mask; table_[slot] != 0; slot = (slot + 1) & mask) {
            const cell_entry& cell = cells_[table_[slot] - 1];
            if (cell.key == key)
                return &cell;
        }
        return nullptr;
    }

    std::vector<corner> corners_;
    double edge_;
    std::vector<cell_entry> cells_;
    std::vector<uint32_t> table_;  // cell index + 1, 0 empty
};

bool IsFinite(const double* v)
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

bool IsMarked(const qzxglpatch_impexp& patch, uint32_t face)
{
    // Only an attribute of exactly 1 marks a face; faces past the list count as unmarked.
    return face < patch.face_attrib_list.Count() && patch.face_attrib_list[face] == 1;
}

}  // namespace

bool TakesPartInSmoothing(const qzxglpatch_impexp& patch)
{
    // The same test selects the patches for the reservation and for both passes, so all three see
    // the same patches.
    if (patch.index_list.IsEmpty() || patch.vertex_attrib_offset[kAttributeNormal] < 0 ||
        patch.vertex_attrib_size[kAttributeNormal] < 3)
        return false;
    // A null result from ValidatePatchLayout counts as passing.
    return ValidatePatchLayout(ExchangePatchLayout(patch)) == nullptr;
}

bool HasMarkedFaces(const qzxglgeometry_impexp& geometry)
{
    for (const qzxglpatch_impexp& patch : geometry.patch_list)
        for (uint32_t attribute : patch.face_attrib_list)
            if (attribute == 1)
                return true;
    return false;
}

void ProcessNormalSmoothing(qzxglgeometry_impexp& geometry, double distance, bool verbose)
{
    // Collect the unmarked corners; count every corner of a taking patch.
    std::vector<corner> unmarked;
    uint64_t faces = 0;
    for (const qzxglpatch_impexp& patch : geometry.patch_list)
        faces += TakesPartInSmoothing(patch) ? patch.num_faces : 0;
    // Reserves three corners per face of the taking patches; marked and non-finite corners leave
    // part of it unused.
    unmarked.reserve(3 * faces);
    uint64_t corner_count = 0;
    uint64_t face_total = 0;
    // sequence counts every corner, marked ones too, so it gives the collection order across
    // patches.
    uint32_t sequence = 0;
    for (const qzxglpatch_impexp& patch : geometry.patch_list) {
        if (!TakesPartInSmoothing(patch))
            continue;
        face_total += patch.num_faces;
        const uint64_t stride = static_cast<uint64_t>(patch.vertex_format_size);
        const int32_t coord = patch.vertex_attrib_offset[kAttributeCoord];
        const int32_t normal = patch.vertex_attrib_offset[kAttributeNormal];
        for (uint32_t f = 0; f < patch.num_faces; ++f) {
            const bool marked = IsMarked(patch, f);
            for (uint32_t k = 0; k < 3; ++k) {
                ++corner_count;
                // Indices are scaled by the stride in doubles, and the attribute offsets are also
                // counted in doubles.
                const double* vertex = patch.vertex_list.Data() + patch.index_list[3 * f + k] * stride;
                corner c;
                std::memcpy(c.position, vertex + coord, sizeof(c.position));
                std::memcpy(c.normal, vertex + normal, sizeof(c.normal));
                c.sequence = sequence++;
                if (!marked && IsFinite(c.position))
                    unmarked.push_back(c);
            }
        }
    }
    if (verbose) {
        // The line ends without a newline; the final count completes it.
        LogMessage(false, kTagExchange,
                   qzhashedname("ProcessNormalSmoothing:  patches=%2u  faces=%6u/%6u  geometry='%s'  "),
                   qzlogargs()
                       .AddUInt(geometry.patch_list.Count())
                       .AddUInt(corner_count / 3)
                       .AddUInt(face_total)
                       .AddString(geometry.name));
    }

    uint32_t smoothed = 0;
    // A non-positive or NaN distance finds nothing (and would give no grid).
    if (distance > 0 && !unmarked.empty()) {
        const corner_grid grid(unmarked, 2 * distance);
        // Frees the snapshot; the grid holds its own copies, so the candidate pointers into it
        // stay valid.
        unmarked = std::vector<corner>();
        std::vector<const corner*> candidates;
        for (qzxglpatch_impexp& patch : geometry.patch_list) {
            if (!TakesPartInSmoothing(patch))
                continue;
            const uint64_t stride = static_cast<uint64_t>(patch.vertex_format_size);
            const int32_t coord = patch.vertex_attrib_offset[kAttributeCoord];
            const int32_t normal = patch.vertex_attrib_offset[kAttributeNormal];
            for (uint32_t f = 0; f < patch.num_faces; ++f) {
                if (!IsMarked(patch, f))
                    continue;
                for (uint32_t k = 0; k < 3; ++k) {
                    double* vertex = patch.vertex_list.Data() + patch.index_list[3 * f + k] * stride;
                    const double* p = vertex + coord;
                    double* n = vertex + normal;
                    if (!IsFinite(p))
                        continue;
                    candidates.clear();
                    const double upper = p[0] + distance;
                    const double lower = p[0] - distance;
                    grid.ForEachNear(p, [&](const corner& c) {
                        // The x-window of an ordered walk, then the distance.
                        const double x = c.position[0];
                        // Rejects a corner whose x is not strictly inside (p.x - distance, p.x +
                        // distance), with the bounds computed in floating point as above; the
                        // sphere test then applies.
                        if (x >= p[0] ? !(x < upper) : !(x > lower))
                            return;
                        const double dx = x - p[0];
                        const double dy = c.position[1] - p[1];
                        const double dz = c.position[2] - p[2];
                        if (std::sqrt(dx * dx + dy * dy + dz * dz) < distance)
                            candidates.push_back(&c);
                    });
                    if (candidates.empty())
                        continue;
                    // The order of an ordered walk: x >= P.x ascending (ties in
                    // collection order), then x < P.x descending (ties reversed).
                    const double px = p[0];
                    // Example: with p.x 1, candidates 1.0 (seq 5), 1.0 (seq 2), 1.5, 0.5 (seq 3),
                    // 0.5 (seq 7) and 0.2 sort as 1.0 (2), 1.0 (5), 1.5, 0.5 (7), 0.5 (3), 0.2.
                    std::sort(candidates.begin(), candidates.end(), [px](const corner* a, const corner* b) {
                        const bool a_up = a->position[0] >= px;
                        const bool b_up = b->position[0] >= px;
                        if (a_up != b_up)
                            return a_up;
                        if (a->position[0] != b->position[0])
                            return a_up ? a->position[0] < b->position[0] : a->position[0] > b->position[0];
                        return a_up ? a->sequence < b->sequence : a->sequence > b->sequence;
                    });
                    // A corner counts as smoothed whenever it has candidates, even when none beats
                    // the threshold and only its own normal is renormalised.
                    ++smoothed;
                    // A vertex shared by several marked corners is processed once per corner, each
                    // time starting from the normal written before.
                    double best[3] = {n[0], n[1], n[2]};
                    double threshold = kSimilarityThreshold;
                    for (const corner* c : candidates) {
                        const double dot = n[0] * c->normal[0] + n[1] * c->normal[1] + n[2] * c->normal[2];
                        // The comparison is strict, so of equal dots the earlier candidate keeps
                        // the win and the sort order decides ties. Example: dots 0.5, 0.9, 0.9
                        // pick the second.
                        if (dot > threshold) {
                            std::memcpy(best, c->normal, sizeof(best));
                            threshold = dot;
                        }
                    }
                    const double length = std::sqrt(best[0] * best[0] + best[1] * best[1] + best[2] * best[2]);
                    // Example: best (0, 3, 4) has length 5 and is written as (0, 0.6, 0.8).
                    if (length > kZeroLength) {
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
    }
    // Completes the verbose line begun before smoothing with the count of corners that had
    // candidates.
    if (verbose)
        LogMessage(false, kTagExchange, qzhashedname("normals smoothed = %u\n"), qzlogargs().AddUInt(smoothed));
}
