// Each mode family's packed block, decoded by the independent test decoder,
// must give exactly the error the encoder computed for it: this pins every
// bit layout (including T/H/planar overflow bits and the H colour order)
// and the encoder's error arithmetic, clamping included.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "codecs/etc2/etc2_block.h"
#include "tests/codecs/etc2/etc2_test_decoder.h"

namespace {

using etc2test::Mode;

// Decoded error of an 8-byte colour word against the block, weighted.
int64_t DecodedError(const qzetc2::ColourBlock& block, uint64_t bits)
{
    uint8_t bytes[8], rgb[48];
    for (int k = 0; k < 8; ++k)
        bytes[k] = uint8_t(bits >> (56 - 8 * k));
    etc2test::DecodeColour(bytes, rgb);
    int64_t total = 0;
    for (int i = 0; i < 16; ++i) {
        const int x = i >> 2, y = i & 3;
        const uint8_t* p = rgb + (y * 4 + x) * 3;
        const int dr = block.r[i] - p[0], dg = block.g[i] - p[1], db = block.b[i] - p[2];
        total += int64_t(dr * dr + dg * dg + db * db) * block.w[i];
    }
    return total;
}

// Blocks of many kinds: flat, two colours, ramps, noise, saturated, with
// and without weights (including zero weights, as past the level's edge).
std::vector<qzetc2::ColourBlock> MakeBlocks()
{
    std::mt19937 rng(99);
    std::vector<qzetc2::ColourBlock> blocks;
    for (int n = 0; n < 400; ++n) {
        qzetc2::ColourBlock b{};
        b.search = n % 3;
        b.weighted = (n % 4) >= 2;
        const int kind = n % 5;
        int c[2][3];
        for (auto& col : c) {
            for (int& v : col)
                v = rng() % 4 == 0 ? (rng() & 1) * 255 : int(rng() % 256);
        }
        for (int i = 0; i < 16; ++i) {
            const int x = i >> 2, y = i & 3;
            int v[3];
            for (int k = 0; k < 3; ++k) {
                switch (kind) {
                    case 0:
                        v[k] = c[0][k];
                        break;
                    case 1:
                        v[k] = (x + y < 3 + int(rng() % 2)) ? c[0][k] : c[1][k];
                        break;
                    case 2:
                        v[k] = c[0][k] + (c[1][k] - c[0][k]) * (x + 2 * y) / 9;
                        break;
                    case 3:
                        v[k] = int(rng() % 256);
                        break;
                    default:
                        v[k] = std::clamp(c[i & 1][k] + int(rng() % 21) - 10, 0, 255);
                        break;
                }
            }
            b.r[i] = v[0];
            b.g[i] = v[1];
            b.b[i] = v[2];
            b.w[i] = b.weighted ? int(rng() % 5 == 0 ? 0 : 1 + rng() % 254) : 1;
        }
        if (b.weighted)
            b.w[n % 16] = 7;  // at least one texel counts
        blocks.push_back(b);
    }
    return blocks;
}

TEST(Etc2Colour, EveryFamilyDecodesToItsComputedError)
{
    struct Family {
        const char* name;
        void (*run)(const qzetc2::ColourBlock&, qzetc2::Candidate*);
        Mode a, b;
    };
    const Family families[] = {
        {"individual/differential", qzetc2::TryIndividualDifferential, Mode::kIndividual, Mode::kDifferential},
        {"planar", qzetc2::TryPlanar, Mode::kPlanar, Mode::kPlanar},
        {"T/H", [](const qzetc2::ColourBlock& b, qzetc2::Candidate* c) { qzetc2::TryTAndH(b, false, c); }, Mode::kT,
         Mode::kH},
        {"T/H wide", [](const qzetc2::ColourBlock& b, qzetc2::Candidate* c) { qzetc2::TryTAndH(b, true, c); }, Mode::kT,
         Mode::kH},
    };
    int seen[5] = {};
    for (const qzetc2::ColourBlock& block : MakeBlocks()) {
        for (const Family& f : families) {
            qzetc2::Candidate c{0, std::numeric_limits<int64_t>::max()};
            f.run(block, &c);
            ASSERT_NE(c.error, std::numeric_limits<int64_t>::max()) << f.name;
            const Mode mode = etc2test::ModeOf(c.bits);
            ++seen[int(mode)];
            EXPECT_TRUE(mode == f.a || mode == f.b) << f.name;
            EXPECT_EQ(DecodedError(block, c.bits), c.error) << f.name;
        }
        const qzetc2::Candidate best = qzetc2::EncodeColourBlock(block);
        EXPECT_EQ(DecodedError(block, best.bits), best.error);
    }
    for (int mode = 0; mode < 5; ++mode)
        EXPECT_GT(seen[mode], 0) << mode;
}

// A flat block takes its own short path; it must do at least as well as
// every general family would, and reach 0 and 255 exactly.
TEST(Etc2Colour, FlatBlocks)
{
    for (int r = 0; r < 256; r += 23) {
        for (int g = 5; g < 256; g += 25) {
            for (int b = 255; b >= 0; b -= 51) {
                qzetc2::ColourBlock block{};
                block.search = 1;
                for (int i = 0; i < 16; ++i) {
                    block.r[i] = r;
                    block.g[i] = g;
                    block.b[i] = b;
                    block.w[i] = 1;
                }
                const qzetc2::Candidate flat = qzetc2::EncodeColourBlock(block);
                EXPECT_EQ(DecodedError(block, flat.bits), flat.error);
                EXPECT_LE(flat.error, 16 * 3 * 4) << r << " " << g << " " << b;
                qzetc2::Candidate general{0, std::numeric_limits<int64_t>::max()};
                qzetc2::TryIndividualDifferential(block, &general);
                qzetc2::TryPlanar(block, &general);
                qzetc2::TryTAndH(block, true, &general);
                EXPECT_LE(flat.error, general.error) << r << " " << g << " " << b;
            }
        }
    }
    for (const int v : {0, 255}) {
        qzetc2::ColourBlock block{};
        for (int i = 0; i < 16; ++i) {
            block.r[i] = v;
            block.g[i] = 255 - v;
            block.b[i] = v;
            block.w[i] = 1;
        }
        EXPECT_EQ(qzetc2::EncodeColourBlock(block).error, 0) << v;
    }
}

TEST(Etc2Alpha, BlocksDecodeNearTheSource)
{
    std::mt19937 rng(3);
    for (int n = 0; n < 200; ++n) {
        uint8_t alpha[16];
        const int lo = int(rng() % 256), span = int(rng() % (n % 2 ? 256 : 24));
        for (uint8_t& a : alpha)
            a = uint8_t(std::min(255, lo + int(rng() % (span + 1))));
        if (n % 7 == 0)
            alpha[n % 16] = 0;
        const uint64_t v = qzetc2::EncodeAlphaBlock(alpha);
        EXPECT_NE((v >> 52) & 15, 0u) << "multiplier 0 written";
        uint8_t bytes[8], out[16];
        for (int k = 0; k < 8; ++k)
            bytes[k] = uint8_t(v >> (56 - 8 * k));
        etc2test::DecodeAlpha(bytes, out);
        int worst = 0;
        for (int i = 0; i < 16; ++i)
            worst = std::max(worst, std::abs(int(alpha[i]) - out[(i & 3) * 4 + (i >> 2)]));
        // Eight levels over the block's range: never worse than a sixth of it
        // plus the table's coarsest step.
        EXPECT_LE(worst, (span + 1) / 6 + 8) << n;
        if (span == 0 && n % 7 != 0) {
            EXPECT_EQ(worst, 0);
        }
    }
}

}  // namespace
