// Deflate decoding in the style of the fast table decoders: a 64-bit bit
// buffer refilled with one unaligned load, Huffman tables whose entries
// carry the symbol's whole meaning (literal byte, or length base and extra
// bit count, or distance base and extra bit count), with a second-level
// table for codes longer than the first look-up.
#include "base/qzinflate.h"

#include <algorithm>
#include <cstring>

#include "codecs/lzham/lzham.h"

namespace {

// The largest distance the format can express, and so the history kept in
// front of every piece.
constexpr size_t kWindowBytes = size_t(1) << 15;
// Input buffer of a streaming decoder, and the decoded bytes kept in front
// of its next input (the most a bit buffer holds).
constexpr size_t kInputBytes = size_t(1) << 20;
constexpr size_t kKeepBehind = 8;
// Input a block header is read from at once: a dynamic block's code
// lengths take at most about 600 bytes.
constexpr size_t kBlockHeaderInput = 1024;
// Past the end of a piece: one iteration of the code loop writes at most
// two literals and a 258-byte match, whose word copy runs up to 7 bytes on.
constexpr size_t kSlackBytes = 512;
constexpr size_t kBufferBytes = kWindowBytes + qzinflate::kPiece + kSlackBytes;

// zlib header.
constexpr uint32_t kMethodDeflate = 8;
constexpr uint32_t kMaxWindowLog2 = 15;
constexpr uint32_t kWindowLog2Offset = 8;  // CINFO + 8 is the window's log2
constexpr uint32_t kFlagPresetDict = 0x20;
constexpr uint32_t kHeaderCheck = 31;  // CMF * 256 + FLG is a multiple of this

// Block types.
constexpr uint32_t kBlockStored = 0;
constexpr uint32_t kBlockFixed = 1;
constexpr uint32_t kBlockDynamic = 2;

// Alphabets.
constexpr uint32_t kMaxCodeBits = 15;
constexpr uint32_t kLitlenSymbols = 288;  // 286 and 287 exist only in the fixed code, unused
constexpr uint32_t kMaxLitlenCodes = 286;
constexpr uint32_t kDistSymbols = 32;  // 30 and 31 likewise
constexpr uint32_t kMaxDistCodes = 30;
constexpr uint32_t kCodeLenSymbols = 19;
constexpr uint32_t kEndOfBlockSymbol = 256;
constexpr uint32_t kFirstLengthSymbol = 257;

// First-level table sizes (log2): most literal/length codes of image data
// are at most 11 bits, distances at most 8; code length codes at most 7.
constexpr uint32_t kLitlenRootBits = 11;
constexpr uint32_t kDistRootBits = 8;
constexpr uint32_t kCodeLenRootBits = 7;
// Room for the first level and every second-level table a valid code can
// need (at most 2342 and 402 entries for these root sizes), with margin;
// the builder checks it anyway.
constexpr size_t kLitlenTableSize = 4096;
constexpr size_t kDistTableSize = 1024;
constexpr size_t kCodeLenTableSize = size_t(1) << kCodeLenRootBits;

// A table entry: bits 0-4 the code bits to drop, 8-11 the extra bits that
// follow (or a second-level table's index bits), 12-15 the kind, 16-31 the
// value (literal byte, length or distance base, second-level table start).
constexpr uint32_t kEntryLiteral = 1u << 12;
constexpr uint32_t kEntrySubtable = 2u << 12;
constexpr uint32_t kEntryEndOfBlock = 4u << 12;
constexpr uint32_t kEntryInvalid = 8u << 12;

constexpr uint32_t Entry(uint32_t value, uint32_t kind, uint32_t extra = 0)
{
    return value << 16 | kind | extra << 8;
}
inline uint32_t EntryBits(uint32_t e)
{
    return e & 31;
}
inline uint32_t EntryExtra(uint32_t e)
{
    return (e >> 8) & 15;
}
inline uint32_t EntryValue(uint32_t e)
{
    return e >> 16;
}

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block lists the code length code's lengths.
constexpr uint8_t kCodeLenOrder[kCodeLenSymbols] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct symbol_meanings {
    uint32_t litlen[kLitlenSymbols];
    uint32_t dist[kDistSymbols];
    uint32_t code_len[kCodeLenSymbols];
};

constexpr symbol_meanings MakeMeanings()
{
    symbol_meanings m{};
    for (uint32_t s = 0; s < kLitlenSymbols; ++s) {
        if (s < kEndOfBlockSymbol)
            m.litlen[s] = Entry(s, kEntryLiteral);
        else if (s == kEndOfBlockSymbol)
            m.litlen[s] = Entry(0, kEntryEndOfBlock);
        else if (s < kMaxLitlenCodes)
            m.litlen[s] = Entry(kLengthBase[s - kFirstLengthSymbol], 0, kLengthExtra[s - kFirstLengthSymbol]);
        else
            m.litlen[s] = Entry(0, kEntryInvalid);
    }
    for (uint32_t s = 0; s < kDistSymbols; ++s)
        m.dist[s] = s < kMaxDistCodes ? Entry(kDistBase[s], 0, kDistExtra[s]) : Entry(0, kEntryInvalid);
    for (uint32_t s = 0; s < kCodeLenSymbols; ++s)
        m.code_len[s] = Entry(s, kEntryLiteral);
    return m;
}
constexpr symbol_meanings kMeanings = MakeMeanings();

// Fills `table` with the decoding table of the canonical code of `lens`:
// false for an over-subscribed code, and for an incomplete one unless it is
// a single one-bit code of the literal/length or distance alphabet (what
// zlib accepts). A code without any symbol gives a table of invalid
// entries; using it fails.
bool BuildTable(const uint8_t* lens, uint32_t symbols, const uint32_t* meanings, uint32_t root_bits, bool code_len_code,
                uint32_t* table, size_t capacity)
{
    uint32_t count[kMaxCodeBits + 1] = {};
    for (uint32_t s = 0; s < symbols; ++s)
        ++count[lens[s]];
    count[0] = 0;
    uint32_t max_bits = kMaxCodeBits;
    while (max_bits > 0 && count[max_bits] == 0)
        --max_bits;
    const size_t root_size = size_t(1) << root_bits;
    std::fill(table, table + root_size, Entry(0, kEntryInvalid));
    if (max_bits == 0)
        return !code_len_code;

    int32_t left = 1;
    for (uint32_t len = 1; len <= kMaxCodeBits; ++len) {
        left = left * 2 - int32_t(count[len]);
        if (left < 0)
            return false;
    }
    if (left > 0 && (code_len_code || max_bits != 1))
        return false;

    uint32_t offset[kMaxCodeBits + 2] = {};
    for (uint32_t len = 1; len <= kMaxCodeBits; ++len)
        offset[len + 1] = offset[len] + count[len];
    uint16_t sorted[kLitlenSymbols];
    for (uint32_t s = 0; s < symbols; ++s)
        if (lens[s] != 0)
            sorted[offset[lens[s]]++] = uint16_t(s);

    uint32_t remaining[kMaxCodeBits + 1];
    std::memcpy(remaining, count, sizeof(count));
    size_t next_free = root_size;
    size_t sub_start = 0;
    uint32_t sub_bits = 0;
    uint32_t sub_prefix = ~0u;
    uint32_t code = 0;  // canonical code, first bit most significant
    uint32_t index = 0;
    for (uint32_t len = 1; len <= max_bits; ++len, code <<= 1) {
        for (uint32_t k = 0; k < count[len]; ++k, ++code) {
            const uint32_t meaning = meanings[sorted[index++]];
            // Deflate sends a code's first bit first: the look-up index is
            // the code reversed.
            uint32_t rev = 0;
            for (uint32_t b = 0; b < len; ++b)
                rev |= ((code >> b) & 1) << (len - 1 - b);
            if (len <= root_bits) {
                for (size_t i = rev; i < root_size; i += size_t(1) << len)
                    table[i] = meaning | len;
            } else {
                const uint32_t prefix = rev & uint32_t(root_size - 1);
                if (prefix != sub_prefix) {
                    // A second-level table wide enough for every code that
                    // shares this prefix.
                    sub_bits = len - root_bits;
                    int32_t room = 1 << sub_bits;
                    while (sub_bits + root_bits < max_bits) {
                        room -= int32_t(remaining[sub_bits + root_bits]);
                        if (room <= 0)
                            break;
                        ++sub_bits;
                        room <<= 1;
                    }
                    sub_start = next_free;
                    next_free += size_t(1) << sub_bits;
                    if (next_free > capacity)
                        return false;
                    std::fill(table + sub_start, table + next_free, Entry(0, kEntryInvalid));
                    table[prefix] = Entry(uint32_t(sub_start), kEntrySubtable, sub_bits) | root_bits;
                    sub_prefix = prefix;
                }
                for (size_t i = rev >> root_bits; i < (size_t(1) << sub_bits); i += size_t(1) << (len - root_bits))
                    table[sub_start + i] = meaning | (len - root_bits);
            }
            --remaining[len];
        }
    }
    return true;
}

struct fixed_tables {
    uint32_t litlen[kLitlenTableSize];
    uint32_t dist[kDistTableSize];
};

const fixed_tables& FixedTables()
{
    static const fixed_tables* tables = [] {
        auto* t = new fixed_tables;
        uint8_t lens[kLitlenSymbols];
        std::fill(lens, lens + 144, uint8_t(8));
        std::fill(lens + 144, lens + 256, uint8_t(9));
        std::fill(lens + 256, lens + 280, uint8_t(7));
        std::fill(lens + 280, lens + kLitlenSymbols, uint8_t(8));
        BuildTable(lens, kLitlenSymbols, kMeanings.litlen, kLitlenRootBits, false, t->litlen, kLitlenTableSize);
        std::fill(lens, lens + kDistSymbols, uint8_t(5));
        BuildTable(lens, kDistSymbols, kMeanings.dist, kDistRootBits, false, t->dist, kDistTableSize);
        return t;
    }();
    return *tables;
}

inline uint64_t Load64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;  // the bit buffer is filled from its low end: little-endian hosts only
}

