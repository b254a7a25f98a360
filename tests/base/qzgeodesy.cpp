/*
 * Checks the geodesy conversions against fixed points and against each other: the geodetic and
 * ECEF round trip, the altitude formula's two branches, AngleOfVector2d, the Swiss, Web Mercator,
 * lon/lat and flat-frame converters, and the GetCoordinateConverter code table. Angles are
 * radians, and geodetic vectors are ordered longitude, latitude, height. Expected values come
 * either from closed forms at special points or from a second converter given the same position.
 */
#include "base/qzgeodesy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;

double Deg(double d, double m, double s)
{
    return (d + m / 60.0 + s / 3600.0) * kPi / 180.0;
}

TEST(Geodesy, EquatorPoint)
{
    const qzvector3d e = GeodeticToEcef({0, 0, 0});
    // At zero latitude, longitude and height the point sits on the equatorial radius, 6378137 m on
    // the x axis.
    EXPECT_DOUBLE_EQ(e.x, 6378137.0);
    EXPECT_DOUBLE_EQ(e.y, 0.0);
    EXPECT_DOUBLE_EQ(e.z, 0.0);
    const qzvector2d g = EcefToGeodetic(e);
    EXPECT_DOUBLE_EQ(g.x, 0.0);
    EXPECT_DOUBLE_EQ(g.y, 0.0);
}

TEST(Geodesy, RoundTripsWithinTheClosedFormsAccuracy)
{
    struct Row {
        double lon_deg, lat_deg, height, height_tolerance;
    };
    // Latitude and longitude must round-trip to 1e-9 rad, while the height tolerance widens with
    // height, up to 1 cm at 100 km.
    const Row rows[] = {
        {7.44, 46.95, 0.0, 1e-6},     {-122.4, 37.8, 500.0, 1e-5},  {151.2, -33.9, 10000.0, 1e-4},
        {10.0, 60.0, 100000.0, 1e-2}, {359.0, -80.0, 2000.0, 1e-4}, {0.5, 89.99, 300.0, 1e-3},
    };
    for (const Row& r : rows) {
        const double lon = r.lon_deg * kPi / 180.0, lat = r.lat_deg * kPi / 180.0;
        const qzvector3d e = GeodeticToEcef({lon, lat, r.height});
        const qzvector2d g = EcefToGeodetic(e);
        // Longitude comes back in [0, 2pi): -122.4 degrees is expected as 237.6 degrees, and 359
        // degrees stays as it is.
        EXPECT_NEAR(g.x, std::fmod(lon + 2 * kPi, 2 * kPi), 1e-9) << r.lat_deg;
        EXPECT_NEAR(g.y, lat, 1e-9) << r.lat_deg;
        EXPECT_NEAR(EcefToAltitude(e), r.height, r.height_tolerance) << r.lat_deg;
    }
}

TEST(Geodesy, PolarBranchOfAltitude)
{
    // On the axis the parabola gives |Z| - b exactly; just outside the switch
    // (p^2 = 10000000) both formulas agree to well below a millimetre.
    EXPECT_DOUBLE_EQ(EcefToAltitude({0, 0, 6356752.314245179 + 1000.0}), 1000.0);
    EXPECT_NEAR(EcefToAltitude({0, 0, -6356752.314245179}), 0.0, 1e-6);
    const double p = std::sqrt(10000000.0);
    const double z = 6356752.314245179;
    // p*0.9999 puts p^2 just below 10000000 and p*1.0001 just above it, so the two calls take
    // different branches at almost the same point.
    EXPECT_NEAR(EcefToAltitude({p * 0.9999, 0, z}), EcefToAltitude({p * 1.0001, 0, z}), 1e-3);
}

TEST(Geodesy, AngleOfVector2d)
{
    struct Row {
        double x, y, angle;
    };
    const Row rows[] = {
        {0, -1, 3 * kPi / 2}, {0, 0, 3 * kPi / 2}, {-1, -1, 5 * kPi / 4}, {1, -1, 7 * kPi / 4}, {1, 0, 0},
        {0, 1, kPi / 2},      {-1, 0, kPi},        {1, 1, kPi / 4},
    };
    for (const Row& r : rows)
        EXPECT_NEAR(AngleOfVector2d(r.x, r.y), r.angle, 1e-15) << r.x << "," << r.y;
}

// The published check point of the approximate Swiss grid formulas:
// E 2 700 000, N 1 100 000 (LV95) is 8 deg 43' 49.79" E, 46 deg 02' 38.87" N.
TEST(Geodesy, SwissGridReferencePoint)
{
    const double lon = Deg(8, 43, 49.79), lat = Deg(46, 2, 38.87);
    const qzvector3d expected = GeodeticToEcef({lon, lat, 600.0});
    // An origin easting above 2000000 is read as LV95; the LV03 call carries its 600 m height in
    // the local part, and both must land within 1 m of the check point.
    const qzvector3d lv95 = SwissToEcef({2700000.0, 1100000.0, 600.0}, {0, 0, 0});
    const qzvector3d lv03 = SwissToEcef({700000.0, 100000.0, 0.0}, {0, 0, 600.0});
    for (const qzvector3d& got : {lv95, lv03}) {
        const double d = std::hypot(got.x - expected.x, got.y - expected.y, got.z - expected.z);
        EXPECT_LT(d, 1.0);
    }
    // The frame follows the origin alone: a local offset never switches it.
    const qzvector3d split = SwissToEcef({1999000.0, 100000.0, 600.0}, {-1299000.0, 0, 0});
    EXPECT_NEAR(split.x, lv03.x, 1e-6);
    // An origin easting of exactly 2000000 is still LV03.
    const qzvector3d at_threshold = SwissToEcef({2000000.0, 200000.0, 0}, {0, 0, 0});
    // Both calls total easting 2000000 in the LV03 frame; they agree only if an origin of exactly
    // 2000000 also selects LV03.
    const qzvector3d lv03_far = SwissToEcef({600000.0, 200000.0, 0}, {1400000.0, 0, 0});
    EXPECT_NEAR(at_threshold.x, lv03_far.x, 1e-6);
}

