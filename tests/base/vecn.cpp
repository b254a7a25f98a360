#include "base/vecn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/qzmath.h"
#include "base/qzstring.h"

namespace {

// Capacities after each append that grows a full array.
template <typename T>
std::vector<uint64_t> GrowthSequence(int steps)
{
    vecn<T> v;
    std::vector<uint64_t> seen{v.Capacity()};
    while (static_cast<int>(seen.size()) <= steps) {
        v.Push(T());
        if (v.Capacity() != seen.back())
            seen.push_back(v.Capacity());
    }
    return seen;
}

TEST(vecn, GrowthOfEveryElementSize)
{
    EXPECT_EQ(GrowthSequence<uint8_t>(3), (std::vector<uint64_t>{0, 64, 160, 304}));
    EXPECT_EQ(GrowthSequence<uint16_t>(2), (std::vector<uint64_t>{0, 32, 80}));
    EXPECT_EQ(GrowthSequence<float>(2), (std::vector<uint64_t>{0, 16, 40}));
    EXPECT_EQ(GrowthSequence<void*>(3), (std::vector<uint64_t>{0, 8, 20, 38}));
    EXPECT_EQ(GrowthSequence<qzvector3f>(1), (std::vector<uint64_t>{0, 5}));  // 12-byte elements
    EXPECT_EQ(GrowthSequence<qzvector3d>(2), (std::vector<uint64_t>{0, 4, 10}));
    EXPECT_EQ(GrowthSequence<qzstring8u>(3), (std::vector<uint64_t>{0, 4, 10, 19}));  // 56 bytes
}

TEST(vecn, InlineGrowthAndStringList)
{
    qzstringlist list;
    std::vector<uint64_t> seen{list.Capacity()};
    for (int i = 0; i < 30; ++i) {
        list.Push(qzstring8u(static_cast<uint64_t>(i)));
        if (list.Capacity() != seen.back())
            seen.push_back(list.Capacity());
    }
    EXPECT_EQ(seen, (std::vector<uint64_t>{8, 16, 28, 46}));
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(list[i].ToDouble(), i);

    // The float32 list with four elements inside: 4 -> 22 -> 49.
    vecn_inline<float, 4> floats;
    std::vector<uint64_t> fseen{floats.Capacity()};
    for (int i = 0; i < 30; ++i) {
        floats.Push(static_cast<float>(i));
        if (floats.Capacity() != fseen.back())
            fseen.push_back(floats.Capacity());
    }
    EXPECT_EQ(fseen, (std::vector<uint64_t>{4, 22, 49}));
}

TEST(vecn, ResizeAssignAndCopiesAllocateExactly)
{
    vecn<uint8_t> bytes;
    bytes.Push(1);
    bytes.Push(2);
    bytes.Push(3);
    bytes.Reserve(3);
    bytes.Resize(10, 7);
    EXPECT_EQ(bytes.Capacity(), 10u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.Data(), bytes.Data() + bytes.Count()),
              (std::vector<uint8_t>{1, 2, 3, 7, 7, 7, 7, 7, 7, 7}));
    bytes.Resize(3);
    EXPECT_EQ(bytes.Count(), 3u);
    EXPECT_EQ(bytes.Capacity(), 10u);

    vecn<uint8_t> small;
    small.Push(9);
    small.Reserve(2);
    small.Assign(5, 0);
    EXPECT_EQ(small.Capacity(), 5u);
    EXPECT_EQ(std::vector<uint8_t>(small.Data(), small.Data() + small.Count()), std::vector<uint8_t>(5, 0));

    const vecn<uint8_t> zeros(7);
    EXPECT_EQ(zeros.Count(), 7u);
    EXPECT_EQ(zeros.Capacity(), 7u);
    EXPECT_EQ(std::count(zeros.Data(), zeros.Data() + 7, 0), 7);
    const vecn<uint8_t> none(0);
    EXPECT_EQ(none.Data(), nullptr);

    const vecn<uint8_t> copy(bytes);
    EXPECT_EQ(copy.Capacity(), 3u);
    const vecn<uint8_t> empty_copy{vecn<uint8_t>()};
    EXPECT_EQ(empty_copy.Data(), nullptr);

    vecn<uint8_t> appended;
    appended.Push(0);  // capacity 64
    vecn<uint8_t> big(100);
    appended.Append(big);  // max(64*3/2+64, 101)
    EXPECT_EQ(appended.Capacity(), 160u);
    appended.Clear();
    EXPECT_EQ(appended.Capacity(), 160u);
}

