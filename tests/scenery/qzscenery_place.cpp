// Scenery places: the file in every form, the coordinate-system code and
// the simple place.
#include "scenery/qzscenery_place.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "property/qz2file.h"
#include "tests/scenery/scenery_support.h"
#include "tests/support/paths.h"

namespace fs = std::filesystem;

namespace {

using qzscenerytest::GoldenText;
using qzscenerytest::TextOf;

// Pairs the place with its type descriptor for the loader and the text writer used below.
qzproperty_pair Root(qzsimulator_scenery_place& place)
{
    return {&qzsimulator_scenery_place::GetTypeDescriptor(), &place};
}

// Every field gets a non-default value, including autoheight_override 1 where a fresh object holds
// -1. A round trip that loses any field therefore changes the compared text.
qzsimulator_scenery_object Object(const char* type, const char* geometry)
{
    qzsimulator_scenery_object o;
    o.type = qzstring8u(type);
    o.tag = qzstring8u("tag");
    o.geometry = qzstring8u(geometry);
    o.position = qzvector3d(1.5, -2.25, 3);
    o.coordinate_system = qzstring8u("lonlat");
    o.autoheight_override = 1;
    return o;
}

// A place with a value in every property and an element in every list.
qzsimulator_scenery_place FullPlace()
{
    // sname holds only Latin-1 units, which is why the test of every form can expect it back
    // unchanged from the binary forms too.
    qzsimulator_scenery_place p;
    p.sname = qzstring(u"Z\u00fcrich");
    p.lname = qzstring("Zurich Airport");
    p.icao = qzstring8u("LSZH");
    p.country = qzstring8u("CH");
    p.coordinate_system = qzstring8u("swiss");
    p.position = qzvector2d(683000.5, 256000.25);
    p.height = 432.5;
    p.tower_position = qzvector2d(1, 2);
    p.autoheight = false;
    p.autoheight_method = qzstring8u("lowest");
    p.elevation_update.position_elevation.Push(qzvector4d(1, 2, 3, 4));
    p.elevation_update.position_elevation.Push(qzvector4d(-1, 0.5, 7, 8));
    p.geometry = qzstring8u("lszh_ground");
    p.objects.Push(Object("object", "tower"));
    p.objects.Push(Object("decal", "marks"));
    // Emplace appends a default element and returns a reference to it, so the assignments that
    // follow fill the element inside the list.
    qzsimulator_scenery_object_animated& a = p.objects_animated.Emplace();
    a.geometry = qzstring8u("radar");
    a.animation = qzstring8u("spin");
    a.rot_in_degree = 90;
    a.duration = 4;
    a.time_scale = 0.5;
    a.autoheight = true;
    qzsimulator_runway& r = p.runways.Emplace();
    r.endpoint1 = qzvector2d(1, 1);
    r.endpoint2 = qzvector2d(2, 2);
    r.width = 60;
    r.name1 = qzstring8u("16");
    r.name2 = qzstring8u("34");
    r.papi2_has_custom_position = true;
    r.papi2_custom_position = qzvector2d(5, 6);
    r.papi1_glide_slope = 3.5;
    r.reil2 = qzstring8u("omni");
    qzsimulator_helipad& h = p.helipads.Emplace();
    h.name = qzstring("H1");
    h.radius = 12;
    qzsimulator_startposition& s = p.start_positions.Emplace();
    s.runway = qzstring("16");
    s.heading = 155;
    qzsimulator_parking_position& k = p.parking_positions.Emplace();
    k.name = qzstring("A12");
    k.tags = qzstring8u("heavy");
    k.size = 80;
    qzsimulator_scenery_cultivation& c = p.cultivation_files.Emplace();
    c.filename = qzstring("lszh.toc");
    c.use_height_offset = true;
    return p;
}

// The golden file fixes the text of a default place with properties in registration order. Adding,
// renaming or reordering a property changes it, and the golden file must change with it. Loading a
// file that holds only the empty root sets nothing, so every default remains.
TEST(QzSceneryPlace, DefaultPlaceWritesEveryPropertyInRegistrationOrder)
{
    qzsimulator_scenery_place place;
    EXPECT_EQ(TextOf(Root(place)), GoldenText("default_place.tsc.txt"));

    // A file holding only the empty root gives the same place.
    qzsimulator_scenery_place loaded;
    ASSERT_TRUE(qzscenerytest::LoadText("<[file][][]\n<[qzsimulator_scenery_place][][]\n>\n>\n", Root(loaded)));
    EXPECT_EQ(TextOf(Root(loaded)), GoldenText("default_place.tsc.txt"));
}

TEST(QzSceneryPlace, EveryFormKeepsEveryValue)
{
    const std::string dir = qztest::MakeTempDir("qzplace_forms");
    qzsimulator_scenery_place place = FullPlace();
    const std::string expected = TextOf(Root(place));
    // Mode -1 writes the text form. Modes 0, 1 and 2 are the binary modes given to SaveBinary. All
    // four files end in ".tsc", so LoadSceneryPlace must recognise each form by itself.
    for (int mode : {-1, 0, 1, 2}) {
        const qzpath path((dir + "/p" + std::to_string(mode + 1) + ".tsc").c_str());
        if (mode < 0) {
            ASSERT_TRUE(qz2file::SaveText(path, Root(place)));
        } else {
            qz2file file;
            ASSERT_TRUE(file.SaveBinary(path, Root(place), mode, qzstring8u()));
        }
        qzsimulator_scenery_place back;
        ASSERT_TRUE(LoadSceneryPlace(path, back)) << mode;
        EXPECT_EQ(TextOf(Root(back)), expected) << mode;
        // 16-bit names survive the text form; the binary form keeps Latin-1.
        EXPECT_TRUE(back.sname == place.sname) << mode;
    }
    fs::remove_all(dir);
}

// b.tsc sets only icao, height and objects. Loading it over a.tsc changes those and keeps country,
// geometry and the single runway. The two objects are replaced by one decal whose
// autoheight_override is the default -1, not the 1 set by Object.
TEST(QzSceneryPlace, SecondFileOverwritesOnlyWhatItHolds)
{
    const std::string dir = qztest::MakeTempDir("qzplace_two");
    qzsimulator_scenery_place a = FullPlace();
    const qzpath a_path((dir + "/a.tsc").c_str());
    qz2file writer;
    ASSERT_TRUE(writer.SaveBinary(a_path, Root(a), 1, qzstring8u()));
    const std::string b_path = dir + "/b.tsc";
    qzscenerytest::WriteFile(b_path, "<[file][][]\n<[qzsimulator_scenery_place][][]\n"
                                     "<[string8u][icao][LSGG]>\n<[float64][height][411]>\n"
                                     "<[list_qzsimulator_scenery_object][objects][]\n"
                                     "<[qzsimulator_scenery_object][element][0]\n<[string8u][type][decal]>\n>\n>\n"
                                     ">\n>\n");

    qzsimulator_scenery_place place;
    ASSERT_TRUE(LoadSceneryPlace(a_path, place));
    ASSERT_TRUE(LoadSceneryPlace(qzpath(b_path.c_str()), place));
    EXPECT_EQ(place.icao, "LSGG");
    EXPECT_EQ(place.height, 411);
    EXPECT_EQ(place.country, "CH");
    EXPECT_EQ(place.geometry, "lszh_ground");
    EXPECT_EQ(place.runways.Count(), 1u);
    // A list the file holds is read anew; its elements start from defaults.
    ASSERT_EQ(place.objects.Count(), 1u);
    EXPECT_EQ(place.objects[0].type, "decal");
    EXPECT_EQ(place.objects[0].autoheight_override, -1);

    // A missing file fails and leaves the place as it was.
    const std::string before = TextOf(Root(place));
    EXPECT_FALSE(LoadSceneryPlace(qzpath((dir + "/missing.tsc").c_str()), place));
    EXPECT_EQ(TextOf(Root(place)), before);
    fs::remove_all(dir);
}

// Matching is exact: 0 only for "swiss", and 2 only for "lonlat" or "flat". Any other spelling,
// including a change of case, a space before or after, a shorter prefix or the empty string, gives
// 1.
TEST(QzSceneryPlace, CoordinateSystemCodes)
{
    const struct {
        const char* name;
        int32_t code;
    } cases[] = {
        {"swiss", 0},   {"lonlat", 2}, {"flat", 2},  {"Swiss", 1}, {"LONLAT", 1},
        {" lonlat", 1}, {"", 1},       {"flat ", 1}, {"swis", 1},  {"web_mercator", 1},
    };
    for (const auto& c : cases) {
        qzsimulator_scenery_place place;
        place.coordinate_system = qzstring8u(c.name);
        EXPECT_EQ(place.GetCoordinateSystemCode(), c.code) << '"' << c.name << '"';
    }
}

// Only four exact legacy names are replaced. The two cull spellings become object_transparent_bac
// and the two no-cull spellings become object_transparent_banc. Near misses, upper case and names
// already current pass through. Each object's geometry is set to the expected type, so geometry is
// checked unchanged alongside the replaced type.
TEST(QzSceneryPlace, SimplePlaceTakesNamesAndObjectsWithLegacyTypesReplaced)
{
    const struct {
        const char* type;
        const char* expected;
    } cases[] = {
        {"object_binary_alpha_cull", "object_transparent_bac"},
        {"object_transparent_ba_cull", "object_transparent_bac"},
        {"object_binary_alpha", "object_transparent_banc"},
        {"object_transparent_ba_nocull", "object_transparent_banc"},
        {"object_binary_alpha_cul", "object_binary_alpha_cul"},
        {"OBJECT_BINARY_ALPHA", "OBJECT_BINARY_ALPHA"},
        {"object_transparent_bac", "object_transparent_bac"},
        {"decal", "decal"},
    };
    qzsimulator_scenery_place place = FullPlace();
    place.objects.Clear();
    for (const auto& c : cases)
        place.objects.Push(Object(c.type, c.expected));
    qzsimulator_scenery_cultivation& second = place.cultivation_files.Emplace();
    second.filename = qzstring("second.toc");
    // Only the first cultivation file reaches simple.cultivation; "second.toc" is dropped.
    place.cultivation_files[0].filename = qzstring(u"k\u00e4se\u0141\u6771.toc");
    const std::string place_text = TextOf(Root(place));

    // Comparing the place's text before and after shows that the conversion leaves the source
    // place untouched. The one animated object of FullPlace is not carried over.
    const qzsimulator_scenery_place_simple simple = place.ConvertToSimple();
    EXPECT_EQ(TextOf(Root(place)), place_text);
    EXPECT_TRUE(simple.name == place.sname);
    EXPECT_EQ(simple.coordinate_system, "swiss");
    EXPECT_FALSE(simple.autoheight);
    EXPECT_EQ(simple.geometry, "lszh_ground");
    // One byte per 16-bit unit: Latin-1 kept, anything above it '?'.
    EXPECT_EQ(simple.cultivation, qzstring8u(std::string_view("k\xe4se??.toc")));
    EXPECT_EQ(simple.objects_animated.Count(), 0u);
    ASSERT_EQ(simple.objects.Count(), std::size(cases));
    for (uint64_t i = 0; i < simple.objects.Count(); ++i) {
        const qzsimulator_scenery_object& o = simple.objects[i];
        EXPECT_EQ(o.type.View(), cases[i].expected) << cases[i].type;
        EXPECT_EQ(o.geometry.View(), cases[i].expected);
        EXPECT_EQ(o.tag, "tag");
        EXPECT_EQ(o.position, qzvector3d(1.5, -2.25, 3));
        EXPECT_EQ(o.coordinate_system, "lonlat");
        EXPECT_EQ(o.autoheight_override, 1);
    }
}

// Five objects keep their order through ConvertToSimple and a mode-1 binary round trip. The
// animated object is dropped, and with no cultivation files the simple place's cultivation stays
// empty.
TEST(QzSceneryPlace, SimplePlaceFileHoldsFiveObjectsInOrder)
{
    qzsimulator_scenery_place place;
    place.sname = qzstring("Bern");
    const char* names[] = {"a", "b", "c", "d", "e"};
    for (const char* name : names)
        place.objects.Push(Object("object", name));
    place.objects_animated.Emplace();
    qzsimulator_scenery_place_simple simple = place.ConvertToSimple();
    EXPECT_TRUE(simple.cultivation.IsEmpty());

    // The list written and read back through the scenery list's own type.
    const qzproperty_pair root{&qzsimulator_scenery_place_simple::GetTypeDescriptor(), &simple};
    qzsimulator_scenery_place_simple back;
    ASSERT_TRUE(
        qzscenerytest::BinaryRoundTrip(root, {&qzsimulator_scenery_place_simple::GetTypeDescriptor(), &back}, 1));
    ASSERT_EQ(back.objects.Count(), 5u);
    for (uint64_t i = 0; i < 5; ++i)
        EXPECT_EQ(back.objects[i].geometry.View(), names[i]);
    EXPECT_EQ(back.objects_animated.Count(), 0u);
    EXPECT_EQ(TextOf({&qzsimulator_scenery_place_simple::GetTypeDescriptor(), &back}), TextOf(root));
}

}  // namespace
