// Place preparation of "poi" folders: loading, the airports filter, legacy
// types, the location prefix, the output folder and the invalidation.
#include "converter/qzpoi_place.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "base/qzsysfile.h"
#include "converter/qzconverter_state.h"
#include "platform/qzplatform_fs.h"
#include "property/qz2file.h"
#include "tests/geometry/geometry_support.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"

namespace fs = std::filesystem;

namespace {

using qzgeotest::Str;

// Builds one scenery object at (x, y, z); the empty default system leaves the object's own
// coordinate system empty, so the place's system decides how the position is read, and z stays 0
// unless a case needs it.
qzsimulator_scenery_object Object(const char* type, double x, double y, const char* system = "", double z = 0)
{
    qzsimulator_scenery_object o;
    o.type = qzstring8u(type);
    o.position = qzvector3d{x, y, z};
    o.coordinate_system = qzstring8u(system);
    return o;
}

// Objects are pushed in the given order, which the legacy-type test relies on when it checks
// results index by index.
qzsimulator_scenery_place Place(const char* system, const char* icao, std::vector<qzsimulator_scenery_object> objects)
{
    qzsimulator_scenery_place place;
    place.coordinate_system = qzstring8u(system);
    place.icao = qzstring8u(icao);
    for (const auto& o : objects)
        place.objects.Push(o);
    return place;
}

// The place is saved in the text form through its type descriptor; an ASSERT inside this void
// helper ends only the helper, so a failed save shows up again as a failed export in the caller.
void SavePlace(const std::string& path, qzsimulator_scenery_place place)
{
    ASSERT_TRUE(qz2file::SaveText(qzpath(path.c_str()), {&qzsimulator_scenery_place::GetTypeDescriptor(), &place}));
}

// Overwrites any existing file; the default text keeps the file non-empty.
void Touch(const std::string& path, const std::string& text = "x")
{
    std::ofstream(path, std::ios::binary) << text;
}

// A pair reading root/in/ into root/out/, and the names the driver lists.
struct fixture {
    // Fresh temporary directory per fixture; the input folder and the relative output folder
    // "out/" both live below it.
    std::string root;
    // The input folder is absolute and ends in a slash; the output folder is relative and is
    // resolved against root + "/", so results land in root/out/.
    qz_config_folderpair pair;
    std::string log_path;

    explicit fixture(const char* stem)
    {
        root = qztest::MakeTempDir(stem);
        fs::create_directories(root + "/in");
        pair.input_folder = qzstring((root + "/in/").c_str());
        pair.output_folder = qzstring("out/");
        // Each fixture points the log at a file named after its stem, and Log() reads that file
        // back for the message checks.
        log_path = qztest::UseFreshLogFile(std::string(stem) + "_log");
    }
    // Removes the whole tree, out/ included, so rows that reuse a stem start empty.
    ~fixture() { fs::remove_all(root); }

    std::string In(const std::string& sub = "") const { return root + "/in/" + sub; }

