// The outputs of a "poi" folder: cultivation file, merged place geometry,
// scenery list and bundle, and each way one of them can fail without losing
// the others.
#include "converter/qzpoi_outputs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "geometry/qzxgl_file.h"
#include "platform/qzplatform_fs.h"
#include "property/qz2file.h"
#include "property/qzsysfile_bundle.h"
#include "tests/converter/converter_run.h"
#include "tests/geometry/geometry_support.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"

namespace fs = std::filesystem;
using qzgeotest::Str;

namespace {

constexpr const char* kFolderName = "e00712n4683_field";

class PoiOutputs : public ::testing::Test {
 protected:
    void SetUp() override
    {
        dir_ = qztest::MakeTempDir("poi_outputs") + "/";
        log_ = qztest::UseFreshLogFile("poi_outputs_log");
        out_ = dir_ + "out/" + kFolderName + "/";
        fs::create_directories(out_);
        inputs_.output_folder = qzpath(out_.c_str());
        inputs_.place_path = qzpath((dir_ + "in/field/field.tsc").c_str());
        inputs_.place = &place_;
        inputs_.cultivation_record = &cultivation_;
        place_.coordinate_system = qzstring8u("lonlat");
        place_.sname = qzstring("field");
    }
    void TearDown() override { fs::remove_all(dir_); }

    void AddObject(const char* type, const char* geometry)
    {
        qzsimulator_scenery_object& object = place_.objects.Emplace();
        object.type = qzstring8u(type);
        object.geometry = qzstring8u(geometry);
        object.tag = qzstring8u("t");
        object.position = qzvector3d(7.1234, 46.8391, 400);
    }
    // The ground/decal/object place of the folder "field".
    void AddFieldObjects()
    {
        AddObject("ground", "field_rwy");
        AddObject("decal", "field_decal");
        AddObject("object", "field_obj");
    }
    // A part geometry file: one geometry and one virtual geometry named
    // after the part.
    void WritePart(const std::string& name) const
    {
        qzxglscene scene;
        qzxglgeometry* geometry = qzgeotest::AddGeometry(scene, 0, name.c_str());
        geometry->tag = qzstring8u("old");
        geometry->patch_list.Push(qzgeotest::TrianglePatch());
        qzxglgeometry_virtual& marker = scene.virtual_geometry_list.Emplace();
        marker.name = qzstring8u(("v_" + name).c_str());
        ASSERT_TRUE(SaveGeometryFile(qzpath((out_ + name + ".qzb").c_str()), scene, 1, false));
    }
    void WriteParts() const
    {
        for (const char* part : {"field_rwy", "field_decal", "field_obj"})
            WritePart(part);
    }
    void AddLight()
    {
        light& l = cultivation_.light_list.Emplace();
        l.position = qzvector3d(7.1234, 46.8391, 401);
        l.intensity = 3;
    }

    int32_t Run() { return WritePoiOutputs(context_.context, inputs_); }
    bool Exists(const std::string& rel) const { return fs::exists(out_ + rel); }
    std::string Errors() const { return qzgeotest::ErrorLines(log_); }
    std::string Log() const { return qztest::ReadText(log_); }

    // Open to the setups of the failure table.
 public:
    std::string dir_, log_, out_;
    qzsimulator_scenery_place place_;
    cultivation cultivation_;
    qzpoi_outputs_inputs inputs_;
    qzgeotest::test_context context_;
};

template <typename T>
bool LoadRecord(const std::string& path, T& record)
{
    qz2file file;
    return file.LoadFile(qzpath(path.c_str()), {&T::GetTypeDescriptor(), &record}, qzstring8u());
}

// The scenery list the merged field place gives, as its text form: the
// geometry is the place's, the objects keep their places but lose their
// geometry names, the "object" is tagged "0000" and the cultivation is the
// place's own file.
constexpr const char* kMergedFieldList = R"(<[file][][]
    <[qzsimulator_scenery_place_simple][][]
        <[string8][name][field]>
        <[string8u][coordinate_system][lonlat]>
        <[bool][autoheight][true]>
        <[string8u][geometry][field]>
        <[string8u][cultivation][field]>
        <[list_qzsimulator_scenery_object][objects][]
            <[qzsimulator_scenery_object][element][0]
                <[string8u][type][ground]>
                <[string8u][tag][t]>
                <[string8u][geometry][]>
                <[vector3_float64][position][7.1234 46.8391 400]>
                <[string8u][coordinate_system][]>
                <[int32][autoheight_override][-1]>
            >
            <[qzsimulator_scenery_object][element][1]
                <[string8u][type][decal]>
                <[string8u][tag][t]>
                <[string8u][geometry][]>
                <[vector3_float64][position][7.1234 46.8391 400]>
                <[string8u][coordinate_system][]>
                <[int32][autoheight_override][-1]>
            >
            <[qzsimulator_scenery_object][element][2]
                <[string8u][type][object]>
                <[string8u][tag][0000]>
                <[string8u][geometry][]>
                <[vector3_float64][position][7.1234 46.8391 400]>
                <[string8u][coordinate_system][]>
                <[int32][autoheight_override][-1]>
            >
        >
        <[list_qzsimulator_scenery_object_animated][objects_animated][]
        >
    >
>
)";

