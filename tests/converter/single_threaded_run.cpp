// What "single_threaded" holds a run to, as a run shows it: every folder
// pair that is converted builds its own folder pool and logs its line
// "num threads=<cpus>:  fth=0  bth=0  btl=<folder threads>", the folder
// threads raised to 3-6 on machines of 3 or more CPUs whatever the setting
// asks; with the setting, the folders are still converted one at a time,
// and the run's work pool, which converts the images, has one thread.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "converter/qzconfig.h"
#include "property/qz2file.h"
#include "tests/converter/converter_run.h"
#include "tests/support/paths.h"
#include "tests/support/text.h"
#include "tests/texture/qzimage_fixtures.h"

namespace {

namespace fs = std::filesystem;

// Pins the calling thread to the first `count` CPUs of its affinity mask;
// false when the mask cannot be read or set.
bool PinToFirstCpus(int count)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return false;
    cpu_set_t kept;
    CPU_ZERO(&kept);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            CPU_SET(cpu, &kept);
            ++taken;
        }
    }
    return taken == count && sched_setaffinity(0, sizeof kept, &kept) == 0;
}

int AvailableCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// The lines of `text` that contain `piece`, in order.
std::vector<std::string> LinesWith(const std::string& text, const std::string& piece)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(pos, end - pos);
        if (line.find(piece) != std::string::npos)
            lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

class SingleThreadedRun : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("single_threaded_run"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string S(const std::string& rel) const { return dir_ + "/" + rel; }

    static constexpr const char* kFolders[] = {"a", "b", "c"};

    // Pair 0: in/ and its three subfolders of two images each; pair 1: one
    // folder of one image; pair 2: an input folder that is not there.
    void WriteTree(bool single_threaded) const
    {
        for (const char* folder : kFolders) {
            fs::create_directories(S(std::string("in/") + folder));
            for (const char* image : {"x.png", "y.png"}) {
                ASSERT_TRUE(qzimage_test::WritePng(S(std::string("in/") + folder + "/" + image),
                                                   qzimage_test::Pattern(64, 64, 3, 8)));
            }
        }
        fs::create_directories(S("more"));
        ASSERT_TRUE(qzimage_test::WritePng(S("more/z.png"), qzimage_test::Pattern(16, 16, 3, 8)));
        qz_config c;
        c.base_output_folder = qzstring("./out/");
        c.single_threaded = single_threaded;
        for (const char* input : {"in/", "more/", "gone/"}) {
            qz_config_folderpair& pair = qztest::AddFolderPair(c, input, std::string("o_") + input, {"png"});
            qz_config_texture_settings& settings = pair.texture_settings.Push(qz_config_texture_settings{});
            settings.regex.Push(qzstring(".*\\.png"));
        }
        ASSERT_TRUE(qz2file::SaveText(qzpath(S("run.qzc").c_str()), {&qz_config::GetTypeDescriptor(), &c}));
    }

    std::string dir_;
};

TEST_F(SingleThreadedRun, EachPairLogsItsFolderPoolAndSingleThreadedConvertsOneFolderAtATime)
{
    // Six CPUs where the machine has them: the README's own example.
    const int cpus = AvailableCpus() >= 6 ? 6 : AvailableCpus();
    ASSERT_GT(cpus, 0);
    // The folder threads on `cpus` CPUs for a request of `asked`.
    const auto folder_threads = [cpus](int asked) {
        const int least = cpus > 8 ? 6 : cpus >= 7 ? 5 : cpus >= 5 ? 4 : cpus >= 3 ? 3 : 0;
        return asked < least ? least : asked;
    };
    const struct {
        bool single_threaded;
        int btl;
    } cases[] = {{true, folder_threads(1)}, {false, folder_threads(cpus)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.single_threaded ? "single_threaded" : "every CPU");
        fs::remove_all(S("out"));
        WriteTree(c.single_threaded);
        const std::string most_path = S("most_threads.txt");
        fs::remove(most_path);
        qztest::converter_process process;
        process.prepare = [cpus, most_path] {
            if (!PinToFirstCpus(cpus))
                _exit(126);
            // Counts the run's threads (this one among them) while it runs and
            // keeps the most seen; the run's end ends it.
            std::thread([most_path] {
                long most = 0;
                for (;;) {
                    std::ifstream status("/proc/self/status");
                    std::string line;
                    while (std::getline(status, line)) {
                        if (line.rfind("Threads:", 0) == 0 && std::atol(line.c_str() + 8) > most) {
                            most = std::atol(line.c_str() + 8);
                            std::ofstream(most_path, std::ios::trunc) << most << std::flush;
                        }
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }).detach();
        };
        const qztest::converter_result run = qztest::RunConverterProcess(dir_, {"run.qzc"}, process);
        ASSERT_EQ(run.exit_code, 0) << run.output;
        const std::string text = qztest::MessageText(run.output);
        // One line for each pair whose input folder is there, none at the
        // start of the run.
        const std::string pool =
            "num threads=" + std::to_string(cpus) + ":  fth=0  bth=0  btl=" + std::to_string(c.btl);
        const std::vector<std::string> lines = LinesWith(text, "num threads=");
        EXPECT_EQ(lines, std::vector<std::string>(2, pool)) << text;
        EXPECT_GT(text.find("converting folder = 'more/'"), text.rfind(pool)) << text;
        EXPECT_GT(text.find("converting folder = 'in/a/'"), text.find(pool)) << text;
        EXPECT_TRUE(qztest::Has(text, "  7 textures copied\n")) << text;
        if (!c.single_threaded)
            continue;
        // The main thread, the folder threads and one thread of the run's
        // work pool, which converts every image; and the counting one.
        std::ifstream most_file(most_path);
        long most = 0;
        most_file >> most;
        EXPECT_GE(most, 2);
        EXPECT_LE(most, c.btl + 3);
        // One folder at a time: every line of a folder comes before the
        // next folder begins.
        for (size_t f = 0; f + 1 < std::size(kFolders); ++f) {
            const std::string output = std::string("/o_in/") + kFolders[f] + "/";
            const size_t last = text.rfind(output);
            const size_t next = text.find(std::string("converting folder = 'in/") + kFolders[f + 1] + "/'");
            ASSERT_NE(last, std::string::npos) << text;
            EXPECT_LT(last, next) << text;
        }
    }
}

}  // namespace
