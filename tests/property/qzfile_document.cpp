/*
 * Tests the node-document loaders for binary, text and enciphered files, using files the test
 * builds and writes itself. Serialise lays out an Entry tree in the binary form: a 32-byte header
 * of four little-endian 64-bit words (type, name hash, entry size, first-child offset), then the
 * payload padded to 8 bytes, then the serialised children. The fixture gives each test a fresh
 * temporary directory and a fresh log file, so tests can search the messages that loading writes.
 * A load returns a qzfile_node_ref whose Child and NextSibling walk the tree. A failed load gives
 * a null node and, depending on the case, a miss on the counter or a null document.
 */
#include "property/qzfile_document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>
#include <zlib.h>

#include "base/qzblfi.h"
#include "base/qzcompress.h"
#include "base/qzmemory_budget.h"
#include "tests/support/little_memory.h"
#include "tests/support/nodedoc_cipher.h"
#include "tests/support/runtime_logfile.h"

namespace {

using DocBytes = std::vector<uint8_t>;

// One entry of a binary document, written by the test.
struct Entry {
    uint64_t type;
    uint64_t name;
    DocBytes payload;
    std::vector<Entry> children;
};

// Writes v least significant byte first, whatever the host's byte order.
void Put64(DocBytes& b, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// Entry size counts the header, the padded payload and all descendants; the first-child offset
// counts only the header and padded payload. A 12-byte payload pads to 16, so the first child sits
// at 32 + 16 = 48.
DocBytes Serialise(const Entry& e)
{
    DocBytes payload = e.payload;
    while (payload.size() % 8)
        payload.push_back(0);
    DocBytes children;
    for (const Entry& c : e.children) {
        const DocBytes child = Serialise(c);
        children.insert(children.end(), child.begin(), child.end());
    }
    DocBytes out;
    Put64(out, e.type);
    Put64(out, e.name);
    Put64(out, 32 + payload.size() + children.size());
    Put64(out, 32 + payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), children.begin(), children.end());
    return out;
}

DocBytes U64(uint64_t v)
{
    DocBytes b;
    Put64(b, v);
    return b;
}

// The form Serialise expects for 8-bit text: a 64-bit length, then the raw bytes with no
// terminator.
DocBytes Text8(const std::string& s)
{
    DocBytes b = U64(s.size());
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

// Byte lists use the same count-then-data form as text.
DocBytes ByteList(const DocBytes& data)
{
    DocBytes b = U64(data.size());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

uint64_t H(const char* name)
{
    return qzstringhash::ComputeBytes(name, std::strlen(name));
}

// The value fills the first 4 bytes of an 8-byte payload in host byte order, which is how IntOf
// reads it back.
Entry Int32(const char* name, int32_t v)
{
    DocBytes p(8, 0);
    std::memcpy(p.data(), &v, 4);
    return {qzfile_type::kInt32, H(name), p, {}};
}

class NodeDocument : public ::testing::Test {
 protected:
    void SetUp() override
    {
        dir_ = qztest::MakeTempDir("nodedoc");
        log_ = qztest::UseFreshLogFile("nodedoc_log");
    }
    // The stream is a temporary, so the file is flushed and closed before the path is handed to a
    // loader.
    qzpath Write(const std::string& name, const DocBytes& bytes)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return qzpath(path.c_str());
    }
    qzpath WriteText(const std::string& name, const std::string& text)
    {
        return Write(name, DocBytes(text.begin(), text.end()));
    }
    // Reads the whole log, so a test can check messages written by every load so far.
    std::string Log() const { return qztest::ReadText(log_); }
    std::string dir_, log_;
};

// The caller must pass a ref with a node; it is dereferenced without a check.
int32_t IntOf(const qzfile_node_ref& ref)
{
    int32_t v;
    std::memcpy(&v, ref.node->value->payload, 4);
    return v;
}

TEST_F(NodeDocument, BinaryTreeAndLookups)
{
    const Entry root{
        qzfile_type::kFile,
        H("root"),
        {},
        {
            Int32("version", 3),
            {qzfile_type::kGeneric, H("patch"), DocBytes(12, 0xaa), {Int32("index", 1)}},
            {qzfile_type::kGeneric, H("patch"), {}, {Int32("index", 2)}},
            {qzfile_type::kListUInt16, H("indices"), DocBytes{3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0}, {}},
        }};
    // A second top-level entry is never read.
    DocBytes bytes = Serialise(root);
    const DocBytes extra = Serialise(Int32("extra", 9));
    bytes.insert(bytes.end(), extra.begin(), extra.end());

    qzfile_document doc;
    const qzfile_node_ref r = doc.LoadBinary(Write("tree.tgb", bytes));
    ASSERT_NE(r.node, nullptr);
    EXPECT_EQ(r.document, &doc);
    // The root's entry size covers only its own tree, so the entry appended after it stays outside
    // and "extra" is not found.
    EXPECT_EQ(r.node->value->entry_size, Serialise(root).size());
    EXPECT_EQ(IntOf(r.Child(H("version"))), 3);
    const qzfile_node_ref first = r.Child(H("patch"));
    ASSERT_NE(first.node, nullptr);
    EXPECT_EQ(first.node->value->first_child_offset, 32u + 16u);  // payload padded to 16
    EXPECT_EQ(IntOf(first.Child(H("index"))), 1);
    // The test expects null from the second patch even though the "indices" entry follows it.
    const qzfile_node_ref second = first.NextSibling();
    ASSERT_NE(second.node, nullptr);
    EXPECT_EQ(IntOf(second.Child(H("index"))), 2);
    EXPECT_EQ(second.NextSibling().node, nullptr);
    EXPECT_EQ(r.Child(H("missing")).node, nullptr);
    EXPECT_EQ(r.Child(H("extra")).node, nullptr);
    const qzfile_node_ref list = r.Child(H("indices"));
    // The payload is a count of 3, then three 16-bit values; GetBytes returns those values' 6
    // bytes without the count.
    EXPECT_EQ(list.node->value->ElementCount(), 3u);
    vecn<uint8_t> got;
    ASSERT_TRUE(r.GetBytes(H("indices"), got));
    EXPECT_EQ(got.Count(), 6u);
    EXPECT_EQ(doc.GetMissCounter(), 0u);
}

// Each case changes one word of a valid file. The root has no payload, so offset 16 is its entry
// size, 24 its first-child offset, and 32 + 16 the first child's entry size. Every case must give
// a null node, keep the document pointer and count one miss.
TEST_F(NodeDocument, DamagedBinaryFilesFailWithAMiss)
{
    const DocBytes good = Serialise({qzfile_type::kFile, H("r"), {}, {Int32("a", 1), Int32("b", 2)}});
    auto patched = [&](size_t at, uint64_t v) {
        DocBytes b = good;
        std::memcpy(b.data() + at, &v, 8);
        return b;
    };
    const std::vector<std::pair<const char*, DocBytes>> cases = {
        {"empty", {}},
        {"short header", DocBytes(good.begin(), good.begin() + 20)},
        {"root larger than file", patched(16, good.size() + 8)},
        {"root size 0", patched(16, 0)},
        {"child size 0", patched(32 + 16, 0)},
        {"child beyond parent", patched(32 + 16, 1000)},
        {"first child offset beyond entry", patched(24, good.size() + 64)},
        {"first child offset below header", patched(24, 8)},
        {"truncated", DocBytes(good.begin(), good.end() - 8)},
    };
    for (const auto& [name, bytes] : cases) {
        qzfile_document doc;
        const qzfile_node_ref r = doc.LoadBinary(Write("bad.tgb", bytes));
        EXPECT_EQ(r.node, nullptr) << name;
        EXPECT_EQ(r.document, &doc) << name;
        EXPECT_EQ(doc.GetMissCounter(), 1u) << name;
    }
    qzfile_document doc;
    EXPECT_EQ(doc.LoadBinary(qzpath((dir_ + "/missing.tgb").c_str())).node, nullptr);
    EXPECT_EQ(doc.GetMissCounter(), 1u);
}

// 400 wrapping generic entries plus the leaf make 401 levels, which the loader refuses.
TEST_F(NodeDocument, DeepNestingIsRefused)
{
    Entry e = Int32("leaf", 1);
    for (int i = 0; i < 400; ++i)
        e = Entry{qzfile_type::kGeneric, H("n"), {}, {e}};
    qzfile_document doc;
    EXPECT_EQ(doc.LoadBinary(Write("deep.tgb", Serialise(e))).node, nullptr);
}

// Names here are raw hashes that the last dictionary maps to text, and the loader replaces each
// mapped hash with the hash of its text, so the root becomes "scene" and the stored geometry entry
// becomes "geometry". The orphan's mapping carries no text, which gives the single miss.
TEST_F(NodeDocument, DictionaryRenames)
{
    const uint64_t stored_geometry = 0x1111, stored_root = 0x2222, stored_orphan = 0x3333;
    const Entry root{
        qzfile_type::kFile,
        stored_root,
        {},
        {
            {qzfile_type::kDictionary, H("dictionary"), {}, {{qzfile_type::kString8, 0x9999, Text8("unused"), {}}}},
            {qzfile_type::kGeneric,
             stored_geometry,
             {},
             {Int32("version", 7), {qzfile_type::kGeneric, stored_orphan, {}, {}}}},
            // The last dictionary is the one used.
            {qzfile_type::kDictionary,
             H("dictionary"),
             {},
             {
                 {qzfile_type::kString8, stored_geometry, Text8("geometry"), {}},
                 {qzfile_type::kString8, stored_root, Text8("scene"), {}},
                 {qzfile_type::kString8, H("version"), Text8("version"), {}},  // hashes to itself: no entry
                 {qzfile_type::kUInt32, stored_orphan, U64(0), {}},            // no name text: a miss
             }},
        }};
    qzfile_document doc;
    const qzfile_node_ref r = doc.LoadBinary(Write("dict.tgb", Serialise(root)));
    ASSERT_NE(r.node, nullptr);
    EXPECT_EQ(r.node->value->name_hash, H("scene"));
    const qzfile_node_ref geometry = r.Child(H("geometry"));
    ASSERT_NE(geometry.node, nullptr);
    EXPECT_EQ(IntOf(geometry.Child(H("version"))), 7);
    EXPECT_NE(geometry.Child(H("")).node, nullptr);  // renamed to the hash of the empty name
    EXPECT_EQ(doc.GetMissCounter(), 1u);
    EXPECT_EQ(r.Child(0x9999).node, nullptr);
}

// Builds the wrapper the loader unpacks: five children giving both sizes, both CRC-32 values and
// the packed bytes. The uncompressed size and CRC come from inner, while the compressed size and
// CRC are parameters, so tests can give wrong ones. Each CRC fills the low 4 bytes of an 8-byte
// payload.
Entry CompressedNode(const DocBytes& inner, const DocBytes& data, uint64_t size_compressed, uint32_t crc_compressed)
{
    DocBytes u32(8, 0);
    auto crc = [](const DocBytes& b) { return uint32_t(crc32(0, b.data(), uInt(b.size()))); };
    DocBytes cu(8, 0), cc(8, 0);
    const uint32_t inner_crc = crc(inner);
    std::memcpy(cu.data(), &inner_crc, 4);
    std::memcpy(cc.data(), &crc_compressed, 4);
    return {qzfile_type::kGeneric,
            H("compressed_file"),
            {},
            {
                {qzfile_type::kUInt64, H("size_compressed"), U64(size_compressed), {}},
                {qzfile_type::kUInt64, H("size_uncompressed"), U64(inner.size()), {}},
                {qzfile_type::kUInt32, H("crc32_compressed"), cc, {}},
                {qzfile_type::kUInt32, H("crc32_uncompressed"), cu, {}},
                {qzfile_type::kListUInt8, H("data"), ByteList(data), {}},
            }};
}

// The loader swaps the wrapper for the document packed inside it, so the returned root is "inner",
// and a document read this way keeps no path.
TEST_F(NodeDocument, CompressedFileNode)
{
    const DocBytes inner = Serialise({qzfile_type::kFile, H("inner"), {}, {Int32("version", 42)}});
    vecn<uint8_t> block;
    ASSERT_TRUE(qzcompress::CompressLzham(inner.data(), inner.size(), block, 1));
    const DocBytes data(block.Data(), block.Data() + block.Count());
    const uint32_t crc = uint32_t(crc32(0, data.data(), uInt(data.size())));

    {
        qzfile_document doc;
        const qzpath path =
            Write("packed.tgb",
                  Serialise({qzfile_type::kFile, H("outer"), {}, {CompressedNode(inner, data, data.size(), crc)}}));
        const qzfile_node_ref r = doc.LoadBinary(path);
        ASSERT_NE(r.node, nullptr);
        EXPECT_EQ(r.node->value->name_hash, H("inner"));
        EXPECT_EQ(IntOf(r.Child(H("version"))), 42);
        EXPECT_TRUE(doc.GetPath().IsEmpty());
        const std::string expected = "loading compressed file '" + dir_ + "/packed.tgb'  (" +
                                     std::to_string(data.size()) + " -> " + std::to_string(inner.size()) + ")\n";
        EXPECT_NE(Log().find(expected), std::string::npos) << Log();
    }
    {
        // A compressed size one byte over the real one is refused with a null document, and the
        // log gives the real size, then the claimed one.
        qzfile_document doc;
        const qzfile_node_ref r = doc.LoadBinary(
            Write("badsize.tgb",
                  Serialise({qzfile_type::kFile, H("o"), {}, {CompressedNode(inner, data, data.size() + 1, crc)}})));
        EXPECT_EQ(r.node, nullptr);
        EXPECT_EQ(r.document, nullptr);
        EXPECT_NE(Log().find("compressed file '" + dir_ + "/badsize.tgb' corrupt:  size(" +
                             std::to_string(data.size()) + "," + std::to_string(data.size() + 1) + ")"),
                  std::string::npos)
            << Log();
    }
    {
        qzfile_document doc;
        // Flipping the low bit of the stored CRC is enough for the load to be refused.
        EXPECT_EQ(
            doc
                .LoadBinary(Write(
                    "badcrc.tgb",
                    Serialise({qzfile_type::kFile, H("o"), {}, {CompressedNode(inner, data, data.size(), crc ^ 1)}})))
                .document,
            nullptr);
    }
    {
        // Data that is not a compressed block.
        const DocBytes junk(40, 0x55);
        // The CRC matches the junk, so the size and CRC checks pass and only decompression can
        // fail.
        const uint32_t junk_crc = uint32_t(crc32(0, junk.data(), uInt(junk.size())));
        qzfile_document doc;
        EXPECT_EQ(
            doc
                .LoadBinary(Write(
                    "junk.tgb",
                    Serialise({qzfile_type::kFile, H("o"), {}, {CompressedNode(inner, junk, junk.size(), junk_crc)}})))
                .document,
            nullptr);
        EXPECT_NE(Log().find("ERROR:  error uncompressing file '"), std::string::npos);
    }
}

TEST_F(NodeDocument, TextDocuments)
{
    // Each entry is <[type][name][value] followed by children and a closing >. "//" starts a
    // comment only outside the brackets, so the first line and the trailing note are skipped, but
    // the path keeps its "//". Balanced brackets inside a value are kept, so "a [b] c" is read
    // whole.
    const std::string text = "// a comment line <[int32][x][1]>\n"
                             "<[file][scene][]   // trailing comment\n"
                             "    <[string8][path][c://textures//a.png]>\n"
                             "    <[string8][nested][a [b] c]>\n"
                             "    <[int32][version][12]>\n"
                             "    <[int32][version][13]>\n"
                             "    <[vecnuint32][list][3 7 8]>\n"
                             "    <[bool][flag][]>\n"
                             "    <[mystery][odd][ignored]<[int32][inner][5]>>\n"
                             ">\n"
                             "<[file][second][]>\n";
    qzfile_document doc;
    const qzfile_node_ref r = doc.LoadText(WriteText("scene.tgt", text));
    ASSERT_NE(r.node, nullptr);
    EXPECT_EQ(r.node->value->name_hash, H("scene"));
    const auto str = [&](const char* name) {
        const qzstring* s = reinterpret_cast<const qzstring*>(r.Child(H(name)).node->value->payload);
        return std::string(s->begin(), s->end());
    };
    EXPECT_EQ(str("path"), "c://textures//a.png");
    EXPECT_EQ(str("nested"), "a [b] c");
    const qzfile_node_ref v = r.Child(H("version"));
    EXPECT_EQ(IntOf(v), 12);
    // Entries with the same name are both kept, in file order.
    EXPECT_EQ(IntOf(v.NextSibling()), 13);
    EXPECT_EQ(r.Child(H("list")).node->value->ElementCount(), 3u);
    // flag starts true, so reading false proves an empty bool value is stored as false.
    bool flag = true;
    std::memcpy(&flag, r.Child(H("flag")).node->value->payload, 1);
    EXPECT_FALSE(flag);
    const qzfile_node_ref odd = r.Child(H("odd"));
    // An unknown type keeps no value, but its children are still read.
    EXPECT_EQ(odd.node->value->ElementData(), nullptr);
    EXPECT_EQ(IntOf(odd.Child(H("inner"))), 5);
    EXPECT_EQ(r.Child(H("x")).node, nullptr);
    // Only the first top-level entry becomes the document; "second" is not attached to it.
    EXPECT_EQ(r.Child(H("second")).node, nullptr);
    EXPECT_TRUE(doc.GetPath().IsEmpty());
}

// A node text document decides its encoding as every text file does: a
// Latin-1 comment leaves its UTF-8 values UTF-8, and is said once.
TEST_F(NodeDocument, ALatin1ByteInAUtf8TextDocumentIsReadAsLatin1AndSaid)
{
    // The literal is split after \xDF because 'e' is a hex digit and would otherwise be taken into
    // the escape. "// Gr" is 5 bytes, so 0xFC sits at offset 5, and 0xFC and 0xDF are the 2 bytes
    // taken as Latin-1, while the path's \xC3\xA4 still decodes as UTF-8.
    const std::string text = "// Gr\xFC\xDF"
                             "e\n<[file][scene][]\n    <[string8][path][Geb\xC3\xA4ude/a.png]>\n>\n";
    qzfile_document doc;
    const qzfile_node_ref r = doc.LoadText(WriteText("scene.tgt", text));
    ASSERT_NE(r.node, nullptr);
    const qzstring* path = reinterpret_cast<const qzstring*>(r.Child(H("path")).node->value->payload);
    EXPECT_EQ(std::u16string(path->Data(), path->Length()), u"Geb\u00E4ude/a.png");
    EXPECT_NE(Log().find("WARNING:  text file '" + dir_ +
                         "/scene.tgt' is read as UTF-8, but byte 0xFC at offset 5 (line 1) is not UTF-8: taken as "
                         "Latin-1 '\xC3\xBC' (bytes so taken: 2).\n"),
              std::string::npos)
        << Log();
}

TEST_F(NodeDocument, TextFailures)
{
    qzfile_document doc;
    // An empty file and a missing one both give a null document.
    EXPECT_EQ(doc.LoadText(WriteText("empty.tgt", "")).document, nullptr);
    EXPECT_EQ(doc.LoadText(qzpath((dir_ + "/none.tgt").c_str())).document, nullptr);
    // Text with no '<' gives no root node.
    EXPECT_EQ(doc.LoadText(WriteText("nobracket.tgt", "just words")).node, nullptr);
    // Unbalanced and unclosed text ends without reading outside it, and is
    // refused as a document cut short.
    const qzfile_node_ref r = doc.LoadText(WriteText("open.tgt", "<[file][a][<[int32][b][[[1"));
    EXPECT_EQ(r.node, nullptr);
    EXPECT_EQ(r.document, nullptr);
    std::string deep;
    // 1000 nested openings that are never closed.
    for (int i = 0; i < 1000; ++i)
        deep += "<[generic][n][]";
    EXPECT_EQ(doc.LoadText(WriteText("deep.tgt", deep)).node, nullptr);
}

TEST_F(NodeDocument, EncipheredDocuments)
{
    // All three key slots are filled; the same keys are used to build the file and to read it.
    qzfile_document_keys keys;
    keys.keys[0] = qzstring8u("first test key");
    keys.keys[1] = qzstring8u("second test key");
    keys.keys[2] = qzstring8u("third test key");
    const DocBytes inner = Serialise({qzfile_type::kFile, H("secret"), {}, {Int32("version", 5)}});
    const qzpath path = Write("doc.tgc", qztest::EncipherNodeDocument(inner, keys, true));

    qzfile_document doc;
    doc.SetKeys(keys);
    const qzfile_node_ref r = doc.LoadEnciphered(path);
    ASSERT_NE(r.node, nullptr);
    EXPECT_EQ(IntOf(r.Child(H("version"))), 5);

    // An LZHAM payload carries the cipher's zero padding after its stream.
    qzfile_document lz;
    lz.SetKeys(keys);
    // The last argument of EncipherNodeDocument picks the payload form; false gives the LZHAM
    // payload described above.
    const qzfile_node_ref rl = lz.LoadEnciphered(Write("lz.tgc", qztest::EncipherNodeDocument(inner, keys, false)));
    ASSERT_NE(rl.node, nullptr);
    EXPECT_EQ(IntOf(rl.Child(H("version"))), 5);

    // Without keys, or with other keys, the document does not read.
    qzfile_document keyless;
    // A document with no keys set fails the load and counts one miss.
    EXPECT_EQ(keyless.LoadEnciphered(path).node, nullptr);
    EXPECT_EQ(keyless.GetMissCounter(), 1u);
    // Changing only the second key is enough for the load to fail.
    qzfile_document_keys wrong = keys;
    wrong.keys[1] = qzstring8u("not the key");
    qzfile_document other;
    other.SetKeys(wrong);
    EXPECT_EQ(other.LoadEnciphered(path).node, nullptr);

    // Short files and payload lengths beyond the file fail.
    qzfile_document shorter;
    shorter.SetKeys(keys);
    // 40 bytes of ones stand for a file too short to hold a document.
    EXPECT_EQ(shorter.LoadEnciphered(Write("short.tgc", DocBytes(40, 1))).node, nullptr);
    DocBytes cut = qztest::EncipherNodeDocument(inner, keys, true);
    cut.resize(cut.size() - 8);
    EXPECT_EQ(shorter.LoadEnciphered(Write("cut.tgc", cut)).node, nullptr);
}

// A small document whose sizes claim gigabytes: the claim is judged by the
// content, with no memory made for it first, so each file reads or fails
// alone even where memory is short (a limit far below the claims here).
// So does one whose packed content is hundreds of megabytes of zeros,
// which no document begins with: it is refused from its first bytes,
// without the rest being decoded.
TEST_F(NodeDocument, DeclaredSizesMakeNoMemoryForThemselves)
{
    const DocBytes inner = Serialise({qzfile_type::kFile, H("inner"), {}, {Int32("version", 42)}});
    vecn<uint8_t> deflated, lzham;
    ASSERT_TRUE(qzcompress::Deflate(inner.data(), inner.size(), deflated, 3));
    ASSERT_TRUE(qzcompress::CompressLzham(inner.data(), inner.size(), lzham, 1));
    // Writes 2^31, least significant byte first, into bytes 8 to 15 of the LZHAM block; only byte
    // 11 becomes 0x80.
    for (int i = 0; i < 8; ++i)
        lzham[8 + i] = uint8_t((uint64_t(1) << 31) >> (8 * i));
    const auto crc = [](const DocBytes& b) { return uint32_t(crc32(0, b.data(), uInt(b.size()))); };
    // Only the second child, size_uncompressed, is replaced by the claim; the CRC is taken from
    // the real data, so the other checks pass and only the claim differs.
    const auto packed_document = [&](const vecn<uint8_t>& block, uint64_t size_uncompressed) {
        const DocBytes data(block.Data(), block.Data() + block.Count());
        Entry node = CompressedNode(inner, data, data.size(), crc(data));
        node.children[1].payload = U64(size_uncompressed);
        return Serialise({qzfile_type::kFile, H("outer"), {}, {node}});
    };

    qzfile_document_keys keys;
    keys.keys[0] = qzstring8u("first test key");
    keys.keys[1] = qzstring8u("second test key");
    keys.keys[2] = qzstring8u("third test key");
    // The enciphered header's first word: a buffer of 2 * (2^30 - 4) + 8 = 2^31.
    DocBytes enciphered = qztest::EncipherNodeDocument(inner, keys, true);
    // The first 64 bytes are deciphered with the first key, their first word is rewritten, and
    // they are enciphered again, so the rest of the file is unchanged.
    ASSERT_TRUE(qzblfi::DecryptBuffer(enciphered.data(), 64, keys.keys[0]));
    const uint32_t h = (uint32_t(1) << 30) - 4;
    std::memcpy(enciphered.data(), &h, 4);
    vecn<uint8_t> header;
    header.Append(enciphered.data(), 64);
    qzblfi::EncryptBuffer(header, keys.keys[0]);
    std::memcpy(enciphered.data(), header.Data(), 64);
    // 256 MiB of zeros, given to the loaders once as a zlib stream inside a wrapper and once as
    // enciphered content.
    const DocBytes zeros(uint64_t(256) << 20, 0);
    const DocBytes zlib_zeros = qztest::ZerosAsZlib(zeros.size());

    const struct {
        const char* name;
        DocBytes file;
        bool reads;
    } rows[] = {
        {"zlib.tgb", packed_document(deflated, uint64_t(1) << 31), false},
        {"lzham.tgb", packed_document(lzham, uint64_t(1) << 31), false},
        // The header's size only bounds the content, which is whole.
        {"huge.tgc", enciphered, true},
        {"zeros.tgb",
         Serialise({qzfile_type::kFile,
                    H("outer"),
                    {},
                    {CompressedNode(zeros, zlib_zeros, zlib_zeros.size(), crc(zlib_zeros))}}),
         false},
        {"zeros.tgc", qztest::EncipherNodeDocument(zeros, keys, true), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const qzpath path = Write(row.name, row.file);
        // Files named .tgc go through LoadEnciphered and all others through LoadBinary.
        const bool enciphered_form = std::string(row.name).ends_with(".tgc");
        // Each row runs in a child process capped at 256 MiB. The child exits with 7 only when the
        // load succeeds or fails as the row expects and no allocation failed; the flag is cleared
        // first so earlier failures do not count.
        EXPECT_EXIT(qztest::ExitWithLittleMemory(
                        uint64_t(256) << 20,
                        [&] {
                            ClearAllocationFailure();
                            qzfile_document doc;
                            doc.SetKeys(keys);
                            const qzfile_node_ref r = enciphered_form ? doc.LoadEnciphered(path) : doc.LoadBinary(path);
                            return (r.node != nullptr) == row.reads && !AllocationFailed() ? 7 : 1;
                        }),
                    ::testing::ExitedWithCode(7), "");
    }
    // The files written above stay on disk, so this process loads two of them again to check the
    // log messages.
    qzfile_document doc;
    EXPECT_EQ(doc.LoadBinary(qzpath((dir_ + "/zlib.tgb").c_str())).document, nullptr);
    EXPECT_NE(Log().find("ERROR:  error uncompressing file '" + dir_ + "/zlib.tgb':"), std::string::npos) << Log();
    EXPECT_EQ(doc.LoadBinary(qzpath((dir_ + "/zeros.tgb").c_str())).document, nullptr);
    EXPECT_NE(Log().find("ERROR:  uncompressed file '" + dir_ + "/zeros.tgb' corrupt:  size("), std::string::npos)
        << Log();

    // The real size of an enciphered document's content still reads, and
    // its entries cannot reach past what the payload decoded to.
    qzfile_document fine;
    fine.SetKeys(keys);
    const qzfile_node_ref r = fine.LoadEnciphered(Write("fine.tgc", qztest::EncipherNodeDocument(inner, keys, true)));
    ASSERT_NE(r.node, nullptr);
    EXPECT_EQ(IntOf(r.Child(H("version"))), 42);
    // The bytes kept are exactly the decoded document, not the size claimed in the header.
    EXPECT_EQ(fine.GetFileBytes().Count(), inner.size());
}

TEST_F(NodeDocument, MapBytesReadsAPageOnce)
{
    DocBytes bytes(10000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    qzfile_document doc;
    // A binary document keeps its path; MapBytes reads from it.
    const DocBytes root = Serialise({qzfile_type::kFile, H("r"), {}, {}});
    // The file is an empty root entry followed by 10000 patterned bytes that no entry covers.
    DocBytes file = root;
    file.insert(file.end(), bytes.begin(), bytes.end());
    ASSERT_NE(doc.LoadBinary(Write("pages.tgb", file)).node, nullptr);
    const uint8_t* a = doc.MapBytes(100, 32);
    const uint8_t* b = doc.MapBytes(200, 64);
    EXPECT_EQ(doc.GetPageCount(), 1u);
    // Offsets 100 and 200 fall in one page, so both pointers point into the same buffer, 100 bytes
    // apart, and the page count stays at 1.
    EXPECT_EQ(b - a, 100);
    EXPECT_EQ(a[0], file[100]);
    // Offset 9000 lies outside the first page, so a second page is read.
    doc.MapBytes(9000, 32);
    EXPECT_EQ(doc.GetPageCount(), 2u);
    // Past the end of the file the page is zero.
    const uint8_t* tail = doc.MapBytes(file.size() - 4, 16);
    // The request starts 4 bytes before the end of the file, so tail[4] is the first byte past it.
    EXPECT_EQ(tail[4], 0);
}

}  // namespace