// Copies a match of `len` bytes from `dist` bytes back; writes up to 7
// bytes past its end.
inline void CopyMatch(uint8_t* dst, uint32_t dist, uint32_t len)
{
    const uint8_t* src = dst - dist;
    uint8_t* const end = dst + len;
    if (dist >= 8) {
        // Each word read lies wholly before the word written.
        do {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (dst < end);
    } else if (dist == 1) {
        const uint64_t v = 0x0101010101010101ull * src[0];
        do {
            std::memcpy(dst, &v, 8);
            dst += 8;
        } while (dst < end);
    } else {
        // A short period repeats: after the first `period` bytes (a
        // multiple of dist of at least 8), words copy from `period` back.
        const uint32_t period = dist * ((8 + dist - 1) / dist);
        uint32_t i = 0;
        for (; i < len && i < period; ++i)
            dst[i] = src[i];
        for (; i < len; i += 8)
            std::memcpy(dst + i, dst + i - period, 8);
    }
}

}  // namespace

qzinflate::qzinflate(const uint8_t* in, size_t size)
    : in_(in), size_(size), buffer_(new uint8_t[kBufferBytes]), out_(kWindowBytes), history_start_(kWindowBytes),
      piece_start_(kWindowBytes)
{}

qzinflate::qzinflate()
    : in_(nullptr), size_(0), input_ended_(false), input_(new uint8_t[kInputBytes]), buffer_(new uint8_t[kBufferBytes]),
      out_(kWindowBytes), history_start_(kWindowBytes), piece_start_(kWindowBytes)
{
    in_ = input_.get();
}