TEST_F(PoiOutputs, MergesTheFieldPlaceAndBundlesEveryFile)
{
    AddFieldObjects();
    WriteParts();
    AddLight();
    // What the geometry conversions left beside the parts stays and is bundled.
    qztest::WriteFileText(out_ + "field_rwy.qzb.txt", "text copy of the ground");
    qztest::WriteFileText(out_ + "wall.ttx", std::string(5000, 'w'));
    qztest::WriteFileText(out_ + "empty.tsb", "");
    fs::create_directories(out_ + "sub");
    qztest::WriteFileText(out_ + "sub/below.txt", "not bundled");
    inputs_.write_text_format = true;
    inputs_.bundle_folder = qzstring((dir_ + "bundles/").c_str());

    ASSERT_EQ(Run(), kPoiOutputsWritten);
    EXPECT_EQ(context_.Errors(), 0u) << Errors();

    for (const char* gone : {"field_rwy.qzb", "field_decal.qzb", "field_obj.qzb"})
        EXPECT_FALSE(Exists(gone)) << gone;
    for (const char* written : {"field.qzb", "field.toc", "field.toc.txt", "field.tsl", "field.tsl.txt"})
        EXPECT_TRUE(Exists(written)) << written;

    // The merged scene: the parts in order rwy, decal, obj, every geometry
    // and placement tagged with its part's tag.
    qzxglscene merged;
    ASSERT_EQ(LoadGeometryFile(context_.context, qzpath((out_ + "field.qzb").c_str()), merged), kGeometryLoaded);
    ASSERT_EQ(merged.geometry_list.Count(), 3u);
    ASSERT_EQ(merged.virtual_geometry_list.Count(), 3u);
    const char* names[3] = {"field_rwy", "field_decal", "field_obj"};
    const char* tags[3] = {"type_ground_with_runway", "type_decal", "type_object_solid 0000"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Str(merged.geometry_list[i]->name), names[i]);
        EXPECT_EQ(Str(merged.geometry_list[i]->tag), tags[i]);
        EXPECT_EQ(Str(merged.virtual_geometry_list[i].name), std::string("v_") + names[i]);
        EXPECT_EQ(Str(merged.virtual_geometry_list[i].tag), tags[i]);
    }

    // The place names its cultivation file and the merged geometry.
    ASSERT_EQ(place_.cultivation_files.Count(), 1u);
    const qzsimulator_scenery_cultivation& entry = place_.cultivation_files[0];
    EXPECT_TRUE(entry.filename == qzstring("field"));
    EXPECT_TRUE(entry.building_textures_folder.IsEmpty());
    EXPECT_FALSE(entry.auto_height);
    EXPECT_FALSE(entry.use_height_offset);
    EXPECT_EQ(Str(place_.geometry), "field");

    qzsimulator_scenery_place_simple list;
    ASSERT_TRUE(LoadRecord(out_ + "field.tsl", list));
    EXPECT_EQ(qzgeotest::TextOf(list), kMergedFieldList);
    cultivation back;
    ASSERT_TRUE(LoadRecord(out_ + "field.toc", back));
    ASSERT_EQ(back.light_list.Count(), 1u);
    EXPECT_EQ(back.light_list[0].intensity, 3.0f);

    // The bundle holds every file of the folder with a byte, sorted, each
    // byte for byte as on disk.
    const std::string bundle_path = dir_ + "bundles/" + kFolderName + ".tbf";
    qzsysfile_bundle bundle;
    ASSERT_TRUE(LoadRecord(bundle_path, bundle));
    const std::vector<std::string> expected = {"field.qzb",     "field.toc",         "field.toc.txt", "field.tsl",
                                               "field.tsl.txt", "field_rwy.qzb.txt", "wall.ttx"};
    ASSERT_EQ(bundle.files.Count(), expected.size());
    for (uint64_t i = 0; i < bundle.files.Count(); ++i) {
        const qzsysfile_bundle_file& file = bundle.files[i];
        EXPECT_EQ(Str(file.filename), expected[i]);
        EXPECT_TRUE(file.folder.IsEmpty());
        std::vector<uint8_t> disk;
        ASSERT_TRUE(qztest::ReadBytes(out_ + expected[i], disk));
        EXPECT_EQ(std::vector<uint8_t>(file.data.begin(), file.data.end()), disk) << expected[i];
    }

    const std::string log = qztest::MaskTimes(Log());
    EXPECT_NE(log.find("  writing scenery tsl file '" + out_ + "field.tsl'\n"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("poi '") + kFolderName + "':  file_bundle='" + bundle_path + "'  files=7\n"),
              std::string::npos)
        << log;
}

