#include "codecs/basis/etc1s_huffman.h"

#include "codecs/basis/basis_format.h"

#include <gtest/gtest.h>

namespace {

using namespace qzbasis;

// Tables built from counts: lengths within the limit, complete codes, and a
// serialised table that the reader turns back into the same code (checked by
// decoding a stream of every used symbol).
TEST(Etc1sHuffman, TablesRoundTripThroughTheSerialisedForm)
{
    struct row {
        const char* name;
        std::vector<uint32_t> counts;
    };
    std::vector<row> rows;
    rows.push_back({"single symbol", {0, 0, 0, 0, 7}});
    rows.push_back({"no symbol", {0, 0, 0}});
    rows.push_back({"two symbols", {5, 0, 0, 1}});
    std::vector<uint32_t> fib(40);
    fib[0] = fib[1] = 1;
    for (size_t i = 2; i < fib.size(); ++i)
        fib[i] = std::min<uint32_t>(fib[i - 1] + fib[i - 2], 1u << 30);
    rows.push_back({"fibonacci needs the length limit", fib});
    std::vector<uint32_t> wide(3000, 0);
    for (size_t i = 0; i < wide.size(); i += 3)
        wide[i] = uint32_t(1 + (i * 7919) % 97);
    rows.push_back({"wide with gaps and runs", wide});
    std::vector<uint32_t> flat(257, 4);
    rows.push_back({"flat 257", flat});

    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        huffman_code code;
        BuildHuffman(r.counts, kHuffMaxCodeLen, code);
        uint32_t used = 0;
        uint64_t kraft = 0;
        for (uint8_t l : code.lengths) {
            EXPECT_LE(l, kHuffMaxCodeLen);
            if (l) {
                ++used;
                kraft += uint64_t(1) << (kHuffMaxCodeLen - l);
            }
        }
        ASSERT_GE(used, 1u);
        if (used > 1) {
            EXPECT_EQ(kraft, uint64_t(1) << kHuffMaxCodeLen);
        }

        bitwriter bw;
        WriteHuffmanTable(bw, code);
        std::vector<uint32_t> stream;
        for (size_t s = 0; s < code.lengths.size(); ++s)
            if (code.lengths[s])
                stream.push_back(uint32_t(s));
        for (size_t s = stream.size(); s-- > 0;)
            stream.push_back(stream[s]);
        for (uint32_t s : stream)
            PutSymbol(bw, code, s);
        bitreader br(bw.Bytes().data(), bw.Bytes().size());
        huffman_decoder dec;
        ASSERT_TRUE(ReadHuffmanTable(br, dec));
        for (uint32_t s : stream)
            ASSERT_EQ(dec.Decode(br), int(s));
        EXPECT_FALSE(br.Overrun());
    }
}

TEST(Etc1sHuffman, ReaderRejectsMalformedTables)
{
    struct row {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> fields;
    };
    const row rows[] = {
        {"empty table", {{0, 14}}},
        {"no code-length lengths", {{4, 14}, {0, 5}}},
        // Code-length code: symbols 17 and 18 both length 1 (complete), then
        // a zero run of 11 + 127 = 138 for a table of 4 symbols: overshoot.
        {"run past the end", {{4, 14}, {2, 5}, {1, 3}, {1, 3}, {1, 1}, {127, 7}}},
        // Symbol 19 (repeat) as the first item has nothing to repeat.
        {"repeat without a previous length", {{8, 14}, {3, 5}, {0, 3}, {0, 3}, {1, 3}, {0, 1}}},
        // Three used symbols of length 1: not a prefix code.
        {"oversubscribed", {{3, 14}, {21, 5}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bitwriter bw;
        for (auto [v, n] : r.fields)
            bw.Put(v, n);
        if (std::string(r.name) == "oversubscribed") {
            // All 21 code-length lengths 1: an oversubscribed code-length code.
            for (int i = 0; i < 21; ++i)
                bw.Put(1, 3);
        }
        bitreader br(bw.Bytes().data(), bw.Bytes().size());
        huffman_decoder dec;
        EXPECT_FALSE(ReadHuffmanTable(br, dec));
    }
}

TEST(Etc1sHuffman, VlcMatchesKnownBitsAndRoundTrips)
{
    bitwriter bw;
    PutVlc(bw, 100, 4);
    ASSERT_EQ(bw.BitCount(), 10u);
    bitreader chunks(bw.Bytes().data(), bw.Bytes().size());
    EXPECT_EQ(chunks.Get(5), 0x14u);
    EXPECT_EQ(chunks.Get(5), 0x06u);
    for (uint32_t v : {0u, 1u, 15u, 16u, 127u, 128u, 65535u, 0xFFFFFFFFu}) {
        bitwriter w;
        PutVlc(w, v, 7);
        bitreader r(w.Bytes().data(), w.Bytes().size());
        uint32_t back = 1;
        ASSERT_TRUE(GetVlc(r, 7, back));
        EXPECT_EQ(back, v);
    }
}

}  // namespace
