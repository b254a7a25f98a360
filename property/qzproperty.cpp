// Default answers of the property interface: a kind overrides only what its
// shape needs, everything else says "not this", "nothing" or null.
#include "property/qzproperty.h"

qzstring8u qzproperty::ElementName(const void*) const
{
    return qzstring8u();
}
const qzproperty_type* qzproperty::DynamicType(const void*) const
{
    return nullptr;
}
const qzproperty_type* qzproperty::ValueType() const
{
    return nullptr;
}
// The empty pair holds a null type and a null object, so a caller can test either field to tell
// that no element was found.
qzproperty_pair qzproperty::FindElement(void*, const qzstring&) const
{
    return {};
}
void* qzproperty::ElementAddress(void*, uint64_t) const
{
    return nullptr;
}
void* qzproperty::ValueAddress(void*) const
{
    return nullptr;
}
void* qzproperty::ReservedAddress() const
{
    return nullptr;
}
// With a count of 0, a loop from 0 to ElementCount runs no steps, so ElementAddress is never
// reached for a kind without elements.
uint64_t qzproperty::ElementCount(const void*) const
{
    return 0;
}
// The buffer is left untouched, so a kind without a binary form adds no bytes to the file being
// assembled.
void qzproperty::WriteBinary(vecn<uint8_t>&, const void*) const {}
void qzproperty::ReadBinary(const uint8_t*, uint64_t, void*) const {}
void qzproperty::WriteText(qzstring&, const void*) const {}
// The object, value and context are not read, so no link is resolved and nothing changes.
bool qzproperty::ResolveLink(void*, const qzstring&, qz2file_load_context&, uint64_t) const
{
    return false;
}
void qzproperty::ReadText(void*, const qzstring&) const {}
// The list, names and context are ignored; the empty pair reports that no element was created.
qzproperty_pair qzproperty::CreateElementByTypeName(qzproperty_pair, const qzstring8u&, const qzstring8u&,
                                                    qz2file_load_context&) const
{
    return {};
}
qzproperty_pair qzproperty::CreateElementByTypeId(void*, uint64_t, qz2file_load_context&) const
{
    return {};
}
qzproperty_pair qzproperty::CreateElement() const
{
    return {};
}
// The context is not read here, so a null context is accepted too.
void* qzproperty::AddElement(void*, qz2file_load_context*) const
{
    return nullptr;
}
void qzproperty::Clear(void*) const {}
void qzproperty::Reserve(void*, uint64_t) const {}
uint64_t qzproperty::ElementTotal(const void*) const
{
    return 0;
}
qzproperty_pair qzproperty::CreatePointeeByTypeId(void*, uint64_t, qz2file_load_context&) const
{
    return {};
}
qzproperty_pair qzproperty::CreatePointeeByTypeName(void*, const qzstring8u&, qz2file_load_context&) const
{
    return {};
}
qzproperty_pair qzproperty::CreatePointee(void*, qz2file_load_context&) const
{
    return {};
}
// `asked` is not compared here, so every descriptor is refused and `binding` keeps its previous
// contents.
bool qzproperty::BindGetter(const void*, qzproperty_getter_base&, const qzproperty_type*) const
{
    return false;
}
bool qzproperty::ReservedQuery() const
{
    return false;
}
// Each shape query below answers false, so a kind that overrides none of them reports no
// container, pointer or link shape.
bool qzproperty::IsComposite() const
{
    return false;
}
bool qzproperty::IsList() const
{
    return false;
}
bool qzproperty::IsArray() const
{
    return false;
}
bool qzproperty::IsPointer() const
{
    return false;
}
bool qzproperty::SkipInText() const
{
    return false;
}
bool qzproperty::IsLink() const
{
    return false;
}
