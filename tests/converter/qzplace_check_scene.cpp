// The check scene of a "poi" folder file: every object (".tgi", else
// ".tgb") and animated object (".tgi" only) of the place merged together,
// the two messages of a place geometry that does not load, the airport
// renames the check scene gets before its textures are checked, that it
// keeps materials alone, and that a folder's files find and load each
// geometry once, whatever the number of objects naming it.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "converter/qzconverter_state.h"
#include "converter/qzplace_geometry.h"
#include "converter/qzpoi_folder.h"
#include "geometry/qzxgl_file.h"
#include "tests/converter/converter_run.h"
#include "tests/converter/geometry_road_fixture.h"
#include "tests/converter/poi_fixture.h"
#include "tests/property/support.h"
#include "tests/support/conversion_context.h"
#include "tests/support/runtime_logfile.h"

namespace {

namespace fs = std::filesystem;

// A material `material` whose diffuse slots draw `textures`.
void AddMaterialDrawing(qzxglscene_impexp& scene, const char* material, const std::vector<const char*>& textures)
{
    qzroadtest::AddMaterial(scene, material, "lit");
    for (const char* texture : textures) {
        qz_qztexture_index_pair_impexp& slot =
            scene.material_list[scene.material_list.Count() - 1]->texture_list.Emplace();
        slot.channel = qzstring("diffuse");
        slot.name = qzstring(texture);
    }
}

// An exchange file of one textured geometry whose only material is
// `material`, drawing `textures`.
bool WriteExchange(const std::string& path, const char* geometry, const char* material,
                   const std::vector<const char*>& textures)
{
    qzxglscene_impexp scene;
    AddMaterialDrawing(scene, material, textures);
    qzroadtest::AddGeometry(scene, geometry, 1).patch_list.Push(qzroadtest::GridPatch(2, 0, false));
    return qzroadtest::SaveExchangeFile(path, scene);
}

// A node document ".tgb" whose material draws `texture` (an image file name).
void WriteNodeDocument(const std::string& path, const char* geometry, const char* texture)
{
    using namespace qznodetest;
    Node root = qzroadtest::NodeDocument(geometry);
    root.children.back().children.push_back(
        Group("texture", {qznodetest::Str("channel", "diffuse"), qznodetest::Str("name", texture)}));
    qzroadtest::WriteBytes(path, ToBinary(root));
}

// The log's messages without the time, tag and indent before each line and
// without "ERROR:  ", so that blank lines (a message's second newline) show.
std::string Messages(const std::string& log)
{
    constexpr size_t kTextColumn = 38;
    std::string out;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find('\n', pos);
        end = end == std::string::npos ? log.size() : end + 1;
        std::string line = log.substr(pos, end - pos);
        line.erase(0, std::min(kTextColumn, line.size() - (line.back() == '\n' ? 1 : 0)));
        if (line.rfind("ERROR:  ", 0) == 0)
            line.erase(0, 8);
        out += line;
        pos = end;
    }
    return out;
}

// A "poi" folder of the place "airfield": the file converted is tower.tgi,
// the place's object "tower"; the folder has the images tower_wall.png and
// hall_paint.png.
struct poi_fixture {
    std::string dir;
    std::string in;
    vecn<qzstring8u> files;
    qz_config_folderpair pair;
    qzsimulator_scenery_place place;
    vecn<qzstring> not_used;
    qzplace_geometry_job job;

    explicit poi_fixture(const std::string& stem)
    {
        dir = qztest::MakeTempDir(stem);
        in = dir + "/in/";
        fs::create_directories(in);
        fs::create_directories(dir + "/out");
        EXPECT_TRUE(WriteExchange(in + "tower.tgi", "tower", "wall", {"tower_wall"}));
        for (const char* image : {"tower_wall.png", "hall_paint.png"}) {
            qztest::WriteFileText(in + image, "x");
            files.Push(qzstring8u(image));
        }
        files.Push(qzstring8u("tower.tgi"));
        place.sname = qzstring("airfield");
        qzsimulator_scenery_object& tower = place.objects.Emplace();
        tower.type = qzstring8u("object");
        tower.geometry = qzstring8u("tower");
        pair.input_folder = qzstring(in.c_str());
        job.source = qzpath((in + "tower.tgi").c_str());
        job.destination = qzpath((dir + "/out/tower.qzb").c_str());
        job.files = &files;
        job.pair = &pair;
        job.place = &place;
        job.continue_on_error = true;
        job.not_used = &not_used;
    }

