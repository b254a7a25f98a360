// Embedded records, lists of records and lists of owned records.
#include "property/qzkind_record.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/property/kitchen_sink.h"
#include "tests/property/support.h"

namespace {

using namespace qzproptest;

// Looks up a property of the kitchen sink type by name; EXPECT_NE reports a missing name before
// the reference is used.
const qzproperty& Prop(const char* name)
{
    const qzproperty* p = KitchenProperty(name);
    EXPECT_NE(p, nullptr) << name;
    return *p;
}

TEST(RecordKinds, EmbeddedRecordIsWalkedNotConverted)
{
    qzkitchen_sink sink;
    const qzproperty& p = Prop("item");
    // ValueAddress points at the member itself, and ValueType is the record's own descriptor, so
    // the property exposes the record for walking rather than a converted value.
    EXPECT_EQ(p.ValueAddress(&sink), &sink.item);
    EXPECT_EQ(p.ValueType(), &qzkitchen_item::GetTypeDescriptor());
    // An embedded record has no text or binary conversion: writing text gives this fixed message,
    // writing binary gives nothing, and reading either form leaves the id as set before.
    EXPECT_EQ(WriteText(p, &sink), "no conversion defined");
    sink.item.id = 4;
    p.ReadText(&sink, Text("9"));
    ReadBinary(p, std::vector<uint8_t>(16, 1), &sink);
    EXPECT_TRUE(WriteBinary(p, &sink).empty());
    EXPECT_EQ(sink.item.id, 4);

    // The files reach the record's own properties through the value type.
    const qzproperty* id = p.ValueType()->FindProperty(qzstringhash("id"));
    ASSERT_NE(id, nullptr);
    id->ReadText(p.ValueAddress(&sink), Text("12"));
    EXPECT_EQ(sink.item.id, 12);
}

TEST(RecordKinds, ListAddsDefaultRecords)
{
    qzkitchen_sink sink;
    const qzproperty& p = Prop("items");
    for (int i = 0; i < 4; ++i)
        static_cast<qzkitchen_item*>(p.AddElement(&sink, nullptr))->id = i;
    // The first growth gives room for exactly four records, so four adds fit without moving.
    EXPECT_EQ(sink.items.Capacity(), 4u);
    auto* fifth = static_cast<qzkitchen_item*>(p.AddElement(&sink, nullptr));
    EXPECT_EQ(sink.items.Capacity(), 10u);  // 4 * 3/2 + 4
    // Every added element is a default record (id -1, position (1, 2, 3)), not a copy of an
    // earlier element.
    EXPECT_EQ(fifth->id, -1);
    EXPECT_EQ(fifth->position, qzvector3d(1, 2, 3));
    EXPECT_EQ(p.ElementCount(&sink), 5u);
    EXPECT_EQ(p.ElementTotal(&sink), 5u);
    EXPECT_EQ(p.ElementAddress(&sink, 3), &sink.items[3]);
    EXPECT_EQ(sink.items[3].id, 3);
    std::string five;
    for (int i = 0; i < 5; ++i)
        five += "no conversion defined ";
    EXPECT_EQ(WriteText(p, &sink), five);
    // Reserve grows the block to 30 and keeps the elements already held.
    p.Reserve(&sink, 30);
    EXPECT_EQ(sink.items.Capacity(), 30u);
    EXPECT_EQ(sink.items[4].id, -1);

    // The list's own value text gives one default record per token; the
    // binary read only empties it (the files then add the element chunks).
    sink.items[0].name = qzstring8u("x");
    // "a b" is two tokens, so the list becomes two default records; the cleared name shows the
    // earlier contents were replaced, not kept.
    p.ReadText(&sink, Text("a b"));
    ASSERT_EQ(sink.items.Count(), 2u);
    EXPECT_TRUE(sink.items[0].name.IsEmpty());
    // Eight zero bytes empty the list but keep its 30 slots of storage.
    ReadBinary(p, std::vector<uint8_t>(8, 0), &sink);
    EXPECT_EQ(sink.items.Count(), 0u);
    EXPECT_EQ(sink.items.Capacity(), 30u);
    p.AddElement(&sink, nullptr);
    p.Clear(&sink);
    EXPECT_EQ(sink.items.Count(), 0u);

    // The inline list keeps one record inside, then moves to a heap block.
    const qzproperty& inl = Prop("items_inline");
    inl.AddElement(&sink, nullptr);
    EXPECT_TRUE(sink.items_inline.IsInline());
    inl.AddElement(&sink, nullptr);
    EXPECT_FALSE(sink.items_inline.IsInline());
    EXPECT_EQ(sink.items_inline.Capacity(), 5u);  // 1 * 3/2 + 4
    EXPECT_EQ(inl.ElementAddress(&sink, 1), &sink.items_inline[1]);
}

TEST(RecordKinds, OwnedListOwnsItsRecords)
{
    qzkitchen_sink sink;
    const qzproperty& p = Prop("owned");
    // Each AddElement allocates a default record and stores its pointer, and ElementAddress
    // returns that pointer rather than a slot address, so it stays the same after Reserve moves
    // the pointer block.
    auto* a = static_cast<qzkitchen_item*>(p.AddElement(&sink, nullptr));
    auto* b = static_cast<qzkitchen_item*>(p.AddElement(&sink, nullptr));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->id, -1);
    EXPECT_EQ(sink.owned.Capacity(), 8u);  // pointers grow by 8
    EXPECT_EQ(p.ElementCount(&sink), 2u);
    EXPECT_EQ(p.ElementAddress(&sink, 0), a);
    EXPECT_EQ(p.ElementAddress(&sink, 1), b);
    a->name = qzstring8u("a name long enough to live on the heap, past the inline room");
    p.Reserve(&sink, 20);
    EXPECT_EQ(sink.owned.Capacity(), 20u);
    EXPECT_EQ(p.ElementAddress(&sink, 0), a);

