/*
 * Checks that every texture slot name in a scene's materials can be found, either as one of the
 * place's own texture names or as a default texture name. CheckPlaceTextures walks each material's
 * slots in order and asks IsPlaceTexture first, then IsDefaultTexture. Place names must match
 * exactly, unit for byte, with one extra rule that lets a "_normal" name match a "_bump" place
 * name of the same stem. Default names only need to occur somewhere in the slot name, with ASCII
 * case ignored. On a miss, the caller's error count goes up and a line is logged, with a reason
 * taken from the withheld list when one matches; the check either stops there or goes on. The
 * default list is built once into a function-local static and shared through kDefaultNames.
 */
#include "geometry/qzplace_texture_check.h"

#include <string_view>

#include "base/qzlog.h"
#include "base/qzlog_tags.h"

namespace {

// The entries are matched as case-folded substrings, not as whole names, so an entry also accepts
// any longer slot name that contains it. For example, "grass00_color" accepts
// "Terrain_Grass00_Color_x". The order of the entries does not affect the result, because the
// first hit ends the search.
constexpr std::string_view kDefaultTextureNames[] = {
    "asphalt_apron__typeblue__brightness00_color",
    "asphalt_apron__typeblue__brightness01_color",
    "asphalt_apron__typeblue__brightness02_color",
    "asphalt_apron__typeblue__brightness03_color",
    "asphalt_apron__typeblue__brightness04_color",
    "asphalt_apron__typeblue__brightness05_color",
    "asphalt_apron__typeblue__brightness06_color",
    "asphalt_apron__typeblue__brightness07_color",
    "asphalt_apron__typestd__brightness00_color",
    "asphalt_apron__typestd__brightness01_color",
    "asphalt_apron__typestd__brightness02_color",
    "asphalt_apron__typestd__brightness03_color",
    "asphalt_apron__typestd__brightness04_color",
    "asphalt_apron__typestd__brightness05_color",
    "asphalt_apron__typestd__brightness06_color",
    "asphalt_apron__typestd__brightness07_color",
    "asphalt_runway__typeblue__brightness00_color",
    "asphalt_runway__typeblue__brightness01_color",
    "asphalt_runway__typeblue__brightness02_color",
    "asphalt_runway__typeblue__brightness03_color",
    "asphalt_runway__typeblue__brightness04_color",
    "asphalt_runway__typeblue__brightness05_color",
    "asphalt_runway__typeblue__brightness06_color",
    "asphalt_runway__typeblue__brightness07_color",
    "asphalt_runway__typestd__brightness00_color",
    "asphalt_runway__typestd__brightness01_color",
    "asphalt_runway__typestd__brightness02_color",
    "asphalt_runway__typestd__brightness03_color",
    "asphalt_runway__typestd__brightness04_color",
    "asphalt_runway__typestd__brightness05_color",
    "asphalt_runway__typestd__brightness06_color",
    "asphalt_runway__typestd__brightness07_color",
    "concrete_apron__typeblue__brightness00_color",
    "concrete_apron__typeblue__brightness01_color",
    "concrete_apron__typeblue__brightness02_color",
    "concrete_apron__typeblue__brightness03_color",
    "concrete_apron__typeblue__brightness04_color",
    "concrete_apron__typeblue__brightness05_color",
    "concrete_apron__typeblue__brightness06_color",
    "concrete_apron__typeblue__brightness07_color",
    "concrete_apron__typestd__brightness00_color",
    "concrete_apron__typestd__brightness01_color",
    "concrete_apron__typestd__brightness02_color",
    "concrete_apron__typestd__brightness03_color",
    "concrete_apron__typestd__brightness04_color",
    "concrete_apron__typestd__brightness05_color",
    "concrete_apron__typestd__brightness06_color",
    "concrete_apron__typestd__brightness07_color",
    "concrete_ground_green__typestd__variation00_color",
    "concrete_ground_green__typestd__variation01_color",
    "concrete_ground_green__typestd__variation02_color",
    "concrete_ground_green__typestd__variation03_color",
    "concrete_ground_green__typestd__variation04_color",
    "concrete_ground_green__typestd__variation05_color",
    "concrete_plate__typeblue__brightness00_color",
    "concrete_plate__typeblue__brightness01_color",
    "concrete_plate__typeblue__brightness02_color",
    "concrete_plate__typeblue__brightness03_color",
    "concrete_plate__typeblue__brightness04_color",
    "concrete_plate__typeblue__brightness05_color",
    "concrete_plate__typeblue__brightness06_color",
    "concrete_plate__typeblue__brightness07_color",
    "concrete_plate__typestd__brightness00_color",
    "concrete_plate__typestd__brightness01_color",
    "concrete_plate__typestd__brightness02_color",
    "concrete_plate__typestd__brightness03_color",
    "concrete_plate__typestd__brightness04_color",
    "concrete_plate__typestd__brightness05_color",
    "concrete_plate__typestd__brightness06_color",
    "concrete_plate__typestd__brightness07_color",
    "asphalt_apron_color",
    "asphalt_apron_detail_color",
    "asphalt_runway_color",
    "asphalt_runway_detail_color",
    "concrete_apron_color",
    "concrete_apron_detail_color",
    "concrete_ground_green_color",
    "concrete_ground_green_detail_color",
    "concrete_plate_color",
    "concrete_plate_detail_color",
    "dirt_standard_00_color",
    "dirt_standard_01_color",
    "dirt_standard_02_color",
    "dirt_standard_02_grass_color",
    "dirt_standard_03_color",
    "dirt_standard_03_grass_color",
    "grass00_color",
    "grass00_detail_color",
    "grass01_color",
    "grass01_detail_color",
    "hangar_circle_plates_rim_color",
    "helipad_decal_00_color",
    "helipad_decal_01_color",
    "red_taxi_numbers_color",
    "red_taxi_numbers_detail_color",
    "runway_decal_00_color",
    "runway_decal_00_detail_color",
    "runway_decal_01_color",
    "runway_decal_01_detail_color",
    "runway_decal_02_color",
    "runway_decal_02_detail_color",
    "asphalt_weld_color",
    "circular_hangar_floor00_color",
    "concrete_border00_color",
    "dirt_circular_hangar00_color",
    "dirt_module00_color",
    "dirt_module01_color",
    "sand00_color",
    "sand00_detail_color",
    "stones00_color",
    "stones00_detail_color",
    "stones01_color",
    "stones01_detail_color",
    "asphalt_apron_mod_00_color",
    "concrete_apron_mod_00_color",
    "grass_apron_00_color",
    "grass_apron_00_detail_color",
    "grass_apron_mod_00_color",
    "grass_runway_00_color",
    "grass_runway_00_detail_color",
    "rwy_grass_mod_coarse_00_color",
    "rwy_mod_coarse_00_color",
    "rwy_skidmark_coarse_00_color",
    "rwy_skidmark_coarse_00_detail_color",
    "rwy_skidmark_fine_00_color",
    "bridge_set_00_color",
    "bridge_set_01_color",
    "corners_concrete_00_color",
    "corners_concrete_01_color",
    "corners_concrete_02_color",
    "corners_concrete_03_color",
    "corners_concrete_04_color",
    "corners_concrete_05_color",
    "doors_collection_00_color",
    "facade_bricks_00_color",
    "facade_cargo_00_color",
    "facade_cargo_01_color",
    "facade_cargo_dock_00_color",
    "facade_cargo_dock_01_color",
    "facade_cargo_doors_00_color",
    "facade_concrete_00_color",
    "facade_door_02_trans_color",
    "facade_door_glass_00_color",
    "facade_door_glass_01_color",
    "facade_door_metal_00_bu_color",
    "facade_door_metal_00_color",
    "facade_door_metal_01_color",
    "facade_door_metal_02_color",
    "facade_office_00_bgbu_blank_color",
    "facade_office_00_bgbu_window_color",
    "facade_office_00_brbr_blank_color",
    "facade_office_00_brbr_window_color",
    "facade_office_00_gyog_blank_color",
    "facade_office_00_gyog_window_color",
    "facade_office_00_gyye_blank_color",
    "facade_office_00_gyye_window_color",
    "facade_office_00_whrd_blank_color",
    "facade_office_00_whrd_window_color",
    "facade_office_00_whwh_blank_color",
    "facade_office_00_whwh_window_color",
    "facade_office_01_kelo_blank_color",
    "facade_office_01_kelo_window_color",
    "facade_office_01_gyog_blank_color",
    "facade_office_01_gyog_window_color",
    "facade_office_01_gyye_blank_color",
    "facade_office_01_gyye_window_color",
    "facade_office_01_whrd_blank_color",
    "facade_office_01_whrd_window_color",
    "facade_office_01_whwh_blank_color",
    "facade_office_01_whwh_window_color",
    "facade_office_02_bgbu_blank_color",
    "facade_office_02_bgbu_window_color",
    "facade_office_02_gyog_blank_color",
    "facade_office_02_gyog_window_color",
    "facade_office_02_gyye_blank_color",
    "facade_office_02_gyye_window_color",
    "facade_office_02_whrd_blank_color",
    "facade_office_02_whrd_window_color",
    "facade_office_02_whwh_blank_color",
    "facade_office_02_whwh_window_color",
    "facade_office_03_bu_window_color",
    "facade_office_03_wh_window_color",
    "facade_office_04_wh_window_color",
    "facade_parking_00_color",
    "facade_parking_01_color",
    "facade_parking_02_color",
    "facade_parking_03_color",
    "facade_parking_04_color",
    "facade_parking_05_color",
    "facade_plates_24_color",
    "facade_plates_blank_wh_20_color",
    "facade_plates_bu_02_color",
    "facade_plates_bu_05_color",
    "facade_plates_bu_06_color",
    "facade_plates_bu_11_color",
    "facade_plates_bu_17_color",
    "facade_plates_bu_23_color",
    "facade_plates_bu_26_color",
    "facade_plates_gn_05_color",
    "facade_plates_gn_27_color",
    "facade_plates_gy_28_color",
    "facade_plates_gy_30_color",
    "facade_plates_metal_22_color",
    "facade_plates_rd_25_color",
    "facade_plates_wh_00_color",
    "facade_plates_wh_01_color",
    "facade_plates_wh_03_color",
    "facade_plates_wh_04_color",
    "facade_plates_wh_05_color",
    "facade_plates_wh_07_color",
    "facade_plates_wh_08_color",
    "facade_plates_wh_09_color",
    "facade_plates_wh_10_color",
    "facade_plates_wh_12_color",
    "facade_plates_wh_13_color",
    "facade_plates_wh_14_color",
    "facade_plates_wh_15_color",
    "facade_plates_wh_16_color",
    "facade_plates_wh_28_color",
    "facade_plates_wh_29_color",
    "facade_plates_wh_31_color",
    "facade_plates_window_bu_18_color",
    "facade_plates_window_wh_19_color",
    "facade_plates_window_wh_21_color",
    "facade_plates_ye_00_color",
    "facade_terminal_00_color",
    "facade_terminal_01_color",
    "facade_terminal_02_color",
    "facade_terminal_03_color",
    "facade_terminal_04_color",
    "facade_terminal_05_color",
    "facade_terminal_06_color",
    "fence_wire_00_color",
    "floor_asphalt_00_color",
    "floor_asphalt_01_color",
    "glass00_trans_color",
    "glass_generic_00_color",
    "glass_generic_00_trans_color",
    "glass_generic_01_color",
    "glass_generic_02_color",
    "glass_generic_02_trans_color",
    "glass_generic_03_color",
    "glass_generic_04_color",
    "glass_generic_05_color",
    "glass_generic_06_color",
    "glass_generic_07_color",
    "glass_generic_07_trans_color",
    "glass_generic_08_color",
    "glass_generic_08_trans_color",
    "glass_generic_09_color",
    "glass_generic_09_trans_color",
    "glass_generic_10_color",
    "glass_generic_11_color",
    "glass_generic_12_color",
    "glass_generic_13_color",
    "glass_generic_14_color",
    "glass_generic_14_trans_color",
    "glass_generic_15_color",
    "glass_generic_16_color",
    "glass_generic_16_trans_color",
    "glass_generic_17_color",
    "glass_generic_18_color",
    "glass_generic_19_color",
    "glass_generic_20_color",
    "glass_generic_21_color",
    "logo_collection_00_color",
    "roof_bitumen_bu_04_color",
    "roof_bitumen_gy_01_color",
    "roof_bitumen_gy_02_color",
    "roof_bitumen_gy_03_color",
    "roof_bitumen_gy_05_color",
    "roof_bitumen_gy_06_color",
    "roof_bitumen_wh_00_color",
    "roof_bitumen_wh_07_color",
    "roof_bitumen_wh_08_color",
    "roof_carpark_00_color",
    "roof_concrete_00_color",
    "roof_fabric_00_color",
    "roof_gravel_00_color",
    "roof_gravel_01_color",
    "roof_green_00_color",
    "roof_green_01_color",
    "roof_green_02_color",
    "roof_green_03_color",
    "roof_metal_00_color",
    "roof_metal_airducts_00_color",
    "roof_plates_00_color",
    "roof_plates_01_color",
    "roof_plates_02_color",
    "roof_plates_03_color",
    "roof_plates_04_color",
    "roof_plates_05_color",
    "roof_plates_06_color",
    "roof_plates_07_color",
    "roof_prefab_conditioners_00_color",
    "roof_prefab_conditioners_01_color",
    "roof_prefab_conditioners_02_color",
    "roof_prefab_window_00_color",
    "roof_prefab_window_00_trans_color",
    "roof_prefab_window_01_color",
    "roof_prefab_window_02_color",
    "roof_tiles_bu_01_color",
    "roof_tiles_rd_00_color",
    "roof_tiles_rd_02_color",
    "roof_tiles_rd_03_color",
    "roof_tiles_slate_bu_00_color",
    "roof_tiles_slate_gy_01_color",
    "roof_tiles_wood_00_color",
    "roof_tiles_wood_01_color",
    "solarpanels_00_color",
    "stairs_collection_01_color",
    "stairs_metal_00_color",
    "terminal_building_garage_color",
    "terminal_building_garage_dark_color",
    "terminal_carpark01_color",
    "terminal_roof_01_color",
    "terminal_roof_02_color",
    "terminal_roof_03_color",
    "terminal_roof_05_color",
    "terminal_roof_09_color",
    "terminal_roof_10_color",
    "terminal_roof_11_color",
    "terminal_roof_12_color",
    "terminal_roof_13_color",
    "terminal_roof_14_color",
    "terminal_roof_15_color",
    "terminal_wall_01_color",
    "terminal_wall_02_color",
    "terminal_wall_03_color",
    "terminal_wall_04_color",
    "terminal_wall_04_light",
    "terminal_wall_03_light",
    "terminal_wall_02_light",
    "terminal_wall_01_light",
    "terminal_building_garage_light",
    "terminal_wall_04_reflection",
    "terminal_wall_02_reflection",
    "terminal_wall_01_reflection",
    "terminal_wall_03_specular",
};

// Copies each view into an owning string in table order, so the returned vector's indices follow
// the table. Reserving the exact table size first means the pushes never reallocate.
vecn<qzstring8u> BuildDefaultTextureNames()
{
    vecn<qzstring8u> names;
    names.Reserve(std::size(kDefaultTextureNames));
    for (std::string_view name : kDefaultTextureNames)
        names.Push(qzstring8u(name));
    return names;
}

// A reference bound during this file's static initialisation by calling the accessor, so its
// function-local static is built at that point and not copied. Code in other files that runs
// during static initialisation should call GetDefaultTextureNames and not use this reference.
const vecn<qzstring8u>& kDefaultNames = GetDefaultTextureNames();

// Units of the name against the bytes of an 8-bit text, byte for unit.
bool EqualsBytes(std::u16string_view name, std::string_view bytes)
{
    // Lengths are compared in units against bytes. An 8-bit text holding multi-byte sequences is
    // therefore longer than the same text in UTF-16 and never matches it.
    if (name.size() != bytes.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        // The cast to unsigned char keeps bytes of 0x80 and above as code points 128 to 255.
        // Without it a plain char such as -23 would be promoted negatively and could never equal
        // any UTF-16 unit.
        if (name[i] != static_cast<unsigned char>(bytes[i]))
            return false;
    }
    return true;
}

// The exact match is tried first. The stem rule only works one way: a name ending "_normal"
// matches a place name ending "_bump", but not the reverse. For example, u"wall_normal" against
// "wall_bump" drops 7 units and 5 bytes, leaving "wall" on both sides, so it returns true.
bool MatchesPlaceName(std::u16string_view name, std::string_view place)
{
    constexpr std::u16string_view kNormal = u"_normal";
    constexpr std::string_view kBump = "_bump";
    if (EqualsBytes(name, place))
        return true;
    // A normal map is made from the place's bump image of the same stem.
    return name.ends_with(kNormal) && place.ends_with(kBump) &&
           EqualsBytes(name.substr(0, name.size() - kNormal.size()), place.substr(0, place.size() - kBump.size()));
}

// A linear scan that returns on the first match. An empty list of place names therefore finds
// nothing, and every name then depends on the default check.
bool IsPlaceTexture(std::u16string_view name, const vecn<qzstring8u>& place_names)
{
    for (const qzstring8u& place_name : place_names) {
        if (MatchesPlaceName(name, place_name.View()))
            return true;
    }
    return false;
}

// Uses the same matching rule as the place names, so a withheld image is reported exactly when it
// would have been found as a place texture. The returned pointer points into the caller's vector
// and stays valid only while that vector is unchanged. A null list yields null.
const qzwithheld_place_image* FindWithheld(std::u16string_view name, const vecn<qzwithheld_place_image>* withheld)
{
    if (withheld == nullptr)
        return nullptr;
    for (const qzwithheld_place_image& image : *withheld) {
        if (MatchesPlaceName(name, image.name.View()))
            return &image;
    }
    return nullptr;
}

// Only 'A' to 'Z' are lowered, by adding 32 (so 'G', 71, becomes 'g', 103). Every other code
// point, including non-ASCII letters, is compared exactly as it is.
char32_t FoldAscii(char32_t c)
{
    return c >= U'A' && c <= U'Z' ? c + 32 : c;
}

// True when `part` occurs in `name`, ASCII letters folded on both sides.
bool ContainsFolded(std::u16string_view name, std::string_view part)
{
    // An empty part never counts as occurring. A part longer than the name cannot fit, so it
    // returns false without scanning.
    if (part.empty() || part.size() > name.size())
        return false;
    // A plain sliding search costing up to name length times part length per call. For example,
    // u"Old_Grass00_Color" against "grass00_color" matches all 13 units from start 4 after
    // folding.
    for (size_t start = 0; start + part.size() <= name.size(); ++start) {
        size_t i = 0;
        // The byte is widened through unsigned char before folding, for the same reason as in
        // EqualsBytes.
        while (i < part.size() && FoldAscii(name[start + i]) == FoldAscii(static_cast<unsigned char>(part[i])))
            ++i;
        if (i == part.size())
            return true;
    }
    return false;
}

// Tries every default name against the slot name, so each slot costs roughly the table size times
// the name length. This runs only for slots that did not match a place name.
bool IsDefaultTexture(std::u16string_view name)
{
    for (const qzstring8u& default_name : kDefaultNames) {
        if (ContainsFolded(name, default_name.View()))
            return true;
    }
    return false;
}

}  // namespace

