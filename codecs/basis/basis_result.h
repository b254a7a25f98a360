#pragma once
// Result codes of the .basis codec. Zero is success, every failure a distinct
// negative value; the caller turns a code into its own log line.

namespace qzbasis {

enum result : int {
    kOk = 0,
    kErrBadParams = -1,       // parameters out of range or inconsistent
    kErrBadImage = -2,        // size or component count not encodable
    kErrNotInitialised = -3,  // Process called without a successful Init
    kErrTooShort = -4,        // buffer smaller than the structure it must hold
    kErrSignature = -5,       // not a .basis file
    kErrVersion = -6,         // unknown container version
    kErrHeaderSize = -7,      // header size field is not 77
    kErrHeaderCrc = -8,       // header CRC mismatch
    kErrDataCrc = -9,         // data CRC mismatch
    kErrCounts = -10,         // slice or image counts invalid
    kErrFlags = -11,          // flag combination invalid for the format
    kErrFormat = -12,         // unknown texture format or type
    kErrSliceDesc = -13,      // a slice descriptor is invalid
    kErrSliceRange = -14,     // slice data lies outside the file
    kErrSections = -15,       // ETC1S codebook/tables sections missing or outside the file
    kErrAstcEncoder = -16,    // the ASTC block encoder failed
    kErrTooLarge = -17,       // a size does not fit its container field
    kErrCorrupt = -18,        // a bit stream or block could not be decoded
};

// A short constant English text for a result code (never null).
const char* ErrorString(int code);

}  // namespace qzbasis
