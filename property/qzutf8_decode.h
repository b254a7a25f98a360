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

// The line ends in text[from, to): LF, CR LF and a lone CR each end one
// line.
uint64_t TextLineEnds(const qzstring& text, uint64_t from, uint64_t to);
// The line (from 1) that holds `position` of a decoded text.
uint64_t TextLineAt(const qzstring& text, uint64_t position);

// The one line of a text document (property file or node document) that
// ends while a record is still open: it names the file and the line where
// the innermost open record begins. The document is refused.
void LogUnclosedRecord(const qzpath& file, uint64_t line);
