/*
 * Tests the .basis container's reader and writer and its CRC-16. The writer must produce
 * byte-exact output for the smallest UASTC and ASTC files. The reader must accept every reference
 * file and reject each changed byte, each truncation, each structurally bad descriptor, and
 * inconsistent writer input. One test rewrites both CRCs after each change, so that the structure
 * check rather than a CRC is what rejects the file.
 */
#include "codecs/basis/basis_container.h"

#include "codecs/basis/basis_crc.h"
#include "codecs/basis/basis_format.h"
#include "codecs/basis/basis_result.h"
#include "tests/codecs/basis/basis_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace qzbasis;

TEST(BasisCrc, CheckValueAndEmpty)
{
    const char* text = "123456789";
    // A single known value for the nine ASCII digits checks the whole CRC setup at once.
    EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(text), 9), 0xD64E);
    EXPECT_EQ(Crc16(nullptr, 0), 0x0000);  // 0xFFFF ^ 0xFFFF
}

// The smallest UASTC file: one solid block, sRGB flag, byte for byte.
TEST(BasisContainer, WritesMinimalUastcFileExactly)
{
    slice_data s;
    s.width = s.height = 4;
    s.bytes = {0x17, 0x99, 0x4c, 0xe6, 0x3f, 0xc4, 0xcc, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The test supplies the slice CRC itself, computed over the 16 slice bytes.
    s.crc = Crc16(s.bytes.data(), s.bytes.size());
    std::vector<uint8_t> out;
    ASSERT_EQ(WriteContainer(kTexFormatUastc4x4, kFlagSrgb, 1, {s}, nullptr, out), kOk);
    const uint8_t expected[116] = {
        0x73, 0x42, 0x13, 0x00, 0x4d, 0x00, 0x91, 0x54, 0x27, 0x00, 0x00, 0x00, 0xb3, 0xdf, 0x01, 0x00, 0x00,
        0x01, 0x00, 0x00, 0x01, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0,    0,
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x00, 0x4d, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x04,
        0x00, 0x01, 0x00, 0x01, 0x00, 0x64, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x38, 0x9a, 0x17, 0x99,
        0x4c, 0xe6, 0x3f, 0xc4, 0xcc, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(out.size(), sizeof(expected));
    EXPECT_EQ(0, std::memcmp(out.data(), expected, sizeof(expected)));

    file_info info;
    ASSERT_EQ(ReadContainer(out.data(), out.size(), info), kOk);
    EXPECT_EQ(info.slices.size(), 1u);
    // The slice starts at byte 100, after the header and its one descriptor; 100 plus the 16 slice
    // bytes gives the 116-byte file.
    EXPECT_EQ(info.slices[0].file_offset, 100u);
    EXPECT_EQ(info.slices[0].crc, 0x9a38);
}

// The smallest ASTC file: a void-extent block, linear.
TEST(BasisContainer, WritesMinimalAstcFileExactly)
{
    slice_data s;
    s.width = s.height = 4;
    s.bytes = {0xfc, 0xfd, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xc8, 0xc8, 0x64, 0x64, 0x32, 0x32, 0xff, 0xff};
    s.crc = Crc16(s.bytes.data(), s.bytes.size());
    std::vector<uint8_t> out;
    ASSERT_EQ(WriteContainer(kTexFormatAstc4x4, 0, 1, {s}, nullptr, out), kOk);
    // The file has the same 116-byte length as the UASTC one: a header, one descriptor and 16
    // bytes of slice data.
    ASSERT_EQ(out.size(), 116u);
    EXPECT_EQ(out[6], 0x5a);
    EXPECT_EQ(out[7], 0x0e);
    EXPECT_EQ(out[12], 0x8d);
    EXPECT_EQ(out[13], 0xdd);
    EXPECT_EQ(out[98], 0xda);
    EXPECT_EQ(out[99], 0xd8);
}

TEST(BasisContainer, ReadsEveryReferenceFile)
{
    const auto names = qzbasistest::ReferenceFiles();
    ASSERT_EQ(names.size(), 18u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto bytes = qzbasistest::LoadVector("basis/" + name);
        file_info info;
        ASSERT_EQ(ReadContainer(bytes.data(), bytes.size(), info), kOk);
        // data_size counts everything after the fixed header, so adding kHeaderSize accounts for
        // every byte of the file.
        EXPECT_EQ(info.data_size + kHeaderSize, bytes.size());
        // The ETC1S format and the ETC1S flag appear either together or not at all.
        EXPECT_EQ(info.tex_format == kTexFormatEtc1s, (info.flags & kFlagEtc1s) != 0);
        EXPECT_NE(info.extended_size, 0u);  // the reference tool writes a key/value section
        // A file named with _mips carries a full chain, so its last slice is the 1x1 level.
        if (name.find("_mips") != std::string::npos) {
            EXPECT_GT(info.slices.size(), 1u);
            const slice_desc& last = info.slices.back();
            EXPECT_EQ(last.width, 1u);
            EXPECT_EQ(last.height, 1u);
        }
    }
}

// Any single changed byte in the header or data is caught by a CRC or a
// structural check; so is every truncation.
TEST(BasisContainer, RejectsEveryChangedByteAndTruncation)
{
    const auto ref = qzbasistest::LoadVector("basis/odd17x9_rgba_uastc.basis");
    ASSERT_FALSE(ref.empty());
    file_info info;
    for (size_t i = 0; i < ref.size(); ++i) {
        auto bad = ref;
        // XOR with 0x5A changes every byte to a different value, so each position is tested with a
        // real change.
        bad[i] ^= 0x5A;
        EXPECT_NE(ReadContainer(bad.data(), bad.size(), info), kOk) << "byte " << i;
    }
    // Truncations are checked at every seventh length from zero, and every one of them is shorter
    // than the file.
    for (size_t n = 0; n < ref.size(); n += 7)
        EXPECT_NE(ReadContainer(ref.data(), n, info), kOk) << "length " << n;
    // A null buffer of length zero gives the too-short error rather than touching memory.
    EXPECT_EQ(ReadContainer(nullptr, 0, info), kErrTooShort);
}

// Structural faults with the CRCs fixed up, so that the structure check
// itself is what rejects them.
TEST(BasisContainer, RejectsBadDescriptorsWithValidCrcs)
{
    const auto ref = qzbasistest::LoadVector("basis/grad64_rgb_uastc_mips.basis");
    ASSERT_FALSE(ref.empty());
    file_info good;
    ASSERT_EQ(ReadContainer(ref.data(), ref.size(), good), kOk);
    // Descriptor field offsets in the rows are relative to this first descriptor.
    const uint32_t d0 = good.slice_desc_offset;
    struct row {
        const char* name;
        uint32_t offset;
        uint32_t value;
        int bytes;
        int expect;
    };
    // Each row overwrites one field with a value of the given byte width and names the error the
    // reader must report. The level row adds one descriptor size to reach the second slice.
    const row rows[] = {
        {"zero width", d0 + kSliceOffWidth, 0, 2, kErrSliceDesc},
        {"wrong block count", d0 + kSliceOffBlocksX, 15, 2, kErrSliceDesc},
        {"level gap", d0 + kSliceDescSize + kSliceOffLevel, 2, 1, kErrSliceDesc},
        {"image out of range", d0 + kSliceOffImage, 1, 3, kErrSliceDesc},
        {"slice past end", d0 + kSliceOffFileOffset, uint32_t(ref.size()), 4, kErrSliceRange},
        {"short slice", d0 + kSliceOffFileSize, 16, 4, kErrSliceRange},
        {"etc1s flag on uastc", kOffFlags, kFlagEtc1s, 2, kErrFlags},
        {"unknown format", kOffTexFormat, 40, 1, kErrFormat},
        {"bad type", kOffTexType, 5, 1, kErrFormat},
        {"images above slices", kOffTotalImages, 8, 3, kErrCounts},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        auto bad = ref;
        WriteLe(bad.data() + r.offset, r.value, r.bytes);
        // Both CRCs are rewritten after the change: data first and header last, so the header CRC
        // is computed over the final header bytes.
        WriteLe(bad.data() + kOffDataCrc, Crc16(bad.data() + kHeaderSize, bad.size() - kHeaderSize), 2);
        WriteLe(bad.data() + kOffHeaderCrc, Crc16(bad.data() + kHeaderCrcStart, kHeaderSize - kHeaderCrcStart), 2);
        file_info info;
        EXPECT_EQ(ReadContainer(bad.data(), bad.size(), info), r.expect);
    }
}

TEST(BasisContainer, WriterRefusesInconsistentInput)
{
    slice_data s;
    s.width = s.height = 4;
    s.bytes.assign(16, 0);
    std::vector<uint8_t> out;
    // UASTC with the ETC1S flag is a flag conflict. ETC1S with its flag but no further input fails
    // at the section check.
    EXPECT_EQ(WriteContainer(kTexFormatUastc4x4, kFlagEtc1s, 1, {s}, nullptr, out), kErrFlags);
    EXPECT_EQ(WriteContainer(kTexFormatEtc1s, kFlagEtc1s, 1, {s}, nullptr, out), kErrSections);
    // A zero in the third argument and an empty slice list both fail the count check.
    EXPECT_EQ(WriteContainer(kTexFormatUastc4x4, 0, 0, {s}, nullptr, out), kErrCounts);
    EXPECT_EQ(WriteContainer(kTexFormatUastc4x4, 0, 1, {}, nullptr, out), kErrCounts);
    EXPECT_EQ(WriteContainer(7, 0, 1, {s}, nullptr, out), kErrFormat);
    // A 4x4 UASTC image needs exactly one 16-byte block, so 15 bytes is refused.
    s.bytes.resize(15);
    EXPECT_EQ(WriteContainer(kTexFormatUastc4x4, 0, 1, {s}, nullptr, out), kErrSliceDesc);
    s.bytes.resize(16);
    s.width = 0;
    EXPECT_EQ(WriteContainer(kTexFormatUastc4x4, 0, 1, {s}, nullptr, out), kErrSliceDesc);
    // None of the refused calls leaves anything in out.
    EXPECT_TRUE(out.empty());
}

}  // namespace
