/*
 * Reads a light configuration file with the property reader and turns its groups into a
 * cultivation's groups of configurable lights. LightcGroupsOf copies names as they stand, so
 * groups built from a loaded file carry the lower-cased names that LoadLightsConfig leaves behind.
 */
#include "scenery/qzlights_config.h"

#include "property/qz2file.h"

bool LoadLightsConfig(const qzpath& path, qzlights_config& config)
{
    qz2file file;
    file.root_type_required = true;
    if (!file.LoadFile(path, {&qzlights_config::GetTypeDescriptor(), &config}, qzstring8u()))
        return false;
    for (qzlight_config_group& group : config.light_groups)
        group.name.ToLower();
    return true;
}

vecn<lightc_group> LightcGroupsOf(const qzlights_config& config)
{
    vecn<lightc_group> groups;
    groups.Reserve(config.light_groups.Count());
    for (const qzlight_config_group& from : config.light_groups) {
        lightc_group& group = groups.Emplace();
        group.name = from.name;
        group.lights.Reserve(from.lights.Count());
        for (const qzlight_config_light& light : from.lights) {
            lightc& to = group.lights.Emplace();
            to.position = light.position;
            to.direction = light.direction;
            to.color = light.color;
            to.intensity = light.intensity;
            to.radius = light.radius;
            // Only the cone changes its name here, landing in cone_data; the other five values
            // keep theirs.
            to.cone_data = light.cone;
        }
    }
    return groups;
}