    std::vector<std::string> NotUsed() const
    {
        std::vector<std::string> names;
        for (const qzstring& name : not_used)
            names.push_back(qzproptest::Narrow(name));
        return names;
    }
};

// The place's second geometry "hall" in the forms it may take. An object
// falls back to "hall.tgb" only when "hall.tgi" is not there; one that is
// there but cannot be read (a link to nothing or to itself) is the
// author's file and its failure, said why; an animated object never falls
// back. A geometry that does not load ends the call
// after its loader's own message: an object's message ends in a blank line,
// an animated object's in one newline.
TEST(PlaceCheckScene, ObjectsFallBackToTgbAnimatedObjectsDoNot)
{
    enum class hall_tgi { kExchange, kMissing, kBroken, kDangling, kSelfLink };
    const struct {
        const char* what;
        bool animated;
        hall_tgi tgi;
        bool tgb;
        const char* failed;  // the path the failure names; null: converted
        const char* reason;  // why it cannot be read, on a line before; null: no such line
    } cases[] = {
        {"object from its .tgi", false, hall_tgi::kExchange, true, nullptr, nullptr},
        {"object from its .tgb", false, hall_tgi::kMissing, true, nullptr, nullptr},
        {"object with neither", false, hall_tgi::kMissing, false, "hall.tgb", nullptr},
        {"object whose .tgi does not load", false, hall_tgi::kBroken, true, "hall.tgi", nullptr},
        {"object whose .tgi links to nothing", false, hall_tgi::kDangling, true, "hall.tgi",
         "no such file or directory"},
        {"object whose .tgi links to itself", false, hall_tgi::kSelfLink, true, "hall.tgi",
         "too many levels of symbolic links"},
        {"animated object from its .tgi", true, hall_tgi::kExchange, false, nullptr, nullptr},
        {"animated object with only a .tgb", true, hall_tgi::kMissing, true, "hall.tgi", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string log = qztest::UseFreshLogFile("place_check_scene_load");
        poi_fixture fixture("place_check_scene_load");
        if (c.animated)
            fixture.place.objects_animated.Emplace().geometry = qzstring8u("hall");
        else
            fixture.place.objects.Emplace().geometry = qzstring8u("hall");
        if (c.tgi == hall_tgi::kExchange) {
            ASSERT_TRUE(WriteExchange(fixture.in + "hall.tgi", "hall", "paint", {"hall_paint"}));
        }
        if (c.tgi == hall_tgi::kBroken)
            qztest::WriteFileText(fixture.in + "hall.tgi", "not a geometry");
        if (c.tgi == hall_tgi::kDangling)
            fs::create_symlink("nowhere.tgi", fixture.in + "hall.tgi");
        if (c.tgi == hall_tgi::kSelfLink)
            fs::create_symlink("hall.tgi", fixture.in + "hall.tgi");
        if (c.tgb)
            WriteNodeDocument(fixture.in + "hall.tgb", "hall", "Hall_Paint.png");

        qztest::counted_context counted;
        const bool converted = ConvertPlaceGeometryFile(counted.context, fixture.job);
        const std::string text = Messages(qztest::ReadText(log));
        if (c.failed == nullptr) {
            EXPECT_TRUE(converted);
            // hall_paint is drawn by the merged hall alone.
            EXPECT_EQ(fixture.NotUsed(), std::vector<std::string>{});
            EXPECT_EQ(text.find("is not used by any geometry"), std::string::npos) << text;
            EXPECT_EQ(text.find("is missing"), std::string::npos) << text;
            EXPECT_EQ(counted.counters.errors.load(), 0u) << text;
            EXPECT_EQ(counted.counters.geometries.load(), 1u);
            EXPECT_TRUE(fs::exists(fixture.dir + "/out/tower.qzb"));
            continue;
        }
        EXPECT_FALSE(converted);
        // The loader's own message, then the place's, which ends the log.
        const std::string path = fixture.in + c.failed;
        const std::string messages = "(loading '" + path + "' failed. errors=1)\n\n(unable to load geometry '" + path +
                                     "' that is given in tsc file 'airfield'. errors=2)\n" + (c.animated ? "" : "\n");
        ASSERT_GE(text.size(), messages.size()) << text;
        EXPECT_EQ(text.substr(text.size() - messages.size()), messages) << text;
        const std::string why = "(file '" + path + "' cannot be read: ";
        if (c.reason != nullptr)
            EXPECT_NE(text.find(why + c.reason + ")\n"), std::string::npos) << text;
        else
            EXPECT_EQ(text.find(why), std::string::npos) << text;
        EXPECT_EQ(counted.counters.errors.load(), 2u);
        EXPECT_EQ(counted.counters.geometries.load(), 0u);
        EXPECT_TRUE(fixture.not_used.IsEmpty());
        EXPECT_FALSE(fs::exists(fixture.dir + "/out/tower.qzb"));
    }
}

// The check scene's materials get the airport renames before the textures
// are checked: an "__airport__outside" material (any case) loses its slots,
// so the image it drew counts as unused and its missing texture goes
// unreported. Runway and apron materials keep their slots. An "xref" file's
// check scene gets no renames.
TEST(PlaceCheckScene, AirportRenamesComeBeforeTheTextureChecks)
{
    const struct {
        const char* material;
        bool xref;
        bool slots_cleared;
    } cases[] = {
        {"hall", false, false},
        {"Hall__Airport__Outside", false, true},
        {"grass__airport__outside_2", false, true},
        {"hall__airport__runway", false, false},
        {"hall__AIRPORT__apron", false, false},
        {"Hall__Airport__Outside", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.material) + (c.xref ? " (xref)" : ""));
        const std::string log = qztest::UseFreshLogFile("place_check_scene_airport");
        poi_fixture fixture("place_check_scene_airport");
        if (c.xref) {
            // The file itself is the check scene: it draws both images.
            ASSERT_TRUE(
                WriteExchange(fixture.in + "tower.tgi", "tower", c.material, {"tower_wall", "hall_paint", "gone"}));
            fixture.job.is_xref = true;
            fixture.place = qzsimulator_scenery_place();
        } else {
            fixture.place.objects.Emplace().geometry = qzstring8u("hall");
            ASSERT_TRUE(WriteExchange(fixture.in + "hall.tgi", "hall", c.material, {"hall_paint", "gone"}));
        }

        qztest::counted_context counted;
        EXPECT_TRUE(ConvertPlaceGeometryFile(counted.context, fixture.job));
        const std::string text = Messages(qztest::ReadText(log));
        const std::string sname = c.xref ? "(none)" : "airfield";
        const std::string unused = "(texture 'hall_paint' is not used by any geometry. errors=1)\n\n";
        const std::string missing = "(place '" + sname + "' -> texture 'gone' is missing. errors=1)\n\n";
        if (c.slots_cleared) {
            EXPECT_EQ(fixture.NotUsed(), std::vector<std::string>{"hall_paint"});
            EXPECT_NE(text.find(unused), std::string::npos) << text;
            EXPECT_EQ(text.find("is missing"), std::string::npos) << text;
        } else {
            EXPECT_EQ(fixture.NotUsed(), std::vector<std::string>{});
            EXPECT_EQ(text.find("is not used by any geometry"), std::string::npos) << text;
            EXPECT_NE(text.find(missing), std::string::npos) << text;
        }
        EXPECT_EQ(counted.counters.errors.load(), 1u) << text;
        // Nor is the conversion scene of an "xref" file: its material keeps
        // a diffuse slot (the doubles go).
        qzxglscene saved;
        ASSERT_EQ(LoadGeometryFile(counted.context, fixture.job.destination, saved), 1);
        ASSERT_EQ(saved.material_list.Count(), 1u);
        EXPECT_EQ(saved.material_list[0].texture_list.Count(), 1u);
    }
}

