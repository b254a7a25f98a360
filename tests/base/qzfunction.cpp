/*
 * Checks qzfunction's choice between inline and heap storage, its copies, swaps, moves and empty
 * state. Tracker counts live captured copies, so a leak or a double destruction shows in
 * Tracker::live. SelfPointing detects a move done as raw bytes: its call returns -1 unless self
 * still points at its own value.
 */
#include "base/qzfunction.h"

#include <array>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Counts live objects so that every construction is matched by a
// destruction.
struct Tracker {
    // The count is shared by every test in the process, so a test that ends with a Tracker still
    // alive throws off the absolute counts in CopiesAreIndependent.
    static inline int live = 0;
    Tracker() { ++live; }
    Tracker(const Tracker&) { ++live; }
    Tracker(Tracker&&) noexcept { ++live; }
    ~Tracker() { --live; }
};

// A callable that points into itself: moving it as raw bytes would leave
// the pointer aimed at the old place.
struct SelfPointing {
    int value;
    int* self;
    explicit SelfPointing(int v) : value(v), self(&value) {}
    SelfPointing(const SelfPointing& o) : value(o.value), self(&value) {}
    SelfPointing(SelfPointing&& o) noexcept : value(o.value), self(&value) {}
    int operator()() const { return self == &value ? *self : -1; }
};

TEST(QzFunction, StorageByObjectSize)
{
    Tracker t;
    std::array<char, 40> big{};
    big[39] = 7;
    // Per the rows, captures of 16 and 32 bytes and a shared_ptr are stored inline while 40 bytes
    // goes to the heap, so the inline limit lies from 32 up to 39 bytes.
    struct Case {
        const char* name;
        qzfunction<int()> f;
        uint64_t size;
        bool is_inline;
        int result;
    } cases[] = {
        {"two pointers", [p = &t, q = &t] { return p == q ? 2 : 0; }, 16, true, 2},
        {"32 bytes", [a = std::array<char, 32>{1}] { return int(a[0]); }, 32, true, 1},
        {"40 bytes", [big] { return int(big[39]); }, 40, false, 7},
        {"shared pointer", [s = std::make_shared<int>(3)]() { return *s; }, sizeof(std::shared_ptr<int>), true, 3},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.f.Size(), c.size) << c.name;
        EXPECT_EQ(c.f.IsInline(), c.is_inline) << c.name;
        EXPECT_EQ(c.f(), c.result) << c.name;
    }
}

TEST(QzFunction, CopiesAreIndependent)
{
    std::array<int, 10> data{};
    data[9] = 41;
    {
        auto f = std::make_unique<qzfunction<int(int)>>([data, t = Tracker()](int add) { return data[9] + add; });
        ASSERT_FALSE(f->IsInline());
        qzfunction<int(int)> copy(*f);
        // One Tracker lives in f's heap closure and one in copy, so the copy built its own closure
        // rather than sharing the source's block.
        EXPECT_EQ(Tracker::live, 2);
        f.reset();  // the source and its heap block go away
        EXPECT_EQ(Tracker::live, 1);
        EXPECT_EQ(copy(1), 42);
    }
    EXPECT_EQ(Tracker::live, 0);
}

TEST(QzFunction, SwapAndMoveKeepObjectsValid)
{
    qzfunction<int()> a = SelfPointing(5);
    qzfunction<int()> b = SelfPointing(9);
    ASSERT_TRUE(a.IsInline());
    a.Swap(b);
    EXPECT_EQ(a(), 9);
    EXPECT_EQ(b(), 5);
    qzfunction<int()> c(std::move(a));
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(c(), 9);
    std::array<char, 64> pad{};
    qzfunction<int()> heap = [pad] { return int(pad.size()); };
    // Swaps a heap-stored closure with an inline one; c() still giving 9 afterwards shows the
    // inline SelfPointing was moved with its constructor.
    heap.Swap(c);
    EXPECT_EQ(heap(), 9);
    EXPECT_EQ(c(), 64);
    EXPECT_FALSE(c.IsInline());
    // Copy-assignment replaces c's heap closure with an inline one.
    c = heap;
    EXPECT_EQ(c(), 9);
}

TEST(QzFunction, EmptyDoesNothing)
{
    qzfunction<void(uint64_t)> empty;
    EXPECT_TRUE(empty.IsEmpty());
    empty(3);
    qzfunction<int()> none;
    // Calling an empty qzfunction that returns int yields a value-initialised 0.
    EXPECT_EQ(none(), 0);
    qzfunction<int()> copy(none);
    EXPECT_TRUE(copy.IsEmpty());
    int calls = 0;
    qzfunction<void()> f = [&calls] { ++calls; };
    f.Swap(f);  // a self-swap keeps the object
    f();
    f.Reset();
    f();
    EXPECT_EQ(calls, 1);
}

}  // namespace
