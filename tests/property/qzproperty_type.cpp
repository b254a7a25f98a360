// Type descriptors: the basic types' names and ids, the owned property
// list, lookup by name hash, instance creation and the declaration of a
// record type.
#include "property/qzproperty_type.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/qzarena.h"
#include "property/qzregister.h"
#include "tests/property/kitchen_sink.h"

namespace {

// Hashes the name's bytes up to but not including the terminating NUL. The tests compare
// descriptor and property hashes against this value, so expected ids can be written as plain
// strings.
uint64_t Fnv(const char* name)
{
    return qzstringhash::ComputeBytes(name, std::strlen(name));
}

// Copies exactly Length() bytes from Data(), so the result does not depend on a terminator.
// Property type names are compared as std::string through this.
std::string Str(const qzstring8u& s)
{
    return std::string(s.Data(), s.Length());
}

// For every basic descriptor, checks its display name, the hash of that name, its type id and its
// instance size. It also checks that basic types are leaves with no properties and no bases.
TEST(PropertyType, BasicDescriptorsCarryTheirNamesAndIds)
{
    // Most rows give a literal id, which checks a fixed id that need not equal the name hash. The
    // remaining rows give the name whose hash must be the id.
    struct Row {
        const qzproperty_type& type;
        const char* name;
        uint64_t id;  // 0: the hash of `id_name`
        const char* id_name;
        // Expected InstanceSize. The fixed-capacity strings report capacity plus one: 8 gives 9
        // and 16 gives 17.
        uint64_t size;
    };
    const Row rows[] = {
        {GetTypeDescriptor<bool>(), "bool", 0xc101010101010101ull, nullptr, 1},
        {GetTypeDescriptor<int32_t>(), "int32", 0xc34634723ed123a2ull, nullptr, 4},
        {GetTypeDescriptor<int64_t>(), "int64", 0x9fde9219ac209addull, nullptr, 8},
        {GetTypeDescriptor<uint8_t>(), "uint8", 0x020202020256769eull, nullptr, 1},
        {GetTypeDescriptor<uint32_t>(), "uint32", 0xc23e709884af8c9eull, nullptr, 4},
        {GetTypeDescriptor<uint64_t>(), "uint64", 0xf382702ad28e62bcull, nullptr, 8},
        {GetTypeDescriptor<float>(), "float32", 0xb8eaac75a0647f08ull, nullptr, 4},
        {GetTypeDescriptor<double>(), "float64", 0xb82349a9e5cba34full, nullptr, 8},
        {GetTypeDescriptor<qzvector2f>(), "vector2_float32", 0x8a8e9f739a901835ull, nullptr, 8},
        {GetTypeDescriptor<qzvector3f>(), "vector3_float32", 0xa343cd24ade23425ull, nullptr, 12},
        {GetTypeDescriptor<qzvector4f>(), "vector4_float32", 0x64457f37658e3789ull, nullptr, 16},
        {GetTypeDescriptor<qzvector2d>(), "vector2_float64", 0xba736781080a9c0full, nullptr, 16},
        {GetTypeDescriptor<qzvector3d>(), "vector3_float64", 0xa343a2d3a4c23425ull, nullptr, 24},
        {GetTypeDescriptor<qzvector4d>(), "vector4_float64", 0x6445a21d8de3a4c9ull, nullptr, 32},
        {GetTypeDescriptor<qzmatrix4d>(), "matrix4_float64", 0x39890127a0ef821aull, nullptr, 128},
        {GetTypeDescriptor<qzquaterniond>(), "quaternion_float64", 0, "quaternion_float64", 32},
        {GetTypeDescriptor<qzstring>(), "string8", 0xa428768cbd736e62ull, nullptr, sizeof(qzstring)},
        {GetTypeDescriptor<qzstring8u>(), "string8u", 0, "string8u", sizeof(qzstring8u)},
        {GetTypeDescriptor<qzstringt8c<8>>(), "stringt8c", 0, "qzstringt8c", 9},
        {GetTypeDescriptor<qzstringt8c<16>>(), "stringt8c", 0, "qzstringt8c", 17},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.type.Name().View(), row.name);
        EXPECT_EQ(row.type.NameHash(), Fnv(row.name));
        // For the stringt8c rows this expects Fnv("qzstringt8c"), while NameHash is
        // Fnv("stringt8c"). So TypeId and NameHash differ for those rows.
        EXPECT_EQ(row.type.TypeId(), row.id != 0 ? row.id : Fnv(row.id_name));
        EXPECT_EQ(row.type.InstanceSize(), row.size);
        // Basic descriptors are expected to declare no properties.
        EXPECT_EQ(row.type.Properties().Count(), 0u);
        EXPECT_EQ(row.type.Bases().Count(), 0u);
    }
    // The two fixed-capacity strings are separate descriptors of one name and id.
    EXPECT_NE(&GetTypeDescriptor<qzstringt8c<8>>(), &GetTypeDescriptor<qzstringt8c<16>>());
    // Later calls return the same descriptor.
    EXPECT_EQ(&GetTypeDescriptor<double>(), &GetTypeDescriptor<double>());
}

