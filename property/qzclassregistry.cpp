/*
 * Keeps a process-wide list of class descriptors and builds the basic value classes plus the
 * descriptor of qzfile_compressed. Every qzclass adds itself to the list under a shared mutex when
 * constructed and removes itself when destroyed; it owns the members added to it, and AddBase
 * links base and subclass both ways. Lookup by name or id starts at a class and walks down through
 * its subclasses. Members read and write a field at a byte offset of a record, in binary as
 * little-endian bytes or as text. A static initializer at the end builds the classes in a fixed
 * order and fills in any missing name or id.
 */
#include "property/qzclassregistry.h"

#include <algorithm>
#include <type_traits>

#include "base/qzmath.h"
#include "property/qz2file_compressed.h"

// Registration takes the mutex because descriptors may be built from several threads, each through
// its own function-local static.
qzclass::qzclass(uint64_t type_id, const char* name) : type_id_(type_id), name_(name)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry().Push(this);
}

qzclass::~qzclass()
{
    // Members are owned by the class: each one was allocated by the caller of AddMember and is
    // deleted here.
    for (qzclass_member* member : members_)
        delete member;
    members_.Clear();
    std::lock_guard<std::mutex> lock(RegistryMutex());
    vecn<qzclass*>& registry = Registry();
    // Only the first entry equal to this is removed; the constructor pushes each descriptor once.
    for (uint64_t i = 0; i < registry.Count(); ++i) {
        if (registry[i] == this) {
            registry.RemoveAt(i);
            break;
        }
    }
}

// A function-local static is built on first use, so a class constructed during another file's
// static initialization still finds the list ready.
vecn<qzclass*>& qzclass::Registry()
{
    static vecn<qzclass*> registry;
    return registry;
}

std::mutex& qzclass::RegistryMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Both directions are recorded, so FindByName and FindById, which walk down through subclasses_,
// can reach this class from its base.
void qzclass::AddBase(qzclass* base)
{
    bases_.Push(base);
    base->subclasses_.Push(this);
}

void qzclass::AddMember(qzclass_member* member)
{
    members_.Push(member);
}

// Depth-first: this class first, then each subclass's whole subtree in the order the subclasses
// were added. A match creates a new instance; its result is passed up through a parent only when
// that object is non-null, and otherwise the search goes on.
qzclass::found qzclass::FindByName(const qzstring& name) const
{
    if (name_ == name)
        return {this, CreateInstance()};
    for (const qzclass* sub : subclasses_) {
        const found f = sub->FindByName(name);
        if (f.object != nullptr)
            return f;
    }
    return {};
}

qzclass::found qzclass::FindById(uint64_t type_id) const
{
    if (type_id_ == type_id)
        return {this, CreateInstance()};
    for (const qzclass* sub : subclasses_) {
        const found f = sub->FindById(type_id);
        if (f.object != nullptr)
            return f;
    }
    return {};
}

// The name is widened to 16-bit text before hashing, so the hash matches that of the same name
// held as a qzstring.
qzclass_member::qzclass_member(const char* name, uint32_t flags) : name_(name), flags_(flags)
{
    // The name as 16-bit text hashed by its low bytes: for ASCII names the
    // engine's name hash.
    const qzstring wide(name);
    hash_ = wide.Hash();
}

namespace {

template <typename T>
class qzclass_of final : public qzclass {
 public:
    using qzclass::qzclass;
    // An instance from CreateInstance must go back through the same class's DestroyInstance, which
    // deletes it as T.
    void* CreateInstance() const override { return new T(); }
    void DestroyInstance(void* object) const override { delete static_cast<T*>(object); }
};

// An integer member at a byte offset of its record.
template <typename T>
class qzclass_integer_member final : public qzclass_member {
    static_assert(std::is_integral_v<T>);

