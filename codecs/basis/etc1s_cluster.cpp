#include "codecs/basis/etc1s_cluster.h"

#include <algorithm>
#include <cmath>
#include <queue>

namespace qzbasis {
namespace {

// Sums over a cluster's members are made in pieces of this many members,
// each piece in member order from zero, and the pieces' sums are then added
// in piece order. The rounding is so the same whichever threads make the
// pieces, and a cluster of one piece sums exactly as a single loop does.
constexpr size_t kPiece = 4096;
// Clusters of at least this many members are split one at a time, their
// pieces shared out over the threads; the smaller ones are split whole,
// several at once.
constexpr size_t kSharedSplit = 4 * kPiece;
// How many of the clusters next in line are looked at for splitting ahead.
// A split does not depend on when it is made, so splits made ahead are
// taken when their cluster's turn comes; those whose turn never comes (the
// count was reached first) are wasted, at most this many small ones.
constexpr size_t kSplitsAhead = 64;

struct tree_node {
    std::vector<uint32_t> members;
    double sse = 0;
    int left = -1, right = -1;
    // The split made ahead of the node's turn: whether it separated the
    // members, the two halves and their squared errors.
    bool split_made = false;
    bool split_ok = false;
    std::vector<uint32_t> half_a, half_b;
    double sse_a = 0, sse_b = 0;
};

size_t PieceCount(size_t members)
{
    return (members + kPiece - 1) / kPiece;
}

// body(piece, begin, end) for every piece of [0, members): on the caller's
// threads when `run` is given and there are several pieces.
template <typename Body>
void EachPiece(const RunTasks* run, size_t members, const Body& body)
{
    const size_t pieces = PieceCount(members);
    const auto one = [&](size_t p) { body(p, p * kPiece, std::min(members, (p + 1) * kPiece)); };
    if (run == nullptr || !*run || pieces < 2) {
        for (size_t p = 0; p < pieces; ++p)
            one(p);
        return;
    }
    (*run)(static_cast<uint32_t>(pieces), [&](uint32_t p) { one(p); });
}

// out[j] = the sum of part[p * width + j] over the pieces, in piece order.
void AddPieces(const std::vector<double>& part, size_t pieces, size_t width, double* out)
{
    for (size_t j = 0; j < width; ++j) {
        double sum = pieces ? part[j] : 0.0;
        for (size_t p = 1; p < pieces; ++p)
            sum += part[p * width + j];
        out[j] = sum;
    }
}

void Mean(const std::vector<float>& pts, uint32_t dim, const std::vector<uint32_t>& members, std::vector<double>& mean,
          const RunTasks* run)
{
    const size_t pieces = PieceCount(members.size());
    std::vector<double> part(pieces * dim, 0.0);
    EachPiece(run, members.size(), [&](size_t p, size_t begin, size_t end) {
        double* sum = &part[p * dim];
        for (size_t i = begin; i < end; ++i)
            for (uint32_t d = 0; d < dim; ++d)
                sum[d] += pts[size_t(members[i]) * dim + d];
    });
    mean.assign(dim, 0.0);
    AddPieces(part, pieces, dim, mean.data());
    for (auto& v : mean)
        v /= double(members.size());
}

double Sse(const std::vector<float>& pts, uint32_t dim, const std::vector<uint32_t>& members, std::vector<double>& mean,
           const RunTasks* run)
{
    Mean(pts, dim, members, mean, run);
    const size_t pieces = PieceCount(members.size());
    std::vector<double> part(pieces, 0.0);
    EachPiece(run, members.size(), [&](size_t p, size_t begin, size_t end) {
        double sse = 0;
        for (size_t i = begin; i < end; ++i)
            for (uint32_t d = 0; d < dim; ++d) {
                const double x = pts[size_t(members[i]) * dim + d] - mean[d];
                sse += x * x;
            }
        part[p] = sse;
    });
    double sse = 0;
    AddPieces(part, pieces, 1, &sse);
    return sse;
}

// Splits members in two; false when they cannot be separated.
bool Split(const std::vector<float>& pts, uint32_t dim, const std::vector<uint32_t>& members, std::vector<uint32_t>& a,
           std::vector<uint32_t>& b, const RunTasks* run)
{
    const size_t n = members.size();
    const size_t pieces = PieceCount(n);
    std::vector<double> mean;
    Mean(pts, dim, members, mean, run);
    // Principal axis by power iteration without forming the covariance.
    std::vector<double> axis(dim, 0.0), next(dim);
    {
        // Start from the member farthest from the mean (the first of equals).
        std::vector<double> best(pieces, -1.0);
        std::vector<size_t> at(pieces, 0);
        EachPiece(run, n, [&](size_t p, size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                double d2 = 0;
                for (uint32_t d = 0; d < dim; ++d) {
                    const double x = pts[size_t(members[i]) * dim + d] - mean[d];
                    d2 += x * x;
                }
                if (d2 > best[p]) {
                    best[p] = d2;
                    at[p] = i;
                }
            }
        });
        double farthest = -1;
        size_t chosen = 0;
        for (size_t p = 0; p < pieces; ++p) {
            if (best[p] > farthest) {
                farthest = best[p];
                chosen = at[p];
            }
        }
        if (farthest <= 0)
            return false;
        for (uint32_t d = 0; d < dim; ++d)
            axis[d] = pts[size_t(members[chosen]) * dim + d] - mean[d];
    }
    std::vector<double> part(pieces * 2 * dim);
    for (int it = 0; it < 3; ++it) {
        std::fill(part.begin(), part.end(), 0.0);
        EachPiece(run, n, [&](size_t p, size_t begin, size_t end) {
            double* sum = &part[p * dim];
            for (size_t i = begin; i < end; ++i) {
                const float* q = &pts[size_t(members[i]) * dim];
                double t = 0;
                for (uint32_t d = 0; d < dim; ++d)
                    t += (q[d] - mean[d]) * axis[d];
                for (uint32_t d = 0; d < dim; ++d)
                    sum[d] += t * (q[d] - mean[d]);
            }
        });
        AddPieces(part, pieces, dim, next.data());
        double len = 0;
        for (double v : next)
            len += v * v;
        if (len <= 1e-20)
            break;
        len = 1.0 / std::sqrt(len);
        for (uint32_t d = 0; d < dim; ++d)
            axis[d] = next[d] * len;
    }
    std::vector<double> ca(dim, 0.0), cb(dim, 0.0), both(2 * dim);
    std::vector<uint8_t> side(n);
    EachPiece(run, n, [&](size_t, size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const float* q = &pts[size_t(members[i]) * dim];
            double t = 0;
            for (uint32_t d = 0; d < dim; ++d)
                t += (q[d] - mean[d]) * axis[d];
            side[i] = t > 0;
        }
    });
    std::vector<size_t> counts(pieces * 2);
    std::vector<uint8_t> changes(pieces);
    for (int round = 0; round < 3; ++round) {
        std::fill(part.begin(), part.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0);
        // Piece p sums side 0 into part[p * 2 * dim ..] and side 1 behind it.
        EachPiece(run, n, [&](size_t p, size_t begin, size_t end) {
            double* sum = &part[p * 2 * dim];
            for (size_t i = begin; i < end; ++i) {
                const float* q = &pts[size_t(members[i]) * dim];
                double* c = sum + (side[i] ? dim : 0);
                ++counts[p * 2 + side[i]];
                for (uint32_t d = 0; d < dim; ++d)
                    c[d] += q[d];
            }
        });
        AddPieces(part, pieces, 2 * dim, both.data());
        size_t na = 0, nb = 0;
        for (size_t p = 0; p < pieces; ++p) {
            na += counts[p * 2];
            nb += counts[p * 2 + 1];
        }
        if (na == 0 || nb == 0)
            return false;
        for (uint32_t d = 0; d < dim; ++d) {
            ca[d] = both[d] / double(na);
            cb[d] = both[dim + d] / double(nb);
        }
        std::fill(changes.begin(), changes.end(), 0);
        EachPiece(run, n, [&](size_t p, size_t begin, size_t end) {
            uint8_t changed = 0;
            for (size_t i = begin; i < end; ++i) {
                const float* q = &pts[size_t(members[i]) * dim];
                double da = 0, db = 0;
                for (uint32_t d = 0; d < dim; ++d) {
                    da += (q[d] - ca[d]) * (q[d] - ca[d]);
                    db += (q[d] - cb[d]) * (q[d] - cb[d]);
                }
                const uint8_t s = db < da;
                changed |= s != side[i];
                side[i] = s;
            }
            changes[p] = changed;
        });
        if (std::find(changes.begin(), changes.end(), uint8_t(1)) == changes.end())
            break;
    }
    a.clear();
    b.clear();
    for (size_t i = 0; i < n; ++i)
        (side[i] ? b : a).push_back(members[i]);
    return !a.empty() && !b.empty();
}