// A record without properties and one with a fixed id and no create
// operation, as the declaration offers them.
struct qzempty_record {
    int unused = 0;
    static const qzproperty_type& GetTypeDescriptor();
};
// Declared with a name and no fields. The test below expects the name hash as id, and a create
// operation whose result can be freed with delete of the record type.
QZ_TYPE_DESCRIPTOR(qzempty_record, "qzempty_record")

struct qzfixed_record {
    uint64_t size = 0;
    uint32_t check = 0;
    static const qzproperty_type& GetTypeDescriptor();
};
// FixedId replaces the name-hash id, and NoCreate removes the create operation. The fields are
// registered in the order size, check.
QZ_TYPE_DESCRIPTOR_EX(qzfixed_record, "qzfixed_record", qztype_options{}.FixedId(0xb7eb3cb7c724feb5ull).NoCreate(),
                      qzfield("size", &self::size), qzfield("check", &self::check))

TEST(PropertyType, DeclarationOptions)
{
    const qzproperty_type& empty = qzempty_record::GetTypeDescriptor();
    EXPECT_EQ(empty.Properties().Count(), 0u);
    EXPECT_EQ(empty.TypeId(), Fnv("qzempty_record"));
    // With a null context the instance is heap storage, which is why it is released with delete of
    // the concrete type.
    void* instance = empty.CreateInstance(nullptr);
    ASSERT_NE(instance, nullptr);
    delete static_cast<qzempty_record*>(instance);

    const qzproperty_type& fixed = qzfixed_record::GetTypeDescriptor();
    EXPECT_EQ(fixed.TypeId(), 0xb7eb3cb7c724feb5ull);
    EXPECT_EQ(fixed.NameHash(), Fnv("qzfixed_record"));
    // NoCreate makes this return null, unlike the empty record above with the same call.
    EXPECT_EQ(fixed.CreateInstance(nullptr), nullptr);
    ASSERT_EQ(fixed.Properties().Count(), 2u);
    qzfixed_record r;
    // The property found by the hash of "check" must resolve to that member inside r, not to the
    // first field.
    EXPECT_EQ(fixed.FindProperty(Fnv("check"))->ValueAddress(&r), &r.check);
}

// A record with a virtual destructor: offsets are found without an object.
struct qzvirtual_record {
    // The virtual destructor makes the record polymorphic, so member offsets cannot be assumed to
    // start at the object's beginning. The checks below compare full addresses in a real object.
    virtual ~qzvirtual_record() = default;
    qzstring8u name{"v"};
    // This default is what CreateInstance must reproduce, as checked below.
    double weight = 2;
    static const qzproperty_type& GetTypeDescriptor();
};
QZ_TYPE_DESCRIPTOR(qzvirtual_record, "qzvirtual_record", qzfield("name", &self::name), qzfield("weight", &self::weight))

TEST(PropertyType, MembersOfPolymorphicRecords)
{
    qzvirtual_record r;
    const qzproperty_type& type = qzvirtual_record::GetTypeDescriptor();
    EXPECT_EQ(type.FindProperty(Fnv("name"))->ValueAddress(&r), &r.name);
    EXPECT_EQ(type.FindProperty(Fnv("weight"))->ValueAddress(&r), &r.weight);
    // The create operation runs the default constructor, so weight comes back as 2.0 rather than
    // zero.
    auto* created = static_cast<qzvirtual_record*>(type.CreateInstance(nullptr));
    EXPECT_EQ(created->weight, 2.0);
    delete created;
}

TEST(PropertyType, RecordIdIsTheNameHash)
{
    const qzproperty_type& type = qzkitchen_item::GetTypeDescriptor();
    EXPECT_EQ(type.Name().View(), "qzkitchen_item");
    EXPECT_EQ(type.TypeId(), Fnv("qzkitchen_item"));
    // A record's instance size is the full sizeof of the C++ type.
    EXPECT_EQ(type.InstanceSize(), sizeof(qzkitchen_item));
}

