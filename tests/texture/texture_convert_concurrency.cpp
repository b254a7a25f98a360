// Image jobs convert files on several threads at once: they share only the
// counters, the texture registry and the log.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "texture/qztexture_registry.h"
#include "texture/texture_convert.h"
#include "tests/support/conversion_context.h"
#include "tests/support/paths.h"

namespace {

// An uncompressed 24-bit TGA (the file stores B, G, R).
bool WriteTga(const std::string& path, uint32_t side, uint8_t seed)
{
    // The 18-byte header starts zeroed; byte 2 set to 2 marks an uncompressed true-colour image,
    // bytes 12–15 hold width and height low byte first (side 8 gives 8, 0), and byte 16 gives 24
    // bits per pixel.
    std::vector<uint8_t> bytes(18, 0);
    bytes[2] = 2;
    bytes[12] = uint8_t(side), bytes[13] = uint8_t(side >> 8);
    bytes[14] = uint8_t(side), bytes[15] = uint8_t(side >> 8);
    bytes[16] = 24;
    // Pixel bytes follow a seed-dependent pattern that wraps modulo 256, so each file's contents
    // differ; side 8 yields 192 bytes.
    for (uint32_t i = 0; i < side * side * 3; ++i)
        bytes.push_back(uint8_t(i * (seed + 3) + seed));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

}  // namespace

TEST(TextureConvertConcurrency, ParallelJobsCountEveryTextureAndLeaveTheRegistryEmpty)
{
    const std::string dir = qztest::MakeTempDir("texture_convert_threads");
    constexpr int kThreads = 4;
    constexpr int kFiles = 6;
    const char* types[kThreads] = {"ttx_dxt", "ttc_dxt", "ttx_etc2", "ttx_astc4x4"};
    for (int t = 0; t < kThreads; ++t) {
        for (int f = 0; f < kFiles; ++f) {
            // Seeds t*kFiles+f run 0 to 23, one per file.
            ASSERT_TRUE(WriteTga(dir + "/t" + std::to_string(t) + "_" + std::to_string(f) + ".tga", 8,
                                 uint8_t(t * kFiles + f)));
        }
    }
    // The registry may already hold entries, so the final check compares against this baseline
    // instead of zero.
    const uint64_t registered = GetTextureRegistryCount();
    qztest::counted_context run(1);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop variable changes; everything else is shared by
        // reference and outlives the threads until join.
        threads.emplace_back([&, t] {
            qz_config_texture_settings s;
            s.type = qzstring8u(types[t]);
            for (int f = 0; f < kFiles; ++f) {
                const std::string stem = dir + "/t" + std::to_string(t) + "_" + std::to_string(f);
                if (!ConvertTextureFile(qzpath((stem + ".tga").c_str()), qzpath((stem + ".ttx").c_str()), s,
                                        run.context))
                    failures.fetch_add(1);
            }
        });
    }
    // Joining first ensures every conversion has finished before the counters are read.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    // 4 threads times 6 files expects 24 textures.
    EXPECT_EQ(run.counters.textures.load(), uint32_t(kThreads * kFiles));
    EXPECT_EQ(run.counters.errors.load(), 0u);
    EXPECT_EQ(GetTextureRegistryCount(), registered);
}
