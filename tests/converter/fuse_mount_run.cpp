// Whole runs whose base output folder lies on a FUSE file system: bindfs
// over a plain folder, which answers a time call that leaves one time as it
// is with success and changes nothing, and fusefat over a FAT image, which
// keeps no permission bits, gives a file renamed the current time, keeps
// times to two seconds and none before 1980. Copies are made once and then
// up to date, a texture joined with an alpha file is not made again, and an
// output written with a counted loss stays out of date.
//
// The file systems are mounted by the test (as root, with /dev/fuse and the
// tools installed; otherwise it is skipped, saying why) on a mount point of
// its own below its temporary folder, and always unmounted again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "geometry/qzxgl_file.h"
#include "tests/converter/converter_run.h"
#include "tests/geometry/geometry_support.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"
#include "tests/support/text.h"
#include "tests/texture/qzimage_fixtures.h"

namespace fs = std::filesystem;

namespace {

using qztest::Has;

// Runs a tool found on PATH with its output thrown away; its exit status,
// or -1 when it could not run.
int RunFuseTool(const std::vector<std::string>& args)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char*> argv;
        std::vector<std::string> storage = args;
        for (std::string& a : storage)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

bool OnPath(const std::string& tool)
{
    const char* path = std::getenv("PATH");
    std::string rest = path != nullptr ? path : "/usr/bin:/bin:/usr/sbin:/sbin";
    for (size_t start = 0; start <= rest.size();) {
        size_t end = rest.find(':', start);
        if (end == std::string::npos)
            end = rest.size();
        const std::string candidate = rest.substr(start, end - start) + "/" + tool;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// True when path is a mount point: another device than its parent's.
bool IsMountPoint(const std::string& path)
{
    struct stat self = {};
    struct stat parent = {};
    return stat(path.c_str(), &self) == 0 && stat((path + "/..").c_str(), &parent) == 0 && self.st_dev != parent.st_dev;
}

class FuseMountRun : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("fuse_mount_run"); }

    void TearDown() override
    {
        // Never leave a mount behind, whatever failed: a lazy unmount where
        // the plain one is refused (a run still holding a file there).
        if (!mount_.empty()) {
            for (int attempt = 0; attempt < 5 && IsMountPoint(mount_); ++attempt) {
                if (RunFuseTool({"umount", mount_}) != 0)
                    usleep(200 * 1000);
            }
            if (IsMountPoint(mount_))
                RunFuseTool({"umount", "-l", mount_});
        }
        if (!IsMountPoint(mount_))
            fs::remove_all(dir_);
    }

    std::string S(const std::string& rel) const { return dir_ + "/" + rel; }

    // Why FUSE cannot be used here, or empty when it can.
    static std::string FuseMissing(const std::vector<std::string>& tools)
    {
        if (geteuid() != 0)
            return "mounting a FUSE file system needs root";
        const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0)
            return "/dev/fuse cannot be opened";
        close(fuse);
        for (const std::string& tool : tools) {
            if (!OnPath(tool))
                return tool + " is not installed";
        }
        return {};
    }

    // Mounts the output folder out/ with `command` (its last argument, the
    // mount point, is added); false, with the reason, when it cannot be.
    bool Mount(std::vector<std::string> command, std::string& why)
    {
        fs::create_directories(S("out"));
        command.push_back(S("out"));
        mount_ = S("out");  // TearDown unmounts whatever the tool left mounted
        if (RunFuseTool(command) != 0 || !IsMountPoint(mount_)) {
            why = command[0] + " could not mount " + mount_;
            return false;
        }
        return true;
    }

    // bindfs over plain/ on out/.
    bool MountBindfs(std::string& why)
    {
        why = FuseMissing({"bindfs", "umount"});
        if (!why.empty())
            return false;
        fs::create_directories(S("plain"));
        return Mount({"bindfs", S("plain")}, why);
    }

