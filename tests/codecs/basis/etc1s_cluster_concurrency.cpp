// The tree clustering on the caller's threads: pieces of large clusters and
// small clusters split ahead give the one-thread clusters, whatever the
// threads and the order they take the work in.
#include "codecs/basis/etc1s_cluster.h"

#include <gtest/gtest.h>

#include "tests/codecs/basis/etc1s_test_inputs.h"
#include "tests/support/band_runner.h"

namespace {

using namespace qzbasistest;

TEST(Etc1sClusterConcurrency, AnyThreadsGiveTheGoldenClusters)
{
    for (const cluster_case& c : ClusterCases()) {
        const std::vector<float> points = ClusterPoints(c);
        const struct {
            const char* what;
            qzbasis::RunTasks run;
        } runners[] = {{"2 threads", qztest::ThreadRunner(2)},
                       {"6 threads", qztest::ThreadRunner(6)},
                       {"reversed", qztest::ReverseRunner()}};
        for (const auto& r : runners) {
            SCOPED_TRACE(testing::Message() << "n " << c.n << " dim " << c.dim << " k " << c.k << " " << r.what);
            uint32_t count = 0;
            const std::vector<uint32_t> ids = qzbasis::TreeCluster(points, c.dim, c.k, count, r.run);
            EXPECT_EQ(HashClusters(ids, count), c.golden);
        }
    }
}

}  // namespace