// An exchange file of one geometry whose material draws `textures`, with a
// light marker.
bool WriteSharedGeometry(const std::string& path, const char* geometry, const std::vector<const char*>& textures)
{
    qzxglscene_impexp scene;
    qzroadtest::AddMaterial(scene, geometry, "lit");
    for (const char* texture : textures) {
        qz_qztexture_index_pair_impexp& slot = scene.material_list[0]->texture_list.Emplace();
        slot.channel = qzstring("diffuse");
        slot.name = qzstring(texture);
    }
    qzroadtest::AddGeometry(scene, geometry, 1).patch_list.Push(qzroadtest::GridPatch(2, 0, true));
    qzxglgeometry_virtual_impexp& marker = scene.virtual_geometry_list.Emplace();
    marker.name = qzstring("light_red__dummy_virtual");
    marker.matrix.m[12] = 2.0;
    return qzroadtest::SaveExchangeFile(path, scene);
}

uint64_t FileDigest(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!qztest::ReadBytes(path, bytes))
        return 0;
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Five objects of a place (one of them a decal) name "tree", whose material
// draws a texture the folder lacks; one more names "shed"; one image is
// drawn by no geometry.
TEST(PoiObjectsSharingGeometry, LogAndFilesAsAlways)
{
    const std::string root = qztest::MakeTempDir("poi_shared_geometry");
    const std::string in = root + "/in/orchard/";
    const std::string log = qztest::UseFreshLogFile("poi_shared_geometry_log");
    fs::create_directories(in);
    qzsimulator_scenery_place place;
    place.sname = qzstring("orchard");
    place.coordinate_system = qzstring8u("lonlat");
    for (int i = 0; i < 6; ++i)
        place.objects.Push(qzpoitest::PlaceObject("object", i == 2 ? "shed" : "tree", 7.1234 + 0.0001 * i, 46.8391));
    place.objects[4].type = qzstring8u("decal");
    ASSERT_TRUE(qz2file::SaveText(qzpath((in + "orchard.tsc").c_str()),
                                  {&qzsimulator_scenery_place::GetTypeDescriptor(), &place}));
    ASSERT_TRUE(WriteSharedGeometry(in + "tree.tgi", "tree", {"tree_bark", "gone"}));
    ASSERT_TRUE(WriteSharedGeometry(in + "shed.tgi", "shed", {"shed_wall"}));
    for (const char* image : {"tree_bark.png", "shed_wall.png", "spare.png"})
        qztest::WriteFileText(in + image, "not decoded");

    qz_config config;
    config.base_output_folder = qzstring((root + "/").c_str());
    config.continue_on_error = true;
    config.write_text_format = true;
    qz_config_folderpair pair;
    pair.type = qzstring("poi");
    pair.input_folder = qzstring((root + "/in/").c_str());
    pair.output_folder = qzstring("out/");
    for (const char* t : {"tsc", "tgi", "png"})
        pair.file_types.Push(qzstring(t));
    const uint32_t errors = converter_counters.errors.load();
    EXPECT_EQ(ConvertPoiFolder(config, pair, qzpath(in.c_str())), kPoiFolderConverted);
    EXPECT_EQ(converter_counters.errors.load(), errors + 23);

    std::string text = Messages(qztest::ReadText(log));
    for (size_t at = text.find(root); at != std::string::npos; at = text.find(root))
        text.replace(at, root.size(), "<root>");
    // Each file's check scene holds the five trees' materials, so the
    // texture they lack is missing five times for each file, and so is the
    // one whose image the pair (without texture settings) does not convert;
    // the image no geometry uses is the folder's, found once.
    const auto converting = [errors](const char* file, bool first) {
        std::string lines =
            "  converting geometry file '<root>/in/orchard/" + std::string(file) + ".tgi'...\n    type = 'object'\n";
        if (first)
            lines += "(texture 'spare' is not used by any geometry. errors=" + std::to_string(errors + 1) +
                     ")\n\n(texture 'spare' is not used by any geometry of folder '<root>/in/orchard/', so it is "
                     "not converted)\n";
        int i = 0;
        const auto missing = [&](const char* texture) {
            lines += "(place 'orchard' -> texture '" + std::string(texture) + "' is missing";
            if (std::string(texture) != "gone")
                lines += ": no texture setting's pattern matches its image '" + std::string(texture) + ".png'";
            lines += ". errors=" + std::to_string(++i) + ")\n\n";
        };
        for (const char* object : {"tree", "tree", "shed", "tree", "tree", "tree"}) {
            if (std::string(object) == "shed") {
                missing("shed_wall");
                continue;
            }
            missing("tree_bark");
            missing("gone");
        }
        return lines;
    };
    std::string expected_text = "\n";
    expected_text.append(84, '=');
    expected_text += "\nconverting folder place = '<root>/in/orchard/'\n";
    expected_text += converting("shed", true);
    expected_text += "  saving '<root>/out/e00712n4683_orchard/shed.qzb':  geom=1  materials=1\n";
    expected_text += converting("tree", false);
    expected_text += "(remove double index name texture (diffuse tree_bark) -> (diffuse gone)\n"
                     "  saving '<root>/out/e00712n4683_orchard/tree.qzb':  geom=1  materials=1\n"
                     "  writing scenery tsl file '<root>/out/e00712n4683_orchard/orchard.tsl'\n";
    EXPECT_EQ(text, expected_text);

    const std::string out = root + "/out/e00712n4683_orchard/";
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(out))
        written.push_back(entry.path().filename().string());
    std::sort(written.begin(), written.end());
    const struct {
        const char* name;
        uint64_t digest;
    } files[] = {
        {"orchard.toc", 0x0240ba9a8cff7b68ull}, {"orchard.toc.txt", 0xed10b3ee787542ecull},
        {"orchard.tsl", 0xdffa9c20e4e801afull}, {"orchard.tsl.txt", 0x31cd7fa2d4f075d7ull},
        {"shed.qzb", 0x45c23dbee979717dull},    {"shed.qzb.txt", 0x7fb613896fb73a7cull},
        {"tree.qzb", 0xce48fa554e2f2cd6ull},    {"tree.qzb.txt", 0x561623d0253b2d08ull},
    };
    std::vector<std::string> expected;
    for (const auto& file : files) {
        expected.push_back(file.name);
        EXPECT_EQ(FileDigest(out + file.name), file.digest) << file.name;
    }
    EXPECT_EQ(written, expected);
    fs::remove_all(root);
}

