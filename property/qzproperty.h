#pragma once
// The property interface: one descriptor per property of a registered type
// (name, name hash, kind). The property files never know a record type;
// they walk a type's descriptors and drive every value through these
// operations, so one reader and one writer serve every record.
//
// A kind is one implementation of the interface for one value type or
// container shape (value kinds in qzkind_value.h, lists and arrays in
// qzkind_list.h, records in qzkind_record.h). Descriptors are built once
// when their type registers and are read-only afterwards: every operation
// works only on the object and buffers it is given, so any number of threads
// may use one descriptor on different objects at the same time.
//
// Conventions of the operations: `object` is the address of the record that
// holds the property (null makes the read operations do nothing); text is
// 16-bit (qzstring); binary values are appended to the byte buffer of a
// file being assembled and read from a range of a file's bytes.
#include <cstdint>

#include "base/qzfunction.h"
#include "base/qzhash.h"
#include "base/qzstring.h"
#include "base/vecn.h"

class qzproperty_type;
struct qz2file_load_context;

// A type descriptor with an object of that type; empty when nothing was
// found or created.
struct qzproperty_pair {
    const qzproperty_type* type = nullptr;
    void* object = nullptr;
};

// Getter binding filled by BindGetter: a callable that returns a copy of a
// property's value, and the object it reads. Callers make a
// qzproperty_getter<T> and ask for T's descriptor (see BindPropertyGetter in
// qzkind_value.h).
struct qzproperty_getter_base {
    const void* object = nullptr;
};
template <typename T>
struct qzproperty_getter : qzproperty_getter_base {
    qzfunction<T()> get;
};

class qzproperty {
 public:
    qzproperty(const qzhashedname& name, uint32_t flags) : name_(name), flags_(flags) {}
    virtual ~qzproperty() = default;
    qzproperty(const qzproperty&) = delete;
    qzproperty& operator=(const qzproperty&) = delete;

    const qzhashedname& Name() const { return name_; }
    uint64_t NameHash() const { return name_.hash; }
    uint32_t Flags() const { return flags_; }

    // The 33 operations, in the order of the interface. The comment gives the
    // base answer; kinds override what their shape needs.

    // Name of a list element of a polymorphic list. Base: empty.
    virtual qzstring8u ElementName(const void* element) const;
    // Kind name written in text files ("float64", "list_uint8", a record's
    // name, ...). Every kind answers.
    virtual qzstring8u TypeName() const = 0;
    // Dynamic type of a polymorphic value. Base: null.
    virtual const qzproperty_type* DynamicType(const void* value) const;
    // Descriptor of the value (of the element for lists and arrays); binary
    // chunks carry its id. Base: null.
    virtual const qzproperty_type* ValueType() const;
    // Element of a polymorphic list by name. Base: empty pair.
    virtual qzproperty_pair FindElement(void* object, const qzstring& name) const;
    // Address of element `index`; lists do not check the index against the
    // count (callers stay below ElementCount), fixed lists and arrays answer
    // null past their end. Base: null.
    virtual void* ElementAddress(void* object, uint64_t index) const;
    // Address of the value inside the record. Base: null.
    virtual void* ValueAddress(void* object) const;
    virtual void* ReservedAddress() const;
    // Element count of lists and arrays. Base: 0.
    virtual uint64_t ElementCount(const void* object) const;
    // Appends the value's binary form. Base: nothing.
    virtual void WriteBinary(vecn<uint8_t>& buffer, const void* object) const;
    // Reads the value from `size` bytes at `bytes` (the value bytes of one
    // chunk, without its header); reads never go past them. Base: nothing.
    virtual void ReadBinary(const uint8_t* bytes, uint64_t size, void* object) const;
    // Appends the value's text form. Base: nothing.
    virtual void WriteText(qzstring& text, const void* object) const;
    // Resolves a link property. Base: false.
    virtual bool ResolveLink(void* object, const qzstring& value, qz2file_load_context& context, uint64_t word) const;
    // Replaces the value by the one read from a value text. Base: nothing.
    virtual void ReadText(void* object, const qzstring& value) const;
    virtual qzproperty_pair CreateElementByTypeName(qzproperty_pair list, const qzstring8u& type_name,
                                                    const qzstring8u& element_name,
                                                    qz2file_load_context& context) const;
    virtual qzproperty_pair CreateElementByTypeId(void* object, uint64_t type_id, qz2file_load_context& context) const;
    virtual qzproperty_pair CreateElement() const;
    // Appends a default element and returns its address; `context` may be
    // null. Base: null.
    virtual void* AddElement(void* object, qz2file_load_context* context) const;
    // Empties a list. Base: nothing.
    virtual void Clear(void* object) const;
    // Makes room for n elements. Base: nothing.
    virtual void Reserve(void* object, uint64_t n) const;
    virtual uint64_t ElementTotal(const void* object) const;
    virtual qzproperty_pair CreatePointeeByTypeId(void* object, uint64_t type_id, qz2file_load_context& context) const;
    virtual qzproperty_pair CreatePointeeByTypeName(void* object, const qzstring8u& type_name,
                                                    qz2file_load_context& context) const;
    virtual qzproperty_pair CreatePointee(void* object, qz2file_load_context& context) const;
    // Fills `binding` with a getter of this property's value on `object` when
    // `asked` is the value's descriptor; false (binding unchanged) otherwise.
    virtual bool BindGetter(const void* object, qzproperty_getter_base& binding, const qzproperty_type* asked) const;
    virtual bool ReservedQuery() const;
    virtual bool IsComposite() const;
    virtual bool IsList() const;
    virtual bool IsArray() const;
    virtual bool IsPointer() const;
    virtual bool SkipInText() const;
    virtual bool IsLink() const;

 private:
    qzhashedname name_;
    uint32_t flags_;
};

// A property whose value lives inside the record at a fixed byte offset.
class qzproperty_member : public qzproperty {
 public:
    qzproperty_member(const qzhashedname& name, int32_t offset) : qzproperty(name, 0), offset_(offset) {}

    int32_t Offset() const { return offset_; }

    // object + offset; null for a null object.
    void* ValueAddress(void* object) const override
    {
        return object == nullptr ? nullptr : static_cast<char*>(object) + offset_;
    }

 protected:
    template <typename T>
    T& At(void* object) const
    {
        return *reinterpret_cast<T*>(static_cast<char*>(object) + offset_);
    }
    template <typename T>
    const T& At(const void* object) const
    {
        return *reinterpret_cast<const T*>(static_cast<const char*>(object) + offset_);
    }

 private:
    int32_t offset_;
};

// Common base of the properties reached through a getter and a setter of
// the record; the value kinds of qzkind_value.h implement it.
class qzproperty_accessor : public qzproperty {
 public:
    explicit qzproperty_accessor(const qzhashedname& name) : qzproperty(name, 0) {}
};