    // fusefat over a new FAT image on out/.
    bool MountFusefat(std::string& why)
    {
        why = FuseMissing({"fusefat", "mkfs.fat", "umount"});
        if (!why.empty())
            return false;
        const std::string image = S("fat.img");
        if (RunFuseTool({"truncate", "-s", "16M", image}) != 0 || RunFuseTool({"mkfs.fat", image}) != 0) {
            why = "no FAT image could be made";
            return false;
        }
        return Mount({"fusefat", "-o", "rw+", image}, why);
    }

    // One "default" pair for each folder of in/ (reading in/<folder>/ into
    // out/o/<folder>/) with the types given, PNG images by one settings
    // entry: a failure that ends one folder leaves the others' cases to
    // show.
    void WriteConfig(const std::vector<std::pair<std::string, std::string>>& folders) const
    {
        std::string text = "<[file][][]\n<[qz_config][][]\n<[string8][base_output_folder][./out/]>\n"
                           "<[uint32][verbose_mode][2]>\n"
                           "<[list_qz_config_folderpair][folder_pairs][]\n";
        for (size_t i = 0; i < folders.size(); ++i) {
            const auto& [folder, file_types] = folders[i];
            text += "<[qz_config_folderpair][element][" + std::to_string(i) + "]\n<[string8][input_folder][in/" +
                    folder + "/]>\n<[string8][output_folder][o/" + folder +
                    "/]>\n<[string8][type][default]>\n<[list_string8][file_types][" + file_types +
                    "]>\n"
                    "<[list_qz_config_texture_settings][texture_settings][]\n"
                    "<[qz_config_texture_settings][element][0]\n"
                    "<[list_string8][regex][\".*\\.png\"]>\n<[string8u][type][ttx_dxt]>\n>\n>\n>\n";
        }
        text += ">\n>\n>\n";
        qztest::WriteFileText(S("content_converter_config.qzc"), text);
    }

    std::string Run() const
    {
        const qztest::converter_result run = qztest::RunConverter(dir_, {}, 0, 300);
        EXPECT_EQ(run.exit_code, 0) << run.output;
        return qztest::MessageText(run.output);
    }

    // A runtime geometry file whose first coordinate is not a number: it
    // is saved again with that part left out, and the loss counted.
    void WriteDamagedGeometry(const std::string& rel) const
    {
        qzxglscene scene;
        scene.material_list.Emplace().name = qzstring8u("stone");
        qzxglgeometry* geometry = qzgeotest::AddGeometry(scene, 0, "wall");
        geometry->patch_list.Push(qzgeotest::TrianglePatch(32)).material_id = 0;
        geometry->patch_list[0].vertices[0] = std::numeric_limits<float>::quiet_NaN();
        fs::create_directories(fs::path(S(rel)).parent_path());
        ASSERT_TRUE(SaveGeometryFile(qzpath(S(rel).c_str()), scene, 0, false));
    }

    // Two textures in in/tex/, each joined with its alpha file.
    void WriteTexturesWithAlpha() const
    {
        fs::create_directories(S("in/tex"));
        for (const char* stem : {"leaf_color", "bark_color"}) {
            qzimage_test::raster color = qzimage_test::Pattern(8, 8, 3, 8);
            qzimage_test::raster alpha = qzimage_test::Pattern(8, 8, 1, 8);
            ASSERT_TRUE(qzimage_test::WritePng(S("in/tex/") + stem + ".png", color));
            ASSERT_TRUE(qzimage_test::WritePng(S("in/tex/") + stem + "_alpha.png", alpha));
        }
    }

    std::string dir_;
    std::string mount_;
};

