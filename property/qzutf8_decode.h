#pragma once
// Decoding of text files into 16-bit text, shared by the text property files
// and the older text node documents.
#include <cstddef>
#include <cstdint>

#include "base/qzstring.h"

// What decoding a text found: the bytes of a UTF-8 text that begin no
// well-formed sequence, each read as its Latin-1 character.
struct qztext_decoding {
    uint64_t latin1_bytes = 0;
    uint64_t first_offset = 0;  // of the first such byte, from the text's start
    uint8_t first_byte = 0;
};

// Decodes the bytes of a text file into 16-bit units, the one decision on
// its encoding for every text the system reads. A leading byte-order mark
// is skipped. The well-formed UTF-8 sequences (overlong forms, encoded
// surrogates and values past U+10FFFF are not) are read as UTF-8; values
// above U+FFFF become surrogate pairs.
// - Every byte in a well-formed sequence: UTF-8.
// - Some byte in none, and no byte-order mark: the text is Latin-1
//   throughout, one unit per byte, up to its first zero byte, unless it
//   holds well-formed multi-byte sequences that all give characters a
//   Western text holds (Latin-1's letters and signs, Windows-1252's
//   punctuation, €, ™). A Latin-1 text can hold a well-formed pair (an
//   accented capital and a sign, "ß«" read as U+07EB), but it seldom gives
//   such a character.
// - Some byte in none, beside such sequences or a byte-order mark: the
//   text is UTF-8 with stray bytes (a line saved in Latin-1, a sequence cut
//   at the end); each such byte is read as its Latin-1 character and
//   counted in `decoding`, the rest as UTF-8.
qzstring DecodeUTF8String(const uint8_t* bytes, size_t length, qztext_decoding* decoding = nullptr);

// DecodeUTF8String for the text of `file`; when stray bytes of a UTF-8
// text were read as Latin-1, one information line names the file, the
// first such byte (value, offset, line) and how many there are.
qzstring DecodeTextFile(const qzpath& file, const uint8_t* bytes, size_t length);

// The line ends in text[from, to): LF, CR LF and a lone CR each end one
// line.
uint64_t TextLineEnds(const qzstring& text, uint64_t from, uint64_t to);
// The line (from 1) that holds `position` of a decoded text.
uint64_t TextLineAt(const qzstring& text, uint64_t position);

// The one line of a text document (property file or node document) that
// ends while a record is still open: it names the file and the line where
// the innermost open record begins. The document is refused.
void LogUnclosedRecord(const qzpath& file, uint64_t line);
