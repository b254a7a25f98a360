// Cultivations: defaults of every scenery record, file layout, the kinds
// the records use, validation and the save.
#include "scenery/qzcultivation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "property/qz2file.h"
#include "property/qz2file_constants.h"
#include "scenery/qzlights_config.h"
#include "scenery/qzscenery_place.h"
#include "tests/scenery/scenery_support.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"

namespace fs = std::filesystem;

namespace {

using qzscenerytest::GoldenText;
using qzscenerytest::TextOf;

// Infinities and quiet NaNs of both widths, used to give records the values validation looks for.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kInfD = std::numeric_limits<double>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kNaND = std::numeric_limits<double>::quiet_NaN();

// Pairs a cultivation with its type descriptor, the form the file writer, reader and TextOf take.
qzproperty_pair Root(cultivation& c)
{
    return {&cultivation::GetTypeDescriptor(), &c};
}

// Properties are found by a hash of their name's bytes, so a misspelt name gives a null lookup.
uint64_t Hash(const std::string& name)
{
    return qzstringhash::ComputeBytes(name.data(), name.size());
}

// A missing property records a test failure that names it.
const qzproperty& Prop(const qzproperty_type& type, const std::string& name)
{
    const qzproperty* p = type.FindProperty(Hash(name));
    EXPECT_NE(p, nullptr) << name;
    return *p;
}

// Keeps the low byte of each unit, enough for the ASCII texts these tests compare.
std::string Narrow(const qzstring& text)
{
    std::string s;
    for (char16_t u : text.View())
        s.push_back(static_cast<char>(u));
    return s;
}

// The text of one property of a record made by its type's create operation.
template <typename R>
std::function<std::string()> Default(const char* property)
{
    // The record is made when the function is called, not when the table is built, so each case
    // runs inside the checking loop; the property name is a literal and outlives the function.
    return [property] {
        const qzproperty_type& type = R::GetTypeDescriptor();
        // CreateInstance gives a record with the values its type's create operation sets; the
        // record is deleted once its text is written.
        R* record = static_cast<R*>(type.CreateInstance(nullptr));
        qzstring text;
        Prop(type, property).WriteText(text, record);
        delete record;
        return Narrow(text);
    };
}

TEST(QzCultivation, FreshRecordsHoldTheirDefaults)
{
    // The text of the configurable light colour, each component printed with 15 significant
    // digits, followed by an alpha of 1.
    const std::string kColor = "0.972549021244049 0.933333337306976 0.890196084976196 1";
    const struct {
        const char* what;
        std::function<std::string()> text;
        std::string expected;
    } cases[] = {
        {"runway width", Default<qzsimulator_runway>("width"), "45.72"},
        {"runway appltsys1", Default<qzsimulator_runway>("appltsys1"), "std"},
        {"runway appltsys2", Default<qzsimulator_runway>("appltsys2"), "std"},
        {"runway papi1", Default<qzsimulator_runway>("papi1"), "right"},
        {"runway papi2", Default<qzsimulator_runway>("papi2"), "right"},
        {"runway papi2 custom", Default<qzsimulator_runway>("papi2_has_custom_position"), "false"},
        {"runway glide slope 1", Default<qzsimulator_runway>("papi1_glide_slope"), "3"},
        {"runway glide slope 2", Default<qzsimulator_runway>("papi2_glide_slope"), "3"},
        {"runway spacing 1", Default<qzsimulator_runway>("papi1_spacing"), "6"},
        {"runway spacing 2", Default<qzsimulator_runway>("papi2_spacing"), "6"},
        {"runway reil1", Default<qzsimulator_runway>("reil1"), "none"},
        {"runway reil2", Default<qzsimulator_runway>("reil2"), "none"},
        {"helipad name", Default<qzsimulator_helipad>("name"), "none"},
        {"helipad type", Default<qzsimulator_helipad>("type_name"), "none"},
        {"helipad radius", Default<qzsimulator_helipad>("radius"), "10"},
        {"parking size", Default<qzsimulator_parking_position>("size"), "40"},
        {"object autoheight", Default<qzsimulator_scenery_object>("autoheight_override"), "-1"},
        {"animated time scale", Default<qzsimulator_scenery_object_animated>("time_scale"), "1"},
        {"animated autoheight", Default<qzsimulator_scenery_object_animated>("autoheight"), "false"},
        {"cultivation file auto", Default<qzsimulator_scenery_cultivation>("auto_height"), "true"},
        {"cultivation file offset", Default<qzsimulator_scenery_cultivation>("use_height_offset"), "false"},
        {"place sname", Default<qzsimulator_scenery_place>("sname"), "(none)"},
        {"place autoheight", Default<qzsimulator_scenery_place>("autoheight"), "true"},
        {"simple autoheight", Default<qzsimulator_scenery_place_simple>("autoheight"), "true"},
        {"plant group", Default<plant>("group"), ""},
        {"plant species", Default<plant>("species"), ""},
        {"light falloff", Default<light>("direction1_falloff"), "-2 -1"},
        {"light color", Default<light>("color"), "1 1 1"},
        {"light intensity", Default<light>("intensity"), "0"},
        {"light flashing", Default<light>("flashing"), "0 0 1 0"},
        {"lightc direction", Default<lightc>("direction"), "0 0 -1"},
        {"lightc color", Default<lightc>("color"), kColor},
        {"lightc intensity", Default<lightc>("intensity"), "5"},
        {"lightc radius", Default<lightc>("radius"), "50"},
        {"lightc cone", Default<lightc>("cone_data"), "0.5 0.899999976158142"},
        {"generic size_dir", Default<generic_object>("size_dir"), "1 1 1 0"},
        {"generic i_val", Default<generic_object>("i_val"), "0 0 "},
        {"power line position", Default<power_line>("position"), "(0 0 0) (0 0 0) "},
        {"power line clamps", Default<power_line>("clamps"), "1 1 "},
        {"power line cables", Default<power_line>("cables"), "1"},
        {"power line voltage", Default<power_line>("voltage"), "0"},
        {"building length", Default<building>("length"), "1"},
        {"building width", Default<building>("width"), "0"},
        {"building floors", Default<building>("floors"), "1"},
        {"building roof", Default<building>("roof"), "gable"},
        {"building usage", Default<building>("usage"), "residential"},
        {"shaped size_dir", Default<building_shaped>("size_dir"), "1 1 1 0"},
        {"shaped usage", Default<building_shaped>("usage"), "none"},
        {"shaped form", Default<building_shaped>("form"), "none"},
        {"shaped roof", Default<building_shaped>("roof"), "flat"},
        {"shaped i_val", Default<building_shaped>("i_val"), "0 0 0 0 "},
        {"complex size_dir", Default<building_complex>("size_dir"), "1 1 1 0"},
        {"complex usage", Default<building_complex>("usage"), "none"},
        {"complex form", Default<building_complex>("form"), "none"},
        {"complex roof", Default<building_complex>("roof"), "flat"},
        {"complex point", Default<building_complex>("point"), ""},
        {"xref scale", Default<xref>("scale_factor"), "1"},
        {"collections count", Default<plant_collections>("num_plants"), "0"},
        {"cultivation system", Default<cultivation>("coordinate_system"), "lonlat"},
        {"correction replace", Default<cultivation_correction>("replace_all"), "false"},
        {"config light direction", Default<qzlight_config_light>("direction"), "0 0 -1"},
        {"config light color", Default<qzlight_config_light>("color"), kColor},
        {"config light intensity", Default<qzlight_config_light>("intensity"), "5"},
        {"config light radius", Default<qzlight_config_light>("radius"), "50"},
        {"config light cone", Default<qzlight_config_light>("cone"), "0.5 0.899999976158142"},
    };
    // Each failure names its case.
    for (const auto& c : cases)
        EXPECT_EQ(c.text(), c.expected) << c.what;

    // The colour components are the floats nearest to their quotients.
    const float components[] = {kConfigurableLightColor.x, kConfigurableLightColor.y, kConfigurableLightColor.z};
    // Each component must be at least as close to its quotient as both neighbouring floats, up
    // towards 2 and down towards 0, which makes it the nearest float; 248 / 255 prints as
    // 0.972549021244049.
    const double quotients[] = {248.0 / 255.0, 238.0 / 255.0, 227.0 / 255.0};
    for (int i = 0; i < 3; ++i) {
        const double error = std::fabs(components[i] - quotients[i]);
        EXPECT_LE(error, std::fabs(std::nextafter(components[i], 2.0f) - quotients[i])) << i;
        EXPECT_LE(error, std::fabs(std::nextafter(components[i], 0.0f) - quotients[i])) << i;
    }
    EXPECT_EQ(kConfigurableLightColor.w, 1.0f);
    // The light's unwritten second direction has the falloff of the first.
    const light fresh;
    // A light built by its constructor; its second direction and falloff are checked on the
    // fields, since the text table above does not cover them.
    EXPECT_EQ(fresh.direction2_falloff, qzvector2f(-2, -1));
    EXPECT_EQ(fresh.direction2, qzvector3f(0, 0, 0));
}

TEST(QzCultivation, DefaultCultivationWritesTwelveProperties)
{
    cultivation empty;
    // The golden file holds the text of a default cultivation, and such a cultivation has no
    // content.
    EXPECT_EQ(TextOf(Root(empty)), GoldenText("default_cultivation.toc.txt"));
    EXPECT_FALSE(empty.HasContent());
}

// One record in any list, or a plant count above 0, makes the cultivation count as content.
TEST(QzCultivation, AnyRecordOrCountedPlantIsContent)
{
    const struct {
        const char* what;
        void (*fill)(cultivation&);
    } cases[] = {
        {"plant", [](cultivation& c) { c.plant_list.Emplace(); }},
        {"light", [](cultivation& c) { c.light_list.Emplace(); }},
        {"light group", [](cultivation& c) { c.lightc_group_list.Emplace(); }},
        {"airport light", [](cultivation& c) { c.airport_light_list.Emplace(); }},
        {"generic object", [](cultivation& c) { c.generic_object_list.Emplace(); }},
        {"power line", [](cultivation& c) { c.power_lines.Emplace(); }},
        {"shaped building", [](cultivation& c) { c.building_shaped_list.Emplace(); }},
        {"complex building", [](cultivation& c) { c.building_complex_list.Emplace(); }},
        {"xref", [](cultivation& c) { c.xref_list.Emplace(); }},
        {"counted plants", [](cultivation& c) { c.plant_collection_list.num_plants = 1; }},
    };
    for (const auto& c : cases) {
        cultivation filled;
        c.fill(filled);
        EXPECT_TRUE(filled.HasContent()) << c.what;
    }
    // Cells or raw data without a plant count, a folder or another
    // coordinate system are not worth a file.
    cultivation bare;
    // Cells and raw data without num_plants, a texture folder and a non-default coordinate system
    // do not count; only records and counted plants do.
    bare.plant_collection_list.cells.Emplace();
    bare.plant_collection_list.plants_raw_data.Push(1);
    bare.buildings_texture_folder = qzstring("textures");
    bare.coordinate_system = qzstring8u("swiss");
    EXPECT_FALSE(bare.HasContent());
}

TEST(QzCultivation, BinaryChunksFollowRegistrationOrder)
{
    // Turns names into the hashes by which the binary form identifies its chunks.
    const auto hashes = [](std::initializer_list<const char*> names) {
        std::vector<uint64_t> h;
        for (const char* name : names)
            h.push_back(Hash(name));
        return h;
    };
    // Writes the object and reads back the hashes of the root's child chunks in file order.
    const auto chunks = [](qzproperty_pair root) {
        vecn<uint8_t> bytes;
        qz2file::WriteBinaryObject(bytes, root);
        return qzscenerytest::ChildHashes(bytes, 0);
    };
    qzsimulator_runway runway;
    // Paired fields interleave by kind, endpoint1 then endpoint2, then threshold1 and threshold2,
    // rather than being grouped by runway end.
    EXPECT_EQ(chunks({&qzsimulator_runway::GetTypeDescriptor(), &runway}), hashes({"endpoint1",
                                                                                   "endpoint2",
                                                                                   "threshold1",
                                                                                   "threshold2",
                                                                                   "width",
                                                                                   "name1",
                                                                                   "name2",
                                                                                   "appltsys1",
                                                                                   "appltsys2",
                                                                                   "papi1",
                                                                                   "papi2",
                                                                                   "papi1_has_custom_position",
                                                                                   "papi2_has_custom_position",
                                                                                   "papi1_custom_position",
                                                                                   "papi2_custom_position",
                                                                                   "papi1_glide_slope",
                                                                                   "papi2_glide_slope",
                                                                                   "papi1_spacing",
                                                                                   "papi2_spacing",
                                                                                   "reil1",
                                                                                   "reil2"}));
    qzsimulator_helipad helipad;
    EXPECT_EQ(chunks({&qzsimulator_helipad::GetTypeDescriptor(), &helipad}),
              hashes({"name", "type_name", "position", "radius", "heading", "height"}));
    xref x;
    EXPECT_EQ(chunks({&xref::GetTypeDescriptor(), &x}), hashes({"name", "position", "direction", "scale_factor"}));
    plant_collections collections;
    // The count is written before the raw data and the cells.
    EXPECT_EQ(chunks({&plant_collections::GetTypeDescriptor(), &collections}),
              hashes({"num_plants", "plants_raw_data", "plant_collections"}));
}

TEST(QzCultivation, EveryRecordSurvivesEveryForm)
{
    cultivation c;
    // Every field set here differs from its default, so a value lost in a round trip changes the
    // text.
    c.coordinate_system = qzstring8u("swiss");
    c.buildings_texture_folder = qzstring("textures/buildings");
    plant& p = c.plant_list.Emplace();
    p.position = qzvector2d(8.5, 47.25);
    p.altitude = 410;
    p.height_range = qzvector2f(3, 12);
    p.group.Set("deciduous_broad");
    p.species.Set("oak");
    c.plant_collection_list.num_plants = 3;
    c.plant_collection_list.plants_raw_data.Push(7);
    c.plant_collection_list.plants_raw_data.Push(255);
    plant_collection& cell = c.plant_collection_list.cells.Emplace();
    cell.plant_group = qzstring8u("pines");
    cell.plant_species = 200;
    cell.num_plants = 3;
    building_shaped& shaped = c.building_shaped_list.Emplace();
    // 4000000000 is above the largest int32, so a signed read would change it.
    shaped.i_val[3] = 4000000000u;
    shaped.usage.Set("industrial");
    building_complex& complex = c.building_complex_list.Emplace();
    complex.point.Push(qzvector2f(1, 2));
    complex.point.Push(qzvector2f(-3, 4.5f));
    light& l = c.light_list.Emplace();
    l.flashing = qzvector4f(1, 0.5f, 2, 0.25f);
    l.group_index = 7;
    lightc_group& group = c.lightc_group_list.Emplace();
    group.name = qzstring8u("apron");
    group.lights.Emplace().intensity = 9;
    c.airport_light_list.Emplace().configuration = qzstring8u("edge");
    generic_object& g = c.generic_object_list.Emplace();
    g.i_val[1] = -5;
    // 18000000000000000000 lies above the largest int64 (about 9.22e18) but below the largest
    // uint64 (about 1.84e19).
    g.u_val[0] = 18000000000000000000ull;
    g.f_val[1] = 0.25f;
    power_line& line = c.power_lines.Emplace();
    line.position[1] = qzvector3d(1, 2, 3);
    line.voltage = 380000;
    c.xref_list.Emplace().name = qzstring8u("hangar");
    // The text form is the reference every loaded copy is compared with.
    const std::string expected = TextOf(Root(c));

    // The three binary modes BinaryRoundTrip offers, each read back into a fresh cultivation.
    for (int mode : {0, 1, 2}) {
        cultivation back;
        ASSERT_TRUE(qzscenerytest::BinaryRoundTrip(Root(c), Root(back), mode)) << mode;
        EXPECT_EQ(TextOf(Root(back)), expected) << mode;
    }
    cultivation from_text;
    // The text form loads back to the same text, the fourth form checked.
    ASSERT_TRUE(qzscenerytest::LoadText(expected, Root(from_text)));
    EXPECT_EQ(TextOf(Root(from_text)), expected);

    // A correction embeds a whole cultivation.
    cultivation_correction correction;
    correction.replace_all = true;
    correction.exclusion_circles.Push(qzvector3d(1, 2, 50));
    // The embedded cultivation holds every record above, so the nested chunks get the same
    // coverage as the top level.
    correction.cultivation = c;
    cultivation_correction correction_back;
    const qzproperty_pair root{&cultivation_correction::GetTypeDescriptor(), &correction};
    ASSERT_TRUE(
        qzscenerytest::BinaryRoundTrip(root, {&cultivation_correction::GetTypeDescriptor(), &correction_back}, 1));
    EXPECT_EQ(TextOf({&cultivation_correction::GetTypeDescriptor(), &correction_back}), TextOf(root));
}

TEST(QzCultivation, KindsOfTheRecords)
{
    // Fixed-capacity strings: cut at their capacity, low byte of each unit.
    plant p;
    const qzproperty& species = Prop(plant::GetTypeDescriptor(), "species");
    const qzproperty& group = Prop(plant::GetTypeDescriptor(), "group");
    // "pinesylvest" has 11 characters and species keeps 8.
    species.ReadText(&p, qzstring("pinesylvest"));
    EXPECT_EQ(p.species.View(), "pinesylv");
    // A shorter value replaces the whole earlier one; no tail of "pinesylv" survives.
    species.ReadText(&p, qzstring("ash"));
    EXPECT_EQ(p.species.View(), "ash");
    // U+0141 has low byte 0x41, 'A', and U+00E9 keeps 0xE9, so each unit is cut to its low byte
    // rather than replaced.
    species.ReadText(&p, qzstring(u"\u0141x\u00e9"));
    EXPECT_EQ(p.species.View(), "Ax\xe9");
    // group holds all 11 characters of "coniferous1", a larger capacity than species.
    group.ReadText(&p, qzstring("coniferous1"));
    vecn<uint8_t> bytes;
    group.WriteBinary(bytes, &p);
    // An 8-byte little-endian length of 11, the 11 characters, then zeros up to 24 bytes: 8 + 11 =
    // 19, padded by 5.
    const std::vector<uint8_t> expected = {11,  0,   0,   0,   0,   0,   0,   0, 'c', 'o', 'n', 'i',
                                           'f', 'e', 'r', 'o', 'u', 's', '1', 0, 0,   0,   0,   0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.Data(), bytes.Data() + bytes.Count()), expected);