TEST(vecn, PushOfOwnElementSurvivesGrowth)
{
    vecn<qzstring8u> names;
    names.Push(qzstring8u("a fairly long name that lives on the heap block"));
    for (int i = 0; i < 40; ++i)
        names.Push(names[0]);  // grows while reading element 0
    for (const qzstring8u& n : names)
        EXPECT_EQ(n, "a fairly long name that lives on the heap block");

    vecn<int> ints;
    ints.Push(5);
    for (int i = 0; i < 40; ++i)
        ints.Push(ints[ints.Count() - 1]);
    EXPECT_EQ(std::count(ints.Data(), ints.Data() + ints.Count(), 5), 41);
}

TEST(vecn, InlineStringsMoveElementByElement)
{
    // Inline strings point into themselves: a bytewise move of the block would
    // leave them pointing into the freed block (ASan reports it).
    vecn<qzstring> texts;
    for (int i = 0; i < 50; ++i)
        texts.Push(qzstring(static_cast<int64_t>(i)));
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(texts[i].IsInline());
        EXPECT_EQ(texts[i].ToInt64(), i);
    }
    vecn<qzstring> moved(std::move(texts));
    EXPECT_EQ(texts.Count(), 0u);
    EXPECT_EQ(texts.Data(), nullptr);
    EXPECT_EQ(moved[49].ToInt64(), 49);

    qzstringlist inline_list;
    inline_list.Push(qzstring8u("x"));
    qzstringlist taken(std::move(inline_list));
    EXPECT_EQ(inline_list.Count(), 0u);
    EXPECT_TRUE(taken.IsInline());
    EXPECT_EQ(taken[0], "x");
}

struct Keyed {
    int key;
    char tag;
};

TEST(vecn, QuickSortOrderOfEqualKeys)
{
    const auto ascending = [](const Keyed& a, const Keyed& b) { return a.key - b.key; };
    struct Row {
        std::vector<Keyed> input;
        std::string tags;  // the exact order the partition leaves
    };
    const Row rows[] = {
        {{{2, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}}, "dbac"},
        {{{4, 'p'}, {1, 'q'}}, "qp"},
        {{{7, 'x'}}, "x"},
        {{{1, 'a'}, {1, 'b'}, {1, 'c'}}, "cba"},
    };
    for (const Row& row : rows) {
        vecn<Keyed> v;
        for (const Keyed& k : row.input)
            v.Push(k);
        QuickSort(0, static_cast<int64_t>(v.Count()) - 1, v, ascending);
        std::string tags;
        for (const Keyed& k : v)
            tags.push_back(k.tag);
        EXPECT_EQ(tags, row.tags);
    }
}

TEST(vecn, QuickSortSortsStringsByExchangingStorage)
{
    std::mt19937 random(12345);
    vecn<qzstring8u> names;
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i) {
        std::string s(static_cast<size_t>(random() % 80), 'a');
        for (char& c : s)
            c = static_cast<char>('a' + random() % 3);
        names.Push(qzstring8u(s.size(), s.data()));
        expected.push_back(s);
    }
    QuickSort(0, static_cast<int64_t>(names.Count()) - 1, names,
              [](const qzstring8u& a, const qzstring8u& b) { return a.View().compare(b.View()); });
    std::sort(expected.begin(), expected.end());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(names[i].View(), expected[i]);
}

TEST(vecn, QuickSortStaysInRangeWithInconsistentComparator)
{
    vecn<int> v;
    for (int i = 0; i < 64; ++i)
        v.Push(i);
    // Claims every element is smaller than every other: no scan may walk off.
    QuickSort(0, 63, v, [](int, int) { return -1; });
    QuickSort(0, 63, v, [](int, int) { return 1; });
    std::vector<int> sorted(v.Data(), v.Data() + v.Count());
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(sorted[i], i);
}

TEST(vecn, IteratorsCompareBothWords)
{
    vecn<int> a;
    vecn<int> b;
    EXPECT_EQ(a.begin(), a.end());
    EXPECT_NE(a.begin(), b.begin());
    a.Push(3);
    a.Push(1);
    a.Push(2);
    EXPECT_NE(a.begin(), a.end());
    EXPECT_EQ(a.end() - a.begin(), 3);
    std::sort(a.begin(), a.end());
    EXPECT_EQ(std::vector<int>(a.begin(), a.end()), (std::vector<int>{1, 2, 3}));
}

