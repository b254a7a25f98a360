// A place geometry file from source to ".qzb": the flow of an "xref" file,
// a file its place does not name, failed writes and the scene summary.
#include "converter/qzplace_geometry.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/qzsysfile.h"
#include "geometry/qzxgl_file.h"
#include "tests/converter/converter_run.h"
#include "tests/property/support.h"
#include "tests/converter/geometry_road_fixture.h"
#include "tests/support/conversion_context.h"
#include "tests/support/runtime_logfile.h"

namespace {

namespace fs = std::filesystem;

// A material whose diffuse slot draws the image of its own name.
void AddTexturedMaterial(qzxglscene_impexp& scene, const char* name)
{
    // The new material is taken as the last entry of material_list, where AddMaterial is expected
    // to have appended it. Its diffuse slot names the same image as the material, so "rock" draws
    // "rock", the image the fixture writes as rock.png.
    qzroadtest::AddMaterial(scene, name, "lit");
    qz_qztexture_index_pair_impexp& slot = scene.material_list[scene.material_list.Count() - 1]->texture_list.Emplace();
    slot.channel = qzstring("diffuse");
    slot.name = qzstring(name);
}

// Builds a temporary folder with in/ and out/ subfolders. The source in/rock.tgi holds material
// "rock", geometry "rock_orig" (a 4 x 4 grid) and geometry "empty" (no patch), next to images
// rock.png and unused.png. The job starts as an "xref" job. Its pointers aim at this object's own
// members, so a copied or moved fixture would leave its job pointing at the original.
struct place_fixture {
    std::string dir;
    // Names relative to pair.input_folder: the folder contents the job is told about, whether or
    // not each one exists on disk.
    vecn<qzstring8u> files;
    qz_config_folderpair pair;
    qzsimulator_scenery_place place;
    // Filled by the conversion with the images that no geometry uses; the tests read its count.
    vecn<qzstring> not_used;
    qzplace_geometry_job job;

