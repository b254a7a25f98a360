// Reruns after a source, or the alpha file of an image, was put in place
// with an older time: moved over another, restored or unpacked with its
// times, swapped with another of its kind, reached through a link pointed
// elsewhere, its folder swapped with another at any depth, or reached
// through a folder link pointed elsewhere or whose target was replaced. None leaves a file newer than
// the output; each makes the output again, and the run after that finds it
// up to date. After every edit the outputs are what a fresh conversion of
// the same sources into a new folder writes, byte for byte.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "geometry/qzxgl_file.h"
#include "property/qzsyssound.h"
#include "tests/converter/converter_run.h"
#include "tests/converter/geometry_road_fixture.h"
#include "tests/geometry/geometry_support.h"
#include "tests/support/paths.h"
#include "tests/support/text.h"
#include "tests/texture/qzimage_fixtures.h"

namespace fs = std::filesystem;

namespace {

using qztest::Has;

std::string BytesOfMovedRunFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets the write and access times of path (of the link itself with
// `link`) an hour back, as a restore, an unpack or "touch -d" leaves them.
void SetHourBack(const std::string& path, bool link = false)
{
    struct timespec times[2];
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &times[0]), 0);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, link ? AT_SYMLINK_NOFOLLOW : 0), 0) << path;
}

// Returns once the file system's clock has moved on from the last change
// made in dir, without sleeping: a probe is written until its change time
// is later than that of the first probe. The outputs of the next run are
// then later than every edit made before, as they are when an author edits
// and runs minutes apart.
void LetTheClockMoveOn(const std::string& dir)
{
    const std::string first = dir + "/.clock_first";
    const std::string probe = dir + "/.clock_probe";
    qztest::WriteFileText(first, "");
    struct stat a = {};
    ASSERT_EQ(::stat(first.c_str(), &a), 0);
    for (int tries = 0; tries < 10000000; ++tries) {
        qztest::WriteFileText(probe, "");
        struct stat b = {};
        ASSERT_EQ(::stat(probe.c_str(), &b), 0);
        if (b.st_ctim.tv_sec != a.st_ctim.tv_sec || b.st_ctim.tv_nsec != a.st_ctim.tv_nsec)
            break;
    }
    fs::remove(first);
    fs::remove(probe);
}

// One version of a source of each road, told apart by `version`.
void WriteVersion(const std::string& path, uint32_t version)
{
    fs::create_directories(fs::path(path).parent_path());
    const std::string extension = path.substr(path.rfind('.') + 1);
    if (extension == "png" || extension == "bmp") {
        // An alpha file in grey where the format has grey (a BMP has none).
        const bool grey = extension == "png" && path.find("_alpha") != std::string::npos;
        qzimage_test::raster image = qzimage_test::Pattern(4, 4, grey ? 1 : 3, 8);
        for (size_t i = 0; i < image.pixels.size(); ++i)
            image.pixels[i] = static_cast<uint8_t>(image.pixels[i] ^ (version * 41 + i));
        if (extension == "png") {
            ASSERT_TRUE(qzimage_test::WritePng(path, image)) << path;
        } else {
            ASSERT_TRUE(qzimage_test::WriteFile(path, qzimage_test::MakeBmp(image, true))) << path;
        }
    } else if (extension == "tga") {
        std::string tga = qztest::MakeTga(4, 4);
        for (size_t i = 18; i < tga.size(); ++i)
            tga[i] = static_cast<char>(tga[i] ^ static_cast<char>(version * 29 + i));
        qztest::WriteFileText(path, tga);
    } else if (extension == "tgi") {
        qzxglscene_impexp scene;
        qzroadtest::FillGroundScene(scene, 2 + version % 5, false);
        ASSERT_TRUE(qzroadtest::SaveExchangeFile(path, scene)) << path;
    } else if (extension == "wav") {
        qztest::WriteFileText(path, qztest::MakeWav(32 + version));
    } else if (extension == "qzb") {
        qzxglscene scene;
        scene.material_list.Emplace().name = qzstring8u(("stone" + std::to_string(version)).c_str());
        qzgeotest::AddGeometry(scene, 0, "wall")->patch_list.Push(qzgeotest::TrianglePatch(6)).material_id = 0;
        ASSERT_TRUE(SaveGeometryFile(qzpath(path.c_str()), scene, 1, false)) << path;
    } else if (extension == "tsb") {
        qzsoundeffect_data sound;
        sound.format = qzstring8u("mono16");
        sound.frequency = 22050;
        for (uint8_t i = 0; i < 64; ++i)
            sound.data.Push(static_cast<uint8_t>(i * 5 + version));
        ASSERT_TRUE(qzsyssound::SaveSoundEffect(qzpath(path.c_str()), sound)) << path;
    } else {
        qztest::WriteFileText(path, path + " version " + std::to_string(version) + "\n");
    }
}

