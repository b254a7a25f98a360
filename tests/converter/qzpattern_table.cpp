// The texture-settings patterns of a pair: which entry a name picks.
#include "converter/qzpattern_table.h"

#include <gtest/gtest.h>

#include "converter/qzconverter_state.h"

namespace {

// Builds one settings entry whose patterns are tried in the given order; max_size serves only as
// the entry's identity in the checks below.
qz_config_texture_settings Entry(std::initializer_list<const char*> patterns, uint32_t max_size)
{
    qz_config_texture_settings entry;
    for (const char* p : patterns)
        entry.regex.Push(qzstring(p));
    entry.max_size = max_size;
    return entry;
}

TEST(qzpattern_table, FirstOrLastMatchingEntryInConfigurationOrder)
{
    qz_config_folderpair pair;
    pair.texture_settings.Push(Entry({"nothing", ".*\\.png"}, 1));
    pair.texture_settings.Push(Entry({"tree\\.png"}, 2));
    pair.texture_settings.Push(Entry({"tree"}, 3));  // a part of the name is no match
    pair.texture_settings.Push(Entry({}, 4));        // no patterns: never matches
    // The table is built once from the pair, and both picks below query that same table.
    const qzpattern_table table(pair);
    const struct row {
        const char* name;
        int first;  // max_size of the entry, 0 for none
        int last;
    } rows[] = {
        {"tree.png", 1, 2}, {"rock.png", 1, 1}, {"tree", 3, 3}, {"Tree.png", 1, 1},  // case-sensitive
        {"tree.jpg", 0, 0},
    };
    // Example: "tree.png" matches entry 1 through ".*\.png" and entry 2, so the first pick gives 1
    // and the last gives 2; "tree.jpg" matches none, so both give 0.
    for (const row& r : rows) {
        const qz_config_texture_settings* first = table.Match(qzstring8u(r.name), qzpattern_pick::kFirst);
        const qz_config_texture_settings* last = table.Match(qzstring8u(r.name), qzpattern_pick::kLast);
        EXPECT_EQ(first ? static_cast<int>(first->max_size) : 0, r.first) << r.name;
        EXPECT_EQ(last ? static_cast<int>(last->max_size) : 0, r.last) << r.name;
    }
}

TEST(qzpattern_table, AnInvalidPatternIsReportedOnceAndNeverMatches)
{
    qz_config_folderpair pair;
    pair.texture_settings.Push(Entry({"(unclosed", ".*"}, 1));
    // The global counter is read before construction so that only the table's own report is
    // counted.
    const uint32_t before = converter_counters.errors.load();
    const qzpattern_table table(pair);
    EXPECT_EQ(converter_counters.errors.load(), before + 1);
    // The invalid pattern is skipped while ".*" of the same entry still matches, and matching adds
    // no further error.
    EXPECT_NE(table.Match(qzstring8u("(unclosed"), qzpattern_pick::kLast), nullptr);  // by ".*"
    EXPECT_EQ(converter_counters.errors.load(), before + 1);
}

}  // namespace
