#pragma once
// Text forms at the operating-system boundary. The engine keeps names as
// 16-bit units; Linux names are bytes, by convention UTF-8.
//
// Names that are not valid UTF-8 must still round-trip (a file the engine
// listed must open again), so each byte that does not belong to a valid
// UTF-8 sequence is decoded into the lone unit 0xDC00 + byte and encoded
// back into that byte. Every other lone surrogate is encoded as the three
// bytes of its value. Both functions are pure and thread safe.
#include <cstddef>
#include <string>
#include <string_view>

namespace qzplatform {

// Appends the system form of 16-bit text to out.
void AppendSystemText(const char16_t* units, size_t count, std::string& out);

// Decodes a system name into 16-bit units (see above for invalid bytes).
std::u16string DecodeSystemText(std::string_view bytes);

// snprintf in the "C" locale, whatever locale the process has set, so that
// numbers always print with '.' and without grouping. Same result as
// snprintf; format must hold exactly one conversion matching the argument.
int FormatNumber(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace qzplatform
