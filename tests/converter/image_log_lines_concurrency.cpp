// Folders of images converted on eight threads log every image's lines as a
// single-threaded run does: a fragment such as "scaleto=32x32  " stays with
// the rest of its own line, whatever other threads log meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/qzlog.h"
#include "base/qzwork_pool.h"
#include "converter/qzconverter_state.h"
#include "converter/qzfolder_jobs.h"
#include "tests/converter/converter_run.h"
#include "tests/support/cpu_count.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"
#include "tests/texture/qzimage_fixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 8;
constexpr int kImagesEach = 12;

bool IsKept(int i)
{
    return i % 4 == 3;
}
bool IsBroken(int i)
{
    return i == 5;
}

// Images that are scaled down (a "scaleto=" fragment before their texture
// line), images kept at their size, and files that are no image (an error
// line after the fragment-free start of their line).
void MakeTree(const std::string& dir)
{
    for (int f = 0; f < kFolders; ++f) {
        const std::string folder = dir + "/in/f" + std::to_string(f) + "/";
        fs::create_directories(folder);
        for (int i = 0; i < kImagesEach; ++i) {
            const uint32_t side = 32u << (i % 3);
            const std::string stem = folder + (IsKept(i) ? "keep" : "big") + std::to_string(i);
            if (IsBroken(i))
                qztest::WriteFileText(stem + ".png", "not an image at all");
            else
                qzimage_test::WritePng(stem + ".png", qzimage_test::Pattern(side, side, 3 + (i & 1), 8));
        }
    }
}

qz_config MakeConfig(const std::string& dir, bool single_threaded)
{
    qz_config config;
    config.single_threaded = single_threaded;
    config.base_output_folder = qzstring((dir + "/out/").c_str());
    qz_config_folderpair& pair = config.folder_pairs.Push(qz_config_folderpair{});
    pair.input_folder = qzstring((dir + "/in/").c_str());
    pair.output_folder = qzstring("o/");
    pair.file_types.Push(qzstring("png"));
    qz_config_texture_settings& big = pair.texture_settings.Push(qz_config_texture_settings{});
    big.regex.Push(qzstring("big.*\\.png"));
    big.type = qzstring8u("ttx_dxt");
    big.max_size = 16;
    qz_config_texture_settings& keep = pair.texture_settings.Push(qz_config_texture_settings{});
    keep.regex.Push(qzstring("keep.*\\.png"));
    keep.type = qzstring8u("ttx_dxt");
    return config;
}

// The lines that name an image or its texture, without their time and with
// every counter masked, sorted: what must not depend on the threads.
std::vector<std::string> ImageLines(const std::string& log)
{
    static const std::regex count("errors=[0-9]+");
    std::vector<std::string> lines;
    std::istringstream in(qztest::MaskTimes(log));
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(".png") == std::string::npos && line.find(".ttx") == std::string::npos &&
            line.find("scaleto=") == std::string::npos)
            continue;
        lines.push_back(std::regex_replace(line, count, "errors=#"));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> RunOnce(const std::string& dir, bool single_threaded)
{
    fs::remove_all(dir + "/out");
    fs::create_directories(dir + "/out");
    const std::string log = dir + "/qz.log";
    fs::remove(log);
    LogSetFilePath(log);
    qz_config config = MakeConfig(dir, single_threaded);
    {
        qzwork_pool pool(single_threaded ? 1 : 8);
        SetRunPool(&pool);
        ConvertFolderPair(config, config.folder_pairs[0]);
        SetRunPool(nullptr);
    }
    LogFlush();
    return ImageLines(qztest::ReadText(log));
}

TEST(ImageLogLinesConcurrency, EightThreadsLogEveryImageLineAsOneThreadDoes)
{
    // Folders side by side, however few CPUs this machine has.
    const qztest::ScopedHardwareThreads threads(8);
    const std::string dir = qztest::MakeTempDir("image_log_lines");
    MakeTree(dir);
    const std::vector<std::string> single = RunOnce(dir, true);
    // Every scaled image has its fragment, at the start of its texture line.
    size_t scaled = 0;
    for (const std::string& line : single) {
        if (line.find("scaleto=") != std::string::npos) {
            ++scaled;
            EXPECT_NE(line.find("scaleto=16x16  texture '"), std::string::npos) << line;
        }
    }
    size_t scaled_each = 0;
    for (int i = 0; i < kImagesEach; ++i)
        scaled_each += !IsKept(i) && !IsBroken(i);
    EXPECT_EQ(scaled, kFolders * scaled_each);
    for (int round = 0; round < 4; ++round) {
        const std::vector<std::string> parallel = RunOnce(dir, false);
        ASSERT_EQ(parallel, single) << "round " << round;
    }
    fs::remove_all(dir);
}

}  // namespace
