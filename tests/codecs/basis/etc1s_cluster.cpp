// The tree clustering on one thread: golden cluster ids for points like the
// encoder's, counts and numbering.
#include "codecs/basis/etc1s_cluster.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/codecs/basis/etc1s_test_inputs.h"

namespace {

using namespace qzbasistest;

TEST(Etc1sCluster, GoldenClustersOnOneThread)
{
    for (const cluster_case& c : ClusterCases()) {
        SCOPED_TRACE(testing::Message() << "n " << c.n << " dim " << c.dim << " k " << c.k);
        uint32_t count = 0;
        const std::vector<uint32_t> ids = qzbasis::TreeCluster(ClusterPoints(c), c.dim, c.k, count);
        ASSERT_EQ(ids.size(), c.n);
        EXPECT_LE(count, std::max(c.k, c.n ? 1u : 0u));
        // Every number below the count names a cluster.
        std::vector<uint8_t> used(count, 0);
        for (uint32_t id : ids) {
            ASSERT_LT(id, count);
            used[id] = 1;
        }
        EXPECT_EQ(std::count(used.begin(), used.end(), 1), count);
        EXPECT_EQ(HashClusters(ids, count), c.golden);
    }
}

}  // namespace
