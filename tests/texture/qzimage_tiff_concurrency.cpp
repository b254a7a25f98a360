// TIFF loads on several threads: the library's handlers are process-wide,
// but a library error in one load must never fail a load on another thread.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/qzlog.h"
#include "tests/support/paths.h"
#include "texture/qzimage.h"

namespace {

// Writes a width x height RGB TIFF of 8-bit contiguous samples, one scanline per row. Each row's
// bytes step by one along the row and by 31 from row to row, wrapping past 255. Returns false when
// the file cannot be opened or a scanline write fails, and closes the file in both cases.
bool WriteRgbTiff(const std::string& path, uint32_t width, uint32_t height)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    std::vector<uint8_t> row(width * 3);
    bool ok = true;
    for (uint32_t r = 0; r < height && ok; ++r) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = uint8_t(i + r * 31);
        ok = TIFFWriteScanline(tif, row.data(), r, 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

}  // namespace

TEST(qzimage_tiff_concurrency, ErrorsCountOnlyForTheirOwnLoad)
{
    const std::string dir = qztest::MakeTempDir("qzimage_tiffmt");
    // While the loads run, the log goes into the temporary directory; it is set back to qz.log at
    // the end.
    LogSetFilePath(dir + "/test.log");
    const std::string good = dir + "/good.tif";
    ASSERT_TRUE(WriteRgbTiff(good, 8, 6));
    // A TIFF header whose first directory lies past the end: the library
    // reports errors while opening it.
    const std::string bad = dir + "/bad.tif";
    const uint8_t bad_bytes[] = {'I', 'I', 42, 0, 0xF0, 0xFF, 0, 0, 1, 2, 3, 4};
    FILE* f = std::fopen(bad.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bad_bytes, 1, sizeof bad_bytes, f);
    std::fclose(f);

    constexpr int kRounds = 40;
    std::atomic<int> good_failures{0}, bad_successes{0};
    std::vector<std::thread> threads;
    // Even threads load the good file and odd threads the bad one, all at once, so the library
    // errors of bad loads overlap good loads on other threads.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const qzpath path((t % 2 ? bad : good).c_str());
            for (int i = 0; i < kRounds; ++i) {
                qzimage image;
                // The third argument alternates from round to round, so both of its values run
                // while other threads load.
                const bool ok = qzimage::LoadTiff(image, path, i % 2 == 0);
                if (t % 2 == 0 && (!ok || image.width != 8))
                    ++good_failures;
                if (t % 2 == 1 && ok)
                    ++bad_successes;
            }
        });
    }
    // All threads are joined before the atomic counters are read.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(good_failures.load(), 0);
    EXPECT_EQ(bad_successes.load(), 0);
    LogSetFilePath("qz.log");
    std::filesystem::remove_all(dir);
}
