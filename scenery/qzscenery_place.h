#pragma once
// Scenery places (".tsc" files): one place of the world, usually an airport,
// with its names, coordinate system, position, objects, runways, helipads,
// start and parking positions and cultivation files; and the simple place
// that the simulator reads from a scenery list ("tsl" file).
//
// The records are plain data. A place belongs to the one folder job that
// built it; the descriptor getters may be called from any thread.
#include <cstdint>

#include "base/qzmath.h"
#include "base/qzstring.h"
#include "base/vecn.h"
#include "property/qzregister.h"

// One runway with its two ends.
struct qzsimulator_runway {
    qzvector2d endpoint1;
    qzvector2d endpoint2;
    qzvector2d threshold1;
    qzvector2d threshold2;
    double width = 45.72;
    qzstring8u name1;
    qzstring8u name2;
    qzstring8u appltsys1{"std"};  // approach light systems
    qzstring8u appltsys2{"std"};
    qzstring8u papi1{"right"};  // precision approach path indicators
    qzstring8u papi2{"right"};
    bool papi1_has_custom_position = false;
    bool papi2_has_custom_position = false;
    qzvector2d papi1_custom_position;
    qzvector2d papi2_custom_position;
    double papi1_glide_slope = 3.0;
    double papi2_glide_slope = 3.0;
    double papi1_spacing = 6.0;
    double papi2_spacing = 6.0;
    qzstring8u reil1{"none"};  // runway end identifier lights
    qzstring8u reil2{"none"};

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(qzsimulator_runway, "qzsimulator_runway", qzfield("endpoint1", &self::endpoint1),
                   qzfield("endpoint2", &self::endpoint2), qzfield("threshold1", &self::threshold1),
                   qzfield("threshold2", &self::threshold2), qzfield("width", &self::width),
                   qzfield("name1", &self::name1), qzfield("name2", &self::name2),
                   qzfield("appltsys1", &self::appltsys1), qzfield("appltsys2", &self::appltsys2),
                   qzfield("papi1", &self::papi1), qzfield("papi2", &self::papi2),
                   qzfield("papi1_has_custom_position", &self::papi1_has_custom_position),
                   qzfield("papi2_has_custom_position", &self::papi2_has_custom_position),
                   qzfield("papi1_custom_position", &self::papi1_custom_position),
                   qzfield("papi2_custom_position", &self::papi2_custom_position),
                   qzfield("papi1_glide_slope", &self::papi1_glide_slope),
                   qzfield("papi2_glide_slope", &self::papi2_glide_slope),
                   qzfield("papi1_spacing", &self::papi1_spacing), qzfield("papi2_spacing", &self::papi2_spacing),
                   qzfield("reil1", &self::reil1), qzfield("reil2", &self::reil2))

struct qzsimulator_helipad {
    qzstring name{"none"};
    qzstring8u type_name{"none"};
    qzvector2d position;
    double radius = 10.0;
    double heading = 0;
    double height = 0;

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(qzsimulator_helipad, "qzsimulator_helipad", qzfield("name", &self::name),
                   qzfield("type_name", &self::type_name), qzfield("position", &self::position),
                   qzfield("radius", &self::radius), qzfield("heading", &self::heading),
                   qzfield("height", &self::height))

struct qzsimulator_parking_position {
    qzvector2d position;
    double heading = 0;
    double size = 40.0;
    qzstring name;
    qzstring8u tags;

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(qzsimulator_parking_position, "qzsimulator_parking_position", qzfield("position", &self::position),
                   qzfield("heading", &self::heading), qzfield("size", &self::size), qzfield("name", &self::name),
                   qzfield("tags", &self::tags))

// Registered for files that name it; no record of this system holds one.
struct qzsimulator_view_position {
    qzvector2d position;
    double height = 0;
    qzstring name;

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(qzsimulator_view_position, "qzsimulator_view_position", qzfield("position", &self::position),
                   qzfield("height", &self::height), qzfield("name", &self::name))

struct qzsimulator_startposition {
    qzstring runway;  // the runway the start position belongs to
    qzvector2d aircraft;
    double heading = 0;

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(qzsimulator_startposition, "qzsimulator_startposition", qzfield("runway", &self::runway),
                   qzfield("aircraft", &self::aircraft), qzfield("heading", &self::heading))

// Terrain elevation update of a place, embedded once in every place.
struct qzsimulator_ground_elevation_update {
    vecn<qzvector4d> position_elevation;

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(qzsimulator_ground_elevation_update, "qzsimulator_ground_elevation_update",
                   qzfield("position_elevation", &self::position_elevation))

struct qzsimulator_scenery_object {
    qzstring8u type;  // "object", "decal", "ground", ...
    qzstring8u tag;
    qzstring8u geometry;
    qzvector3d position;
    qzstring8u coordinate_system;  // empty: the place's
    int32_t autoheight_override = -1;

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(qzsimulator_scenery_object, "qzsimulator_scenery_object", qzfield("type", &self::type),
                   qzfield("tag", &self::tag), qzfield("geometry", &self::geometry),
                   qzfield("position", &self::position), qzfield("coordinate_system", &self::coordinate_system),
                   qzfield("autoheight_override", &self::autoheight_override))

struct qzsimulator_scenery_object_animated {
    qzstring8u geometry;
    qzstring8u animation;
    qzvector3d position;
    double rot_in_degree = 0;
    double duration = 0;
    double time_scale = 1.0;
    bool autoheight = false;

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(qzsimulator_scenery_object_animated, "qzsimulator_scenery_object_animated",
                   qzfield("geometry", &self::geometry), qzfield("animation", &self::animation),
                   qzfield("position", &self::position), qzfield("rot_in_degree", &self::rot_in_degree),
                   qzfield("duration", &self::duration), qzfield("time_scale", &self::time_scale),
                   qzfield("autoheight", &self::autoheight))

// One cultivation file that belongs to a place.
struct qzsimulator_scenery_cultivation {
    qzstring filename;
    qzstring building_textures_folder;
    bool auto_height = true;
    bool use_height_offset = false;

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(qzsimulator_scenery_cultivation, "qzsimulator_scenery_cultivation",
                   qzfield("filename", &self::filename),
                   qzfield("building_textures_folder", &self::building_textures_folder),
                   qzfield("auto_height", &self::auto_height), qzfield("use_height_offset", &self::use_height_offset))

struct qzsimulator_scenery_place_simple;

// The root of a ".tsc" file.
struct qzsimulator_scenery_place {
    qzstring sname{"(none)"};
    qzstring lname;
    qzstring8u icao;  // compared with the airports filter, ASCII letters case-insensitively
    qzstring8u country;
    qzstring8u coordinate_system;  // "swiss", "lonlat", "flat", ...
    qzvector2d position;
    double height = 0;
    qzvector2d tower_position;
    bool autoheight = true;
    qzstring8u autoheight_method;
    qzsimulator_ground_elevation_update elevation_update;
    qzstring8u geometry;
    vecn<qzsimulator_scenery_object> objects;
    vecn<qzsimulator_scenery_object_animated> objects_animated;
    vecn<qzsimulator_runway> runways;
    vecn<qzsimulator_helipad> helipads;
    vecn<qzsimulator_startposition> start_positions;
    vecn<qzsimulator_parking_position> parking_positions;
    vecn<qzsimulator_scenery_cultivation> cultivation_files;

