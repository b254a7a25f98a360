// Binary property files: the chunk tree writer and reader.
#include <cstring>

#include "base/qzlog.h"
#include "base/qzsysfile.h"
#include "property/qz2file.h"
#include "property/qzbinaryvalue.h"
#include "property/qzpropertyids.h"

using namespace qz2file_format;

namespace {

using qzbinary::LoadU64;
using qzbinary::StoreU64;

// Rounds up to a multiple of 8: 37 gives 40, and 40 stays 40.
uint64_t Pad8(uint64_t n)
{
    return (n + 7) & ~uint64_t{7};
}

uint64_t TypeIdOf(const qzproperty_type* type)
{
    return type == nullptr ? 0 : type->TypeId();
}

// Appends a header with size and offset 0; returns where it starts.
uint64_t BeginChunk(vecn<uint8_t>& buffer, uint64_t type_id, uint64_t name_hash)
{
    // The header is four little-endian 8-byte fields: the type id, the name hash, the size at +16
    // and the content offset at +24; EndChunk or the value writer patches the last two.
    const uint64_t start = buffer.Count();
    AppendBinary(buffer, type_id);
    AppendBinary(buffer, name_hash);
    AppendBinary(buffer, 0);
    AppendBinary(buffer, 0);
    return start;
}

// A chunk made of sub-chunks: size is its length, offset the header size.
uint64_t EndChunk(vecn<uint8_t>& buffer, uint64_t start)
{
    const uint64_t length = buffer.Count() - start;
    // The size covers the header and every sub-chunk appended since BeginChunk, so this must run
    // after the last child is written.
    StoreU64(buffer, start + 16, length);
    StoreU64(buffer, start + 24, kChunkHeaderSize);
    return length;
}

// Records whose unknown chunks are expected (files of older layouts), and
// names that many records carry without a property for them.
bool IsQuietUnknown(uint64_t name_hash, const qzproperty_type* type)
{
    if (name_hash == qzstringhash("face_index_list") || name_hash == qzstringhash("num_vertices"))
        return true;
    if (type == nullptr)
        return false;
    const std::string_view name(type->Name().text, type->Name().length);
    return name == "qzxglgeometry_virtual_impexp" || name == "qzworld_airport_base_rwy" || name == "cultivation";
}

bool IsPolymorphic(const qzproperty& property)
{
    return (property.Flags() & qzpropertyids::kFlagPolymorphic) != 0;
}

}  // namespace