uint8_t* qzinflate::InputSpace(size_t* room)
{
    // Drop what is decoded but the bytes the bit buffer may give back (a
    // stored block or the trailer starts at the byte after its bits).
    const size_t read = std::min(pos_, size_);
    const size_t keep_from = read > kKeepBehind ? read - kKeepBehind : 0;
    if (keep_from > 0) {
        std::memmove(input_.get(), input_.get() + keep_from, size_ - keep_from);
        size_ -= keep_from;
        pos_ -= keep_from;
        consumed_before_ += keep_from;
    }
    *room = kInputBytes - size_;
    return input_.get() + size_;
}

void qzinflate::InputAdded(size_t count)
{
    size_ += std::min(count, kInputBytes - size_);
}

void qzinflate::InputEnded()
{
    input_ended_ = true;
}

qzinflate::status qzinflate::Fail(const char* why)
{
    stage_ = stage::failed;
    error_ = why;
    return status::failed;
}

// Fills the bit buffer to more than 56 bits a byte at a time; past the end
// of the input it loads zero bytes, which Truncated() then tells apart.
void qzinflate::Refill()
{
    while (bit_count_ <= 56) {
        bits_ |= uint64_t(pos_ < size_ ? in_[pos_] : 0) << bit_count_;
        ++pos_;
        bit_count_ += 8;
    }
}

