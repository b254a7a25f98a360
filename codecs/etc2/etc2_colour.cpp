// Mode decision for one colour block. The grey-axis modes (individual,
// differential) and planar go first; T and H only when the best so far
// leaves a visible error, and blocks that are still fitted badly get the
// wide search in every family. Measured on photographic content: blocks
// below the first bound almost never gain from T or H, while the few above
// the second carry most of what T and H gain.
#include <limits>

#include "codecs/etc2/etc2_block.h"

namespace qzetc2 {
namespace {

// Weighted squared error per unit of weight (about one texel's RGB error)
// under which T and H are not tried.
constexpr int64_t kSkipTwoColourError = 48;
// ... and above which the block gets the wide search.
constexpr int64_t kHardBlockError = 128;

}  // namespace

Candidate EncodeColourBlock(const ColourBlock& block)
{
    Candidate best{0, std::numeric_limits<int64_t>::max()};
    // One colour: the direct search, planar (its 6:7:6 bits reach other
    // values) and T/H (4-bit colours moved by the distances) cover it.
    if (TryFlatColour(block, &best)) {
        if (best.error == 0)
            return best;
        // Planar on its own, so that its refinement always runs: near a flat
        // colour it mixes neighbouring 6:7:6 steps across the block.
        Candidate planar{0, std::numeric_limits<int64_t>::max()};
        TryPlanar(block, &planar);
        if (planar.error < best.error)
            best = planar;
        if (best.error > 0)
            TryTAndH(block, false, &best);
        return best;
    }
    TryIndividualDifferential(block, &best);
    if (best.error == 0)
        return best;
    TryPlanar(block, &best);
    if (best.error == 0)
        return best;
    int64_t weight_sum = 0;
    for (int i = 0; i < kBlockTexels; ++i)
        weight_sum += block.w[i];
    if (block.search < 2 && best.error <= kSkipTwoColourError * weight_sum)
        return best;
    const bool hard = block.search >= 2 || best.error > kHardBlockError * weight_sum;
    TryTAndH(block, hard, &best);
    if (hard && block.search < 2 && best.error > kHardBlockError * weight_sum) {
        ColourBlock wide = block;
        wide.search = 2;
        TryIndividualDifferential(wide, &best);
        TryPlanar(wide, &best);
    }
    return best;
}

}  // namespace qzetc2
