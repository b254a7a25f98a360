// Mode decision for one colour block: the cheap families first, T and H only
// when the best so far leaves a visible error.
#include <limits>

#include "codecs/etc2/etc2_block.h"

namespace qzetc2 {
namespace {

// Mean squared error per texel (summed over the three channels) under
// which T and H are not tried: the grey-axis and planar modes already
// reproduce such blocks closely, and two-hue blocks lie far above it.
constexpr int64_t kSkipTwoColourError = 12;

}  // namespace

Candidate EncodeColourBlock(const ColourBlock& block) {
  Candidate best{0, std::numeric_limits<int64_t>::max()};
  TryIndividualDifferential(block, &best);
  if (best.error == 0) return best;
  TryPlanar(block, &best);
  if (best.error == 0) return best;
  int64_t weight_sum = 0;
  for (int i = 0; i < kBlockTexels; ++i) weight_sum += block.w[i];
  if (block.search < 2 && best.error <= kSkipTwoColourError * weight_sum) return best;
  TryTAndH(block, &best);
  return best;
}

} // namespace qzetc2
