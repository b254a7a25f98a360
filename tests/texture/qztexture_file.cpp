// ".ttx" files: the exact bytes of a small texture, reading them back
// through the registry (names to codes, "type_rgb" widening), both saved
// forms round-tripping, and the lookups that share one read.
#include "texture/qztexture_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/qzsysfile.h"
#include "tests/support/runtime_logfile.h"

namespace {

using bytes = std::vector<uint8_t>;

// Hashes a name for a chunk header with 64-bit FNV-1a: xor in each byte, then multiply. One extra
// zero byte stands for the terminating NUL, so "a" hashes two bytes and "" hashes one.
uint64_t Fnv(const std::string& name)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i <= name.size(); ++i) {  // the terminating NUL counts
        h ^= i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
        h *= 0x100000001b3ull;
    }
    return h;
}

// Appends v little-endian, low byte first, so the bytes are the same whatever the host's byte
// order.
void Put64(bytes& b, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Appends zeros until the bytes written since from fill whole eight-byte units. Alignment is
// counted from the chunk's own start, not from the start of the buffer.
void Pad8(bytes& b, size_t from)
{
    while ((b.size() - from) % 8 != 0)
        b.push_back(0);
}

// Header words written into the file exactly as they stand. kInt32Id tags the width, height, depth
// and nummipmap chunks, and kUint8Id tags the data chunk.
constexpr uint64_t kRootHash = 0xec5f6d20cb86e3c3ull;
constexpr uint64_t kObjectHash = 0x26d45b846b0825ceull;
constexpr uint64_t kInt32Id = 0xc34634723ed123a2ull;
constexpr uint64_t kUint8Id = 0x020202020256769eull;

// A value chunk is a 32-byte header (type id, name hash, exact size, padded size), then the value,
// then zero padding. For a 4-byte Int32 the exact size is 36, the padded size 40, and four zeros
// follow.
void ValueChunk(bytes& b, uint64_t type_id, const std::string& name, const bytes& value)
{
    const size_t start = b.size();
    Put64(b, type_id);
    Put64(b, Fnv(name));
    Put64(b, 32 + value.size());
    // Rounds 32 + size up to a multiple of eight, so 36 becomes 40 and 40 stays 40. This must
    // equal what Pad8 adds below, or the header would disagree with the bytes.
    Put64(b, (32 + value.size() + 7) / 8 * 8);
    b.insert(b.end(), value.begin(), value.end());
    Pad8(b, start);
}

// Writes an eight-byte length, then the characters, zero-padded from just after the length.
// "target_2d" gives 8 + 9 = 17 bytes, padded to 24.
bytes String8u(const std::string& s)
{
    bytes v;
    Put64(v, s.size());
    v.insert(v.end(), s.begin(), s.end());
    while ((v.size() - 8) % 8 != 0)
        v.push_back(0);
    return v;
}

// Goes through uint32_t so negative values give their two's-complement bytes, -1 becoming ff ff ff
// ff, low byte first.
bytes Int32(int32_t x)
{
    bytes v;
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * i)));
    return v;
}

// A plain binary ".ttx" file, laid out chunk by chunk.
bytes TtxFile(const std::string& type, const std::string& target, int32_t width, int32_t height, int32_t depth,
              int32_t levels, const bytes& data)
{
    // The same type id heads both the root header and the object header.
    const uint64_t id = Fnv("qztexturevalue");
    bytes b;
    Put64(b, id);
    Put64(b, kRootHash);
    // Size placeholder at offset 16, patched with the file's total size once every chunk is
    // written.
    Put64(b, 0);
    Put64(b, 32);
    Put64(b, id);
    Put64(b, kObjectHash);
    // Size placeholder at offset 48, patched with total - 32: the size from the object header to
    // the end.
    Put64(b, 0);
    Put64(b, 32);
    ValueChunk(b, Fnv("string8u"), "type", String8u(type));
    ValueChunk(b, Fnv("string8u"), "target", String8u(target));
    ValueChunk(b, kInt32Id, "width", Int32(width));
    ValueChunk(b, kInt32Id, "height", Int32(height));
    ValueChunk(b, kInt32Id, "depth", Int32(depth));
    ValueChunk(b, kInt32Id, "nummipmap", Int32(levels));
    ValueChunk(b, kUint8Id, "data", data);
    // For the golden texture: 64 header bytes + 64 type + 56 target + 4 × 40 integers + 40 data =
    // 384.
    const uint64_t total = b.size();
    // Overwrites the two zero placeholders in place, low byte first, now that the total is known.
    for (int i = 0; i < 8; ++i) {
        b[16 + i] = static_cast<uint8_t>(total >> (8 * i));
        b[48 + i] = static_cast<uint8_t>((total - 32) >> (8 * i));
    }
    return b;
}