    // The outline holds at most 16 points.
    building_complex complex;
    const qzproperty& point = Prop(building_complex::GetTypeDescriptor(), "point");
    char text[400] = {};
    for (int i = 1, at = 0; i <= 20; ++i)
        at += std::snprintf(text + at, sizeof text - at, "(%d %d) ", i, -i);
    point.ReadText(&complex, qzstring(text));
    // The first 16 points are kept and the last 4 dropped, so the last kept is (16, -16).
    ASSERT_EQ(complex.point.Count(), 16u);
    EXPECT_EQ(complex.point[15], qzvector2f(16, -16));
    // On a full outline AddElement adds nothing and returns the last element.
    EXPECT_EQ(point.AddElement(&complex, nullptr), &complex.point[15]);
    EXPECT_EQ(complex.point.Count(), 16u);

    // Arrays: tokens fill the first elements, the rest keep their values.
    building_shaped shaped;
    const qzproperty& i_val = Prop(building_shaped::GetTypeDescriptor(), "i_val");
    const struct {
        const char* text;
        uint32_t expected[4];
    } arrays[] = {
        {"8 9", {8, 9, 3, 4}},
        {"1 2 3 4 5", {1, 2, 3, 4}},
        {"4294967297", {1, 2, 3, 4}},
    };
    for (const auto& a : arrays) {
        const uint32_t start[4] = {1, 2, 3, 4};
        // Each row starts from 1 2 3 4 so untouched elements stay visible.
        std::copy(start, start + 4, shaped.i_val);
        // "8 9" sets the first two; tokens past the fourth are ignored; 4294967297 is 2^32 + 1,
        // too large for uint32, and leaves all four unchanged.
        i_val.ReadText(&shaped, qzstring(a.text));
        EXPECT_EQ(std::vector<uint32_t>(shaped.i_val, shaped.i_val + 4),
                  std::vector<uint32_t>(a.expected, a.expected + 4))
            << a.text;
    }

