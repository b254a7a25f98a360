// "xref" folders end to end: the program converts a folder of two objects
// and their images, reports the image no object uses, leaves it out of the
// image jobs and lists it in the summary.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>

#include <chrono>
#include <filesystem>
#include <new>
#include <string>

#include "converter/qzconfig.h"
#include "geometry/qzxgl_file.h"
#include "platform/qzplatform_fs.h"
#include "property/qz2file.h"
#include "tests/converter/converter_run.h"
#include "tests/converter/geometry_road_fixture.h"
#include "tests/support/conversion_context.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"
#include "tests/support/text.h"
#include "tests/texture/qzimage_fixtures.h"

namespace fs = std::filesystem;

namespace {

class XrefFolderRun : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("xref_folder_run"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string S(const std::string& rel) const { return dir_ + "/" + rel; }
    qzpath P(const std::string& rel) const { return qzpath(S(rel).c_str()); }

    // One object whose only material draws the image `texture`; its premade
    // collision geometry, when asked, is a single quad.
    void WriteObject(const std::string& rel, const char* geometry, const char* texture, bool premade) const
    {
        qzxglscene_impexp scene;
        qzroadtest::AddMaterial(scene, texture, "lit");
        qz_qztexture_index_pair_impexp& slot = scene.material_list[0]->texture_list.Emplace();
        slot.channel = qzstring("diffuse");
        slot.name = qzstring(texture);
        qzroadtest::AddGeometry(scene, geometry, 1).patch_list.Push(qzroadtest::GridPatch(12, 0, true));
        if (premade) {
            const std::string hull = std::string(geometry) + "_orig__collision";
            qzroadtest::AddGeometry(scene, hull.c_str(), 2).patch_list.Push(qzroadtest::GridPatch(1, 0, false));
        }
        fs::create_directories(fs::path(S(rel)).parent_path());
        ASSERT_TRUE(qzroadtest::SaveExchangeFile(S(rel), scene));
    }

    // As WriteObject, for a name the program's paths cannot spell as a test
    // writes them (bytes beyond ASCII, '\\'): written under a plain name,
    // then renamed.
    void WriteObjectNamed(const std::string& rel, const char* geometry, const char* texture) const
    {
        WriteObject("object.tmp", geometry, texture, false);
        fs::create_directories(fs::path(S(rel)).parent_path());
        fs::rename(S("object.tmp"), S(rel));
    }

    // `regex` is the one pattern of the one texture setting.
    void WriteConfig(std::initializer_list<const char*> types = {"tgi", "png"}, const char* regex = ".*\\.png")
    {
        qz_config c;
        c.base_output_folder = qzstring(S("out/").c_str());
        qz_config_folderpair& pair = c.folder_pairs.Push(qz_config_folderpair{});
        pair.input_folder = qzstring(S("in/").c_str());
        pair.output_folder = qzstring("o/");
        pair.type = qzstring("xref");
        for (const char* type : types)
            pair.file_types.Push(qzstring(type));
        qz_config_texture_settings& settings = pair.texture_settings.Push(qz_config_texture_settings{});
        settings.regex.Push(qzstring(regex));
        settings.type = qzstring8u("ttx_dxt");
        settings.mipmaps = false;
        ASSERT_TRUE(qz2file::SaveText(P("content_converter_config.qzc"), {&qz_config::GetTypeDescriptor(), &c}));
    }

    qztest::converter_result Run()
    {
        qztest::converter_result result = qztest::RunConverter(dir_, {});
        result.output = qztest::MessageText(result.output);
        return result;
    }

    std::string dir_;
};

using qztest::Has;

TEST_F(XrefFolderRun, ObjectsImagesAndTheUnusedImage)
{
    WriteObject("in/hut.tgi", "hut_orig", "roof", false);
    WriteObject("in/shed.tgi", "shed", "wood", true);
    for (const char* image : {"in/roof.png", "in/spare.png", "in/wood.png"})
        ASSERT_TRUE(qzimage_test::WritePng(S(image), qzimage_test::Pattern(8, 8, 3, 8)));
    WriteConfig();

    const qztest::converter_result first = Run();
    ASSERT_EQ(first.exit_code, 0) << first.output;
    const std::string& text = first.output;
    for (const std::string& line : {
             "  converting geometry file '" + S("in/hut.tgi") + "'...\n",
             std::string("'hut_orig' -> mesh (169,288) -> collmesh (p=104  f="),
             std::string("'shed' -> using premade collmesh 'shed_orig__collision' (p=4  f=2)\n"),
             "  saving '" + S("out/o/hut.qzb") + "':  geom=1  materials=1\n",
             "  saving '" + S("out/o/shed.qzb") + "':  geom=1  materials=1\n",
             std::string("\n  converting 2 image files in parallel\n"),
             std::string("  2 textures copied\n"),
             std::string("  2 geometries converted\n"),
         })
        EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
    EXPECT_FALSE(Has(text, "(texture 'roof'")) << text;
    EXPECT_FALSE(Has(text, "(texture 'wood'")) << text;

    EXPECT_TRUE(fs::exists(S("out/o/roof.ttx")));
    EXPECT_TRUE(fs::exists(S("out/o/wood.ttx")));
    EXPECT_FALSE(fs::exists(S("out/o/spare.ttx")));
    EXPECT_FALSE(fs::exists(S("out/o/hut.tgi")));  // sources are converted, never copied
    qztest::counted_context counted;
    for (const char* file : {"out/o/hut.qzb", "out/o/shed.qzb"}) {
        qzxglscene scene;
        ASSERT_EQ(LoadGeometryFile(counted.context, P(file), scene), kGeometryLoaded) << file;
        ASSERT_EQ(scene.geometry_list.Count(), 1u) << file;  // the premade geometry is not saved
        EXPECT_GT(scene.geometry_list[0]->mesh_collision.point_list.Count(), 0u) << file;
    }
    qzxglscene hut;
    ASSERT_EQ(LoadGeometryFile(counted.context, P("out/o/hut.qzb"), hut), kGeometryLoaded);
    EXPECT_EQ(std::string(hut.geometry_list[0]->name.View()), "hut");  // "_orig" cut

    // Whichever of its files are up to date (run 2: all of them; run 3: all
    // but hut.tgi), the folder has one image no object uses: each object's
    // check sees the other's image as used, and the image no object uses is
    // reported once, named with its folder, listed once, never converted.
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        qztest::converter_result again;
        if (run > 1) {
            if (run == 3)
                fs::last_write_time(S("in/hut.tgi"), fs::last_write_time(S("out/o/hut.qzb")) + std::chrono::hours(1));
            again = Run();
            ASSERT_EQ(again.exit_code, 0) << again.output;
        }
        const std::string& log = run == 1 ? text : again.output;
        const std::string unused = "(texture 'spare' is not used by any geometry. errors=1)\n\n";
        const std::string folder_line =
            "(texture 'spare' is not used by any geometry of folder '" + S("in/") + "', so it is not converted)\n";
        const std::string listed = "// SUMMARY OF TEXTURES NOT USED\n//" + std::string(84, '-') + "\n" +
                                   "  (texture 'spare' is not used by any geometry)\n    in folder '" + S("in/") +
                                   "'\n\n\n";
        for (const std::string& line : {unused + folder_line, listed, std::string("  1 errors\n")}) {
            EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
            EXPECT_EQ(log.find(line), log.rfind(line)) << line << "\n" << log;
        }
        const char* converted[] = {"  2 geometries converted\n", "  0 geometries converted\n",
                                   "  1 geometries converted\n"};
        EXPECT_TRUE(Has(log, converted[run - 1])) << log;
        EXPECT_FALSE(fs::exists(S("out/o/spare.ttx")));
    }
}

