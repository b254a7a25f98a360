#pragma once
// Handing independent pieces of work to the caller's threads.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace qzbasis {

// The caller's way of running work on its threads: it must call task(0) ..
// task(count - 1) once each, in any order and on any threads (the calling
// one included), and return when all have returned. An empty function runs
// everything on the calling thread.
using RunTasks = std::function<void(uint32_t count, const std::function<void(uint32_t)>& task)>;

// Block rows per task for the block stages.
constexpr size_t kBandBlockRows = 16;

// Calls body(begin, end) over [0, n) in pieces of `piece` items, through
// run when there is more than one piece. The pieces write disjoint results,
// so the outcome never depends on the split or the threads.
inline void ForPieces(const RunTasks& run, size_t n, size_t piece, const std::function<void(size_t, size_t)>& body)
{
    const size_t pieces = (n + piece - 1) / piece;
    if (!run || pieces < 2) {
        body(0, n);
        return;
    }
    run(static_cast<uint32_t>(pieces), [&](uint32_t i) { body(i * piece, std::min(n, (i + 1) * piece)); });
}

}  // namespace qzbasis
