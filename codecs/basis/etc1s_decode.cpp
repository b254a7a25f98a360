/*
 * Decodes the ETC1S part of a .basis file. ReadEtc1sCodebooks reads the endpoint and selector
 * codebooks and the tables section, which DecodeEtc1sSlice then needs to walk one slice's 4x4
 * blocks in raster order. It predicts each endpoint from a neighbour or a delta and each selector
 * from a literal, a history slot or a run, then writes RGBA texels. DecodeEtc1sFile chains the two
 * for one level, and MakeEtc1Block turns one endpoint and selector entry into an 8-byte ETC1
 * block.
 */
#include "codecs/basis/etc1s_decode.h"

#include "codecs/basis/basis_format.h"
#include "codecs/basis/basis_result.h"

#include <algorithm>

namespace qzbasis {
namespace {

// The intensity table is coded as a delta mod 8 from the previous entry, and each 5-bit component
// as a delta mod 32 from its previous value. That value starts at 16 and picks one of three models
// (up to 9, up to 21, above). A grayscale codebook codes one component and copies it to the other
// two.
bool ReadEndpoints(const uint8_t* data, size_t size, uint32_t count, etc1s_codebooks& out)
{
    bitreader br(data, size);
    huffman_decoder model[3], inten;
    for (auto& m : model)
        if (!ReadHuffmanTable(br, m))
            return false;
    if (!ReadHuffmanTable(br, inten))
        return false;
    out.grayscale = br.Get(1) != 0;
    out.endpoints.resize(count);
    int t = 0;
    int prev[3] = {16, 16, 16};
    for (uint32_t i = 0; i < count; ++i) {
        const int di = inten.Decode(br);
        if (di < 0 || di > 7)
            return false;
        t = (t + di) & 7;
        int v[3];
        for (int c = 0; c < (out.grayscale ? 1 : 3); ++c) {
            const huffman_decoder& m = model[prev[c] <= 9 ? 0 : prev[c] <= 21 ? 1 : 2];
            const int dc = m.Decode(br);
            if (dc < 0 || dc > 31)
                return false;
            // For example a previous 30 plus a delta of 5 gives 35 & 31 = 3.
            prev[c] = (prev[c] + dc) & 31;
            v[c] = prev[c];
        }
        if (out.grayscale)
            v[1] = v[2] = v[0];
        out.endpoints[i] = {uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), uint8_t(t)};
    }
    return !br.Overrun();
}

// Two zero bits come first, then a raw flag. Raw entries are four plain bytes; otherwise the first
// entry is plain and each later row is the previous entry's row XOR a Huffman-coded byte, so 0x1B
// and 0x03 give 0x18.
bool ReadSelectors(const uint8_t* data, size_t size, uint32_t count, etc1s_codebooks& out)
{
    bitreader br(data, size);
    if (br.Get(1) || br.Get(1))
        return false;  // global or hybrid codebooks live outside the file
    const bool raw = br.Get(1) != 0;
    out.selectors.resize(count);
    if (raw) {
        for (auto& s : out.selectors)
            for (auto& b : s)
                b = static_cast<uint8_t>(br.Get(8));
        return !br.Overrun();
    }
    huffman_decoder d;
    const bool have_table = ReadHuffmanTable(br, d);
    // Only a codebook of at most one entry can do without a table.
    if (!have_table && count > 1)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        for (int r = 0; r < 4; ++r) {
            if (i == 0) {
                out.selectors[0][r] = static_cast<uint8_t>(br.Get(8));
                continue;
            }
            const int v = d.Decode(br);
            if (v < 0 || v > 255)
                return false;
            out.selectors[i][r] = static_cast<uint8_t>(v ^ out.selectors[i - 1][r]);
        }
    return !br.Overrun();
}

}  // namespace

int ReadEtc1sCodebooks(const std::vector<uint8_t>& file, const file_info& info, etc1s_codebooks& out)
{
    // Reset first, so a failure leaves empty codebooks; offsets and sizes are used as
    // ReadContainer accepted them.
    out = etc1s_codebooks{};
    if (info.tex_format != kTexFormatEtc1s)
        return kErrFormat;
    if (!ReadEndpoints(file.data() + info.endpoint_cb_offset, info.endpoint_cb_size, info.total_endpoints, out) ||
        !ReadSelectors(file.data() + info.selector_cb_offset, info.selector_cb_size, info.total_selectors, out))
        return kErrCorrupt;
    bitreader br(file.data() + info.tables_offset, info.tables_size);
    if (!ReadHuffmanTable(br, out.predictor) || !ReadHuffmanTable(br, out.endpoint_delta) ||
        !ReadHuffmanTable(br, out.selector) || !ReadHuffmanTable(br, out.selector_run))
        return kErrCorrupt;
    // Zero is rejected because the slice decoder sizes and indexes its selector history by this
    // value.
    out.history_size = br.Get(13);
    if (out.history_size == 0 || br.Overrun())
        return kErrCorrupt;
    return kOk;
}

