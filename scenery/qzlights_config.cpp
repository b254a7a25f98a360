#include "scenery/qzlights_config.h"

#include "property/qz2file.h"

bool LoadLightsConfig(const qzpath& path, qzlights_config& config)
{
    qz2file file;
    if (!file.LoadFile(path, {&qzlights_config::GetTypeDescriptor(), &config}, qzstring8u()))
        return false;
    for (qzlight_config_group& group : config.light_groups)
        group.name.ToLower();
    return true;
}
