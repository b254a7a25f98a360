#pragma once
// The wrapper record of compressed property files: the compressed payload
// (the real root's object chunk, or a whole text file) with its sizes and
// CRC-32 checksums. Its chunk layout is fixed by its property order.
#include <cstdint>

#include "base/vecn.h"
#include "property/qz2file_constants.h"
#include "property/qzregister.h"

struct qzfile_compressed {
    uint64_t SizeUncompressed = 0;
    // Length before any cipher padding.
    uint64_t SizeCompressed = 0;
    uint32_t ChecksumUncompressed = 0;
    uint32_t ChecksumCompressed = 0;
    vecn<uint8_t> Compressed;

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR_EX(qzfile_compressed, "qzfile_compressed",
                      qztype_options{}.FixedId(qz2file_format::kCompressedTypeId),
                      qzfield("SizeUncompressed", &self::SizeUncompressed),
                      qzfield("SizeCompressed", &self::SizeCompressed),
                      qzfield("ChecksumUncompressed", &self::ChecksumUncompressed),
                      qzfield("ChecksumCompressed", &self::ChecksumCompressed),
                      qzfield("Compressed", &self::Compressed))
