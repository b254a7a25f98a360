#pragma once
// Cultivations ("toc" files): what the simulator places on the ground of a
// scenery area besides its geometry: plants, point lights, groups of
// configurable lights, airport lights, generic objects, power lines,
// buildings and cross references. The converter fills one cultivation per
// "poi" folder, validates it and writes it; nothing here reads one back
// except through the property files.
//
// Records hold their values inline where they can (fixed-capacity strings,
// fixed arrays, a bounded point list), so plants, buildings and power lines
// allocate nothing. A cultivation belongs to the one job that fills it; the
// descriptor getters may be called from any thread.
#include <cstdint>

#include "base/qzmath.h"
#include "base/qzstring.h"
#include "base/vecn.h"
#include "property/qzregister.h"
#include "property/qzvecn_fixed.h"

// The colour of a configurable light: (248, 238, 227) over 255, alpha 1,
// each component the float nearest to its quotient.
inline constexpr qzvector4f kConfigurableLightColor(248.0f / 255.0f, 238.0f / 255.0f, 227.0f / 255.0f, 1.0f);

struct plant {
    qzvector2d position;
    float altitude = 0;
    qzvector2f height_range;  // lowest and highest height
    qzstringt8c<16> group;
    qzstringt8c<8> species;

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(plant, "plant", qzfield("position", &self::position), qzfield("altitude", &self::altitude),
                   qzfield("height_range", &self::height_range), qzfield("group", &self::group),
                   qzfield("species", &self::species))

// A point light. The second direction and its falloff are kept in memory
// only; the validation tests the second direction with the first.
struct light {
    qzvector3d position;
    qzvector3f direction1;
    qzvector3f direction2;
    qzvector2f direction1_falloff{-2, -1};
    qzvector2f direction2_falloff{-2, -1};
    qzvector3f color{1, 1, 1};
    float intensity = 0;
    qzvector4f flashing{0, 0, 1, 0};
    uint32_t group_index = 0;

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(light, "light", qzfield("position", &self::position), qzfield("direction1", &self::direction1),
                   qzfield("direction1_falloff", &self::direction1_falloff), qzfield("color", &self::color),
                   qzfield("intensity", &self::intensity), qzfield("flashing", &self::flashing),
                   qzfield("group_index", &self::group_index))

// A configurable light.
struct lightc {
    qzvector3d position;
    qzvector3d direction{0, 0, -1};
    qzvector4f color = kConfigurableLightColor;
    float intensity = 5;
    float radius = 50;
    qzvector2f cone_data{0.5f, 0.9f};

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(lightc, "lightc", qzfield("position", &self::position), qzfield("direction", &self::direction),
                   qzfield("color", &self::color), qzfield("intensity", &self::intensity),
                   qzfield("radius", &self::radius), qzfield("cone_data", &self::cone_data))

struct lightc_group {
    qzstring8u name;
    vecn<lightc> lights;

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(lightc_group, "lightc_group", qzfield("name", &self::name), qzfield("lights", &self::lights))

struct airport_light {
    qzstring8u type_name;
    qzstring8u configuration;
    qzvector3d position;
    double orientation = 0;
    uint32_t group_index = 0;

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(airport_light, "airport_light", qzfield("type_name", &self::type_name),
                   qzfield("configuration", &self::configuration), qzfield("position", &self::position),
                   qzfield("orientation", &self::orientation), qzfield("group_index", &self::group_index))

// The free parameters (i_val, u_val, f_val) pass through files untouched.
struct generic_object {
    qzstring8u type;
    qzstring8u tags;
    qzvector3d position;
    qzvector4f size_dir{1, 1, 1, 0};  // size along x, y, z; then the direction
    int64_t i_val[2] = {0, 0};
    uint64_t u_val[2] = {0, 0};
    float f_val[2] = {0, 0};

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(generic_object, "generic_object", qzfield("type", &self::type), qzfield("tags", &self::tags),
                   qzfield("position", &self::position), qzfield("size_dir", &self::size_dir),
                   qzfield("i_val", &self::i_val), qzfield("u_val", &self::u_val), qzfield("f_val", &self::f_val))

struct power_line {
    qzvector3d position[2];  // the line's two points
    float height[2] = {0, 0};
    float direction[2] = {0, 0};
    uint64_t clamps[2] = {1, 1};
    uint64_t cables = 1;
    uint64_t voltage = 0;

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(power_line, "power_line", qzfield("position", &self::position), qzfield("height", &self::height),
                   qzfield("direction", &self::direction), qzfield("clamps", &self::clamps),
                   qzfield("cables", &self::cables), qzfield("voltage", &self::voltage))

// Registered for files that hold it; no record of this system does.
struct building {
    qzvector3d position;
    float direction = 0;
    float length = 1;
    float width = 0;
    int32_t floors = 1;
    qzstringt8c<8> roof;
    qzstringt8c<16> usage;

    building()
    {
        roof.Set("gable");
        usage.Set("residential");
    }

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(building, "building", qzfield("position", &self::position), qzfield("direction", &self::direction),
                   qzfield("length", &self::length), qzfield("width", &self::width), qzfield("floors", &self::floors),
                   qzfield("roof", &self::roof), qzfield("usage", &self::usage))

struct building_shaped {
    qzvector3d position;
    qzvector4f size_dir{1, 1, 1, 0};
    qzstringt8c<16> usage;
    qzstringt8c<16> form;
    qzstringt8c<8> roof;
    uint32_t shape = 0;
    uint32_t i_val[4] = {0, 0, 0, 0};
    float f_val[2] = {0, 0};