// Sizes whose bytes no block can hold (more than 64 bits of them here) are
// a failed allocation: std::bad_alloc for the file's conversion to catch,
// with the array left whole, never the end of the process.
TEST(vecn, SizesBeyondMemoryThrowAndLeaveTheArrayWhole)
{
    constexpr uint64_t kBeyond = uint64_t(1) << 62;  // 2^62 eight-byte elements: 2^65 bytes
    const struct {
        const char* name;
        std::function<void(vecn<uint64_t>&)> grow;
        uint64_t count_after;  // Assign drops the old contents before it allocates
    } rows[] = {
        {"Reserve", [](vecn<uint64_t>& v) { v.Reserve(kBeyond); }, 3},
        {"ReserveAtLeast", [](vecn<uint64_t>& v) { v.ReserveAtLeast(kBeyond); }, 3},
        {"Resize", [](vecn<uint64_t>& v) { v.Resize(kBeyond, 5); }, 3},
        {"Assign", [](vecn<uint64_t>& v) { v.Assign(kBeyond, 5); }, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        vecn<uint64_t> v;
        for (uint64_t i = 1; i <= 3; ++i)
            v.Push(i * 11);
        EXPECT_THROW(row.grow(v), std::bad_alloc);
        ASSERT_EQ(v.Count(), row.count_after);
        for (uint64_t i = 0; i < v.Count(); ++i)
            EXPECT_EQ(v[i], (i + 1) * 11);
        v.Push(99);  // still a working array
        EXPECT_EQ(v.Back(), 99u);
    }
    // Through a volatile, so that the compiler does not judge a fill it
    // never reaches.
    volatile uint64_t beyond = kBeyond;
    EXPECT_THROW(vecn<uint64_t>{uint64_t(beyond)}, std::bad_alloc);

    qzstringlist names;
    for (const char* n : {"one", "two"})
        names.Push(qzstring8u(n));
    EXPECT_THROW(names.Reserve(kBeyond), std::bad_alloc);
    ASSERT_EQ(names.Count(), 2u);
    EXPECT_EQ(names[1], "two");
}

// An element that knows which objects of its kind are alive and fails its
// n-th copy (it has no move of its own, so a growing array copies it).
struct vecn_fragile_element {
    static inline std::set<const void*> alive;
    static inline int copies_before_failure = -1;  // -1: never fails
    int value = 0;
    explicit vecn_fragile_element(int v) : value(v) { alive.insert(this); }
    vecn_fragile_element(const vecn_fragile_element& other) : value(other.value)
    {
        if (copies_before_failure == 0)
            throw std::bad_alloc();
        if (copies_before_failure > 0)
            --copies_before_failure;
        alive.insert(this);
    }
    vecn_fragile_element& operator=(const vecn_fragile_element&) = default;
    ~vecn_fragile_element() { alive.erase(this); }
};

// A copy that fails in the middle of a copy, an append, a fill or a growth
// takes the copies made before it along: every element the array counts is
// alive, nothing else is, and a growing array keeps every element it had.
TEST(vecn, ElementCopyThatFailsLeavesEveryElementOwnedOnce)
{
    using element = vecn_fragile_element;
    const struct {
        const char* name;
        uint64_t capacity;  // before the copies
        std::function<void(vecn<element>&)> copy;
        std::vector<int> after;
    } rows[] = {
        {"copy construction", 5, [](vecn<element>& v) { const vecn<element> copy(v); }, {0, 1, 2, 3, 4}},
        {"copy assignment",
         5,
         [](vecn<element>& v) {
             vecn<element> target;
             target = v;
         },
         {0, 1, 2, 3, 4}},
        {"growth", 5, [](vecn<element>& v) { v.Reserve(100); }, {0, 1, 2, 3, 4}},
        {"growth of a push", 5, [](vecn<element>& v) { v.Emplace(5); }, {0, 1, 2, 3, 4}},
        // Within the capacity the copies made stay, counted.
        {"Append",
         20,
         [](vecn<element>& v) {
             element::copies_before_failure = -1;
             vecn<element> more;
             more.Reserve(4);
             for (int i = 5; i < 9; ++i)
                 more.Emplace(i);
             element::copies_before_failure = 2;
             v.Append(more);
         },
         {0, 1, 2, 3, 4, 5, 6}},
        {"Resize", 20, [](vecn<element>& v) { v.Resize(9, element(7)); }, {0, 1, 2, 3, 4, 7, 7}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            vecn<element> v;
            v.Reserve(row.capacity);
            for (int i = 0; i < 5; ++i)
                v.Emplace(i);
            element::copies_before_failure = 2;
            EXPECT_THROW(row.copy(v), std::bad_alloc);
            element::copies_before_failure = -1;
            ASSERT_EQ(v.Count(), row.after.size());
            EXPECT_EQ(element::alive.size(), v.Count());
            for (uint64_t i = 0; i < v.Count(); ++i) {
                EXPECT_EQ(element::alive.count(&v[i]), 1u) << i;
                EXPECT_EQ(v[i].value, row.after[i]) << i;
            }
        }
        EXPECT_TRUE(element::alive.empty());
        element::alive.clear();
    }
}

}  // namespace
