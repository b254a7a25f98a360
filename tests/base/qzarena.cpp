/*
 * Tests qzarena's bump allocation: request sizes rounded to 16 bytes, the fit rule at the end of a
 * block, growth of the block table, blocks made for oversized requests, and reuse of released
 * storage through a free list keyed by size. A final test checks AllocateMemory's zero fill
 * together with FreeMemory.
 */
#include "base/qzarena.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Byte distance from the start of the given block to p, used to check where each allocation
// landed.
uint64_t Offset(const qzarena& arena, uint64_t block, const void* p)
{
    return static_cast<uint64_t>(static_cast<const char*>(p) - static_cast<const char*>(arena.Block(block)));
}

TEST(qzarena, OffsetsUsedAndTotal)
{
    qzarena arena(4096);
    const void* a = arena.Allocate(24);
    const void* b = arena.Allocate(24);
    const void* c = arena.Allocate(10);
    EXPECT_EQ(Offset(arena, 0, a), 0u);
    // Each size is rounded up to a multiple of 16: 24 takes 32, so b starts at 32 and c at 64. c's
    // 10 rounds to 16, making Used 80, while Total adds the unrounded sizes, 24+24+10 = 58.
    EXPECT_EQ(Offset(arena, 0, b), 32u);
    EXPECT_EQ(Offset(arena, 0, c), 64u);
    EXPECT_EQ(arena.Used(), 80u);
    EXPECT_EQ(arena.Total(), 58u);
    EXPECT_EQ(arena.AllocationCount(), 3u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
    // Fresh storage reads as zeros.
    const unsigned char* bytes = static_cast<const unsigned char*>(c);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(bytes[i], 0);
}

TEST(qzarena, FitTestUsesTheUnroundedSize)
{
    qzarena arena(100);
    for (int i = 0; i < 6; ++i)
        arena.Allocate(16);  // used 96
    ASSERT_EQ(arena.Used(), 96u);
    // The fit test compares the unrounded 4 with the 4 bytes still free in the block, so this
    // request lands at 96 in the first block, and Used grows by the rounded 16 to 112.
    const void* last = arena.Allocate(4);
    EXPECT_EQ(arena.BlockCount(), 1u);
    EXPECT_EQ(Offset(arena, 0, last), 96u);
    EXPECT_EQ(arena.Used(), 112u);
    // With no room left, even one byte opens a second block at offset 0.
    const void* next = arena.Allocate(1);
    EXPECT_EQ(arena.BlockCount(), 2u);
    EXPECT_EQ(Offset(arena, 1, next), 0u);
}

TEST(qzarena, BlockTableGrowsFromFourToSix)
{
    qzarena arena(64);
    for (int i = 0; i < 4; ++i)
        arena.Allocate(64);
    EXPECT_EQ(arena.BlockCount(), 4u);
    EXPECT_EQ(arena.BlockTableCapacity(), 4u);
    // A fifth block outgrows the table of four, which then holds six.
    arena.Allocate(64);
    EXPECT_EQ(arena.BlockCount(), 5u);
    EXPECT_EQ(arena.BlockTableCapacity(), 6u);
}

TEST(qzarena, OversizedRequestGetsItsOwnBlock)
{
    qzarena arena(64);
    arena.Allocate(8);
    // 1000 bytes exceed the 64-byte block size, so the request gets a block of its own; the next
    // 8-byte request opens a third block instead of going back to the first.
    void* big = arena.Allocate(1000);
    std::memset(big, 0xAB, 1000);  // ASan: the whole request must be writable
    EXPECT_EQ(arena.BlockCount(), 2u);
    arena.Allocate(8);
    EXPECT_EQ(arena.BlockCount(), 3u);
}

TEST(qzarena, FreeListReuseBySize)
{
    qzarena arena(4096);
    void* released = arena.Allocate(48);
    arena.Release(released, 48);
    // Releasing a null pointer adds an entry with no storage.
    arena.Release(nullptr, 32);
    // Different size: from the arena; the entries stay.
    void* other = arena.TakeStorage(64);
    EXPECT_NE(other, released);
    EXPECT_EQ(arena.FreeCount(), 2u);
    // A matching entry with a null block is removed and the arena serves.
    const uint64_t before = arena.AllocationCount();
    arena.TakeStorage(32);
    EXPECT_EQ(arena.FreeCount(), 1u);
    EXPECT_EQ(arena.AllocationCount(), before + 1);
    // A matching entry with storage is reused.
    EXPECT_EQ(arena.TakeStorage(48), released);
    EXPECT_EQ(arena.FreeCount(), 0u);
}

TEST(qzarena, AllocateMemoryZeroFill)
{
    unsigned char* p = static_cast<unsigned char*>(AllocateMemory(33, true));
    for (int i = 0; i < 33; ++i)
        EXPECT_EQ(p[i], 0);
    FreeMemory(p);
    // A zero-length request with zero fill is allowed, and its result goes back through
    // FreeMemory.
    FreeMemory(AllocateMemory(0, true));
}

}  // namespace