int DecodeEtc1sSlice(const std::vector<uint8_t>& file, const file_info& info, const etc1s_codebooks& cb, uint32_t index,
                     std::vector<uint8_t>& rgba, std::vector<std::pair<uint32_t, uint32_t>>* blocks)
{
    if (index >= info.slices.size())
        return kErrBadParams;
    const slice_desc& s = info.slices[index];
    const uint32_t bx = s.blocks_x, by = s.blocks_y;
    const uint32_t ne = static_cast<uint32_t>(cb.endpoints.size());
    const uint32_t ns = static_cast<uint32_t>(cb.selectors.size());
    const uint32_t h = cb.history_size;
    rgba.assign(size_t(s.width) * s.height * 4, 255);
    if (blocks)
        blocks->assign(size_t(bx) * by, {0, 0});
    bitreader br(file.data() + s.file_offset, s.file_size);
    // above and cur_row hold the endpoint indices of the previous and current block rows;
    // pbits_next keeps the predictor bits an even row leaves for the odd row below it.
    std::vector<uint32_t> above(bx, 0), cur_row(bx, 0), pbits_next(bx, 0);
    std::vector<uint32_t> hist(h, 0);
    uint32_t ins = h / 2, run = 0, prev_e = 0, last_p = 0, p_repeat = 0;
    uint32_t cur = 0;
    const uint64_t total_blocks = uint64_t(bx) * by;
    for (uint32_t y = 0; y < by; ++y) {
        for (uint32_t x = 0; x < bx; ++x) {
            // One predictor symbol covers a 2x2 group, two bits per block: the low nibble serves
            // the even row, left then right, and the high nibble serves the odd row. For example p
            // = 0xD8 gives 0 and 2, then 1 and 3 below.
            if ((x & 1) == 0) {
                if ((y & 1) == 0) {
                    uint32_t p;
                    if (p_repeat > 0) {
                        p = last_p;
                        --p_repeat;
                    } else {
                        const int sym = cb.predictor.Decode(br);
                        if (sym < 0 || sym > int(kEtc1sPredRepeat))
                            return kErrCorrupt;
                        // The repeat symbol reuses last_p for this group and for v + 2 more.
                        if (uint32_t(sym) == kEtc1sPredRepeat) {
                            uint32_t v = 0;
                            if (!GetVlc(br, 4, v) || v > total_blocks)
                                return kErrCorrupt;
                            p_repeat = v + 2;
                            p = last_p;
                        } else {
                            p = uint32_t(sym);
                            last_p = p;
                        }
                    }
                    cur = p;
                    pbits_next[x] = p >> 4;
                } else {
                    cur = pbits_next[x];
                }
            }
            const uint32_t pred = cur & 3;
            cur >>= 2;
            uint32_t e;
            // Predictions 0, 1 and 2 copy the left, upper or upper-left endpoint, and are rejected
            // where that block lies outside the slice. Prediction 3 adds a delta mod ne, so 90 +
            // 15 with 100 endpoints gives 5.
            if (pred == 0) {
                if (x == 0)
                    return kErrCorrupt;
                e = prev_e;
            } else if (pred == 1) {
                if (y == 0)
                    return kErrCorrupt;
                e = above[x];
            } else if (pred == 2) {
                if (x == 0 || y == 0)
                    return kErrCorrupt;
                e = above[x - 1];
            } else {
                const int d = cb.endpoint_delta.Decode(br);
                if (d < 0 || uint32_t(d) >= ne)
                    return kErrCorrupt;
                e = (prev_e + uint32_t(d)) % ne;
            }
            prev_e = e;
            cur_row[x] = e;

            uint32_t sym;
            if (run > 0) {
                sym = ns;
                --run;
            } else {
                const int v = cb.selector.Decode(br);
                if (v < 0)
                    return kErrCorrupt;
                sym = uint32_t(v);
                // Symbol ns + h starts a run of history slot 0. Its length is a selector_run
                // symbol or an escaped VLC, plus kEtc1sMinRun, and this block is its first.
                if (sym == ns + h) {
                    const int r = cb.selector_run.Decode(br);
                    if (r < 0)
                        return kErrCorrupt;
                    if (uint32_t(r) == kEtc1sRunEscape) {
                        uint32_t v7 = 0;
                        if (!GetVlc(br, 7, v7) || v7 > total_blocks)
                            return kErrCorrupt;
                        run = v7 + kEtc1sMinRun;
                    } else {
                        run = uint32_t(r) + kEtc1sMinRun;
                    }
                    // The run must fit in the blocks left, this one included: at y 3, x 2 of a
                    // 4x4-block slice two blocks remain, so a run of 3 fails.
                    if (run > total_blocks - (uint64_t(y) * bx + x))
                        return kErrCorrupt;
                    sym = ns;
                    --run;
                } else if (sym > ns + h) {
                    return kErrCorrupt;
                }
            }
            uint32_t sel;
            // A literal goes into the history at ins, which cycles through the upper half only (4,
            // 5, 6, 7, 4 for h = 8).
            if (sym < ns) {
                sel = sym;
                hist[ins] = sel;
                if (++ins == h)
                    ins = h / 2;
            } else {
                const uint32_t k = sym - ns;
                if (k >= h)
                    return kErrCorrupt;
                sel = hist[k];
                // A used slot swaps with slot k / 2, for example 6 with 3, so it moves toward slot
                // 0.
                if (k > 0)
                    std::swap(hist[k], hist[k / 2]);
            }
            if (e >= ne || sel >= ns)
                return kErrCorrupt;
            if (blocks)
                (*blocks)[size_t(y) * bx + x] = {e, sel};
            const etc1s_endpoint& ep = cb.endpoints[e];
            // 5-bit values widen to 8 bits by repeating their top bits: 22 gives 176 | 5 = 181.
            const int base[3] = {(ep.r << 3) | (ep.r >> 2), (ep.g << 3) | (ep.g >> 2), (ep.b << 3) | (ep.b >> 2)};
            for (uint32_t py = 0; py < 4; ++py)
                for (uint32_t px = 0; px < 4; ++px) {
                    const uint32_t X = x * 4 + px, Y = y * 4 + py;
                    // Edge blocks may reach past the slice size; those texels are skipped.
                    if (X >= s.width || Y >= s.height)
                        continue;
                    const int m = kEtc1Modifiers[ep.table][(cb.selectors[sel][py] >> (2 * px)) & 3];
                    uint8_t* d = &rgba[(size_t(Y) * s.width + X) * 4];
                    for (int c = 0; c < 3; ++c)
                        d[c] = static_cast<uint8_t>(std::clamp(base[c] + m, 0, 255));
                }
        }
        std::swap(above, cur_row);
    }
    return kOk;
}

