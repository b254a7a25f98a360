/*
 * Implements the value kinds stored in qzfile nodes and the process-wide tables that map type
 * names to ids and ids to factories. CreateValue turns a type id into a new value object; ids
 * without a factory get a plain value with no payload. Each value then fills itself from file
 * bytes (ReadBinary) or element text (ParseText), and writes itself back as padded binary or into
 * the document's text buffer. Most kinds point `payload` at their own member; lists point it at a
 * count-prefixed block that is either inside caller bytes or owned by the value. All tables sit
 * behind one mutex, and the fixed types are registered once, either on the first lookup or at
 * module start.
 */
#include "property/qzfile_value.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "base/qzmodule.h"
#include "base/qzsha1.h"
#include "property/qzfile_document.h"

namespace {

// A text list may say it has more elements than its text holds (they read
// as 0), but not wildly more: honest lists spend at least two units an
// element, so a count beyond this bound is a damaged or hostile file.
constexpr uint64_t kMinTextListBound = 65536;
// Type names longer than this are hashed over their first 511 units.
constexpr size_t kDerivedIdUnits = 511;

// Rounds up to a multiple of 8: 13 gives 16, 16 stays 16, 0 stays 0.
uint64_t Pad8(uint64_t n)
{
    return (n + 7) & ~uint64_t(7);
}

// Copies the bytes with memcpy, so `p` need not be aligned for T.
template <typename T>
T LoadLe(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));  // the engine runs on little-endian machines only
    return v;
}

// Writes the n bytes, then zeros up to the next multiple of 8. For n = 5 that is 5 bytes and 3
// zeros; n = 0 writes nothing.
void AppendPadded(vecn<uint8_t>& out, const void* data, uint64_t n)
{
    out.Append(static_cast<const uint8_t*>(data), n);
    for (uint64_t i = n; i < Pad8(n); ++i)
        out.Push(0);
}

// A float whose exponent bits are all zero and whose mantissa is not becomes +0.0, sign included.
// Zeros, normal values, infinities and NaNs pass unchanged.
float FlushSubnormal(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    if ((bits & 0x7f800000u) == 0 && (bits & 0x007fffffu) != 0)
        return 0.0f;
    return f;
}

// ---- readers at a cursor ----

// The text from the cursor on, as the string readers take it: a number reads
// from at most 64 units, four vector components fit in 512.
constexpr uint64_t kNumberWindow = 64;
constexpr uint64_t kVectorWindow = 512;

// Gives at most `window` units starting at the cursor; a cursor at or past the end gives an empty
// string. For example, a length of 10, a cursor of 8 and a window of 64 give 2 units.
qzstring Tail(const qzstring& text, uint64_t cursor, uint64_t window)
{
    const uint64_t n = cursor < text.Length() ? std::min<uint64_t>(text.Length() - cursor, window) : 0;
    return qzstring(n, text.Data() + cursor);
}

// Only the space character counts as a blank here; tabs and line breaks do not.
uint64_t SkipBlanks(const qzstring& text, uint64_t cursor)
{
    while (cursor < text.Length() && text[cursor] == u' ')
        ++cursor;
    return cursor;
}

// Moves past the current run of non-spaces and the spaces after it, landing on the start of the
// next token or on the end.
uint64_t SkipToken(const qzstring& text, uint64_t cursor)
{
    while (cursor < text.Length() && text[cursor] != u' ')
        ++cursor;
    return SkipBlanks(text, cursor);
}

// ---- value classes ----

class PlainValue final : public qzfile_value {
 public:
    using qzfile_value::qzfile_value;
};

// Every scalar kind takes one 8-byte payload slot in binary, whatever its size; `payload` aliases
// `value`.
template <typename T>
class ScalarValue final : public qzfile_value {
 public:
    explicit ScalarValue(uint64_t id) : qzfile_value(id) { payload = reinterpret_cast<const uint8_t*>(&value); }
    T value{};

