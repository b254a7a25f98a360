// The converter's process-wide counters, the context it hands the library
// steps and the unused-texture list under concurrent use.
#include "converter/qzconverter_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/paths.h"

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

// A file of the run is the same file whichever path reaches it: through a
// link to its folder, by another spelling of the folder or in another
// case. A claim that meets a file held by another claimant claims none of
// its files.
TEST(ConverterState, RunFileClaimsMeetByFolderIdentityAndClaimAllOrNothing)
{
    namespace fs = std::filesystem;
    const std::string dir = qztest::MakeTempDir("run_file_claims");
    fs::create_directories(dir + "/out/a/sub");
    fs::create_directory_symlink("a", dir + "/out/b");
    const auto path = [&](const std::string& rel) { return qzpath((dir + "/" + rel).c_str()); };
    const qzpath first = path("in/first.txt");
    const qzpath second = path("in/second.txt");
    vecn<qzpath> held;
    held.Push(path("out/a/n.txt"));
    held.Push(path("out/later/m.txt"));  // a folder the run has not made yet
    qzpath owner;
    qzpath taken;
    ASSERT_TRUE(ClaimRunFiles(held, first, owner, taken));

    const struct {
        const char* rel;
        bool held;
    } cases[] = {
        {"out/b/n.txt", true},        {"out/a/sub/../n.txt", true}, {"out/A/N.TXT", true},
        {"out/b/sub/../n.txt", true}, {"out/later/m.txt", true},    {"out/a/m.txt", false},
        {"out/b/sub/n.txt", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        EXPECT_EQ(FindRunFileClaim(path(c.rel), owner), c.held);
        vecn<qzpath> both;
        both.Push(path("out/a/fresh.txt"));
        both.Push(path(c.rel));
        owner = qzpath();
        EXPECT_EQ(ClaimRunFiles(both, second, owner, taken), !c.held);
        if (c.held) {
            EXPECT_EQ(owner, first);
            EXPECT_EQ(taken, path(c.rel));
            // Nothing of a refused claim is kept.
            EXPECT_FALSE(FindRunFileClaim(path("out/a/fresh.txt"), owner));
        } else {
            EXPECT_TRUE(FindRunFileClaim(path("out/a/fresh.txt"), owner));
            EXPECT_EQ(owner, second);
        }
    }
    fs::remove_all(dir);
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