// A property that records when it is deleted.
std::vector<int>* g_deleted = nullptr;
// A minimal property that appends its tag to g_deleted when destroyed. This shows which properties
// a type deleted and in what order. The tag also tells apart properties sharing one name in
// lookups.
class probe_property final : public qzproperty {
 public:
    probe_property(const qzhashedname& name, int tag) : qzproperty(name, 0), tag_(tag) {}
    ~probe_property() override
    {
        // Records only while a test has set g_deleted, so probes destroyed at other times push
        // nothing.
        if (g_deleted != nullptr)
            g_deleted->push_back(tag_);
    }
    qzstring8u TypeName() const override { return qzstring8u("probe"); }
    int Tag() const { return tag_; }

 private:
    int tag_;
};

TEST(PropertyType, ListGrowsByHalfAndDeletesLastFirst)
{
    std::vector<int> deleted;
    g_deleted = &deleted;
    {
        // The type takes ownership of every property added. Leaving this block destroys it, and so
        // the probes, before the deletion order is checked.
        qzproperty_type type(qzhashedname("probe_type"));
        std::vector<uint64_t> capacities;
        for (int i = 0; i < 7; ++i) {
            type.AddProperty(new probe_property(qzhashedname("p"), i));
            capacities.push_back(type.Properties().Capacity());
        }
        // The first add allocates 4 slots. The fifth add grows 4 by half to 6, and the seventh
        // grows 6 by half, 3, to 9.
        EXPECT_EQ(capacities, (std::vector<uint64_t>{4, 4, 4, 4, 6, 6, 9}));
        EXPECT_EQ(type.Properties().Count(), 7u);
        // Growing moved the pointers without deleting any.
        EXPECT_TRUE(deleted.empty());
    }
    g_deleted = nullptr;
    // Deletion runs from the last property added to the first: tags 6 down to 0.
    EXPECT_EQ(deleted, (std::vector<int>{6, 5, 4, 3, 2, 1, 0}));

    qzproperty_type empty(qzhashedname("empty"));
    // A type that never received a property has allocated no slots.
    EXPECT_EQ(empty.Properties().Capacity(), 0u);
}

// Builds a three-level base graph with repeated names. It checks that a lookup takes the first
// match in the derived type's own list, then in each base in AddBase order, descending into a
// base's bases before moving to the next base.
TEST(PropertyType, FindPropertySearchesOwnThenBasesDepthFirst)
{
    // derived: a, b, a(again); bases: left (c, d) with its own base deep (e, c),
    // then right (e, f).
    qzproperty_type deep(qzhashedname("deep"));
    deep.AddProperty(new probe_property(qzhashedname("e"), 30));
    deep.AddProperty(new probe_property(qzhashedname("c"), 31));
    qzproperty_type left(qzhashedname("left"));
    left.AddProperty(new probe_property(qzhashedname("c"), 20));
    left.AddProperty(new probe_property(qzhashedname("d"), 21));
    // A name missing from left's own list is next looked for in deep, before right is tried.
    left.AddBase(&deep);
    qzproperty_type right(qzhashedname("right"));
    right.AddProperty(new probe_property(qzhashedname("e"), 40));
    right.AddProperty(new probe_property(qzhashedname("f"), 41));
    qzproperty_type derived(qzhashedname("derived"));
    derived.AddProperty(new probe_property(qzhashedname("a"), 10));
    derived.AddProperty(new probe_property(qzhashedname("b"), 11));
    derived.AddProperty(new probe_property(qzhashedname("a"), 12));
    derived.AddBase(&left);
    // Bases are searched in the order they were added: left, then right.
    derived.AddBase(&right);

    const struct {
        const char* name;
        int tag;  // -1: not found
    } rows[] = {
        {"a", 10},                                   // the first registered wins
        {"b", 11}, {"c", 20}, {"d", 21}, {"e", 30},  // left's base is searched before right
        {"f", 41}, {"g", -1}, {"", -1},
    };
    // "c" finds 20, not deep's 31, because left's own list is searched before its base.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The cast holds only because every property in these test types is a probe_property.
        const auto* found = static_cast<const probe_property*>(derived.FindProperty(Fnv(row.name)));
        if (row.tag < 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->Tag(), row.tag);
        }
    }
}

// Creates a heap instance through the descriptor, copies its value out and deletes it. Each
// default can then be compared by value without leaking.
template <typename T>
T CreateAndTake(const qzproperty_type& type)
{
    void* p = type.CreateInstance(nullptr);
    EXPECT_NE(p, nullptr);
    T value = *static_cast<T*>(p);
    delete static_cast<T*>(p);
    return value;
}