void AppendBinary(vecn<uint8_t>& buffer, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        buffer.Push(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t qz2file::WriteBinaryObject(vecn<uint8_t>& buffer, qzproperty_pair root)
{
    // The object chunk is named by kObjectHash and typed by root's type id (0 for a null type); it
    // holds one chunk per property.
    const uint64_t start = BeginChunk(buffer, TypeIdOf(root.type), kObjectHash);
    WriteBinaryProperties(buffer, root);
    return EndChunk(buffer, start);
}

uint64_t qz2file::WriteBinaryProperties(vecn<uint8_t>& buffer, qzproperty_pair target)
{
    // A null type or object appends nothing, so the enclosing chunk is left an empty container.
    if (target.type == nullptr || target.object == nullptr)
        return 0;
    const uint64_t start = buffer.Count();
    // Bases are written first, recursively, and then the type's own properties in list order.
    for (const qzproperty_type* base : target.type->Bases())
        WriteBinaryProperties(buffer, {base, target.object});
    const qzproperty_list& properties = target.type->Properties();
    for (uint64_t i = 0; i < properties.Count(); ++i)
        WriteBinaryProperty(buffer, *properties[i], target.object);
    return buffer.Count() - start;
}

uint64_t qz2file::WriteBinaryProperty(vecn<uint8_t>& buffer, const qzproperty& property, const void* object)
{
    if (property.IsComposite()) {
        if (property.IsList() || property.IsArray())
            return WriteBinaryList(buffer, property, object);
        // A null value address writes no chunk at all, so a later read leaves that property as it
        // was.
        void* value = property.ValueAddress(const_cast<void*>(object));
        if (value == nullptr)
            return 0;
        // A polymorphic property records the value's dynamic type id, which the reader hands to
        // CreatePointeeByTypeId.
        const qzproperty_type* type = IsPolymorphic(property) ? property.DynamicType(value) : property.ValueType();
        const uint64_t start = BeginChunk(buffer, TypeIdOf(type), property.NameHash());
        WriteBinaryProperties(buffer, {type, value});
        return EndChunk(buffer, start);
    }
    const uint64_t start = BeginChunk(buffer, TypeIdOf(property.ValueType()), property.NameHash());
    property.WriteBinary(buffer, object);
    // A value chunk's size is its header plus the value bytes without padding, and its offset
    // field is the padded length; CheckChunkTree tells it from a container by that. Example: 5
    // value bytes give size 37, pad to 40 and store 40 as the offset.
    StoreU64(buffer, start + 16, buffer.Count() - start);
    while ((buffer.Count() - start) % 8 != 0)
        buffer.Push(0);
    StoreU64(buffer, start + 24, buffer.Count() - start);
    return buffer.Count() - start;
}

uint64_t qz2file::WriteBinaryList(vecn<uint8_t>& buffer, const qzproperty& property, const void* object)
{
    // The list chunk carries the declared value type, and each element gets its own container
    // chunk under the same name hash.
    const uint64_t start = BeginChunk(buffer, TypeIdOf(property.ValueType()), property.NameHash());
    void* record = const_cast<void*>(object);
    const uint64_t count = property.ElementCount(object);
    for (uint64_t i = 0; i < count; ++i) {
        void* element = property.ElementAddress(record, i);
        const qzproperty_type* type =
            IsPolymorphic(property) && element != nullptr ? property.DynamicType(element) : property.ValueType();
        const uint64_t element_start = BeginChunk(buffer, TypeIdOf(type), property.NameHash());
        WriteBinaryProperties(buffer, {type, element});
        EndChunk(buffer, element_start);
    }
    return EndChunk(buffer, start);
}

bool qz2file::SaveBinary(const qzpath& file_path, qzproperty_pair root, int mode, const qzstring8u& key)
{
    // Compressed modes use the bare object chunk, held in bytes, as the payload; mode 0 wraps the
    // object chunk in a root chunk named kRootHash.
    if (mode != 0) {
        bytes.Clear();
        WriteBinaryObject(bytes, root);
        return SaveCompressed(file_path, bytes, mode, key);
    }
    vecn<uint8_t> buffer;
    const uint64_t start = BeginChunk(buffer, TypeIdOf(root.type), kRootHash);
    WriteBinaryObject(buffer, root);
    EndChunk(buffer, start);
    // With an empty path the mode-0 save returns false and writes nothing.
    if (file_path.IsEmpty())
        return false;
    return qzsysfile::WriteFile(file_path, buffer);
}

bool qz2file::CheckChunkTree(uint64_t offset, uint64_t end) const
{
    // An explicit stack of {chunk end, next sub-chunk} keeps damaged files
    // from reaching deep recursion; the depth bound keeps it small.
    struct level {
        uint64_t end;
        uint64_t next;
    };
    // Level 0 holds the single top chunk; each deeper level is an open container whose sub-chunks
    // are walked in turn.
    level stack[kMaxChunkDepth + 1];
    uint32_t depth = 0;
    const uint64_t total = bytes.Count();
    if (end > total || offset > end)
        return false;
    stack[0] = {end, offset};
    // Marks that the top chunk has been examined, so the walk ends once control comes back to
    // level 0.
    bool top_done = false;
    for (;;) {
        level& current = stack[depth];
        if (depth == 0 && top_done)
            return true;
        // A finished container pops back to its parent, whose next already points past it.
        if (depth > 0 && current.next >= current.end) {
            --depth;
            continue;
        }
        const uint64_t at = current.next;
        if (current.end - at < kChunkHeaderSize)
            return false;
        const uint64_t size = LoadU64(bytes.Data() + at + 16);
        const uint64_t first = LoadU64(bytes.Data() + at + 24);
        // Comparing against current.end - at keeps at + size inside the parent without
        // overflowing.
        if (size < kChunkHeaderSize || size > current.end - at)
            return false;
        if (depth == 0) {
            top_done = true;
        } else {
            // The next sibling starts after this chunk's padding; padding that
            // runs past the parent simply ends the walk.
            current.next = at + Pad8(size);
        }
        // A value chunk stores its padded size as its offset and a container stores the header
        // size; any other offset is damage.
        if (first == Pad8(size))
            continue;  // a value chunk: no sub-chunks
        if (first != kChunkHeaderSize)
            return false;
        // Nesting past kMaxChunkDepth fails the check rather than running past the fixed stack.
        if (depth == kMaxChunkDepth)
            return false;
        ++depth;
        stack[depth] = {at + size, at + kChunkHeaderSize};
    }
}

uint64_t qz2file::ReadBinaryChildren(uint64_t offset, qzproperty_pair target, qz2file_load_context& context,
                                     uint32_t depth)
{
    // Rechecks the header bounds itself instead of relying on an earlier CheckChunkTree.
    if (bytes.Count() < kChunkHeaderSize || offset > bytes.Count() - kChunkHeaderSize)
        return 0;
    const uint64_t size = LoadU64(bytes.Data() + offset + 16);
    const uint64_t first = LoadU64(bytes.Data() + offset + 24);
    // A size past the bytes or a depth past kMaxChunkDepth reads no children, but the header's
    // size is still returned.
    if (size > bytes.Count() - offset || depth > kMaxChunkDepth)
        return size;
    const uint64_t end = offset + size;
    uint64_t at = offset + first;
    // A value chunk's offset is its padded size, which is past its size, so a value chunk reached
    // here reads nothing.
    if (first > size)
        return size;
    while (at < end && end - at >= kChunkHeaderSize) {
        const uint64_t step = ReadBinaryChunk(at, target, context, depth + 1);
        // A step of 0 means ReadBinaryChunk rejected the header, and the walk would never advance.
        if (step == 0)
            break;
        at += step;
    }
    return size;
}

uint64_t qz2file::ReadBinaryChunk(uint64_t offset, qzproperty_pair target, qz2file_load_context& context,
                                  uint32_t depth)
{
    if (bytes.Count() < kChunkHeaderSize || offset > bytes.Count() - kChunkHeaderSize)
        return 0;
    const uint8_t* header = bytes.Data() + offset;
    const uint64_t type_id = LoadU64(header);
    const uint64_t name_hash = LoadU64(header + 8);
    const uint64_t size = LoadU64(header + 16);
    const uint64_t first = LoadU64(header + 24);
    // Sizes below a header would never advance; sizes past the bytes are
    // never followed.
    if (size < kChunkHeaderSize || size > bytes.Count() - offset)
        return 0;
    const uint64_t step = Pad8(size);
    // With no object to fill, the chunk is stepped over unread.
    if (target.object == nullptr || target.type == nullptr)
        return step;

    // Properties are found by name hash alone; the chunk's type id is not compared here.
    const qzproperty* property = target.type->FindProperty(name_hash);
    if (property == nullptr) {
        if (!IsQuietUnknown(name_hash, target.type)) {
            const qzhashedname& type_name = target.type->Name();
            LogMessage(false, "qzfile_properties", "file '%s': property not found in this context %s\n",
                       qzlogargs().AddPath(path).AddBytes(type_name.text, type_name.length));
            // The line above quotes the file's own path, which a load from
            // memory leaves as it was, and nothing that finds the key: a
            // binary key has no line and no name, but its offset and hash.
            const qzpath& file = context.message_path != nullptr ? *context.message_path : path;
            const qzlogargs where = qzlogargs().AddPath(file).AddUInt(offset).AddUInt(name_hash);
            if (context.unpacked) {
                LogMessage(false, "qzfile_properties",
                           "(file '%s' byte %u of its unpacked content: key of hash %u is not known)\n", where);
            } else {
                LogMessage(false, "qzfile_properties", "(file '%s' byte %u: key of hash %u is not known)\n", where);
            }
        }
        return step;
    }
    if (!property->IsComposite()) {
        // The value bytes run from the end of the header to size, excluding the padding.
        property->ReadBinary(header + kChunkHeaderSize, size - kChunkHeaderSize, target.object);
        return step;
    }

    // Element chunks of a list or array, walked by their sizes.
    const uint64_t end = offset + size;
    // visit returns false to stop; the walk also stops at the first element whose size is below a
    // header or runs past this chunk, so the counting pass and the filling pass below see the same
    // elements.
    auto for_each_element = [&](auto&& visit) {
        if (first > size)
            return;
        uint64_t at = offset + first;
        uint64_t k = 0;
        while (at < end && end - at >= kChunkHeaderSize) {
            const uint64_t element_size = LoadU64(bytes.Data() + at + 16);
            if (element_size < kChunkHeaderSize || element_size > end - at)
                return;
            if (!visit(at, k))
                return;
            ++k;
            at += Pad8(element_size);
        }
    };

    const bool polymorphic = IsPolymorphic(*property);
    if (property->IsList()) {
        // The list is cleared and refilled from the file, and the first pass counts elements so
        // Reserve is called once with the exact count.
        property->Clear(target.object);
        uint64_t count = 0;
        for_each_element([&](uint64_t, uint64_t) {
            ++count;
            return true;
        });
        property->Reserve(target.object, count);
        for_each_element([&](uint64_t at, uint64_t) {
            if (polymorphic) {
                // Each element's type comes from the type id at the start of its own chunk; when
                // no object is created, that element is skipped.
                const qzproperty_pair element =
                    property->CreateElementByTypeId(target.object, LoadU64(bytes.Data() + at), context);
                if (element.object != nullptr)
                    ReadBinaryChildren(at, element, context, depth);
            } else if (void* element = property->AddElement(target.object, &context)) {
                ReadBinaryChildren(at, {property->ValueType(), element}, context, depth);
            }
            return true;
        });
    } else if (property->IsPointer()) {
        // A pointer's own chunk holds the pointee's properties, so the children are read from
        // offset itself, with the chunk's type id choosing a polymorphic type.
        const qzproperty_pair pointee = polymorphic ? property->CreatePointeeByTypeId(target.object, type_id, context)
                                                    : property->CreatePointee(target.object, context);
        if (pointee.object != nullptr)
            ReadBinaryChildren(offset, pointee, context, depth);
    } else if (property->IsArray()) {
        for_each_element([&](uint64_t at, uint64_t k) {
            // Element chunks past the array's end are ignored.
            void* element = property->ElementAddress(target.object, k);
            if (element == nullptr || k >= property->ElementCount(target.object))
                return false;
            ReadBinaryChildren(at, {property->ValueType(), element}, context, depth);
            return true;
        });
    } else if (void* value = property->ValueAddress(target.object)) {
        // An embedded object: the chunk's children are its properties.
        ReadBinaryChildren(offset, {property->ValueType(), value}, context, depth);
    }
    return step;
}