// Each test gets its own temporary directory. Write stores bytes there and returns the path, Read
// returns a file's bytes, and Load reads through the texture registry.
class TextureFiles : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("texmodel_ttx"); }

    qzpath PathOf(const std::string& name) const { return qzpath((dir_ + "/" + name).c_str()); }

    qzpath Write(const std::string& name, const bytes& content)
    {
        vecn<uint8_t> data;
        data.Append(content.data(), content.size());
        EXPECT_TRUE(qzsysfile::WriteFile(PathOf(name), data));
        return PathOf(name);
    }

    bytes Read(const qzpath& path)
    {
        vecn<uint8_t> data;
        qzsysfile::ReadFile(path, data);
        return bytes(data.Data(), data.Data() + data.Count());
    }

    // Starts from the resave options and changes only force_new. As OnePathIsReadOnce shows,
    // force_new reads the file into a new registry entry even when the path is already registered.
    static qztexture Load(const qzpath& path, bool force_new = false)
    {
        qztexture_load_options options = qztexture_load_options::ForResave();
        options.force_new = force_new;
        return LoadTexture(path, options);
    }

    std::string dir_;
};

// Eight bytes, the size of one DXT1 block, which is all a 4x4 DXT1 texture holds. The tests treat
// them as opaque.
const bytes kBlock = {0x00, 0xf8, 0x1f, 0x00, 0x1b, 0xe4, 0x00, 0xff};

TEST_F(TextureFiles, SavedBinaryFileHasTheGoldenBytes)
{
    vecn<uint8_t> pixels;
    pixels.Append(kBlock.data(), kBlock.size());
    qztexture t = CreateTexture(qzstring("golden"), type_rgb_s3tc_dxt1, 4, 4, &pixels, true, 1, 1, 16.0f);
    const qzpath path = PathOf("golden.ttx");
    // Mode 0 writes the plain binary form that TtxFile lays out, so the file must match it byte
    // for byte.
    ASSERT_TRUE(SaveTexture(t, path, 0));
    const bytes golden = TtxFile("type_rgb_s3tc_dxt1", "target_2d", 4, 4, 1, 1, kBlock);
    ASSERT_EQ(golden.size(), 384u);
    EXPECT_EQ(Read(path), golden);

    // And it reads back into the same value.
    qztexture back = Load(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type, type_rgb_s3tc_dxt1);
    EXPECT_EQ(back->target, target_2d);
    EXPECT_EQ(back->width, 4);
    EXPECT_EQ(back->height, 4);
    EXPECT_EQ(back->depth, 1);
    EXPECT_EQ(back->nummipmap, 1);
    EXPECT_EQ(back->load_option, 1);
    // file_name is the path the texture was read from.
    EXPECT_EQ(back->file_name, path);
    EXPECT_EQ(bytes(back->data.Data(), back->data.Data() + back->data.Count()), kBlock);
}

