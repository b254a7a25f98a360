/*
 * Checks the astcenc-backed test decoder against the reference transcoder's decoded images. Each
 * reference file with "_astc" in its name is read, and each of its slices is decoded to RGBA.
 * Every byte is then compared with the matching stored .rgba image, and a difference of at most
 * one is allowed.
 */
#include "tests/codecs/basis/astc_test_decoder.h"
#include "tests/codecs/basis/basis_test_util.h"

#include "codecs/basis/basis_format.h"
#include "codecs/basis/basis_result.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace qzbasis;

// astcenc's decoder agrees with the reference transcoder to within one step
// (they differ only in the last 16-to-8-bit conversion).
TEST(AstcTestDecoder, ReproducesReferencePixelsWithinOne)
{
    int files = 0;
    for (const std::string& name : qzbasistest::ReferenceFiles()) {
        if (name.find("_astc") == std::string::npos)
            continue;
        SCOPED_TRACE(name);
        ++files;
        const auto bytes = qzbasistest::LoadVector("basis/" + name);
        file_info info;
        ASSERT_EQ(ReadContainer(bytes.data(), bytes.size(), info), kOk);
        ASSERT_GE(info.tex_format, kTexFormatAstcFirst);
        for (const slice_desc& s : info.slices) {
            EXPECT_EQ(s.file_size, s.blocks_x * s.blocks_y * 16);
            std::vector<uint8_t> rgba;
            ASSERT_TRUE(qzbasistest::DecodeAstcSlice(bytes, info, s, rgba));
            // Drops the six characters of the ".basis" suffix, so the decoded image's name can be
            // built from the stem, image 0, the level and the level's size.
            const std::string stem = name.substr(0, name.size() - 6);
            const auto expected =
                qzbasistest::LoadVector("decoded/" + stem + "_i0_l" + std::to_string(s.level_index) + "_" +
                                        std::to_string(s.width) + "x" + std::to_string(s.height) + ".rgba");
            ASSERT_EQ(expected.size(), rgba.size());
            int worst = 0;
            for (size_t i = 0; i < rgba.size(); ++i)
                worst = std::max(worst, std::abs(int(rgba[i]) - int(expected[i])));
            EXPECT_LE(worst, 1) << "level " << s.level_index;
        }
    }
    // Exactly four reference files carry ASTC data. A smaller count would let the loop above pass
    // while checking too little.
    EXPECT_EQ(files, 4);
}

}  // namespace
