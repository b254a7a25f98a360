/*
 * Gives each result code of the .basis codec a fixed English text, through one switch with no
 * state, for callers that build their own log lines.
 */
#include "codecs/basis/basis_result.h"

namespace qzbasis {

// Takes a plain int rather than the enum, so codes kept as int need no cast; each named code has
// its own text.
const char* ErrorString(int code)
{
    switch (code) {
        case kOk:
            return "ok";
        case kErrBadParams:
            return "invalid parameters";
        case kErrBadImage:
            return "image size or component count not supported";
        case kErrNotInitialised:
            return "compressor not initialised";
        case kErrTooShort:
            return "file too short";
        case kErrSignature:
            return "bad signature";
        case kErrVersion:
            return "unsupported version";
        case kErrHeaderSize:
            return "bad header size";
        case kErrHeaderCrc:
            return "header CRC mismatch";
        case kErrDataCrc:
            return "data CRC mismatch";
        case kErrCounts:
            return "bad slice or image count";
        case kErrFlags:
            return "bad flags";
        case kErrFormat:
            return "unknown texture format or type";
        case kErrSliceDesc:
            return "bad slice descriptor";
        case kErrSliceRange:
            return "slice data outside the file";
        case kErrSections:
            return "codebook or table section missing or outside the file";
        case kErrAstcEncoder:
            return "ASTC block encoder failed";
        case kErrTooLarge:
            return "size too large for the container";
        case kErrCorrupt:
            return "corrupt block or bit stream";
        // Codes outside the enum, such as any positive value or -19, end here, so the result is
        // never null.
        default:
            return "unknown error";
    }
}

}  // namespace qzbasis