bool qzinflate::ReadHeader()
{
    if (size_ < 2) {
        error_ = "truncated input";
        return false;
    }
    const uint32_t cmf = in_[0], flg = in_[1];
    if ((cmf * 256 + flg) % kHeaderCheck != 0) {
        error_ = "incorrect header check";
        return false;
    }
    if ((cmf & 15) != kMethodDeflate) {
        error_ = "unknown compression method";
        return false;
    }
    if ((cmf >> 4) + kWindowLog2Offset > kMaxWindowLog2) {
        error_ = "invalid window size";
        return false;
    }
    if (flg & kFlagPresetDict) {
        error_ = "needs a preset dictionary";
        return false;
    }
    window_ = 1u << ((cmf >> 4) + kWindowLog2Offset);
    pos_ = 2;
    return true;
}

bool qzinflate::ReadBlockHeader()
{
    Refill();
    last_block_ = bits_ & 1;
    const uint32_t type = uint32_t(bits_ >> 1) & 3;
    bits_ >>= 3;
    bit_count_ -= 3;
    if (type == kBlockStored) {
        // Back to the byte after the header's bits: the lengths and the
        // data are whole bytes.
        pos_ -= bit_count_ / 8;
        bits_ = 0;
        bit_count_ = 0;
        if (pos_ > size_ || size_ - pos_ < 4) {
            error_ = "truncated input";
            return false;
        }
        const uint32_t len = in_[pos_] | uint32_t(in_[pos_ + 1]) << 8;
        const uint32_t nlen = in_[pos_ + 2] | uint32_t(in_[pos_ + 3]) << 8;
        if (len != (~nlen & 0xFFFF)) {
            error_ = "invalid stored block lengths";
            return false;
        }
        pos_ += 4;
        stored_left_ = len;
        stage_ = stage::stored;
        return true;
    }
    if (type == kBlockFixed) {
        litlen_ = FixedTables().litlen;
        dist_ = FixedTables().dist;
    } else if (type == kBlockDynamic) {
        if (!ReadDynamicTables())
            return false;
        litlen_ = litlen_table_.data();
        dist_ = dist_table_.data();
    } else {
        error_ = "invalid block type";
        return false;
    }
    if (Truncated()) {
        error_ = "truncated input";
        return false;
    }
    stage_ = stage::codes;
    return true;
}

bool qzinflate::ReadDynamicTables()
{
    const auto take = [this](uint32_t n) {
        Refill();
        const uint32_t v = uint32_t(bits_) & ((1u << n) - 1);
        bits_ >>= n;
        bit_count_ -= n;
        return v;
    };
    const uint32_t litlen_codes = take(5) + kFirstLengthSymbol;
    const uint32_t dist_codes = take(5) + 1;
    const uint32_t code_len_codes = take(4) + 4;
    if (litlen_codes > kMaxLitlenCodes || dist_codes > kMaxDistCodes) {
        error_ = "too many length or distance symbols";
        return false;
    }
    uint8_t code_lens[kCodeLenSymbols] = {};
    for (uint32_t i = 0; i < code_len_codes; ++i)
        code_lens[kCodeLenOrder[i]] = uint8_t(take(3));
    uint32_t code_len_table[kCodeLenTableSize];
    if (!BuildTable(code_lens, kCodeLenSymbols, kMeanings.code_len, kCodeLenRootBits, true, code_len_table,
                    kCodeLenTableSize)) {
        error_ = "invalid code lengths set";
        return false;
    }

    uint8_t lens[kMaxLitlenCodes + kMaxDistCodes];
    const uint32_t total = litlen_codes + dist_codes;
    for (uint32_t n = 0; n < total;) {
        if (Truncated()) {
            error_ = "truncated input";
            return false;
        }
        Refill();
        const uint32_t e = code_len_table[bits_ & (kCodeLenTableSize - 1)];
        bits_ >>= EntryBits(e);
        bit_count_ -= EntryBits(e);
        const uint32_t sym = EntryValue(e);
        if (sym < 16) {
            lens[n++] = uint8_t(sym);
            continue;
        }
        uint32_t repeat = 0;
        uint8_t value = 0;
        if (sym == 16) {
            if (n == 0) {
                error_ = "invalid bit length repeat";
                return false;
            }
            value = lens[n - 1];
            repeat = 3 + take(2);
        } else if (sym == 17) {
            repeat = 3 + take(3);
        } else {
            repeat = 11 + take(7);
        }
        if (repeat > total - n) {
            error_ = "invalid bit length repeat";
            return false;
        }
        std::memset(lens + n, value, repeat);
        n += repeat;
    }
    if (lens[kEndOfBlockSymbol] == 0) {
        error_ = "invalid code -- missing end-of-block";
        return false;
    }
    litlen_table_.resize(kLitlenTableSize);
    dist_table_.resize(kDistTableSize);
    if (!BuildTable(lens, litlen_codes, kMeanings.litlen, kLitlenRootBits, false, litlen_table_.data(),
                    kLitlenTableSize)) {
        error_ = "invalid literal/lengths set";
        return false;
    }
    if (!BuildTable(lens + litlen_codes, dist_codes, kMeanings.dist, kDistRootBits, false, dist_table_.data(),
                    kDistTableSize)) {
        error_ = "invalid distances set";
        return false;
    }
    return true;
}