    explicit place_fixture(const std::string& stem)
    {
        // Each test gets its own folder from its stem, so runs of different tests do not share
        // outputs.
        dir = qztest::MakeTempDir(stem);
        qzxglscene_impexp scene;
        AddTexturedMaterial(scene, "rock");
        // rock_orig is the geometry that gets saved, and the xref test expects it back as "rock".
        // "empty" has no patch, so it yields the one "empty patch list" error that every test
        // using this fixture unchanged has to count.
        qzroadtest::AddGeometry(scene, "rock_orig", 1).patch_list.Push(qzroadtest::GridPatch(4, 0, true));
        qzroadtest::AddGeometry(scene, "empty", 2);
        fs::create_directories(dir + "/in");
        // The image bytes are never read as images here; the files only need to exist. No material
        // names unused.png.
        qztest::WriteFileText(dir + "/in/rock.png", "x");
        qztest::WriteFileText(dir + "/in/unused.png", "x");
        EXPECT_TRUE(qzroadtest::SaveExchangeFile(dir + "/in/rock.tgi", scene));
        for (const char* name : {"rock.tgi", "rock.png", "unused.png"})
            files.Push(qzstring8u(name));
        // The trailing slash matters because the entries of `files` are joined to this folder by
        // name.
        pair.input_folder = qzstring((dir + "/in/").c_str());
        fs::create_directories(dir + "/out");
        job.source = qzpath((dir + "/in/rock.tgi").c_str());
        job.destination = qzpath((dir + "/out/rock.qzb").c_str());
        job.files = &files;
        job.pair = &pair;
        job.place = &place;
        // With is_xref set, the file is not matched against `place`. MakePlaceObject and the skip
        // test clear it to test place mode.
        job.is_xref = true;
        job.not_used = &not_used;
    }
};

// The fixture's file as the one object of a "poi" place, of type `type`;
// the place does not stand on the terrain, so grounds get collision meshes.
void MakePlaceObject(place_fixture& fixture, const char* type)
{
    // Switches the fixture to place mode. The object's geometry "rock" matches the source stem
    // rock.tgi, so the file is named by its place. With autoheight off, ground types get collision
    // meshes.
    fixture.job.is_xref = false;
    fixture.place.autoheight = false;
    qzsimulator_scenery_object& object = fixture.place.objects.Emplace();
    object.geometry = qzstring8u("rock");
    object.type = qzstring8u(type);
}

TEST(PlaceGeometry, AnXrefFileIsCheckedPreparedAndSaved)
{
    const std::string log = qztest::UseFreshLogFile("place_geometry_xref");
    place_fixture fixture("place_geometry_xref");
    qztest::counted_context counted;
    ASSERT_TRUE(ConvertPlaceGeometryFile(counted.context, fixture.job));
    // rock_orig is counted as converted; "empty" is not counted as a geometry but adds the one
    // error.
    EXPECT_EQ(counted.counters.geometries.load(), 1u);
    EXPECT_EQ(counted.counters.errors.load(), 1u);
    // An "xref" folder finds the images none of its files uses itself.
    EXPECT_EQ(fixture.not_used.Count(), 0u);
    const std::string text = qztest::ReadText(log);
    const std::string dir = fixture.dir;
    // Each piece is searched for anywhere in the log. "'rock_orig' -> mesh (" is only a prefix, so
    // the mesh counts can change without breaking the test.
    for (const std::string& line :
         {"  converting geometry file '" + dir + "/in/rock.tgi'...\n",
          std::string("ERROR:  (bad geometry 'empty'. empty patch list. errors=1)\n"),
          std::string("'rock_orig' -> mesh ("), "  saving '" + dir + "/out/rock.qzb':  geom=1  materials=1\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    // The unused image is not reported for an "xref" file, matching the empty not_used list.
    EXPECT_EQ(text.find("(texture 'unused'"), std::string::npos) << text;

    qzxglscene saved;
    // LoadGeometryFile returns 1 when the file was read; the saved scene is then checked as
    // written.
    ASSERT_EQ(LoadGeometryFile(counted.context, fixture.job.destination, saved), 1);
    ASSERT_EQ(saved.geometry_list.Count(), 1u);
    // The saved name drops the "_orig" of rock_orig.
    EXPECT_EQ(std::string(saved.geometry_list[0]->name.View()), "rock");
    // An "xref" geometry gets a built collision mesh even with no place object to ask for it.
    EXPECT_GT(saved.geometry_list[0]->mesh_collision.point_list.Count(), 0u);
    // No ".qzi" summary is written, because write_object_summary was never set in this fixture.
    EXPECT_FALSE(fs::exists(dir + "/out/rock.qzi"));
}

// Rewrites the fixture's source with the geometries `names`; those in
// `empty` get no patch.
void WriteGeometries(place_fixture& fixture, const std::vector<std::string>& names, const std::string& empty)
{
    // Replaces the fixture's in/rock.tgi but keeps its images and job, so the same job converts
    // the new content.
    qzxglscene_impexp scene;
    AddTexturedMaterial(scene, "rock");
    // Ids run from 1 in the order of `names`.
    int32_t id = 1;
    for (const std::string& name : names) {
        qzxglgeometry_impexp& geometry = qzroadtest::AddGeometry(scene, name.c_str(), id++);
        // A name counts as empty when it occurs anywhere in `empty`. With one-letter names, "BD"
        // empties B and D.
        if (empty.find(name) == std::string::npos)
            geometry.patch_list.Push(qzroadtest::GridPatch(2, 0, false));
    }
    // The marker is saved with the source so the test can check how a virtual geometry's name
    // comes through.
    qzxglgeometry_virtual_impexp& marker = scene.virtual_geometry_list.Emplace();
    marker.name = qzstring("lamp_virtual");
    ASSERT_TRUE(qzroadtest::SaveExchangeFile(fixture.dir + "/in/rock.tgi", scene));
}

TEST(PlaceGeometry, EmptyGeometriesGoTheLastTakingTheirPlace)
{
    // Each case lists the source geometries, the letters of the empty ones, and the saved order.
    // The orders follow a removal where the last geometry fills the empty slot. For A,B,C,D with B
    // and D empty, D takes B's slot to give A,D,C; D is empty too, so C takes its slot, leaving
    // A,C. With A empty, D takes A's slot to give D,B,C.
    const struct {
        std::vector<std::string> names;
        std::string empty;
        std::vector<std::string> saved;
    } cases[] = {
        {{"A", "B", "C"}, "B", {"A", "C"}},
        {{"A", "B", "C", "D"}, "BD", {"A", "C"}},
        {{"A", "B", "C", "D"}, "A", {"D", "B", "C"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.empty);
        const std::string log = qztest::UseFreshLogFile("place_geometry_empty");
        place_fixture fixture("place_geometry_empty");
        WriteGeometries(fixture, c.names, c.empty);
        qztest::counted_context counted;
        ASSERT_TRUE(ConvertPlaceGeometryFile(counted.context, fixture.job));
        // Each empty geometry adds exactly one error.
        EXPECT_EQ(counted.counters.errors.load(), c.empty.size());
        const std::string text = qztest::ReadText(log);
        for (char name : c.empty) {
            // The line ends before the error number, because that number is a running count that
            // depends on which empty geometry came first.
            const std::string line = std::string("(bad geometry '") + name + "'. empty patch list. errors=";
            EXPECT_NE(text.find(line), std::string::npos) << text;
        }
        qzxglscene saved;
        ASSERT_EQ(LoadGeometryFile(counted.context, fixture.job.destination, saved), 1);
        std::vector<std::string> order;
        for (const qzxglgeometry* geometry : saved.geometry_list)
            order.emplace_back(geometry->name.View());
        EXPECT_EQ(order, c.saved);
        // Markers of an "xref" file keep their geometry, less "_virtual".
        ASSERT_EQ(saved.virtual_geometry_list.Count(), 1u);
        EXPECT_EQ(std::string(saved.virtual_geometry_list[0].name.View()), "lamp");
    }
}

// A patch that welds away is counted; a batch run (no terminal on standard
// input: an open pipe nobody writes to, or a closed input) goes on at once.
TEST(PlaceGeometry, APatchWeldedAwayDoesNotWaitWithoutATerminal)
{
    // Keeps a copy of standard input so it can be put back after each case replaces or closes
    // descriptor 0.
    const int saved_input = dup(STDIN_FILENO);
    ASSERT_GE(saved_input, 0);
    for (bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "closed" : "silent pipe");
        const std::string log = qztest::UseFreshLogFile("place_geometry_weld");
        place_fixture fixture("place_geometry_weld");
        qzxglscene_impexp scene;
        AddTexturedMaterial(scene, "rock");
        qzxglpatch_impexp patch = qzroadtest::GridPatch(1, 0, false);
        // Each vertex takes eight entries of vertex_list, so the loop steps by 8. Entries 0, 1, 6
        // and 7 of each vertex are zeroed.
        for (uint64_t v = 0; v < patch.vertex_list.Count(); v += 8) {
            patch.vertex_list[v] = 0;  // every corner on one point
            patch.vertex_list[v + 1] = 0;
            patch.vertex_list[v + 6] = 0;
            patch.vertex_list[v + 7] = 0;
        }
        qzroadtest::AddGeometry(scene, "flat", 1).patch_list.Push(patch);
        ASSERT_TRUE(qzroadtest::SaveExchangeFile(fixture.dir + "/in/rock.tgi", scene));

        int pipe_ends[2] = {-1, -1};
        // In the pipe case the write end stays open but nothing is written to it, so any read of
        // standard input would block forever. The test only returns if the conversion never waits
        // for input there.
        ASSERT_EQ(pipe(pipe_ends), 0);
        if (closed)
            close(STDIN_FILENO);
        else
            dup2(pipe_ends[0], STDIN_FILENO);
        qztest::counted_context counted;
        const bool converted = ConvertPlaceGeometryFile(counted.context, fixture.job);
        // Standard input is restored right after the call and before any expectation, so a failing
        // case does not leave the following case or test without it. dup2 also reopens descriptor
        // 0 after the close.
        dup2(saved_input, STDIN_FILENO);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        EXPECT_TRUE(converted);
        EXPECT_EQ(counted.counters.geometries.load(), 1u);
        // The welded patch gives a "bad geometry" error without the "empty patch list" text, and
        // the geometry is still counted.
        EXPECT_NE(qztest::ReadText(log).find("ERROR:  (bad geometry 'flat'. errors=1)\n"), std::string::npos)
            << qztest::ReadText(log);
    }
    close(saved_input);
}

TEST(PlaceGeometry, AnXrefFileThatDoesNotLoadFails)
{
    const std::string log = qztest::UseFreshLogFile("place_geometry_unloadable");
    place_fixture fixture("place_geometry_unloadable");
    // Overwrites the saved scene with plain text, so loading the source fails.
    qztest::WriteFileText(fixture.dir + "/in/rock.tgi", "not a geometry");
    qztest::counted_context counted;
    EXPECT_FALSE(ConvertPlaceGeometryFile(counted.context, fixture.job));
    EXPECT_EQ(counted.counters.geometries.load(), 0u);
    const std::string text = qztest::ReadText(log);
    // The expected error number is read from the counters after the call, so the test does not fix
    // how many errors a failed load adds.
    EXPECT_NE(text.find("(unable to load xref geometry '" + fixture.dir +
                        "/in/rock.tgi'. errors=" + std::to_string(counted.counters.errors.load()) + ")\n"),
              std::string::npos)
        << text;
    // A file that fails to load leaves no output behind.
    EXPECT_FALSE(fs::exists(fixture.dir + "/out/rock.qzb"));
}

TEST(PlaceGeometry, AFileItsPlaceDoesNotNameIsSkipped)
{
    const std::string log = qztest::UseFreshLogFile("place_geometry_skip");
    place_fixture fixture("place_geometry_skip");
    fixture.job.is_xref = false;
    // The place's only object names "hall", which does not match rock.tgi, so the file is
    // rejected. The one error is that rejection, because the "empty" geometry is never reached.
    fixture.place.objects.Emplace().geometry = qzstring8u("hall");
    qztest::counted_context counted;
    EXPECT_FALSE(ConvertPlaceGeometryFile(counted.context, fixture.job));
    EXPECT_EQ(counted.counters.errors.load(), 1u);
    EXPECT_EQ(counted.counters.geometries.load(), 0u);
    EXPECT_FALSE(fs::exists(fixture.dir + "/out/rock.qzb"));
    EXPECT_NE(qztest::ReadText(log).find("(file '" + fixture.dir + "/in/rock.tgi' is NOT in tsc file."),
              std::string::npos);
}

TEST(PlaceGeometry, SummaryAndFailedWrites)
{
    {
        qztest::UseFreshLogFile("place_geometry_summary");
        place_fixture fixture("place_geometry_summary");
        // The summary setting belongs to the folder pair, not to the job.
        fixture.pair.geometry_settings.write_object_summary = true;
        // The summary is named after the destination, not the source: writing wing.qzb gives
        // wing.qzi with filename "wing".
        fixture.job.destination = qzpath((fixture.dir + "/out/wing.qzb").c_str());
        qztest::counted_context counted;
        ASSERT_TRUE(ConvertPlaceGeometryFile(counted.context, fixture.job));
        qzxglscene_info info;
        qz2file file;
        ASSERT_TRUE(file.LoadFile(qzpath((fixture.dir + "/out/wing.qzi").c_str()),
                                  {&qzxglscene_info::GetTypeDescriptor(), &info}, qzstring8u()));
        EXPECT_EQ(qzproptest::Narrow(info.filename), "wing");
        ASSERT_EQ(info.geometries.Count(), 1u);
        const std::string summary = qztest::ReadText(fixture.dir + "/out/wing.qzi");
        // The summary text names the source geometry "rock" that it describes.
        EXPECT_NE(summary.find("rock"), std::string::npos) << summary;
    }
    // The ".qzb" that cannot be written fails the file; a text copy or a
    // summary costs itself alone: the ".qzb" is written, older than its
    // source, so that the next run meets the failure again.
    const struct {
        // Because a directory sits at this path, the write fails with "is a directory". Each case
        // blocks exactly one of the three outputs.
        const char* blocked;  // a folder standing where this output goes
        bool text;
        bool summary;
    } cases[] = {{"rock.qzb", false, false}, {"rock.qzb.txt", true, false}, {"rock.qzi", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked);
        const std::string log = qztest::UseFreshLogFile("place_geometry_blocked");
        place_fixture fixture("place_geometry_blocked");
        fixture.job.write_text = c.text;
        fixture.pair.geometry_settings.write_object_summary = c.summary;
        // create_directories makes the folder, including a name ending in .qzb or .qzi, at the
        // exact path the output file needs.
        fs::create_directories(fixture.dir + "/out/" + c.blocked);
        qztest::counted_context counted;
        const bool geometry_blocked = std::string(c.blocked) == "rock.qzb";
        EXPECT_EQ(ConvertPlaceGeometryFile(counted.context, fixture.job), !geometry_blocked);
        EXPECT_EQ(counted.counters.geometries.load(), geometry_blocked ? 0u : 1u);
        // Two errors in every case: the fixture's "empty" geometry, then the blocked write, which
        // the log shows as errors=2.
        EXPECT_EQ(counted.counters.errors.load(), 2u);
        EXPECT_NE(qztest::ReadText(log).find("ERROR:  (cannot write file '" + fixture.dir + "/out/" + c.blocked +
                                             "': is a directory. errors=2)\n"),
                  std::string::npos)
            << qztest::ReadText(log);
        if (!geometry_blocked) {
            const std::string written = fixture.dir + "/out/rock.qzb";
            ASSERT_TRUE(fs::exists(written));
            // The written ".qzb" must be older than its source, so a run that compares times
            // converts the file again.
            EXPECT_LT(fs::last_write_time(written), fs::last_write_time(fixture.dir + "/in/rock.tgi"));
        }
    }
}

TEST(PlaceGeometry, CompanionsAreCommittedBeforeTheGeometryFile)
{
    // A folder where the ".qzb" goes stops the save at that file, as a kill
    // in its commit would: the text copy and the summary are already there,
    // and a later conversion writes all three.
    qztest::UseFreshLogFile("place_geometry_companions");
    place_fixture fixture("place_geometry_companions");
    fixture.job.write_text = true;
    fixture.pair.geometry_settings.write_object_summary = true;
    const std::string out = fixture.dir + "/out/";
    // The folder at the ".qzb" path makes its write fail, which stands in for a crash during that
    // commit.
    fs::create_directories(out + "rock.qzb");
    {
        qztest::counted_context counted;
        EXPECT_FALSE(ConvertPlaceGeometryFile(counted.context, fixture.job));
    }
    EXPECT_TRUE(fs::is_regular_file(out + "rock.qzb.txt"));
    EXPECT_TRUE(fs::is_regular_file(out + "rock.qzi"));
    // The geometry file is missing while its companions are present, so the companions were
    // committed first.
    EXPECT_FALSE(fs::is_regular_file(out + "rock.qzb"));

    // Once the obstacle is removed, the same job rewrites all three outputs, companions included.
    fs::remove_all(out + "rock.qzb");
    qztest::counted_context counted;
    ASSERT_TRUE(ConvertPlaceGeometryFile(counted.context, fixture.job));
    for (const char* file : {"rock.qzb", "rock.qzb.txt", "rock.qzi"})
        EXPECT_TRUE(fs::is_regular_file(out + file)) << file;
    EXPECT_EQ(counted.counters.geometries.load(), 1u);
}

// The world x/y extents of the points of a saved geometry: its drawn
// vertices, or its collision mesh, each placed by the geometry's matrix.
std::string WorldExtentsText(const qzxglgeometry& geometry, bool collision)
{
    // Collision points are taken from the collision mesh as stored. Drawn points come from each
    // patch through GetCoord.
    std::vector<qzvector3f> points;
    if (collision) {
        points.assign(geometry.mesh_collision.point_list.begin(), geometry.mesh_collision.point_list.end());
    } else {
        for (const qzxglpatch& patch : geometry.patch_list) {
            for (uint32_t v = 0; v < patch.GetVertexCount(); ++v)
                points.push_back(patch.GetCoord(v));
        }
    }
    // "none" lets a test see a missing mesh as text rather than as sentinel extents.
    if (points.empty())
        return "none";
    // The matrix is read column-major, with the translation in m[12] and m[13]. Only world x and y
    // are computed. For example, with `moved` the point (4, 4, 0) goes to (104, 204).
    const double* m = geometry.matrix.m;
    // Sentinels far outside any test coordinate; any one point replaces both bounds.
    double low[2] = {1e300, 1e300}, high[2] = {-1e300, -1e300};
    for (const qzvector3f& p : points) {
        const double world[2] = {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
                                 m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13]};
        for (int a = 0; a < 2; ++a) {
            low[a] = std::min(low[a], world[a]);
            high[a] = std::max(high[a], world[a]);
        }
    }
    char text[96];
    // Three decimals keep tiny float error out of the compared text; 96 bytes holds four such
    // numbers.
    std::snprintf(text, sizeof(text), "x [%.3f, %.3f] y [%.3f, %.3f]", low[0], high[0], low[1], high[1]);
    return text;
}

// A 4 x 4 grid (x, y in [0, 4]) drawn under a matrix, and its premade
// collision geometry: the saved collision mesh covers the world square the
// saved geometry covers, whatever the preparation of the type did to the
// geometry's frame and wherever the premade's own matrix placed its points.
TEST(PlaceGeometry, PremadeCollisionMeshesCoverTheirGeometryInTheWorld)
{
    // Its expected results map (x, y) to (-y, x). So the drawn grid turned and moved by (100, 200)
    // covers x [96, 100], y [200, 204], which is turned_square.
    const qzmatrix3d quarter_turn{{0, 1, 0, -1, 0, 0, 0, 0, 1}};  // 90 degrees about z
    // No rotation, moved by (100, 200, 3): the grid [0, 4] squared becomes `square`.
    const qzmatrix4d moved(qzmatrix3d(), qzvector3d(100, 200, 3));
    const qzmatrix4d turned(quarter_turn, qzvector3d(100, 200, 3));
    // A premade grid at x in [2, 6] that its own matrix turns onto the
    // square of the drawn grid under `moved`.
    const qzmatrix4d own(quarter_turn, qzvector3d(104, 198, 3));
    const std::string square = "x [100.000, 104.000] y [200.000, 204.000]";
    const std::string turned_square = "x [96.000, 100.000] y [200.000, 204.000]";
    const struct {
        const char* type;
        qzmatrix4d drawn;
        qzmatrix4d premade;
        // Where the premade grid starts in x; 0 means it is the same grid as the drawn one.
        double premade_x0;
        // Held by reference; `square` and `turned_square` outlive the array.
        const std::string& world;
    } cases[] = {
        {"ground", moved, moved, 0, square},
        {"ground", turned, turned, 0, turned_square},
        {"ground", moved, own, 2, square},
        {"ground_mesh", moved, moved, 0, square},
        {"ground_mesh", turned, turned, 0, turned_square},
        {"ground_mesh", moved, own, 2, square},
        {"object", moved, moved, 0, square},
        {"object", turned, turned, 0, turned_square},
        {"object", moved, own, 2, square},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.premade_x0 != 0 ? " premade with its own matrix" : "") +
                     (c.world == turned_square ? " turned" : ""));
        const std::string log = qztest::UseFreshLogFile("place_geometry_frames");
        place_fixture fixture("place_geometry_frames");
        MakePlaceObject(fixture, c.type);
        qzxglscene_impexp scene;
        AddTexturedMaterial(scene, "rock");
        qzxglgeometry_impexp& drawn = qzroadtest::AddGeometry(scene, "g", 1);
        drawn.patch_list.Push(qzroadtest::GridPatch(4, 0, false));
        drawn.matrix = c.drawn;
        qzxglgeometry_impexp& premade = qzroadtest::AddGeometry(scene, "g__collision", 2);
        // The trailing argument shifts the grid to start at premade_x0 instead of 0.
        premade.patch_list.Push(qzroadtest::GridPatch(4, 0, false, c.premade_x0));
        premade.matrix = c.premade;
        ASSERT_TRUE(qzroadtest::SaveExchangeFile(fixture.dir + "/in/rock.tgi", scene));

        qztest::counted_context counted;
        ASSERT_TRUE(ConvertPlaceGeometryFile(counted.context, fixture.job));
        // A 4 x 4 grid has 5 x 5 = 25 points and 16 cells of two triangles each, giving f=32.
        EXPECT_NE(qztest::ReadText(log).find("'g' -> using premade collmesh 'g__collision' (p=25  f=32)\n"),
                  std::string::npos)
            << qztest::ReadText(log);
        qzxglscene saved;
        ASSERT_EQ(LoadGeometryFile(counted.context, fixture.job.destination, saved), 1);
        ASSERT_EQ(saved.geometry_list.Count(), 1u);
        // The drawn and the collision extents must both equal the expected world square, so the
        // check catches a wrong frame in either one.
        EXPECT_EQ(WorldExtentsText(*saved.geometry_list[0], false), c.world);
        EXPECT_EQ(WorldExtentsText(*saved.geometry_list[0], true), c.world);
    }
}