    // An empty circle list, in text and in binary form, empties the list.
    cultivation_correction correction;
    const qzproperty& circles = Prop(cultivation_correction::GetTypeDescriptor(), "exclusion_circles");
    correction.exclusion_circles.Push(qzvector3d(1, 2, 3));
    // Empty text clears the existing circle.
    circles.ReadText(&correction, qzstring());
    EXPECT_EQ(correction.exclusion_circles.Count(), 0u);
    correction.exclusion_circles.Push(qzvector3d(1, 2, 3));
    // A null buffer of zero bytes clears it as well.
    circles.ReadBinary(nullptr, 0, &correction);
    EXPECT_EQ(correction.exclusion_circles.Count(), 0u);
    // A binary value is sized by the bytes present: whole circles only.
    const double values[7] = {1, 2, 3, 4, 5, 6, 7};
    // 7 doubles are 56 bytes; a circle is 3 doubles, 24 bytes, so 2 whole circles are read and the
    // last 8 bytes ignored.
    circles.ReadBinary(reinterpret_cast<const uint8_t*>(values), sizeof values, &correction);
    ASSERT_EQ(correction.exclusion_circles.Count(), 2u);
    EXPECT_EQ(correction.exclusion_circles[1], qzvector3d(4, 5, 6));

    // A pair from one number or from none.
    const qzproperty& range = Prop(plant::GetTypeDescriptor(), "height_range");
    // One number sets the first of the pair and zeroes the second; empty text zeroes both.
    range.ReadText(&p, qzstring("2.5"));
    EXPECT_EQ(p.height_range, qzvector2f(2.5f, 0));
    range.ReadText(&p, qzstring());
    EXPECT_EQ(p.height_range, qzvector2f(0, 0));
}