    bool ParseText(const qzstring& text) override
    {
        if constexpr (std::is_same_v<T, bool>) {
            // "true" in lower case after leading blanks; further letters are ignored.
            const uint64_t at = SkipBlanks(text, 0);
            value = text.Length() >= at + 4 && text[at] == u't' && text[at + 1] == u'r' && text[at + 2] == u'u' &&
                    text[at + 3] == u'e';
        } else if constexpr (std::is_same_v<T, int32_t>) {
            // Keeps the low 32 bits of the 64-bit result, so a parsed 4294967295 reads as -1.
            value = int32_t(uint32_t(uint64_t(text.ToInt64())));
        } else if constexpr (std::is_same_v<T, uint32_t>) {
            // The same truncation applies to uint32: only the low 32 bits of the parsed value are
            // kept.
            value = uint32_t(text.ToUInt64());
        } else if constexpr (std::is_same_v<T, int64_t>) {
            value = text.ToInt64();
        } else if constexpr (std::is_same_v<T, uint64_t>) {
            value = text.ToUInt64();
        } else if constexpr (std::is_same_v<T, float>) {
            value = text.ToFloat();
        } else {
            value = text.ToDouble();
        }
        return true;
    }
    bool ReadBinary(const uint8_t* bytes, uint64_t available) override
    {
        if constexpr (std::is_same_v<T, bool>) {
            // A bool is read as a 4-byte word where any nonzero word is true, but it is written
            // back as byte 0 set to 1 or 0 in an 8-byte slot.
            if (available < 4)
                return false;
            value = LoadLe<uint32_t>(bytes) != 0;
        } else {
            if (available < sizeof(T))
                return false;
            value = LoadLe<T>(bytes);
            // Only float32 is flushed; float64 keeps subnormals.
            if constexpr (std::is_same_v<T, float>)
                value = FlushSubnormal(value);
        }
        return true;
    }
    void WriteBinary(vecn<uint8_t>& out) const override
    {
        // Zero-filled, so narrower kinds leave their unused slot bytes at 0.
        uint8_t bytes[8] = {};
        if constexpr (std::is_same_v<T, bool>) {
            bytes[0] = value ? 1 : 0;
        } else {
            std::memcpy(bytes, &value, sizeof(T));
        }
        out.Append(bytes, 8);
    }
    void WriteText(qzfile_document& document) const override
    {
        qzstring& out = document.GetTextBuffer();
        if constexpr (std::is_same_v<T, bool>)
            out.Append(value ? "true" : "false");
        else if constexpr (std::is_floating_point_v<T>)
            out.AppendValue(value);
        else if constexpr (std::is_signed_v<T>)
            out.AppendInt64(value);
        else
            out.AppendUInt64(value);
    }

 protected:
    // Fixed at 8 to match WriteBinary, so ComputeSize gives every scalar kind the same entry size.
    uint64_t PayloadSize() const override { return 8; }
};

// Vectors and matrices of float32 or float64 components in memory order.
template <typename Stored, typename C, int N>
class ComponentsValue final : public qzfile_value {
 public:
    // The static_assert guarantees that copying N components of C covers exactly the bytes of
    // Stored, with no padding.
    explicit ComponentsValue(uint64_t id) : qzfile_value(id) { payload = reinterpret_cast<const uint8_t*>(&value); }
    Stored value{};
    static_assert(sizeof(Stored) == sizeof(C) * N);

