#include "converter/qzconfig.h"

bool IsKnownTextureType(const qzstring8u& type)
{
    const qztexture_type_row* row = FindTextureType(type.View());
    return row != nullptr && row->accepted;
}

void CompleteTextureType(qz_config_texture_settings& settings, const qzstring8u& base_type)
{
    if (settings.type.IsEmpty())
        settings.type = base_type;
    if (settings.type.IsEmpty())
        settings.type = qzstring8u("ttx_dxt");
    settings.type.ToLower();
    const qztexture_type_row* row = FindTextureType(settings.type.View());
    settings.type_row = row != nullptr && row->accepted ? row : nullptr;
}

bool IsKnownFolderType(const qzstring& type)
{
    return type.EqualsLiteral("default") || type.EqualsLiteral("place") || type.EqualsLiteral("poi") ||
           type.EqualsLiteral("xref");
}
