#include "converter/qzconfig.h"

bool IsKnownTextureType(const qzstring8u& type)
{
    for (std::string_view known : kTextureTypes) {
        if (type.View() == known)
            return true;
    }
    return false;
}

void CompleteTextureType(qz_config_texture_settings& settings, const qzstring8u& base_type)
{
    if (settings.type.IsEmpty())
        settings.type = base_type;
    if (settings.type.IsEmpty())
        settings.type = qzstring8u("ttx_dxt");
    settings.type.ToLower();
}

bool IsKnownFolderType(const qzstring& type)
{
    return type.EqualsLiteral("default") || type.EqualsLiteral("place") || type.EqualsLiteral("poi") ||
           type.EqualsLiteral("xref");
}