    bool ParseText(const qzstring& text) override
    {
        // The final branch takes any remaining Stored, which among the registered kinds is
        // qzmatrix4d.
        if constexpr (std::is_same_v<Stored, qzvector3f>)
            value = text.ToVector3f();
        else if constexpr (std::is_same_v<Stored, qzvector4f>)
            value = text.ToVector4f();
        else if constexpr (std::is_same_v<Stored, qzmatrix3f>)
            value = text.ToMatrix3f();
        else if constexpr (std::is_same_v<Stored, qzmatrix4f>)
            value = text.ToMatrix4f();
        else if constexpr (std::is_same_v<Stored, qzvector3d>)
            value = text.ToVector3d();
        else if constexpr (std::is_same_v<Stored, qzvector4d>)
            value = text.ToVector4d();
        else if constexpr (std::is_same_v<Stored, qzmatrix3d>)
            value = text.ToMatrix3d();
        else
            value = text.ToMatrix4d();
        return true;
    }
    bool ReadBinary(const uint8_t* bytes, uint64_t available) override
    {
        if (available < sizeof(Stored))
            return false;
        // The components go through a C array so that each float can be flushed on its own before
        // the whole value is copied back.
        C c[N];
        std::memcpy(c, bytes, sizeof(c));
        if constexpr (std::is_same_v<C, float>)
            for (auto& f : c)
                f = FlushSubnormal(f);
        std::memcpy(&value, c, sizeof(c));
        return true;
    }
    // The payload is padded to 8 bytes: qzvector3f writes 12 bytes plus 4 zeros, and qzmatrix3f
    // writes 36 bytes plus 4 zeros.
    void WriteBinary(vecn<uint8_t>& out) const override { AppendPadded(out, &value, sizeof(Stored)); }
    void WriteText(qzfile_document& document) const override { document.GetTextBuffer().AppendValue(value); }

 protected:
    uint64_t PayloadSize() const override { return sizeof(Stored); }
};

// Reads "string8" payloads: a length word, then that many bytes (a NUL ends early).
bool ReadStringPayload(const uint8_t* bytes, uint64_t available, qzstring& text)
{
    // At least the 8-byte length word must be present. For example, with 20 bytes available the
    // length may be at most 12.
    if (available < 8)
        return false;
    const uint64_t n = LoadLe<uint32_t>(bytes);  // the low 32 bits of the length word
    if (n > available - 8)
        return false;
    text = qzstring(n, reinterpret_cast<const char*>(bytes + 8));
    return true;
}

// `payload` points at the qzstring object itself, not at its characters.
class StringValue final : public qzfile_value {
 public:
    explicit StringValue(uint64_t id) : qzfile_value(id) { payload = reinterpret_cast<const uint8_t*>(&value); }
    qzstring value;

    bool ParseText(const qzstring& text) override
    {
        value = text;
        return true;
    }
    bool ReadBinary(const uint8_t* bytes, uint64_t available) override
    {
        return ReadStringPayload(bytes, available, value);
    }
    void WriteBinary(vecn<uint8_t>& out) const override
    {
        // The length is written as a full 64-bit word, after narrowing to qzstring8u, followed by
        // the narrowed bytes padded to 8.
        const qzstring8u narrow(value);
        const uint64_t n = narrow.Length();
        out.Append(reinterpret_cast<const uint8_t*>(&n), 8);
        AppendPadded(out, narrow.Data(), n);
    }
    void WriteText(qzfile_document& document) const override { document.GetTextBuffer().Append(value); }

 protected:
    uint64_t PayloadSize() const override { return 8 + value.Length(); }
};

// Only the hash of the name survives. Text and binary reads both use qzstring::Hash, the same
// function HashName caches.
class StringHashValue final : public qzfile_value {
 public:
    explicit StringHashValue(uint64_t id) : qzfile_value(id) { payload = reinterpret_cast<const uint8_t*>(&value); }
    uint64_t value = 0;

    bool ParseText(const qzstring& text) override
    {
        value = text.Hash();
        return true;
    }
    bool ReadBinary(const uint8_t* bytes, uint64_t available) override
    {
        qzstring name;
        if (!ReadStringPayload(bytes, available, name))
            return false;
        value = name.Hash();
        return true;
    }
    // The name is gone once hashed; the hash's decimal text stands in for it.
    void WriteBinary(vecn<uint8_t>& out) const override
    {
        const qzstring8u text(value);
        const uint64_t n = text.Length();
        out.Append(reinterpret_cast<const uint8_t*>(&n), 8);
        AppendPadded(out, text.Data(), n);
    }
    void WriteText(qzfile_document& document) const override { document.GetTextBuffer().AppendUInt64(value); }

 protected:
    // Formats the decimal text again on each call so that the size matches what WriteBinary emits.
    // For example, a hash of 12345 gives 8 + 5 = 13.
    uint64_t PayloadSize() const override { return 8 + qzstring8u(value).Length(); }
};

