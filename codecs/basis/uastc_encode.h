#pragma once
// UASTC LDR 4x4 block encoder: picks a mode and partition by fitting
// endpoints and weights, then chooses the ETC1 / ETC2 transcoding hints by
// simulating the transcoder's conversion.
#include <cstdint>
#include <vector>

#include "codecs/basis/basis_tasks.h"

namespace qzbasis {

// Effort levels: 0 fastest .. 4 slowest. Higher levels try more modes and
// partitions and search every ETC1 bias hint.
constexpr int kUastcMaxEffort = 4;

// Encodes 16 RGBA pixels (raster order) into one 16-byte block.
// Deterministic; thread safe.
void EncodeUastcBlock(const uint8_t* rgba, int effort, uint8_t* out);

// Encodes a width x height RGBA image (rows tightly packed, top row first)
// into ceil(w/4) x ceil(h/4) blocks in raster order; edge blocks repeat the
// last column and row. `out` is replaced. Bands of block rows run through
// `run` (empty: on the calling thread); the bytes are the same either way.
void EncodeUastcImage(const uint8_t* rgba, uint32_t width, uint32_t height, int effort, std::vector<uint8_t>& out,
                      const RunTasks& run = RunTasks());

}  // namespace qzbasis