TEST_F(TextureFiles, CompressedFormsRoundTrip)
{
    vecn<uint8_t> pixels;
    // 300 bytes of i * 7 cut to uint8_t, so the values wrap past 255 and the data is not one
    // repeated byte.
    for (int i = 0; i < 300; ++i)
        pixels.Push(static_cast<uint8_t>(i * 7));
    qztexture t = CreateTexture(qzstring("round"), type_rgba_etc2, 8, 8, &pixels, false, 1, 1, 16.0f);
    t->target = target_cubemap;
    // Called after the target changes and before saving; every mode must bring target_cubemap
    // back.
    t->UpdateTypeNames();
    for (uint8_t mode : {0, 1, 2}) {
        const qzpath path = PathOf("round" + std::to_string(mode) + ".ttx");
        ASSERT_TRUE(SaveTexture(t, path, mode)) << int(mode);
        // Only the two non-plain modes are checked against 384, the size of the golden plain file.
        if (mode != 0) {
            EXPECT_NE(Read(path).size(), 384u);
        }
        // Every mode must give back the same type, target, size, level count and all 300 bytes.
        qztexture back = Load(path);
        ASSERT_TRUE(back) << int(mode);
        EXPECT_EQ(back->type, type_rgba_etc2);
        EXPECT_EQ(back->target, target_cubemap);
        EXPECT_EQ(back->width, 8);
        EXPECT_EQ(back->nummipmap, 2);
        EXPECT_EQ(back->data.Count(), 300u);
        EXPECT_EQ(std::memcmp(back->data.Data(), pixels.Data(), 300), 0);
    }

    // Logs go to a fresh file so the save error can be searched for. The path is set back to
    // qz.log at the end so later tests write to the usual file.
    const std::string log = qztest::UseFreshLogFile("texmodel_save");
    // With nullptr pixels the texture has no memory block, so SaveTexture returns false, creates
    // no file and logs the path.
    qztexture empty = CreateTexture(qzstring("empty"), type_rgba, 1, 1, nullptr, true, 0, 0, 0.0f);
    EXPECT_FALSE(SaveTexture(empty, PathOf("empty.ttx"), 0));
    EXPECT_FALSE(qzsysfile::Exists(PathOf("empty.ttx")));
    EXPECT_NE(qztest::ReadText(log).find("(unable to save texture '" + dir_ + "/empty.ttx', no memory block exists)"),
              std::string::npos);
    LogSetFilePath("qz.log");
}

TEST_F(TextureFiles, NamesAreParsedOnRead)
{
    const std::string log = qztest::UseFreshLogFile("texmodel_parse");
    // Each row gives the names written into the file and the type, target and data expected back.
    struct row {
        const char* file;
        const char* type;
        const char* target;
        bytes data;
        int32_t want_type;
        int32_t want_target;
        bytes want_data;
    } rows[] = {
        {"rgb.ttx",
         "type_rgb",
         "target_2d",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         type_rgba,
         target_2d,
         {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}},
        {"etc.ttx", "type_rgba_etc2", "target_cube", {9}, type_rgba_etc2, target_2d, {9}},
        {"half.ttx", "type_r_16f", "target_1d", {5, 6}, type_rgba, target_1d, {5, 6}},
    };
    // "type_rgb" widens: the 2x2 texture's 12 bytes become 16, with 255 after each triple.
    // "target_cube" is not accepted and reads as target_2d. The unknown "type_r_16f" falls back to
    // type_rgba with its data unchanged.
    for (const row& r : rows) {
        qztexture t = Load(Write(r.file, TtxFile(r.type, r.target, 2, 2, 1, 1, r.data)));
        ASSERT_TRUE(t) << r.file;
        EXPECT_EQ(t->type, r.want_type) << r.file;
        EXPECT_EQ(t->target, r.want_target) << r.file;
        EXPECT_EQ(bytes(t->data.Data(), t->data.Data() + t->data.Count()), r.want_data) << r.file;
    }
    // Only the unknown type name is logged; the widened and known names stay out of the log.
    const std::string text = qztest::ReadText(log);
    EXPECT_NE(text.find("(unknown typename 'type_r_16f' for texture '" + dir_ + "/half.ttx')"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("unknown typename 'type_rgb'"), std::string::npos);
    EXPECT_EQ(text.find("unknown typename 'type_rgba_etc2'"), std::string::npos);
    LogSetFilePath("qz.log");
}

TEST_F(TextureFiles, OnePathIsReadOnce)
{
    // A 1x1 type_rgba texture whose data is the four bytes 1, 2, 3, 4.
    const qzpath path = Write("Shared.ttx", TtxFile("type_rgba", "target_2d", 1, 1, 1, 1, {1, 2, 3, 4}));
    const uint64_t before = GetTextureRegistryCount();
    // Asking for the ".png" finds the ".ttx" beside it, and file_name records the ".ttx" path, not
    // the one requested.
    qztexture first = Load(PathOf("Shared.png"));  // resolves to the ".ttx"
    ASSERT_TRUE(first);
    EXPECT_EQ(first->file_name, path);

    // Changed on disk: a lookup still returns the texture already read.
    Write("Shared.ttx", TtxFile("type_rgba", "target_2d", 1, 1, 1, 1, {9, 9, 9, 9}));
    // The path is already registered, so the old bytes come back and the registry count rises by
    // one only.
    qztexture second = Load(path);
    EXPECT_EQ(second.Get(), first.Get());
    EXPECT_EQ(GetTextureRegistryCount(), before + 1);

    // force_new reads again into a second entry; lookups keep finding the
    // first.
    qztexture fresh = Load(path, true);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh.Get(), first.Get());
    EXPECT_EQ(fresh->data[0], 9);
    EXPECT_EQ(GetTextureRegistryCount(), before + 2);
    EXPECT_EQ(Load(path).Get(), first.Get());

    // second is the same entry as first, so releasing fresh and second removes only the force_new
    // entry, and first still holds it.
    fresh.Release();
    second.Release();
    EXPECT_EQ(GetTextureRegistryCount(), before + 1);
    first.Release();
    // An entry leaves the registry when its last handle is released.
    EXPECT_EQ(GetTextureRegistryCount(), before);
    qztexture again = Load(path);
    EXPECT_EQ(again->data[0], 9);  // gone from the registry, so read anew
}

