// Loading property files of every form, and the compressed form.
#include <cstring>

#include <zlib.h>

#include "base/qzblfi.h"
#include "base/qzcompress.h"
#include "base/qzlog.h"
#include "base/qzreport.h"
#include "base/qzsysfile.h"
#include "property/qz2file.h"
#include "property/qzbinaryvalue.h"
#include "property/qz2file_compressed.h"

using namespace qz2file_format;

namespace {

using qzbinary::LoadU64;
using qzbinary::StoreU64;

// "<[file][", optionally after a UTF-8 byte-order mark.
bool IsText(const uint8_t* p, uint64_t n)
{
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        p += 3;
        n -= 3;
    }
    return n >= kTextMagicSize && std::memcmp(p, kTextMagic, kTextMagicSize) == 0;
}

bool IsText(const vecn<uint8_t>& bytes)
{
    return IsText(bytes.Data(), bytes.Count());
}

// Whether a payload's first bytes can begin what it must hold: a text file,
// or an object chunk that holds its header and is either a value or made
// of sub-chunks (the start of CheckChunkTree's walk). Anything else, 2 GB
// of zeros say, is refused after its first bytes are decoded.
constexpr uint64_t kPayloadJudgedBytes = kChunkHeaderSize;
bool PayloadBegins(void* /*context*/, const uint8_t* first, size_t length)
{
    if (IsText(first, length))
        return true;
    if (length < kChunkHeaderSize)
        return false;
    const uint64_t size = LoadU64(first + 16);
    const uint64_t offset = LoadU64(first + 24);
    const uint64_t padded = (size + 7) & ~uint64_t{7};
    return size >= kChunkHeaderSize && size <= qzcompress::kMaxDecodedSize &&
           (offset == kChunkHeaderSize || offset == padded);
}

void LogDamaged(const qzpath& path)
{
    LogMessage(true, "qzfile_properties", "error loading file '%s': damaged chunk structure\n",
               qzlogargs().AddPath(path));
}

// A declared unpacked size above the cap on sizes from files, or one that
// no block of this length can reach, is refused before anything is
// decoded (an LZHAM block's own header declares its size). The decoder then holds the size to the stream's own bytes, which
// may be far fewer than the block's (a block may be padded).
bool PlausibleSize(const vecn<uint8_t>& packed, uint64_t size_uncompressed)
{
    const uint64_t n = packed.Count();
    if (n >= qzcompress_header::kSize) {
        qzcompress_header header;
        std::memcpy(&header, packed.Data(), sizeof header);
        if (header.header_size == qzcompress_header::kSize && header.magic == qzcompress_header::kMagic) {
            return header.uncompressed_size / qzcompress::kMaxLzhamRatio <= n;
        }
    }
    // Only its low 32 bits reach the decoder: a larger size must not pass
    // as its remainder.
    return size_uncompressed <= qzcompress::kMaxDecodedSize &&
           size_uncompressed / qzcompress::kMaxDeflateRatio <= n + 1;
}

}  // namespace

uint32_t Qz2FileCrc32(const uint8_t* bytes, uint64_t length)
{
    // zlib's CRC-32 is this one; its word-at-a-time loop is several times
    // faster than a byte table on the payload of a large texture.
    uLong crc = crc32(0L, Z_NULL, 0);
    constexpr uint64_t kStep = uint64_t(1) << 30;  // zlib counts in uInt
    while (length > 0) {
        const uint64_t n = length < kStep ? length : kStep;
        crc = crc32(crc, bytes, uInt(n));
        bytes += n;
        length -= n;
    }
    return uint32_t(crc);
}

bool qz2file::LoadFile(const qzpath& file_path, qzproperty_pair root, const qzstring8u& key)
{
    qz2file_load_context context;
    context.message_path = &file_path;
    ForgetRoot();
    path = file_path;
    const int64_t read = qzsysfile::ReadFile(file_path, bytes);
    if (read <= 0) {
        SayWhyNotRead(file_path);
        LogMessage(true, "qzfile_properties", "(qz2file::LoadFile failed. error loading file '%s')\n",
                   qzlogargs().AddPath(file_path));
        return false;
    }
    return ParseBuffer(file_path, root, key, context);
}

