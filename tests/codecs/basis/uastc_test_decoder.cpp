/*
 * Decodes UASTC 4x4 blocks to RGBA for the tests without using the encoder's own unpacker.
 * DecodeUastcBlock finds the mode from the first byte and then reads the fields strictly in stream
 * order: hints, partition, component selector, endpoint digit groups, endpoint low bits and
 * weights. Along the way it fills a uastc_block_view that the tests inspect, and then it
 * interpolates the pixels. DecodeUastcSlice walks a slice's blocks in row order through
 * DecodeUastcBlock and writes each pixel that falls inside the slice.
 */
#include "tests/codecs/basis/uastc_test_decoder.h"

#include "codecs/basis/basis_bits.h"
#include "codecs/basis/uastc_tables.h"

namespace qzbasistest {

using namespace qzbasis;

bool DecodeUastcBlock(const uint8_t* block, uint8_t* rgba, uastc_block_view* view)
{
    uastc_block_view local;
    uastc_block_view& v = view ? *view : local;
    // The view is reset on every call, so fields the mode does not carry keep their defaults;
    // callers that pass no view get a local one.
    v = uastc_block_view{};
    if ((block[0] & 0x7F) == kUastcReservedCode)
        return false;
    int mode = -1;
    // Compares every mode's code with the low code_len bits of byte 0; when several modes match,
    // the last one wins.
    for (uint32_t m = 0; m < kUastcModeCount; ++m)
        if ((block[0] & ((1u << kUastcModes[m].code_len) - 1)) == kUastcModes[m].code)
            mode = static_cast<int>(m);
    if (mode < 0)
        return false;
    v.mode = mode;
    const uastc_mode_info& mi = kUastcModes[mode];
    bitreader br(block, 16);
    // Skips the mode code; every later field follows it bit by bit.
    br.Get(mi.code_len);

    if (mode == kUastcSolidMode) {
        uint8_t c[4];
        for (auto& x : c)
            x = static_cast<uint8_t>(br.Get(8));
        v.etc1_diff = static_cast<int>(br.Get(1));
        v.solid_inten = static_cast<int>(br.Get(3));
        v.solid_sel = static_cast<int>(br.Get(2));
        v.solid_r5 = static_cast<int>(br.Get(5));
        v.solid_g5 = static_cast<int>(br.Get(5));
        v.solid_b5 = static_cast<int>(br.Get(5));
        // The fixed number of bits the solid layout occupies, which the tests use to check the
        // zero tail.
        v.used_bits = 58;
        for (int i = 0; i < 16; ++i)
            for (int k = 0; k < 4; ++k)
                rgba[i * 4 + k] = c[k];
        return true;
    }

    // The hint bits are read only to move the stream forward.
    br.Get(1);  // BC1 hint 0
    if (mi.has_h1)
        br.Get(1);
    v.etc1_flip = static_cast<int>(br.Get(1));
    v.etc1_diff = static_cast<int>(br.Get(1));
    v.etc1_inten0 = static_cast<int>(br.Get(3));
    v.etc1_inten1 = static_cast<int>(br.Get(3));
    if (mi.has_bias)
        v.etc1_bias = static_cast<int>(br.Get(5));
    if (mi.has_etc2)
        v.etc2_hint = static_cast<int>(br.Get(8));
    int part = 0;
    if (mi.part_bits)
        part = static_cast<int>(br.Get(mi.part_bits));
    v.partition = part;
    int compsel = -1;
    if (mi.has_compsel)
        compsel = static_cast<int>(br.Get(2));
    // Mode 17 has no selector field and always puts channel 3 on the second plane.
    if (mode == 17)
        compsel = 3;

    // With a single subset every pixel is in subset 0. Each pattern character gives a pixel's
    // subset index, and a partition past the end of its table rejects the block.
    const char* pattern = "0000000000000000";
    if (mi.subsets == 2) {
        if (mode == 7) {
            if (part >= int(kUastcPart2m7Count))
                return false;
            pattern = kUastcPart2m7[part];
        } else {
            if (part >= int(kUastcPart2Count))
                return false;
            pattern = kUastcPart2[part];
        }
    } else if (mi.subsets == 3) {
        if (part >= int(kUastcPart3Count))
            return false;
        pattern = kUastcPart3[part];
    }

    const int nvals = mi.channels * 2 * mi.subsets;
    const uastc_range_info ri = UastcRange(mi.range);
    int digits[18] = {};
    // Ranges with a trit or quint digit store the top digits of all endpoints first, packed in
    // groups: five trits in at most 8 bits (3^5 = 243) or three quints in at most 7 bits (5^3 =
    // 125).
    if (ri.digit != 1) {
        const int group = ri.digit == 3 ? 5 : 3;
        static const int kTritWidth[6] = {0, 2, 4, 5, 7, 8};
        static const int kQuintWidth[4] = {0, 3, 5, 7};
        for (int first = 0; first < nvals; first += group) {
            const int n = std::min(group, nvals - first);
            // A short final group uses fewer bits: 8 endpoints in trits make groups of 5 and 3,
            // read as 8 and 5 bits.
            uint32_t g = br.Get(ri.digit == 3 ? kTritWidth[n] : kQuintWidth[n]);
            uint32_t limit = 1;
            for (int k = 0; k < n; ++k)
                limit *= ri.digit;
            // A group value at or above digit^n cannot come from valid digits (for example 27 to
            // 31 in the 5 bits of three trits); it is flagged, but decoding continues.
            if (g >= limit)
                v.groups_valid = false;
            for (int k = 0; k < n; ++k) {
                digits[first + k] = static_cast<int>(g % ri.digit);
                g /= ri.digit;
            }
        }
    }
    uint8_t ep[18];
    for (int i = 0; i < nvals; ++i) {
        const uint32_t low = br.Get(ri.low_bits);
        // Each endpoint level is its digit placed above its low bits.
        uint32_t e = (uint32_t(digits[i]) << ri.low_bits) | low;
        if (e >= ri.levels)
            e = ri.levels - 1;  // only reachable through an invalid group
        ep[i] = UastcUnquant(mi.range, e);
    }

    // A subset's anchor is its first pixel in raster order.
    int anchor[3] = {-1, -1, -1};
    for (int i = 0; i < 16; ++i) {
        const int s = pattern[i] - '0';
        if (anchor[s] < 0)
            anchor[s] = i;
    }
    int w[16][2] = {};
    for (int i = 0; i < 16; ++i) {
        const int s = pattern[i] - '0';
        for (int p = 0; p < mi.planes; ++p)
            w[i][p] = static_cast<int>(br.Get(mi.weight_bits - (anchor[s] == i ? 1 : 0)));
    }
    // The position after the last weight; the tests require every later bit to be zero.
    v.used_bits = static_cast<uint32_t>(br.Position());
    const uint8_t* wt = UastcWeightTable(mi.weight_bits);

    for (int i = 0; i < 16; ++i) {
        const int s = pattern[i] - '0';
        const uint8_t* e = ep + s * mi.channels * 2;
        for (int c = 0; c < 4; ++c) {
            // Channels the mode does not store decode as 255. Luminance-alpha modes take RGB from
            // the first endpoint pair and alpha from the second.
            int lo = 255, hi = 255;
            if (mi.channels == kUastcLa) {
                const int src = c < 3 ? 0 : 1;
                lo = e[src * 2];
                hi = e[src * 2 + 1];
            } else if (c < mi.channels) {
                lo = e[c * 2];
                hi = e[c * 2 + 1];
            }
            // With two planes, the channel named by compsel uses the second plane's weight and all
            // other channels use the first.
            const int weight = wt[w[i][(mi.planes == 2 && c == compsel) ? 1 : 0]];
            // Endpoints widen to 16 bits by multiplying by 257, a weight out of 64 blends them
            // with rounding, and the top byte is kept: lo 0, hi 255 and weight 32 give 32768, so
            // 128.
            const int L = lo * 257, H = hi * 257;
            rgba[i * 4 + c] = static_cast<uint8_t>(((L * (64 - weight) + H * weight + 32) >> 6) >> 8);
        }
    }
    return true;
}

bool DecodeUastcSlice(const std::vector<uint8_t>& file, const slice_desc& s, std::vector<uint8_t>& rgba)
{
    // The output is zero-filled first, so a failed call leaves a blank or partly decoded image.
    rgba.assign(size_t(s.width) * s.height * 4, 0);
    // The bounds check is done in 64 bits so large block counts cannot wrap, and a slice without
    // enough data is rejected before any decoding.
    if (uint64_t(s.file_offset) + uint64_t(s.blocks_x) * s.blocks_y * 16 > file.size())
        return false;
    uint8_t px[64];
    for (uint32_t by = 0; by < s.blocks_y; ++by)
        for (uint32_t bx = 0; bx < s.blocks_x; ++bx) {
            const uint8_t* blk = file.data() + s.file_offset + (size_t(by) * s.blocks_x + bx) * 16;
            if (!DecodeUastcBlock(blk, px))
                return false;
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 4; ++x) {
                    const uint32_t X = bx * 4 + x, Y = by * 4 + y;
                    // Pixels of edge blocks that lie past the slice width or height are dropped.
                    if (X < s.width && Y < s.height)
                        for (int c = 0; c < 4; ++c)
                            rgba[(size_t(Y) * s.width + X) * 4 + c] = px[(y * 4 + x) * 4 + c];
                }
        }
    return true;
}

}  // namespace qzbasistest