TEST_F(TextureFiles, FailedLoadsLeaveNothingRegistered)
{
    const std::string log = qztest::UseFreshLogFile("texmodel_fail");
    // only.tga is 20 bytes of 1, reached through "only.png". flat.ttx has height 0, and junk.ttx
    // is 100 bytes of 0x5a with no valid header.
    Write("only.tga", bytes(20, 1));
    Write("flat.ttx", TtxFile("type_rgba", "target_2d", 4, 0, 1, 1, {1}));
    Write("junk.ttx", bytes(100, 0x5a));
    const uint64_t before = GetTextureRegistryCount();

    EXPECT_FALSE(Load(PathOf("only.png")));
    EXPECT_FALSE(Load(PathOf("flat.ttx")));
    EXPECT_FALSE(Load(PathOf("junk.ttx")));
    EXPECT_FALSE(Load(PathOf("none.png")));
    // With report_missing false a missing file is not logged. The default options used for "a.tx"
    // keep it out of the log too, as the checks below confirm.
    qztexture_load_options quiet;
    quiet.report_missing = false;
    EXPECT_FALSE(LoadTexture(qzpath("a.tx"), qztexture_load_options()));
    EXPECT_FALSE(LoadTexture(PathOf("quiet.png"), quiet));
    // No failed load, whatever its cause, leaves a registry entry behind.
    EXPECT_EQ(GetTextureRegistryCount(), before);

    const std::string text = qztest::ReadText(log);
    // flat.ttx logs two lines, one in parentheses and one with (-1). The none.png line is matched
    // with its newline so that no code follows the path.
    for (const std::string& line : {
             "failed to load texture '" + dir_ + "/only.tga' (-1)",
             "(failed to load texture '" + dir_ + "/flat.ttx')",
             "failed to load texture '" + dir_ + "/flat.ttx' (-1)",
             "(failed to load texture '" + dir_ + "/junk.ttx')",
             "failed to load texture '" + dir_ + "/none.png'\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
    EXPECT_EQ(text.find("a.tx"), std::string::npos);
    EXPECT_EQ(text.find("quiet"), std::string::npos);
    LogSetFilePath("qz.log");
}

}  // namespace