// One premade geometry serves two geometries whose preparation re-centred
// them differently: each gets the mesh in its own frame.
TEST(PlaceGeometry, APremadeServingTwoGeometriesFitsEach)
{
    qztest::UseFreshLogFile("place_geometry_two_frames");
    place_fixture fixture("place_geometry_two_frames");
    MakePlaceObject(fixture, "ground");
    const qzmatrix4d moved(qzmatrix3d(), qzvector3d(100, 200, 3));
    qzxglscene_impexp scene;
    AddTexturedMaterial(scene, "rock");
    // g at x in [0, 4], g_orig at x in [2, 6]; the premade at x in [0, 4].
    const struct {
        const char* name;
        double x0;
    } parts[] = {{"g", 0}, {"g_orig", 2}, {"g_orig__collision", 0}};
    int32_t id = 1;
    for (const auto& part : parts) {
        qzxglgeometry_impexp& geometry = qzroadtest::AddGeometry(scene, part.name, id++);
        geometry.patch_list.Push(qzroadtest::GridPatch(4, 0, false, part.x0));
        geometry.matrix = moved;
    }
    ASSERT_TRUE(qzroadtest::SaveExchangeFile(fixture.dir + "/in/rock.tgi", scene));
    qztest::counted_context counted;
    ASSERT_TRUE(ConvertPlaceGeometryFile(counted.context, fixture.job));
    qzxglscene saved;
    ASSERT_EQ(LoadGeometryFile(counted.context, fixture.job.destination, saved), 1);
    // The premade geometry is not saved as a geometry of its own; only the two drawn geometries
    // remain.
    ASSERT_EQ(saved.geometry_list.Count(), 2u);
    const std::string square = "x [100.000, 104.000] y [200.000, 204.000]";
    EXPECT_EQ(WorldExtentsText(*saved.geometry_list[0], false), square);
    EXPECT_EQ(WorldExtentsText(*saved.geometry_list[1], false), "x [102.000, 106.000] y [200.000, 204.000]");
    // Both collision meshes must cover the premade's world square, x [100, 104], even though the
    // two drawn geometries cover different squares.
    for (const qzxglgeometry* geometry : saved.geometry_list)
        EXPECT_EQ(WorldExtentsText(*geometry, true), square) << geometry->name.View();
}