// The images come before the geometry in the folder's listing: the image no
// object uses is still found before it is reached, and not converted.
TEST_F(XrefFolderRun, AnUnusedImageListedBeforeTheObjectsIsNotConverted)
{
    WriteObject("in/hut.tgi", "hut", "roof", false);
    for (const char* image : {"in/roof.png", "in/spare.png"})
        ASSERT_TRUE(qzimage_test::WritePng(S(image), qzimage_test::Pattern(8, 8, 3, 8)));
    WriteConfig({"png", "tgi"});
    const qztest::converter_result run = Run();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "(texture 'spare' is not used by any geometry. errors=1)\n\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "  1 textures copied\n")) << run.output;
    EXPECT_TRUE(fs::exists(S("out/o/roof.ttx")));
    EXPECT_FALSE(fs::exists(S("out/o/spare.ttx")));
}

// An object's texture whose image no texture setting converts (and that no
// earlier run made) is counted with why; once a texture made earlier is up
// to date, the object has its texture.
TEST_F(XrefFolderRun, ATextureWhoseImageIsNotConvertedIsMissing)
{
    WriteObject("in/crate.tgi", "crate", "crate_wood", false);
    ASSERT_TRUE(qzimage_test::WritePng(S("in/crate_wood.png"), qzimage_test::Pattern(8, 8, 3, 8)));
    WriteConfig({"tgi", "png"}, ".*\\.PNG");
    const qztest::converter_result run = Run();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "(place '(none)' -> texture 'crate_wood' is missing: no texture setting's pattern "
                                "matches its image 'crate_wood.png'. errors=1)\n\n"))
        << run.output;
    EXPECT_TRUE(Has(run.output, "  1 errors\n")) << run.output;

    qztest::WriteFileText(S("out/o/crate_wood.ttx"), "made by an earlier run");
    fs::last_write_time(S("out/o/crate_wood.ttx"), fs::last_write_time(S("in/crate_wood.png")) + std::chrono::hours(1));
    fs::last_write_time(S("in/crate.tgi"), fs::last_write_time(S("out/o/crate.qzb")) + std::chrono::hours(1));
    const qztest::converter_result again = Run();
    EXPECT_TRUE(Has(again.output, "  1 geometries converted\n")) << again.output;
    EXPECT_TRUE(Has(again.output, "  0 errors\n")) << again.output;
}

