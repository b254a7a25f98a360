// Texture-settings patterns from arbitrary bytes: the input up to its first
// LF is the pattern, the rest the name. The pattern is compiled twice: a
// byte a character, and two bytes a 16-bit unit (little-endian), as the
// configuration's text holds it, characters beyond a byte among them.
// Translating and compiling any pattern ends without reading outside it or
// recursing without bound, and matching takes time linear in the name.
#include <cstdint>
#include <string_view>

#include "converter/qzpattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\n');
    const std::string_view pattern = input.substr(0, cut);
    const std::string_view name = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
    qzpattern p;
    const bool valid = p.Compile(pattern);
    if (valid != p.IsValid())
        __builtin_trap();
    (void)p.Match(name);
    qzstring units;
    for (size_t i = 0; i + 1 < pattern.size(); i += 2)
        units.Push(char16_t(uint8_t(pattern[i]) | (uint8_t(pattern[i + 1]) << 8)));
    qzpattern wide;
    if (wide.Compile(units) != wide.IsValid())
        __builtin_trap();
    (void)wide.Match(name);
    return 0;
}
