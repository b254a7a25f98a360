#include "codecs/basis/etc1s_cluster.h"

#include <algorithm>
#include <cmath>
#include <queue>

namespace qzbasis {
namespace {

struct tree_node {
    std::vector<uint32_t> members;
    double sse = 0;
    int left = -1, right = -1;
};

double Sse(const std::vector<float>& pts, uint32_t dim, const std::vector<uint32_t>& members, std::vector<double>& mean)
{
    mean.assign(dim, 0.0);
    for (uint32_t m : members)
        for (uint32_t d = 0; d < dim; ++d)
            mean[d] += pts[size_t(m) * dim + d];
    for (auto& v : mean)
        v /= double(members.size());
    double sse = 0;
    for (uint32_t m : members)
        for (uint32_t d = 0; d < dim; ++d) {
            const double x = pts[size_t(m) * dim + d] - mean[d];
            sse += x * x;
        }
    return sse;
}

// Splits members in two; false when they cannot be separated.
bool Split(const std::vector<float>& pts, uint32_t dim, const std::vector<uint32_t>& members, std::vector<uint32_t>& a,
           std::vector<uint32_t>& b)
{
    std::vector<double> mean;
    Sse(pts, dim, members, mean);
    // Principal axis by power iteration without forming the covariance.
    std::vector<double> axis(dim, 0.0), next(dim);
    {
        // Start from the member farthest from the mean.
        double best = -1;
        for (uint32_t m : members) {
            double d2 = 0;
            for (uint32_t d = 0; d < dim; ++d) {
                const double x = pts[size_t(m) * dim + d] - mean[d];
                d2 += x * x;
            }
            if (d2 > best) {
                best = d2;
                for (uint32_t d = 0; d < dim; ++d)
                    axis[d] = pts[size_t(m) * dim + d] - mean[d];
            }
        }
        if (best <= 0)
            return false;
    }
    for (int it = 0; it < 3; ++it) {
        std::fill(next.begin(), next.end(), 0.0);
        for (uint32_t m : members) {
            const float* p = &pts[size_t(m) * dim];
            double t = 0;
            for (uint32_t d = 0; d < dim; ++d)
                t += (p[d] - mean[d]) * axis[d];
            for (uint32_t d = 0; d < dim; ++d)
                next[d] += t * (p[d] - mean[d]);
        }
        double len = 0;
        for (double v : next)
            len += v * v;
        if (len <= 1e-20)
            break;
        len = 1.0 / std::sqrt(len);
        for (uint32_t d = 0; d < dim; ++d)
            axis[d] = next[d] * len;
    }
    std::vector<double> ca(dim, 0.0), cb(dim, 0.0);
    std::vector<uint8_t> side(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
        const float* p = &pts[size_t(members[i]) * dim];
        double t = 0;
        for (uint32_t d = 0; d < dim; ++d)
            t += (p[d] - mean[d]) * axis[d];
        side[i] = t > 0;
    }
    for (int round = 0; round < 3; ++round) {
        std::fill(ca.begin(), ca.end(), 0.0);
        std::fill(cb.begin(), cb.end(), 0.0);
        size_t na = 0, nb = 0;
        for (size_t i = 0; i < members.size(); ++i) {
            const float* p = &pts[size_t(members[i]) * dim];
            auto& c = side[i] ? cb : ca;
            (side[i] ? nb : na)++;
            for (uint32_t d = 0; d < dim; ++d)
                c[d] += p[d];
        }
        if (na == 0 || nb == 0)
            return false;
        for (uint32_t d = 0; d < dim; ++d) {
            ca[d] /= double(na);
            cb[d] /= double(nb);
        }
        bool changed = false;
        for (size_t i = 0; i < members.size(); ++i) {
            const float* p = &pts[size_t(members[i]) * dim];
            double da = 0, db = 0;
            for (uint32_t d = 0; d < dim; ++d) {
                da += (p[d] - ca[d]) * (p[d] - ca[d]);
                db += (p[d] - cb[d]) * (p[d] - cb[d]);
            }
            const uint8_t s = db < da;
            changed |= s != side[i];
            side[i] = s;
        }
        if (!changed)
            break;
    }
    a.clear();
    b.clear();
    for (size_t i = 0; i < members.size(); ++i)
        (side[i] ? b : a).push_back(members[i]);
    return !a.empty() && !b.empty();
}

}  // namespace

std::vector<uint32_t> TreeCluster(const std::vector<float>& points, uint32_t dim, uint32_t k, uint32_t& count)
{
    const uint32_t n = dim ? static_cast<uint32_t>(points.size() / dim) : 0;
    std::vector<uint32_t> id(n, 0);
    count = n ? 1 : 0;
    if (n == 0 || k <= 1)
        return id;
    std::vector<tree_node> nodes(1);
    nodes[0].members.resize(n);
    for (uint32_t i = 0; i < n; ++i)
        nodes[0].members[i] = i;
    std::vector<double> mean;
    nodes[0].sse = Sse(points, dim, nodes[0].members, mean);
    auto cmp = [&](int a, int b) {
        return nodes[size_t(a)].sse < nodes[size_t(b)].sse || (nodes[size_t(a)].sse == nodes[size_t(b)].sse && a > b);
    };
    std::priority_queue<int, std::vector<int>, decltype(cmp)> heap(cmp);
    heap.push(0);
    uint32_t leaves = 1;
    while (leaves < k && !heap.empty()) {
        const int top = heap.top();
        heap.pop();
        if (nodes[size_t(top)].sse <= 0 || nodes[size_t(top)].members.size() < 2)
            continue;
        std::vector<uint32_t> a, b;
        if (!Split(points, dim, nodes[size_t(top)].members, a, b))
            continue;
        tree_node na, nb;
        na.members = std::move(a);
        nb.members = std::move(b);
        na.sse = Sse(points, dim, na.members, mean);
        nb.sse = Sse(points, dim, nb.members, mean);
        const int ia = static_cast<int>(nodes.size());
        nodes.push_back(std::move(na));
        nodes.push_back(std::move(nb));
        nodes[size_t(top)].left = ia;
        nodes[size_t(top)].right = ia + 1;
        nodes[size_t(top)].members.clear();
        nodes[size_t(top)].members.shrink_to_fit();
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
