// Binary and compressed property files, and the form dispatch of the loader.
#include "property/qz2file.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/qzcompress.h"
#include "base/qzmemory_budget.h"
#include "base/qzsysfile.h"
#include "property/qz2file_compressed.h"
#include "property/qzpropertyids.h"
#include "tests/property/kitchen_sink.h"
#include "tests/support/little_memory.h"
#include "tests/support/lzham_vectors.h"
#include "tests/support/propfiles_support.h"

using namespace pftest;
using qz2file_format::kObjectHash;
using qz2file_format::kRootHash;
using qzproptest::Cat;
using qzproptest::U64;

namespace {

// These are the type ids that the writer puts in the first header field of a value chunk, as the
// expected bytes below show. kUint64Id marks an 8-byte value, kUint32Id a 4-byte value followed by
// four zero bytes, and kUint8Id the byte chunk that carries a compressed payload.
constexpr uint64_t kUint64Id = 0xf382702ad28e62bcull;
constexpr uint64_t kUint32Id = 0xc23e709884af8c9eull;
constexpr uint64_t kUint8Id = 0x020202020256769eull;

// Each test gets its own temporary folder and a fresh log file, so the log checks see only that
// test's lines. TearDown removes the folder and everything written into it.
class PropertyFile : public ::testing::Test {
 protected:
    void SetUp() override
    {
        dir_ = qztest::MakeTempDir("propfiles");
        log_ = qztest::UseFreshLogFile("propfiles_log");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // An empty log has no file yet.
    std::string Log() const
    {
        // ReadText gives the text "<missing>" when the file does not exist, and that is mapped to
        // "" so tests can compare with an empty string.
        const std::string text = qztest::ReadText(log_);
        return text == "<missing>" ? std::string() : text;
    }
    qzpath In(const std::string& name) const { return Path(dir_ + "/" + name); }
    std::vector<uint8_t> FileBytes(const std::string& name) const
    {
        std::vector<uint8_t> b;
        qztest::ReadBytes(dir_ + "/" + name, b);
        return b;
    }
    std::string dir_;
    std::string log_;
};

// Fills the kitchen sink with values unlike its defaults, so that a form
// that drops a property shows in the comparison.
void FillSink(qzkitchen_sink& s)
{
    // Each assignment differs from the member initializer, for example flag goes from true to
    // false, i32 from -7 to 123456 and channel from "diffuse" to "specular". Members left alone
    // keep their defaults and are still compared through the object chunk.
    s.flag = false;
    s.i32 = 123456;
    s.i64 = -9876543210;
    s.u8 = 200;
    s.u32 = 4000000000u;
    s.u64 = 0x1234567890abcdefull;
    s.f32 = -2.75f;
    s.f64 = 1.0 / 1024;
    s.v3d = {0.5, -1.5, 2.25};
    s.s8 = qzstring("wide text");
    s.s8u = qzstring8u("narrow");
    for (uint8_t b : {1, 2, 3, 250})
        s.list_u8.Push(b);
    for (uint32_t v : {7u, 8u})
        s.list_u32.Push(v);
    s.list_f64.Push(0.125);
    s.list_s8u.Push(qzstring8u("x"));
    s.array_u32_4[2] = 99;
    s.item.name = qzstring8u("embedded");
    s.item.id = 42;
    for (int i = 0; i < 3; ++i) {
        // Three elements get ids 100 to 102 and x positions 0, 1 and 2, so the order of the
        // elements is visible in the bytes.
        qzkitchen_item& it = s.items.Emplace();
        it.id = 100 + i;
        it.name = qzstring8u("item");
        it.position = {double(i), 0.5, -0.5};
    }
    // These values go through the setters because the members behind them are private.
    s.SetChannel(qzstring8u("specular"));
    s.SetScale(3.5f);
    s.SetRepeat(true);
}

// Writes the record as one object chunk; the round-trip tests compare records by comparing these
// bytes.
std::vector<uint8_t> ObjectChunk(qzkitchen_sink& s)
{
    vecn<uint8_t> b;
    qz2file::WriteBinaryObject(b, Root(s));
    return ToVector(b);
}

// A header is 32 bytes: the type id at 0, the name hash at 8, the size at 16 and a last field at
// 24, which is the layout the damaged-tree rows patch. An empty record is a root chunk of 64 bytes
// holding only an object chunk of 32, and both headers carry the hash of the record's name as
// their type.
TEST_F(PropertyFile, EmptyRecordIsSixtyFourBytes)
{
    pf_empty e;
    qz2file file;
    ASSERT_TRUE(file.SaveBinary(In("empty.bin"), Root(e), 0, qzstring8u()));
    const uint64_t id = qzstringhash("pf_empty");
    EXPECT_EQ(FileBytes("empty.bin"), Cat({Header(id, kRootHash, 64, 32), Header(id, kObjectHash, 32, 32)}));
}

// Trace of the sizes: the object header is 32 bytes, chunk "a" is 36 bytes plus 4 zero bytes of
// padding to 40, and chunk "b" is exactly 40. So the object's size is 112 and WriteBinaryObject
// returns 112. Meanwhile the header of "a" keeps 36 as its size and puts the padded 40 in its last
// field.
TEST_F(PropertyFile, ValueChunksAreUnpaddedInSizePaddedInOffset)
{
    pf_pair p;
    p.a = 0x11223344;
    p.b = 0x0102030405060708ull;
    vecn<uint8_t> b;
    EXPECT_EQ(qz2file::WriteBinaryObject(b, Root(p)), 32u + 40 + 40);
    const std::vector<uint8_t> expected =
        Cat({Header(qzstringhash("pf_pair"), kObjectHash, 112, 32), Header(kUint32Id, qzstringhash("a"), 36, 40),
             U32(0x11223344), Zeros(4), Header(kUint64Id, qzstringhash("b"), 40, 40), U64(0x0102030405060708ull)});
    EXPECT_EQ(ToVector(b), expected);
}

// Each element is 72 bytes, its 32-byte header plus one 40-byte value chunk. The list chunk is 32
// + 3*72 = 248 and the object is 32 more, 280. Every element header repeats the list's type hash
// and name hash, and container headers carry 32 in their last field.
TEST_F(PropertyFile, ListOfRecordsHoldsOneElementChunkPerElement)
{
    pf_holder h;
    for (uint32_t v : {5u, 6u, 7u})
        h.items.Emplace().v = v;
    vecn<uint8_t> b;
    qz2file::WriteBinaryObject(b, Root(h));
    const uint64_t item = qzstringhash("pf_item");
    const uint64_t items = qzstringhash("items");
    std::vector<uint8_t> expected = Cat(
        {Header(qzstringhash("pf_holder"), kObjectHash, 32 + 32 + 3 * 72, 32), Header(item, items, 32 + 3 * 72, 32)});
    for (uint32_t v : {5u, 6u, 7u}) {
        expected = Cat(
            {expected, Header(item, items, 72, 32), Header(kUint32Id, qzstringhash("v"), 36, 40), U32(v), Zeros(4)});
    }
    EXPECT_EQ(ToVector(b), expected);

    // Reading empties the target list first.
    pf_holder back;
    // This leftover element shows that a load replaces the list rather than appending to it, since
    // the result has 3 items, not 4.
    back.items.Emplace().v = 99;
    ASSERT_TRUE(Load(PlainFile(h), back));
    ASSERT_EQ(back.items.Count(), 3u);
    EXPECT_EQ(back.items[0].v, 5u);
    EXPECT_EQ(back.items[2].v, 7u);

    // An empty list is its header alone.
    pf_holder none;
    vecn<uint8_t> e;
    // Properties()[0] is the list, the first property pf_holder lists; even empty, it writes its
    // 32-byte header with a size of 32.
    qz2file::WriteBinaryProperty(e, *pf_holder::GetTypeDescriptor().Properties()[0], &none);
    EXPECT_EQ(ToVector(e), Header(item, items, 32, 32));
}

TEST_F(PropertyFile, ReaderTakesChunksByNameInAnyOrder)
{
    const uint64_t id = qzstringhash("pf_pair");
    const std::vector<uint8_t> b_chunk = Cat({Header(kUint64Id, qzstringhash("b"), 40, 40), U64(77)});
    const std::vector<uint8_t> a_chunk = Cat({Header(kUint32Id, qzstringhash("a"), 36, 40), U32(66), Zeros(4)});
    const std::vector<uint8_t> odd_chunk = Cat({Header(kUint32Id, qzstringhash("odd"), 36, 40), U32(1), Zeros(4)});
    // Wraps the chunks in a root header of size 64 plus the body and an object header of size 32
    // plus the body, so only the order of the chunks differs between the loads.
    auto file_of = [&](std::vector<std::vector<uint8_t>> chunks) {
        std::vector<uint8_t> body;
        for (auto& c : chunks)
            body = Cat({body, c});
        return Cat({Header(id, kRootHash, 64 + body.size(), 32), Header(id, kObjectHash, 32 + body.size(), 32), body});
    };

    pf_pair p;
    ASSERT_TRUE(Load(file_of({b_chunk, a_chunk}), p));
    EXPECT_EQ(p.a, 66u);
    EXPECT_EQ(p.b, 77u);
    EXPECT_EQ(Log(), "");

    // Unknown names are skipped with one line; what the file lacks keeps its value.
    pf_pair q;
    q.b = 5;
    qz2file file;
    // The warning names the file by this path field ("named.bin"), not by the path passed to
    // LoadFromMemory ("mem.bin").
    file.path = qzpath("named.bin");
    ASSERT_TRUE(file.LoadFromMemory(ToVecn(file_of({odd_chunk, a_chunk})), qzpath("mem.bin"), Root(q), qzstring8u()));
    EXPECT_EQ(q.a, 66u);
    EXPECT_EQ(q.b, 5u);
    EXPECT_NE(Log().find("file 'named.bin': property not found in this context pf_pair\n"), std::string::npos);
}

// A chunk whose name the record lacks is followed by a line naming the file
// (as the load was asked, also from memory) and where the chunk lies: the
// byte of the file, or of the unpacked content of a compressed one.
TEST_F(PropertyFile, UnknownChunksAreLocatedByTheirOffset)
{
    const uint64_t id = qzstringhash("pf_pair");
    const uint64_t odd = qzstringhash("odd");
    const std::vector<uint8_t> a_chunk = Cat({Header(kUint32Id, qzstringhash("a"), 36, 40), U32(66), Zeros(4)});
    const std::vector<uint8_t> odd_chunk = Cat({Header(kUint32Id, odd, 36, 40), U32(1), Zeros(4)});
    // Offsets in the plain file are root 0, object 32, "a" 64, and "odd" at 64 + 40 = 104. The
    // compressed payload is this object chunk alone, with no root in front, so there "odd" lies at
    // 32 + 40 = 72 of the unpacked bytes.
    const std::vector<uint8_t> object = Cat({Header(id, kObjectHash, 32 + 80, 32), a_chunk, odd_chunk});
    vecn<uint8_t> packed;
    ASSERT_TRUE(qz2file::MakeCompressed(qzpath("p.bin"), ToVecn(object), 1, qzstring8u(), packed));
    struct row {
        const char* name;
        std::vector<uint8_t> file;
        std::string line;
    } rows[] = {
        {"plain", Cat({Header(id, kRootHash, 32 + object.size(), 32), object}),
         "(file 'mem.bin' byte 104: key of hash " + std::to_string(odd) + " is not known)\n"},
        {"compressed", ToVector(packed),
         "(file 'mem.bin' byte 72 of its unpacked content: key of hash " + std::to_string(odd) + " is not known)\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string log_path = qztest::UseFreshLogFile("propfiles_unknown_offset");
        pf_pair p;
        qz2file file;
        ASSERT_TRUE(file.LoadFromMemory(ToVecn(r.file), qzpath("mem.bin"), Root(p), qzstring8u()));
        EXPECT_EQ(p.a, 66u);
        const std::string log = qztest::ReadText(log_path);
        // With the path field left empty, the first line shows file ''. The location line comes
        // after it and uses the name given to LoadFromMemory, so it is searched for from the
        // warning on.
        const size_t warning = log.find("file '': property not found in this context pf_pair\n");
        EXPECT_NE(warning, std::string::npos) << log;
        EXPECT_NE(log.find(r.line, warning), std::string::npos) << log;
    }
}

TEST_F(PropertyFile, QuietUnknownChunks)
{
    struct row {
        const char* name;
        uint64_t type_id;
        std::string chunk_name;
        bool logged;
    };
    // The rows are: two chunk names never reported in any record, any unknown name inside a record
    // typed "cultivation", and an ordinary unknown name that is reported. The unknown chunk comes
    // before "a", so an a_value of 3 shows that reading went on past the skipped chunk.
    const row rows[] = {
        {"face_index_list anywhere", qzstringhash("pf_pair"), "face_index_list", false},
        {"num_vertices anywhere", qzstringhash("pf_pair"), "num_vertices", false},
        {"anything in cultivation", qzstringhash("cultivation"), "whatever", false},
        {"others are reported", qzstringhash("pf_pair"), "whatever", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        qztest::UseFreshLogFile("propfiles_quiet");
        const uint64_t hash = qzstringhash::ComputeBytes(r.chunk_name.data(), r.chunk_name.size());
        const std::vector<uint8_t> chunk = Cat({Header(kUint32Id, hash, 36, 40), U32(1), Zeros(4)});
        const std::vector<uint8_t> a = Cat({Header(kUint32Id, qzstringhash("a"), 36, 40), U32(3), Zeros(4)});
        // The root size is 144 = 32 + 112, and the object's 112 = 32 + two 40-byte chunks.
        const std::vector<uint8_t> bytes =
            Cat({Header(r.type_id, kRootHash, 144, 32), Header(r.type_id, kObjectHash, 112, 32), chunk, a});
        const std::string log_path = qztest::UseFreshLogFile("propfiles_quiet");
        bool loaded;
        uint32_t a_value;
        if (r.type_id == qzstringhash("cultivation")) {
            pf_cultivation c;
            loaded = Load(bytes, c);
            a_value = c.a;
        } else {
            pf_pair p;
            loaded = Load(bytes, p);
            a_value = p.a;
        }
        EXPECT_TRUE(loaded);
        EXPECT_EQ(a_value, 3u);
        EXPECT_EQ(qztest::ReadText(log_path).find("property not found") != std::string::npos, r.logged);
        EXPECT_EQ(qztest::ReadText(log_path).find("is not known)") != std::string::npos, r.logged);
    }
}

TEST_F(PropertyFile, ShortAndMissizedFilesFailSilently)
{
    pf_pair p;
    p.a = 9;
    std::vector<uint8_t> good = PlainFile(p);
    // Byte 16 is the low byte of the root's size, so adding one makes the root claim a byte more
    // than the file holds.
    std::vector<uint8_t> too_large = good;
    too_large[16] += 1;  // root size one more than the bytes
    // Eleven bytes cannot hold even one 32-byte header. Both files fail before the target is
    // touched (a stays 0), and unlike a damaged tree they log nothing.
    std::vector<uint8_t> eleven(good.begin(), good.begin() + 11);
    for (const auto& bytes : {eleven, too_large}) {
        pf_pair q;
        EXPECT_FALSE(Load(bytes, q));
        EXPECT_EQ(q.a, 0u);
    }
    EXPECT_EQ(Log(), "");

    qz2file file;
    // A missing file is the one failure here that logs, through LoadFile's own error line.
    EXPECT_FALSE(file.LoadFile(In("missing.bin"), Root(p), qzstring8u()));
    EXPECT_NE(Log().find("ERROR:  (qz2file::LoadFile failed. error loading file '"), std::string::npos);
}

TEST_F(PropertyFile, DamagedChunkTreesFailWithOneLineAndLeaveTheRoot)
{
    pf_holder h;
    for (uint32_t v : {5u, 6u})
        h.items.Emplace().v = v;
    const std::vector<uint8_t> good = PlainFile(h);
    // Layout: root 0, object 32, list 64, element 96, value 128, element 168.
    struct row {
        const char* name;
        size_t at;
        uint64_t value;
    };
    // Each row overwrites one 8-byte little-endian field, where +16 is a header's size and +24 its
    // last field. A size below a header, a size of zero, a size beyond the parent or past the
    // file, and a last field other than 32 where a container expects one all count as damage.
    const row rows[] = {
        {"element size below a header", 96 + 16, 8},
        {"element size zero", 96 + 16, 0},
        {"element past its list", 96 + 16, 2000},
        {"list offset not a header", 64 + 24, 16},
        {"object size past the file", 32 + 16, 1u << 20},
        {"value chunk size past the element", 128 + 16, 1000},
        {"root offset beyond", 24, 48},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string log_path = qztest::UseFreshLogFile("propfiles_damaged");
        std::vector<uint8_t> bad = good;
        for (int i = 0; i < 8; ++i)
            bad[r.at + i] = uint8_t(r.value >> (8 * i));
        pf_holder back;
        // This target element with v of 1 must survive every row, because a failing load neither
        // empties the list nor writes anything into the root.
        back.items.Emplace().v = 1;
        EXPECT_FALSE(Load(bad, back));
        ASSERT_EQ(back.items.Count(), 1u);
        EXPECT_EQ(back.items[0].v, 1u);
        EXPECT_NE(qztest::ReadText(log_path).find("error loading file 'mem.bin': damaged chunk structure\n"),
                  std::string::npos);
    }
}

TEST_F(PropertyFile, DeepNestingIsRefused)
{
    // Containers nested far deeper than any record: each holds the next.
    const size_t depth = 200;
    // Writes 201 headers back to back, 6432 bytes in all. Header k sits at k*32 with size 6432 -
    // k*32, so each one spans all the headers after it, and the last (k = 200) is a bare 32-byte
    // header. Only the first is named as a root; the rest carry name hash 1 and type 0.
    std::vector<uint8_t> bytes((depth + 1) * 32, 0);
    for (size_t k = 0; k <= depth; ++k) {
        const uint64_t size = bytes.size() - k * 32;
        std::vector<uint8_t> h = Header(0, k == 0 ? kRootHash : 1, size, 32);
        std::memcpy(&bytes[k * 32], h.data(), 32);
    }
    pf_pair p;
    EXPECT_FALSE(Load(bytes, p));
    EXPECT_NE(Log().find("damaged chunk structure"), std::string::npos);
}

TEST_F(PropertyFile, CompressedLayoutIsFixed)
{
    vecn<uint8_t> payload;
    for (int i = 0; i < 300; ++i)
        payload.Push(uint8_t(i % 7));
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(qz2file::SaveCompressed(In("c.bin"), payload, mode, qzstring8u()));
        const std::vector<uint8_t> f = FileBytes("c.bin");
        ASSERT_GE(f.size(), 256u);
        // The Compressed chunk's header at 224 stores 32 + n as its size, so n is the stored
        // payload length. The file is 256 + n rounded up to a multiple of 8, so n = 45 gives 304.
        const uint64_t n = LoadU64(f, 224 + 16) - 32;
        EXPECT_EQ(f.size(), (256 + n + 7) / 8 * 8);
        // The fixed type id of the compressed form's root and object chunks, the same one
        // CompressedFile uses below.
        const uint64_t id = 0xb7eb3cb7c724feb5ull;
        EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 64),
                  Cat({Header(id, kRootHash, f.size(), 32), Header(id, kObjectHash, f.size() - 32, 32)}));
        const std::vector<uint8_t> compressed(f.begin() + 256, f.begin() + 256 + n);
        // Both checksums are zlib crc32 with a seed of 0, one over the 300 input bytes and one
        // over the n stored bytes.
        const uint32_t crc_in = uint32_t(crc32(0, payload.Data(), uInt(payload.Count())));
        const uint32_t crc_out = uint32_t(crc32(0, compressed.data(), uInt(compressed.size())));
        // The four fields follow in a fixed order, each 40 bytes: SizeUncompressed at 64,
        // SizeCompressed at 104, ChecksumUncompressed at 144 and ChecksumCompressed at 184. The
        // Compressed chunk follows at 224, with the padded length as its last field. Later tests
        // patch bytes at these offsets.
        const std::vector<uint8_t> fields =
            Cat({Header(kUint64Id, qzstringhash("SizeUncompressed"), 40, 40), U64(300),
                 Header(kUint64Id, qzstringhash("SizeCompressed"), 40, 40), U64(n),
                 Header(kUint32Id, qzstringhash("ChecksumUncompressed"), 36, 40), U32(crc_in), Zeros(4),
                 Header(kUint32Id, qzstringhash("ChecksumCompressed"), 36, 40), U32(crc_out), Zeros(4),
                 Header(kUint8Id, 0x34f2f18984d8b79cull, 32 + n, (32 + n + 7) / 8 * 8)});
        EXPECT_EQ(std::vector<uint8_t>(f.begin() + 64, f.begin() + 256), fields);
        EXPECT_EQ(qzstringhash("Compressed"), 0x34f2f18984d8b79cull);
        // Mode 2 is a zlib stream, mode 1 an LZHAM block behind its header.
        if (mode == 2) {
            // 0x78 is the usual first byte of a zlib stream header.
            EXPECT_EQ(compressed[0], 0x78);
        } else {
            // Bytes 4 to 7, read little endian after the block header's first 32-bit field, hold
            // the block header's magic.
            EXPECT_EQ(compressed[4] | compressed[5] << 8 | compressed[6] << 16 | uint32_t(compressed[7]) << 24,
                      qzcompress_header::kMagic);
        }
    }
}

// Every compressed file (sounds, geometry, textures, bundles, place lists)
// is made here: one whose payload is larger than the reader unpacks is not
// made, in either mode, and the line names the file and the limit. The
// payload is untouched zero pages: refused before a byte is read.
TEST_F(PropertyFile, PayloadLargerThanIsReadBackIsNotCompressed)
{
    // The payload is kMaxDecodedSize + 8 bytes, which the expected line below shows as 2147483656
    // against a limit of 2147483648.
    const size_t length = size_t(qzcompress::kMaxDecodedSize) + 8;
    // The mapping is read-only, anonymous and reserves no memory, so refusing the size up front
    // leaves its pages unread.
    void* pages = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        vecn<uint8_t> file;
        EXPECT_FALSE(qz2file::MakeCompressed(In("huge.tsb"), static_cast<const uint8_t*>(pages), length, mode,
                                             qzstring8u(), file));
        EXPECT_EQ(file.Count(), 0u);
    }
    munmap(pages, length);
    // Each mode writes this line once, so it must appear twice, and the log must hold exactly two
    // lines.
    const std::string line = "(file '" + dir_ +
                             "/huge.tsb' not written: its 2147483656 bytes are more than the 2147483648 bytes a "
                             "compressed file is read back with)\n";
    const std::string log = Log();
    const size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(line, first + 1), std::string::npos) << log;
    // Nothing was compressed, so nothing else failed.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