// The code loop. Far from the input's end the bit buffer is refilled with
// one unaligned load (at least 56 bits: enough for two literal codes, or
// for a length code with its extra bits and most of a distance); near the
// end a byte at a time.
template <bool kNearEnd>
qzinflate::run_end qzinflate::DecodeCodes()
{
    uint8_t* const buf = buffer_.get();
    const size_t piece_end = kWindowBytes + kPiece;
    const uint32_t* const litlen = litlen_;
    const uint32_t* const dist_table = dist_;
    const uint32_t window = window_;
    const uint8_t* const in = in_;
    const size_t in_size = size_;
    uint64_t bits = bits_;
    uint32_t count = bit_count_;
    size_t pos = pos_;
    size_t out = out_;
    run_end result = run_end::error;

    const auto refill = [&] {
        if constexpr (kNearEnd) {
            while (count <= 56) {
                bits |= uint64_t(pos < in_size ? in[pos] : 0) << count;
                ++pos;
                count += 8;
            }
        } else {
            bits |= Load64(in + pos) << count;
            pos += (63 - count) >> 3;
            count |= 56;
        }
    };
    const auto decode = [&](const uint32_t* table, uint32_t root_bits) {
        uint32_t e = table[bits & ((uint64_t(1) << root_bits) - 1)];
        if (e & kEntrySubtable) {
            bits >>= root_bits;
            count -= root_bits;
            e = table[EntryValue(e) + (uint32_t(bits) & ((1u << EntryExtra(e)) - 1))];
        }
        bits >>= EntryBits(e);
        count -= EntryBits(e);
        return e;
    };

    for (;;) {
        // Near the end, codes read from the zero bits past the input fail
        // before the bytes they gave can be handed out.
        if constexpr (kNearEnd) {
            if (uint64_t(pos) * 8 - count > uint64_t(in_size) * 8) {
                error_ = "truncated input";
                break;
            }
        }
        if (out >= piece_end) {
            result = run_end::piece_full;
            break;
        }
        if constexpr (!kNearEnd) {
            if (in_size - pos < 16) {
                // Two refills of an iteration stay within the input.
                result = run_end::near_end;
                break;
            }
        }
        refill();
        uint32_t e = decode(litlen, kLitlenRootBits);
        if (e & kEntryLiteral) {
            buf[out++] = uint8_t(EntryValue(e));
            e = decode(litlen, kLitlenRootBits);
            if (e & kEntryLiteral) {
                buf[out++] = uint8_t(EntryValue(e));
                continue;
            }
        }
        if (e & (kEntryEndOfBlock | kEntryInvalid)) {
            if (e & kEntryInvalid) {
                error_ = "invalid literal/length code";
                break;
            }
            result = run_end::block_end;
            break;
        }
        const uint32_t extra = EntryExtra(e);
        const uint32_t len = EntryValue(e) + (uint32_t(bits) & ((1u << extra) - 1));
        bits >>= extra;
        count -= extra;
        if (count < 28)
            refill();
        const uint32_t d = decode(dist_table, kDistRootBits);
        if (d & kEntryInvalid) {
            error_ = "invalid distance code";
            break;
        }
        const uint32_t dextra = EntryExtra(d);
        const uint32_t distance = EntryValue(d) + (uint32_t(bits) & ((1u << dextra) - 1));
        bits >>= dextra;
        count -= dextra;
        if (distance > out - history_start_ || distance > window) {
            error_ = "invalid distance too far back";
            break;
        }
        CopyMatch(buf + out, distance, len);
        out += len;
    }
    bits_ = bits;
    bit_count_ = count;
    pos_ = pos;
    out_ = out;
    return result;
}

