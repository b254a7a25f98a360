#include "base/qzhash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Golden values are formed at build time: a wrong hash fails the build.
static_assert(qzstringhash::Compute("") == 0xaf63bd4c8601b7dfull);
static_assert(qzstringhash::Compute("done\n") == 0x37bf756d47e027d3ull);
static_assert(qzstringhash::Compute("\n") == 0x08548407b5084f87ull);
static_assert(qzhashedname("done\n").length == 5);
static_assert(qzhashedname("done\n").hash == 0x37bf756d47e027d3ull);

TEST(qzhash, GoldenHashesAtRunTime)
{
    struct Row {
        std::string text;
        uint64_t hash;
    };
    const Row rows[] = {
        {"", 0xaf63bd4c8601b7dfull},
        {"done\n", 0x37bf756d47e027d3ull},
        {"\n", 0x08548407b5084f87ull},
    };
    for (const Row& row : rows) {
        // Built from a run-time string, so nothing can be folded at build time.
        EXPECT_EQ(qzstringhash::ComputeBytes(row.text.data(), row.text.size()), row.hash) << row.text;
        std::u16string wide(row.text.begin(), row.text.end());
        EXPECT_EQ(qzstringhash::ComputeUnits(wide.data(), wide.size()), row.hash) << row.text;
    }
}

TEST(qzhash, EmptyNameIsBasisTimesPrimeNotBasis)
{
    EXPECT_NE(qzstringhash::ComputeBytes(nullptr, 0), kQzFnvOffsetBasis);
    EXPECT_EQ(qzstringhash::ComputeBytes(nullptr, 0), kQzFnvOffsetBasis * kQzFnvPrime);
}

TEST(qzhash, HashedNameCarriesTextLengthAndHash)
{
    const qzhashedname name("qzmodule");
    EXPECT_EQ(name.length, 8u);
    EXPECT_EQ(name.View(), "qzmodule");
    EXPECT_EQ(name.hash.value, qzstringhash::ComputeBytes("qzmodule", 8));
    const qzstringhash h("qzmodule");
    EXPECT_EQ(static_cast<uint64_t>(h), name.hash.value);
}

TEST(qzhash, SixteenBitAndEightBitFormsAgree)
{
    // Also for bytes above 127: both forms take the byte as signed.
    const char bytes[] = {'n', 'a', static_cast<char>(0xE9), 'e'};
    const char16_t units[] = {u'n', u'a', char16_t(0xE9), u'e'};
    EXPECT_EQ(qzstringhash::ComputeBytes(bytes, 4), qzstringhash::ComputeUnits(units, 4));
    // Only the low byte of a unit takes part.
    const char16_t high[] = {u'n', u'a', char16_t(0x01E9), u'e'};
    EXPECT_EQ(qzstringhash::ComputeUnits(high, 4), qzstringhash::ComputeUnits(units, 4));
}

}  // namespace