// A version written elsewhere, set an hour back, then moved to path (as
// "mv" from a backup or another tree leaves it).
void MoveOldVersionTo(const std::string& d, const std::string& path, uint32_t version)
{
    const std::string stash = d + "/stash/" + fs::path(path).filename().string();
    WriteVersion(stash, version);
    SetHourBack(stash);
    fs::rename(stash, path);
}

class MovedSourcesRun : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("moved_sources_run"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string S(const std::string& rel) const { return dir_ + "/" + rel; }

    // One "default" pair reading in/ (subfolders included) into out/o/, or
    // into in/ itself with `in_place`; images by one settings entry.
    static void WriteConfig(const std::string& dir, const std::string& file_types, bool in_place,
                            const std::string& type = "default")
    {
        qztest::WriteFileText(dir + "/content_converter_config.qzc",
                              std::string("<[file][][]\n<[qz_config][][]\n<[string8][base_output_folder][") +
                                  (in_place ? "./" : "./out/") +
                                  "]>\n<[uint32][verbose_mode][2]>\n"
                                  "<[list_qz_config_folderpair][folder_pairs][]\n"
                                  "<[qz_config_folderpair][element][0]\n"
                                  "<[string8][input_folder][in/]>\n<[string8][output_folder][" +
                                  (in_place ? "in/" : "o/") + "]>\n<[string8][type][" + type +
                                  "]>\n<[list_string8][file_types][" + file_types +
                                  "]>\n"
                                  "<[list_qz_config_texture_settings][texture_settings][]\n"
                                  "<[qz_config_texture_settings][element][0]\n"
                                  "<[list_string8][regex][\".*\\.(png|tga)\"]>\n<[string8u][type][ttx_dxt]>\n>\n>\n"
                                  ">\n>\n>\n>\n");
    }

    static std::string Run(const std::string& dir)
    {
        const qztest::converter_result run = qztest::RunConverter(dir, {});
        EXPECT_EQ(run.exit_code, 0) << run.output;
        return qztest::MessageText(run.output);
    }

    // What the run wrote: every file below out/, or in place the textures
    // in in/.
    static std::map<std::string, std::string> Outputs(const std::string& dir, bool in_place)
    {
        std::map<std::string, std::string> files;
        const std::string root = dir + (in_place ? "/in" : "/out");
        if (!fs::exists(root))
            return files;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
            const std::string rel = e.path().lexically_relative(dir).string();
            if (e.is_regular_file() && (!in_place || e.path().extension() == ".ttx") &&
                e.path().filename() != "content_converter.lock")
                files[rel] = BytesOfMovedRunFile(e.path().string());
        }
        return files;
    }

    // A fresh conversion of the sources as they are now: the configuration
    // and in/ copied into a new folder (links as links, the textures of an
    // in-place layout left out) and run there.
    std::map<std::string, std::string> FreshOutputs(const std::string& file_types, bool in_place,
                                                    const std::string& type) const
    {
        const std::string fresh = S("fresh");
        fs::remove_all(fresh);
        fs::create_directories(fresh + "/in");
        WriteConfig(fresh, file_types, in_place, type);
        for (auto it = fs::recursive_directory_iterator(S("in")); it != fs::recursive_directory_iterator(); ++it) {
            const std::string to = fresh + "/in/" + it->path().lexically_relative(S("in")).string();
            const fs::file_status status = it->symlink_status();
            if (fs::is_symlink(status))
                fs::create_symlink(fs::read_symlink(it->path()), to);
            else if (fs::is_directory(status))
                fs::create_directories(to);
            else if (!in_place || it->path().extension() != ".ttx")
                fs::copy_file(it->path(), to);
        }
        // Links reaching out of the tree reach the same files from fresh/.
        if (fs::exists(S("store")))
            fs::copy(S("store"), fresh + "/store", fs::copy_options::recursive);
        const std::string run = Run(fresh);
        EXPECT_TRUE(Has(run, "  0 errors\n")) << run;
        std::map<std::string, std::string> files = Outputs(fresh, in_place);
        fs::remove_all(fresh);
        return files;
    }

    // Writes the sources, runs, edits, runs again: the outputs are then a
    // fresh conversion's, and a third run writes nothing.
    void RunEdited(const std::string& file_types, bool in_place, void (*make)(const std::string& d),
                   void (*edit)(const std::string& d), const std::string& type = "default")
    {
        for (const char* top : {"in", "out", "store", "stash"})
            fs::remove_all(S(top));
        make(dir_);
        WriteConfig(dir_, file_types, in_place, type);
        const std::string first = Run(dir_);
        ASSERT_TRUE(Has(first, "  0 errors\n")) << first;
        LetTheClockMoveOn(dir_);  // as an author edits after a run
        edit(dir_);
        LetTheClockMoveOn(dir_);

        const std::string second = Run(dir_);
        EXPECT_TRUE(Has(second, "  0 errors\n")) << second;
        const std::map<std::string, std::string> made = Outputs(dir_, in_place);
        const std::map<std::string, std::string> fresh = FreshOutputs(file_types, in_place, type);
        EXPECT_FALSE(fresh.empty());
        for (const auto& [rel, bytes] : fresh) {
            const auto it = made.find(rel);
            EXPECT_TRUE(it != made.end() && it->second == bytes) << rel << " is not a fresh run's\n" << second;
        }

        const std::string third = Run(dir_);
        for (const char* nothing : {"  0 files copied\n", "  0 textures copied\n", "  0 sounds converted\n",
                                    "  0 geometries converted\n", "  0 errors\n"})
            EXPECT_TRUE(Has(third, nothing)) << nothing << third;
        EXPECT_EQ(Outputs(dir_, in_place), made);
    }

    std::string dir_;
};