// Lists: a block {uint64 count, elements}. From a binary document the block
// lies in the document's bytes; from text the value allocates and owns it.
template <typename E, int K>
class ListValue final : public qzfile_value {
 public:
    using qzfile_value::qzfile_value;
    // Frees only a block this value allocated; a block inside document bytes is left alone.
    ~ListValue() override { FreeBlock(); }

    // The block's first 8 bytes hold the count, reported truncated to 32 bits; a null payload
    // counts as 0.
    uint32_t ElementCount() const override { return payload ? uint32_t(LoadLe<uint64_t>(payload)) : 0; }
    const uint8_t* ElementData() const override { return payload ? payload + 8 : nullptr; }

    bool ReadBinary(const uint8_t* bytes, uint64_t available) override
    {
        FreeBlock();
        if (available < 8)
            return false;
        const uint64_t count = LoadLe<uint64_t>(bytes);
        // Checking by division keeps count * sizeof(E) from overflowing. For example, 8 + 24
        // available bytes allow at most 6 uint32 elements. The block is not copied, so `bytes`
        // must outlive this value.
        if (count > (available - 8) / sizeof(E))
            return false;
        payload = bytes;
        return true;
    }

    bool ParseText(const qzstring& text) override
    {
        FreeBlock();
        // The first number in the text is the element count, truncated to 32 bits.
        const uint64_t count = uint32_t(text.ToUInt64());
        // The limit is the larger of the text length and 65536: a 100-unit text allows up to 65536
        // elements, a 200000-unit text up to 200000. On failure an empty owned block is installed,
        // so ElementCount reads 0.
        if (count > std::max<uint64_t>(text.Length(), kMinTextListBound)) {
            Allocate(0);
            return false;
        }
        E* elements = Allocate(count);
        // The cursor starts on the count token. Each pass's SkipToken steps past the previous
        // token onto the element, and the K-1 inner skips cross that element's other components.
        // For "2 1 2 3 4 5 6" with K = 3, the elements read from "1" and from "4".
        uint64_t cursor = SkipBlanks(text, 0);
        for (uint64_t j = 0; j < count && cursor < text.Length(); ++j) {
            cursor = SkipToken(text, cursor);
            // When the text holds fewer elements than the count says, the rest keep the zeros from
            // Allocate, and the parse still succeeds.
            if (cursor >= text.Length())
                break;
            elements[j] = ReadElement(text, cursor);
            for (int k = 1; k < K; ++k)
                cursor = SkipToken(text, cursor);
        }
        return true;
    }

    void WriteBinary(vecn<uint8_t>& out) const override
    {
        const uint64_t count = ElementCount();
        out.Append(reinterpret_cast<const uint8_t*>(&count), 8);
        // Element bytes are padded to 8: three uint8 elements write an 8-byte count word, 3 bytes
        // and 5 zeros.
        AppendPadded(out, ElementData(), count * sizeof(E));
    }
    void WriteText(qzfile_document& document) const override
    {
        qzstring& out = document.GetTextBuffer();
        const uint64_t count = ElementCount();
        out.AppendUInt64(count);
        for (uint64_t i = 0; i < count; ++i) {
            E e;
            std::memcpy(&e, ElementData() + i * sizeof(E), sizeof(E));
            out.Push(u' ');
            // Produces "count e1 e2 ...", the layout ParseText reads back; multi-component
            // elements go through AppendValue.
            if constexpr (std::is_floating_point_v<E> || K > 1)
                out.AppendValue(e);
            else if constexpr (std::is_signed_v<E>)
                out.AppendInt64(e);
            else
                out.AppendUInt64(e);
        }
    }

 protected:
    // Widening the count before multiplying avoids 32-bit overflow in the size.
    uint64_t PayloadSize() const override { return 8 + uint64_t(ElementCount()) * sizeof(E); }

