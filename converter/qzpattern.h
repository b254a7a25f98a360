#pragma once
// File-name patterns of the texture settings: regular expressions of the
// ECMAScript grammar, case-sensitive, that must match a whole name. They
// are matched in time linear in the name, so no pattern can stall a folder
// (a backtracking engine takes minutes on `(a+)+b` against thirty letters).
// What linear matching cannot express, backreferences and lookaround, is
// refused like any invalid pattern; so are the POSIX collating forms
// ("[[.a.]]", "[[=a=]]"), a quantifier right after another one and counts
// above 1000.
//
// A pattern is read as its 16-bit units (at most kMaxPatternUnits of
// them), a name as bytes, one for each of its units below 256 (the folder
// listing leaves out names holding a larger one). A character of the
// pattern matches that character of the name and nothing else: a letter
// beyond ASCII is never taken for syntax, and one beyond a byte matches no
// name. At most kMaxNameBytes bytes of a name are matched: every name a
// folder can hold is matched whole.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/qzstring.h"

namespace re2 {
class RE2;
}

inline constexpr uint64_t kMaxPatternUnits = 254;
// The longest file name of the system's folders (NAME_MAX).
inline constexpr uint64_t kMaxNameBytes = 255;

// One compiled pattern. Compile once, then Match from any number of
// threads at once.
class qzpattern {
 public:
    qzpattern();
    ~qzpattern();
    qzpattern(qzpattern&&) noexcept;
    qzpattern& operator=(qzpattern&&) noexcept;

    // False (and no pattern) when the text is not a valid ECMAScript
    // expression or uses what linear matching cannot express. The second
    // form takes each byte for the unit of that value.
    bool Compile(const qzstring& pattern);
    bool Compile(std::string_view pattern);
    bool IsValid() const { return re_ != nullptr; }
    // True when the pattern matches the whole name (its first
    // kMaxNameBytes bytes); false for an invalid pattern.
    bool Match(std::string_view name) const;

 private:
    bool CompileUnits(std::u16string_view pattern);

    std::unique_ptr<re2::RE2> re_;
};
