// The converter's process-wide counters and the unused-texture list under
// concurrent use.
#include "converter/qzconverter_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(ConverterState, EveryIncrementQuotesItsOwnCount)
{
    // Each of the five counters gets the same check in turn.
    for (std::atomic<uint32_t>* counter :
         {&error_counter, &copied_files_counter, &texture_counter, &sound_counter, &geometry_counter}) {
        // The counters are process-wide and other tests may have raised them, so results are
        // checked against this starting value.
        const uint32_t start = counter->load();
        constexpr int kThreads = 8;
        constexpr int kEach = 200;
        std::vector<std::vector<uint32_t>> seen(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i)
                    seen[t].push_back(RaiseCounter(*counter));
            });
        }
        for (std::thread& t : threads)
            t.join();
        std::set<uint32_t> all;
        for (const auto& s : seen)
            all.insert(s.begin(), s.end());
        // 8 threads of 200 raises give 1600 returned values; the set holds 1600 only if no two
        // raises returned the same count.
        ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
        EXPECT_EQ(*all.begin(), start + 1);
        EXPECT_EQ(*all.rbegin(), start + kThreads * kEach);
        // AddToCounter returns the new total: start + 1600 + 5.
        EXPECT_EQ(AddToCounter(*counter, 5), start + kThreads * kEach + 5);
    }
}

TEST(ConverterState, ConcurrentUnusedTextureAppendsAreAllKept)
{
    // The list is process-wide, so only entries added past this count are checked.
    const uint64_t before = GetUnusedTextures().Count();
    constexpr int kThreads = 8;
    constexpr int kEach = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                AddUnusedTexture(qzstring(t * 1000 + i));
        });
    }
    for (std::thread& t : threads)
        t.join();
    const vecn<qzstring>& list = GetUnusedTextures();
    ASSERT_EQ(list.Count(), before + kThreads * kEach);
    std::set<int64_t> names;
    for (uint64_t i = before; i < list.Count(); ++i)
        names.insert(list[i].ToInt64());
    // 800 distinct names show no append was lost or written over another.
    EXPECT_EQ(names.size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