    // Clearing deletes the records it drops (the sanitizer pass sees a leak
    // otherwise); a null entry is skipped.
    p.Clear(&sink);
    EXPECT_EQ(p.ElementCount(&sink), 0u);
    // A pushed null entry reports a null address, and the next AddElement appends after it at
    // index 1.
    sink.owned.Push(nullptr);
    static_cast<qzkitchen_item*>(p.AddElement(&sink, nullptr))->name = qzstring8u("kept until the sink goes");
    EXPECT_EQ(p.ElementAddress(&sink, 0), nullptr);
    EXPECT_NE(p.ElementAddress(&sink, 1), nullptr);
    // Owned lists write nothing, in text or in binary.
    EXPECT_EQ(WriteText(p, &sink), "");
    EXPECT_TRUE(WriteBinary(p, &sink).empty());
}

TEST(RecordKinds, OwnedListMovesAndReleases)
{
    vecn_owned<qzkitchen_item> list;
    // Emplace and Push both return the stored pointer, and the list owns each record it holds.
    list.Emplace()->id = 1;
    list.Push(new qzkitchen_item())->id = 2;
    vecn_owned<qzkitchen_item> moved(std::move(list));
    // Moving leaves the source list empty.
    EXPECT_EQ(list.Count(), 0u);
    ASSERT_EQ(moved.Count(), 2u);
    // Release hands the record to the caller and leaves a null slot, so the count stays 2 and the
    // caller must delete what it got.
    qzkitchen_item* given = moved.Release(0);
    EXPECT_EQ(moved[0], nullptr);
    EXPECT_EQ(given->id, 1);
    delete given;
    vecn_owned<qzkitchen_item> other;
    other.Emplace();
    other = std::move(moved);  // deletes other's record, takes moved's
    ASSERT_EQ(other.Count(), 2u);
    // After the move, index 1 holds the record with id 2.
    EXPECT_EQ(other[1]->id, 2);
}

}  // namespace
