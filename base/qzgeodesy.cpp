/*
 * Converts between WGS-84 geodetic coordinates and earth-centred Cartesian (ECEF) coordinates, and
 * turns scenery positions in four coordinate systems into ECEF. Each converter first adds the
 * local offset to the origin and then maps the sum. GetCoordinateConverter picks the converter for
 * a code, together with the units per metre east, north and up at the origin. No state is kept
 * between calls.
 */
#include "base/qzgeodesy.h"

#include <cmath>
#include <numbers>

using namespace qzgeodesy;

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Below this squared distance from the polar axis (about 3162 m) the general
// altitude formula loses precision; a parabola around the pole takes over.
constexpr double kPolarBranchP2 = 10000000.0;
// Swiss grid: LV95 coordinates carry 2000000 / 1000000 more than LV03.
constexpr double kLv95Threshold = 2000000.0;

// N = a / sqrt(1 - e² sin² lat): a at the equator, about 6399594 m at the poles.
double PrimeVerticalRadius(double latitude)
{
    const double s = std::sin(latitude);
    return kEquatorialRadius / std::sqrt(1.0 - kEccentricitySquared * s * s);
}

qzvector3d Sum(const qzvector3d& a, const qzvector3d& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

qzvector3d Normalised(const qzvector3d& v)
{
    const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / length, v.y / length, v.z / length};
}

}  // namespace

qzvector3d GeodeticToEcef(const qzvector3d& geodetic)
{
    const double lon = geodetic.x, lat = geodetic.y, h = geodetic.z;
    const double n = PrimeVerticalRadius(lat);
    return {std::cos(lon) * (n + h) * std::cos(lat), std::sin(lon) * (n + h) * std::cos(lat),
            (n * kOneMinusE2 + h) * std::sin(lat)};
}

qzvector2d EcefToGeodetic(const qzvector3d& ecef)
{
    const double p = std::sqrt(ecef.x * ecef.x + ecef.y * ecef.y);
    // The first guess treats the point as lying on the surface (h = 0). The next lines apply one
    // correction using the height h0 that follows from this guess.
    const double lat0 = std::atan(ecef.z / (p * kOneMinusE2));
    const double s = std::sin(lat0);
    const double n0 = PrimeVerticalRadius(lat0);
    const double h0 = p / std::cos(lat0) - n0;
    qzvector2d result;
    result.x = AngleOfVector2d(ecef.x, ecef.y);
    result.y =
        std::atan(ecef.z / (p * (1.0 - kEccentricitySquared * n0 / (h0 - kEccentricitySquared * s * s * h0 + n0))));
    return result;
}

double EcefToAltitude(const qzvector3d& ecef)
{
    const double p2 = ecef.x * ecef.x + ecef.y * ecef.y;
    if (p2 < kPolarBranchP2)
        return std::fabs(ecef.z) - kPolarRadius + p2 * 0.5 / kEquatorialRadius * kPolarOverEquatorial;
    // t is the square of the latitude tangent z / (p(1 - e²)), and s2 is the matching sin². h0 = p
    // / cos lat - N at that latitude, which is then scaled by 1 - e² sin².
    const double t = ecef.z * ecef.z / (p2 * kOneMinusE2Squared);
    const double s2 = t / (t + 1.0);
    const double h0 = std::sqrt(p2 / (1.0 - s2)) - kEquatorialRadius / std::sqrt(1.0 - kEccentricitySquared * s2);
    return h0 - h0 * kEccentricitySquared * s2;
}

double AngleOfVector2d(double x, double y)
{
    // The quadrant follows the sign of x. (1, -1) gives atan(-1) + 2π = 7π/4, and (-1, 1) gives
    // atan(-1) + π = 3π/4. With x = 0, y > 0 gives π/2 and anything else gives 3π/2.
    if (x > 0) {
        const double a = std::atan(y / x);
        return y < 0 ? a + kTwoPi : a;
    }
    if (x < 0)
        return std::atan(y / x) + kPi;
    return y > 0 ? kPi / 2 : 3 * kPi / 2;
}