bool qz2file::LoadFromMemory(const vecn<uint8_t>& data, const qzpath& message_path, qzproperty_pair root,
                             const qzstring8u& key)
{
    qz2file_load_context context;
    context.message_path = &message_path;
    ForgetRoot();
    bytes = data;
    return ParseBuffer(message_path, root, key, context);
}

bool qz2file::ParseBuffer(const qzpath& message_path, qzproperty_pair root, const qzstring8u& key,
                          qz2file_load_context& context)
{
    const uint64_t n = bytes.Count();
    if (n < kMinFileSize)
        return false;
    if (IsText(bytes))
        return ReadText(root, context);
    if (n < kChunkHeaderSize)
        return false;  // no root size to match
    if (LoadU64(bytes.Data()) == kCompressedTypeId)
        return LoadCompressed(message_path, root, key, context);
    if (LoadU64(bytes.Data() + 16) != n)
        return false;
    return ReadCheckedObject(message_path, 0, root, context);
}

// The root chunk at `offset` must hold its object chunk at its offset field
// (32); the whole tree is checked before the root object is touched.
bool qz2file::ReadCheckedObject(const qzpath& message_path, uint64_t offset, qzproperty_pair root,
                                qz2file_load_context& context)
{
    const uint64_t n = bytes.Count();
    if (!CheckChunkTree(offset, n) || LoadU64(bytes.Data() + offset + 24) != kChunkHeaderSize ||
        LoadU64(bytes.Data() + offset + 16) < 2 * kChunkHeaderSize) {
        LogDamaged(message_path);
        return false;
    }
    const uint64_t type_id = LoadU64(bytes.Data() + offset + kChunkHeaderSize);
    SetBinaryRoot(LoadU64(bytes.Data() + offset) == type_id ? type_id : 0);
    if (!TakesRoot(message_path, root))
        return false;
    ReadBinaryChildren(offset + kChunkHeaderSize, root, context);
    return true;
}

bool qz2file::LoadCompressed(const qzpath& message_path, qzproperty_pair root, const qzstring8u& key,
                             qz2file_load_context& context)
{
    qzfile_compressed record;
    if (bytes.Count() >= kChunkHeaderSize && LoadU64(bytes.Data() + 16) == bytes.Count()) {
        if (!CheckChunkTree(0, bytes.Count()) || LoadU64(bytes.Data() + 24) != kChunkHeaderSize ||
            LoadU64(bytes.Data() + 16) < 2 * kChunkHeaderSize) {
            LogDamaged(message_path);
            return false;
        }
        ReadBinaryChildren(kChunkHeaderSize, {&qzfile_compressed::GetTypeDescriptor(), &record}, context);
    }
    if (!key.IsEmpty()) {
        if (record.Compressed.Count() < record.SizeCompressed)
            return false;
        if (!qzblfi::DecryptBuffer(record.Compressed.Data(), record.Compressed.Count(), key))
            return false;
        record.Compressed.Resize(record.SizeCompressed);
        const uint32_t crc = Qz2FileCrc32(record.Compressed.Data(), record.Compressed.Count());
        if (crc != record.ChecksumCompressed) {
            LogMessage(true, "qzfile_properties_compressed",
                       "error loading file '%s':  size(%u,%u) -> checksums don't match\n",
                       qzlogargs().AddPath(message_path).AddUInt(record.SizeCompressed).AddUInt(record.SizeCompressed));
            return false;
        }
    }
    if (!PlausibleSize(record.Compressed, record.SizeUncompressed)) {
        LogDamaged(message_path);
        return false;
    }
    vecn<uint8_t> payload;
    qzcompress_content_check check;
    check.bytes = kPayloadJudgedBytes;
    check.accept = &PayloadBegins;
    if (!qzcompress::Decompress(record.Compressed.Data(), record.Compressed.Count(), payload,
                                static_cast<uint32_t>(record.SizeUncompressed), 0, true, &check)) {
        if (check.refused)
            LogDamaged(message_path);
        return false;
    }
    bytes.Swap(payload);
    context.unpacked = true;
    if (IsText(bytes))
        return ReadText(root, context);
    // The payload is one object chunk.
    if (bytes.Count() < kChunkHeaderSize || !CheckChunkTree(0, bytes.Count())) {
        LogDamaged(message_path);
        return false;
    }
    SetBinaryRoot(LoadU64(bytes.Data()));
    if (!TakesRoot(message_path, root))
        return false;
    ReadBinaryChildren(0, root, context);
    return true;
}

