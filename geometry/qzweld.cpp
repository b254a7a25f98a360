// Vertex welding. The grid of 0.1-unit cells decides which vertices may
// weld; inside a cell the search uses a finer grid so that a cell holding
// thousands of vertices (millimetre detail in metre units) is not searched
// pairwise. The result is the one of the plain rule: the earliest kept
// vertex of the same cell that passes the equality test.
#include "geometry/qzweld.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "geometry/qzcompound_hash.h"
#include "geometry/qzxgl_validate.h"

namespace {

constexpr double kCellsPerUnit = 10.0;

// Per attribute: the strict bound of |a - b|; 0 marks exact equality.
constexpr double kTolerance[kVertexAttributeCount] = {0.0001, 0.02, 0.001, 0.0005, 0.0, 0.0, 0.0, 0.0};

constexpr uint32_t kNone = 0xFFFFFFFFu;

bool ComponentsEqual(int attribute, double a, double b)
{
    const double tolerance = kTolerance[attribute];
    if (tolerance == 0.0)
        return a == b;
    return std::fabs(a - b) < tolerance;
}

uint32_t Bits(int32_t v)
{
    return static_cast<uint32_t>(v);
}

// The components of the present attributes, in attribute order.
struct present_attribute {
    int attribute;
    int32_t offset;
    int32_t count;  // min(size, 4)
};

int CollectPresent(const int32_t sizes[kVertexAttributeCount], const int32_t offsets[kVertexAttributeCount],
                   int32_t vf_size, present_attribute out[kVertexAttributeCount])
{
    int n = 0;
    for (int a = 0; a < kVertexAttributeCount; ++a) {
        if (offsets[a] < 0 || sizes[a] < 1)
            continue;
        const int32_t count = sizes[a] < 4 ? sizes[a] : 4;
        if (static_cast<int64_t>(offsets[a]) + count > vf_size)
            continue;
        out[n++] = present_attribute{a, offsets[a], count};
    }
    return n;
}

// ---- The sub-cell search ----

// Side of the finer grid: ten coord tolerances, so two positions that may
// weld lie in the same sub-cell or in a direct neighbour, and a neighbour
// needs a look only when the position lies within 0.12 of a sub-cell side
// (0.1 plus room for rounding).
constexpr double kSubCellsPerUnit = 1000.0;
constexpr double kNearEdge = 0.12;
// Sub-cell coordinates stay where float64 still resolves fractions of a
// sub-cell; beyond, everything shares the last sub-cell (monotone, so
// neighbours stay neighbours).
constexpr double kSubCellLimit = 1099511627776.0;  // 2^40

struct sub_axis {
    int64_t cell;
    int first;  // -1 or 0
    int last;   // 0 or 1
};

sub_axis SubAxis(float value)
{
    // Shifted by half a sub-cell: round coordinates (the common case) fall
    // in the middle of a sub-cell, far from its neighbours.
    double t = static_cast<double>(value) * kSubCellsPerUnit + 0.5;
    if (t > kSubCellLimit)
        t = kSubCellLimit;
    if (t < -kSubCellLimit)
        t = -kSubCellLimit;
    const double floor_t = std::floor(t);
    const double frac = t - floor_t;
    return sub_axis{static_cast<int64_t>(floor_t), frac < kNearEdge ? -1 : 0, frac > 1.0 - kNearEdge ? 1 : 0};
}

uint64_t Mix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

// Per-axis parts of a sub-cell key; a key is Mix of their XOR with the
// texture-coordinate part.
constexpr uint64_t kAxisFactor[3] = {0x9e3779b97f4a7c15ull, 0xc2b2ae3d27d4eb4full, 0x165667b19e3779f9ull};

uint64_t AxisPart(int axis, int64_t cell)
{
    return static_cast<uint64_t>(cell) * kAxisFactor[axis];
}

// Open-addressed table from sub-cell key to the chain of kept vertices in
// it (ascending kept index). Slots keep 32 bits of the key: distinct keys
// that share them share a chain, and every candidate is checked in full, so
// that costs time only. A bit filter in front spares most probes of empty
// neighbours (flat meshes probe the sub-cell below theirs on every vertex).
class sub_cell_table {
 public:
    explicit sub_cell_table(uint64_t max_entries)
    {
        uint64_t capacity = 16;
        while (capacity < 2 * max_entries)
            capacity *= 2;
        mask_ = capacity - 1;
        slots_.Assign(capacity, slot{0, kNone});
        uint64_t filter_bits = 512;
        while (filter_bits < 16 * max_entries && filter_bits < (uint64_t{1} << 27))
            filter_bits *= 2;
        filter_mask_ = filter_bits - 1;
        filter_.Assign(filter_bits / 64, 0);
        tails_.Resize(max_entries);
    }

