// The class registry: registration order, lookups through subclasses and
// the members of the compressed-file wrapper class.
#include "property/qzclassregistry.h"

#include <gtest/gtest.h>

#include <memory>

#include "property/qz2file_compressed.h"

namespace {

// Scans the global registry linearly and returns the class's position, or -1 when it is not there.
// It holds the registry mutex for the whole scan, so classes built or destroyed meanwhile cannot
// change the vector under the loop.
int64_t IndexOf(const qzclass* type)
{
    std::lock_guard<std::mutex> lock(qzclass::RegistryMutex());
    const vecn<qzclass*>& registry = qzclass::Registry();
    for (uint64_t i = 0; i < registry.Count(); ++i) {
        if (registry[i] == type)
            return int64_t(i);
    }
    return -1;
}

// Instance type for counted_class; the value 7 lets a test see that a lookup really built the
// object.
struct counted {
    int value = 7;
};

// A registry class that builds real objects, so lookups through it return something to check and
// free; the qzclass constructors (id, name) are inherited unchanged.
class counted_class final : public qzclass {
 public:
    using qzclass::qzclass;
    void* CreateInstance() const override { return new counted(); }
    // Only pointers returned by this class's CreateInstance may come back here, since they are
    // deleted as counted.
    void DestroyInstance(void* object) const override { delete static_cast<counted*>(object); }
};

// Only relative order is checked: each class must have a higher registry index than the one before
// it, so other classes may sit between them. A missing class gives -1, which is never above the
// previous index, so it fails too.
TEST(ClassRegistry, BuiltInClassesRegisterInOrder)
{
    using namespace qzclasses;
    const qzclass* order[] = {&FileCompressed(), &Bool(),           &Int8(),           &Int16(),
                              &Int32(),          &Int64(),          &Uint8(),          &Uint16(),
                              &Uint32(),         &Uint64(),         &Float32(),        &Float64(),
                              &Vector2Float32(), &Vector3Float32(), &Vector4Float32(), &Matrix3Float32(),
                              &Matrix4Float32(), &Vector2Float64(), &Vector3Float64(), &Vector4Float64(),
                              &Matrix3Float64(), &Matrix4Float64(), &String8(),        &StringHash()};
    int64_t last = -1;
    for (const qzclass* type : order) {
        const int64_t at = IndexOf(type);
        // The name is converted to 8-bit text only for the failure message.
        EXPECT_GT(at, last) << qzstring8u(type->Name()).Data();
        last = at;
    }
    EXPECT_EQ(FileCompressed().Name(), qzstring("qzfile_compressed"));
    EXPECT_EQ(FileCompressed().TypeId(), 0xb7eb3cb7c724feb5ull);
    EXPECT_EQ(Uint16().TypeId(), 0xc231609164af169eull);

    // New values: zero, or the identity for matrices.
    const qzclass::found m = Matrix4Float64().FindById(0x39890127a0ef821aull);
    ASSERT_NE(m.object, nullptr);
    EXPECT_TRUE(static_cast<qzmatrix4d*>(m.object)->IsIdentity(0));
    // The object is freed through the type that found reports, the class that created it.
    m.type->DestroyInstance(m.object);
}

// The wrapper class has exactly five members in a fixed order, each hashed from its name's bytes
// without the terminator; the last is a byte list.
TEST(ClassRegistry, CompressedWrapperMembers)
{
    const qzclass& type = qzclasses::FileCompressed();
    const char* names[] = {"SizeUncompressed", "SizeCompressed", "ChecksumUncompressed", "ChecksumCompressed",
                           "Compressed"};
    ASSERT_EQ(type.Members().Count(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(type.Members()[i]->Name(), names[i]);
        EXPECT_EQ(type.Members()[i]->NameHash(), qzstringhash::ComputeBytes(names[i], std::strlen(names[i])));
    }
    EXPECT_EQ(type.Members()[4]->NameHash(), 0x34f2f18984d8b79cull);
    EXPECT_EQ(type.Members()[4]->TypeName(), qzstring("list_uint8"));
    EXPECT_TRUE(type.Members()[4]->IsList());

    const qzclass::found made = type.FindByName(qzstring("qzfile_compressed"));
    ASSERT_NE(made.object, nullptr);
    auto* record = static_cast<qzfile_compressed*>(made.object);
    EXPECT_EQ(record->SizeUncompressed, 0u);
    const qzclass_member& list = *type.Members()[4];
    // AppendValue takes a pointer to one element, so the list becomes {3, 200}.
    for (uint8_t b : {3, 200})
        list.AppendValue(record, &b);
    vecn<uint8_t> bytes;
    list.WriteBinary(bytes, record);
    qzstring text;
    list.WriteText(text, record);
    // WriteText puts a space after every element, including the last.
    EXPECT_EQ(text, qzstring("3 200 "));
    const qzclass_member& size = *type.Members()[1];
    // ReadBinary takes the 8 bytes as little-endian: 0x10 is the lowest byte, 0x20 the next and
    // 0x01 the highest, giving 0x0100000000002010.
    const uint8_t le[8] = {0x10, 0x20, 0, 0, 0, 0, 0, 1};
    size.ReadBinary(le, 8, record);
    EXPECT_EQ(record->SizeCompressed, 0x0100000000002010ull);
    // Clearing and then reading back what WriteBinary produced is a round trip: both elements must
    // come back in order.
    list.Clear(record);
    list.ReadBinary(bytes.Data(), bytes.Count(), record);
    ASSERT_EQ(record->Compressed.Count(), 2u);
    EXPECT_EQ(record->Compressed[1], 200);
    type.DestroyInstance(made.object);
}

// root gets two subclasses that share the name "dup", and first gets one more. A lookup searches
// the class, then its subclasses depth first in AddBase order, so "dup" finds first rather than
// second. "Dup" finding nothing shows names compare with case.
TEST(ClassRegistry, LookupsSearchSubclassesDepthFirst)
{
    counted_class root(1, "root");
    counted_class first(2, "dup");
    counted_class second(3, "dup");
    counted_class grandchild(4, "leaf");
    first.AddBase(&root);
    second.AddBase(&root);
    grandchild.AddBase(&first);
    struct row {
        const char* name;
        const qzclass* expected;
    };
    for (const row& r : {row{"root", &root}, row{"dup", &first}, row{"leaf", &grandchild}, row{"none", nullptr},
                         row{"Dup", nullptr}}) {
        SCOPED_TRACE(r.name);
        const qzclass::found f = root.FindByName(qzstring(r.name));
        EXPECT_EQ(f.type, r.expected);
        // Only a match creates an object, so misses have nothing to free.
        if (f.object != nullptr)
            f.type->DestroyInstance(f.object);
    }
    const qzclass::found by_id = root.FindById(3);
    EXPECT_EQ(by_id.type, &second);
    ASSERT_NE(by_id.object, nullptr);
    EXPECT_EQ(static_cast<counted*>(by_id.object)->value, 7);
    second.DestroyInstance(by_id.object);
    // A subclass that creates nothing is passed over.
    qzclass empty(9, "quiet");
    empty.AddBase(&root);
    EXPECT_EQ(root.FindById(9).type, nullptr);
}

// Constructing a qzclass appends it to the registry and destroying it removes it; the others keep
// their relative order, so c moves down into b's place.
TEST(ClassRegistry, DestroyingAClassKeepsTheOthersInOrder)
{
    auto a = std::make_unique<qzclass>(11, "a");
    auto b = std::make_unique<qzclass>(12, "b");
    auto c = std::make_unique<qzclass>(13, "c");
    const int64_t at = IndexOf(a.get());
    ASSERT_GE(at, 0);
    EXPECT_EQ(IndexOf(b.get()), at + 1);
    b.reset();
    EXPECT_EQ(IndexOf(a.get()), at);
    EXPECT_EQ(IndexOf(c.get()), at + 1);
    c.reset();
    a.reset();
    EXPECT_EQ(IndexOf(a.get()), -1);
}

}  // namespace
