// Names found in content folders, hostile and odd, through the built
// program: what is written (nothing outside the output folder), the line
// and the count; plus the checks the driver builds on.
#include "converter/qzsource_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "property/qz2file.h"
#include "tests/converter/converter_run.h"
#include "tests/support/paths.h"
#include "tests/support/text.h"
#include "tests/texture/qzimage_fixtures.h"

namespace fs = std::filesystem;

namespace {

using qztest::Has;

// A missing file reads as "<missing>". A failed comparison then shows the absence instead of an
// empty string.
std::string ReadAll(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!qztest::ReadBytes(path, bytes))
        return "<missing>";
    return std::string(bytes.begin(), bytes.end());
}

// Every file below root, as paths relative to it.
std::set<std::string> FilesBelow(const std::string& root)
{
    std::set<std::string> out;
    // Only regular files are collected, relative to root. Sets taken before and after a run can
    // then be subtracted from each other.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file())
            out.insert(fs::relative(e.path(), root).string());
    }
    return out;
}

class SourceNames : public ::testing::Test {
 protected:
    void SetUp() override
    {
        scratch_ = qztest::MakeTempDir("source_names");
        // The work folder lies two levels below scratch, in a/b/work. Names that climb out of "in"
        // land in a/ and a/b/, which still lie inside scratch where the test can see them.
        work_ = scratch_ + "/a/b/work";
        fs::create_directories(work_ + "/in");
    }
    void TearDown() override { fs::remove_all(scratch_); }

    std::string In(const std::string& name) const { return work_ + "/in/" + name; }

    // Writes work/config.qzc with one folder pair, from input_folder to out/o/. When textures is
    // true, it adds one texture setting whose pattern ".*" matches every name.
    void WriteConfig(const char* input_folder, std::initializer_list<const char*> types, bool textures)
    {
        qz_config c;
        c.base_output_folder = qzstring((work_ + "/out/").c_str());
        c.single_threaded = true;
        qz_config_folderpair& p = c.folder_pairs.Push(qz_config_folderpair{});
        p.input_folder = qzstring(input_folder);
        p.output_folder = qzstring("o/");
        for (const char* t : types)
            p.file_types.Push(qzstring(t));
        if (textures)
            p.texture_settings.Push(qz_config_texture_settings{}).regex.Push(qzstring(".*"));
        ASSERT_TRUE(qz2file::SaveText(qzpath((work_ + "/config.qzc").c_str()), {&qz_config::GetTypeDescriptor(), &c}));
    }

    qztest::converter_result Run() { return qztest::RunConverter(work_, {"config.qzc"}); }

    std::string scratch_;
    std::string work_;
};