int DecodeEtc1sFile(const std::vector<uint8_t>& file, const file_info& info, uint32_t level, std::vector<uint8_t>& rgba)
{
    etc1s_codebooks cb;
    int r = ReadEtc1sCodebooks(file, info, cb);
    if (r != kOk)
        return r;
    const int colour = FindSlice(info, 0, level, false);
    if (colour < 0)
        return kErrBadParams;
    r = DecodeEtc1sSlice(file, info, cb, uint32_t(colour), rgba);
    if (r != kOk)
        return r;
    // The alpha slice of the same level is decoded with the same codebooks, and its green channel
    // becomes alpha.
    if (info.flags & kFlagHasAlphaSlices) {
        const int alpha = FindSlice(info, 0, level, true);
        if (alpha < 0)
            return kErrSliceDesc;
        std::vector<uint8_t> a;
        r = DecodeEtc1sSlice(file, info, cb, uint32_t(alpha), a);
        if (r != kOk)
            return r;
        // The alpha slice must cover the colour slice texel for texel.
        if (a.size() != rgba.size())
            return kErrSliceDesc;
        for (size_t i = 0; i < rgba.size(); i += 4)
            rgba[i + 3] = a[i + 1];
    }
    return kOk;
}

// Writes a differential-mode ETC1 block with zero deltas, so both sub-blocks share the base
// colour. Byte 3 holds the table in both codeword fields, with the diff bit set and the flip bit
// clear.
void MakeEtc1Block(const etc1s_endpoint& e, const std::array<uint8_t, 4>& sel, uint8_t* out)
{
    out[0] = static_cast<uint8_t>(e.r << 3);
    out[1] = static_cast<uint8_t>(e.g << 3);
    out[2] = static_cast<uint8_t>(e.b << 3);
    out[3] = static_cast<uint8_t>((e.table << 5) | (e.table << 2) | 0x02);
    // ETC1S selector 0..3 is ETC1 pixel index 3, 2, 0, 1 (msb * 2 + lsb).
    static const uint8_t kToEtc1[4] = {3, 2, 0, 1};
    uint32_t msb = 0, lsb = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint32_t idx = kToEtc1[(sel[y] >> (2 * x)) & 3];
            // ETC1 pixel indices go column by column at bit x * 4 + y. The high bits go in bytes
            // 4-5 and the low bits in bytes 6-7, most significant byte first.
            const int bit = x * 4 + y;
            msb |= ((idx >> 1) & 1) << bit;
            lsb |= (idx & 1) << bit;
        }
    out[4] = static_cast<uint8_t>(msb >> 8);
    out[5] = static_cast<uint8_t>(msb);
    out[6] = static_cast<uint8_t>(lsb >> 8);
    out[7] = static_cast<uint8_t>(lsb);
}

}  // namespace qzbasis