// Makes the split of `node` and the halves' squared errors, kept in the
// node until its turn.
void SplitAhead(const std::vector<float>& pts, uint32_t dim, tree_node& node, const RunTasks* run)
{
    node.split_made = true;
    node.split_ok = Split(pts, dim, node.members, node.half_a, node.half_b, run);
    if (!node.split_ok) {
        node.half_a = {};
        node.half_b = {};
        return;
    }
    std::vector<double> mean;
    node.sse_a = Sse(pts, dim, node.half_a, mean, run);
    node.sse_b = Sse(pts, dim, node.half_b, mean, run);
}

bool Splittable(const tree_node& node)
{
    return node.sse > 0 && node.members.size() >= 2;
}

}  // namespace

std::vector<uint32_t> TreeCluster(const std::vector<float>& points, uint32_t dim, uint32_t k, uint32_t& count,
                                  const RunTasks& run_tasks)
{
    const uint32_t n = dim ? static_cast<uint32_t>(points.size() / dim) : 0;
    std::vector<uint32_t> id(n, 0);
    count = n ? 1 : 0;
    if (n == 0 || k <= 1)
        return id;
    const RunTasks* run = run_tasks ? &run_tasks : nullptr;
    std::vector<tree_node> nodes(1);
    nodes[0].members.resize(n);
    for (uint32_t i = 0; i < n; ++i)
        nodes[0].members[i] = i;
    std::vector<double> mean;
    nodes[0].sse = Sse(points, dim, nodes[0].members, mean, run);
    auto cmp = [&](int a, int b) {
        return nodes[size_t(a)].sse < nodes[size_t(b)].sse || (nodes[size_t(a)].sse == nodes[size_t(b)].sse && a > b);
    };
    std::priority_queue<int, std::vector<int>, decltype(cmp)> heap(cmp);
    heap.push(0);
    uint32_t leaves = 1;
    std::vector<int> ahead;
    while (leaves < k && !heap.empty()) {
        const int top = heap.top();
        if (!Splittable(nodes[size_t(top)])) {
            heap.pop();
            continue;
        }
        if (!nodes[size_t(top)].split_made) {
            if (run == nullptr || nodes[size_t(top)].members.size() >= kSharedSplit) {
                SplitAhead(points, dim, nodes[size_t(top)], run);
                continue;
            }
            // The small clusters next in line, largest first so that no
            // thread is left with a large one at the end; the heap gets
            // back what it gave.
            ahead.clear();
            std::vector<int> taken;
            while (taken.size() < kSplitsAhead && !heap.empty()) {
                const int i = heap.top();
                heap.pop();
                taken.push_back(i);
                const tree_node& node = nodes[size_t(i)];
                if (!node.split_made && Splittable(node) && node.members.size() < kSharedSplit)
                    ahead.push_back(i);
            }
            for (int i : taken)
                heap.push(i);
            std::sort(ahead.begin(), ahead.end(), [&](int a, int b) {
                const size_t sa = nodes[size_t(a)].members.size(), sb = nodes[size_t(b)].members.size();
                return sa != sb ? sa > sb : a < b;
            });
            (*run)(static_cast<uint32_t>(ahead.size()),
                   [&](uint32_t i) { SplitAhead(points, dim, nodes[size_t(ahead[i])], nullptr); });
            continue;
        }
        heap.pop();
        if (!nodes[size_t(top)].split_ok)
            continue;
        tree_node na, nb;
        na.members = std::move(nodes[size_t(top)].half_a);
        nb.members = std::move(nodes[size_t(top)].half_b);
        na.sse = nodes[size_t(top)].sse_a;
        nb.sse = nodes[size_t(top)].sse_b;
        const int ia = static_cast<int>(nodes.size());
        nodes.push_back(std::move(na));
        nodes.push_back(std::move(nb));
        nodes[size_t(top)].left = ia;
        nodes[size_t(top)].right = ia + 1;
        nodes[size_t(top)].members.clear();
        nodes[size_t(top)].members.shrink_to_fit();
        nodes[size_t(top)].half_a = {};
        nodes[size_t(top)].half_b = {};
        heap.push(ia);
        heap.push(ia + 1);
        ++leaves;
    }
    // Number the leaves depth first.
    uint32_t next_id = 0;
    std::vector<int> stack{0};
    while (!stack.empty()) {
        const int cur = stack.back();
        stack.pop_back();
        const tree_node& nd = nodes[size_t(cur)];
        if (nd.left < 0) {
            for (uint32_t m : nd.members)
                id[m] = next_id;
            ++next_id;
        } else {
            stack.push_back(nd.right);
            stack.push_back(nd.left);
        }
    }
    count = next_id;
    return id;
}

}  // namespace qzbasis