TEST_F(SourceNames, HostileAndOddNamesStayInsideTheOutputFolder)
{
    // What a climbing name would reach, two and three levels above "in".
    qztest::WriteFileText(scratch_ + "/a/victim/secret.txt", "secret");
    // These two files sit where "..\\..\\victim\\logo.tga" would land if backslashes climbed. The
    // old .ttx is checked afterwards to be untouched.
    qztest::WriteFileText(scratch_ + "/a/b/victim/logo.tga", qztest::MakeTga(4, 4));
    qztest::WriteFileText(scratch_ + "/a/b/victim/logo.ttx", "old texture");
    // Four 200-byte folders below in/. long_name is sized so that deep_folder plus long_name comes
    // to exactly 1030 bytes. With ".txt" the path is 1034 bytes, past the 1023 limit.
    const std::string deep_folder = work_ + "/in/" + std::string(200, 'd') + "/" + std::string(200, 'e') + "/" +
                                    std::string(200, 'f') + "/" + std::string(200, 'g') + "/";
    const std::string long_name(1030 - deep_folder.size(), 'n');

    struct row {
        const char* what;
        std::string name;     // as listed in "in"
        std::string written;  // below out/o/, empty when nothing may be written
        std::string line;     // the line the run must print, empty for none
    } rows[] = {
        {"backslash climb", "..\\..\\..\\victim\\secret.txt", "",
         "(file name '" + In("..\\..\\..\\victim\\secret.txt") + "' cannot be used on this system. errors="},
        {"image climb", "..\\..\\victim\\logo.tga", "",
         "(file name '" + In("..\\..\\victim\\logo.tga") + "' cannot be used on this system. errors="},
        {"backslash only", "\\.txt", "", "(file name '" + In("\\.txt") + "' cannot be used on this system. errors="},
        {"case twin, first", "UPPER.TXT", "upper.txt", ""},
        {"case twin, second", "upper.txt", "",
         "(files '" + In("UPPER.TXT") + "' and '" + In("upper.txt") + "' both write '" + work_ +
             "/out/o/upper.txt': the second is left alone. errors="},
        {"image twin, first", "a.tga", "a.ttx", ""},
        {"image twin, second", "a.png", "",
         "(files '" + In("a.tga") + "' and '" + In("a.png") + "' both write '" + work_ +
             "/out/o/a.ttx': the second is left alone. errors="},
        // Alpha parts are joined into other textures and write nothing, so
        // two of one name share nothing.
        {"alpha part", "x_alpha.tga", "", ""},
        {"alpha part twin", "x_alpha.png", "", ""},
        {"japanese", "\xe6\x97\xa5\xe6\x9c\xac.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt",
         "  copy file " + In("\xe6\x97\xa5\xe6\x9c\xac.txt") + " -> "},
        {"omega", "\xce\xa9mega.txt", "\xce\xa9mega.txt", ""},
        {"japanese image", "\xe6\x97\xa5\xe6\x9c\xac.tga", "\xe6\x97\xa5\xe6\x9c\xac.ttx", ""},
        {"emoji", "\xf0\x9f\x98\x80.txt", "\xf0\x9f\x98\x80.txt", ""},
        {"not UTF-8", "bad\xff.txt", "",
         "(file name '" + In("bad\\xff.txt") + "' cannot be used on this system. errors="},
        {"path over 1023 units", deep_folder.substr(work_.size() + 4) + long_name + ".txt", "",
         "(file '" + deep_folder + long_name.substr(0, 10)},
    };
    for (const row& r : rows) {
        // Images get a real 4x4 TGA. Every other file holds text naming its row, so a copied file
        // can be traced to its row, as upper.txt is below.
        const bool image = r.name.ends_with(".tga") || r.name.ends_with(".png");
        qztest::WriteFileText(In(r.name), image ? qztest::MakeTga(4, 4) : std::string("content of ") + r.what);
    }
    // "txt" is listed twice and again as "TXT", so each text file can match more than one type.
    // The run must still handle each file once.
    WriteConfig((work_ + "/in/").c_str(), {"txt", "TXT", "tga", "png", "txt"}, true);
    // Taken before the run, this set holds the victim files and every input. What remains after
    // the subtraction below is only what the run wrote.
    std::set<std::string> before = FilesBelow(scratch_);

    const qztest::converter_result r = Run();
    EXPECT_EQ(r.exit_code, 0);
    uint32_t expected_errors = 0;
    std::set<std::string> expected_outputs;
    for (const row& c : rows) {
        if (!c.line.empty()) {
            EXPECT_TRUE(Has(r.output, c.line)) << c.what << "\n" << r.output;
        }
        // Only lines that begin with "(" are counted errors. The "  copy file" line of the
        // Japanese row is not one.
        if (c.line.starts_with("("))
            ++expected_errors;
        if (!c.written.empty())
            expected_outputs.insert("a/b/work/out/o/" + c.written);
    }
    EXPECT_TRUE(Has(r.output, "  " + std::to_string(expected_errors) + " errors\n")) << r.output;
    // Four copies: the first case twin, the Japanese, omega and emoji names. Two textures: a.ttx
    // and the Japanese .ttx. The second twins, alpha parts and refused names add nothing.
    EXPECT_TRUE(Has(r.output, "  4 files copied\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "  2 textures copied\n")) << r.output;
    // Of the case twins, only UPPER.TXT is written, so upper.txt holds the first twin's text.
    EXPECT_EQ(ReadAll(work_ + "/out/o/upper.txt"), "content of case twin, first");
    EXPECT_EQ(ReadAll(scratch_ + "/a/b/victim/logo.ttx"), "old texture");

    // The whole scratch tree: what was there, the outputs, the run's own files.
    std::set<std::string> after = FilesBelow(scratch_);
    for (const std::string& f : before)
        after.erase(f);
    // qz.log is the run's own log in the working folder, not a converted output.
    after.erase("a/b/work/qz.log");
    EXPECT_EQ(after, expected_outputs);

    // A second run repeats every refusal and writes nothing new.
    const qztest::converter_result again = Run();
    EXPECT_TRUE(Has(again.output, "  " + std::to_string(expected_errors) + " errors\n")) << again.output;
    EXPECT_TRUE(Has(again.output, "  0 files copied\n")) << again.output;
}

// Images whose names reach beyond ASCII convert through every loader, the
// TIFF library's (which opens files by name) among them.
TEST_F(SourceNames, ImagesNamedBeyondAsciiConvertWithEveryLoader)
{
    const qzimage_test::raster rgb = qzimage_test::Pattern(8, 8, 3, 8);
    // The literal is split because "\xa7ade" would otherwise run on as one hex escape, since 'a',
    // 'd' and 'e' are hex digits.
    const std::string facade = "fa\xc3\xa7"
                               "ade_\xc3\xa9",
                      japanese = "\xe6\x97\xa5\xe6\x9c\xac", omega = "\xce\xa9mega", emoji = "\xf0\x9f\x98\x80";
    ASSERT_TRUE(qzimage_test::WriteTiff(In(facade + ".tif"), rgb));
    ASSERT_TRUE(qzimage_test::WriteTiff(In(emoji + ".tif"), rgb));
    ASSERT_TRUE(qzimage_test::WritePng(In(japanese + ".png"), rgb));
    ASSERT_TRUE(qzimage_test::WriteJpeg(In(omega + ".jpg"), rgb, 90));
    WriteConfig((work_ + "/in/").c_str(), {"tif", "png", "jpg"}, true);

    const qztest::converter_result r = Run();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(Has(r.output, "  0 errors\n")) << r.output;
    // Four textures, one per image, across the TIFF, PNG and JPEG loaders.
    EXPECT_TRUE(Has(r.output, "  4 textures copied\n")) << r.output;
    for (const std::string& stem : {facade, emoji, japanese, omega})
        EXPECT_TRUE(fs::is_regular_file(work_ + "/out/o/" + stem + ".ttx")) << stem << "\n" << r.output;
}

TEST_F(SourceNames, FoldersWithUnusableNamesAreRefusedAndNotEntered)
{
    fs::create_directories(scratch_ + "/a/victim");
    qztest::WriteFileText(scratch_ + "/a/victim/secret.txt", "secret");
    // (Folders whose name begins with '.' are never listed.)
    qztest::WriteFileText(In("x\\..\\..\\..\\..\\victim/x.txt"), "inside a folder with a climbing name");
    // Four 250-byte folders put x.txt well past 1023 bytes, so the folder itself is refused and
    // x.txt is never reached.
    const std::string too_long = work_ + "/in/" + std::string(250, 'p') + "/" + std::string(250, 'q') + "/" +
                                 std::string(250, 'r') + "/" + std::string(250, 's') + "/";
    qztest::WriteFileText(too_long + "x.txt", "too deep");
    qztest::WriteFileText(In("ok.txt"), "fine");
    WriteConfig((work_ + "/in/").c_str(), {"txt"}, false);
    const qztest::converter_result r = Run();
    EXPECT_TRUE(
        Has(r.output, "(folder name '" + In("x\\..\\..\\..\\..\\victim/") + "' cannot be used on this system. errors="))
        << r.output;
    // The line is cut at 1023 bytes, before its end.
    EXPECT_TRUE(Has(r.output, "(folder '" + too_long.substr(0, 900))) << r.output;
    // Two errors, one for each refused folder. Only ok.txt is copied.
    EXPECT_TRUE(Has(r.output, "  2 errors\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "  1 files copied\n")) << r.output;
    // These are where the climbing folder's output would land if its name were followed.
    EXPECT_FALSE(fs::exists(work_ + "/out/victim"));
    EXPECT_FALSE(fs::exists(scratch_ + "/a/out"));
}

TEST_F(SourceNames, EmptyOrMissingInputFolderConvertsNothing)
{
    // This file lies in the working folder itself. An empty input folder must not stand for that
    // folder and copy it.
    qztest::WriteFileText(work_ + "/loose.txt", "in the working folder");
    // Both an empty input folder and a missing one are reported as not found, with exactly one
    // error.
    for (const char* input : {"", "missing/"}) {
        WriteConfig(input, {"txt"}, false);
        const qztest::converter_result r = Run();
        EXPECT_TRUE(Has(r.output, std::string("(input folder '") + input + "' not found. errors=1)")) << r.output;
        EXPECT_TRUE(Has(r.output, "  0 files copied\n")) << input << "\n" << r.output;
        EXPECT_FALSE(fs::exists(work_ + "/out/o/loose.txt")) << input;
    }
}

// The cases show what LiesInside accepts. Case is ignored. A root without its trailing slash still
// counts. "." and ".." are resolved, and backslashes climb too. The root itself is not inside it.
// A relative path never lies inside an absolute root.
TEST(SourceNameChecks, DestinationsLieInsideTheRoot)
{
    struct row {
        const char* path;
        const char* root;
        bool inside;
    } rows[] = {
        {"/b/out/o/a.txt", "/b/out/o/", true},
        {"/b/OUT/o/x/y.ttx", "/b/out/o", true},
        {"/b/out/o/../../victim/a.txt", "/b/out/o/", false},
        {"/b/out/o/..\\..\\victim\\a.txt", "/b/out/o/", false},
        {"/b/out/o/./a.txt", "/b/out/./o/", true},
        {"/b/out/o/", "/b/out/o/", false},
        {"b/out/o/a.txt", "/b/out/o/", false},
        {"./out/../o/a.txt", "o/", true},
        {"../o/a.txt", "../o/", true},
        {"../o/../../a.txt", "../o/", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(LiesInside(qzpath(r.path), qzpath(r.root)), r.inside) << r.path << " in " << r.root;
}

// Types are compared ignoring case. The first spelling of each is kept, in first-seen order, so
// "JPG" is dropped after "jpg" while "Tga" stays as written.
TEST(SourceNameChecks, FileTypesCountOnceWhateverTheirCase)
{
    qz_config_folderpair pair;
    for (const char* t : {"png", "jpg", "png", "JPG", "Tga"})
        pair.file_types.Push(qzstring(t));
    const vecn<qzstring> types = DistinctFileTypes(pair);
    ASSERT_EQ(types.Count(), 3u);
    EXPECT_TRUE(types[0].EqualsLiteral("png"));
    EXPECT_TRUE(types[1].EqualsLiteral("jpg"));
    EXPECT_TRUE(types[2].EqualsLiteral("Tga"));
}

// A file matched by several types is listed once, under the first type
// that matches it; the order is that of the types.
TEST(SourceNameChecks, AFileOfOverlappingTypesIsListedOnce)
{
    const std::string folder = qztest::MakeTempDir("typed_files") + "/";
    for (const char* name : {"k.png", "a.pig", "t.txt", "b.tot"})
        qztest::WriteFileText(folder + name, "x");
    qz_config_folderpair pair;
    // "p?g" matches a.pig and k.png, and "t*t" matches t.txt and b.tot. "PNG" repeats "png". Each
    // file is listed once, under the earliest type that matches it, and the listed names carry no
    // folder.
    for (const char* t : {"png", "p?g", "txt", "t*t", "PNG"})
        pair.file_types.Push(qzstring(t));
    const vecn<qzpath> names = ListTypedFiles(pair, qzpath(folder.c_str()));
    std::vector<std::string> listed;
    for (const qzpath& name : names)
        listed.emplace_back(name.ToString8u().View());
    EXPECT_EQ(listed, (std::vector<std::string>{"k.png", "a.pig", "t.txt", "b.tot"}));
    // This test has no fixture, so it removes its own folder.
    fs::remove_all(folder);
}

}  // namespace
