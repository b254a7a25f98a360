#pragma once
// File bundles: whole files (name and bytes) packed into one property file,
// ".tbf" (the compressed binary form of a qzsysfile_bundle), so a reader can
// take a file from the bundle instead of the disk.
#include <cstdint>

#include "base/qzstring.h"
#include "base/vecn.h"
#include "property/qzregister.h"

struct qzsysfile_bundle_file {
    // Name with its extension, no folder.
    qzstring8u filename;
    // Left empty by this system's writer.
    qzstring8u folder;
    vecn<uint8_t> data;

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzsysfile_bundle_file, "qzsysfile_bundle_file", qzfield("filename", &self::filename),
                   qzfield("folder", &self::folder), qzfield("data", &self::data))

struct qzsysfile_bundle {
    // In the order the files were added.
    vecn<qzsysfile_bundle_file> files;

    // The first entry whose filename, each byte widened, equals `name` unit
    // for unit (case-sensitive; folders are never compared); null when none.
    static const qzsysfile_bundle_file* FindFile(const qzsysfile_bundle& bundle, const qzpath& name);

    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzsysfile_bundle, "qzsysfile_bundle", qzfield("files", &self::files))

// Builds a bundle's file one entry at a time: each entry added is
// serialised at once into the bytes that qz2file::WriteBinaryObject gives for
// the bundle holding every entry added so far, so the caller never keeps
// the files and their serialised form side by side. Bundling a whole folder
// then holds the folder's bytes once plus the file being added, where a
// qzsysfile_bundle saved with qz2file::SaveBinary holds them twice before
// the compressor starts.
//
// Not thread safe; one writer per bundle.
class qzsysfile_bundle_writer {
 public:
    // Reserves room for `data_bytes` bytes of file data in `file_count`
    // entries (an estimate: more still fits, by growing).
    qzsysfile_bundle_writer(uint64_t data_bytes, uint64_t file_count);

    // Appends one entry (its name, folder and bytes, copied).
    void AddFile(const qzsysfile_bundle_file& file);
    uint64_t FileCount() const { return file_count_; }

    // The serialised bundle object so far (the payload of a ".tbf").
    const vecn<uint8_t>& Payload() const { return payload_; }

    // Writes the ".tbf" file: the compressed property file (LZHAM, no key)
    // of the payload. False when compression or the write failed (a
    // compression failure is logged by the property-file writer).
    bool Save(const qzpath& path) const;

 private:
    vecn<uint8_t> payload_;
    uint64_t file_count_ = 0;
};
