/*
 * Turns the named marker nodes of a place's geometry into cultivation records: point lights,
 * airport lights and plants. ExtractPlaceMarkers builds one marker_frame from the place's first
 * object, sorts each virtual geometry by the prefix and suffix of its name, places it on the earth
 * through the frame, and passes the name to MakeLight, MakeAirportLight or MakePlant, which read
 * colour, intensity, flashing, type, configuration, group, species and height from tokens in it.
 * Markers of no kind go back into the scene.
 */
#include "converter/qzplace_markers.h"

#include <string_view>

#include "base/qzgeodesy.h"

namespace {

constexpr double kRadiansToDegrees = 57.29577951308232;

// Where a marker's local position lands on the earth.
struct marker_frame {
    qzvector3d origin;
    qzvector3d scale{1.0, 1.0, 1.0};
    qzcoordinate_converter converter;

    // Longitude and latitude in degrees, altitude in metres.
    qzvector3d Place(const qzmatrix4d& matrix) const
    {
        // Only the matrix's translation is used, scaled per axis by the frame; with no converter
        // the point falls back to the zero ECEF vector.
        const qzvector3d local(scale.x * matrix.m[12], scale.y * matrix.m[13], scale.z * matrix.m[14]);
        const qzvector3d ecef = converter ? converter(origin, local) : qzvector3d();
        const qzvector2d geodetic = EcefToGeodetic(ecef);
        return qzvector3d(geodetic.x * kRadiansToDegrees, geodetic.y * kRadiansToDegrees, EcefToAltitude(ecef));
    }
};

// At most `count` bytes of `text` from `from`; empty past the end.
qzstring8u Slice(const qzstring8u& text, uint64_t from, uint64_t count)
{
    return text.Mid(from).Left(count);
}

// `text` cut before its first `separator` when that lies at `min_position`
// or later.
qzstring8u CutBefore(const qzstring8u& text, std::string_view separator, int64_t min_position)
{
    const int64_t at = text.Find(separator);
    // With min_position 1 a separator at the very start does not cut, so "__x" stays whole.
    return at >= min_position ? text.Left(static_cast<uint64_t>(at)) : text;
}

bool StartsWith(const qzstring8u& text, std::string_view prefix)
{
    return text.View().substr(0, prefix.size()) == prefix;
}

qzstring8u UpperCased(const qzstring8u& text)
{
    qzstring8u upper = text;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

float HexChannel(const qzstring8u& name, uint64_t at)
{
    const float value = static_cast<float>(Slice(name, at, 2).ToUInt32Hex()) / 255.0f;
    return value > 1.0f ? 1.0f : value;
}

light MakeLight(const qzstring8u& name, const qzvector3d& position)
{
    const qzstring8u upper = UpperCased(name);
    // Positions are found in the upper-cased copy but read from `name`; upper-casing keeps each
    // byte in place, so the indexes agree. A word at position 0 does not count.
    const auto found = [&upper](std::string_view word) { return upper.Find(word) >= 1; };
    qzvector3f color{1.0f, 1.0f, 1.0f};
    // Later colour words override earlier ones, so "_RED_" with "_BLUE_" gives blue; red and
    // yellow keep the first channel at 1.
    if (found("_RED_"))
        color.y = color.z = 0.0f;
    if (found("_YELLOW_"))
        color.y = 1.0f, color.z = 0.0f;
    if (found("_GREEN_"))
        color = qzvector3f{0.0f, 1.0f, 0.0f};
    if (found("_BLUE_"))
        color = qzvector3f{0.0f, 0.0f, 1.0f};
    if (found("_ORANGE_"))
        color = qzvector3f{231.0f / 255.0f, 152.0f / 255.0f, 42.0f / 255.0f};
    const int64_t code = upper.Find("_C");
    // A "_C" code needs six characters between it and an underscore: "_CFF8000_" gives channels
    // FF, 80 and 00, about (1, 0.502, 0), and overrides any colour word.
    if (code >= 1 && static_cast<uint64_t>(code) + 8 < name.Length() && name[static_cast<uint64_t>(code) + 8] == '_') {
        const uint64_t p = static_cast<uint64_t>(code);
        color = qzvector3f{HexChannel(name, p + 2), HexChannel(name, p + 4), HexChannel(name, p + 6)};
    }
    float intensity = 1.0f;
    const int64_t at_intensity = upper.Find("_INTENSITY");
    if (at_intensity >= 1) {
        uint64_t cursor = 0;
        // At most three characters are parsed, so "_INTENSITY250" reads 250 and is clamped to 100.
        const float value = Slice(name, static_cast<uint64_t>(at_intensity) + 10, 3).ParseFloat(cursor);
        intensity = value < 0.01f ? 0.01f : (value > 100.0f ? 100.0f : value);
    }
    float flash = 0.0f;
    const int64_t at_flash = upper.Find("_FLASH");
    if (at_flash >= 1) {
        // Any "_FLASH" sets intensity to 10, replacing an "_INTENSITY" value; a digit right after
        // it becomes the first flashing component, so "_FLASH3" gives 3.
        intensity = 10.0f;
        const uint64_t digit = static_cast<uint64_t>(at_flash) + 6;
        if (digit < name.Length() && name[digit] >= '0' && name[digit] <= '9')
            flash = static_cast<float>(name[digit] - '0');
    }
    light record;
    record.position = position;
    record.direction1 = qzvector3f{0.0f, 0.0f, 0.0f};
    record.direction1_falloff = qzvector2f{-2.0f, -1.0f};
    record.color = color;
    record.intensity = intensity;
    record.flashing = qzvector4f{flash, 0.0f, 1.0f, 0.0f};
    record.group_index = 0;
    return record;
}

airport_light MakeAirportLight(const qzstring8u& name, const qzmatrix4d& matrix, const qzvector3d& position)
{
    airport_light record;
    double orientation = AngleOfVector2d(matrix.m[4], -matrix.m[5]) * kRadiansToDegrees - 180.0;
    // A NaN compares false and leaves both loops at once.
    while (orientation < 0.0)
        orientation += 360.0;
    while (orientation > 360.0)
        orientation -= 360.0;
    // The float round trip rounds the wrapped angle to single precision before it is stored as a
    // double.
    record.orientation = static_cast<double>(static_cast<float>(orientation));
    record.position = position;
    // Mid(14) skips "airport_light_"; "airport_light_edge__blue__gid3__dummy_virtual" gives type
    // "edge", configuration "blue" and group index 3.
    record.type_name = CutBefore(name.Mid(14), "__", 1);
    const int64_t first = name.Find("__");
    if (first >= 0)
        record.configuration = CutBefore(name.Mid(static_cast<uint64_t>(first) + 2), "__", 0);
    qzstring8u lower = name;
    lower.ToLower();
    // The group tag is matched in a lower-cased copy, so "__GID3" counts as well.
    const int64_t gid = lower.Find("__gid");
    if (gid >= 0) {
        uint64_t cursor = 0;
        record.group_index =
            static_cast<uint32_t>(CutBefore(lower.Mid(static_cast<uint64_t>(gid) + 5), "__", 0).ParseUInt64(cursor));
    }
    return record;
}

bool IsHeightText(const qzstring8u& text)
{
    if (text.IsEmpty())
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == '(' || c == ')'))
            return false;
    }
    return true;
}

