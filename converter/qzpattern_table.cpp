/*
 * Compiles one pattern for each regex of each texture-settings entry of a folder pair, in entry
 * order, and keeps beside each pattern the index of its entry. Match then finds the entry whose
 * pattern matches a name, searching forward for the first match or backward for the last.
 */
#include "converter/qzpattern_table.h"

#include <string_view>

#include "converter/qzconverter_state.h"

qzpattern_table::qzpattern_table(const qz_config_folderpair& pair) : pair_(pair)
{
    for (uint64_t e = 0; e < pair.texture_settings.Count(); ++e) {
        const qz_config_texture_settings& entry = pair.texture_settings[e];
        for (uint64_t p = 0; p < entry.regex.Count(); ++p) {
            // A pattern is added even when it fails to compile, so owner_ stays aligned index for
            // index with patterns_; the invalid pattern simply never matches.
            qzpattern& pattern = patterns_.emplace_back();
            owner_.push_back(e);
            if (!pattern.Compile(entry.regex[p]))
                ReportConverterError("(invalid texture settings pattern '%s'. errors=%u)\n", entry.regex[p]);
        }
    }
}

const qz_config_texture_settings* qzpattern_table::Match(const qzstring8u& name, qzpattern_pick pick) const
{
    const std::string_view subject(name.Data(), name.Length());
    if (pick == qzpattern_pick::kFirst) {
        for (size_t i = 0; i < patterns_.size(); ++i) {
            if (patterns_[i].Match(subject))
                return &pair_.texture_settings[owner_[i]];
        }
        return nullptr;
    }
    // Patterns are held in entry order, so the last matching pattern belongs
    // to the last matching entry.
    for (size_t i = patterns_.size(); i > 0; --i) {
        if (patterns_[i - 1].Match(subject))
            return &pair_.texture_settings[owner_[i - 1]];
    }
    return nullptr;
}
