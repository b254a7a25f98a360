// Typed reads on node references: the first child of the key and the kind
// wins, misses are counted where a read asks for them, and index lists are
// widened to 32 bits.
#include "property/qzfile_document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"

namespace {

// Child keys are passed as 64-bit hashes; this hashes the bytes of a C string up to, but not
// including, its terminator.
uint64_t NameHash(const char* name)
{
    return qzstringhash::ComputeBytes(name, std::strlen(name));
}

TEST(NodeAccessors, TypedReadsAndMisses)
{
    const std::string dir = qztest::MakeTempDir("node_accessors");
    qztest::UseFreshLogFile("node_accessors_log");
    const std::string path = dir + "/doc.tgt";
    // The root holds a "string8" child named "id" ahead of two "int32" ones, so the reads below
    // show that a typed read picks the first child with both the key and the kind, not just the
    // first child with the key.
    std::ofstream(path) << "<[file][scene][]\n"
                           "  <[string8][id][not a number]>\n"
                           "  <[int32][id][7]>\n"
                           "  <[int32][id][8]>\n"
                           "  <[string8][label][roof]>\n"
                           "  <[qzmatrix4d][matrix][1 0 0 0 0 1 0 0 0 0 1 0 4 5 6 1]>\n"
                           "  <[qzmatrix4f][m_matrix][2 0 0 0 0 2 0 0 0 0 2 0 0.5 0 0 1]>\n"
                           "  <[vecnuint8][bytes][3 250 1 2]>\n"
                           "  <[vecnuint16][shorts][2 65535 3]>\n"
                           "  <[vecnuint32][words][2 4000000000 9]>\n"
                           "  <[vecnfloat32][floats][1 1.5]>\n"
                           ">\n";
    qzfile_document doc;
    // The node must be non-null before any child is read; ASSERT ends the test here otherwise.
    const qzfile_node_ref root = doc.LoadText(qzpath(path.c_str()));
    ASSERT_NE(root.node, nullptr);

    // The first "int32" child named "id", past a "string8" one.
    int32_t id = -1;
    EXPECT_TRUE(root.GetChildInt32(NameHash("id"), id));
    EXPECT_EQ(id, 7);
    EXPECT_EQ(root.ChildInt32(NameHash("id")), 7);
    // Reads that find their child leave the document's miss counter at zero.
    EXPECT_EQ(doc.GetMissCounter(), 0u);

    // Absent or of another kind: the out value stays; misses where asked.
    int32_t kept = 42;
    // TryGetChildInt32 counts nothing, while GetChildInt32 on an absent key and ChildInt32 on a
    // string child each count one, so the counter goes from 0 to 2.
    EXPECT_FALSE(root.TryGetChildInt32(NameHash("label"), kept));
    EXPECT_EQ(doc.GetMissCounter(), 0u);
    EXPECT_FALSE(root.GetChildInt32(NameHash("absent"), kept));
    EXPECT_EQ(kept, 42);
    // ChildInt32 answers 0 when the only child with the key is of another kind.
    EXPECT_EQ(root.ChildInt32(NameHash("label")), 0);
    EXPECT_EQ(doc.GetMissCounter(), 2u);

    const qzfile_node_ref label = root.Child(NameHash("label"));
    EXPECT_TRUE(label.GetString() == qzstring("roof"));
    EXPECT_EQ(label.GetInt32(), 0);  // a string: a miss
    EXPECT_TRUE(root.Child(NameHash("matrix")).GetString().IsEmpty());
    // GetInt32 on the string and GetString on the matrix each add a miss, taking the counter from
    // 2 to 4.
    EXPECT_EQ(doc.GetMissCounter(), 4u);
    qzstring text;
    // The "string8" child named "id" is found even though the int32 reads passed over it, because
    // the kind decides which child answers.
    EXPECT_TRUE(root.TryGetChildString(NameHash("id"), text));
    EXPECT_TRUE(text == qzstring("not a number"));
    EXPECT_FALSE(root.TryGetChildString(NameHash("matrix"), text));
    EXPECT_EQ(doc.GetMissCounter(), 4u);

    qzmatrix4d m;
    EXPECT_TRUE(root.GetChildMatrix4d(NameHash("matrix"), m));
    EXPECT_EQ(m.m[12], 4.0);
    EXPECT_EQ(m.m[14], 6.0);
    float f[16] = {};
    EXPECT_TRUE(root.GetChildMatrix4f(NameHash("m_matrix"), f));
    EXPECT_EQ(f[0], 2.0f);
    EXPECT_EQ(f[12], 0.5f);
    // Reading a float matrix as doubles fails, keeps m as read before (m[12] still 4) and counts
    // the fifth miss.
    EXPECT_FALSE(root.GetChildMatrix4d(NameHash("m_matrix"), m));
    EXPECT_EQ(m.m[12], 4.0);
    EXPECT_EQ(doc.GetMissCounter(), 5u);

    struct Case {
        const char* name;
        std::vector<uint32_t> values;
    };
    // Each case starts from a list holding 77: the 8-, 16- and 32-bit lists replace it with their
    // elements widened to uint32_t, and a float list or a string child leaves it empty, so the 77
    // never survives.
    for (const Case& c : {Case{"bytes", {250, 1, 2}}, Case{"shorts", {65535, 3}}, Case{"words", {4000000000u, 9}},
                          Case{"floats", {}}, Case{"label", {}}}) {
        vecn<uint32_t> list;
        list.Push(77);
        root.Child(NameHash(c.name)).GetIndexList(list);
        // Count is checked with ASSERT first, so the element loop never reads past the end of the
        // list.
        ASSERT_EQ(list.Count(), c.values.size()) << c.name;
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(list[i], c.values[i]) << c.name;
    }
    // A null node leaves the list as it was.
    vecn<uint32_t> untouched;
    untouched.Push(5);
    root.Child(NameHash("absent")).GetIndexList(untouched);
    EXPECT_EQ(untouched.Count(), 1u);
}

}  // namespace
