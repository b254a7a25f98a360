#pragma once
// The class registry: a second, older reflection model beside the registered
// types. Class descriptors (qzclass) carry a 64-bit type id, a name, base
// classes, subclasses and member descriptors (qzclass_member); every
// descriptor joins a process-wide registry when constructed and leaves it
// when destroyed. Classes are found by name or id by searching a class and
// its subclasses, depth first.
//
// The property files never use this model; it holds the basic value
// classes and the compressed-file wrapper, kept for code that reflects on
// classes at run time.
//
// Thread safety: registration and removal hold the registry mutex; the
// descriptors are function-local statics built once; lookups through the
// subclass lists take no lock (the lists do not change after start-up).
#include <cstdint>
#include <mutex>

#include "base/qzhash.h"
#include "base/qzstring.h"
#include "base/vecn.h"

class qzclass_member;

class qzclass {
 public:
    // Registers the new descriptor; a null name gives an empty one.
    qzclass(uint64_t type_id, const char* name);
    // Deletes the members, then leaves the registry keeping the others' order.
    // Other classes' base and subclass lists are not updated.
    virtual ~qzclass();
    qzclass(const qzclass&) = delete;
    qzclass& operator=(const qzclass&) = delete;

    // A new object of the class, owned by the caller (released with
    // DestroyInstance); null for a class that cannot create one.
    virtual void* CreateInstance() const { return nullptr; }
    virtual void DestroyInstance(void*) const {}

    uint64_t TypeId() const { return type_id_; }
    const qzstring& Name() const { return name_; }
    const vecn<qzclass*>& Bases() const { return bases_; }
    const vecn<qzclass*>& Subclasses() const { return subclasses_; }
    const vecn<qzclass_member*>& Members() const { return members_; }

    // Records `base` as a base of this class and this class as its subclass.
    void AddBase(qzclass* base);
    // Takes ownership of the member.
    void AddMember(qzclass_member* member);
    // Static registration fills a missing id (the name hash) or name.
    void SetTypeId(uint64_t id) { type_id_ = id; }
    void SetName(const char* name) { name_ = qzstring(name); }

    struct found {
        const qzclass* type = nullptr;
        void* object = nullptr;
    };
    // This class when its name matches unit for unit, else the first match
    // among the subclasses depth first; the object is a new instance owned by
    // the caller. {null, null} when none matches or creates.
    found FindByName(const qzstring& name) const;
    found FindById(uint64_t type_id) const;

    // The registered descriptors in registration order; read under the mutex.
    static vecn<qzclass*>& Registry();
    static std::mutex& RegistryMutex();

 private:
    uint64_t type_id_;
    qzstring name_;
    vecn<qzclass*> bases_;
    vecn<qzclass*> subclasses_;
    vecn<qzclass_member*> members_;
};

// A member descriptor: name, name hash, flags, and the member interface.
// Operations a kind does not override answer null, zero or false, or do
// nothing.
class qzclass_member {
 public:
    qzclass_member(const char* name, uint32_t flags);
    virtual ~qzclass_member() = default;
    qzclass_member(const qzclass_member&) = delete;
    qzclass_member& operator=(const qzclass_member&) = delete;

    const char* Name() const { return name_; }
    uint64_t NameHash() const { return hash_; }
    uint32_t Flags() const { return flags_; }

    virtual qzstring ElementName(const void*) const { return qzstring(); }
    virtual qzstring TypeName() const { return qzstring(); }
    virtual const qzclass* DynamicType(const void*) const { return nullptr; }
    virtual const qzclass* ValueType() const { return nullptr; }
    virtual qzclass::found FindElement(void*, const qzstring&) const { return {}; }
    virtual void* ElementAddress(void*, uint64_t) const { return nullptr; }
    virtual void* ValueAddress(void*) const { return nullptr; }
    virtual void* ReservedAddress() const { return nullptr; }
    virtual uint64_t ElementCount(const void*) const { return 0; }
    virtual void WriteBinary(vecn<uint8_t>&, const void*) const {}
    virtual void ReadBinary(const uint8_t*, uint64_t, void*) const {}
    virtual void WriteText(qzstring&, const void*) const {}
    virtual void ReadTextElement(void*, const qzstring&, uint64_t) const {}
    virtual void ReadText(void*, const qzstring&) const {}
    virtual void ReservedHook1() const {}
    virtual void ReservedHook2() const {}
    virtual qzclass::found CreateElementByTypeId(void*, uint64_t) const { return {}; }
    virtual qzclass::found CreateElementByTypeName(void*, const qzstring&) const { return {}; }
    virtual void* AddElement(void*) const { return nullptr; }
    virtual void AppendValue(void*, const void*) const {}
    virtual void Clear(void*) const {}
    virtual qzclass::found CreatePointeeByTypeId(void*, uint64_t) const { return {}; }
    virtual qzclass::found CreatePointeeByTypeName(void*, const qzstring&) const { return {}; }
    virtual void CreatePointee(void*) const {}
    virtual bool IsComposite() const { return false; }
    virtual bool IsList() const { return false; }
    virtual bool IsArray() const { return false; }
    virtual bool IsPointer() const { return false; }
    virtual bool ReservedQuery() const { return false; }

 private:
    const char* name_;
    uint64_t hash_;
    uint32_t flags_;
};

// Getters of the basic value classes and of the compressed-file wrapper
// class; each builds its descriptor on first use.
namespace qzclasses {
const qzclass& Bool();
const qzclass& Int8();
const qzclass& Int16();
const qzclass& Int32();
const qzclass& Int64();
const qzclass& Uint8();
const qzclass& Uint16();
const qzclass& Uint32();
const qzclass& Uint64();
const qzclass& Float32();
const qzclass& Float64();
const qzclass& Vector2Float32();
const qzclass& Vector3Float32();
const qzclass& Vector4Float32();
const qzclass& Matrix3Float32();
const qzclass& Matrix4Float32();
const qzclass& Vector2Float64();
const qzclass& Vector3Float64();
const qzclass& Vector4Float64();
const qzclass& Matrix3Float64();
const qzclass& Matrix4Float64();
const qzclass& String8();
const qzclass& StringHash();
const qzclass& FileCompressed();
}  // namespace qzclasses
