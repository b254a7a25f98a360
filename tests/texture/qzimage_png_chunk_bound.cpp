// An ancillary chunk declares its own length, and libpng allocates (and
// clears) that much before it reads a byte of it: a file of a hundred bytes
// whose "sPLT" chunk declares a gigabyte is refused as damaged when its
// bytes run out, without the gigabyte ever being asked for. Under a small
// address space such an allocation fails and is noted as the run's memory,
// which would make the job tell the file as "out of memory" too.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/qzmemory_budget.h"
#include "tests/support/little_memory.h"
#include "tests/support/paths.h"
#include "texture/qzimage.h"

namespace {

TEST(PngChunkBound, AChunkDeclaringMoreThanItsFileAllocatesNothingForIt)
{
    if (qztest::kAllocatorEndsOnFailure)
        GTEST_SKIP() << "a sanitizer's allocator ends the process where malloc would return null";
    // A 3x2 palette header, then an "sPLT" chunk declaring 0x3f004000 bytes.
    const std::string path = qztest::SourceDir() + "/tests/fuzz/corpus/texture_image_png/huge-ancillary-chunk.png";
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EXIT(qztest::ExitWithLittleMemory(uint64_t(256) << 20,
                                             [&] {
                                                 ClearAllocationFailure();
                                                 qzimage image;
                                                 const bool ok = qzimage_loaders::LoadPngWithLibpng(
                                                     image, qzpath(path.c_str()), true, qzimage_load_limits{});
                                                 return !ok && !AllocationFailed() ? 7 : 1;
                                             }),
                ::testing::ExitedWithCode(7), "");
}

}  // namespace