qzvector3d SwissToEcef(const qzvector3d& origin, const qzvector3d& local)
{
    const qzvector3d p = Sum(origin, local);
    // The offsets follow the origin alone, so that one place never mixes frames.
    const bool lv95 = origin.x > kLv95Threshold;
    // At an origin of east 2600000 the LV95 offsets apply, and at that point y = x = 0. This gives
    // φ = 16.9023892 and λ = 2.6779094 in units of 10000 arc seconds, about 46.95° and 7.44°.
    const double east_offset = lv95 ? 2600000.0 : 600000.0;
    const double north_offset = lv95 ? 1200000.0 : 200000.0;
    const double y = (p.x - east_offset) / 1000000.0;
    const double x = (p.y - north_offset) / 1000000.0;
    const double phi =
        16.9023892 + 3.238272 * x - 0.270978 * y * y - 0.002528 * x * x - 0.0447 * y * y * x - 0.014 * x * x * x;
    const double lambda = 2.6779094 + 4.728982 * y + 0.791484 * y * x + 0.1306 * y * x * x - 0.0436 * y * y * y;
    // Units of 10000 arc seconds to radians.
    const double to_radians = kPi / 180.0 * 100.0 / 36.0;
    // The height p.z is passed on unchanged as the height above the ellipsoid.
    return GeodeticToEcef({lambda * to_radians, phi * to_radians, p.z});
}

qzvector3d WebMercatorGridToEcef(const qzvector3d& origin, const qzvector3d& local)
{
    const qzvector3d p = Sum(origin, local);
    // Grid x = 0 is longitude -π and x = 65536 is 0. y = 65536 gives atan(1) - π/4 = 0, the
    // equator, and smaller y lies to the north.
    const double lon = p.x * (kTwoPi / kGridUnitsPerTurn) - kPi;
    // Inverse Mercator; grid y grows southward.
    const double lat = 2.0 * (std::atan(std::exp(-(p.y - kGridEquatorY) * (kTwoPi / kGridUnitsPerTurn))) - kPi / 4);
    return GeodeticToEcef({lon, lat, p.z});
}

qzvector3d LonLatToEcef(const qzvector3d& origin, const qzvector3d& local)
{
    return GeodeticToEcef(Sum(origin, local));
}

qzvector3d FlatToEcef(const qzvector3d& o, const qzvector3d& local)
{
    const double p0 = std::sqrt(o.x * o.x + o.y * o.y);
    // east is horizontal and at right angles to the origin's meridian. up is the ellipsoid normal,
    // with z scaled by 1 / (1 - e²). north = up × east completes a right-handed frame.
    const qzvector3d east{-o.y / p0, o.x / p0, 0.0};
    const qzvector3d up = Normalised({o.x, o.y, o.z * kInverseOneMinusE2});
    const qzvector3d north =
        Normalised({up.y * east.z - up.z * east.y, up.z * east.x - up.x * east.z, up.x * east.y - up.y * east.x});
    // Distant points sink below the tangent plane with the earth's curvature.
    const double up_curved = local.z - (local.x * local.x + local.y * local.y) * 0.5 / kEquatorialRadius;
    return {o.x + east.x * local.x + north.x * local.y + up.x * up_curved,
            o.y + east.y * local.x + north.y * local.y + up.y * up_curved,
            o.z + east.z * local.x + north.z * local.y + up.z * up_curved};
}

void GetCoordinateConverter(int32_t code, const qzvector3d& origin, qzcoordinate_converter& converter,
                            qzvector3d& scale, bool& flag)
{
    switch (code) {
        case qzcoordinate_swiss:
            converter = &SwissToEcef;
            scale = {1, 1, 1};
            // Only the Swiss grid sets the flag.
            flag = true;
            return;
        case qzcoordinate_web_mercator: {
            // w is e to the origin's Mercator ordinate, so lat0 is the origin's latitude and 2w /
            // (w² + 1) equals cos lat0. Both horizontal scales therefore have the size 1 /
            // (305.748 m · cos lat0). The north scale is negative because grid y grows southward.
            const double w = std::exp((kGridEquatorY - origin.y) * kTwoPi / kGridUnitsPerTurn);
            const double lat0 = 2.0 * (std::atan(w) - kPi / 4);
            converter = &WebMercatorGridToEcef;
            scale = {1.0 / (std::cos(lat0) * kGridMetresPerUnitAtEquator),
                     -1.0 / (kEquatorialRadius * 2.0 * w / (w * w + 1.0) * kTwoPi / kGridUnitsPerTurn), 1.0};
            flag = false;
            return;
        }
        case qzcoordinate_lonlat:
            converter = &LonLatToEcef;
            // These are radians per metre on the scale sphere: 1 / 6371005 north, and east that
            // value divided further by the cosine of the origin's latitude.
            scale = {1.0 / std::cos(origin.y) / kScaleSphereRadius, 1.0 / kScaleSphereRadius, 1.0};
            flag = false;
            return;
        case qzcoordinate_flat:
            converter = &FlatToEcef;
            scale = {1, 1, 1};
            flag = false;
            return;
        default:
            return;
    }
}