// A texture removed after the object that names it was converted is
// missing on every run, as it is in a fresh run of the same sources: the
// check of an up-to-date object runs all the same (on its materials alone),
// under a line naming the object; an object whose check finds nothing says
// nothing. Once the image is back, the run has nothing to count.
TEST_F(XrefFolderRun, ATextureRemovedAfterItsObjectWasConvertedIsMissingOnEveryRun)
{
    WriteObject("in/hut.tgi", "hut", "roof", false);
    WriteObject("in/shed.tgi", "shed", "door", false);
    for (const char* image : {"in/roof.png", "in/door.png"})
        ASSERT_TRUE(qzimage_test::WritePng(S(image), qzimage_test::Pattern(8, 8, 3, 8)));
    WriteConfig();
    const qztest::converter_result first = Run();
    ASSERT_EQ(first.exit_code, 0) << first.output;
    ASSERT_TRUE(Has(first.output, "  0 errors\n")) << first.output;
    const std::string converted = qztest::ReadText(S("out/o/shed.qzb"));

    fs::remove(S("in/door.png"));
    const std::string missing = "(place '(none)' -> texture 'door' is missing. errors=1)\n\n";
    for (int run = 2; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const qztest::converter_result again = Run();
        ASSERT_EQ(again.exit_code, 0) << again.output;
        for (const std::string& line : {
                 "  checking the textures of up-to-date geometry file '" + S("in/shed.tgi") + "'...\n" + missing,
                 std::string("  0 geometries converted\n"),
                 std::string("  1 errors\n"),
             })
            EXPECT_TRUE(Has(again.output, line)) << line << "\n" << again.output;
        EXPECT_FALSE(Has(again.output, S("in/hut.tgi"))) << again.output;
        EXPECT_EQ(qztest::ReadText(S("out/o/shed.qzb")), converted);  // checked, not converted
    }

    // A fresh run of the same sources counts the same line.
    fs::rename(S("out"), S("out_before"));
    const qztest::converter_result fresh = Run();
    ASSERT_EQ(fresh.exit_code, 0) << fresh.output;
    EXPECT_TRUE(Has(fresh.output, "  converting geometry file '" + S("in/shed.tgi") + "'...\n" + missing))
        << fresh.output;
    EXPECT_TRUE(Has(fresh.output, "  1 errors\n")) << fresh.output;

    ASSERT_TRUE(qzimage_test::WritePng(S("in/door.png"), qzimage_test::Pattern(8, 8, 3, 8)));
    const qztest::converter_result mended = Run();
    ASSERT_EQ(mended.exit_code, 0) << mended.output;
    EXPECT_TRUE(Has(mended.output, "  1 textures copied\n")) << mended.output;
    EXPECT_TRUE(Has(mended.output, "  0 errors\n")) << mended.output;
    EXPECT_FALSE(Has(mended.output, "checking the textures")) << mended.output;
    EXPECT_TRUE(fs::exists(S("out/o/door.ttx")));
}