bool qz2file::RootTypeIs(const qzproperty_type& type) const
{
    if (!root_read)
        return false;
    if (root_text)
        return root_type_name.EqualsLiteral(std::string_view(type.Name().text, type.Name().length));
    return root_type_id == type.TypeId();
}

bool qz2file::TakesRoot(const qzpath& message_path, qzproperty_pair root) const
{
    if (!root_type_required || root.type == nullptr || RootTypeIs(*root.type))
        return true;
    LogMessage(true, "qzfile_properties", "error loading file '%s': its root record is not of type '%s'\n",
               qzlogargs().AddPath(message_path).AddBytes(root.type->Name().text, root.type->Name().length));
    return false;
}

void qz2file::ForgetRoot()
{
    root_read = false;
    root_text = false;
    root_type_name = qzstring();
    root_type_id = 0;
    key_notes.clear();
}

bool qz2file::BeginsText(const uint8_t* first, uint64_t length)
{
    return IsText(first, length);
}

void qz2file::SetBinaryRoot(uint64_t type_id)
{
    root_read = true;
    root_text = false;
    root_type_name = qzstring();
    root_type_id = type_id;
}

bool qz2file::SaveCompressed(const qzpath& file_path, const vecn<uint8_t>& payload, int mode, const qzstring8u& key)
{
    vecn<uint8_t> file;
    if (!MakeCompressed(file_path, payload, mode, key, file) || file_path.IsEmpty())
        return false;
    return qzsysfile::WriteFile(file_path, file);
}

bool qz2file::MakeCompressed(const qzpath& message_path, const vecn<uint8_t>& payload, int mode, const qzstring8u& key,
                             vecn<uint8_t>& file)
{
    return MakeCompressed(message_path, payload.Data(), payload.Count(), mode, key, file);
}

bool qz2file::MakeCompressed(const qzpath& message_path, const uint8_t* payload, uint64_t size, int mode,
                             const qzstring8u& key, vecn<uint8_t>& file, const qzcompress_filling_input* filling)
{
    // The filler says again whether it gave up: the payload is whole, or
    // will never be.
    const auto filled = [&] {
        return filling == nullptr || filling->ready == nullptr || filling->ready(filling->context, size);
    };
    // The reader takes no payload above this; the file would be written
    // only to be refused.
    if (size > qzcompress::kMaxDecodedSize) {
        LogMessage(true, "qzfile_properties_compressed",
                   "(file '%s' not written: its %u bytes are more than the %u bytes a compressed file is read back "
                   "with)\n",
                   qzlogargs().AddPath(message_path).AddUInt(size).AddUInt(qzcompress::kMaxDecodedSize));
        return false;
    }
    qzfile_compressed record;
    bool packed;
    if (mode == 2)
        packed = filled() && qzcompress::Deflate(payload, size, record.Compressed, kCompressLevel);
    else
        packed = qzcompress::CompressLzham(payload, size, record.Compressed, kCompressLevel, filling);
    if (!packed) {
        if (!filled())
            return false;
        LogMessage(true, "qzfile_properties_compressed", "failed to compress data for '%s'.  size = %u\n",
                   qzlogargs().AddPath(message_path).AddUInt(size));
        return false;
    }
    record.SizeUncompressed = size;
    record.SizeCompressed = record.Compressed.Count();
    record.ChecksumUncompressed = Qz2FileCrc32(payload, size);
    record.ChecksumCompressed = Qz2FileCrc32(record.Compressed.Data(), record.Compressed.Count());
    if (!key.IsEmpty())
        qzblfi::EncryptBuffer(record.Compressed, key);

    file.Clear();
    AppendBinary(file, kCompressedTypeId);
    AppendBinary(file, kRootHash);
    AppendBinary(file, 0);
    AppendBinary(file, 0);
    WriteBinaryObject(file, {&qzfile_compressed::GetTypeDescriptor(), &record});
    StoreU64(file, 16, file.Count());
    StoreU64(file, 24, kChunkHeaderSize);
    return true;
}