 public:
    qzclass_integer_member(const char* name, int32_t offset, const qzclass& (*type)())
        : qzclass_member(name, 0), offset_(offset), type_(type)
    {}
    qzstring TypeName() const override { return type_().Name(); }
    const qzclass* ValueType() const override { return &type_(); }
    void* ValueAddress(void* record) const override
    {
        // A null record gives a null address, not the offset itself.
        return record == nullptr ? nullptr : static_cast<char*>(record) + offset_;
    }
    void WriteBinary(vecn<uint8_t>& buffer, const void* record) const override
    {
        // Bytes go least significant first, whatever the machine's order: an int16_t of -2 is
        // written as 0xFE 0xFF.
        const T v = Value(record);
        for (unsigned i = 0; i < sizeof(T); ++i)
            buffer.Push(static_cast<uint8_t>(uint64_t(v) >> (8 * i)));
    }
    void ReadBinary(const uint8_t* bytes, uint64_t size, void* record) const override
    {
        // With fewer than sizeof(T) bytes the field keeps its old value.
        if (record == nullptr || size < sizeof(T))
            return;
        uint64_t v = 0;
        // The value is built from the last byte down: bytes {0x34, 0x12} for a uint16_t give
        // 0x1234.
        for (unsigned i = sizeof(T); i > 0; --i)
            v = (v << 8) | bytes[i - 1];
        Value(record) = static_cast<T>(v);
    }
    void WriteText(qzstring& text, const void* record) const override
    {
        if constexpr (std::is_signed_v<T>) {
            text.AppendInt64(Value(record));
        } else {
            text.AppendUInt64(Value(record));
        }
    }
    void ReadText(void* record, const qzstring& text) const override
    {
        if (record == nullptr)
            return;
        if constexpr (std::is_signed_v<T>) {
            // The text is parsed as 64 bits and then cut to T's width.
            Value(record) = static_cast<T>(text.ToInt64());
        } else {
            Value(record) = static_cast<T>(text.ToUInt64());
        }
    }

 private:
    T& Value(void* record) const { return *reinterpret_cast<T*>(static_cast<char*>(record) + offset_); }
    const T& Value(const void* record) const
    {
        return *reinterpret_cast<const T*>(static_cast<const char*>(record) + offset_);
    }
    // A byte offset from the start of the record, as given by offsetof.
    int32_t offset_;
    // The value class is reached only when asked, so building a record class
    // never registers its value classes ahead of it.
    const qzclass& (*type_)();
};

// A list of unsigned integers at a byte offset of its record.
template <typename T>
class qzclass_list_member final : public qzclass_member {
 public:
    qzclass_list_member(const char* name, int32_t offset, const qzclass& (*type)())
        : qzclass_member(name, 0), offset_(offset), type_(type)
    {}
    // The name is the element class's name behind "list_", e.g. "list_uint8".
    qzstring TypeName() const override { return "list_" + type_().Name(); }
    const qzclass* ValueType() const override { return &type_(); }
    void* ValueAddress(void* record) const override
    {
        return record == nullptr ? nullptr : static_cast<char*>(record) + offset_;
    }
    uint64_t ElementCount(const void* record) const override { return List(record).Count(); }
    // No range check: i must be below ElementCount.
    void* ElementAddress(void* record, uint64_t i) const override { return List(record).Data() + i; }
    void WriteBinary(vecn<uint8_t>& buffer, const void* record) const override
    {
        for (T v : List(record)) {
            for (unsigned i = 0; i < sizeof(T); ++i)
                buffer.Push(static_cast<uint8_t>(uint64_t(v) >> (8 * i)));
        }
    }
    void ReadBinary(const uint8_t* bytes, uint64_t size, void* record) const override
    {
        if (record == nullptr)
            return;
        vecn<T>& list = List(record);
        // Any earlier elements are dropped, so reading replaces the list.
        list.Clear();
        // A trailing partial element is ignored: 10 bytes of uint32_t elements give 2 elements.
        const uint64_t n = size / sizeof(T);
        list.Reserve(n);
        for (uint64_t k = 0; k < n; ++k) {
            uint64_t v = 0;
            for (unsigned i = sizeof(T); i > 0; --i)
                v = (v << 8) | bytes[k * sizeof(T) + i - 1];
            list.Push(static_cast<T>(v));
        }
    }
    void WriteText(qzstring& text, const void* record) const override
    {
        for (T v : List(record)) {
            // Every element, the last one included, is followed by a space.
            text.AppendUInt64(v);
            text.Push(u' ');
        }
    }
    void ReadTextElement(void* record, const qzstring& text, uint64_t i) const override
    {
        // An index that is not below the current count is ignored; this never grows the list,
        // which AddElement does.
        if (record != nullptr && i < List(record).Count())
            List(record)[i] = static_cast<T>(text.ToUInt64());
    }
    // The new element is zero-initialized, and its address is returned for the caller to fill in.
    void* AddElement(void* record) const override { return &List(record).Push(T{}); }
    void AppendValue(void* record, const void* value) const override
    {
        List(record).Push(*static_cast<const T*>(value));
    }
    void Clear(void* record) const override { List(record).Clear(); }
    bool IsList() const override { return true; }

