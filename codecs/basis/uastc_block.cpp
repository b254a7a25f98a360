/*
 * Converts UASTC blocks between their logical form and the packed 16-byte form, and decodes the
 * logical form to pixels. Partition patterns are parsed at compile time into a subset per pixel
 * plus the anchor pixel of each subset, and packing, unpacking, anchor normalising and decoding
 * all look them up through UastcSubsets and UastcAnchors. PackUastcBlock and UnpackUastcBlock walk
 * the same field order, so a change to one must be mirrored in the other. Packing expects anchors
 * already normalised, since each anchor weight is stored with one bit fewer.
 */
#include "codecs/basis/uastc_block.h"

#include "codecs/basis/basis_bits.h"
#include "codecs/basis/uastc_tables.h"

#include <algorithm>

namespace qzbasis {
namespace {

// Per pattern, the subset (0..2) of each of the 16 pixels and the first pixel of each subset. The
// single-subset entries stay zero from value-initialisation, so every pixel is in subset 0 and
// pixel 0 is its anchor.
struct pattern_set {
    uint8_t part2[kUastcPart2Count][16];
    uint8_t part3[kUastcPart3Count][16];
    uint8_t part2m7[kUastcPart2m7Count][16];
    uint8_t anchor2[kUastcPart2Count][3];
    uint8_t anchor3[kUastcPart3Count][3];
    uint8_t anchor2m7[kUastcPart2m7Count][3];
    uint8_t single[16];
    uint8_t single_anchor[3];
};

// Reads one 16-character pattern of digits. The anchor of a subset is the first pixel in scan
// order that belongs to it: a pattern starting "0011" gives anchor 0 to subset 0 and anchor 2 to
// subset 1.
constexpr void Parse(const char* s, uint8_t* subsets, uint8_t* anchors)
{
    bool seen[3] = {false, false, false};
    for (int i = 0; i < 16; ++i) {
        const int k = s[i] - '0';
        subsets[i] = static_cast<uint8_t>(k);
        if (!seen[k]) {
            seen[k] = true;
            anchors[k] = static_cast<uint8_t>(i);
        }
    }
}

constexpr pattern_set MakePatterns()
{
    pattern_set p{};
    for (uint32_t i = 0; i < kUastcPart2Count; ++i)
        Parse(kUastcPart2[i], p.part2[i], p.anchor2[i]);
    for (uint32_t i = 0; i < kUastcPart3Count; ++i)
        Parse(kUastcPart3[i], p.part3[i], p.anchor3[i]);
    for (uint32_t i = 0; i < kUastcPart2m7Count; ++i)
        Parse(kUastcPart2m7[i], p.part2m7[i], p.anchor2m7[i]);
    return p;
}

constexpr pattern_set kPatterns = MakePatterns();

// Bit widths of a group of 1..5 trits or 1..3 quints.
constexpr int kTritGroupBits[6] = {0, 2, 4, 5, 7, 8};
// Each width is the fewest bits that hold 3^n or 5^n values: five trits have 243 combinations and
// take 8 bits, and three quints have 125 and take 7.
constexpr int kQuintGroupBits[4] = {0, 3, 5, 7};

}  // namespace

const uint8_t* UastcSubsets(int mode, int partition)
{
    const uastc_mode_info& mi = kUastcModes[mode];
    if (mi.subsets == 2)
        return mode == 7 ? kPatterns.part2m7[partition] : kPatterns.part2[partition];
    if (mi.subsets == 3)
        return kPatterns.part3[partition];
    return kPatterns.single;
}

const uint8_t* UastcAnchors(int mode, int partition)
{
    const uastc_mode_info& mi = kUastcModes[mode];
    if (mi.subsets == 2)
        return mode == 7 ? kPatterns.anchor2m7[partition] : kPatterns.anchor2[partition];
    if (mi.subsets == 3)
        return kPatterns.anchor3[partition];
    return kPatterns.single_anchor;
}

int UastcPartitionCount(int mode)
{
    const uastc_mode_info& mi = kUastcModes[mode];
    if (mi.subsets == 2)
        return mode == 7 ? int(kUastcPart2m7Count) : int(kUastcPart2Count);
    if (mi.subsets == 3)
        return int(kUastcPart3Count);
    return 1;
}

// Optional fields are written only when the mode's flags call for them, in the same order
// UnpackUastcBlock reads them.
void PackUastcBlock(const uastc_block& b, uint8_t* out)
{
    const uastc_mode_info& mi = kUastcModes[b.mode];
    bitwriter bw;
    bw.Put(mi.code, mi.code_len);
    if (b.mode == kUastcSolidMode) {
        for (int c = 0; c < 4; ++c)
            bw.Put(b.solid[c], 8);
        bw.Put(b.solid_diff, 1);
        bw.Put(b.solid_inten, 3);
        bw.Put(b.solid_sel, 2);
        for (int c = 0; c < 3; ++c)
            bw.Put(b.solid_etc1[c], 5);
    } else {
        bw.Put(b.bc1_h0, 1);
        if (mi.has_h1)
            bw.Put(b.bc1_h1, 1);
        bw.Put(b.etc1_flip, 1);
        bw.Put(b.etc1_diff, 1);
        bw.Put(b.etc1_inten0, 3);
        bw.Put(b.etc1_inten1, 3);
        if (mi.has_bias)
            bw.Put(b.etc1_bias, 5);
        if (mi.has_etc2)
            bw.Put(b.etc2_hint, 8);
        if (mi.part_bits)
            bw.Put(b.partition, mi.part_bits);
        if (mi.has_compsel)
            bw.Put(b.compsel, 2);
        const int nvals = mi.channels * 2 * mi.subsets;
        const uastc_range_info ri = UastcRange(mi.range);
        if (ri.digit != 1) {
            // All high digits first, packed as base-3/base-5 numbers.
            const int group = ri.digit == 3 ? 5 : 3;
            // The first value of a group becomes the least significant digit: trits d0..d4 give g
            // = d0 + 3*d1 + 9*d2 + 27*d3 + 81*d4, which is at most 242 and fits in 8 bits. A
            // shorter last group uses the width for its own count.
            for (int first = 0; first < nvals; first += group) {
                const int n = std::min(group, nvals - first);
                uint32_t g = 0;
                for (int k = n - 1; k >= 0; --k)
                    g = g * ri.digit + (b.endpoints[first + k] >> ri.low_bits);
                bw.Put(g, ri.digit == 3 ? kTritGroupBits[n] : kQuintGroupBits[n]);
            }
        }
        // The low bits of every value follow all the groups. For binary ranges (digit 1) these
        // bits are the whole value.
        for (int i = 0; i < nvals; ++i)
            bw.Put(b.endpoints[i] & ((1u << ri.low_bits) - 1), ri.low_bits);
        const uint8_t* subsets = UastcSubsets(b.mode, b.partition);
        const uint8_t* anchors = UastcAnchors(b.mode, b.partition);
        // Weights are written pixel-major, then plane. Each subset's anchor pixel drops the top
        // weight bit, so its weight must be below half the range.
        for (int i = 0; i < 16; ++i)
            for (int p = 0; p < mi.planes; ++p)
                bw.Put(b.weights[i][p], mi.weight_bits - (anchors[subsets[i]] == i ? 1 : 0));
    }
    // The output is zero-padded when fewer than 128 bits were written, and nothing past the 16th
    // byte is copied.
    std::fill(out, out + 16, uint8_t(0));
    const auto& bytes = bw.Bytes();
    std::copy(bytes.begin(), bytes.begin() + std::min<size_t>(16, bytes.size()), out);
}

// Reflects each weight index j to maxw-j and swaps the low and high endpoints of the channels on
// that plane. Every pixel then sits at the mirrored position on the reversed pair, and the anchor
// drops below top. Solid blocks have no weights and are left as they are.
void NormaliseUastcAnchors(uastc_block& b)
{
    const uastc_mode_info& mi = kUastcModes[b.mode];
    if (b.mode == kUastcSolidMode)
        return;
    const uint8_t* subsets = UastcSubsets(b.mode, b.partition);
    const uint8_t* anchors = UastcAnchors(b.mode, b.partition);
    // With 3 weight bits, top is 4 and maxw is 7. An anchor weight of 5 triggers a flip and
    // becomes 2, which fits in the 2 bits that packing gives it.
    const int top = 1 << (mi.weight_bits - 1);
    const int maxw = (1 << mi.weight_bits) - 1;
    // Channel of the endpoint array driven by plane 1 (-1: none).
    int plane1 = -1;
    // This indexes the endpoint array, not the output pixel. For mode 17 it is slot 1, while
    // DecodeUastcLogical names the same plane's channel as output 3.
    if (mi.planes == 2)
        plane1 = b.mode == 17 ? 1 : b.compsel;
    for (int s = 0; s < mi.subsets; ++s)
        for (int p = 0; p < mi.planes; ++p) {
            if (b.weights[anchors[s]][p] < top)
                continue;
            for (int i = 0; i < 16; ++i)
                if (subsets[i] == s)
                    b.weights[i][p] = static_cast<uint8_t>(maxw - b.weights[i][p]);
            for (int c = 0; c < mi.channels; ++c) {
                // With two planes, channel c belongs to plane 1 exactly when it is the plane-1
                // channel. Each channel's pair is therefore swapped by one plane only.
                const bool driven = mi.planes == 1 || ((c == plane1) == (p == 1));
                if (driven)
                    std::swap(b.endpoints[(s * mi.channels + c) * 2], b.endpoints[(s * mi.channels + c) * 2 + 1]);
            }
        }
}

void DecodeUastcLogical(const uastc_block& b, uint8_t* rgba)
{
    if (b.mode == kUastcSolidMode) {
        for (int i = 0; i < 16; ++i)
            std::copy(b.solid, b.solid + 4, rgba + i * 4);
        return;
    }
    const uastc_mode_info& mi = kUastcModes[b.mode];
    const uint8_t* subsets = UastcSubsets(b.mode, b.partition);
    const uint8_t* wt = UastcWeightTable(mi.weight_bits);
    int plane1 = -1;  // output channel using plane 1
    if (mi.planes == 2)
        plane1 = b.mode == 17 ? 3 : b.compsel;
    for (int i = 0; i < 16; ++i) {
        const uint8_t* e = b.endpoints + subsets[i] * mi.channels * 2;
        for (int c = 0; c < 4; ++c) {
            // Channels the mode does not code decode to 255, because lo and hi stay 255. Alpha
            // under an RGB-only mode is one example.
            int lo = 255, hi = 255;
            if (mi.channels == kUastcLa) {
                // Luminance/alpha layouts send endpoint channel 0 to red, green and blue, and
                // channel 1 to alpha.
                const int k = c < 3 ? 0 : 1;
                lo = UastcUnquant(mi.range, e[k * 2]);
                hi = UastcUnquant(mi.range, e[k * 2 + 1]);
            } else if (c < mi.channels) {
                lo = UastcUnquant(mi.range, e[c * 2]);
                hi = UastcUnquant(mi.range, e[c * 2 + 1]);
            }
            const int w = wt[b.weights[i][(c == plane1) ? 1 : 0]];
            // Endpoints are widened to 16 bits by *257, blended with a weight of 0..64, rounded,
            // and cut back to 8 bits. With lo 0, hi 255 and w 32: 65535*32+32 = 2097152, >>6 =
            // 32768, >>8 = 128.
            rgba[i * 4 + c] = static_cast<uint8_t>(((lo * 257 * (64 - w) + hi * 257 * w + 32) >> 6) >> 8);
        }
    }
}

bool UnpackUastcBlock(const uint8_t* in, uastc_block& b)
{
    b = uastc_block{};
    if ((in[0] & 0x7F) == kUastcReservedCode)
        return false;
    int mode = -1;
    // The mode is the first table entry whose code equals the low code_len bits of the first byte.
    // Table order therefore decides between codes that share low bits.
    for (uint32_t m = 0; m < kUastcModeCount && mode < 0; ++m)
        if ((in[0] & ((1u << kUastcModes[m].code_len) - 1)) == kUastcModes[m].code)
            mode = static_cast<int>(m);
    if (mode < 0)
        return false;
    const uastc_mode_info& mi = kUastcModes[mode];
    b.mode = static_cast<uint8_t>(mode);
    bitreader br(in, 16);
    br.Get(mi.code_len);
    if (mode == int(kUastcSolidMode)) {
        for (int c = 0; c < 4; ++c)
            b.solid[c] = static_cast<uint8_t>(br.Get(8));
        b.solid_diff = static_cast<uint8_t>(br.Get(1));
        b.solid_inten = static_cast<uint8_t>(br.Get(3));
        b.solid_sel = static_cast<uint8_t>(br.Get(2));
        for (int c = 0; c < 3; ++c)
            b.solid_etc1[c] = static_cast<uint8_t>(br.Get(5));
        return true;
    }
    b.bc1_h0 = static_cast<uint8_t>(br.Get(1));
    b.bc1_h1 = mi.has_h1 ? static_cast<uint8_t>(br.Get(1)) : 0;
    b.etc1_flip = static_cast<uint8_t>(br.Get(1));
    b.etc1_diff = static_cast<uint8_t>(br.Get(1));
    b.etc1_inten0 = static_cast<uint8_t>(br.Get(3));
    b.etc1_inten1 = static_cast<uint8_t>(br.Get(3));
    b.etc1_bias = mi.has_bias ? static_cast<uint8_t>(br.Get(5)) : uint8_t(kUastcNoBias);
    b.etc2_hint = mi.has_etc2 ? static_cast<uint8_t>(br.Get(8)) : uint8_t(0x1D);
    b.partition = mi.part_bits ? static_cast<uint8_t>(br.Get(mi.part_bits)) : 0;
    // Rejects partition numbers that the field width can express but the mode's table does not
    // hold.
    if (b.partition >= UastcPartitionCount(mode))
        return false;
    b.compsel = mi.has_compsel ? static_cast<uint8_t>(br.Get(2)) : 0;
    const int nvals = mi.channels * 2 * mi.subsets;
    const uastc_range_info ri = UastcRange(mi.range);
    uint8_t digits[18] = {};
    if (ri.digit != 1) {
        const int group = ri.digit == 3 ? 5 : 3;
        for (int first = 0; first < nvals; first += group) {
            const int n = std::min(group, nvals - first);
            uint32_t g = br.Get(ri.digit == 3 ? kTritGroupBits[n] : kQuintGroupBits[n]);
            // A group of n digits must be below digit^n. Five trits read as 8 bits may come out as
            // high as 255, but values 243..255 name no digits and are refused.
            uint32_t limit = 1;
            for (int k = 0; k < n; ++k)
                limit *= ri.digit;
            if (g >= limit)
                return false;
            for (int k = 0; k < n; ++k) {
                digits[first + k] = static_cast<uint8_t>(g % ri.digit);
                g /= ri.digit;
            }
        }
    }
    // For ranges without trits or quints the digits stay zero, so each value is just its low bits.
    for (int i = 0; i < nvals; ++i)
        b.endpoints[i] = static_cast<uint8_t>((digits[i] << ri.low_bits) | br.Get(ri.low_bits));
    const uint8_t* subsets = UastcSubsets(mode, b.partition);
    const uint8_t* anchors = UastcAnchors(mode, b.partition);
    for (int i = 0; i < 16; ++i)
        for (int p = 0; p < mi.planes; ++p)
            b.weights[i][p] = static_cast<uint8_t>(br.Get(mi.weight_bits - (anchors[subsets[i]] == i ? 1 : 0)));
    return true;
}

bool DecodeUastcBlockBytes(const uint8_t* in, uint8_t* rgba)
{
    uastc_block b;
    if (!UnpackUastcBlock(in, b))
        return false;
    DecodeUastcLogical(b, rgba);
    return true;
}

}  // namespace qzbasis
