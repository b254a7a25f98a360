// Sixteen threads create, look up, copy and release shared textures at
// once: every lookup of a path gets the one texture read for it, and when
// all handles are gone no entry is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/qzsysfile.h"
#include "tests/support/paths.h"
#include "texture/qztexture_file.h"

namespace {

// Sixteen threads run sixty rounds each over four saved files, so several threads load the same
// path at the same moment.
constexpr int kThreads = 16;
constexpr int kRounds = 60;
constexpr int kFiles = 4;

TEST(TextureRegistryConcurrency, CreateFindAndReleaseFromManyThreads)
{
    const std::string dir = qztest::MakeTempDir("texmodel_registry_conc");
    std::vector<qzpath> files;
    for (int f = 0; f < kFiles; ++f) {
        vecn<uint8_t> pixels;
        // Each file's pixels are filled with f + 1, which lets a loader tell which file's data it
        // got.
        pixels.Resize(16, static_cast<uint8_t>(f + 1));
        qztexture made = CreateTexture(qzstring("seed"), type_rgba, 2, 2, &pixels, true, 0, 0, 0.0f);
        files.push_back(qzpath((dir + "/shared" + std::to_string(f) + ".ttx").c_str()));
        // The seed texture is released at the end of each iteration. The third SaveTexture
        // argument alternates between files.
        ASSERT_TRUE(SaveTexture(made, files[f], f % 2));
    }
    // Taken after seeding, so only the threads' own textures have to be gone again at the end.
    const uint64_t before = GetTextureRegistryCount();

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<qztexture> held;
            for (int r = 0; r < kRounds; ++r) {
                // Thread t starts at file t % 4 and steps one file per round, so each of the four
                // paths is loaded by four threads at once.
                const int f = (t + r) % kFiles;
                qztexture loaded = LoadTexture(files[f], qztexture_load_options());
                // A texture found while another thread's read was running must be
                // complete once the lookup returns.
                if (!loaded || loaded->width != 2 || loaded->data.Count() != 16 || loaded->data[0] != f + 1) {
                    wrong.fetch_add(1);
                }
                // An unrelated texture is created and released each round, adding registry churn
                // beside the loads.
                qztexture created = CreateTexture(qzstring("Made"), type_rgba, 4, 4, nullptr, false, 0, 0, 1.0f);
                qztexture copy = loaded;
                // Every third loaded handle is kept, at most four at a time. Some entries thus
                // outlive their round, and later loads can meet an existing entry while other
                // handles to it are being released.
                if (r % 3 == 0)
                    held.push_back(loaded);
                if (held.size() > 4)
                    held.erase(held.begin());
                copy.Release();
                loaded.Release();
                created.Release();
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    // Every handle, held ones included, is destroyed when its thread ends, so after joining the
    // count must be back at the snapshot.
    EXPECT_EQ(GetTextureRegistryCount(), before);
}

TEST(TextureRegistryConcurrency, TwoLastHandlesReleasedTogetherLeaveNoEntry)
{
    const uint64_t before = GetTextureRegistryCount();
    for (int round = 0; round < 300; ++round) {
        qztexture a = CreateTexture(qzstring("pair"), type_rgba, 1, 1, nullptr, true, 0, 0, 0.0f);
        qztexture b = a;
        // The spin on ready makes both threads call Release at about the same time, so the two
        // last handles of one texture race. 300 rounds repeat the race, and the assertion stops at
        // the first round that leaves an entry.
        std::atomic<int> ready{0};
        std::thread one([&] {
            ready.fetch_add(1);
            while (ready.load() < 2) {}
            a.Release();
        });
        std::thread two([&] {
            ready.fetch_add(1);
            while (ready.load() < 2) {}
            b.Release();
        });
        one.join();
        two.join();
        ASSERT_EQ(GetTextureRegistryCount(), before) << "round " << round;
    }
}

}  // namespace