 private:
    vecn<T>& List(void* record) const { return *reinterpret_cast<vecn<T>*>(static_cast<char*>(record) + offset_); }
    const vecn<T>& List(const void* record) const
    {
        return *reinterpret_cast<const vecn<T>*>(static_cast<const char*>(record) + offset_);
    }
    int32_t offset_;
    // The value class is reached only when asked, so building a record class
    // never registers its value classes ahead of it.
    const qzclass& (*type_)();
};

// The static belongs to one instantiation per T, so the id and name of the first call for a given
// T are the ones that stay.
template <typename T>
const qzclass& Basic(uint64_t id, const char* name)
{
    static const qzclass_of<T> type(id, name);
    return type;
}

}  // namespace

namespace qzclasses {
// Fixed ids of the basic value classes (the value kinds of the property
// system share those it also knows).
const qzclass& Bool()
{
    return Basic<bool>(0xc101010101010101ull, "bool");
}
const qzclass& Int8()
{
    return Basic<int8_t>(0xc324212624272126ull, "int8");
}
const qzclass& Int16()
{
    return Basic<int16_t>(0xc34164716ed123a2ull, "int16");
}
const qzclass& Int32()
{
    return Basic<int32_t>(0xc34634723ed123a2ull, "int32");
}
const qzclass& Int64()
{
    return Basic<int64_t>(0x9fde9219ac209addull, "int64");
}
const qzclass& Uint8()
{
    return Basic<uint8_t>(0x020202020256769eull, "uint8");
}
const qzclass& Uint16()
{
    return Basic<uint16_t>(0xc231609164af169eull, "uint16");
}
const qzclass& Uint32()
{
    return Basic<uint32_t>(0xc23e709884af8c9eull, "uint32");
}
const qzclass& Uint64()
{
    return Basic<uint64_t>(0xf382702ad28e62bcull, "uint64");
}
const qzclass& Float32()
{
    return Basic<float>(0xb8eaac75a0647f08ull, "float32");
}
const qzclass& Float64()
{
    return Basic<double>(0xb82349a9e5cba34full, "float64");
}
const qzclass& Vector2Float32()
{
    return Basic<qzvector2f>(0x8a8e9f739a901835ull, "vector2_float32");
}
const qzclass& Vector3Float32()
{
    return Basic<qzvector3f>(0xa343cd24ade23425ull, "vector3_float32");
}
const qzclass& Vector4Float32()
{
    return Basic<qzvector4f>(0x64457f37658e3789ull, "vector4_float32");
}
const qzclass& Matrix3Float32()
{
    return Basic<qzmatrix3f>(0xa318431234564758ull, "matrix3_float32");
}
const qzclass& Matrix4Float32()
{
    return Basic<qzmatrix4f>(0xa428431234564758ull, "matrix4_float32");
}
const qzclass& Vector2Float64()
{
    return Basic<qzvector2d>(0xba736781080a9c0full, "vector2_float64");
}
const qzclass& Vector3Float64()
{
    return Basic<qzvector3d>(0xa343a2d3a4c23425ull, "vector3_float64");
}
const qzclass& Vector4Float64()
{
    return Basic<qzvector4d>(0x6445a21d8de3a4c9ull, "vector4_float64");
}
const qzclass& Matrix3Float64()
{
    return Basic<qzmatrix3d>(0xa318435745784758ull, "matrix3_float64");
}
const qzclass& Matrix4Float64()
{
    return Basic<qzmatrix4d>(0x39890127a0ef821aull, "matrix4_float64");
}
const qzclass& String8()
{
    return Basic<qzstring>(0xa428768cbd736e62ull, "string8");
}
const qzclass& StringHash()
{
    return Basic<qzstringhash>(0xa19fe82145ac8924ull, "qzstringhash");
}

// Built without a name: static registration gives it one.
const qzclass& FileCompressed()
{
    // The lambda runs once; it builds the descriptor and adds its members, so later calls return
    // the same object without adding members again.
    static qzclass_of<qzfile_compressed>* type = [] {
        static qzclass_of<qzfile_compressed> built(qz2file_format::kCompressedTypeId, nullptr);
        // Each type function is passed uncalled, so a value class such as Uint64 is built only
        // when a member first asks for it.
        built.AddMember(new qzclass_integer_member<uint64_t>("SizeUncompressed",
                                                             offsetof(qzfile_compressed, SizeUncompressed), Uint64));
        built.AddMember(new qzclass_integer_member<uint64_t>("SizeCompressed",
                                                             offsetof(qzfile_compressed, SizeCompressed), Uint64));
        built.AddMember(new qzclass_integer_member<uint32_t>(
            "ChecksumUncompressed", offsetof(qzfile_compressed, ChecksumUncompressed), Uint32));
        built.AddMember(new qzclass_integer_member<uint32_t>("ChecksumCompressed",
                                                             offsetof(qzfile_compressed, ChecksumCompressed), Uint32));
        built.AddMember(new qzclass_list_member<uint8_t>("Compressed", offsetof(qzfile_compressed, Compressed), Uint8));
        return &built;
    }();
    return *type;
}
}  // namespace qzclasses