 private:
    // Lays out an 8-byte count followed by zeroed elements, and marks the block owned so FreeBlock
    // releases it. Callers free any earlier block first.
    E* Allocate(uint64_t count)
    {
        uint8_t* block = static_cast<uint8_t*>(::operator new(8 + count * sizeof(E)));
        std::memcpy(block, &count, 8);
        std::memset(block + 8, 0, count * sizeof(E));
        payload = block;
        payload_owned = true;
        return reinterpret_cast<E*>(block + 8);
    }
    void FreeBlock()
    {
        if (payload_owned)
            ::operator delete(const_cast<uint8_t*>(payload));
        payload = nullptr;
        payload_owned = false;
    }
    // Windows bound how much text one element parse sees: 512 units for a vector, 64 for a number.
    static E ReadElement(const qzstring& text, uint64_t cursor)
    {
        if constexpr (std::is_same_v<E, qzvector3f>)
            return Tail(text, cursor, kVectorWindow).ToVector3f();
        else if constexpr (std::is_same_v<E, qzvector4f>)
            return Tail(text, cursor, kVectorWindow).ToVector4f();
        else if constexpr (std::is_same_v<E, float>)
            return Tail(text, cursor, kNumberWindow).ToFloat();
        else if constexpr (std::is_same_v<E, double>)
            return Tail(text, cursor, kNumberWindow).ToDouble();
        else if constexpr (std::is_same_v<E, int32_t>)
            return int32_t(uint32_t(uint64_t(Tail(text, cursor, kNumberWindow).ToInt64())));
        else
            return E(Tail(text, cursor, kNumberWindow).ToUInt64());
    }
};

// Stamps every value it creates with the id it was registered under.
template <typename V>
class Factory final : public qzfile_value_factory {
 public:
    explicit Factory(uint64_t id) : id_(id) {}
    qzfile_value* Create() const override { return new V(id_); }

 private:
    uint64_t id_;
};

// ---- the process-wide tables ----

struct KeyHasher {
    // Buckets use qzfile::KeyHash of the UTF-16 units.
    size_t operator()(const std::u16string& key) const
    {
        qzstring s(key.size(), key.data());
        return size_t(qzfile::KeyHash(s));
    }
};

struct TypeEntry {
    uint64_t id;
    qzfile_value_factory* factory;  // owned by the table
};

// `names` caches HashName results, `types` maps a type name to its id and owning factory, and
// `factories` maps an id to a non-owning factory pointer for CreateValue. `lock` guards all three
// maps, and `registered` makes RegisterAll run once.
struct Tables {
    std::mutex lock;
    std::unordered_map<std::u16string, uint64_t, KeyHasher> names;
    std::unordered_map<std::u16string, TypeEntry, KeyHasher> types;
    std::unordered_map<uint64_t, const qzfile_value_factory*> factories;  // first registration of an id
    std::once_flag registered;
    ~Tables()
    {
        for (auto& [name, entry] : types)
            delete entry.factory;
    }
};

Tables& GetTables()
{
    // A function-local static, constructed on the first call and destroyed at exit, when the
    // destructor deletes the factories.
    static Tables tables;
    return tables;
}

std::u16string Key(const qzstring& s)
{
    return std::u16string(s.Data(), s.Length());
}

// Widens each byte of the name to one 16-bit unit. A name already present deletes the new factory
// and adds nothing. For an id, the first factory emplaced into `factories` wins.
void Insert(Tables& t, const char* name, uint64_t id, qzfile_value_factory* factory)
{
    std::u16string key;
    for (const char* p = name; *p; ++p)
        key.push_back(char16_t(uint8_t(*p)));
    if (!t.types.emplace(key, TypeEntry{id, factory}).second) {
        delete factory;
        return;
    }
    t.factories.emplace(id, factory);
}