// The error lines the log received since `path` was made, from "ERROR:".
std::vector<std::string> ErrorLines(const std::string& path)
{
    // Splits the log at newlines, also taking a last line without one, and keeps each line from
    // its "ERROR:  " marker on, dropping whatever precedes the marker.
    std::vector<std::string> lines;
    const std::string log = qztest::ReadText(path);
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find('\n', pos);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(pos, end - pos);
        const size_t error = line.find("ERROR:  ");
        if (error != std::string::npos)
            lines.push_back(line.substr(error));
        pos = end + 1;
    }
    return lines;
}

// A plant with a group, species and position; every other field keeps its constructor value.
plant Plant(const char* group, const char* species, double x, double y)
{
    plant p;
    p.group.Set(group);
    p.species.Set(species);
    p.position = qzvector2d(x, y);
    return p;
}

// Only some fields are checked: a plant's position but not its altitude, a light's direction
// vectors but not its colour or falloff, and orientation, direction or size_dir values that are
// NaN but not ones that are infinite.
TEST(QzCultivation, ValidationDropsFaultyRecordsWithOneLineEach)
{
    cultivation c;
    c.plant_list.Push(Plant("a", "s1", 1, 2));
    c.plant_list.Push(Plant("oak", "spruce", 7.5, kInfD));
    // A NaN altitude is not checked, so this plant stays.
    c.plant_list.Push(Plant("c", "s3", 3, 4)).altitude = kNaN;
    c.plant_list.Push(Plant("", "", -kInfD, 0));
    c.plant_list.Push(Plant("e", "s5", 5, 6));
    // Intensities 1 and 3 mark the two lights expected to stay.
    c.light_list.Emplace().intensity = 1;
    light& bad_direction = c.light_list.Emplace();
    bad_direction.position = qzvector3d(1, 2, 3);
    bad_direction.direction1.y = kInf;
    light& odd_color = c.light_list.Emplace();
    odd_color.intensity = 3;
    // A NaN colour and an infinite falloff leave this light in place.
    odd_color.color.x = kNaN;
    odd_color.direction1_falloff.x = kInf;
    c.light_list.Emplace().direction2.x = -kInf;
    // An infinite orientation stays; the NaN one on the next line is removed.
    c.airport_light_list.Emplace().orientation = kInfD;
    c.airport_light_list.Emplace().orientation = kNaND;
    c.airport_light_list.Emplace().position.z = -kInfD;
    // size_dir NaN in x and infinite in w both stay; only the third object, with an infinite
    // position, is faulty.
    c.generic_object_list.Emplace().size_dir.x = kNaN;
    c.generic_object_list.Emplace().size_dir.w = kInf;
    c.generic_object_list.Emplace().position.y = kInfD;
    c.building_shaped_list.Emplace().position.x = kInfD;
    c.building_shaped_list.Emplace().size_dir.y = kInf;
    // ival alone does not make a record faulty; this one stays and the next, with an infinite
    // position, goes.
    c.building_complex_list.Emplace().ival = 1;
    c.building_complex_list.Emplace().position = qzvector3d(0.5, kInfD, 2);
    c.xref_list.Emplace().direction = -kInf;
    c.xref_list.Emplace().position.z = kInfD;
    // The second xref's infinite position makes it faulty; its error line shows the direction of
    // 2.
    c.xref_list.Back().direction = 2;
    // An infinite position in a group's light neither removes the group nor logs a line.
    c.lightc_group_list.Emplace().lights.Emplace().position.x = kInfD;

    const std::string log = qztest::UseFreshLogFile("qzcultivation_validate");
    c.RemoveFaultyData();
    // One line per removed record, in list order: plants, lights, airport lights, generic objects,
    // shaped and complex buildings, xrefs.
    const std::vector<std::string> expected = {
        "ERROR:  (plant has faulty data:  group=oak  species=spruce  pos=(7.500000 inf))",
        "ERROR:  (plant has faulty data:  group=  species=  pos=(-inf 0.000000))",
        "ERROR:  (light has faulty data:  pos=(1.000000 2.000000 3.000000))",
        "ERROR:  (light has faulty data:  pos=(0.000000 0.000000 0.000000))",
        "ERROR:  (airport light has faulty data:  pos=(0.000000 0.000000 0.000000))",
        "ERROR:  (airport light has faulty data:  pos=(0.000000 0.000000 -inf))",
        "ERROR:  (generic object has faulty data:  pos=(0.000000 inf 0.000000)  dir=0.000000)",
        "ERROR:  (building shaped has faulty data:  pos=(inf 0.000000 0.000000)  dir=0.000000)",
        "ERROR:  (building complex has faulty data:  pos=(0.500000 inf 2.000000)  dir=0.000000)",
        "ERROR:  (xref has faulty data:  pos=(0.000000 0.000000 inf)  dir=2.000000)",
    };
    EXPECT_EQ(ErrorLines(log), expected);
    // Besides the error lines, the log names qzterrain_cultivation somewhere.
    EXPECT_NE(qztest::ReadText(log).find("qzterrain_cultivation"), std::string::npos);

    // Survivors keep their relative order: a, c and e of the five plants.
    ASSERT_EQ(c.plant_list.Count(), 3u);
    EXPECT_EQ(c.plant_list[0].group.View(), "a");
    EXPECT_EQ(c.plant_list[1].group.View(), "c");
    EXPECT_TRUE(std::isnan(c.plant_list[1].altitude));
    EXPECT_EQ(c.plant_list[2].group.View(), "e");
    ASSERT_EQ(c.light_list.Count(), 2u);
    EXPECT_EQ(c.light_list[0].intensity, 1);
    EXPECT_EQ(c.light_list[1].intensity, 3);
    ASSERT_EQ(c.airport_light_list.Count(), 1u);
    EXPECT_EQ(c.airport_light_list[0].orientation, kInfD);
    ASSERT_EQ(c.generic_object_list.Count(), 2u);
    EXPECT_TRUE(std::isnan(c.generic_object_list[0].size_dir.x));
    EXPECT_EQ(c.generic_object_list[1].size_dir.w, kInf);
    EXPECT_EQ(c.building_shaped_list.Count(), 1u);
    EXPECT_EQ(c.building_complex_list.Count(), 1u);
    ASSERT_EQ(c.xref_list.Count(), 1u);
    EXPECT_EQ(c.xref_list[0].direction, -kInf);
    EXPECT_EQ(c.lightc_group_list.Count(), 1u);

    // Everything left passes a second validation.
    const std::string again = qztest::UseFreshLogFile("qzcultivation_validate_again");
    // Validation finds nothing more the second time.
    c.RemoveFaultyData();
    EXPECT_TRUE(ErrorLines(again).empty());
}