// Counts the opens of the files of a folder and of the folder itself (each
// listing opens it) while it lives, as the kernel reports them: the file
// layer's work seen from outside it. Closes are watched too, so that two
// opens of one file in a row are not reported as one.
class folder_opens {
 public:
    explicit folder_opens(const std::string& folder)
    {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0)
            watch_ = inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE_NOWRITE | IN_CLOSE_WRITE);
    }
    ~folder_opens()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    folder_opens(const folder_opens&) = delete;
    folder_opens& operator=(const folder_opens&) = delete;

    bool Watching() const { return fd_ >= 0 && watch_ >= 0; }

    // The opens reported since the last call; -1 when the kernel's queue
    // overflowed.
    int64_t Take()
    {
        alignas(inotify_event) char buffer[1 << 16];
        int64_t opens = 0;
        bool overflow = false;
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                overflow |= (event->mask & IN_Q_OVERFLOW) != 0;
                opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return overflow ? -1 : opens;
    }

 private:
    int fd_ = -1;
    int watch_ = -1;
};

// A "poi" folder "orchard" below `root`/in/ of three geometry files: `trees`
// objects name "tree", one names "shed" and one "rock"; each geometry draws
// an image of the folder by its full name (found, so each load tries to read
// it) and a texture nobody has.
struct orchard_folder {
    std::string root;
    std::string in;
    qz_config config;
    qz_config_folderpair pair;

