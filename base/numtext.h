#pragma once
// Number text of the engine and the value tokenizer. The members of the
// strings that write and read numbers (qzstring::AppendValue,
// qzstring::ToFloat, qzstring8u::ParseInt64, ...) are declared in qzstring.h
// and implemented beside these helpers.
//
// Everything here is independent of the process locale: '.' is always the
// decimal point and no grouping is ever written or read.
#include <cstddef>
#include <cstdint>

#include "base/qzstring.h"

// Splits a 16-bit value text into 8-bit tokens. Blanks (space, TAB, LF, CR)
// separate tokens; a token that begins with '"' runs to the next '"' and one
// that begins with '(' to the next ')' (no nesting), the delimiters dropped;
// a quote or parenthesis inside a word belongs to the word; a token still
// open at the end runs to the end. Empty quotes give an empty token. Units of
// 256 and more become '?'.
qzstringlist Tokenize(const qzstring& text);
// The same tokens with every unit kept, for lists of 16-bit strings (file
// name patterns, folder names), where a '?' would change what a token says.
vecn<qzstring> TokenizeUnits(const qzstring& text);

namespace qznumtext {

// Writes value as "%.15g" does in the C locale into out (room for `size`
// bytes, a NUL included). Returns the number of characters written, or 0
// when the text does not fit (nothing usable is written then).
size_t FormatReal(double value, char* out, size_t size);

// Reads a real as strtod does in the C locale from text[0..length): leading
// white space, a sign, decimal or hexadecimal ("0x") forms, inf, infinity,
// nan. Returns the characters consumed (0 when no number, value 0). Values
// beyond the type's range give +-infinity, values below its smallest
// magnitude +-0.
size_t ReadDouble(const char* text, size_t length, double& value);
size_t ReadFloat(const char* text, size_t length, float& value);

// Reads an integer as strtoll / strtoull do in base 10 in the C locale:
// leading white space, a sign (a '-' negates modulo 2^64 for the unsigned
// form), saturation at the type's limits. Returns the characters consumed
// (0 when no digit, value 0).
size_t ReadInt64(const char* text, size_t length, int64_t& value);
size_t ReadUInt64(const char* text, size_t length, uint64_t& value);

}  // namespace qznumtext