// The folders three and four levels above the objects are looked in for
// shared texture folders ("textures_shared/objects/"...). They are often
// big folders (a home folder) that hold none: the look-up reads such a
// folder as often for a folder of six objects as for one, on the first run
// and on a run with nothing to do, while the shared images it finds still
// count, and one removed since is missing for every object.
TEST_F(XrefFolderRun, TheFoldersAboveAreReadOnceAFolderNotOnceAnObject)
{
    const std::string objects = "in/a/b/c/d/";
    fs::create_directories(S("in/textures_shared/objects"));
    ASSERT_TRUE(qzimage_test::WritePng(S("in/textures_shared/objects/wall.png"), qzimage_test::Pattern(8, 8, 3, 8)));
    for (int i = 0; i < 20; ++i)
        qztest::WriteFileText(S("in/a/other_" + std::to_string(i) + ".txt"), "not a texture");
    WriteConfig();

    // The runs are forked: they count into memory shared with the test.
    void* shared =
        mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* count = new (shared) std::atomic<uint64_t>(0);
    struct reads {
        uint64_t first = 0;
        uint64_t again = 0;
    };
    // Reads of in/a/ (three levels above the objects, no shared folder) by
    // a first run and a rerun of `objects_made` objects.
    const auto count_reads = [&](int objects_made) {
        fs::remove_all(S("out"));
        for (int i = 0; i < objects_made; ++i)
            WriteObject(objects + "hut_" + std::to_string(i) + ".tgi", "hut", "wall", false);
        qztest::converter_process counting;
        counting.prepare = [&] { qzplatform::CountListingsForTest(S("in/a"), count); };
        const auto run = [&] {
            count->store(0);
            qztest::converter_result result = qztest::RunConverterProcess(dir_, {}, counting);
            result.output = qztest::MessageText(result.output);
            return result;
        };
        reads counted;
        const qztest::converter_result first = run();
        counted.first = count->load();
        const qztest::converter_result again = run();
        counted.again = count->load();
        EXPECT_EQ(first.exit_code, 0) << first.output;
        EXPECT_TRUE(Has(first.output, "  " + std::to_string(objects_made) + " geometries converted\n")) << first.output;
        for (const qztest::converter_result* run : {&first, &again})
            EXPECT_TRUE(Has(run->output, "  0 errors\n")) << run->output;  // wall found in the shared folder
        EXPECT_TRUE(Has(again.output, "  0 geometries converted\n")) << again.output;
        return counted;
    };
    const reads one = count_reads(1);
    const reads six = count_reads(6);
    EXPECT_GT(one.first, 0u);  // the driver reads it to find the folders below
    EXPECT_EQ(six.first, one.first);
    EXPECT_EQ(six.again, one.again);
    munmap(shared, sizeof(std::atomic<uint64_t>));

    fs::remove(S("in/textures_shared/objects/wall.png"));
    const qztest::converter_result removed = Run();
    ASSERT_EQ(removed.exit_code, 0) << removed.output;
    const std::string missing = "(place '(none)' -> texture 'wall' is missing. errors=";
    EXPECT_TRUE(Has(removed.output, "  checking the textures of up-to-date geometry file '" + S(objects + "hut_5.tgi") +
                                        "'...\n" + missing + "1)\n"))
        << removed.output;
    EXPECT_TRUE(Has(removed.output, "  6 errors\n")) << removed.output;
}

