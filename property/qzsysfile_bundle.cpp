#include "property/qzsysfile_bundle.h"

#include "property/qz2file.h"
#include "property/qzbinaryvalue.h"

const qzsysfile_bundle_file* qzsysfile_bundle::FindFile(const qzsysfile_bundle& bundle, const qzpath& name)
{
    for (const qzsysfile_bundle_file& file : bundle.files) {
        if (file.filename.Length() != name.Length())
            continue;
        bool same = true;
        for (uint64_t i = 0; i < name.Length() && same; ++i) {
            same = static_cast<char16_t>(static_cast<unsigned char>(file.filename[i])) == name[i];
        }
        if (same)
            return &file;
    }
    return nullptr;
}

namespace {

// Per-entry bytes besides the file data: the entry's chunk header and the
// chunks of its three properties with their lengths and padding, plus room
// for a name.
constexpr uint64_t kEntryOverheadEstimate = 256;
// Byte offsets of the size fields of the object chunk and of its one
// property chunk (the list of entries), which every entry lengthens.
constexpr uint64_t kObjectSizeField = 16;
constexpr uint64_t kListSizeField = qz2file_format::kChunkHeaderSize + 16;

}  // namespace

qzsysfile_bundle_writer::qzsysfile_bundle_writer(uint64_t data_bytes, uint64_t file_count)
{
    payload_.Reserve(2 * qz2file_format::kChunkHeaderSize + data_bytes + file_count * kEntryOverheadEstimate);
    // The object chunk of an empty bundle: its header and the empty list's.
    qzsysfile_bundle empty;
    qz2file::WriteBinaryObject(payload_, {&qzsysfile_bundle::GetTypeDescriptor(), &empty});
}

void qzsysfile_bundle_writer::AddFile(const qzsysfile_bundle_file& file)
{
    using qzbinary::LoadU64;
    using qzbinary::StoreU64;
    // An element chunk of a record list carries the list's own type id and
    // name hash, as the list chunk written by the constructor does.
    const uint64_t start = payload_.Count();
    const uint8_t* list_header = payload_.Data() + qz2file_format::kChunkHeaderSize;
    const uint64_t type_id = LoadU64(list_header);
    const uint64_t name_hash = LoadU64(list_header + 8);
    AppendBinary(payload_, type_id);
    AppendBinary(payload_, name_hash);
    AppendBinary(payload_, 0);
    AppendBinary(payload_, 0);
    qz2file::WriteBinaryProperties(
        payload_, {&qzsysfile_bundle_file::GetTypeDescriptor(), const_cast<qzsysfile_bundle_file*>(&file)});
    const uint64_t length = payload_.Count() - start;
    StoreU64(payload_, start + 16, length);
    StoreU64(payload_, start + 24, qz2file_format::kChunkHeaderSize);
    StoreU64(payload_, kListSizeField, LoadU64(payload_.Data() + kListSizeField) + length);
    StoreU64(payload_, kObjectSizeField, LoadU64(payload_.Data() + kObjectSizeField) + length);
    ++file_count_;
}

bool qzsysfile_bundle_writer::Save(const qzpath& path) const
{
    return qz2file::SaveCompressed(path, payload_, 1, qzstring8u());
}