// The source saved again while it is converted, in an "xref" folder and in
// a place: the written file is marked older than its source, so the next
// run converts it again; left alone, a conversion stands.
TEST(PlaceGeometry, SourceReplacedWhileConvertedIsConvertedAgainNextRun)
{
    for (bool xref : {true, false}) {
        SCOPED_TRACE(xref ? "xref" : "place");
        const std::string log = qztest::UseFreshLogFile("place_geometry_replaced");
        place_fixture fixture("place_geometry_replaced");
        if (!xref)
            MakePlaceObject(fixture, "object");
        const std::string source = fixture.dir + "/in/rock.tgi";
        qzxglscene_impexp other;
        AddTexturedMaterial(other, "rock");
        // A 2 x 2 grid instead of the fixture's 4 x 4, so the replacement content really differs
        // from the source.
        qzroadtest::AddGeometry(other, "rock_orig", 1).patch_list.Push(qzroadtest::GridPatch(2, 0, false));
        ASSERT_TRUE(qzroadtest::SaveExchangeFile(fixture.dir + "/other.tgi", other));
        qztest::source_replacement replacement{source, qztest::ReadText(fixture.dir + "/other.tgi")};
        const std::string line =
            "  (file '" + source + "' changed while it was converted: it is converted again next run)\n";

        qztest::counted_context counted;
        // The hook runs before the output is written and overwrites the source, so the source
        // changes while it is being converted.
        counted.context.before_output_write = qztest::ReplaceSource;
        counted.context.hook_user = &replacement;
        ASSERT_TRUE(ConvertPlaceGeometryFile(counted.context, fixture.job));
        EXPECT_EQ(replacement.calls, 1);
        ASSERT_TRUE(fs::exists(fixture.dir + "/out/rock.qzb"));
        // The destination's time is set to ToFileTime(0, 0), which is older than any source, so
        // the next run converts the file again.
        EXPECT_EQ(qzsysfile::GetLastWriteTime(fixture.job.destination), qzplatform::ToFileTime(0, 0));
        EXPECT_NE(qztest::ReadText(log).find(line), std::string::npos) << qztest::ReadText(log);

        // Removing the log means the text read after the second run holds only that run's lines.
        fs::remove(log);
        qztest::counted_context quiet;
        ASSERT_TRUE(ConvertPlaceGeometryFile(quiet.context, fixture.job));
        // With no hook, the second conversion keeps a real write time and logs no change.
        EXPECT_NE(qzsysfile::GetLastWriteTime(fixture.job.destination), qzplatform::ToFileTime(0, 0));
        EXPECT_EQ(qztest::ReadText(log).find("changed while"), std::string::npos) << qztest::ReadText(log);
    }
}

}  // namespace