TEST_F(XrefFolderRun, AnUnloadableObjectEndsTheFolder)
{
    qztest::WriteFileText(S("in/a.tgi"), "not a geometry");
    WriteObject("in/b.tgi", "b", "wood", false);
    ASSERT_TRUE(qzimage_test::WritePng(S("in/wood.png"), qzimage_test::Pattern(8, 8, 3, 8)));
    WriteConfig();
    const qztest::converter_result run = Run();
    EXPECT_TRUE(Has(run.output, "(unable to load xref geometry '" + S("in/a.tgi") + "'. errors=")) << run.output;
    EXPECT_TRUE(Has(run.output, "(cannot convert geometry file '" + S("in/a.tgi") + "'. errors=")) << run.output;
    EXPECT_FALSE(fs::exists(S("out/o/a.qzb")));
    EXPECT_FALSE(fs::exists(S("out/o/b.qzb")));  // the folder ended at a.tgi
    EXPECT_FALSE(fs::exists(S("out/o/wood.ttx")));
}

// A sibling whose name goes beyond Latin-1 cannot be named by its 8-bit
// form ("??.tgi"): the check loads it from its listed path, so its image
// counts as used and is converted.
TEST_F(XrefFolderRun, SiblingsLoadFromTheirListedNames)
{
    WriteObject("in/x/shed.tgi", "shed", "roof", false);
    WriteObjectNamed("in/x/caf\xc3\xa9.tgi", "cafe", "stone");
    WriteObjectNamed("in/x/\xe6\x97\xa5\xe6\x9c\xac.tgi", "nihon", "wood");
    for (const char* image : {"in/x/roof.png", "in/x/stone.png", "in/x/wood.png"})
        ASSERT_TRUE(qzimage_test::WritePng(S(image), qzimage_test::Pattern(8, 8, 3, 8)));
    WriteConfig();

    const qztest::converter_result run = Run();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_FALSE(Has(run.output, "is not used by any geometry")) << run.output;
    EXPECT_TRUE(Has(run.output, "\n  converting 3 image files in parallel\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "  3 geometries converted\n")) << run.output;
    EXPECT_TRUE(Has(run.output, "  0 errors\n")) << run.output;
    for (const char* file :
         {"out/o/x/roof.ttx", "out/o/x/stone.ttx", "out/o/x/wood.ttx", "out/o/x/\xe6\x97\xa5\xe6\x9c\xac.qzb"})
        EXPECT_TRUE(fs::exists(S(file))) << file;
}

// Names the driver refuses stay out of the check: a listed
// "..\..\outside.tgi" is not loaded as a sibling (its image "stone" is then
// used by nothing), and a refused image name is not reported unused.
TEST_F(XrefFolderRun, RefusedNamesStayOutOfTheCheck)
{
    WriteObject("in/x/shed.tgi", "shed", "roof", false);
    WriteObjectNamed("in/x/..\\..\\outside.tgi", "outside", "stone");
    WriteObject("outside.tgi", "outside", "stone", false);  // where that name leads
    for (const char* image : {"in/x/roof.png", "in/x/stone.png", "in/x/..\\spare.png"})
        ASSERT_TRUE(qzimage_test::WritePng(S(image), qzimage_test::Pattern(8, 8, 3, 8)));
    WriteConfig();

    const qztest::converter_result run = Run();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    for (const std::string& line : {
             // The folder's unused images are found before its files are
             // handled (and the refused names named).
             std::string("(texture 'stone' is not used by any geometry. errors=1)\n\n"),
             "(file name '" + S("in/x/..\\..\\outside.tgi") + "' cannot be used on this system. errors=2)\n",
             "(file name '" + S("in/x/..\\spare.png") + "' cannot be used on this system. errors=3)\n",
             std::string("  (texture 'stone' is not used by any geometry)\n"),
             std::string("  1 geometries converted\n"),
             std::string("  1 textures copied\n"),
             std::string("  3 errors\n"),
         })
        EXPECT_TRUE(Has(run.output, line)) << line << "\n" << run.output;
    EXPECT_FALSE(Has(run.output, "spare' is not used")) << run.output;
    EXPECT_TRUE(fs::exists(S("out/o/x/roof.ttx")));
    EXPECT_FALSE(fs::exists(S("out/o/x/stone.ttx")));
}

}  // namespace
