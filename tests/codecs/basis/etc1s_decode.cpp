/*
 * Checks the ETC1S reader against the reference .basis files and their decoded RGBA levels, then
 * damages one file byte by byte. Each check reads the container info first, then the codebooks or
 * whole levels from it.
 */
#include "codecs/basis/etc1s_decode.h"

#include "codecs/basis/basis_crc.h"
#include "codecs/basis/basis_format.h"
#include "codecs/basis/basis_result.h"
#include "tests/codecs/basis/basis_test_util.h"

#include <gtest/gtest.h>

namespace {

using namespace qzbasis;

// The ETC1S reader reproduces the reference transcoder's pixels exactly, and
// the ETC1 blocks it derives match the reference writer's slice CRCs.
TEST(Etc1sDecode, ReproducesReferencePixelsAndSliceCrcs)
{
    int files = 0;
    for (const std::string& name : qzbasistest::ReferenceFiles()) {
        if (name.find("_etc1s") == std::string::npos)
            continue;
        SCOPED_TRACE(name);
        ++files;
        const auto bytes = qzbasistest::LoadVector("basis/" + name);
        file_info info;
        ASSERT_EQ(ReadContainer(bytes.data(), bytes.size(), info), kOk);
        etc1s_codebooks cb;
        ASSERT_EQ(ReadEtc1sCodebooks(bytes, info, cb), kOk);
        for (uint32_t i = 0; i < info.slices.size(); ++i) {
            const slice_desc& s = info.slices[i];
            std::vector<uint8_t> rgba;
            std::vector<std::pair<uint32_t, uint32_t>> blocks;
            ASSERT_EQ(DecodeEtc1sSlice(bytes, info, cb, i, rgba, &blocks), kOk);
            // Each (endpoint, selector) pair is rebuilt into an 8-byte ETC1 block; the CRC16 of
            // all blocks in slice order must equal the slice's stored CRC.
            std::vector<uint8_t> etc1(blocks.size() * 8);
            for (size_t b = 0; b < blocks.size(); ++b)
                MakeEtc1Block(cb.endpoints[blocks[b].first], cb.selectors[blocks[b].second], &etc1[b * 8]);
            EXPECT_EQ(Crc16(etc1.data(), etc1.size()), s.crc) << "slice " << i;
        }
        for (const slice_desc& s : info.slices) {
            // Alpha slices are skipped, so each level is compared once, through the whole-file
            // decode.
            if (s.flags & kSliceFlagHasAlpha)
                continue;
            std::vector<uint8_t> rgba;
            ASSERT_EQ(DecodeEtc1sFile(bytes, info, s.level_index, rgba), kOk);
            // Dropping the six characters of ".basis" leaves the stem used in the decoded file
            // names.
            const std::string stem = name.substr(0, name.size() - 6);
            const auto expected =
                qzbasistest::LoadVector("decoded/" + stem + "_i0_l" + std::to_string(s.level_index) + "_" +
                                        std::to_string(s.width) + "x" + std::to_string(s.height) + ".rgba");
            EXPECT_EQ(expected, rgba) << "level " << s.level_index;
        }
    }
    // Guards against a missing or emptied vector folder passing with no checks at all.
    EXPECT_EQ(files, 7);
}

// Damaged files never crash the reader: each byte of the sections and
// slices changed in turn either decodes or reports an error.
TEST(Etc1sDecode, SurvivesDamagedSections)
{
    const auto ref = qzbasistest::LoadVector("basis/odd17x9_rgba_etc1s_mips.basis");
    ASSERT_FALSE(ref.empty());
    file_info info;
    ASSERT_EQ(ReadContainer(ref.data(), ref.size(), info), kOk);
    // info comes from the undamaged file, so only codebooks and slice data are damaged; XOR with
    // 0xA5 always changes the byte.
    for (size_t i = info.endpoint_cb_offset; i < ref.size(); ++i) {
        auto bad = ref;
        bad[i] ^= 0xA5;
        std::vector<uint8_t> rgba;
        // Results are ignored: each decode of levels 0 to 4 only has to return.
        for (uint32_t l = 0; l < 5; ++l)
            (void)DecodeEtc1sFile(bad, info, l, rgba);
    }
}

}  // namespace