TEST(QzCultivation, NanDirectionsAreFaultyAndPrinted)
{
    // A NaN prints by its sign bit; only the start of these lines is fixed.
    cultivation c;
    // Each record here has only a NaN in a direction-like field, and all six must go.
    c.airport_light_list.Emplace().orientation = kNaND;
    c.generic_object_list.Emplace().size_dir.w = kNaN;
    c.building_shaped_list.Emplace().size_dir.w = kNaN;
    c.building_complex_list.Emplace().size_dir.w = kNaN;
    c.xref_list.Emplace().direction = kNaN;
    c.light_list.Emplace().direction2.z = kNaN;
    const std::string log = qztest::UseFreshLogFile("qzcultivation_nan");
    c.RemoveFaultyData();
    const std::vector<std::string> lines = ErrorLines(log);
    const char* starts[] = {
        "ERROR:  (light has faulty data:  pos=(0.000000 0.000000 0.000000))",
        "ERROR:  (airport light has faulty data:  pos=(0.000000 0.000000 0.000000))",
        "ERROR:  (generic object has faulty data:  pos=(0.000000 0.000000 0.000000)  dir=",
        "ERROR:  (building shaped has faulty data:  pos=(0.000000 0.000000 0.000000)  dir=",
        "ERROR:  (building complex has faulty data:  pos=(0.000000 0.000000 0.000000)  dir=",
        "ERROR:  (xref has faulty data:  pos=(0.000000 0.000000 0.000000)  dir=",
    };
    ASSERT_EQ(lines.size(), std::size(starts));
    for (size_t i = 0; i < lines.size(); ++i) {
        // rfind at position 0 tests that the line begins with the given start.
        EXPECT_EQ(lines[i].rfind(starts[i], 0), 0u) << lines[i];
        if (i >= 2) {
            // The light and airport light lines print no dir field, so only the other four are
            // checked for the printed NaN.
            EXPECT_NE(lines[i].find("nan)"), std::string::npos) << lines[i];
        }
    }
    // Every record was faulty, so the cultivation ends with no content.
    EXPECT_FALSE(c.HasContent());
}