    // First kept vertex of the chain under `key`, or kNone.
    uint32_t Head(uint64_t key) const
    {
        const uint64_t bit = (key >> 32) & filter_mask_;
        if ((filter_[bit >> 6] & (uint64_t{1} << (bit & 63))) == 0)
            return kNone;
        const uint32_t tag = static_cast<uint32_t>(key);
        for (uint64_t i = key & mask_;; i = (i + 1) & mask_) {
            const slot& s = slots_[i];
            if (s.head == kNone)
                return kNone;
            if (s.tag == tag)
                return s.head;
        }
    }

    // Appends kept vertex `vertex` to the chain under `key`.
    void Append(uint64_t key, uint32_t vertex, vecn<uint32_t>& next)
    {
        const uint64_t bit = (key >> 32) & filter_mask_;
        filter_[bit >> 6] |= uint64_t{1} << (bit & 63);
        const uint32_t tag = static_cast<uint32_t>(key);
        for (uint64_t i = key & mask_;; i = (i + 1) & mask_) {
            slot& s = slots_[i];
            if (s.head == kNone) {
                s = slot{tag, vertex};
                tails_[vertex] = vertex;
                return;
            }
            if (s.tag == tag) {
                next[tails_[s.head]] = vertex;
                tails_[s.head] = vertex;
                return;
            }
        }
    }

 private:
    struct slot {
        uint32_t tag;
        uint32_t head;
    };
    vecn<slot> slots_;
    uint64_t mask_ = 0;
    vecn<uint64_t> filter_;
    uint64_t filter_mask_ = 0;
    vecn<uint32_t> tails_;  // by chain head: the chain's last vertex
};

class patch_welder {
 public:
    explicit patch_welder(qzxglpatch& patch)
        : patch_(patch), vf_size_(static_cast<uint32_t>(patch.vf_size)),
          vertex_count_(patch.vertices.Count() / vf_size_)
    {
        present_count_ = CollectPresent(patch.vertex_attrib_size, patch.vertex_attrib_offset, patch.vf_size, present_);
        coord_ = static_cast<uint32_t>(patch.vertex_attrib_offset[kAttributeCoord]);
    }

