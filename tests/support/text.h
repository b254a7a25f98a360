#pragma once
// Small text checks shared by the tests.
#include <string>

namespace qztest {

// Whether `piece` stands anywhere in `text`.
inline bool Has(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}

}  // namespace qztest
