// A large PNG decoded while idle pool threads fault in its pages ahead of
// the rows: the pixels must be libpng's, whichever thread gets there first,
// with two such loads sharing the pool.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/qzwork_pool.h"
#include "tests/support/paths.h"
#include "texture/qzimage.h"

namespace {

using bytes = std::vector<uint8_t>;

void PutChunk(bytes& file, const char* type, const bytes& data)
{
    const uint32_t n = uint32_t(data.size());
    for (int s = 24; s >= 0; s -= 8)
        file.push_back(uint8_t(n >> s));
    const size_t type_at = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), data.begin(), data.end());
    const uint32_t crc = uint32_t(crc32_z(0, file.data() + type_at, 4 + data.size()));
    for (int s = 24; s >= 0; s -= 8)
        file.push_back(uint8_t(crc >> s));
}

// RGB rows above the size from which pages are populated beside the
// decoding, each behind a filter type in turn, over noisy gradients; the
// stream in data chunks of `piece` bytes (0: one chunk), the CRC of data
// chunk `spoiled` (when there is one) wrong.
bytes LargePng(uint32_t width, uint32_t height, size_t piece = 0, size_t spoiled = SIZE_MAX)
{
    bytes rows;
    uint32_t state = 12345;
    for (uint32_t y = 0; y < height; ++y) {
        rows.push_back(uint8_t(y % 5));
        for (uint32_t x = 0; x < 3 * width; ++x) {
            state = state * 1664525u + 1013904223u;
            rows.push_back(uint8_t(x / 7 + y / 3 + (state >> 28)));
        }
    }
    uLongf size = compressBound(uLong(rows.size()));
    bytes stream(size);
    EXPECT_EQ(compress2(stream.data(), &size, rows.data(), uLong(rows.size()), 1), Z_OK);
    stream.resize(size);

    bytes file = {137, 80, 78, 71, 13, 10, 26, 10};
    bytes header = {uint8_t(width >> 24),
                    uint8_t(width >> 16),
                    uint8_t(width >> 8),
                    uint8_t(width),
                    uint8_t(height >> 24),
                    uint8_t(height >> 16),
                    uint8_t(height >> 8),
                    uint8_t(height),
                    8,
                    2,
                    0,
                    0,
                    0};
    PutChunk(file, "IHDR", header);
    if (piece == 0)
        piece = stream.size();
    for (size_t at = 0, index = 0; at < stream.size(); at += piece, ++index) {
        PutChunk(file, "IDAT",
                 bytes(stream.begin() + long(at), stream.begin() + long(std::min(at + piece, stream.size()))));
        if (index == spoiled)
            file.back() ^= 0x01;
    }
    PutChunk(file, "IEND", {});
    return file;
}

void WriteFile(const std::string& path, const bytes& file)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
    std::fclose(f);
}

}  // namespace

// The data chunks' CRCs of a large file are checked beside its decoding,
// on an idle thread or after it on the same one: a wrong one anywhere must
// still fail the load as libpng fails it, and a sound file load as before.
TEST(qzimage_png_concurrency, DataCrcsCheckedBesideTheDecodingStillFailTheLoad)
{
    const std::string dir = qztest::MakeTempDir("qzimage_pngcrc");
    const uint32_t width = 2100, height = 1400;  // 8.8 MB of pixels
    const size_t piece = 65536;
    const std::string sound = dir + "/sound.png";
    WriteFile(sound, LargePng(width, height, piece));
    qzimage_load_limits plain;
    plain.Init();
    qzimage reference;
    ASSERT_TRUE(qzimage_loaders::LoadPngWithLibpng(reference, qzpath(sound.c_str()), true, plain));
    const size_t chunks = LargePng(width, height).size() / piece + 1;
    ASSERT_GT(chunks, 3u);

    qzwork_pool pool(4);
    qzimage_load_limits pooled = plain, in_turn = plain;
    pooled.run_tasks = pool.Runner();
    in_turn.run_tasks = [](uint32_t count, const std::function<void(uint32_t)>& task) {
        for (uint32_t i = 0; i < count; ++i)
            task(i);
    };
    struct spoil_case {
        const char* name;
        size_t chunk;
    };
    const spoil_case cases[] = {{"none", SIZE_MAX}, {"first", 0}, {"middle", chunks / 2}, {"last", chunks - 1}};
    for (const spoil_case& c : cases) {
        const std::string path = dir + "/" + c.name + ".png";
        WriteFile(path, LargePng(width, height, piece, c.chunk));
        qzimage by_libpng;
        const bool libpng_loads = qzimage_loaders::LoadPngWithLibpng(by_libpng, qzpath(path.c_str()), true, plain);
        EXPECT_EQ(libpng_loads, c.chunk == SIZE_MAX) << c.name;
        for (const qzimage_load_limits* limits : {&pooled, &in_turn}) {
            qzimage image;
            const bool loads = qzimage_loaders::LoadPng(image, qzpath(path.c_str()), true, *limits);
            ASSERT_EQ(loads, libpng_loads) << c.name;
            if (loads) {
                ASSERT_EQ(image.pixels.Count(), reference.pixels.Count());
                EXPECT_EQ(std::memcmp(image.pixels.Data(), reference.pixels.Data(), reference.pixels.Count()), 0)
                    << c.name;
            }
        }
    }
}

TEST(qzimage_png_concurrency, PagesPopulatedBesideTheRowsKeepLibpngsPixels)
{
    const std::string dir = qztest::MakeTempDir("qzimage_pngmt");
    const std::string path = dir + "/large.png";
    const bytes file = LargePng(2100, 1400);  // 8.8 MB of pixels
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), f), file.size());
    std::fclose(f);

    qzwork_pool pool(4);
    for (const bool top_first : {true, false}) {
        qzimage_load_limits plain;
        plain.Init();
        qzimage reference;
        ASSERT_TRUE(qzimage_loaders::LoadPngWithLibpng(reference, qzpath(path.c_str()), top_first, plain));

        qzimage_load_limits helped = plain;
        helped.run_tasks = pool.Runner();
        qzimage images[2];
        bool ok[2] = {false, false};
        std::thread second(
            [&] { ok[1] = qzimage_loaders::LoadPng(images[1], qzpath(path.c_str()), top_first, helped); });
        ok[0] = qzimage_loaders::LoadPng(images[0], qzpath(path.c_str()), top_first, helped);
        second.join();
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(ok[i]);
            EXPECT_EQ(images[i].width, reference.width);
            EXPECT_EQ(images[i].height, reference.height);
            ASSERT_EQ(images[i].pixels.Count(), reference.pixels.Count());
            EXPECT_EQ(std::memcmp(images[i].pixels.Data(), reference.pixels.Data(), reference.pixels.Count()), 0)
                << "top_first " << top_first << " load " << i;
        }
    }
}
