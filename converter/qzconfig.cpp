/*
 * Checks the texture and folder type names a configuration uses, completes each texture entry's
 * type, and logs the lines that explain a folder pair's validation error, each message naming the
 * pair by its index and input folder first.
 */
#include "converter/qzconfig.h"

#include "converter/qzconverter_log.h"

// Looks the name up as given, without the lower-casing that CompleteTextureType applies first.
bool IsKnownTextureType(const qzstring8u& type)
{
    const qztexture_type_row* row = FindTextureType(type.View());
    return row != nullptr && row->accepted;
}

void CompleteTextureType(qz_config_texture_settings& settings, const qzstring8u& base_type)
{
    // The entry's own type wins, then the base type, and only when both are empty the built-in
    // default.
    if (settings.type.IsEmpty())
        settings.type = base_type;
    if (settings.type.IsEmpty())
        settings.type = qzstring8u("ttx_dxt");
    settings.type.ToLower();
    const qztexture_type_row* row = FindTextureType(settings.type.View());
    // A row that exists but is not accepted is treated the same as no row at all.
    settings.type_row = row != nullptr && row->accepted ? row : nullptr;
}

bool IsKnownFolderType(const qzstring& type)
{
    return type.EqualsLiteral("default") || type.EqualsLiteral("place") || type.EqualsLiteral("poi") ||
           type.EqualsLiteral("xref");
}

namespace {

// Index first, then input folder, matching the order of the two leading placeholders in every
// message below.
qzlogargs PairArgs(const qz_config_folderpair& pair, uint64_t index)
{
    qzlogargs args;
    args.AddUInt(index).AddPath(pair.input_folder);
    return args;
}

}  // namespace

void ExplainFolderType(const qz_config_folderpair& pair, uint64_t index)
{
    LogConverter(true,
                 "(folder pair %u (input folder '%s'): the type must be exactly 'default', 'place', 'poi' or 'xref' "
                 "(case matters))\n",
                 PairArgs(pair, index));
}

void ExplainNoFileTypes(const qz_config_folderpair& pair, uint64_t index)
{
    LogConverter(true,
                 "(folder pair %u (input folder '%s') has no file types: its list 'file_types' is missing or "
                 "empty)\n",
                 PairArgs(pair, index));
}

void ExplainTextureType(const qz_config_folderpair& pair, uint64_t index, uint64_t setting)
{
    const qz_config_texture_settings& entry = pair.texture_settings[setting];
    qzstring patterns;
    // Joins the entry's patterns with single spaces, so the patterns 'a' and 'b' give 'a b'.
    for (uint64_t i = 0; i < entry.regex.Count(); ++i) {
        if (i != 0)
            patterns.Append(" ");
        patterns.Append(entry.regex[i]);
    }
    qzlogargs args = PairArgs(pair, index);
    args.AddUInt(setting).AddPath(patterns).AddString(entry.type);
    LogConverter(true,
                 "(folder pair %u (input folder '%s'), texture setting %u (regex '%s'): unknown texture type "
                 "'%s')\n",
                 args);
}