TEST_F(PropertyFile, KitchenSinkRoundTripsThroughEveryForm)
{
    qzkitchen_sink sink;
    FillSink(sink);
    // Mode 0 is the plain binary form, 1 LZHAM and 2 deflate, while -1 goes through SaveText
    // instead. Each form is reloaded into a fresh default record and must give back this reference
    // chunk byte for byte.
    const std::vector<uint8_t> reference = ObjectChunk(sink);
    struct row {
        const char* name;
        int mode;  // -1: text
    };
    for (const row& r : {row{"plain", 0}, row{"lzham", 1}, row{"deflate", 2}, row{"text", -1}}) {
        SCOPED_TRACE(r.name);
        qz2file writer;
        const qzpath path = In(std::string("sink.") + r.name);
        ASSERT_TRUE(r.mode < 0 ? qz2file::SaveText(path, Root(sink))
                               : writer.SaveBinary(path, Root(sink), r.mode, qzstring8u()));
        qzkitchen_sink back;
        qz2file reader;
        ASSERT_TRUE(reader.LoadFile(path, Root(back), qzstring8u()));
        EXPECT_EQ(ObjectChunk(back), reference);
    }
    // None of the four saves or loads logs an error.
    EXPECT_EQ(Log().find("ERROR"), std::string::npos);
}

