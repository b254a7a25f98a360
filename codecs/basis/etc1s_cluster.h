#pragma once
// Tree-structured vector quantisation: the cluster with the largest squared
// error is split in two along its principal axis (refined by a few 2-means
// rounds) until the wanted count is reached. Numbering the leaves in tree
// order keeps similar clusters at nearby indices, which makes the delta
// coding of codebooks and of endpoint indices cheaper.
#include <cstdint>
#include <vector>

#include "codecs/basis/basis_tasks.h"

namespace qzbasis {

// `points` holds n vectors of `dim` floats. Returns the cluster of each
// point, clusters numbered 0..count-1 in tree order; `count` receives the
// number made (at most `k`, fewer when points run out). Deterministic: the
// same with or without `run` and whatever threads it uses, which take the
// pieces of large clusters and the splits of small ones.
std::vector<uint32_t> TreeCluster(const std::vector<float>& points, uint32_t dim, uint32_t k, uint32_t& count,
                                  const RunTasks& run = RunTasks());

}  // namespace qzbasis