namespace {

// A class without an id takes its name's hash; one without a name, the name
// it registers under.
void Complete(const qzclass& type, const char* name)
{
    // The accessors return const references, and these classes are known to be non-const statics,
    // so the cast is used to complete them.
    qzclass& t = const_cast<qzclass&>(type);
    if (t.Name().IsEmpty())
        t.SetName(name);
    // An id of 0 counts as none, and the class then takes the hash of its name, which may itself
    // have been set just above.
    if (t.TypeId() == 0)
        t.SetTypeId(t.Name().Hash());
}

// Registration order: the wrapper first, then the basic classes.
const bool kRegistered = [] {
    using namespace qzclasses;
    // FileCompressed is built with a null name, so here it takes "qzfile_compressed".
    Complete(FileCompressed(), "qzfile_compressed");
    const qzclass* basics[] = {&Bool(),           &Int8(),           &Int16(),          &Int32(),
                               &Int64(),          &Uint8(),          &Uint16(),         &Uint32(),
                               &Uint64(),         &Float32(),        &Float64(),        &Vector2Float32(),
                               &Vector3Float32(), &Vector4Float32(), &Matrix3Float32(), &Matrix4Float32(),
                               &Vector2Float64(), &Vector3Float64(), &Vector4Float64(), &Matrix3Float64(),
                               &Matrix4Float64(), &String8(),        &StringHash()};
    // Each basic class already has a name and a nonzero id, so Complete changes nothing; the calls
    // force each class to be built and registered in the order of this array.
    for (const qzclass* type : basics)
        Complete(*type, "");
    // The value itself goes unused: it exists only so the lambda runs during static
    // initialization.
    return true;
}();

}  // namespace