TEST(QzCultivation, SaveWritesBothFormsAfterValidation)
{
    const std::string dir = qztest::MakeTempDir("qzcultivation_save");
    // Only faulty records: still written, with empty lists.
    cultivation c;
    // Both records are faulty, yet the cultivation counts as content beforehand, so the save still
    // runs.
    c.plant_list.Push(Plant("oak", "spruce", 1, kInfD));
    c.xref_list.Emplace().direction = kNaN;
    ASSERT_TRUE(c.HasContent());
    const std::string text_path = dir + "/only_faulty.toc.txt";
    ASSERT_TRUE(SaveCultivation(c, qzpath(text_path.c_str()), true));
    // Validation ran before writing: the text holds the default cultivation with empty lists.
    EXPECT_EQ(qztest::ReadText(text_path), GoldenText("default_cultivation.toc.txt"));

    cultivation lights_only;
    lights_only.lightc_group_list.Emplace().name = qzstring8u("runway");
    lights_only.lightc_group_list[0].lights.Emplace();
    const std::string binary_path = dir + "/lights.toc";
    // A light group with one default light, saved in binary form.
    ASSERT_TRUE(SaveCultivation(lights_only, qzpath(binary_path.c_str()), false));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(qztest::ReadBytes(binary_path, bytes));
    ASSERT_GE(bytes.size(), 8u);
    uint64_t type_id = 0;
    // The first 8 bytes assembled little-endian, from byte 7 down to byte 0.
    for (int i = 7; i >= 0; --i)
        type_id = (type_id << 8) | bytes[i];
    EXPECT_EQ(type_id, qz2file_format::kCompressedTypeId);
    cultivation back;
    qz2file reader;
    // The binary load gives back the same text as the saved cultivation.
    ASSERT_TRUE(reader.LoadFile(qzpath(binary_path.c_str()), Root(back), qzstring8u()));
    EXPECT_EQ(TextOf(Root(back)), TextOf(Root(lights_only)));

    // A folder where the file should go: false in both forms.
    const std::string blocked = dir + "/blocked.toc";
    fs::create_directories(blocked);
    // A folder in the file's place makes both forms fail, and the folder is left as it was.
    EXPECT_FALSE(SaveCultivation(lights_only, qzpath(blocked.c_str()), false));
    EXPECT_FALSE(SaveCultivation(lights_only, qzpath(blocked.c_str()), true));
    EXPECT_TRUE(fs::is_directory(blocked));
    fs::remove_all(dir);
}