void RegisterAll(Tables& t)
{
    using namespace qzfile_type;
    Insert(t, "file", kFile, new Factory<PlainValue>(kFile));
    // These three kinds map to a null factory, so CreateValue falls back to a PlainValue for them.
    Insert(t, "compress", kCompress, nullptr);
    Insert(t, "dictionary", kDictionary, nullptr);
    Insert(t, "generic", kGeneric, nullptr);
    Insert(t, "bool", kBool, new Factory<ScalarValue<bool>>(kBool));
    Insert(t, "int32", kInt32, new Factory<ScalarValue<int32_t>>(kInt32));
    Insert(t, "uint32", kUInt32, new Factory<ScalarValue<uint32_t>>(kUInt32));
    Insert(t, "int64", kInt64, new Factory<ScalarValue<int64_t>>(kInt64));
    Insert(t, "uint64", kUInt64, new Factory<ScalarValue<uint64_t>>(kUInt64));
    Insert(t, "float32", kFloat32, new Factory<ScalarValue<float>>(kFloat32));
    Insert(t, "float64", kFloat64, new Factory<ScalarValue<double>>(kFloat64));
    Insert(t, "qzvector3f", kVector3f, new Factory<ComponentsValue<qzvector3f, float, 3>>(kVector3f));
    Insert(t, "qzvector4f", kVector4f, new Factory<ComponentsValue<qzvector4f, float, 4>>(kVector4f));
    Insert(t, "qzmatrix3f", kMatrix3f, new Factory<ComponentsValue<qzmatrix3f, float, 9>>(kMatrix3f));
    Insert(t, "qzmatrix4f", kMatrix4f, new Factory<ComponentsValue<qzmatrix4f, float, 16>>(kMatrix4f));
    Insert(t, "qzvector3d", kVector3d, new Factory<ComponentsValue<qzvector3d, double, 3>>(kVector3d));
    Insert(t, "qzvector4d", kVector4d, new Factory<ComponentsValue<qzvector4d, double, 4>>(kVector4d));
    Insert(t, "qzmatrix3d", kMatrix3d, new Factory<ComponentsValue<qzmatrix3d, double, 9>>(kMatrix3d));
    Insert(t, "qzmatrix4d", kMatrix4d, new Factory<ComponentsValue<qzmatrix4d, double, 16>>(kMatrix4d));
    Insert(t, "string8", kString8, new Factory<StringValue>(kString8));
    Insert(t, "qzstringhash", kStringHash, new Factory<StringHashValue>(kStringHash));
    Insert(t, "vecnuint8", kListUInt8, new Factory<ListValue<uint8_t, 1>>(kListUInt8));
    Insert(t, "vecnuint16", kListUInt16, new Factory<ListValue<uint16_t, 1>>(kListUInt16));
    Insert(t, "vecnuint32", kListUInt32, new Factory<ListValue<uint32_t, 1>>(kListUInt32));
    Insert(t, "vecnint32", kListInt32, new Factory<ListValue<int32_t, 1>>(kListInt32));
    Insert(t, "vecnfloat32", kListFloat32, new Factory<ListValue<float, 1>>(kListFloat32));
    Insert(t, "vecnfloat64", kListFloat64, new Factory<ListValue<double, 1>>(kListFloat64));
    Insert(t, "vecnqzvector3f", kListVector3f, new Factory<ListValue<qzvector3f, 3>>(kListVector3f));
    Insert(t, "vecnqzvector4f", kListVector4f, new Factory<ListValue<qzvector4f, 4>>(kListVector4f));
}

// Lookups before module start-up (tools, tests) still see the fixed ids.
Tables& RegisteredTables()
{
    Tables& t = GetTables();
    std::call_once(t.registered, [&] { RegisterAll(t); });
    return t;
}

// Writes two bytes per unit but hashes four bytes per unit of the buffer, capped at 1024 bytes.
// For "ab" it hashes 61 00 62 00 00 00 00 00. Names longer than 511 units hash 1022 name bytes and
// 2 zeros. The 20-byte digest is folded into 8 bytes and read little-endian.
uint64_t DerivedTypeId(const qzstring& name)
{
    // 4 bytes a character: the name's units little-endian, then as many zero bytes.
    uint8_t buffer[1024] = {};
    const size_t units = std::min<size_t>(name.Length(), kDerivedIdUnits);
    for (size_t i = 0; i < units; ++i) {
        // Units beyond one byte all become '?', so names that differ only there share an id.
        const char16_t u = name[i] >= 256 ? u'?' : name[i];
        buffer[2 * i] = uint8_t(u);
        buffer[2 * i + 1] = uint8_t(u >> 8);
    }
    qzsha1 sha;
    sha.Input(buffer, std::min<size_t>(4 * name.Length(), sizeof(buffer)));
    uint8_t d[20];
    sha.GetDigest(d);
    uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = d[i] ^ d[i + 8];
    for (int i = 0; i < 4; ++i)
        b[i] ^= d[16 + i];
    return LoadLe<uint64_t>(b);
}