    void Run()
    {
        float* data = patch_.vertices.Data();
        vecn<uint32_t> remap(vertex_count_);
        vecn<uint32_t> next(vertex_count_);
        sub_cell_table table(vertex_count_);
        uint32_t kept = 0;
        for (uint64_t i = 0; i < vertex_count_; ++i) {
            const float* v = data + i * vf_size_;
            uint32_t joined = kNone;
            uint64_t own_key = 0;
            const bool can_weld = !HasNaN(v);
            if (can_weld) {
                const sub_axis ax[3] = {SubAxis(v[coord_]), SubAxis(v[coord_ + 1]), SubAxis(v[coord_ + 2])};
                const uint64_t texcoords = TexcoordKey(v);
                own_key = Mix(AxisPart(0, ax[0].cell) ^ AxisPart(1, ax[1].cell) ^ AxisPart(2, ax[2].cell) ^ texcoords);
                for (int dx = ax[0].first; dx <= ax[0].last; ++dx) {
                    const uint64_t hx = AxisPart(0, ax[0].cell + dx) ^ texcoords;
                    for (int dy = ax[1].first; dy <= ax[1].last; ++dy) {
                        const uint64_t hxy = hx ^ AxisPart(1, ax[1].cell + dy);
                        for (int dz = ax[2].first; dz <= ax[2].last; ++dz) {
                            const uint64_t key = Mix(hxy ^ AxisPart(2, ax[2].cell + dz));
                            for (uint32_t w = table.Head(key); w != kNone && w < joined; w = next[w]) {
                                if (SameCellAndEqual(v, data + static_cast<uint64_t>(w) * vf_size_)) {
                                    joined = w;
                                    break;
                                }
                            }
                        }
                    }
                }
            }
            if (joined != kNone) {
                remap[i] = joined;
                continue;
            }
            // Kept vertices are compacted in place: slot `kept` belongs to a
            // vertex already handled (kept <= i).
            if (kept != i)
                std::memcpy(data + static_cast<uint64_t>(kept) * vf_size_, v, vf_size_ * sizeof(float));
            remap[i] = kept;
            next[kept] = kNone;
            if (can_weld)
                table.Append(own_key, kept, next);
            ++kept;
        }
        RewriteKeptFloats(kept);
        RemapTriangles(remap);
        patch_.strip_index_list = vecn<uint32_t>();
    }

 private:
    bool HasNaN(const float* v) const
    {
        for (int p = 0; p < present_count_; ++p) {
            for (int32_t c = 0; c < present_[p].count; ++c) {
                if (std::isnan(v[present_[p].offset + c]))
                    return true;
            }
        }
        return false;
    }

    // Texture coordinates must match exactly, so they narrow the search;
    // -0 equals +0 and shares its key.
    uint64_t TexcoordKey(const float* v) const
    {
        uint64_t h = 0;
        for (int p = 0; p < present_count_; ++p) {
            if (present_[p].attribute < kAttributeTexcoord0)
                continue;
            for (int32_t c = 0; c < present_[p].count; ++c) {
                const float f = v[present_[p].offset + c];
                uint32_t bits = 0;
                if (f != 0.0f)
                    std::memcpy(&bits, &f, sizeof(bits));
                h = (h ^ bits) * 0x100000001b3ull + static_cast<uint64_t>(p * 4 + c);
            }
        }
        return Mix(h);
    }

    bool SameCellAndEqual(const float* v, const float* w) const
    {
        for (uint32_t c = 0; c < 3; ++c) {
            if (WeldCell(v[coord_ + c]) != WeldCell(w[coord_ + c]))
                return false;
        }
        for (int p = 0; p < present_count_; ++p) {
            const int32_t o = present_[p].offset;
            for (int32_t c = 0; c < present_[p].count; ++c) {
                if (!ComponentsEqual(present_[p].attribute, v[o + c], w[o + c]))
                    return false;
            }
        }
        return true;
    }

    // As packing the unpacked values does: covered floats pass through
    // float64 and back, every other float becomes 0, the list is cut to the
    // kept vertices.
    void RewriteKeptFloats(uint32_t kept)
    {
        vecn<uint8_t> covered(vf_size_);
        for (int p = 0; p < present_count_; ++p) {
            for (int32_t c = 0; c < present_[p].count; ++c)
                covered[static_cast<uint64_t>(present_[p].offset + c)] = 1;
        }
        float* data = patch_.vertices.Data();
        for (uint64_t v = 0; v < kept; ++v) {
            float* f = data + v * vf_size_;
            for (uint32_t k = 0; k < vf_size_; ++k)
                f[k] = covered[k] ? static_cast<float>(static_cast<double>(f[k])) : 0.0f;
        }
        patch_.vertices.Resize(static_cast<uint64_t>(kept) * vf_size_);
    }