TEST(QzCultivation, LightGroupsAreReplacedByCopies)
{
    const auto group = [](const char* name, int lights) {
        lightc_group g;
        g.name = qzstring8u(name);
        for (int i = 0; i < lights; ++i)
            g.lights.Emplace().intensity = static_cast<float>(i + 1);
        return g;
    };
    cultivation c;
    vecn<lightc_group> first;
    first.Push(group("apron", 2));
    first.Push(group("taxi", 1));
    // Light groups are set through SetLightcGroupList, which copies the given groups into the
    // cultivation.
    c.SetLightcGroupList(first);
    const std::string after_first = TextOf(Root(c));
    ASSERT_EQ(c.lightc_group_list.Count(), 2u);
    EXPECT_EQ(c.lightc_group_list[0].lights.Count(), 2u);

    // Passing the cultivation's own list back must leave it unchanged, so the copy has to cope
    // with reading and writing the same list.
    c.SetLightcGroupList(c.lightc_group_list);
    EXPECT_EQ(TextOf(Root(c)), after_first);

    // Same count: each group takes the new name and lights.
    vecn<lightc_group> same_count;
    // The same count of groups as before: names and light lists are replaced in place, and a group
    // may end with no lights.
    same_count.Push(group("gate", 3));
    same_count.Push(group("stand", 0));
    c.SetLightcGroupList(same_count);
    ASSERT_EQ(c.lightc_group_list.Count(), 2u);
    EXPECT_EQ(c.lightc_group_list[0].name, "gate");
    EXPECT_EQ(c.lightc_group_list[0].lights.Count(), 3u);
    EXPECT_EQ(c.lightc_group_list[0].lights[2].intensity, 3);
    EXPECT_EQ(c.lightc_group_list[1].lights.Count(), 0u);

    vecn<lightc_group> three;
    three.Push(group("a", 1));
    three.Push(group("b", 1));
    three.Push(group("c", 1));
    // A longer list adds the third group.
    c.SetLightcGroupList(three);
    ASSERT_EQ(c.lightc_group_list.Count(), 3u);
    EXPECT_EQ(c.lightc_group_list[2].name, "c");
    // The copies are the cultivation's own.
    three[2].name = qzstring8u("changed");
    // Changing the source after the call leaves the stored copy alone.
    EXPECT_EQ(c.lightc_group_list[2].name, "c");

    // An empty list removes all groups, giving the default cultivation's text again.
    c.SetLightcGroupList(vecn<lightc_group>());
    EXPECT_EQ(c.lightc_group_list.Count(), 0u);
    EXPECT_EQ(TextOf(Root(c)), GoldenText("default_cultivation.toc.txt"));
}

}  // namespace