// Only the simple shape with all three parts on disk is merged; anything
// else leaves the parts and the place's geometry names as they were.
TEST_F(PoiOutputs, MergesOnlyOneGroundWithAllThreeParts)
{
    struct row {
        const char* name;
        std::vector<const char*> types;  // object types, in order
        std::vector<const char*> parts;  // part files written
        bool empty_object_part;          // "field_obj.qzb" has no byte
        bool merged;
    };
    const row rows[] = {
        {"ground, decal and object", {"ground", "decal", "object"}, {"rwy", "decal", "obj"}, false, true},
        {"one ground alone", {"ground"}, {"rwy", "decal", "obj"}, false, true},
        {"ground with other types", {"ground", "tree", "building"}, {"rwy", "decal", "obj"}, false, true},
        {"two grounds", {"ground", "ground", "object"}, {"rwy", "decal", "obj"}, false, false},
        {"two decals", {"ground", "decal", "decal"}, {"rwy", "decal", "obj"}, false, false},
        {"two objects", {"ground", "object", "object"}, {"rwy", "decal", "obj"}, false, false},
        {"no ground", {"decal", "object"}, {"rwy", "decal", "obj"}, false, false},
        {"one ground alone, its part only", {"ground"}, {"rwy"}, false, false},
        {"one ground, decal part missing", {"ground", "object"}, {"rwy", "obj"}, false, false},
        {"object part empty", {"ground", "decal", "object"}, {"rwy", "decal", "obj"}, true, false},
        {"types compared exactly", {"Ground", "decal", "object"}, {"rwy", "decal", "obj"}, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(out_);
        fs::create_directories(out_);
        place_ = qzsimulator_scenery_place();
        for (const char* type : r.types)
            AddObject(type, (std::string("g_") + type).c_str());
        for (const char* part : r.parts)
            WritePart(std::string("field_") + part);
        if (r.empty_object_part)
            qztest::WriteFileText(out_ + "field_obj.qzb", "");

        ASSERT_EQ(Run(), kPoiOutputsWritten);
        EXPECT_EQ(Exists("field.qzb"), r.merged);
        for (const char* part : r.parts)
            EXPECT_EQ(Exists(std::string("field_") + part + ".qzb"), !r.merged) << part;
        EXPECT_EQ(Str(place_.geometry), r.merged ? "field" : "");
        for (uint64_t i = 0; i < place_.objects.Count(); ++i)
            EXPECT_EQ(Str(place_.objects[i].geometry).empty(), r.merged) << i;
    }
    EXPECT_EQ(context_.Errors(), 0u) << Errors();
}

// A place claims its merged name before the conversions only when its own
// files are sources of all three parts, as the driver names their outputs:
// otherwise the merge does not run, and a geometry file of the place's name
// writes that file.
TEST_F(PoiOutputs, ThePlaceClaimsItsMergedNameOnlyWithSourcesOfAllThreeParts)
{
    struct row {
        const char* name;
        std::vector<const char*> types;    // object types, in order
        std::vector<const char*> sources;  // the folder's file names
        bool claimed;
    };
    const row rows[] = {
        {"exchange files of the parts",
         {"ground", "decal", "object"},
         {"field.tsc", "field_decal.tgi", "field_obj.tgi", "field_rwy.tgi"},
         true},
        {"other geometry kinds, in other cases",
         {"ground"},
         {"FIELD_RWY.TGB", "Field_Decal.tgc", "field_obj.QZB"},
         true},
        {"a part missing", {"ground", "decal", "object"}, {"field.tgi", "field_obj.tgi", "field_rwy.tgi"}, false},
        {"an image of a part's name", {"ground"}, {"field_decal.tgi", "field_obj.tgi", "field_rwy.png"}, false},
        {"the place's own name only", {"ground"}, {"field.tgi"}, false},
        {"parts of another name", {"ground"}, {"fields_decal.tgi", "fields_obj.tgi", "fields_rwy.tgi"}, false},
        {"no merge shape", {"ground", "ground"}, {"field_decal.tgi", "field_obj.tgi", "field_rwy.tgi"}, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        place_ = qzsimulator_scenery_place();
        for (const char* type : r.types)
            AddObject(type, "g");
        vecn<qzpath> sources;
        for (const char* source : r.sources)
            sources.Push(qzpath(source));
        const vecn<qzpath> files = PoiOutputFiles(inputs_.output_folder, inputs_.place_path, place_, sources, false);
        bool claimed = false;
        for (const qzpath& file : files)
            claimed = claimed || file == qzpath((out_ + "field.qzb").c_str());
        EXPECT_EQ(claimed, r.claimed);
        EXPECT_EQ(files.Count(), r.claimed ? 3u : 2u);
    }
}

TEST_F(PoiOutputs, NoCultivationWritesNoCultivationFile)
{
    AddFieldObjects();
    inputs_.write_text_format = true;
    ASSERT_EQ(Run(), kPoiOutputsWritten);
    EXPECT_FALSE(Exists("field.toc"));
    EXPECT_FALSE(Exists("field.toc.txt"));
    EXPECT_EQ(place_.cultivation_files.Count(), 0u);
    qzsimulator_scenery_place_simple list;
    ASSERT_TRUE(LoadRecord(out_ + "field.tsl", list));
    EXPECT_TRUE(list.cultivation.IsEmpty());
    EXPECT_EQ(Str(list.geometry), "");
    EXPECT_EQ(context_.Errors(), 0u);
}

// The bundle is named after the output folder's last name: an output folder
// without a '/' before it has none. A bundle folder that cannot be made
// writes no bundle and is no failure of the folder.
TEST_F(PoiOutputs, BundleNeedsANamedOutputFolderAndABundleFolder)
{
    const fs::path previous = fs::current_path();
    fs::current_path(dir_);
    inputs_.output_folder = qzpath("field/");
    fs::create_directories(dir_ + "field");
    inputs_.bundle_folder = qzstring((dir_ + "bundles/").c_str());
    EXPECT_EQ(Run(), kPoiOutputsInvalidFolder);
    fs::current_path(previous);
    EXPECT_EQ(Errors(), "(poi 'field.tsc' has invalid out folder)\n");
    EXPECT_EQ(context_.Errors(), 0u);
    EXPECT_TRUE(fs::exists(dir_ + "field/field.tsl"));
    EXPECT_TRUE(fs::is_empty(dir_ + "bundles"));

    // A file where the bundle folder should be.
    qztest::WriteFileText(dir_ + "blocker", "x");
    inputs_.output_folder = qzpath(out_.c_str());
    inputs_.bundle_folder = qzstring((dir_ + "blocker/bundles/").c_str());
    EXPECT_EQ(Run(), kPoiOutputsWritten);
    EXPECT_EQ(context_.Errors(), 0u);
    EXPECT_EQ(Log().find("file_bundle="), std::string::npos);
}

// A bundle of what could be listed would look whole: an output folder that
// cannot be listed writes no bundle, with a counted line naming it and the
// system's reason, and the place's other outputs are written.
TEST_F(PoiOutputs, AFolderThatCannotBeListedIsNotBundled)
{
    inputs_.bundle_folder = qzstring((dir_ + "bundles/").c_str());
    qzplatform::FailListingsForTest(out_, EMFILE);
    EXPECT_EQ(Run(), kPoiOutputsWritten);
    qzplatform::FailListingsForTest("", 0);
    EXPECT_EQ(Errors(), "(cannot list folder '" + out_ + "': too many open files. errors=1)\n");
    EXPECT_EQ(context_.Errors(), 1u);
    EXPECT_FALSE(fs::exists(dir_ + "bundles/" + kFolderName + ".tbf"));
    EXPECT_TRUE(Exists("field.tsl"));
}

// Every output that cannot be written, read or deleted costs one counted
// line naming it, and the other outputs are still written.
TEST_F(PoiOutputs, EachFailureIsCountedAndTheRestWritten)
{
    struct row {
        const char* name;
        std::function<void(PoiOutputs&)> setup;
        std::string errors;  // the error lines, with "<out>" for the output folder
        uint32_t counted;
        bool merged;
    };
    const auto folder_at = [](const char* rel) {
        return [rel](PoiOutputs& t) { fs::create_directories(t.out_ + rel); };
    };
    const row rows[] = {
        {"cultivation file", folder_at("field.toc"), "(cannot write file '<out>field.toc': is a directory. errors=1)\n",
         1, true},
        {"its text copy", folder_at("field.toc.txt"),
         "(cannot write file '<out>field.toc.txt': is a directory. errors=1)\n", 1, true},
        {"scenery list", folder_at("field.tsl"), "(cannot write file '<out>field.tsl': is a directory. errors=1)\n", 1,
         true},
        {"its text copy", folder_at("field.tsl.txt"),
         "(cannot write file '<out>field.tsl.txt': is a directory. errors=1)\n", 1, true},
        {"merged geometry", folder_at("field.qzb"),
         "(cannot write file '<out>field.qzb': is a directory. errors=1)\n"
         "(cannot merge place geometry '<out>field.qzb'. errors=2)\n",
         2, false},
        {"bundle", [](PoiOutputs& t) { fs::create_directories(t.dir_ + "bundles/" + kFolderName + ".tbf"); },
         "(cannot write file '<dir>bundles/e00712n4683_field.tbf': is a directory. errors=1)\n", 1, true},
        {"part that does not load",
         [](PoiOutputs& t) { qztest::WriteFileText(t.out_ + "field_decal.qzb", "not a geometry file"); },
         "(error loading geometry '<out>field_decal.qzb')\n"
         "(cannot merge place geometry '<out>field.qzb'. errors=1)\n",
         1, false},
        {"dangling link", [](PoiOutputs& t) { fs::create_symlink(t.dir_ + "nowhere.qzb", t.out_ + "dangling.qzb"); },
         "(cannot read file '<out>dangling.qzb'. errors=1)\n", 1, true},
        {"part that cannot be deleted",
         [](PoiOutputs& t) {
             t.inputs_.delete_file = [](const qzpath& path) {
                 return path.Find("field_decal.qzb") < 0 && qzsysfile::DeleteFile(path);
             };
         },
         "(cannot delete file '<out>field_decal.qzb'. errors=1)\n", 1, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(dir_);
        fs::create_directories(out_);
        log_ = qztest::UseFreshLogFile("poi_outputs_log");
        context_.counters.errors = 0;
        place_ = qzsimulator_scenery_place();
        cultivation_ = cultivation();
        inputs_.delete_file = qzsysfile::DeleteFile;
        inputs_.write_text_format = true;
        inputs_.bundle_folder = qzstring((dir_ + "bundles/").c_str());
        AddFieldObjects();
        AddLight();
        WriteParts();
        r.setup(*this);

        ASSERT_EQ(Run(), kPoiOutputsWritten);
        std::string expected = r.errors;
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"<out>", out_}, {"<dir>", dir_}}) {
            for (size_t at = expected.find(key); at != std::string::npos; at = expected.find(key))
                expected.replace(at, key.size(), value);
        }
        EXPECT_EQ(Errors(), expected);
        EXPECT_EQ(context_.Errors(), r.counted);

        // A merge that failed leaves the parts and the place as they were.
        EXPECT_EQ(Str(place_.geometry), r.merged ? "field" : "");
        EXPECT_EQ(Str(place_.objects[2].geometry), r.merged ? "" : "field_obj");
        EXPECT_EQ(Exists("field_rwy.qzb"), !r.merged);
        EXPECT_EQ(Exists("field_decal.qzb"), !r.merged || std::string(r.name) == "part that cannot be deleted");
        // What did not fail is written.
        for (const char* rel : {"field.toc", "field.toc.txt", "field.tsl", "field.tsl.txt"}) {
            if (std::string(r.errors).find(std::string("<out>") + rel + "'") == std::string::npos) {
                EXPECT_TRUE(fs::is_regular_file(out_ + rel)) << rel;
            }
        }
        const bool bundle_written = std::string(r.name) != "bundle";
        EXPECT_EQ(fs::is_regular_file(dir_ + "bundles/" + kFolderName + ".tbf"), bundle_written);
        EXPECT_EQ(Log().find("file_bundle=") != std::string::npos, bundle_written);
    }
}

}  // namespace