plant MakePlant(const qzstring8u& name, const qzvector3d& position)
{
    // Mid(11) skips "plant_type_"; the rest is lower-cased so the tokens match in any case.
    qzstring8u s = name.Mid(11);
    s.ToLower();
    if (s.EndsWith("_virtual"))
        s.Truncate(s.Length() - 8);
    plant record;
    qzstring8u group = CutBefore(s, "_", 0);
    if (group == "fir")
        group = qzstring8u("conifer");
    record.group.Set(group.View());
    const int64_t t = s.Find("_t");
    if (t >= 1) {
        const qzstring8u species = CutBefore(s.Mid(static_cast<uint64_t>(t) + 2), "_", 1);
        if (species != "xx" && species != "xxx")
            record.species.Set(species.View());
    }
    // "plant_type_oak_tquercus_s01500_virtual" gives group "oak", species "quercus" and height
    // text "01500". Five characters are always taken, so "_s800_tpine" reads "800_t", fails
    // IsHeightText and sets no range.
    const int64_t h = s.Find("_s");
    const qzstring8u height = h >= 0 ? Slice(s, static_cast<uint64_t>(h) + 2, 5) : qzstring8u();
    if (IsHeightText(height)) {
        uint64_t cursor = 0;
        // The number is read in hundredths: 1500 becomes 15, clamped to 0.05..100, then widened by
        // five percent each way to about 14.25..15.75.
        double v = static_cast<double>(static_cast<int32_t>(height.ParseInt64(cursor))) * 0.01;
        v = v < 0.05 ? 0.05 : (v > 100.0 ? 100.0 : v);
        record.height_range =
            qzvector2f{static_cast<float>(v * 0.949999988079071), static_cast<float>(v * 1.0499999523162842)};
    }
    record.position = qzvector2d{position.x, position.y};
    record.altitude = static_cast<float>(position.z);
    return record;
}

}  // namespace

void ExtractPlaceMarkers(const qzsimulator_scenery_place& place, qzplace_object_type object_type, qzxglscene& scene,
                         cultivation* target)
{
    // With no objects there is no origin, and the scene's markers are left untouched.
    if (place.objects.IsEmpty())
        return;
    marker_frame frame;
    const int32_t code = place.GetCoordinateSystemCode();
    // The first object's position is the origin of every marker; lon/lat positions are turned from
    // degrees to radians for the converter.
    frame.origin = place.objects[0].position;
    if (code == qzcoordinate_lonlat) {
        frame.origin.x *= qzgeodesy::kDegreesToRadians;
        frame.origin.y *= qzgeodesy::kDegreesToRadians;
    }
    bool swiss = false;
    GetCoordinateConverter(code, frame.origin, frame.converter, frame.scale, swiss);

    // Lights and airport lights are taken only for a plain place object; for other types their
    // markers stay in the scene, while plants are taken for every type.
    const bool lights = object_type == kPlaceObject;
    vecn<qzxglgeometry_virtual> markers;
    // The swap empties the scene's list so the loop can push the leftover markers back in their
    // original order.
    markers.Swap(scene.virtual_geometry_list);
    for (qzxglgeometry_virtual& marker : markers) {
        const qzstring8u& name = marker.name;
        if (lights && name.EndsWith("_dummy_virtual") && StartsWith(name, "light_")) {
            // A null target drops the record, but the marker is still removed from the scene.
            if (target != nullptr)
                target->light_list.Push(MakeLight(name, frame.Place(marker.matrix)));
        } else if (lights && name.EndsWith("__dummy_virtual") && StartsWith(name, "airport_light_")) {
            if (target != nullptr)
                target->airport_light_list.Push(MakeAirportLight(name, marker.matrix, frame.Place(marker.matrix)));
        } else if (StartsWith(name, "plant_type_")) {
            if (target != nullptr)
                target->plant_list.Push(MakePlant(name, frame.Place(marker.matrix)));
        } else {
            scene.virtual_geometry_list.Push(static_cast<qzxglgeometry_virtual&&>(marker));
        }
    }
}
