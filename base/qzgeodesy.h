#pragma once
// WGS-84 geodesy and the converters that bring scenery positions of each
// coordinate system into earth-centred, earth-fixed (ECEF) coordinates.
// Angles are radians, lengths metres. Every function is pure: any thread.
#include <cstdint>

#include "base/qzfunction.h"
#include "base/qzmath.h"

namespace qzgeodesy {

constexpr double kEquatorialRadius = 6378137.0;
constexpr double kEccentricitySquared = 0.0066943799901413165;
constexpr double kOneMinusE2 = 0.9933056200098587;
constexpr double kOneMinusE2Squared = 0.9866560547431698;
constexpr double kInverseOneMinusE2 = 1.0067394967422765;
constexpr double kPolarRadius = 6356752.314245179;
constexpr double kPolarOverEquatorial = kPolarRadius / kEquatorialRadius;
// The world grid: 131072 units per turn of longitude, y = 65536 on the equator.
constexpr double kGridUnitsPerTurn = 131072.0;
constexpr double kGridEquatorY = 65536.0;
constexpr double kRadiansPerGridUnit = 4.7936899621426287e-05;
constexpr double kGridMetresPerUnitAtEquator = 305.748113140705;
// The sphere the longitude/latitude scales are taken on.
constexpr double kScaleSphereRadius = 6371005.0;
constexpr double kDegreesToRadians = 0.017453292519943295;

}  // namespace qzgeodesy

// Coordinate-system codes of scenery positions.
enum qzcoordinate_system : int32_t {
    qzcoordinate_swiss = 0,
    qzcoordinate_web_mercator = 1,
    qzcoordinate_lonlat = 2,
    qzcoordinate_flat = 3,
};

using qzcoordinate_converter = qzfunction<qzvector3d(const qzvector3d& origin, const qzvector3d& local)>;

// {longitude, latitude, height} -> ECEF.
qzvector3d GeodeticToEcef(const qzvector3d& geodetic);
// ECEF -> {longitude in [0, 2pi), latitude} in x and y (one refinement step).
qzvector2d EcefToGeodetic(const qzvector3d& ecef);
// Height above the ellipsoid, closed form (a separate branch near the axis).
double EcefToAltitude(const qzvector3d& ecef);
// The angle of (x, y) in [0, 2pi); (0, 0) gives 3pi/2.
double AngleOfVector2d(double x, double y);

// The converters of codes 0 to 3: origin + local, then to ECEF.
qzvector3d SwissToEcef(const qzvector3d& origin, const qzvector3d& local);
qzvector3d WebMercatorGridToEcef(const qzvector3d& origin, const qzvector3d& local);
qzvector3d LonLatToEcef(const qzvector3d& origin, const qzvector3d& local);
qzvector3d FlatToEcef(const qzvector3d& origin, const qzvector3d& local);

// The converter of a code with the units per metre east, north and up at the
// origin, and whether the system is the Swiss grid. An unknown code writes
// none of the outputs.
void GetCoordinateConverter(int32_t code, const qzvector3d& origin, qzcoordinate_converter& converter,
                            qzvector3d& scale, bool& flag);
