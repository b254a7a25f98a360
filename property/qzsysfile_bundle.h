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
