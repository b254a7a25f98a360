// Image files whose pictures are larger than the run's memory: each fails
// alone with its out-of-memory line, and its reader gives back its file and
// the library's handles, so that the next file opens and is told as what it
// is (not as missing) under a small limit of open files.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/converter/converter_run.h"
#include "tests/support/little_memory.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"
#include "tests/support/text.h"
#include "tests/texture/qzimage_fixtures.h"

namespace fs = std::filesystem;

namespace qzimage_readers_memory_test {

// Sides of the pictures: 20000 x 20000 x 3 bytes, more than a run of
// 1 GiB can hold, and within the loaders' own size limit.
constexpr uint32_t kSide = 20000;

size_t CountOf(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    const std::string text = qztest::ReadText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

void PutBe16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    PutBe16(b, at, v >> 16);
    PutBe16(b, at + 2, v & 0xFFFF);
}

// A small JPEG whose frame header claims kSide x kSide.
std::vector<uint8_t> LargeJpeg(const std::string& scratch)
{
    EXPECT_TRUE(qzimage_test::WriteJpeg(scratch, qzimage_test::Pattern(16, 16, 3, 8), 90));
    std::vector<uint8_t> b = ReadBytes(scratch);
    for (size_t i = 2; i + 9 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            PutBe16(b, i + 5, kSide);  // height
            PutBe16(b, i + 7, kSide);  // width
            return b;
        }
    }
    ADD_FAILURE() << "no frame header";
    return b;
}

// A small PNG whose header claims kSide x kSide, with its checksum to match.
std::vector<uint8_t> LargePng(const std::string& scratch)
{
    EXPECT_TRUE(qzimage_test::WritePng(scratch, qzimage_test::Pattern(16, 16, 3, 8)));
    std::vector<uint8_t> b = ReadBytes(scratch);
    PutBe32(b, 16, kSide);
    PutBe32(b, 20, kSide);
    PutBe32(b, 29, uint32_t(crc32(0, b.data() + 12, 17)));
    return b;
}

// A TIFF of one strip whose tags claim kSide x kSide.
std::vector<uint8_t> LargeTiff(const std::string& scratch)
{
    TIFF* tif = TIFFOpen(scratch.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kSide);
    std::vector<uint8_t> strip(64 * 3, 9);
    EXPECT_GE(TIFFWriteRawStrip(tif, 0, strip.data(), tmsize_t(strip.size())), 0);
    TIFFClose(tif);
    return ReadBytes(scratch);
}

// Sixty files of each format beyond the run's memory, under a limit of 40
// open files: every one is told as out of memory, none as missing, and the
// run ends with its summary.
TEST(image_readers_memory, EveryReaderGivesBackItsFileWhenMemoryRunsOut)
{
    if (qztest::kAllocatorEndsOnFailure)
        GTEST_SKIP() << "a sanitizer's allocator ends the process where malloc would return null";
    const std::string dir = qztest::MakeTempDir("image_readers_memory");
    fs::create_directories(dir + "/in");
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> forms = {
        {"jpg", LargeJpeg(dir + "/scratch.jpg")},
        {"png", LargePng(dir + "/scratch.png")},
        {"tif", LargeTiff(dir + "/scratch.tif")},
    };
    constexpr int kCopies = 60;
    for (const auto& [extension, bytes] : forms)
        for (int i = 0; i < kCopies; ++i)
            ASSERT_TRUE(qzimage_test::WriteFile(dir + "/in/" + extension + std::to_string(i) + "." + extension, bytes));
    qztest::WriteFileText(
        dir + "/content_converter_config.qzc",
        "<[file][][]\n<[qz_config][][]\n<[string8][base_output_folder][./out/]>\n<[bool][single_threaded][true]>\n"
        "<[list_qz_config_folderpair][folder_pairs][]\n<[qz_config_folderpair][element][0]\n"
        "<[string8][input_folder][in/]>\n<[string8][output_folder][o/]>\n<[string8][type][default]>\n"
        "<[list_string8][file_types][jpg png tif]>\n"
        "<[list_qz_config_texture_settings][texture_settings][]\n<[qz_config_texture_settings][element][0]\n"
        "<[list_string8][regex][\".*\"]>\n<[string8u][type][ttx_dxt]>\n>\n>\n>\n>\n>\n>\n");

    const qztest::converter_result run = qztest::RunConverter(dir, {}, uint64_t(1) << 30, 0, 40);
    const std::string output = qztest::MessageText(run.output);
    EXPECT_EQ(run.exit_code, 0) << output;
    EXPECT_EQ(CountOf(output, "not found"), 0u) << output;
    for (const auto& form : forms) {
        for (int i = 0; i < kCopies; ++i) {
            const std::string source = "in/" + form.first + std::to_string(i) + "." + form.first;
            EXPECT_TRUE(qztest::Has(output, "(out of memory converting '" + source + "'. errors=")) << source << "\n"
                                                                                                    << output;
        }
    }
    EXPECT_TRUE(qztest::Has(output, "  " + std::to_string(3 * kCopies) + " errors\n")) << output;
    fs::remove_all(dir);
}

}  // namespace qzimage_readers_memory_test
