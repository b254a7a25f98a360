// Output folders, the up-to-date test and the removal of empty folders.
#include "converter/qzoutput_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/qzsysfile.h"
#include "converter/qzconverter_state.h"
#include "tests/support/paths.h"

namespace fs = std::filesystem;

namespace {

std::string Str(const qzpath& p)
{
    return std::string(p.ToString8u().View());
}

TEST(GetOutputFolder, NamesAndCreatesTheOutputFolder)
{
    const std::string base = qztest::MakeTempDir("outfolders") + "/";
    struct row {
        const char* folder;
        bool last_folder;
        const char* expected;  // below base
    } rows[] = {
        {"./in/a/b/", false, "./output/a/b/"},
        {"./in/a/b/", true, "./output/b/"},
        {"./in/", false, "./output/"},
        {"./in/", true, "./output/in/"},
        {"./in/x/b/", true, "./output/b/"},  // same last name, same output
        {"./in/deep/er/est/", false, "./output/deep/er/est/"},
    };
    for (const row& r : rows) {
        qz_config_folderpair pair;
        pair.input_folder = qzstring("./in/");
        pair.use_last_folder_as_output = r.last_folder;
        const qzpath out = GetOutputFolder(pair, qzpath(r.folder), qzstring(base.c_str()), qzstring());
        EXPECT_EQ(Str(out), base + r.expected) << r.folder << " " << r.last_folder;
        EXPECT_TRUE(fs::is_directory(base + r.expected)) << r.expected;
    }
    fs::remove_all(base);
}

TEST(GetOutputFolder, InsertedTextAndSeveralNewLevels)
{
    const std::string base = qztest::MakeTempDir("outfolders_levels") + "/";
    qz_config_folderpair pair;
    pair.input_folder = qzstring("in/");
    pair.output_folder = qzstring("one/two/three/");
    const qzpath out = GetOutputFolder(pair, qzpath("in/sub/"), qzstring(base.c_str()), qzstring("ins/"));
    EXPECT_EQ(Str(out), base + "one/two/three/ins/sub/");
    EXPECT_TRUE(fs::is_directory(base + "one/two/three/ins/sub"));
    fs::remove_all(base);
}

TEST(GetOutputFolder, ALevelThatCannotBeMadeIsOneCountedError)
{
    const std::string base = qztest::MakeTempDir("outfolders_fail") + "/";
    std::ofstream(base + "blocker") << "x";  // a file where a folder must go
    qz_config_folderpair pair;
    pair.input_folder = qzstring("in/");
    pair.output_folder = qzstring("blocker/");
    const uint32_t before = error_counter.load();
    const qzpath out = GetOutputFolder(pair, qzpath("in/a/"), qzstring(base.c_str()), qzstring());
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_EQ(error_counter.load(), before + 1);
    fs::remove_all(base);
}

void SetTime(const std::string& path, int64_t seconds)
{
    fs::last_write_time(path, fs::file_time_type(std::chrono::seconds(seconds)));
}

TEST(IsOutOfDate, ComparesWriteTimes)
{
    const std::string dir = qztest::MakeTempDir("outofdate");
    const std::string src = dir + "/s", dst = dir + "/d";
    std::ofstream(src) << "s";
    std::ofstream(dst) << "d";
    struct row {
        int64_t source, destination;
        bool out_of_date;
    } rows[] = {{1000, 1000, true}, {1000, 999, true}, {1000, 1001, false}};
    for (const row& r : rows) {
        SetTime(src, r.source + 1700000000);
        SetTime(dst, r.destination + 1700000000);
        EXPECT_EQ(IsOutOfDate(qzpath(src.c_str()), qzpath(dst.c_str()), 2), r.out_of_date)
            << r.source << " " << r.destination;
    }
    EXPECT_TRUE(IsOutOfDate(qzpath(src.c_str()), qzpath((dir + "/missing").c_str()), 0));
    fs::remove_all(dir);
}

TEST(RemoveEmptyFolders, RemovesEmptyTreesAndKeepsFoldersWithFiles)
{
    const std::string dir = qztest::MakeTempDir("remove_empty");
    fs::create_directories(dir + "/t/a/b/c");
    fs::create_directories(dir + "/t/d/e");
    fs::create_directories(dir + "/t/f");
    std::ofstream(dir + "/t/d/e/keep.txt") << "k";
    RemoveEmptyFolders(qzstring((dir + "/t/").c_str()));
    EXPECT_FALSE(fs::exists(dir + "/t/a"));
    EXPECT_FALSE(fs::exists(dir + "/t/f"));
    EXPECT_TRUE(fs::exists(dir + "/t/d/e/keep.txt"));

    fs::create_directories(dir + "/u/a/b");
    RemoveEmptyFolders(qzstring((dir + "/u/").c_str()));
    EXPECT_FALSE(fs::exists(dir + "/u"));
    fs::remove_all(dir);
}

}  // namespace