// The function-local static is initialised once, and C++11 makes that initialisation thread safe.
// The first call is normally the initialiser of kDefaultNames, so the vector exists before any
// check runs.
const vecn<qzstring8u>& GetDefaultTextureNames()
{
    static const vecn<qzstring8u> names = BuildDefaultTextureNames();
    return names;
}

// The scene is taken non-const because each slot's GetName is called on a non-const slot. The
// errors argument is the caller's running total: this function only adds to it and never resets
// it.
bool CheckPlaceTextures(const qzstring8u& place_name, qzxglscene& scene, const vecn<qzstring8u>& place_texture_names,
                        bool continue_after_missing, uint32_t& errors, const vecn<qzwithheld_place_image>* withheld)
{
    for (qzxglmaterial& material : scene.material_list) {
        for (qz_qztexture_index_pair& slot : material.texture_list) {
            // The name is read once per slot and passed as a view to both lookups and to the log
            // arguments.
            const qzstring& name = slot.GetName();
            // Place names are checked before defaults. A slot found by either check is skipped
            // without counting or logging.
            if (IsPlaceTexture(name.View(), place_texture_names) || IsDefaultTexture(name.View()))
                continue;
            // The count is raised before logging, so the logged number includes this miss: a
            // caller passing 4 sees "errors=5".
            ++errors;
            // Arguments are added in the order the format string consumes them: place name,
            // texture name, an optional reason, then the count.
            qzlogargs args;
            args.AddString(place_name).AddString(name);
            // The image is there, so the author needs to know why its
            // texture is not.
            if (const qzwithheld_place_image* image = FindWithheld(name.View(), withheld)) {
                // The reason goes before the count to fill "%s" ahead of "errors=%u" in the longer
                // message.
                args.AddString(image->reason).AddUInt(errors);
                LogMessage(true, kTagDummy, "(place '%s' -> texture '%s' is missing: %s. errors=%u)\n\n", args);
            } else {
                args.AddUInt(errors);
                LogMessage(true, kTagDummy, "(place '%s' -> texture '%s' is missing. errors=%u)\n\n", args);
            }
            // When not continuing, the check returns at the first miss after it has been counted
            // and logged, and the remaining slots and materials are not examined.
            if (!continue_after_missing)
                return false;
        }
    }
    // Also returned when misses were counted with continue_after_missing set. Callers tell those
    // runs apart by the change in errors.
    return true;
}