TEST(Geodesy, WorldGridAndLonLat)
{
    // Grid 65536 is the centre, longitude and latitude 0, so a full turn spans 131072 grid units.
    const qzvector3d centre = WebMercatorGridToEcef({65536.0, 65536.0, 0}, {0, 0, 0});
    EXPECT_NEAR(centre.x, 6378137.0, 1e-6);
    EXPECT_NEAR(centre.y, 0.0, 1e-6);
    EXPECT_NEAR(centre.z, 0.0, 1e-6);
    // x = 0 is longitude -pi.
    const qzvector3d west = WebMercatorGridToEcef({0, 65536.0, 0}, {0, 0, 0});
    EXPECT_NEAR(west.x, -6378137.0, 1e-6);
    // Grid y grows southward.
    EXPECT_GT(WebMercatorGridToEcef({65536.0, 60000.0, 0}, {}).z, 0.0);

    // Origin and local offsets add component-wise: 0.1 + 0.02, 0.7 + 0.03 and 10 + 5 give the
    // direct call's 0.12, 0.73 and 15.
    const qzvector3d ll = LonLatToEcef({0.1, 0.7, 10.0}, {0.02, 0.03, 5.0});
    const qzvector3d direct = GeodeticToEcef({0.12, 0.73, 15.0});
    EXPECT_DOUBLE_EQ(ll.x, direct.x);
    EXPECT_DOUBLE_EQ(ll.z, direct.z);
}

TEST(Geodesy, FlatFrame)
{
    const qzvector3d origin = GeodeticToEcef({0.3, 0.8, 400.0});
    const qzvector3d same = FlatToEcef(origin, {0, 0, 0});
    EXPECT_DOUBLE_EQ(same.x, origin.x);
    EXPECT_DOUBLE_EQ(same.z, origin.z);
    // 1000 m up along the ellipsoid normal raises the altitude by 1000 m.
    EXPECT_NEAR(EcefToAltitude(FlatToEcef(origin, {0, 0, 1000.0})), 1400.0, 1e-3);
    // A point 1 km east stays close to the tangent plane's curvature-corrected height.
    EXPECT_NEAR(EcefToAltitude(FlatToEcef(origin, {1000.0, 0, 0})), 400.0, 0.05);
    // North increases latitude; east increases longitude.
    EXPECT_GT(EcefToGeodetic(FlatToEcef(origin, {0, 1000.0, 0})).y, 0.8);
    EXPECT_GT(EcefToGeodetic(FlatToEcef(origin, {1000.0, 0, 0})).x, 0.3);
}

TEST(Geodesy, ConverterTable)
{
    qzcoordinate_converter converter;
    qzvector3d scale{9, 9, 9};
    bool flag = false;

    // Code 0 is the Swiss grid: the flag is set, the scale is 1 and the converter matches
    // SwissToEcef.
    GetCoordinateConverter(0, {}, converter, scale, flag);
    EXPECT_TRUE(flag);
    EXPECT_EQ(scale, qzvector3d(1, 1, 1));
    const qzvector3d o{2700000.0, 1100000.0, 0}, l{10, 20, 30};
    EXPECT_EQ(converter(o, l), SwissToEcef(o, l));

    GetCoordinateConverter(1, {65536.0, 65536.0, 0}, converter, scale, flag);
    EXPECT_FALSE(flag);
    // 305.748 m per grid unit is 2pi * 6378137 / 131072; y is negative because grid y grows
    // southward.
    EXPECT_NEAR(scale.x, 1.0 / 305.748113140705, 1e-15);
    EXPECT_NEAR(scale.y, -1.0 / 305.748113140705, 1e-12);
    EXPECT_EQ(scale.z, 1.0);

    GetCoordinateConverter(2, {0.0, 0.5, 0}, converter, scale, flag);
    // Code 2 gives radians per metre on a 6371005 m sphere, with longitude widened by 1/cos of the
    // origin's latitude, 0.5 here.
    EXPECT_DOUBLE_EQ(scale.x, 1.0 / std::cos(0.5) / 6371005.0);
    EXPECT_DOUBLE_EQ(scale.y, 1.0 / 6371005.0);
    EXPECT_EQ(converter({0.1, 0.2, 0}, {}), LonLatToEcef({0.1, 0.2, 0}, {}));

    GetCoordinateConverter(3, {}, converter, scale, flag);
    EXPECT_EQ(scale, qzvector3d(1, 1, 1));

    // Unknown codes leave every output alone.
    scale = {7, 7, 7};
    flag = true;
    // Code 4 also keeps the converter that code 3 set, so the check below shows that code 3
    // selects FlatToEcef.
    GetCoordinateConverter(4, {}, converter, scale, flag);
    EXPECT_EQ(scale, qzvector3d(7, 7, 7));
    EXPECT_TRUE(flag);
    const qzvector3d origin = GeodeticToEcef({0.1, 0.2, 0});
    EXPECT_EQ(converter(origin, {1, 2, 3}), FlatToEcef(origin, {1, 2, 3}));
}

}  // namespace