    // Lists every "*.*" name in In(sub) and hands the folder, the names, root + "/" as base and
    // the verbosity to ExportPlaces. sub is empty or ends in "/", like the calls below. The return
    // value is the export's verdict, and result is filled as far as the export got.
    bool Export(const std::string& sub, qzpoi_place_export& result, uint32_t verbose = 0) const
    {
        const std::string folder = In(sub);
        vecn<qzpath> names = qzsysfile::ListFiles(qzpath(folder.c_str()), qzstring("*.*"));
        return ExportPlaces(pair, qzpath(folder.c_str()), names, qzstring((root + "/").c_str()), verbose, result);
    }
    std::string Log() const { return qztest::ReadText(log_path); }
};

TEST(ExportPlaces, LocationPrefixesFromTheCentroidOfTheObjects)
{
    const struct row {
        const char* name;
        const char* place_system;
        std::vector<qzsimulator_scenery_object> objects;
        // The prefix is the hemisphere letter, the longitude in hundredths cut toward zero as five
        // digits, the other hemisphere letter, the latitude in hundredths as four digits, then "_"
        // and the subfolder name. For example 46.8391 gives 4683.91 and so n4683, which shows
        // cutting rather than rounding.
        const char* expected;  // output folder below root/out/
    } rows[] = {
        {"one object", "lonlat", {Object("ground", 7.1234, 46.8391)}, "e00712n4683_field/"},
        {"flat reads degrees", "flat", {Object("ground", 7.1234, 46.8391)}, "e00712n4683_field/"},
        // Degrees become radians by one product: (x * pi) / 180 would give
        // w12239 here.
        {"south-west", "lonlat", {Object("ground", -122.4, -33.9)}, "w12240s3390_field/"},
        {"three objects within a thousandth",
         "lonlat",
         {Object("ground", 7.1234, 46.8391), Object("decal", 7.1240, 46.8395), Object("object", 7.1228, 46.8387)},
         "e00712n4683_field/"},
        // A grid object in a degrees place is read as grid: 3641 units east
        // of the grid's middle on its equator.
        {"grid object", "lonlat", {Object("ground", 65536.0 + 3641.0, 65536.0, "web_mercator")}, "e01000n0000_field/"},
        {"grid place, degrees object",
         "web_mercator",
         {Object("ground", 7.1234, 46.8391, "lonlat")},
         "e00712n4683_field/"},
        // No objects: no centroid; the place is named like an airport.
        {"no objects", "lonlat", {}, "field/"},
    };
    // A new fixture per row keeps one row's output folder from being seen by the next.
    for (const row& r : rows) {
        fixture f("poiplace_prefix");
        fs::create_directories(f.In("field"));
        // An empty ICAO code marks the place as no airport, so its folder gets the location
        // prefix.
        SavePlace(f.In("field/field.tsc"), Place(r.place_system, "", r.objects));
        qzpoi_place_export result;
        ASSERT_TRUE(f.Export("field/", result)) << r.name;
        // Three objects averaging (21.3702 / 3, 140.5173 / 3) = (7.1234, 46.8391) keep the
        // one-object prefix, so the centroid is the plain mean of the positions.
        EXPECT_EQ(Str(result.out_folder), f.root + "/out/" + r.expected) << r.name;
        EXPECT_TRUE(fs::is_directory(f.root + "/out/" + r.expected)) << r.name;
        EXPECT_EQ(Str(result.place_path), f.In("field/field.tsc")) << r.name;
    }
    // The sign alone picks the hemisphere: -0.004 is 0.4 hundredths, cut to 0, yet still gives
    // "w". 179.999 gives 17999.9, cut to 17999.
    EXPECT_EQ(Str(qzpath(LocationPrefix(-0.004, 0.5))), "w00000n0050_");
    EXPECT_EQ(Str(qzpath(LocationPrefix(179.999, -89.999))), "e17999s8999_");
}

// A definition directly in the input folder has an empty subfolder name, so the output folder is
// the bare prefix with its trailing underscore.
TEST(ExportPlaces, APlaceInTheInputFolderItselfGetsAFolderOfItsOwn)
{
    fixture f("poiplace_root");
    SavePlace(f.In("field.tsc"), Place("lonlat", "", {Object("ground", 7.1234, 46.8391)}));
    qzpoi_place_export result;
    ASSERT_TRUE(f.Export("", result));
    EXPECT_EQ(Str(result.out_folder), f.root + "/out/e00712n4683_/");
    EXPECT_TRUE(fs::is_directory(f.root + "/out/e00712n4683_"));
}

// Airports get an output folder named after their subfolder with no prefix, and only codes in
// airports_filter are exported.
TEST(ExportPlaces, AirportsKeepAnEmptyPrefixAndPassTheFilterByTheirCode)
{
    fixture f("poiplace_airports");
    fs::create_directories(f.In("zh"));
    fs::create_directories(f.In("gg"));
    // An airport's coordinate system is not looked at.
    SavePlace(f.In("zh/lszh.tsc"), Place("swiss", "LSZH", {Object("ground", 683000, 248000)}));
    SavePlace(f.In("gg/lsgg.tsc"), Place("swiss", "LSGG", {}));
    // The filter entry is lower case while the code is "LSZH", and the match still succeeds, so
    // case is not compared.
    f.pair.airports_filter.Push(qzstring8u("lszh"));

    qzpoi_place_export zh;
    ASSERT_TRUE(f.Export("zh/", zh));
    EXPECT_EQ(Str(zh.out_folder), f.root + "/out/zh/");

    qzpoi_place_export gg;
    // A skipped airport returns false, writes the quoted log line with its identifier and creates
    // no output folder.
    EXPECT_FALSE(f.Export("gg/", gg));
    EXPECT_NE(f.Log().find("skipping place '" + f.In("gg/lsgg.tsc") + "' due to airports filter. identifier='LSGG'\n"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(f.root + "/out/gg"));

    // Lengths must agree too.
    f.pair.airports_filter[0] = qzstring8u("lszhx");
    qzpoi_place_export again;
    EXPECT_FALSE(f.Export("zh/", again));
}

// Every definition in the folder is read into the same place, later files overwriting only the
// fields they set. The filter is judged on the finished place, not per file.
TEST(ExportPlaces, SeveralDefinitionsLoadIntoOnePlaceAndTheLastVerdictCounts)
{
    fixture f("poiplace_two");
    // a.tsc is an airport the filter skips; b.tsc renames it to one it keeps.
    SavePlace(f.In("a.tsc"), Place("lonlat", "LSGG", {Object("object_binary_alpha", 1, 2)}));
    // A hand-written text definition that sets only the icao field, so the objects from a.tsc stay
    // in the place.
    Touch(f.In("b.tsc"), "<[file][][]\n<[qzsimulator_scenery_place][][]\n<[string8u][icao][LSZH]>\n>\n>\n");
    f.pair.airports_filter.Push(qzstring8u("LSZH"));
    qzpoi_place_export result;
    ASSERT_TRUE(f.Export("", result));
    // place_path names the later definition, and the ICAO check uses that file's code.
    EXPECT_EQ(Str(result.place_path), f.In("b.tsc"));
    EXPECT_EQ(result.place.icao, "LSZH");
    ASSERT_EQ(result.place.objects.Count(), 1u);
    // The legacy type rename is applied to objects loaded from earlier files as well.
    EXPECT_EQ(result.place.objects[0].type, "object_transparent_banc");
}

// The old type names are mapped one to one, and only an exact, case-sensitive match of the whole
// name is replaced. The upper-case and suffixed names pass through untouched.
TEST(ExportPlaces, LegacyObjectTypesAreReplacedExactly)
{
    fixture f("poiplace_legacy");
    SavePlace(f.In("p.tsc"),
              Place("lonlat", "LSZH",
                    {Object("object_binary_alpha_cull", 0, 0), Object("object_transparent_ba_cull", 0, 0),
                     Object("object_binary_alpha", 0, 0), Object("object_transparent_ba_nocull", 0, 0),
                     Object("OBJECT_BINARY_ALPHA", 0, 0), Object("object_binary_alpha_x", 0, 0)}));
    qzpoi_place_export result;
    ASSERT_TRUE(f.Export("", result));
    const char* expected[] = {"object_transparent_bac",  "object_transparent_bac", "object_transparent_banc",
                              "object_transparent_banc", "OBJECT_BINARY_ALPHA",    "object_binary_alpha_x"};
    // The count check shows that no object is dropped or added while the types are rewritten.
    ASSERT_EQ(result.place.objects.Count(), 6u);
    for (uint64_t i = 0; i < 6; ++i)
        EXPECT_EQ(std::string(result.place.objects[i].type.View()), expected[i]) << i;
}

TEST(ExportPlaces, FoldersThatCannotBeExported)
{
    {
        // No definition: the place stays as constructed, with no coordinate
        // system; the line is not counted.
        fixture f("poiplace_none");
        // Only a non-definition file: the folder fails without a place path and without bumping
        // the error counter, but a line quoting an empty name is still logged.
        Touch(f.In("a.png"));
        const uint32_t before = converter_counters.errors.load();
        qzpoi_place_export result;
        EXPECT_FALSE(f.Export("", result));
        EXPECT_TRUE(result.place_path.IsEmpty());
        EXPECT_EQ(converter_counters.errors.load(), before);
        EXPECT_NE(f.Log().find("(no valid coordinate system specified for '')\n"), std::string::npos);
    }
    {
        fixture f("poiplace_broken");
        // A definition that does not parse fails the export and counts one error.
        Touch(f.In("p.tsc"), "not a place");
        const uint32_t before = converter_counters.errors.load();
        qzpoi_place_export result;
        EXPECT_FALSE(f.Export("", result));
        EXPECT_EQ(converter_counters.errors.load(), before + 1);
        EXPECT_NE(f.Log().find("(error loading scenery definition file '" + f.In("p.tsc") + "'. errors="),
                  std::string::npos);
    }
    {
        // Positions that give no centroid: no NaN becomes a folder name.
        const double inf = std::numeric_limits<double>::infinity();
        // Each case must fail with one counted error before any output folder is made, so the
        // position check runs ahead of folder creation.
        const std::vector<std::vector<qzsimulator_scenery_object>> cases = {
            {Object("ground", std::nan(""), 46.8)},
            {Object("ground", inf, 46.8)},
            // Each point is finite; their sum is not.
            {Object("ground", 0, 0, "", 1e308), Object("ground", 0, 0, "", 1e308)},
        };
        for (const auto& objects : cases) {
            fixture f("poiplace_nan");
            SavePlace(f.In("p.tsc"), Place("lonlat", "", objects));
            const uint32_t before = converter_counters.errors.load();
            qzpoi_place_export result;
            EXPECT_FALSE(f.Export("", result));
            EXPECT_EQ(converter_counters.errors.load(), before + 1);
            EXPECT_NE(f.Log().find("(no valid position for place '" + f.In("p.tsc") + "'. errors="), std::string::npos);
            EXPECT_FALSE(fs::exists(f.root + "/out"));
        }
    }
    {
        // An output folder that is the input folder, spelt otherwise: the
        // author's definitions and geometry stay.
        fixture f("poiplace_self");
        SavePlace(f.In("lszh.tsc"), Place("swiss", "LSZH", {}));
        Touch(f.In("lszh.qzb"));
        // "./in//" below root names the input folder again; the check has to see through the "."
        // and the doubled slash, and it refuses the export before anything in the folder is
        // deleted.
        f.pair.output_folder = qzstring("./in//");
        const uint32_t before = converter_counters.errors.load();
        qzpoi_place_export result;
        EXPECT_FALSE(f.Export("", result));
        EXPECT_EQ(converter_counters.errors.load(), before + 1);
        EXPECT_NE(f.Log().find("(output folder of poi folder '" + f.In() + "' is its input folder. errors="),
                  std::string::npos);
        // Both the definition and the geometry file must survive, which shows that invalidation
        // did not run on the input folder.
        EXPECT_TRUE(fs::exists(f.In("lszh.tsc")));
        EXPECT_TRUE(fs::exists(f.In("lszh.qzb")));
    }
}

TEST(ExportPlaces, GeneratedPlaceFilesAreDeletedOnEveryRun)
{
    fixture f("poiplace_invalidate");
    SavePlace(f.In("lszh.tsc"), Place("swiss", "LSZH", {}));
    Touch(f.In("a.wav"));
    fs::create_directories(f.root + "/out");
    // The names mix generated-file extensions, in both cases, with others that should be left
    // alone in out/.
    for (const char* name : {"old.tsc", "lszh.qzb", "PART.QZB", "old.tll", "a.ttx", "a.tsb", "lszh.tsl"})
        Touch(f.root + "/out/" + name);
    qzpoi_place_export result;
    ASSERT_TRUE(f.Export("", result));
    // The definition and the sound have no generated file of their own
    // name, so they always count as newer.
    for (const char* gone : {"old.tsc", "lszh.qzb", "PART.QZB", "old.tll"})
        EXPECT_FALSE(fs::exists(f.root + "/out/" + gone)) << gone;
    // These extensions are not treated as generated place files and stay in out/.
    for (const char* kept : {"a.ttx", "a.tsb", "lszh.tsl"})
        EXPECT_TRUE(fs::exists(f.root + "/out/" + kept)) << kept;
}

// An output folder that cannot be listed keeps what an earlier export left
// in it: a counted line names it with the system's reason.
TEST(ExportPlaces, AnOutputFolderThatCannotBeListedIsCounted)
{
    fixture f("poiplace_nolist");
    SavePlace(f.In("lszh.tsc"), Place("swiss", "LSZH", {}));
    fs::create_directories(f.root + "/out");
    Touch(f.root + "/out/old.tsc");
    const uint32_t before = converter_counters.errors.load();
    // Forces every listing of root/out to fail with EMFILE; EXPECT rather than ASSERT on the
    // export lets the reset on the next lines always run, so later listings are not affected.
    qzplatform::FailListingsForTest(f.root + "/out", EMFILE);
    qzpoi_place_export result;
    // A failed listing does not fail the export; it only counts an error and leaves the old files
    // in place.
    EXPECT_TRUE(f.Export("", result));
    qzplatform::FailListingsForTest("", 0);
    EXPECT_TRUE(fs::exists(f.root + "/out/old.tsc"));
    EXPECT_EQ(converter_counters.errors.load(), before + 1);
    // The line carries the folder with its trailing slash, the system's text for the error code
    // and the error count after the increment.
    EXPECT_NE(f.Log().find("(cannot list folder '" + f.root +
                           "/out/': too many open files. errors=" + std::to_string(before + 1) + ")\n"),
              std::string::npos)
        << f.Log();
}

TEST(ExportPlaces, AFileThatCannotBeDeletedIsCounted)
{
    // A name that makes the path longer than the file layer hands over is
    // listed but cannot be deleted.
    fixture f("poiplace_nodelete");
    SavePlace(f.In("lszh.tsc"), Place("swiss", "LSZH", {}));
    std::string deep = "out/";
    // Appends 21-character segments until the folder path passes about 900 characters; with the
    // 204-character name below, the file's full path goes well past that length.
    while (deep.size() + f.root.size() < 900)
        deep += "level_of_some_length/";
    f.pair.output_folder = qzstring(deep.c_str());
    fs::create_directories(f.root + "/" + deep);
    const std::string long_name = std::string(200, 'q') + ".qzb";
    Touch(f.root + "/" + deep + long_name);
    const uint32_t before = converter_counters.errors.load();
    qzpoi_place_export result;
    // A file that cannot be deleted still lets the export succeed, with exactly one counted error.
    ASSERT_TRUE(f.Export("", result));
    EXPECT_EQ(converter_counters.errors.load(), before + 1);
    // (The log cuts the line before the name ends.)
    EXPECT_NE(f.Log().find("(cannot delete file '" + f.root + "/out/level_of_some_length/"), std::string::npos);
}

}  // namespace
