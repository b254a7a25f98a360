// Which pair of a run reads a folder: the folders a road that deletes in its
// output folder must not touch.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "converter/qzfolder_jobs.h"
#include "tests/support/paths.h"

namespace fs = std::filesystem;

namespace {

TEST(FindReadingPair, TheFoldersAPairsWalkConverts)
{
    const std::string dir = qztest::MakeTempDir("reading_pair");
    for (const char* folder : {"src/a/b", "src/_work", "src/tex", "src/conv/x", "shallow/a/b", "other", "out"})
        fs::create_directories(dir + "/" + folder);
    fs::create_symlink(dir + "/src/a", dir + "/link");
    qz_config config;
    config.base_output_folder = qzstring((dir + "/out/").c_str());
    qz_config_folderpair& deep = config.folder_pairs.Push(qz_config_folderpair{});
    deep.input_folder = qzstring((dir + "/src/").c_str());
    deep.output_folder = qzstring("../src/conv/");  // inside its input folder: left out of its walk
    qz_config_folderpair& shallow = config.folder_pairs.Push(qz_config_folderpair{});
    shallow.input_folder = qzstring((dir + "/shallow/").c_str());
    shallow.recurse_level = 1;
    struct row {
        const char* folder;
        const char* reader;  // below dir, empty: none
    };
    const row rows[] = {
        {"src/", "src/"},
        {"src/a/b/", "src/"},
        {"link/b/", "src/"},  // by identity, through a link
        {"out/../src/a/", "src/"},
        {"src/_work/", ""},  // skipped by name
        {"src/tex/", ""},
        {"src/conv/x/", ""},  // the pair's output folder, with all below it
        {"shallow/a/", "shallow/"},
        {"shallow/a/b/", ""},  // below the recurse level
        {"other/", ""},
        {"missing/", ""},
    };
    for (const row& r : rows) {
        const qzpath reader = FindReadingPair(config, qzpath((dir + "/" + r.folder).c_str()));
        const std::string expected = *r.reader ? dir + "/" + r.reader : "";
        EXPECT_EQ(std::string(reader.ToString8u().Data(), reader.Length()), expected) << r.folder;
    }
    fs::remove_all(dir);
}

}  // namespace
