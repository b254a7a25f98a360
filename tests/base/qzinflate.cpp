#include "base/qzinflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using bytes = std::vector<uint8_t>;

// zlib's stream of `data` at one level, window and strategy.
bytes Deflate(const bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY, int window_bits = 15)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, strategy), Z_OK);
    bytes out(deflateBound(&z, uLong(data.size())) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct decoded {
    qzinflate::status status;
    bytes data;
    size_t consumed = 0;
    std::string error;
};

decoded Inflate(const bytes& stream)
{
    decoded r;
    qzinflate inflater(stream.data(), stream.size());
    for (;;) {
        const uint8_t* piece = nullptr;
        size_t len = 0;
        r.status = inflater.Next(&piece, &len);
        if (len)
            r.data.insert(r.data.end(), piece, piece + len);
        if (r.status != qzinflate::status::more)
            break;
        EXPECT_LE(len, qzinflate::kMaxPiece);
    }
    r.consumed = inflater.Consumed();
    r.error = inflater.Error();
    return r;
}

// The streaming decoder, given the stream in parts of `part` bytes (and
// told of its end after `given` bytes).
decoded InflateInParts(const bytes& stream, size_t part, size_t given)
{
    decoded r;
    qzinflate inflater;
    size_t fed = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
        const uint8_t* piece = nullptr;
        size_t len = 0;
        r.status = inflater.Next(&piece, &len);
        if (len)
            r.data.insert(r.data.end(), piece, piece + len);
        if (r.status == qzinflate::status::done || r.status == qzinflate::status::failed)
            break;
        if (r.status == qzinflate::status::needs_input) {
            size_t room = 0;
            uint8_t* space = inflater.InputSpace(&room);
            EXPECT_GE(room, 1u);
            const size_t n = std::min({room, part, given - fed});
            std::memcpy(space, stream.data() + fed, n);
            inflater.InputAdded(n);
            fed += n;
            if (fed == given)
                inflater.InputEnded();
        }
    }
    r.consumed = inflater.Consumed();
    r.error = inflater.Error();
    return r;
}

// zlib's verdict on a whole stream: the data, or nothing when it fails.
bool ZlibInflate(const bytes& stream, size_t limit, bytes& out)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    out.assign(limit, 0);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

// Data of the kinds a deflate stream meets: noise (literals, stored
// blocks), text-like words (short and long matches), pixel rows that repeat
// a colour (distances 1 to 7), and long runs.
bytes Sample(const std::string& kind, size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    bytes v(n);
    if (kind == "noise") {
        for (auto& b : v)
            b = uint8_t(rng());
    } else if (kind == "words") {
        static const char* words[] = {"terrain ", "texture ", "mip ", "level ", "block ", "runway ", "taxiway "};
        size_t i = 0;
        while (i < n) {
            const char* w = words[rng() % 7];
            for (; *w && i < n; ++w)
                v[i++] = uint8_t(*w);
        }
    } else if (kind == "pixels") {
        size_t i = 0;
        while (i < n) {
            const uint32_t period = 2 + rng() % 6;
            const uint32_t run = 1 + rng() % 300;
            uint8_t colour[8];
            for (auto& c : colour)
                c = uint8_t(rng() & 0xF0);
            for (uint32_t k = 0; k < run && i < n; ++k)
                v[i++] = uint8_t(colour[k % period] + (rng() % 4 == 0 ? rng() & 3 : 0));
        }
    } else {  // runs
        size_t i = 0;
        while (i < n) {
            const uint8_t b = uint8_t(rng());
            const size_t run = 1 + rng() % 2000;
            for (size_t k = 0; k < run && i < n; ++k)
                v[i++] = b;
        }
    }
    return v;
}

TEST(Inflate, GivesZlibsDataForEveryKindOfBlock)
{
    struct row {
        int level;
        int strategy;
        int window_bits;
    };
    const row rows[] = {
        {0, Z_DEFAULT_STRATEGY, 15},  // stored blocks
        {1, Z_DEFAULT_STRATEGY, 15},
        {6, Z_DEFAULT_STRATEGY, 15},
        {9, Z_DEFAULT_STRATEGY, 15},
        {6, Z_FIXED, 15},         // fixed codes
        {6, Z_HUFFMAN_ONLY, 15},  // literals only, no distance code
        {6, Z_RLE, 15},           // distance 1 only
        {6, Z_FILTERED, 15},
        {9, Z_DEFAULT_STRATEGY, 9},  // a 512-byte window
    };
    for (const std::string kind : {"noise", "words", "pixels", "runs"}) {
        for (const size_t n : {size_t(0), size_t(1), size_t(1000), size_t(300000), size_t(1200000)}) {
            const bytes data = Sample(kind, n, uint32_t(n));
            for (const row& r : rows) {
                const bytes stream = Deflate(data, r.level, r.strategy, r.window_bits);
                const decoded d = Inflate(stream);
                SCOPED_TRACE(kind + " " + std::to_string(n) + " level " + std::to_string(r.level) + " strategy " +
                             std::to_string(r.strategy) + " window " + std::to_string(r.window_bits));
                ASSERT_EQ(d.status, qzinflate::status::done) << d.error;
                EXPECT_TRUE(d.data == data);
                EXPECT_EQ(d.consumed, stream.size());
            }
        }
    }
}