    orchard_folder(const std::string& stem, uint32_t trees)
    {
        root = qztest::MakeTempDir(stem);
        in = root + "/in/orchard/";
        fs::create_directories(in);
        qzsimulator_scenery_place place;
        place.sname = qzstring("orchard");
        place.coordinate_system = qzstring8u("lonlat");
        for (uint32_t i = 0; i < trees; ++i)
            place.objects.Push(qzpoitest::PlaceObject("object", "tree", 7.1234 + 1e-5 * i, 46.8391));
        place.objects.Push(qzpoitest::PlaceObject("object", "shed", 7.1234, 46.8392));
        place.objects.Push(qzpoitest::PlaceObject("decal", "rock", 7.1235, 46.8392));
        EXPECT_TRUE(qz2file::SaveText(qzpath((in + "orchard.tsc").c_str()),
                                      {&qzsimulator_scenery_place::GetTypeDescriptor(), &place}));
        for (const char* name : {"tree", "shed", "rock"}) {
            const std::string image = in + name + "_paint";
            EXPECT_TRUE(WriteSharedGeometry(in + name + ".tgi", name, {image.c_str(), "gone"}));
            qztest::WriteFileText(image + ".png", "not decoded");
        }
        config.base_output_folder = qzstring((root + "/").c_str());
        config.continue_on_error = true;
        pair.type = qzstring("poi");
        pair.input_folder = qzstring((root + "/in/").c_str());
        pair.output_folder = qzstring("out/");
        for (const char* t : {"tsc", "tgi", "png"})
            pair.file_types.Push(qzstring(t));
    }
    ~orchard_folder() { fs::remove_all(root); }
};