// A file of every road in two folders, two of each kind, all differing.
constexpr const char* kEveryRoad = "txt png tga tgi wav qzb tsb";
const char* const kRoadExtensions[] = {"txt", "png", "tgi", "wav", "qzb", "tsb"};

// The source `stem` of a road in folder in/x/ or in/y/, named for its
// road so that no two roads write one output ("a_tgi.tgi", "a_qzb.qzb").
std::string RoadSource(const std::string& d, const char* folder, const char* stem, const char* extension)
{
    return d + "/in/" + folder + "/" + stem + "_" + extension + "." + extension;
}

void MakeEveryRoad(const std::string& d)
{
    uint32_t version = 1;
    for (const char* folder : {"x", "y"}) {
        for (const char* extension : kRoadExtensions) {
            for (const char* stem : {"a", "b"})
                WriteVersion(RoadSource(d, folder, stem, extension), version++);
        }
    }
}

// Both sources of each road in `folder` (a path below d), from `version`
// on.
void MakeRoadsIn(const std::string& d, const std::string& folder, uint32_t version)
{
    for (const char* extension : kRoadExtensions) {
        for (const char* stem : {"a", "b"})
            WriteVersion(d + "/" + folder + "/" + stem + "_" + extension + "." + extension, version++);
    }
}

// Gives `link` a new target as "ln -sfn" does: a new link renamed over it.
void PointLinkAt(const std::string& link, const std::string& target)
{
    fs::create_symlink(target, link + ".new");
    fs::rename(link + ".new", link);
}

