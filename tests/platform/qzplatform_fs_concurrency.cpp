#include "platform/qzplatform_fs.h"

#include "tests/support/paths.h"

#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Threads replacing one file (and their own files) at once: every write
// succeeds with a temporary name of its own, readers only ever see a whole
// content, and no temporary file is left behind.
TEST(PlatformFsConcurrency, WholeFileWritesNeverCollide)
{
    constexpr int kThreads = 8;
    constexpr int kWrites = 40;
    const std::string root = qztest::MakeTempDir("qzplatform_fs_concurrency") + "/";
    auto content = [](int t, int i) { return std::string(1000 + 97 * t + i, static_cast<char>('a' + t)); };
    std::atomic<int> failures{0};
    std::atomic<int> torn{0};
    std::atomic<bool> writing{true};
    std::thread reader([&] {
        while (writing.load()) {
            qzplatform::qzplatform_readfile file;
            if (!file.Open(root + "Shared.BIN"))
                continue;
            std::string bytes(file.Size(), '\0');
            if (file.ReadAt(0, bytes.data(), bytes.size()) != bytes.size() || bytes.empty())
                continue;
            if (bytes.find_first_not_of(bytes[0]) != std::string::npos)
                torn.fetch_add(1);
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kWrites; ++i) {
                const std::string shared = content(t, i);
                const std::string own = root + "own_" + std::to_string(t) + ".bin";
                if (!qzplatform::WriteWholeFile(root + (i % 2 ? "shared.bin" : "SHARED.bin"), shared.data(),
                                                shared.size()) ||
                    !qzplatform::WriteWholeFile(own, shared.data(), shared.size()))
                    failures.fetch_add(1);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    writing.store(false);
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    // The first writer named the file; later writers replaced it in place.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), size_t(kThreads) + 1);
    for (const std::string& n : names)
        EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
    fs::remove_all(root);
}

}  // namespace