TEST(PropertyType, CreateInstanceBuildsDefaults)
{
    const qzmatrix4d m = CreateAndTake<qzmatrix4d>(GetTypeDescriptor<qzmatrix4d>());
    // k % 5 == 0 selects indices 0, 5, 10 and 15, the diagonal of the 16 values, so the default
    // matrix is the identity.
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(m.m[k], k % 5 == 0 ? 1.0 : 0.0) << k;
    // The quaternion default is not all zeros, so this shows the create operation constructs the
    // value rather than zero-filling it.
    EXPECT_EQ(CreateAndTake<qzquaterniond>(GetTypeDescriptor<qzquaterniond>()), qzquaterniond(1, 0, 0, 0));
    EXPECT_EQ(CreateAndTake<bool>(GetTypeDescriptor<bool>()), false);
    EXPECT_EQ(CreateAndTake<int32_t>(GetTypeDescriptor<int32_t>()), 0);
    EXPECT_EQ(CreateAndTake<double>(GetTypeDescriptor<double>()), 0.0);
    EXPECT_EQ(CreateAndTake<qzvector3d>(GetTypeDescriptor<qzvector3d>()), qzvector3d(0, 0, 0));
    EXPECT_EQ(CreateAndTake<qzvector4f>(GetTypeDescriptor<qzvector4f>()), qzvector4f(0, 0, 0, 0));
    EXPECT_TRUE(CreateAndTake<qzstring>(GetTypeDescriptor<qzstring>()).IsEmpty());
    // A default fixed-capacity string starts with length 0.
    EXPECT_EQ(CreateAndTake<qzstringt8c<16>>(GetTypeDescriptor<qzstringt8c<16>>()).length, 0);

    // A record is built by its default constructor.
    auto* item = static_cast<qzkitchen_item*>(qzkitchen_item::GetTypeDescriptor().CreateInstance(nullptr));
    ASSERT_NE(item, nullptr);
    // id -1 and position (1, 2, 3) come from qzkitchen_item's constructor. Zeroed storage would
    // not produce them.
    EXPECT_EQ(item->id, -1);
    EXPECT_EQ(item->position, qzvector3d(1, 2, 3));
    delete item;

    // A type without a create operation gives nothing.
    qzproperty_type plain(qzhashedname("plain"));
    // A type built directly from a name has no create operation and reports size 0.
    EXPECT_EQ(plain.CreateInstance(nullptr), nullptr);
    EXPECT_EQ(plain.InstanceSize(), 0u);
}

TEST(PropertyType, CreateInstanceTakesArenaStorage)
{
    qzarena arena(4096);
    // The load context carries the arena. CreateInstance takes storage from it when a context is
    // passed.
    qz2file_load_context context;
    context.arena = &arena;
    const qzproperty_type& type = GetTypeDescriptor<qzquaterniond>();

    // A released block of exactly the instance size is reused, re-initialised.
    void* released = arena.Allocate(32);
    // The 0x5a fill would remain visible if the reused block were handed out without constructing
    // the value.
    std::memset(released, 0x5a, 32);
    arena.Release(arena.Allocate(24), 24);
    // Two blocks are now free, 24 and 32 bytes. Only the 32-byte one equals the quaternion's
    // instance size of 32.
    arena.Release(released, 32);
    ASSERT_EQ(arena.FreeCount(), 2u);
    // The released block whose size matches exactly is taken, so the free count drops from 2 to 1.
    void* p = type.CreateInstance(&context);
    EXPECT_EQ(p, released);
    EXPECT_EQ(arena.FreeCount(), 1u);
    // Equality with (1, 0, 0, 0) instead of the 0x5a pattern proves the block was re-initialised.
    EXPECT_EQ(*static_cast<qzquaterniond*>(p), qzquaterniond(1, 0, 0, 0));

    // Only blocks of other sizes: fresh arena storage.
    const uint64_t allocations = arena.AllocationCount();
    // The 24-byte block does not match, so it stays free and the arena makes exactly one new
    // allocation.
    void* q = type.CreateInstance(&context);
    EXPECT_NE(q, nullptr);
    EXPECT_EQ(arena.FreeCount(), 1u);
    EXPECT_EQ(arena.AllocationCount(), allocations + 1);
    EXPECT_EQ(*static_cast<qzquaterniond*>(q), qzquaterniond(1, 0, 0, 0));
}

