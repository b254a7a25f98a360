#pragma once
// Values of the older node documents: every node holds one typed value under
// a hashed name. 29 value types have fixed 64-bit type ids; any other type
// name gets an id derived from its SHA-1 and yields a plain value without
// data. The process-wide type table and name-hash cache are guarded by one
// lock; values themselves belong to one document and one thread.
#include <cstddef>
#include <cstdint>

#include "base/qzstring.h"
#include "base/vecn.h"

class qzfile_document;
struct qzfile_node;

// Fixed type ids of the registered value types.
namespace qzfile_type {
constexpr uint64_t kFile = 0x553cf4296aab1edcull;
constexpr uint64_t kCompress = 0xda0977ba6de84e16ull;
constexpr uint64_t kDictionary = 0x64f3e3ea7ade1031ull;
constexpr uint64_t kGeneric = 0x8556c55368cf7e85ull;
constexpr uint64_t kBool = 0xc101010101010101ull;
constexpr uint64_t kInt32 = 0xc34634723ed123a2ull;
constexpr uint64_t kUInt32 = 0xc23e709884af8c9eull;
constexpr uint64_t kInt64 = 0x9fde9219ac209addull;
constexpr uint64_t kUInt64 = 0xf382702ad28e62bcull;
constexpr uint64_t kFloat32 = 0xb8eaac75a0647f08ull;
constexpr uint64_t kFloat64 = 0xb82349a9e5cba34full;
constexpr uint64_t kVector3f = 0xa343cd24ade23425ull;
constexpr uint64_t kVector4f = 0x64457f37658e3789ull;
constexpr uint64_t kMatrix3f = 0xa318431234564758ull;
constexpr uint64_t kMatrix4f = 0xa428431234564758ull;
constexpr uint64_t kVector3d = 0xa343a2d3a4c23425ull;
constexpr uint64_t kVector4d = 0x6445a21d8de3a4c9ull;
constexpr uint64_t kMatrix3d = 0xa318435745784758ull;
constexpr uint64_t kMatrix4d = 0x39890127a0ef821aull;
constexpr uint64_t kString8 = 0xa428768cbd736e62ull;
constexpr uint64_t kStringHash = 0xa19fe82145ac8924ull;
constexpr uint64_t kListUInt8 = 0xaf71235123426888ull;
constexpr uint64_t kListUInt16 = 0xab74e35153b48b43ull;
constexpr uint64_t kListUInt32 = 0xaf72e25d5a346b42ull;
constexpr uint64_t kListInt32 = 0xaf7822e52657d842ull;
constexpr uint64_t kListFloat32 = 0xafea342342429bb2ull;
constexpr uint64_t kListFloat64 = 0xdd64a342cfea2933ull;
constexpr uint64_t kListVector3f = 0xa4f5e7c293abd5bbull;
constexpr uint64_t kListVector4f = 0xa3464f5e7c29cc64ull;
}  // namespace qzfile_type

class qzfile_value {
 public:
    // The name hash of a value no reader has named yet.
    static constexpr uint64_t kDefaultNameHash = 0xb25bcfdc731b1198ull;
    static constexpr uint64_t kEntryHeaderSize = 32;

    uint64_t name_hash = kDefaultNameHash;
    uint64_t type_id = 0;
    uint64_t entry_size = kEntryHeaderSize;          // header, padded payload and child entries
    uint64_t first_child_offset = kEntryHeaderSize;  // 32 + padded payload
    uint64_t file_offset = 0;                        // set for nodes loaded on demand
    const uint8_t* payload = nullptr;                // own storage, list block, or null for plain values
    bool payload_owned = false;
    bool children_loaded = false;

    explicit qzfile_value(uint64_t id) : type_id(id) {}
    virtual ~qzfile_value();
    qzfile_value(const qzfile_value&) = delete;
    qzfile_value& operator=(const qzfile_value&) = delete;

    // Sets first child offset and entry size from the payload and the
    // node's children (recursively); returns the entry size.
    virtual uint64_t ComputeSize(qzfile_node* node);
    // Sets the value from its text form. False when the text asks for more
    // than it can hold (a list count far beyond the text); the value is then
    // an empty list.
    virtual bool ParseText(const qzstring& text);
    // Sets the value from `available` payload bytes of a binary document.
    // False when the payload is shorter than the value needs; nothing is
    // read then. List values point into the given bytes, which must outlive
    // the value.
    virtual bool ReadBinary(const uint8_t* bytes, uint64_t available);
    // Appends the payload, padded to a multiple of 8.
    virtual void WriteBinary(vecn<uint8_t>& out) const;
    // Appends the value text to the document's text buffer.
    virtual void WriteText(qzfile_document& document) const;
    // 1 for every non-list type; the list's count otherwise.
    virtual uint32_t ElementCount() const { return 1; }
    // The first element of a list; null for every non-list type.
    virtual const uint8_t* ElementData() const { return nullptr; }

 protected:
    // Payload bytes before padding.
    virtual uint64_t PayloadSize() const { return 0; }
};

class qzfile_value_factory {
 public:
    virtual ~qzfile_value_factory() = default;
    virtual qzfile_value* Create() const = 0;
};

namespace qzfile {

// Fills the type table with the 29 registered types (a name already present
// keeps its entry); runs once, at module start-up or on the first lookup.
int RegisterTypes();
// The type id of a name: the registered id, or one derived from its SHA-1
// (and remembered).
uint64_t TypeIdFromName(const qzstring& type_name);
// A new value of the type (a plain value for ids without a factory), owned
// by the caller.
qzfile_value* CreateValue(uint64_t type_id);
// The name hash of a node name (FNV-1a-64 of its low bytes and a NUL),
// cached process-wide.
uint64_t HashName(const qzstring& name);
// The hash both tables use for their keys.
uint64_t KeyHash(const qzstring& key);

}  // namespace qzfile