// bindfs: a copy made by the first run is up to date on the second (no
// "is newer than" error), a texture joined with its alpha file is not made
// again, and an output saved with a part left out is saved again on every
// run, with its lines, its bytes the same.
TEST_F(FuseMountRun, OutputsOnBindfsKeepTheirTimes)
{
    std::string why;
    if (!MountBindfs(why))
        GTEST_SKIP() << why;
    fs::create_directories(S("in/copy"));
    qztest::WriteFileText(S("in/copy/t.txt"), "a text copied as it is\n");
    WriteTexturesWithAlpha();
    WriteDamagedGeometry("in/geo/d.qzb");
    WriteConfig({{"copy", "txt"}, {"tex", "png"}, {"geo", "qzb"}});

    const std::string first = Run();
    EXPECT_TRUE(Has(first, "  1 files copied\n")) << first;
    EXPECT_TRUE(Has(first, "  2 textures copied\n")) << first;
    EXPECT_TRUE(Has(first, "  1 geometries converted\n")) << first;
    EXPECT_TRUE(Has(first, "  1 errors\n")) << first;
    EXPECT_EQ(qztest::ReadText(S("out/o/copy/t.txt")), "a text copied as it is\n");
    const std::string leaf = qztest::ReadText(S("out/o/tex/leaf_color.ttx"));
    const std::string geometry = qztest::ReadText(S("out/o/geo/d.qzb"));
    EXPECT_NE(leaf, "<missing>");
    EXPECT_NE(geometry, "<missing>");

    for (int again = 2; again <= 3; ++again) {
        SCOPED_TRACE("run " + std::to_string(again));
        const std::string run = Run();
        EXPECT_FALSE(Has(run, "is newer than")) << run;
        EXPECT_TRUE(Has(run, "  0 files copied\n")) << run;
        EXPECT_TRUE(Has(run, "(file './out/o/copy/t.txt' is up to date)")) << run;
        EXPECT_TRUE(Has(run, "  0 textures copied\n")) << run;
        EXPECT_TRUE(Has(run, "  1 geometries converted\n")) << run;
        EXPECT_TRUE(Has(run, "  1 errors\n")) << run;
        EXPECT_EQ(qztest::ReadText(S("out/o/tex/leaf_color.ttx")), leaf);
        EXPECT_EQ(qztest::ReadText(S("out/o/geo/d.qzb")), geometry);
    }
}

// fusefat: a copy is made (no permission bits kept there) and a later run
// reports no error; an output saved with a part left out stays out of date
// although the file system keeps no time as early as 1970.
TEST_F(FuseMountRun, OutputsOnFusefatAreWrittenAndJudgedByTheTimesKept)
{
    std::string why;
    if (!MountFusefat(why))
        GTEST_SKIP() << why;
    fs::create_directories(S("in/copy"));
    qztest::WriteFileText(S("in/copy/t.txt"), "a text copied as it is\n");
    WriteDamagedGeometry("in/geo/d.qzb");
    WriteConfig({{"copy", "txt"}, {"geo", "qzb"}});

    const std::string first = Run();
    EXPECT_TRUE(Has(first, "  1 files copied\n")) << first;
    EXPECT_TRUE(Has(first, "  1 geometries converted\n")) << first;
    EXPECT_TRUE(Has(first, "  1 errors\n")) << first;
    EXPECT_FALSE(Has(first, "cannot copy")) << first;
    EXPECT_EQ(qztest::ReadText(S("out/o/copy/t.txt")), "a text copied as it is\n");
    const std::string geometry = qztest::ReadText(S("out/o/geo/d.qzb"));
    EXPECT_NE(geometry, "<missing>");

    for (int again = 2; again <= 3; ++again) {
        SCOPED_TRACE("run " + std::to_string(again));
        const std::string run = Run();
        EXPECT_FALSE(Has(run, "is newer than")) << run;
        EXPECT_FALSE(Has(run, "cannot copy")) << run;
        EXPECT_TRUE(Has(run, "  0 files copied\n")) << run;
        EXPECT_TRUE(Has(run, "  1 geometries converted\n")) << run;
        EXPECT_TRUE(Has(run, "  1 errors\n")) << run;
        EXPECT_EQ(qztest::ReadText(S("out/o/copy/t.txt")), "a text copied as it is\n");
        EXPECT_EQ(qztest::ReadText(S("out/o/geo/d.qzb")), geometry);
    }
}

}  // namespace