// Checks every property of the kitchen sink in declaration order: name, hash, flags, type name,
// kind and value type. It also checks that lookup by hash returns the same object.
TEST(PropertyType, KitchenSinkDeclaresEveryKindInOrder)
{
    const struct {
        const char* name;
        const char* type_name;
        bool composite, list, array;
    } rows[] = {
        {"flag", "bool", false, false, false},
        {"i32", "int32", false, false, false},
        {"i64", "int64", false, false, false},
        {"u8", "uint8", false, false, false},
        {"u32", "uint32", false, false, false},
        {"u64", "uint64", false, false, false},
        {"f32", "float32", false, false, false},
        {"f64", "float64", false, false, false},
        {"v2f", "vector2_float32", false, false, false},
        {"v3f", "vector3_float32", false, false, false},
        {"v4f", "vector4_float32", false, false, false},
        {"v2d", "vector2_float64", false, false, false},
        {"v3d", "vector3_float64", false, false, false},
        {"m4d", "matrix4_float64", false, false, false},
        {"qd", "quaternion_float64", false, false, false},
        {"s8", "string8", false, false, false},
        {"s8u", "string8u", false, false, false},
        {"t8", "stringt8c", false, false, false},
        {"t16", "stringt8c", false, false, false},
        {"list_u8", "list_uint8", false, true, false},
        {"list_u32", "list_uint32", false, true, false},
        {"list_f32", "list_float32", false, true, false},
        {"list_f32_inline", "list_float32", false, true, false},
        {"list_f64", "list_float64", false, true, false},
        {"list_v3f", "list_vector3_float32", false, true, false},
        {"list_v3d", "list_vector3_float64", false, true, false},
        {"list_v4d", "list_vector4_float64", false, true, false},
        {"list_s8", "list_string8", false, true, false},
        {"list_s8u", "list_string8u", false, true, false},
        {"points", "list_fixed_vector2_float32", false, true, false},
        {"array_u32_3", "array_uint32", false, false, true},
        {"array_u32_4", "array_uint32", false, false, true},
        {"array_i32", "array_int32", false, false, true},
        {"array_f32", "array_float32", false, false, true},
        {"array_u64", "array_uint64", false, false, true},
        {"array_i64", "array_int64", false, false, true},
        {"array_v3d", "array_vector3_float64", false, false, true},
        {"item", "qzkitchen_item", true, false, false},
        {"items", "list_qzkitchen_item", true, true, false},
        {"items_inline", "list_qzkitchen_item", true, true, false},
        {"owned", "pointer_list_qzkitchen_item", true, true, false},
        {"channel", "string8u", false, false, false},
        {"label", "string8", false, false, false},
        {"repeat", "bool", false, false, false},
        {"scale", "float32", false, false, false},
    };
    const qzproperty_type& type = qzkitchen_sink::GetTypeDescriptor();
    // Equal counts rule out both missing and extra properties before the rows are compared by
    // index.
    ASSERT_EQ(type.Properties().Count(), std::size(rows));
    for (uint64_t i = 0; i < std::size(rows); ++i) {
        // Properties() keeps declaration order, so the i-th row describes the i-th property.
        const qzproperty& p = *type.Properties()[i];
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(p.Name().View(), rows[i].name);
        EXPECT_EQ(p.NameHash(), Fnv(rows[i].name));
        EXPECT_EQ(p.Flags(), 0u);
        EXPECT_EQ(Str(p.TypeName()), rows[i].type_name);
        EXPECT_EQ(p.IsComposite(), rows[i].composite);
        EXPECT_EQ(p.IsList(), rows[i].list);
        EXPECT_EQ(p.IsArray(), rows[i].array);
        // No property in the sink is a pointer or a link, or is skipped in text.
        EXPECT_FALSE(p.IsPointer() || p.IsLink() || p.SkipInText());
        // The value type names the element for lists and arrays.
        ASSERT_NE(p.ValueType(), nullptr);
        // Comparing name addresses identifies the very same property object. This also shows no
        // earlier property shares its name hash, since the first one registered would win.
        EXPECT_EQ(&type.FindProperty(p.NameHash())->Name(), &p.Name());
    }
    // "flag" is a bool, so its value type carries the bool descriptor's id from the basic-type
    // table.
    EXPECT_EQ(type.Properties()[0]->ValueType()->TypeId(), 0xc101010101010101ull);
    // Index 38 is "items", a list of records. Its value type is the element's descriptor, not a
    // list descriptor.
    EXPECT_EQ(type.Properties()[38]->ValueType(), &qzkitchen_item::GetTypeDescriptor());

    // Member kinds reach their value at the member's offset; accessors have none.
    qzkitchen_sink sink;
    EXPECT_EQ(KitchenProperty("u32")->ValueAddress(&sink), &sink.u32);
    EXPECT_EQ(KitchenProperty("item")->ValueAddress(&sink), &sink.item);
    // "scale" has no member address, so code using ValueAddress must handle a null result for such
    // properties.
    EXPECT_EQ(KitchenProperty("scale")->ValueAddress(&sink), nullptr);
}

}  // namespace