// Its Init runs the same one-time registration as a first lookup would.
class qzfile_module final : public qzmodule {
 public:
    int Init() override { return qzfile::RegisterTypes(); }
    const char* Name() override { return "qzfile"; }
    int Priority() override { return 4; }
};
qzfile_module module_instance;

}  // namespace

qzfile_value::~qzfile_value() = default;

// Sets first_child_offset to the header plus the padded payload, then adds each child's
// recursively computed size to entry_size. Children without a value add nothing, and a null node
// counts only its own entry.
uint64_t qzfile_value::ComputeSize(qzfile_node* node)
{
    first_child_offset = kEntryHeaderSize + Pad8(PayloadSize());
    entry_size = first_child_offset;
    if (node)
        for (qzfile_node* child = node->first_child; child; child = child->next_sibling)
            if (child->value)
                entry_size += child->value->ComputeSize(child);
    return entry_size;
}

// These defaults accept any input and write nothing, which is how PlainValue and unknown types
// behave.
bool qzfile_value::ParseText(const qzstring&)
{
    return true;
}
bool qzfile_value::ReadBinary(const uint8_t*, uint64_t)
{
    return true;
}
void qzfile_value::WriteBinary(vecn<uint8_t>&) const {}
void qzfile_value::WriteText(qzfile_document&) const {}

// Ensures registration has happened and returns 1; repeated calls change nothing.
int qzfile::RegisterTypes()
{
    RegisteredTables();
    return 1;
}

// Each unit is hashed on its own with 64-bit FNV-1a over its low byte then its high byte, starting
// fresh from the offset basis. The results are mixed in order with a hash-combine step, so unit
// order matters. An empty key gives 0.
uint64_t qzfile::KeyHash(const qzstring& key)
{
    uint64_t h = 0;
    for (char16_t unit : key) {
        uint64_t v = 0xcbf29ce484222325ull;
        v = (v ^ uint8_t(unit)) * 0x100000001b3ull;
        v = (v ^ uint8_t(unit >> 8)) * 0x100000001b3ull;
        h ^= v + 0x9e3779b9ull + (h << 6) + (h >> 2);
    }
    return h;
}

// A known name returns its registered id. An unknown name gets a derived id and is remembered with
// no factory, so CreateValue of that id yields a PlainValue.
uint64_t qzfile::TypeIdFromName(const qzstring& type_name)
{
    Tables& t = RegisteredTables();
    std::lock_guard<std::mutex> hold(t.lock);
    auto key = Key(type_name);
    if (auto it = t.types.find(key); it != t.types.end())
        return it->second.id;
    const uint64_t id = DerivedTypeId(type_name);
    t.types.emplace(std::move(key), TypeEntry{id, nullptr});
    return id;
}

// The factory is looked up under the lock, but Create runs after the lock is released.
qzfile_value* qzfile::CreateValue(uint64_t type_id)
{
    Tables& t = RegisteredTables();
    const qzfile_value_factory* factory = nullptr;
    {
        std::lock_guard<std::mutex> hold(t.lock);
        if (auto it = t.factories.find(type_id); it != t.factories.end())
            factory = it->second;
    }
    return factory ? factory->Create() : new PlainValue(type_id);
}

// Uses GetTables rather than RegisteredTables, so hashing names never triggers type registration.
// The first hash computed for a name is cached and reused.
uint64_t qzfile::HashName(const qzstring& name)
{
    Tables& t = GetTables();
    std::lock_guard<std::mutex> hold(t.lock);
    auto key = Key(name);
    if (auto it = t.names.find(key); it != t.names.end())
        return it->second;
    const uint64_t h = name.Hash();
    t.names.emplace(std::move(key), h);
    return h;
}
