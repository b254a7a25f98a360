// Markers of place geometry: lights, airport lights and plants become
// cultivation records at their place on the earth; other placements stay.
#include "converter/qzplace_markers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/qzgeodesy.h"

namespace {

qzsimulator_scenery_place LonLatPlace()
{
    qzsimulator_scenery_place place;
    place.coordinate_system = qzstring8u("lonlat");
    qzsimulator_scenery_object& object = place.objects.Emplace();
    object.geometry = qzstring8u("hall");
    object.position = qzvector3d(8.5, 47.25, 400.0);
    return place;
}

// Appends a virtual geometry with the given name and a default matrix to the scene. It returns a
// reference, so a caller can set matrix elements in the same statement.
qzxglgeometry_virtual& AddMarker(qzxglscene& scene, const char* name)
{
    qzxglgeometry_virtual& marker = scene.virtual_geometry_list.Emplace();
    marker.name = qzstring8u(name);
    return marker;
}

TEST(PlaceMarkers, Lights)
{
    // These are compared with EXPECT_EQ, so the literals must be exactly the floats the converter
    // yields for orange.
    const float orange[3] = {0.9058823585510254f, 0.5960784554481506f, 0.16470588743686676f};
    const struct {
        const char* name;
        float r, g, b, intensity, flash;
    } cases[] = {
        {"light_red__dummy_virtual", 1, 0, 0, 1, 0},
        {"light_YELLOW_flash3_dummy_virtual", 1, 1, 0, 10, 3},
        {"light_red_yellow_dummy_virtual", 1, 1, 0, 1, 0},
        {"light_green_blue_dummy_virtual", 0, 0, 1, 1, 0},
        {"light_orange_dummy_virtual", orange[0], orange[1], orange[2], 1, 0},
        {"light_intensity250_dummy_virtual", 1, 1, 1, 100, 0},
        {"light_intensity0_dummy_virtual", 1, 1, 1, 0.01f, 0},
        {"light_intensity2.5_dummy_virtual", 1, 1, 1, 2.5f, 0},
        {"light_intensity50_flashx_dummy_virtual", 1, 1, 1, 10, 0},
        {"light_red_c00FF80_dummy_virtual", 0, 1, 128 / 255.0f, 1, 0},
        {"light_cFF_dummy_virtual", 1, 1, 1, 1, 0},
        {"light_cZZ0000_dummy_virtual", 0, 0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh scene and cultivation per case keep each expected single light apart from
        // earlier cases' records.
        qzxglscene scene;
        AddMarker(scene, c.name);
        cultivation target;
        ExtractPlaceMarkers(LonLatPlace(), kPlaceObject, scene, &target);
        // The marker is taken out of the scene once it has become a light record.
        EXPECT_EQ(scene.virtual_geometry_list.Count(), 0u);
        ASSERT_EQ(target.light_list.Count(), 1u);
        const light& record = target.light_list[0];
        EXPECT_EQ(record.color.x, c.r);
        EXPECT_EQ(record.color.y, c.g);
        EXPECT_EQ(record.color.z, c.b);
        EXPECT_EQ(record.intensity, c.intensity);
        // Flashing, direction, falloff and group index take the same fixed values for every name
        // here. Only the first flashing component follows the name.
        EXPECT_EQ(record.flashing, (qzvector4f{c.flash, 0, 1, 0}));
        EXPECT_EQ(record.direction1, (qzvector3f{0, 0, 0}));
        EXPECT_EQ(record.direction1_falloff, (qzvector2f{-2, -1}));
        EXPECT_EQ(record.group_index, 0u);
    }
}

// The parts after 'airport_light_' are split at double underscores into type, configuration and a
// 'gid' group number, which is read without regard to case. With only one part after the type,
// that part (dummy_virtual) becomes the configuration and the group is 0. The last row shows what
// an empty type part gives.
TEST(PlaceMarkers, AirportLights)
{
    const struct {
        const char* name;
        double column_x, column_y;
        const char* type_name;
        const char* configuration;
        uint32_t gid;
        double orientation;
    } cases[] = {
        {"airport_light_edge__blue__gid12__dummy_virtual", 0, 1, "edge", "blue", 12, 90},
        {"airport_light_edge__dummy_virtual", 0, -1, "edge", "dummy_virtual", 0, 270},
        {"airport_light_stop__GID7__dummy_virtual", 1, 0, "stop", "GID7", 7, 180},
        {"airport_light___gid__dummy_virtual", -1, 0, "__gid__dummy_virtual", "_gid", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qzxglscene scene;
        qzxglgeometry_virtual& marker = AddMarker(scene, c.name);
        // m[4] and m[5] are the x and y of the matrix's second column. The four cases fit the
        // angle of (-x, y) in degrees, wrapped into 0..360: (0, 1) gives 90, (1, 0) gives 180,
        // (-1, 0) gives 0 and (0, -1) gives 270.
        marker.matrix.m[4] = c.column_x;
        marker.matrix.m[5] = c.column_y;
        cultivation target;
        ExtractPlaceMarkers(LonLatPlace(), kPlaceObject, scene, &target);
        ASSERT_EQ(target.airport_light_list.Count(), 1u);
        const airport_light& record = target.airport_light_list[0];
        EXPECT_EQ(std::string(record.type_name.View()), c.type_name);
        EXPECT_EQ(std::string(record.configuration.View()), c.configuration);
        EXPECT_EQ(record.group_index, c.gid);
        EXPECT_NEAR(record.orientation, c.orientation, 1e-4);
        // The orientation must come through a round trip via float unchanged, that is, it must be
        // stored at float precision.
        EXPECT_EQ(record.orientation, static_cast<double>(static_cast<float>(record.orientation)));
    }
}

// A 'fir' group is read as conifer, and group names are lower-cased and cut to 16 characters. A
// 't' word gives the species, cut to 8 characters; xx and XXX give none. An 's' size in
// centimetres gives a height range of plus or minus 5 %, so s1500 is 15 m and gives 14.25 to
// 15.75. Sizes are held between 0.05 m (s2) and 100 m (s20000). A size that does not parse (s12a),
// or no size at all, leaves 0 to 0.
TEST(PlaceMarkers, Plants)
{
    const struct {
        const char* name;
        const char* group;
        const char* species;
        float low, high;
    } cases[] = {
        {"plant_type_fir_tspruce_s1500_virtual", "conifer", "spruce", 14.25f, 15.75f},
        {"plant_type_oak", "oak", "", 0, 0},
        {"plant_type_oak_s2", "oak", "", 0.0475f, 0.0525f},
        {"plant_type_birch_txx_s800", "birch", "", 7.6f, 8.4f},
        {"plant_type_Birch_tXXX_s20000", "birch", "", 95.0f, 105.0f},
        {"plant_type_pine_s12a", "pine", "", 0, 0},
        {"plant_type_x_tlongspeciesname_s100", "x", "longspec", 0.95f, 1.05f},
        {"plant_type__s100", "", "", 0.95f, 1.05f},
        {"plant_type_verylonggroupnameofplants", "verylonggroupnam", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qzxglscene scene;
        AddMarker(scene, c.name);
        cultivation target;
        // Plants come from every object type.
        ExtractPlaceMarkers(LonLatPlace(), kPlaceObjectGround, scene, &target);
        ASSERT_EQ(target.plant_list.Count(), 1u);
        const plant& record = target.plant_list[0];
        EXPECT_EQ(std::string(record.group.View()), c.group);
        EXPECT_EQ(std::string(record.species.View()), c.species);
        EXPECT_NEAR(record.height_range.x, c.low, 1e-5);
        EXPECT_NEAR(record.height_range.y, c.high, 1e-5);
    }
}

// Of these six markers, the oak, the fir and light_red leave the scene. door_hinge, the upper-case
// LIGHT_red and the single-underscore airport_light_edge_dummy_virtual stay, in their order. The
// two plants keep their order: oak, then fir.
TEST(PlaceMarkers, PositionsOrderAndWhatStays)
{
    qzxglscene scene;
    AddMarker(scene, "plant_type_oak");
    AddMarker(scene, "door_hinge");
    // m[12] is the x translation, read here as metres east of the place's object.
    AddMarker(scene, "light_red__dummy_virtual").matrix.m[12] = 100.0;
    AddMarker(scene, "LIGHT_red__dummy_virtual");
    AddMarker(scene, "airport_light_edge_dummy_virtual");
    // m[14] is the z translation: 10 m up from the object's 400.
    AddMarker(scene, "plant_type_fir").matrix.m[14] = 10.0;
    cultivation target;
    ExtractPlaceMarkers(LonLatPlace(), kPlaceObject, scene, &target);
    ASSERT_EQ(scene.virtual_geometry_list.Count(), 3u);
    EXPECT_EQ(std::string(scene.virtual_geometry_list[0].name.View()), "door_hinge");
    EXPECT_EQ(std::string(scene.virtual_geometry_list[1].name.View()), "LIGHT_red__dummy_virtual");
    EXPECT_EQ(std::string(scene.virtual_geometry_list[2].name.View()), "airport_light_edge_dummy_virtual");
    ASSERT_EQ(target.plant_list.Count(), 2u);
    ASSERT_EQ(target.light_list.Count(), 1u);

    // The origin is the first object's position; the second plant stands 10 m
    // higher and the light 100 m east.
    const plant& first = target.plant_list[0];
    EXPECT_NEAR(first.position.x, 8.5, 1e-7);
    EXPECT_NEAR(first.position.y, 47.25, 1e-7);
    EXPECT_NEAR(first.altitude, 400.0f, 1e-3);
    EXPECT_EQ(std::string(target.plant_list[1].group.View()), "conifer");
    EXPECT_NEAR(target.plant_list[1].altitude, 410.0f, 1e-2);
    const light& east = target.light_list[0];
    EXPECT_NEAR(east.position.y, 47.25, 1e-5);
    // Turns the longitude difference back into metres on a sphere of the WGS 84 equatorial radius,
    // 6378137 m, shrunk by the cosine of the latitude. The result must be 100 m to within 1 m.
    EXPECT_NEAR((east.position.x - 8.5) * qzgeodesy::kDegreesToRadians * 6378137.0 *
                    std::cos(47.25 * qzgeodesy::kDegreesToRadians),
                100.0, 1.0);

    // A ground file keeps its light markers; without a cultivation every
    // marker still leaves.
    qzxglscene ground;
    AddMarker(ground, "light_red__dummy_virtual");
    AddMarker(ground, "plant_type_oak");
    ExtractPlaceMarkers(LonLatPlace(), kPlaceObjectGround, ground, nullptr);
    ASSERT_EQ(ground.virtual_geometry_list.Count(), 1u);
    EXPECT_EQ(std::string(ground.virtual_geometry_list[0].name.View()), "light_red__dummy_virtual");

    // A place without objects leaves the markers alone.
    qzxglscene empty_place;
    AddMarker(empty_place, "plant_type_oak");
    ExtractPlaceMarkers(qzsimulator_scenery_place(), kPlaceObject, empty_place, &target);
    EXPECT_EQ(empty_place.virtual_geometry_list.Count(), 1u);
    // The target still holds the two plants of the first call, so a count of 2 shows that nothing
    // was added.
    EXPECT_EQ(target.plant_list.Count(), 2u);
}

// Every matrix element is NaN. The call must return and must still make the airport light, with a
// NaN in its position. RemoveFaultyData must then drop it.
TEST(PlaceMarkers, ANotANumberMatrixEndsItsLoopsAndIsDroppedAtSave)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    qzxglscene scene;
    qzxglgeometry_virtual& marker = AddMarker(scene, "airport_light_edge__dummy_virtual");
    for (double& element : marker.matrix.m)
        element = nan;
    cultivation target;
    ExtractPlaceMarkers(LonLatPlace(), kPlaceObject, scene, &target);
    ASSERT_EQ(target.airport_light_list.Count(), 1u);
    const airport_light& record = target.airport_light_list[0];
    // On failure, the three coordinates and the orientation are printed to show what the NaN
    // produced.
    EXPECT_TRUE(std::isnan(record.position.x) || std::isnan(record.position.y) || std::isnan(record.position.z))
        << record.position.x << " " << record.position.y << " " << record.position.z << " " << record.orientation;
    target.RemoveFaultyData();
    EXPECT_EQ(target.airport_light_list.Count(), 0u);
}

}  // namespace