// The opens of a place folder's files do not grow with the objects that
// name one geometry: each geometry is found and loaded once for the
// folder's check scenes, and the images it draws looked up once.
TEST(PoiObjectsSharingGeometry, FolderOpensDoNotGrowWithTheObjects)
{
    int64_t opens[2] = {0, 0};
    const uint32_t trees[2] = {3, 60};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(trees[run]);
        (void)qztest::UseFreshLogFile("poi_folder_opens_log");
        orchard_folder orchard("poi_folder_opens", trees[run]);
        folder_opens watch(orchard.in);
        ASSERT_TRUE(watch.Watching());
        EXPECT_EQ(ConvertPoiFolder(orchard.config, orchard.pair, qzpath(orchard.in.c_str())), kPoiFolderConverted);
        opens[run] = watch.Take();
        ASSERT_GT(opens[run], 0);
    }
    EXPECT_EQ(opens[1], opens[0]);
}

// The lines and files of a folder's geometry files are the same whether
// their check scenes share the folder's lookups or each loads every object
// again: lines a load logs without counting come again at every use, and a
// geometry whose load counts an error is loaded, and counted, at every use.
TEST(PoiObjectsSharingGeometry, SharedLookupsLogAndWriteAsEachLoadWould)
{
    const std::string dir = qztest::MakeTempDir("poi_shared_lookups");
    const std::string in = dir + "/in/";
    fs::create_directories(in);
    vecn<qzstring8u> files;
    for (const char* name : {"tree", "shed"}) {
        const std::string image = in + name + "_paint";
        ASSERT_TRUE(WriteSharedGeometry(in + name + ".tgi", name, {image.c_str(), "gone"}));
        qztest::WriteFileText(image + ".png", "not decoded");
        files.Push(qzstring8u((std::string(name) + "_paint.png").c_str()));
    }
    // "cracked" loads with a counted line: one patch indexes past its
    // vertices and goes.
    qzxglscene_impexp cracked;
    AddMaterialDrawing(cracked, "stone", {"gone"});
    qzxglgeometry_impexp& geometry = qzroadtest::AddGeometry(cracked, "cracked", 1);
    geometry.patch_list.Push(qzroadtest::GridPatch(2, 0, false));
    geometry.patch_list.Push(qzroadtest::GridPatch(1, 0, false));
    geometry.patch_list[1].index_list[2] = 999;
    ASSERT_TRUE(qzroadtest::SaveExchangeFile(in + "cracked.tgi", cracked));
    for (const char* name : {"cracked.tgi", "shed.tgi", "tree.tgi", "spare.png"})
        files.Push(qzstring8u(name));
    qztest::WriteFileText(in + "spare.png", "x");

    qzsimulator_scenery_place place;
    place.sname = qzstring("orchard");
    for (const char* name : {"tree", "cracked", "tree", "shed", "tree", "cracked", "tree"})
        place.objects.Push(qzpoitest::PlaceObject("object", name, 7.1234, 46.8391));
    place.objects_animated.Emplace().geometry = qzstring8u("tree");
    place.objects_animated.Emplace().geometry = qzstring8u("tree");
    qz_config_folderpair pair;
    pair.input_folder = qzstring(in.c_str());

    const auto convert = [&](bool shared, std::string& text, std::vector<uint64_t>& digests, uint32_t& errors) {
        const std::string log = qztest::UseFreshLogFile("poi_shared_lookups_log");
        const std::string out = dir + (shared ? "/shared/" : "/apart/");
        fs::create_directories(out);
        qzplace_folder_cache cache;
        vecn<qzstring> not_used;
        cultivation target;
        qztest::counted_context counted;
        for (const char* name : {"cracked", "shed", "tree"}) {
            qzplace_geometry_job job;
            job.source = qzpath((in + name + ".tgi").c_str());
            job.destination = qzpath((out + name + ".qzb").c_str());
            job.files = &files;
            job.pair = &pair;
            job.place = &place;
            job.target = &target;
            job.continue_on_error = true;
            job.not_used = &not_used;
            job.folder_cache = shared ? &cache : nullptr;
            EXPECT_TRUE(ConvertPlaceGeometryFile(counted.context, job)) << name;
            digests.push_back(FileDigest(out + name + ".qzb"));
        }
        // Every line whole, tag and error mark included, less its time.
        const std::string raw = qztest::ReadText(log);
        text.clear();
        for (size_t pos = 0; pos < raw.size();) {
            size_t end = raw.find('\n', pos);
            end = end == std::string::npos ? raw.size() : end + 1;
            const size_t tag = raw.find('-', pos);
            text += raw.substr(tag < end ? tag : pos, end - (tag < end ? tag : pos));
            pos = end;
        }
        for (size_t at = text.find(out); at != std::string::npos; at = text.find(out))
            text.replace(at, out.size(), "<out>/");
        errors = counted.counters.errors.load();
    };
    std::string apart_text, shared_text;
    std::vector<uint64_t> apart_digests, shared_digests;
    uint32_t apart_errors = 0, shared_errors = 0;
    convert(false, apart_text, apart_digests, apart_errors);
    convert(true, shared_text, shared_digests, shared_errors);
    EXPECT_EQ(shared_text, apart_text);
    EXPECT_EQ(shared_digests, apart_digests);
    EXPECT_EQ(shared_errors, apart_errors);
    // What the comparison rests on: each tree's load logs its image, each
    // cracked load counts its patch.
    const auto occurrences = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = apart_text.find(what); at != std::string::npos; at = apart_text.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_GE(occurrences("tree_paint.png"), 3u * 6u) << apart_text;
    EXPECT_GE(occurrences("cracked.tgi"), 3u * 2u) << apart_text;
    fs::remove_all(dir);
}

// The check scene of a place file holds its objects' materials alone, not
// their geometries, however many objects name a geometry.
TEST(PlaceCheckScene, HoldsMaterialsAlone)
{
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "folder cache" : "loaded for the call");
        (void)qztest::UseFreshLogFile("place_check_scene_materials");
        poi_fixture fixture("place_check_scene_materials");
        ASSERT_TRUE(WriteSharedGeometry(fixture.in + "hall.tgi", "hall", {"hall_paint"}));
        for (int i = 0; i < 20; ++i)
            fixture.place.objects.Emplace().geometry = qzstring8u("hall");
        fixture.place.objects_animated.Emplace().geometry = qzstring8u("hall");
        qzplace_folder_cache cache;
        qzplace_step_times times;
        fixture.job.times = &times;
        fixture.job.folder_cache = shared ? &cache : nullptr;
        qztest::counted_context counted;
        EXPECT_TRUE(ConvertPlaceGeometryFile(counted.context, fixture.job));
        EXPECT_EQ(times.check_scene_geometries, 0u);
        EXPECT_EQ(counted.counters.geometries.load(), 1u);
    }
}

}  // namespace