    void RemapTriangles(const vecn<uint32_t>& remap)
    {
        uint32_t* indices = patch_.index_list.Data();
        const uint64_t faces = patch_.num_faces;
        uint64_t out = 0;
        for (uint64_t f = 0; f < faces; ++f) {
            const uint32_t a = remap[indices[3 * f]];
            const uint32_t b = remap[indices[3 * f + 1]];
            const uint32_t c = remap[indices[3 * f + 2]];
            if (a == b || b == c || a == c)
                continue;
            indices[out++] = a;
            indices[out++] = b;
            indices[out++] = c;
        }
        patch_.index_list.Resize(out);
        patch_.num_faces = static_cast<uint32_t>(out / 3);
    }

    qzxglpatch& patch_;
    const uint32_t vf_size_;
    const uint64_t vertex_count_;
    present_attribute present_[kVertexAttributeCount];
    int present_count_ = 0;
    uint32_t coord_ = 0;
};

}  // namespace

int32_t WeldCell(double value)
{
    const double scaled = value * kCellsPerUnit;
    if (std::isnan(scaled))
        return 0;
    if (scaled >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (scaled <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(scaled);
}

uint64_t HashWeldVertex(const qzweld_vertex& vertex)
{
    const double* coord = vertex.attribute[kAttributeCoord];
    return HashThreeValues(Bits(WeldCell(coord[0])), Bits(WeldCell(coord[1])), Bits(WeldCell(coord[2])));
}

bool WeldVerticesEqual(const qzweld_vertex& a, const qzweld_vertex& b)
{
    for (int attribute = 0; attribute < kVertexAttributeCount; ++attribute) {
        for (int c = 0; c < 4; ++c) {
            if (!ComponentsEqual(attribute, a.attribute[attribute][c], b.attribute[attribute][c]))
                return false;
        }
    }
    return true;
}

vecn<qzweld_vertex> UnpackWeldVertices(const qzxglpatch& patch)
{
    vecn<qzweld_vertex> out;
    if (ValidatePatch(patch) != nullptr || patch.vf_size < 1)
        return out;
    present_attribute present[kVertexAttributeCount];
    const int n = CollectPresent(patch.vertex_attrib_size, patch.vertex_attrib_offset, patch.vf_size, present);
    const uint64_t vf_size = static_cast<uint64_t>(patch.vf_size);
    const uint64_t count = patch.vertices.Count() / vf_size;
    out.Resize(count);
    for (uint64_t v = 0; v < count; ++v) {
        const float* f = patch.vertices.Data() + v * vf_size;
        for (int p = 0; p < n; ++p) {
            for (int32_t c = 0; c < present[p].count; ++c)
                out[v].attribute[present[p].attribute][c] = f[present[p].offset + c];
        }
    }
    return out;
}

void PackWeldVertices(const vecn<qzweld_vertex>& kept, int32_t vf_size, const int32_t sizes[kVertexAttributeCount],
                      const int32_t offsets[kVertexAttributeCount], vecn<float>& floats)
{
    floats.Clear();
    if (vf_size < 1)
        return;
    present_attribute present[kVertexAttributeCount];
    const int n = CollectPresent(sizes, offsets, vf_size, present);
    const uint64_t stride = static_cast<uint64_t>(vf_size);
    floats.Resize(kept.Count() * stride, 0.0f);
    for (uint64_t v = 0; v < kept.Count(); ++v) {
        float* f = floats.Data() + v * stride;
        for (int p = 0; p < n; ++p) {
            for (int32_t c = 0; c < present[p].count; ++c)
                f[present[p].offset + c] = static_cast<float>(kept[v].attribute[present[p].attribute][c]);
        }
    }
}

void WeldPatchVertices(qzxglpatch& patch)
{
    // Strip-only patches have no faces to weld; the check guarantees every
    // index the face loop reads.
    if (patch.index_list.IsEmpty() || ValidatePatch(patch) != nullptr)
        return;
    patch_welder(patch).Run();
}
