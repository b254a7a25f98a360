#pragma once
// Decoding of text files into 16-bit text, shared by the text property files
// and the older text node documents.
#include <cstddef>
#include <cstdint>

#include "base/qzstring.h"

// Decodes UTF-8 bytes (a leading byte-order mark skipped) into 16-bit units;
// values above U+FFFF become surrogate pairs and encoded surrogates become
// U+FFFD. Only well-formed sequences are accepted: a text with any
// ill-formed or cut sequence is read instead as 8-bit text, one unit per
// byte, up to its first zero byte.
qzstring DecodeUTF8String(const uint8_t* bytes, size_t length);
