// Many folders converted at once on the pool, each with its images on the
// parallel loop: every counter must come out exact.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/qzlog.h"
#include "converter/qzconverter_state.h"
#include "converter/qzfolder_jobs.h"
#include "tests/converter/converter_run.h"
#include "tests/support/cpu_count.h"
#include "tests/support/paths.h"

namespace fs = std::filesystem;

namespace {

// Builds an uncompressed TGA image: an 18-byte header, then 64 three-byte pixels. By the TGA
// layout, the header bytes set here give the image type, the width, the height and the pixel
// depth, 8 x 8 at 24 bits, which the 64 pixels fill exactly. The seed only varies the pixel bytes,
// and the seeds f * 16 + i used below differ for all 64 images.
std::string SmallTga(uint32_t seed)
{
    std::string t(18, '\0');
    t[2] = 2, t[12] = 8, t[14] = 8, t[16] = 24;
    for (uint32_t i = 0; i < 64; ++i)
        t += std::string{char(i * seed), char(i + seed), char(seed)};
    return t;
}

TEST(FolderJobsConcurrency, ManyFoldersOfManyFilesCountExactly)
{
    // Folders side by side, however few CPUs this machine has.
    const qztest::ScopedHardwareThreads threads(8);
    const std::string dir = qztest::MakeTempDir("folder_jobs_concurrency");
    LogSetFilePath(dir + "/qz.log");
    constexpr int kFolders = 8;
    constexpr int kFilesEach = 8;
    // Eight folders, each with eight files of each of three kinds: 64 texts, 64 sounds and 64
    // images in all. Each text is 100 + i bytes of a letter chosen by its folder.
    for (int f = 0; f < kFolders; ++f) {
        const std::string folder = dir + "/in/f" + std::to_string(f) + "/";
        for (int i = 0; i < kFilesEach; ++i) {
            qztest::WriteFileText(folder + "n" + std::to_string(i) + ".txt", std::string(100 + i, 'a' + f));
            qztest::WriteFileText(folder + "s" + std::to_string(i) + ".wav", qztest::MakeWav(64 + i));
            qztest::WriteFileText(folder + "i" + std::to_string(i) + ".tga", SmallTga(f * 16 + i));
        }
    }
    qz_config config;
    config.base_output_folder = qzstring((dir + "/out/").c_str());
    qz_config_folderpair& pair = config.folder_pairs.Push(qz_config_folderpair{});
    pair.input_folder = qzstring((dir + "/in/").c_str());
    pair.output_folder = qzstring("o/");
    for (const char* t : {"txt", "wav", "tga"})
        pair.file_types.Push(qzstring(t));
    qz_config_texture_settings& settings = pair.texture_settings.Push(qz_config_texture_settings{});
    // Matches the names i0.tga to i9.tga, so every image written above falls under these texture
    // settings.
    settings.regex.Push(qzstring("i[0-9]\\.tga"));
    settings.type = qzstring8u("ttx_dxt");
    settings.mipmaps = false;
    fs::create_directories(dir + "/out");

    // The counters are shared by the whole process, so the test records them first and checks only
    // what the one ConvertFolderPair call added.
    const uint32_t errors = converter_counters.errors.load();
    const uint32_t copied = converter_counters.copied_files.load();
    const uint32_t sounds = converter_counters.sounds.load();
    const uint32_t textures = converter_counters.textures.load();
    ConvertFolderPair(config, pair);

    const uint32_t files = kFolders * kFilesEach;
    EXPECT_EQ(converter_counters.errors.load() - errors, 0u);
    EXPECT_EQ(converter_counters.copied_files.load() - copied, 2 * files);  // plain copies and converted sounds
    EXPECT_EQ(converter_counters.sounds.load() - sounds, files);
    EXPECT_EQ(converter_counters.textures.load() - textures, files);
    for (int f = 0; f < kFolders; ++f) {
        // Index 7 is the last file of each folder. The output keeps the input's subfolders under
        // out/o/, and a sound comes out with the .tsb extension.
        EXPECT_TRUE(fs::exists(dir + "/out/o/f" + std::to_string(f) + "/n7.txt"));
        EXPECT_TRUE(fs::exists(dir + "/out/o/f" + std::to_string(f) + "/s7.tsb"));
    }
    fs::remove_all(dir);
}

}  // namespace