    building_shaped()
    {
        usage.Set("none");
        form.Set("none");
        roof.Set("flat");
    }

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(building_shaped, "building_shaped", qzfield("position", &self::position),
                   qzfield("size_dir", &self::size_dir), qzfield("usage", &self::usage), qzfield("form", &self::form),
                   qzfield("roof", &self::roof), qzfield("shape", &self::shape), qzfield("i_val", &self::i_val),
                   qzfield("f_val", &self::f_val))

struct building_complex {
    qzvector3d position;
    qzvector4f size_dir{1, 1, 1, 0};
    qzstringt8c<16> usage;
    qzstringt8c<16> form;
    qzstringt8c<8> roof;
    vecn_fixed<qzvector2f, 16> point;  // the outline
    uint32_t ival = 0;

    building_complex()
    {
        usage.Set("none");
        form.Set("none");
        roof.Set("flat");
    }

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(building_complex, "building_complex", qzfield("position", &self::position),
                   qzfield("size_dir", &self::size_dir), qzfield("usage", &self::usage), qzfield("form", &self::form),
                   qzfield("roof", &self::roof), qzfield("point", &self::point), qzfield("ival", &self::ival))

// Places another object by name.
struct xref {
    qzstring8u name;
    qzvector3d position;
    float direction = 0;
    float scale_factor = 1;

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(xref, "xref", qzfield("name", &self::name), qzfield("position", &self::position),
                   qzfield("direction", &self::direction), qzfield("scale_factor", &self::scale_factor))

// One cell of packed plants.
struct plant_collection {
    qzvector2d world_grid_position;
    double world_grid_size = 0;
    qzstring8u plant_group;
    uint8_t plant_species = 0;
    uint32_t num_plants = 0;
    uint32_t first_index = 0;

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(plant_collection, "plant_collection", qzfield("world_grid_position", &self::world_grid_position),
                   qzfield("world_grid_size", &self::world_grid_size), qzfield("plant_group", &self::plant_group),
                   qzfield("plant_species", &self::plant_species), qzfield("num_plants", &self::num_plants),
                   qzfield("first_index", &self::first_index))

// Packed plant data with its cells; the layout of the raw data is the
// simulator's and passes through untouched.
struct plant_collections {
    uint32_t num_plants = 0;
    vecn<uint8_t> plants_raw_data;
    // Named apart from its property ("plant_collections"): a member may
    // not take the name of its record.
    vecn<plant_collection> cells;

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(plant_collections, "plant_collections", qzfield("num_plants", &self::num_plants),
                   qzfield("plants_raw_data", &self::plants_raw_data), qzfield("plant_collections", &self::cells))

// The root of a cultivation file.
struct cultivation {
    qzstring8u coordinate_system{"lonlat"};
    qzstring buildings_texture_folder;
    vecn<plant> plant_list;
    plant_collections plant_collection_list;
    vecn<building_shaped> building_shaped_list;
    vecn<building_complex> building_complex_list;
    vecn<light> light_list;
    vecn<lightc_group> lightc_group_list;
    vecn<airport_light> airport_light_list;
    vecn<generic_object> generic_object_list;
    vecn<power_line> power_lines;
    vecn<xref> xref_list;

    static const qzproperty_type& GetTypeDescriptor();

    // Removes every record whose position or direction is not usable, list
    // by list (plants, lights, airport lights, generic objects, shaped and
    // complex buildings, cross references), logging one error line under
    // "qzterrain_cultivation" for each; the others keep their order. A
    // position component that is NaN or infinite makes a record faulty; an
    // orientation or direction only when it is NaN (an infinite one is
    // kept). A light's unwritten second direction is tested with its first.
    // A plant's altitude, colours, falloffs and the other lists are not
    // tested. Raises no counter.
    void RemoveFaultyData();

    // Makes the light groups a copy of `groups` (the cultivation's own list
    // leaves them as they are).
    void SetLightcGroupList(const vecn<lightc_group>& groups);

    // True when any list holds a record or the plant collections count a
    // plant: a cultivation worth writing.
    bool HasContent() const;
};

QZ_TYPE_DESCRIPTOR(cultivation, "cultivation", qzfield("coordinate_system", &self::coordinate_system),
                   qzfield("buildings_texture_folder", &self::buildings_texture_folder),
                   qzfield("plant_list", &self::plant_list),
                   qzfield("plant_collection_list", &self::plant_collection_list),
                   qzfield("building_shaped_list", &self::building_shaped_list),
                   qzfield("building_complex_list", &self::building_complex_list),
                   qzfield("light_list", &self::light_list), qzfield("lightc_group_list", &self::lightc_group_list),
                   qzfield("airport_light_list", &self::airport_light_list),
                   qzfield("generic_object_list", &self::generic_object_list),
                   qzfield("power_lines", &self::power_lines), qzfield("xref_list", &self::xref_list))

// A correction of an existing cultivation; registered for files that hold
// it, no record of this system does.
struct cultivation_correction {
    bool replace_all = false;
    vecn<qzvector3d> exclusion_circles;  // three values per circle
    ::cultivation cultivation;

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(cultivation_correction, "cultivation_correction", qzfield("replace_all", &self::replace_all),
                   qzfield("exclusion_circles", &self::exclusion_circles), qzfield("cultivation", &self::cultivation))

// Validates the cultivation (RemoveFaultyData), then writes it to `path` as a
// text property file (as_text) or in the compressed binary form (LZHAM, no
// key). True only when the whole file was written; on false the writer has
// logged why and the caller counts the failure. The path's extension is
// the caller's.
bool SaveCultivation(cultivation& record, const qzpath& path, bool as_text);