    static const qzproperty_type& GetTypeDescriptor();

    // The code of the coordinate system: "swiss" 0, "lonlat" and "flat" 2,
    // any other name (the empty one included) 1. Exact, case-sensitive.
    int32_t GetCoordinateSystemCode() const;

    // The simple place of this place: its name, coordinate system,
    // automatic height, geometry, the 8-bit name of its first cultivation
    // file ('?' for a character above U+00FF) and its objects in order with
    // the legacy object types replaced. The place is not changed.
    qzsimulator_scenery_place_simple ConvertToSimple() const;
};

QZ_TYPE_DESCRIPTOR(qzsimulator_scenery_place, "qzsimulator_scenery_place", qzfield("sname", &self::sname),
                   qzfield("lname", &self::lname), qzfield("icao", &self::icao), qzfield("country", &self::country),
                   qzfield("coordinate_system", &self::coordinate_system), qzfield("position", &self::position),
                   qzfield("height", &self::height), qzfield("tower_position", &self::tower_position),
                   qzfield("autoheight", &self::autoheight), qzfield("autoheight_method", &self::autoheight_method),
                   qzfield("elevation_update", &self::elevation_update), qzfield("geometry", &self::geometry),
                   qzfield("objects", &self::objects), qzfield("objects_animated", &self::objects_animated),
                   qzfield("runways", &self::runways), qzfield("helipads", &self::helipads),
                   qzfield("start_positions", &self::start_positions),
                   qzfield("parking_positions", &self::parking_positions),
                   qzfield("cultivation_files", &self::cultivation_files))

// The root of a "tsl" scenery list: what the simulator needs of a place.
struct qzsimulator_scenery_place_simple {
    qzstring name;
    qzstring8u coordinate_system;
    bool autoheight = true;
    qzstring8u geometry;
    qzstring8u cultivation;  // file name of the place's first cultivation file
    // Most places hold a handful of objects: up to four need no heap block.
    vecn_inline<qzsimulator_scenery_object, 4> objects;
    vecn<qzsimulator_scenery_object_animated> objects_animated;

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(qzsimulator_scenery_place_simple, "qzsimulator_scenery_place_simple", qzfield("name", &self::name),
                   qzfield("coordinate_system", &self::coordinate_system), qzfield("autoheight", &self::autoheight),
                   qzfield("geometry", &self::geometry), qzfield("cultivation", &self::cultivation),
                   qzfield("objects", &self::objects), qzfield("objects_animated", &self::objects_animated))

// Reads a ".tsc" file in any property-file form into `place`: properties
// the file holds overwrite the place's values, absent ones keep them.
// False when the load fails (a missing, empty or damaged file leaves the
// place as it was); the property reader has logged why.
bool LoadSceneryPlace(const qzpath& path, qzsimulator_scenery_place& place);
