#pragma once
// The texture-settings patterns of one folder pair, compiled once per folder
// and shared by both folder drivers. Which of several matching entries wins
// is the one thing they differ in: the ordinary driver takes the first entry
// in configuration order, the "poi" driver the last (it copies every matching
// entry over the one before).
#include <cstdint>
#include <vector>

#include "base/qzstring.h"
#include "converter/qzconfig.h"
#include "converter/qzpattern.h"

enum class qzpattern_pick : uint8_t {
    kFirst,  // the earliest matching entry
    kLast,   // the latest matching entry
};

// A pattern that does not compile is reported once, when the table is built
// (one error line naming it, error counter raised), and never matches. The
// table keeps a reference to the pair, which must outlive it. Match may be
// called from several threads at once.
class qzpattern_table {
 public:
    explicit qzpattern_table(const qz_config_folderpair& pair);

    // The entry one of whose patterns matches the whole name (its first
    // kMaxNameBytes bytes), chosen by `pick`; null when none does.
    const qz_config_texture_settings* Match(const qzstring8u& name, qzpattern_pick pick = qzpattern_pick::kFirst) const;

 private:
    const qz_config_folderpair& pair_;
    std::vector<qzpattern> patterns_;
    std::vector<uint64_t> owner_;  // the entry of each pattern, in ascending order
};
