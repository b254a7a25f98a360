// The converter's process-wide counters, the context it hands the library
// steps and the unused-texture list under concurrent use.
#include "converter/qzconverter_state.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace {

TEST(ConverterState, ContextReportsToTheProcessWideCounters)
{
    const qzconversion_context context = ConverterContext(2);
    EXPECT_EQ(context.counters, &converter_counters);
    EXPECT_EQ(context.verbose_mode, 2u);
    EXPECT_TRUE(context.Verbose());
    EXPECT_FALSE(ConverterContext().Verbose());

    // Every thread's counted line quotes a count of its own.
    const uint32_t start = converter_counters.errors.load();
    constexpr int kThreads = 8;
    constexpr int kEach = 16;
    std::vector<std::vector<uint32_t>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                seen[t].push_back(ReportConverterError("(test line %u)\n", qzlogargs()));
        });
    }
    for (std::thread& t : threads)
        t.join();
    std::set<uint32_t> all;
    for (const auto& s : seen)
        all.insert(s.begin(), s.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(*all.begin(), start + 1);
    EXPECT_EQ(*all.rbegin(), start + kThreads * kEach);
    EXPECT_EQ(converter_counters.errors.load(), start + kThreads * kEach);
}

TEST(ConverterState, ConcurrentUnusedTextureAppendsAreAllKept)
{
    const qzconversion_context context = ConverterContext();
    ASSERT_NE(context.add_unused_texture, nullptr);
    const uint64_t before = GetUnusedTextures().Count();
    constexpr int kThreads = 8;
    constexpr int kEach = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, context] {
            for (int i = 0; i < kEach; ++i)
                context.add_unused_texture(qzstring(t * 1000 + i), qzpath("concurrent/"));
        });
    }
    for (std::thread& t : threads)
        t.join();
    const vecn<qzunused_texture>& list = GetUnusedTextures();
    ASSERT_EQ(list.Count(), before + kThreads * kEach);
    std::set<int64_t> names;
    for (uint64_t i = before; i < list.Count(); ++i)
        names.insert(list[i].name.ToInt64());
    EXPECT_EQ(names.size(), static_cast<size_t>(kThreads * kEach));
}

// One image is listed once, however often it is found (a folder two pairs
// read); the same name in another folder is another image.
TEST(ConverterState, AnUnusedImageIsListedOncePerFolder)
{
    const uint64_t before = GetUnusedTextures().Count();
    AddUnusedTexture(qzstring("poster"), qzpath("in/a/"));
    AddUnusedTexture(qzstring("poster"), qzpath("in/b/"));
    AddUnusedTexture(qzstring("poster"), qzpath("in/a/"));
    AddUnusedTexture(qzstring("sign"), qzpath("in/a/"));
    const vecn<qzunused_texture>& list = GetUnusedTextures();
    ASSERT_EQ(list.Count(), before + 3);
    const char* expected[][2] = {{"poster", "in/a/"}, {"poster", "in/b/"}, {"sign", "in/a/"}};
    for (uint64_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(list[before + i].name == qzstring(expected[i][0])) << i;
        EXPECT_TRUE(list[before + i].folder == qzpath(expected[i][1])) << i;
    }
}

}  // namespace
