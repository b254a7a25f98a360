#pragma once
// Light configuration files: named groups of configurable lights that the
// converter copies into a cultivation's light groups. A light has the
// layout and the defaults of the cultivation's configurable light, so its
// six values copy one to one.
#include "base/qzmath.h"
#include "base/qzstring.h"
#include "base/vecn.h"
#include "property/qzregister.h"
#include "scenery/qzcultivation.h"

struct qzlight_config_light {
    qzvector3d position;
    qzvector3d direction{0, 0, -1};
    qzvector4f color = kConfigurableLightColor;
    float intensity = 5.0f;
    float radius = 50.0f;
    qzvector2f cone{0.5f, 0.9f};

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(qzlight_config_light, "qzlight_config_light", qzfield("position", &self::position),
                   qzfield("direction", &self::direction), qzfield("color", &self::color),
                   qzfield("intensity", &self::intensity), qzfield("radius", &self::radius),
                   qzfield("cone", &self::cone))

struct qzlight_config_group {
    qzstring8u name;  // lower-cased by LoadLightsConfig
    vecn<qzlight_config_light> lights;

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(qzlight_config_group, "qzlight_config_group", qzfield("name", &self::name),
                   qzfield("lights", &self::lights))

// The root of a light configuration file.
struct qzlights_config {
    vecn<qzlight_config_group> light_groups;

    static const qzproperty_type& GetTypeDescriptor();
};

QZ_TYPE_DESCRIPTOR(qzlights_config, "qzlights_config", qzfield("light_groups", &self::light_groups))

// Reads a light configuration file in any property-file form into `config`
// (empty, owned by the caller) and lower-cases every group name ('A'-'Z'
// only; other bytes, those of 128 and above included, stay). False when the
// load fails (the property reader has logged why), also for a text holding
// a value that does not read as its kind (an intensity of "5x" would light
// the place otherwise than written); the caller then takes over no group.
bool LoadLightsConfig(const qzpath& path, qzlights_config& config);

// The configuration's groups as a cultivation's groups of configurable
// lights, in order, names and the six light values copied one to one. Every
// list is reserved to its final count before it is filled, so each holds
// exactly its count.
vecn<lightc_group> LightcGroupsOf(const qzlights_config& config);