// in/x and in/y as MakeEveryRoad writes them, and a folder of every road
// reached through in/lnk (a link to a link to it with `chained`); libB,
// which the edits bring in instead of libA, is the older, and differs.
void MakeLinkedLibrary(const std::string& d, bool chained)
{
    MakeEveryRoad(d);
    MakeRoadsIn(d, "store/libB", 60);
    MakeRoadsIn(d, "store/libA", 70);
    if (chained)
        fs::create_symlink("libA", d + "/store/current");
    fs::create_symlink(chained ? "../store/current" : "../store/libA", d + "/in/lnk");
}

// Every source that is put in place with an older time than its output,
// on every road: one row an edit. More rows are added here.
TEST_F(MovedSourcesRun, ASourcePutInPlaceWithAnOlderTimeIsMadeAgainOnEveryRoad)
{
    const struct {
        const char* name;
        void (*make)(const std::string& d);
        void (*edit)(const std::string& d);
    } rows[] = {
        {"an older file moved over each source", MakeEveryRoad,
         [](const std::string& d) {
             for (const char* extension : kRoadExtensions)
                 MoveOldVersionTo(d, RoadSource(d, "x", "a", extension), 90);
         }},
        {"each source saved again, its times set back (cp -p, rsync -a, tar x, touch -d)", MakeEveryRoad,
         [](const std::string& d) {
             for (const char* extension : kRoadExtensions) {
                 const std::string path = RoadSource(d, "x", "a", extension);
                 WriteVersion(path, 91);
                 SetHourBack(path);
             }
         }},
        {"two sources' names swapped", MakeEveryRoad,
         [](const std::string& d) {
             for (const char* extension : kRoadExtensions)
                 qztest::SwapPaths(RoadSource(d, "x", "a", extension), RoadSource(d, "x", "b", extension));
         }},
        {"two folders' names swapped", MakeEveryRoad,
         [](const std::string& d) { qztest::SwapPaths(d + "/in/x", d + "/in/y"); }},
        {"a link pointed at another, older file (ln -sfn)",
         [](const std::string& d) {
             MakeEveryRoad(d);
             for (const char* extension : kRoadExtensions) {
                 const std::string name = fs::path(RoadSource(d, "x", "a", extension)).filename().string();
                 WriteVersion(d + "/store/old/" + name, 92);
                 SetHourBack(d + "/store/old/" + name);
                 WriteVersion(d + "/store/new/" + name, 93);
                 fs::remove(d + "/in/x/" + name);
                 fs::create_symlink("../../store/new/" + name, d + "/in/x/" + name);
             }
         },
         [](const std::string& d) {
             for (const char* extension : kRoadExtensions) {
                 const std::string name = fs::path(RoadSource(d, "x", "a", extension)).filename().string();
                 fs::create_symlink("../../store/old/" + name, d + "/in/x/" + name + ".new");
                 SetHourBack(d + "/in/x/" + name + ".new", true);
                 fs::rename(d + "/in/x/" + name + ".new", d + "/in/x/" + name);
             }
         }},
        {"an image replaced by an older image of another format", MakeEveryRoad,
         [](const std::string& d) {
             fs::remove(d + "/in/x/a_png.png");
             MoveOldVersionTo(d, d + "/in/x/a_png.tga", 94);
         }},
        {"a source whose status alone changed (chmod)", MakeEveryRoad,
         [](const std::string& d) {
             for (const char* extension : kRoadExtensions)
                 fs::permissions(RoadSource(d, "x", "a", extension), fs::perms::owner_read | fs::perms::owner_write);
         }},
        {"a folder link pointed at another, older folder (ln -sfn)",
         [](const std::string& d) { MakeLinkedLibrary(d, false); },
         [](const std::string& d) { PointLinkAt(d + "/in/lnk", "../store/libB"); }},
        {"a folder link kept while an older folder is moved in under its target's name",
         [](const std::string& d) { MakeLinkedLibrary(d, false); },
         [](const std::string& d) {
             fs::rename(d + "/store/libA", d + "/store/libA.old");
             fs::rename(d + "/store/libB", d + "/store/libA");
         }},
        {"the link a folder link names pointed elsewhere", [](const std::string& d) { MakeLinkedLibrary(d, true); },
         [](const std::string& d) { PointLinkAt(d + "/store/current", "libB"); }},
        {"a link the target path of a folder link passes through pointed elsewhere, two levels down",
         [](const std::string& d) {
             MakeEveryRoad(d);
             MakeRoadsIn(d, "store/v1/lib", 60);
             MakeRoadsIn(d, "store/v2/lib", 70);
             fs::create_symlink("v2", d + "/store/current");
             fs::create_directories(d + "/in/a");
             fs::create_symlink("../../store/current/lib", d + "/in/a/lnk");
         },
         [](const std::string& d) { PointLinkAt(d + "/store/current", "v1"); }},
        {"two folders' names swapped two levels down",
         [](const std::string& d) {
             MakeRoadsIn(d, "in/a/d1", 1);
             MakeRoadsIn(d, "in/a/d2", 20);
         },
         [](const std::string& d) { qztest::SwapPaths(d + "/in/a/d1", d + "/in/a/d2"); }},
        {"two folders' names swapped three levels down",
         [](const std::string& d) {
             MakeRoadsIn(d, "in/a/b/d1", 1);
             MakeRoadsIn(d, "in/a/b/d2", 20);
         },
         [](const std::string& d) { qztest::SwapPaths(d + "/in/a/b/d1", d + "/in/a/b/d2"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RunEdited(kEveryRoad, false, row.make, row.edit);
    }
}

// The alpha file that would be chosen now is another than the one a
// texture was made with, or there is none now, or one now: the texture is
// made again with it, in a layout whose output folder is the input folder
// too. "leaf_color" takes the last of its "_alpha" .bmp, .png and .tif;
// "bark_specular" the first of its "_alpha" files in .png, .jpg, ... .bmp.
TEST_F(MovedSourcesRun, ATextureWhoseAlphaFileWouldBeAnotherNowIsMadeAgain)
{
    const struct {
        const char* name;
        void (*make)(const std::string& d);
        void (*edit)(const std::string& d);
    } rows[] = {
        {"the alpha file used deleted while another stays",
         [](const std::string& d) {
             for (const char* path : {"leaf_color.png", "leaf_color_alpha.bmp", "leaf_color_alpha.png",
                                      "bark_specular.png", "bark_specular_alpha.png", "bark_specular_alpha.bmp"})
                 WriteVersion(d + "/in/" + path, static_cast<uint32_t>(std::string(path).size()));
         },
         [](const std::string& d) {
             fs::remove(d + "/in/leaf_color_alpha.png");
             fs::remove(d + "/in/bark_specular_alpha.png");
         }},
        {"the alpha file used deleted while none stays",
         [](const std::string& d) {
             for (const char* path : {"leaf_color.png", "leaf_color_alpha.png"})
                 WriteVersion(d + "/in/" + path, static_cast<uint32_t>(std::string(path).size()));
         },
         [](const std::string& d) { fs::remove(d + "/in/leaf_color_alpha.png"); }},
        {"a candidate chosen before the one used moved in with an older time",
         [](const std::string& d) {
             for (const char* path :
                  {"leaf_color.png", "leaf_color_alpha.bmp", "bark_specular.png", "bark_specular_alpha.bmp"})
                 WriteVersion(d + "/in/" + path, static_cast<uint32_t>(std::string(path).size()));
         },
         [](const std::string& d) {
             MoveOldVersionTo(d, d + "/in/leaf_color_alpha.png", 95);
             MoveOldVersionTo(d, d + "/in/bark_specular_alpha.png", 96);
         }},
        {"an alpha file made earlier moved over the one used",
         [](const std::string& d) {
             for (const char* path :
                  {"leaf_color.png", "leaf_color_alpha.png", "bark_specular.png", "bark_specular_alpha.png"})
                 WriteVersion(d + "/in/" + path, static_cast<uint32_t>(std::string(path).size()));
         },
         [](const std::string& d) {
             MoveOldVersionTo(d, d + "/in/leaf_color_alpha.png", 97);
             MoveOldVersionTo(d, d + "/in/bark_specular_alpha.png", 98);
         }},
        {"an alpha file added by a rename",
         [](const std::string& d) {
             for (const char* path : {"leaf_color.png", "leaf_alpha.png"})
                 WriteVersion(d + "/in/" + path, static_cast<uint32_t>(std::string(path).size()));
         },
         [](const std::string& d) { fs::rename(d + "/in/leaf_alpha.png", d + "/in/leaf_color_alpha.png"); }},
        {"an alpha file unpacked with its old time (cp -p, tar x)",
         [](const std::string& d) { WriteVersion(d + "/in/leaf_color.png", 1); },
         [](const std::string& d) {
             WriteVersion(d + "/in/leaf_color_alpha.png", 99);
             SetHourBack(d + "/in/leaf_color_alpha.png");
         }},
    };
    for (const bool in_place : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (in_place ? ", in place" : ""));
            RunEdited("png bmp", in_place, row.make, row.edit);
        }
    }
}

// An example object (tower, hangar) or its image, written to path.
void WriteExampleObject(const std::string& path, const std::string& example)
{
    fs::create_directories(fs::path(path).parent_path());
    qztest::WriteFileText(path, BytesOfMovedRunFile(qztest::SourceDir() + "/examples/objects/" + example));
}

// The same on the roads of an "xref" folder, whose geometry names the
// images beside it.
TEST_F(MovedSourcesRun, AnXrefGeometryPutInPlaceWithAnOlderTimeIsMadeAgain)
{
    // x, a/d1 and the linked libA hold one object each way round, y, a/d2
    // and libB (the older) the other.
    const auto make = [](const std::string& d) {
        for (const char* folder : {"in/x", "in/y", "in/a/d1", "in/a/d2", "store/libB", "store/libA"}) {
            const bool x = std::string(folder).back() != 'y' && std::string(folder).back() != '2' &&
                           std::string(folder).back() != 'B';
            const std::string at = d + "/" + folder;
            WriteExampleObject(at + "/a.tgi", x ? "tower.tgi" : "hangar.tgi");
            WriteExampleObject(at + "/b.tgi", x ? "hangar.tgi" : "tower.tgi");
            WriteExampleObject(at + "/metal_wall.png", x ? "metal_wall.png" : "hangar_door.png");
            WriteExampleObject(at + "/hangar_door.png", x ? "hangar_door.png" : "metal_wall.png");
        }
        fs::create_symlink("../store/libA", d + "/in/lnk");
    };
    const struct {
        const char* name;
        void (*edit)(const std::string& d);
    } rows[] = {
        {"an older file moved over each source",
         [](const std::string& d) {
             for (const auto& [path, example] :
                  {std::pair{"a.tgi", "hangar.tgi"}, {"metal_wall.png", "hangar_door.png"}}) {
                 WriteExampleObject(d + "/stash/" + path, example);
                 SetHourBack(d + "/stash/" + path);
                 fs::rename(d + "/stash/" + std::string(path), d + "/in/x/" + path);
             }
         }},
        {"two names swapped",
         [](const std::string& d) {
             qztest::SwapPaths(d + "/in/x/a.tgi", d + "/in/x/b.tgi");
             qztest::SwapPaths(d + "/in/x/metal_wall.png", d + "/in/x/hangar_door.png");
         }},
        {"two folders swapped", [](const std::string& d) { qztest::SwapPaths(d + "/in/x", d + "/in/y"); }},
        {"two folders swapped two levels down",
         [](const std::string& d) { qztest::SwapPaths(d + "/in/a/d1", d + "/in/a/d2"); }},
        {"a folder link pointed at another, older folder (ln -sfn)",
         [](const std::string& d) { PointLinkAt(d + "/in/lnk", "../store/libB"); }},
        {"a folder link kept while an older folder is moved in under its target's name",
         [](const std::string& d) {
             fs::rename(d + "/store/libA", d + "/store/libA.old");
             fs::rename(d + "/store/libB", d + "/store/libA");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RunEdited("tgi png", false, make, row.edit, "xref");
    }
}

}  // namespace