// Every form tells which record its root is, as written, while the load
// itself still fills a root of another type by names; a plain file whose
// root and object chunks name different records names none.
TEST_F(PropertyFile, EveryFormNamesItsRootRecord)
{
    qzkitchen_sink sink;
    FillSink(sink);
    qzstring text;
    qz2file::WriteText(text, Root(sink));
    vecn<uint8_t> utf8;
    ASSERT_EQ(text.ToUtf8(utf8), 0);
    // The text form packed in mode 1, so the reader must find a root record inside compressed text
    // too.
    ASSERT_TRUE(qz2file::SaveCompressed(In("sink.text_lzham"), utf8, 1, qzstring8u()));
    for (int mode : {0, 1, 2}) {
        qz2file writer;
        ASSERT_TRUE(writer.SaveBinary(In("sink." + std::to_string(mode)), Root(sink), mode, qzstring8u()));
    }
    ASSERT_TRUE(qz2file::SaveText(In("sink.text"), Root(sink)));
    std::vector<uint8_t> mixed = FileBytes("sink.0");
    // Flipping bit 0 of the root's type id makes the root and object chunks name different
    // records.
    mixed[0] ^= 1;  // the root chunk's type id
    std::ofstream(dir_ + "/sink.mixed", std::ios::binary)
        .write(reinterpret_cast<const char*>(mixed.data()), static_cast<std::streamsize>(mixed.size()));
    const struct {
        const char* name;
        bool sink;
    } rows[] = {{"sink.text", true}, {"sink.text_lzham", true}, {"sink.0", true},
                {"sink.1", true},    {"sink.2", true},          {"sink.mixed", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pf_pair other;
        qz2file reader;
        // A pair is loaded first. The load succeeds through names, root_read is set, and
        // RootTypeIs answers for the record the file was written from, not for the target. For the
        // mixed file it matches neither.
        ASSERT_TRUE(reader.LoadFile(In(row.name), Root(other), qzstring8u()));
        EXPECT_TRUE(reader.root_read);
        EXPECT_EQ(reader.RootTypeIs(qzkitchen_sink::GetTypeDescriptor()), row.sink);
        EXPECT_FALSE(reader.RootTypeIs(pf_pair::GetTypeDescriptor()));
        qzkitchen_sink back;
        // The same reader then loads into a kitchen sink and must reproduce the written bytes, the
        // mixed file included.
        ASSERT_TRUE(reader.LoadFile(In(row.name), Root(back), qzstring8u()));
        EXPECT_EQ(ObjectChunk(back), ObjectChunk(sink));
    }
}

// A caller that takes one record type alone has a file of another record,
// or one whose root type field was damaged, refused in every form before
// anything is read into its root, with one line naming the file and the
// type it needs; its own files load as before.
TEST_F(PropertyFile, ARootOfAnotherTypeIsRefusedWhereOneTypeIsRequired)
{
    qzkitchen_sink sink;
    FillSink(sink);
    ASSERT_TRUE(qz2file::SaveText(In("sink.text"), Root(sink)));
    for (int mode : {0, 1, 2}) {
        qz2file writer;
        ASSERT_TRUE(writer.SaveBinary(In("sink." + std::to_string(mode)), Root(sink), mode, qzstring8u()));
    }
    // XORs the byte at `at` with 0x5a in a copy saved under a new name. Offset 39 is the last byte
    // of the object chunk's type id, which spans bytes 32 to 39.
    const auto damaged = [&](const std::string& from, const std::string& to, size_t at) {
        std::vector<uint8_t> bytes = FileBytes(from);
        bytes[at] ^= 0x5a;
        std::ofstream(dir_ + "/" + to, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    damaged("sink.0", "sink.root_type", 0);      // plain: the root chunk's type id
    damaged("sink.0", "sink.object_type", 39);   // plain: the object chunk's
    damaged("sink.1", "sink.1_type", 3);         // compressed: no longer read as such
    damaged("sink.text", "sink.text_type", 18);  // the root line's type name
    // A text file whose content has no root record at all.
    std::ofstream(dir_ + "/sink.no_root") << "<[file][][]\n>\n";
    const struct {
        const char* name;
        bool sink;  // holds a kitchen sink root
    } rows[] = {{"sink.text", true},    {"sink.0", true},          {"sink.1", true},
                {"sink.2", true},       {"sink.root_type", false}, {"sink.object_type", false},
                {"sink.1_type", false}, {"sink.text_type", false}, {"sink.no_root", false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Removing the log file makes Log() return only this row's lines.
        std::filesystem::remove(log_);
        qzkitchen_sink back;
        qz2file reader;
        // With root_type_required set, only the four intact files load. The rest fail with one
        // line naming the needed type and never reach property matching, so "property not found"
        // never appears.
        reader.root_type_required = true;
        EXPECT_EQ(reader.LoadFile(In(row.name), Root(back), qzstring8u()), row.sink);
        const std::string line =
            "error loading file '" + dir_ + "/" + row.name + "': its root record is not of type 'qzkitchen_sink'\n";
        EXPECT_EQ(Log().find(line) != std::string::npos, !row.sink) << Log();
        EXPECT_EQ(Log().find("property not found"), std::string::npos) << Log();
        qzkitchen_sink untouched;
        // A refused load leaves the target byte-equal to a default record.
        EXPECT_EQ(ObjectChunk(back), ObjectChunk(row.sink ? sink : untouched));

        pf_pair other;
        // A strict reader for pf_pair refuses every row, the intact sink files included, and
        // leaves a at 0.
        qz2file strict;
        strict.root_type_required = true;
        EXPECT_FALSE(strict.LoadFile(In(row.name), Root(other), qzstring8u()));
        EXPECT_EQ(other.a, 0u);
    }
}

// A compressed file around `block`, laid out as the writer lays it out,
// with the given "SizeUncompressed" and "ChecksumCompressed".
std::vector<uint8_t> CompressedFile(uint64_t declared, const std::vector<uint8_t>& block, uint32_t checksum)
{
    // Lays out the writer's form around any block: the payload follows its 32-byte header, padded
    // to 8, and the file size is 224 + padded. For example, a 10-byte block gives a padded 48 and
    // a total of 272. ChecksumUncompressed is 0 in every file built here.
    const size_t n = block.size();
    const size_t padded = (32 + n + 7) / 8 * 8;
    const size_t total = 224 + padded;
    const uint64_t id = 0xb7eb3cb7c724feb5ull;
    return Cat({Header(id, kRootHash, total, 32), Header(id, kObjectHash, total - 32, 32),
                Header(kUint64Id, qzstringhash("SizeUncompressed"), 40, 40), U64(declared),
                Header(kUint64Id, qzstringhash("SizeCompressed"), 40, 40), U64(n),
                Header(kUint32Id, qzstringhash("ChecksumUncompressed"), 36, 40), U32(0), Zeros(4),
                Header(kUint32Id, qzstringhash("ChecksumCompressed"), 36, 40), U32(checksum), Zeros(4),
                Header(kUint8Id, qzstringhash("Compressed"), 32 + n, padded), block, Zeros(padded - 32 - n)});
}

// The text form of a pair whose "a" is 12, as UTF-8.
vecn<uint8_t> PairText()
{
    pf_pair p;
    p.a = 12;
    qzstring text;
    qz2file::WriteText(text, Root(p));
    vecn<uint8_t> utf8;
    text.ToUtf8(utf8);
    return utf8;
}

TEST_F(PropertyFile, CompressedReaderUnpacksAReferenceStream)
{
    for (const std::string name : {"small_text", "bytes_256"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> stream, input;
        ASSERT_TRUE(qztest::ReadBytes(qztest::LzhamVectorPath(name + ".uber.d21.u20.lzham"), stream));
        ASSERT_TRUE(qztest::ReadBytes(qztest::LzhamVectorPath(name + (name == "small_text" ? ".txt" : ".bin")), input));
        // The engine's block header in front of the raw stream.
        const std::vector<uint8_t> block =
            Cat({U32(64), U32(qzcompress_header::kMagic), U64(input.size()), U64(64 + stream.size()), U64(0), U64(0),
                 U64(qzcompress_header::kCodecLzham), U32(21), U32(20), U32(0), U32(0), stream});
        // A wrong checksum does not matter without a key.
        const std::vector<uint8_t> file = CompressedFile(input.size(), block, 0xdeadbeef);
        // The header fields put in front of the stream add up to 64 bytes, and the first of them
        // is that 64.
        ASSERT_EQ(file.size(), 224 + (32 + block.size() + 7) / 8 * 8);
        qz2file reader;
        reader.bytes = ToVecn(file);
        qz2file_load_context context;
        pf_pair p;
        // The unpacked bytes are no chunk tree, so the load itself fails.
        EXPECT_FALSE(reader.LoadCompressed(qzpath("ref.bin"), Root(p), qzstring8u(), context));
        // LoadCompressed leaves the unpacked content in reader.bytes, so it equals the input even
        // though the parse that follows fails.
        EXPECT_EQ(ToVector(reader.bytes), input);
    }
}

// A compressed file of a few megabytes whose "SizeUncompressed" claims
// gigabytes for a tiny zlib stream padded to the block's length: the claim
// is held to the stream's own bytes (not the padded block's), so the load
// fails without making memory for it, even where memory is short.
TEST_F(PropertyFile, CompressedSizesAreHeldToTheStreamNotThePaddedBlock)
{
    const vecn<uint8_t> utf8 = PairText();
    vecn<uint8_t> stream;
    // A deflate stream of the pair's text is followed by 4 MiB of zeros, so SizeCompressed covers
    // the padding while the stream itself ends early.
    ASSERT_TRUE(qzcompress::Deflate(utf8.Data(), utf8.Count(), stream, 3));
    std::vector<uint8_t> block(stream.Data(), stream.Data() + stream.Count());
    block.resize(block.size() + (uint64_t(4) << 20), 0);
    // Only the exact size loads. 0xFFFFFFF0 is over the 2^31 cap, 2^31 - 16 is under it, and 2^32
    // + the real size matches the real size in its low 32 bits only.
    const struct {
        const char* name;
        uint64_t declared;
        bool loads;
    } rows[] = {
        {"0xFFFFFFF0, above the cap", 0xFFFFFFF0u, false},
        {"2^31 - 16, within what the padded block could hold", (uint64_t(1) << 31) - 16, false},
        {"2^32 + the real size: only the low bits would reach the decoder", (uint64_t(1) << 32) + utf8.Count(), false},
        {"the real size", utf8.Count(), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> bytes = CompressedFile(row.declared, block, 0);
        // Each case runs in a child given 256 MiB; the child exits with 7 only when the load
        // result matches the row, and EXPECT_EXIT checks for that code.
        EXPECT_EXIT(qztest::ExitWithLittleMemory(uint64_t(256) << 20,
                                                 [&] {
                                                     pf_pair back;
                                                     return Load(bytes, back) == row.loads ? 7 : 1;
                                                 }),
                    ::testing::ExitedWithCode(7), "");
    }
}

// A compressed file whose payload is gigabytes of zeros: no property file
// begins so, and the load says so from the payload's first bytes, without
// decoding the rest (so without memory for it, even where memory is short).
TEST_F(PropertyFile, PayloadThatBeginsNoFileIsRefusedFromItsFirstBytes)
{
    const uint64_t kZeros = uint64_t(256) << 20;
    // Zlib of 256 MiB of zeros and LZHAM of 64 MiB of zeros, both larger than the 48 MiB handed to
    // the child.
    const std::vector<uint8_t> zlib = qztest::ZerosAsZlib(kZeros);
    const std::vector<uint8_t> zeros(uint64_t(64) << 20, 0);
    vecn<uint8_t> lzham;
    ASSERT_TRUE(qzcompress::CompressLzham(zeros.data(), zeros.size(), lzham, 0));
    const struct {
        const char* name;
        std::vector<uint8_t> file;
    } rows[] = {
        {"zlib", CompressedFile(kZeros, zlib, 0)},
        {"lzham", CompressedFile(zeros.size(), ToVector(lzham), 0)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EXIT(qztest::ExitWithLittleMemory(uint64_t(48) << 20,
                                                 [&] {
                                                     ClearAllocationFailure();
                                                     pf_pair back;
                                                     // Counts only when the load fails and no allocation
                                                     // failure was recorded on the way.
                                                     return !Load(row.file, back) && !AllocationFailed() ? 7 : 1;
                                                 }),
                    ::testing::ExitedWithCode(7), "");
    }
    pf_pair back;
    // Repeated in this process so the log can be read: the refusal is the damaged-structure line,
    // and no line from the zlib decoder appears.
    EXPECT_FALSE(Load(rows[0].file, back));
    EXPECT_NE(Log().find("ERROR:  error loading file 'mem.bin': damaged chunk structure\n"), std::string::npos)
        << Log();
    EXPECT_EQ(Log().find("tinfl_decompress"), std::string::npos) << Log();
}

TEST_F(PropertyFile, CompressedTextPayloadAndWrongChecksumStillLoad)
{
    ASSERT_TRUE(qz2file::SaveCompressed(In("t.bin"), PairText(), 2, qzstring8u()));
    std::vector<uint8_t> f = FileBytes("t.bin");
    // 184 + 32 = 216 is the first value byte of ChecksumCompressed. This file has no key, and the
    // flipped checksum does not stop the load.
    f[184 + 32] ^= 0xff;  // ChecksumCompressed
    pf_pair back;
    ASSERT_TRUE(Load(f, back));
    EXPECT_EQ(back.a, 12u);
}

TEST_F(PropertyFile, EncipheredPayloadChecksIts)
{
    pf_pair p;
    p.b = 31;
    qz2file writer;
    const qzstring8u key("not a real key");
    // Saved in mode 1 with a key, which the reader must be given again.
    ASSERT_TRUE(writer.SaveBinary(In("k.bin"), Root(p), 1, key));
    pf_pair back;
    qz2file reader;
    ASSERT_TRUE(reader.LoadFile(In("k.bin"), Root(back), key));
    EXPECT_EQ(back.b, 31u);

    std::vector<uint8_t> f = FileBytes("k.bin");
    // The same checksum byte is flipped. With the key given, the load fails, and its line gives
    // sizes and says the checksums don't match.
    f[184 + 32] ^= 1;
    pf_pair other;
    EXPECT_FALSE(Load(f, other, key));
    EXPECT_NE(Log().find("ERROR:  error loading file 'mem.bin':  size("), std::string::npos);
    EXPECT_NE(Log().find(") -> checksums don't match\n"), std::string::npos);
}

TEST_F(PropertyFile, CompressionFailureIsLoggedAndWritesNothing)
{
    vecn<uint8_t> empty;
    // An empty payload makes compression fail, so no file is created, and the line gives the path
    // and a size of 0.
    EXPECT_FALSE(qz2file::SaveCompressed(In("none.bin"), empty, 2, qzstring8u()));
    EXPECT_FALSE(qzsysfile::Exists(In("none.bin")));
    EXPECT_NE(Log().find("ERROR:  failed to compress data for '"), std::string::npos);
    EXPECT_NE(Log().find("none.bin'.  size = 0\n"), std::string::npos);
    pf_pair p;
    qz2file writer;
    // An empty path makes SaveBinary fail too.
    EXPECT_FALSE(writer.SaveBinary(qzpath(), Root(p), 0, qzstring8u()));
}

TEST_F(PropertyFile, OversizedDeclaredPayloadIsRefusedBeforeAllocating)
{
    pf_pair p;
    qz2file writer;
    ASSERT_TRUE(writer.SaveBinary(In("big.bin"), Root(p), 2, qzstring8u()));
    std::vector<uint8_t> f = FileBytes("big.bin");
    // 2^31 is written into SizeUncompressed's value at 64 + 32; the load refuses it with the
    // damaged-structure line.
    const uint64_t huge = uint64_t(1) << 31;
    for (int i = 0; i < 8; ++i)
        f[64 + 32 + i] = uint8_t(huge >> (8 * i));
    pf_pair back;
    EXPECT_FALSE(Load(f, back));
    EXPECT_NE(Log().find("damaged chunk structure"), std::string::npos);
}

}  // namespace