bool qzinflate::CopyStored()
{
    const size_t piece_end = kWindowBytes + kPiece;
    size_t n = std::min<size_t>(stored_left_, piece_end - out_);
    if (Available() < n) {
        if (input_ended_) {
            error_ = "truncated input";
            return false;
        }
        n = Available();
    }
    std::memcpy(buffer_.get() + out_, in_ + pos_, n);
    pos_ += n;
    out_ += n;
    stored_left_ -= uint32_t(n);
    if (stored_left_ == 0)
        stage_ = stage::block;
    return true;
}

bool qzinflate::ReadTrailer()
{
    if (pos_ > size_ || size_ - pos_ < 4) {
        error_ = "truncated input";
        return false;
    }
    const uint32_t stored =
        uint32_t(in_[pos_]) << 24 | uint32_t(in_[pos_ + 1]) << 16 | uint32_t(in_[pos_ + 2]) << 8 | in_[pos_ + 3];
    if (stored != adler_) {
        error_ = "incorrect data check";
        return false;
    }
    consumed_ = consumed_before_ + pos_ + 4;
    return true;
}

qzinflate::status qzinflate::Next(const uint8_t** data, size_t* len)
{
    *data = nullptr;
    *len = 0;
    if (stage_ == stage::done)
        return status::done;
    if (stage_ == stage::failed)
        return status::failed;

    // Everything decoded is handed out. Once a whole piece is, keep the
    // last window of history in front of the next one; a shorter piece (the
    // input ran out) is followed where it ends.
    uint8_t* const buf = buffer_.get();
    if (out_ >= kWindowBytes + kPiece) {
        const size_t keep = std::min(out_ - history_start_, kWindowBytes);
        std::memmove(buf + kWindowBytes - keep, buf + out_ - keep, keep);
        history_start_ = kWindowBytes - keep;
        out_ = kWindowBytes;
        piece_start_ = kWindowBytes;
    }

    const auto hand_out = [&](status st) {
        *data = buf + piece_start_;
        *len = out_ - piece_start_;
        adler_ = qzlzham::Adler32(adler_, *data, *len);
        piece_start_ = out_;
        return st;
    };
    for (;;) {
        switch (stage_) {
            case stage::header:
                if (Available() < 2 && !input_ended_)
                    return hand_out(status::needs_input);
                if (!ReadHeader())
                    return Fail(error_);
                stage_ = stage::block;
                break;
            case stage::block:
                if (last_block_) {
                    stage_ = stage::trailer;
                    break;
                }
                if (Available() < kBlockHeaderInput && !input_ended_)
                    return hand_out(status::needs_input);
                if (!ReadBlockHeader())
                    return Fail(error_);
                break;
            case stage::stored: {
                const size_t before = out_;
                if (!CopyStored())
                    return Fail(error_);
                if (out_ >= kWindowBytes + kPiece)
                    return hand_out(status::more);
                if (out_ == before && stored_left_ > 0)
                    return hand_out(status::needs_input);
                break;
            }
            case stage::codes: {
                run_end r = Available() >= 16 ? DecodeCodes<false>() : run_end::near_end;
                if (r == run_end::near_end) {
                    if (!input_ended_)
                        return hand_out(status::needs_input);
                    r = DecodeCodes<true>();
                }
                if (r == run_end::error)
                    return Fail(error_);
                if (r == run_end::block_end) {
                    stage_ = stage::block;
                    break;
                }
                return hand_out(status::more);
            }
            case stage::trailer:
                // The checksum starts at the next whole byte.
                pos_ -= bit_count_ / 8;
                bits_ = 0;
                bit_count_ = 0;
                if (Available() < 4 && !input_ended_)
                    return hand_out(status::needs_input);
                hand_out(status::done);
                if (!ReadTrailer()) {
                    *data = nullptr;
                    *len = 0;
                    return Fail(error_);
                }
                stage_ = stage::done;
                return status::done;
            case stage::done:
                return status::done;
            case stage::failed:
                return status::failed;
        }
    }
}