TEST(Inflate, TruncatedStreamsFailAndTrailingBytesAreLeft)
{
    const bytes data = Sample("words", 5000, 7);
    for (const int level : {0, 6}) {
        const bytes stream = Deflate(data, level);
        for (size_t cut = 0; cut < stream.size(); ++cut) {
            const bytes prefix(stream.begin(), stream.begin() + long(cut));
            const decoded d = Inflate(prefix);
            ASSERT_EQ(d.status, qzinflate::status::failed) << "cut at " << cut;
        }
        bytes longer = stream;
        longer.push_back(0x55);
        const decoded d = Inflate(longer);
        EXPECT_EQ(d.status, qzinflate::status::done);
        EXPECT_EQ(d.consumed, stream.size());
    }
}

TEST(Inflate, TakesItsInputInAnyParts)
{
    for (const std::string kind : {"words", "noise"}) {
        const bytes data = Sample(kind, 700000, 5);
        for (const int level : {0, 6}) {
            const bytes stream = Deflate(data, level);
            for (const size_t part : {size_t(1), size_t(7), size_t(1000), size_t(65536), size_t(1) << 22}) {
                if (part == 1 && kind == "noise")
                    continue;  // a byte a call through 700 KB of literals adds nothing
                SCOPED_TRACE(kind + " level " + std::to_string(level) + " part " + std::to_string(part));
                const decoded d = InflateInParts(stream, part, stream.size());
                ASSERT_EQ(d.status, qzinflate::status::done) << d.error;
                EXPECT_TRUE(d.data == data);
                EXPECT_EQ(d.consumed, stream.size());
                // Ended early, the same stream is truncated.
                EXPECT_EQ(InflateInParts(stream, part, stream.size() - 3).status, qzinflate::status::failed);
            }
        }
    }
}

// Hand-made streams that zlib rejects, each for its own reason.
TEST(Inflate, RefusesWhatZlibRefuses)
{
    struct row {
        const char* name;
        bytes stream;
        const char* error;
    };
    // "abc" in a fixed block, then its checksum: 4b 4c 4a 06 00, adler 02 4d 01 27.
    const row rows[] = {
        {"header check", {0x78, 0x9d, 0x4b, 0x4c, 0x4a, 0x06, 0x00, 0x02, 0x4d, 0x01, 0x27}, "incorrect header check"},
        {"method", {0x77, 0x85, 0x4b, 0x4c, 0x4a, 0x06, 0x00, 0x02, 0x4d, 0x01, 0x27}, "unknown compression method"},
        {"window", {0x88, 0x98, 0x4b, 0x4c, 0x4a, 0x06, 0x00, 0x02, 0x4d, 0x01, 0x27}, "invalid window size"},
        {"dictionary", {0x78, 0xbb, 0x00, 0x00, 0x00, 0x01, 0x4b, 0x4c, 0x4a, 0x06, 0x00}, "needs a preset dictionary"},
        {"block type 3", {0x78, 0x9c, 0x07, 0x00}, "invalid block type"},
        {"stored lengths", {0x78, 0x9c, 0x01, 0x03, 0x00, 0xfc, 0xfe, 'a', 'b', 'c'}, "invalid stored block lengths"},
        // Fixed block whose first symbol is a match of length 3 at distance 1.
        {"distance before the start",
         {0x78, 0x9c, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01},
         "invalid distance too far back"},
        {"checksum", {0x78, 0x9c, 0x4b, 0x4c, 0x4a, 0x06, 0x00, 0x02, 0x4d, 0x01, 0x28}, "incorrect data check"},
        // Dynamic block whose code length code has one length only (incomplete).
        {"incomplete code length code",
         {0x78, 0x9c, 0x05, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00},
         "invalid code lengths set"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bytes zlib_out;
        EXPECT_FALSE(ZlibInflate(r.stream, 1 << 16, zlib_out));
        const decoded d = Inflate(r.stream);
        EXPECT_EQ(d.status, qzinflate::status::failed);
        EXPECT_EQ(d.error, r.error);
    }
    // The base of the table above decodes: only the named byte differs.
    const decoded good = Inflate({0x78, 0x9c, 0x4b, 0x4c, 0x4a, 0x06, 0x00, 0x02, 0x4d, 0x01, 0x27});
    EXPECT_EQ(good.status, qzinflate::status::done) << good.error;
    EXPECT_EQ(std::string(good.data.begin(), good.data.end()), "abc");
}

// Whatever a damaged stream does, it never decodes to something zlib would
// not give: corrupted bytes of valid streams, decoded by both.
TEST(Inflate, DamagedStreamsDecodeOnlyWhereZlibAgrees)
{
    std::mt19937 rng(11);
    int accepted = 0;
    for (const std::string kind : {"words", "pixels", "runs"}) {
        const bytes data = Sample(kind, 40000, 3);
        for (const int level : {1, 9}) {
            const bytes stream = Deflate(data, level, level == 1 ? Z_FIXED : Z_DEFAULT_STRATEGY);
            for (int trial = 0; trial < 300; ++trial) {
                bytes damaged = stream;
                const int flips = 1 + int(rng() % 3);
                for (int f = 0; f < flips; ++f)
                    damaged[rng() % damaged.size()] ^= uint8_t(1u << (rng() % 8));
                const decoded d = Inflate(damaged);
                if (d.status != qzinflate::status::done)
                    continue;
                ++accepted;
                bytes zlib_out;
                ASSERT_TRUE(ZlibInflate(damaged, d.data.size() + 1, zlib_out)) << kind << " trial " << trial;
                ASSERT_TRUE(zlib_out == d.data);
            }
        }
    }
    // Flips in the checksum's neighbourhood of a stored block can still
    // decode; most others must not.
    EXPECT_LT(accepted, 300);
}

}  // namespace
