// Loading PNG, JPEG, TIFF, TGA and BMP files made by the tests themselves.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>

#include "platform/qzplatform_fs.h"
#include "tests/support/paths.h"
#include "tests/texture/qzimage_fixtures.h"
#include "texture/qzimage.h"
#include "texture/texture_memory.h"

using namespace qzimage_test;

namespace {

// One row of the loader table. Cases() fills it and the first test walks it: write must create the
// file at the path and return true, and the file is then loaded in both row orders and compared
// with expected. Some writers ignore the raster they are given and encode data they captured
// instead.
struct loader_case {
    std::string name;  // also the file stem
    std::string extension;
    raster expected;  // top row first
    // The largest absolute difference allowed between any byte of the loaded pixels and the same
    // byte of expected, checked by ExpectPixels; zero for every lossless format.
    int tolerance;    // per sample (lossy JPEG)
    std::function<bool(const std::string& path, const raster& expected)> write;
};

// Picks a palette index for each pixel, appends it to indices (which is never cleared), and
// returns the raster a loader should produce by expanding those indices through rgb. With a
// non-empty alpha table the result has four components, otherwise three.
raster Palette4(uint32_t w, uint32_t h, std::vector<uint8_t>& indices, const std::vector<uint8_t>& rgb,
                const std::vector<uint8_t>& alpha)
{
    raster r;
    r.width = w;
    r.height = h;
    r.components = alpha.empty() ? 3 : 4;
    for (uint32_t i = 0; i < w * h; ++i) {
        // The index cycles through five entries, so rgb needs at least 15 bytes. With w = 6: i = 0
        // gives 0, i = 1 gives 7 % 5 = 2, and i = 6 gives (42 + 1) % 5 = 3.
        const uint8_t index = uint8_t((i * 7 + i / w) % 5);
        indices.push_back(index);
        r.pixels.insert(r.pixels.end(), rgb.begin() + index * 3, rgb.begin() + index * 3 + 3);
        // An index past the end of the alpha table gets 255. This follows the PNG rule that
        // palette entries without a tRNS value are opaque.
        if (!alpha.empty())
            r.pixels.push_back(index < alpha.size() ? alpha[index] : 255);
    }
    return r;
}

// A picture of 8x8 blocks of flat colour, which JPEG keeps nearly exact.
raster Blocks(uint32_t components)
{
    // There are four 8x8 quadrants, numbered (y / 8) * 2 + x / 8. Top-left is 0, top-right is 255,
    // bottom-left is 200 and bottom-right is 60. Each colour has equal channels, so a
    // one-component raster gets the same levels from its first channel.
    raster r;
    r.width = 16;
    r.height = 16;
    r.components = components;
    const uint8_t colours[4][3] = {{0, 0, 0}, {255, 255, 255}, {200, 200, 200}, {60, 60, 60}};
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            for (uint32_t c = 0; c < components; ++c)
                r.pixels.push_back(colours[(y / 8) * 2 + x / 8][c]);
    return r;
}

// Blocks of flat inks (255 = no ink) whose RGB products keep one factor at
// 0 or 255, so the JPEG's error in the other factor shows at most once.
raster InkBlocks()
{
    // Each pixel is four ink samples copied whole from the row of inks that belongs to its 8x8
    // quadrant. The quadrants use the same numbering as Blocks.
    raster r;
    r.width = 16;
    r.height = 16;
    r.components = 4;
    const uint8_t inks[4][4] = {{255, 255, 255, 255}, {255, 0, 128, 255}, {255, 255, 255, 100}, {0, 40, 200, 0}};
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            r.pixels.insert(r.pixels.end(), inks[(y / 8) * 2 + x / 8], inks[(y / 8) * 2 + x / 8] + 4);
    return r;
}

// What the inks look like on screen: each colour's ink times the black ink.
raster InksAsRgb(const raster& inks)
{
    // The copy keeps width, height and bits, then rebuilds pixels. Each of the first three samples
    // is multiplied by the fourth and divided by 255, rounded by adding 127 first. For example,
    // {255, 255, 255, 100} gives (255 * 100 + 127) / 255 = 100 for each channel, and {0, 40, 200,
    // 0} gives black.
    raster r = inks;
    r.components = 3;
    r.pixels.clear();
    for (size_t i = 0; i < inks.pixels.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            r.pixels.push_back(uint8_t((inks.pixels[i + c] * inks.pixels[i + 3] + 127) / 255));
    return r;
}

raster WithRuns(uint32_t components)
{
    // The memcpy copies pixel 0 of each row over pixels 1 to 4, so every row opens with five equal
    // pixels followed by four pattern pixels. For three components at y = 1, x = 2, the
    // destination is byte (9 + 2) * 3 = 33 and the source is byte 27.
    raster r = Pattern(9, 3, components, 8);
    // Runs of equal pixels at the start of each row, so run packets appear.
    for (uint32_t y = 0; y < r.height; ++y)
        for (uint32_t x = 1; x < 5; ++x)
            std::memcpy(&r.pixels[(y * r.width + x) * components], &r.pixels[y * r.width * components], components);
    return r;
}

// These lambdas fix the call at two arguments, so writers that also take optional arguments fit
// the std::function signature of loader_case::write.
auto PngWriter = [](const std::string& p, const raster& r) { return WritePng(p, r); };
auto TiffWriter = [](const std::string& p, const raster& r) { return WriteTiff(p, r); };

// Builds a new table on each call. Every name must be unique because all the files go into one
// directory and the name is the file stem.
std::vector<loader_case> Cases()
{
    std::vector<loader_case> cases;
    auto add = [&](std::string name, std::string ext, raster r, int tol,
                   std::function<bool(const std::string&, const raster&)> write) {
        cases.push_back(loader_case{std::move(name), std::move(ext), std::move(r), tol, std::move(write)});
    };
    add("png_grey8", "png", Pattern(5, 4, 1, 8), 0, PngWriter);
    add("png_grey_alpha8", "png", Pattern(5, 4, 2, 8), 0, PngWriter);
    add("png_rgb8", "png", Pattern(5, 4, 3, 8), 0, PngWriter);
    add("png_rgba8", "png", Pattern(5, 4, 4, 8), 0, PngWriter);
    add("png_grey16", "png", Pattern(3, 5, 1, 16), 0, PngWriter);
    add("png_grey_alpha16", "png", Pattern(3, 5, 2, 16), 0, PngWriter);
    add("png_rgb16", "png", Pattern(4, 3, 3, 16), 0, PngWriter);
    add("png_rgba8_interlaced", "png", Pattern(9, 7, 4, 8), 0,
        [](const std::string& p, const raster& r) { return WritePng(p, r, true); });
    {
        const std::vector<uint8_t> rgb = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150};
        // Palette4 fills these indices while it builds the expected raster, and the writer lambda
        // needs the same indices later. The shared_ptr keeps them alive inside the lambda after
        // this block ends. The writer takes only the width and height from the raster it receives.
        auto indices = std::make_shared<std::vector<uint8_t>>();
        raster r = Palette4(6, 3, *indices, rgb, {});
        add("png_palette", "png", r, 0, [indices, rgb](const std::string& p, const raster& e) {
            return WritePalettePng(p, e.width, e.height, *indices, rgb, {});
        });
        auto indices_t = std::make_shared<std::vector<uint8_t>>();
        const std::vector<uint8_t> alpha = {0, 128, 255};  // entries 3 and 4 stay opaque
        raster rt = Palette4(6, 3, *indices_t, rgb, alpha);
        add("png_palette_trns", "png", rt, 0, [indices_t, rgb, alpha](const std::string& p, const raster& e) {
            return WritePalettePng(p, e.width, e.height, *indices_t, rgb, alpha);
        });
    }
    {
        raster r;
        r.width = 7;
        r.height = 2;
        r.components = 1;
        auto levels = std::make_shared<std::vector<uint8_t>>();
        // Fourteen samples fill the 7x2 image. levels holds the 2-bit values written to the file,
        // and pixels holds their 8-bit widening; for example level 3 becomes 255.
        for (uint32_t i = 0; i < 14; ++i) {
            levels->push_back(uint8_t(i % 4));
            r.pixels.push_back(uint8_t((i % 4) * 85));  // 2-bit levels widen to 0, 85, 170, 255
        }
        add("png_grey2", "png", r, 0, [levels](const std::string& p, const raster& e) {
            return WriteLowBitGreyPng(p, e.width, e.height, 2, *levels);
        });
    }
    {
        const raster grey = Pattern(5, 4, 1, 8);
        // The seventh grey sample becomes the tRNS key. Every pixel with that value, not only
        // pixel 6, expects alpha 0, and all others expect 255.
        const uint8_t transparent = grey.pixels[6];
        raster r = grey;
        r.components = 2;
        r.pixels.clear();
        for (uint8_t v : grey.pixels) {
            r.pixels.push_back(v);
            r.pixels.push_back(v == transparent ? 0 : 255);
        }
        add("png_grey_trns", "png", r, 0,
            [grey, transparent](const std::string& p, const raster&) { return WriteTrnsPng(p, grey, {transparent}); });
        const raster rgb = Pattern(5, 4, 3, 8);
        raster ra = rgb;
        ra.components = 4;
        ra.pixels.clear();
        // Here i counts bytes, so i == 9 is the fourth pixel. Its bytes 9 to 11 are the colour key
        // the writer stores in tRNS.
        for (size_t i = 0; i < rgb.pixels.size(); i += 3) {
            ra.pixels.insert(ra.pixels.end(), rgb.pixels.begin() + i, rgb.pixels.begin() + i + 3);
            ra.pixels.push_back(i == 9 ? 0 : 255);
        }
        add("png_rgb_trns", "png", ra, 0, [rgb](const std::string& p, const raster&) {
            return WriteTrnsPng(p, rgb, {rgb.pixels[9], rgb.pixels[10], rgb.pixels[11]});
        });
    }
    // Quality 100 on flat 8x8 blocks keeps the error within 2. The second case uses the ".jpeg"
    // spelling, so both extensions must reach the JPEG loader.
    add("jpeg_grey", "jpg", Blocks(1), 2, [](const std::string& p, const raster& r) { return WriteJpeg(p, r, 100); });
    add("jpeg_rgb", "jpeg", Blocks(3), 2, [](const std::string& p, const raster& r) { return WriteJpeg(p, r, 100); });
    // The expected raster is the on-screen RGB of the inks, while the writer ignores it and
    // encodes InkBlocks() again. The loaded image must therefore come back as three-component RGB
    // for both the CMYK and the YCCK variants.
    for (const bool ycck : {false, true}) {
        add(ycck ? "jpeg_ycck" : "jpeg_cmyk", "jpg", InksAsRgb(InkBlocks()), 1,
            [ycck](const std::string& p, const raster&) { return WriteInkJpeg(p, InkBlocks(), ycck, 100); });
    }

    add("tiff_grey8", "tif", Pattern(5, 4, 1, 8), 0, TiffWriter);
    add("tiff_grey_alpha8", "tif", Pattern(5, 4, 2, 8), 0, TiffWriter);
    add("tiff_rgb8", "tif", Pattern(5, 4, 3, 8), 0, TiffWriter);
    add("tiff_rgba8", "tif", Pattern(5, 4, 4, 8), 0, TiffWriter);
    add("tiff_rgb16", "tif", Pattern(4, 3, 3, 16), 0, TiffWriter);
    add("tiff_grey16", "tif", Pattern(4, 3, 1, 16), 0, TiffWriter);
    auto tiled = [](const std::string& p, const raster& r) { return WriteTiff(p, r, 16, 16); };
    // With 16x16 tiles, 20x18 needs 2x2 tiles: the right tiles use 4 columns and the bottom tiles
    // 2 rows. 17x5 uses one column of its right tile, and 18x17 one row of its bottom tiles.
    add("tiff_tiled_rgb8", "tif", Pattern(20, 18, 3, 8), 0, tiled);  // edge tiles cut
    add("tiff_tiled_rgba8", "tif", Pattern(17, 5, 4, 8), 0, tiled);
    add("tiff_tiled_grey8", "tif", Pattern(18, 17, 1, 8), 0, tiled);

    // Returns a writer that captures rle; MakeTga builds the file bytes and WriteFile stores them.
    auto tga = [](bool rle) {
        return [rle](const std::string& p, const raster& r) { return WriteFile(p, MakeTga(r, rle)); };
    };
    add("tga_grey8", "tga", Pattern(5, 4, 1, 8), 0, tga(false));
    add("tga_rgb8", "tga", Pattern(5, 4, 3, 8), 0, tga(false));
    add("tga_rgba8", "tga", Pattern(5, 4, 4, 8), 0, tga(false));
    add("tga_rle_rgb8", "tga", WithRuns(3), 0, tga(true));
    add("tga_rle_rgba8", "tga", WithRuns(4), 0, tga(true));

    auto bmp = [](bool bottom_up) {
        return [bottom_up](const std::string& p, const raster& r) { return WriteFile(p, MakeBmp(r, bottom_up)); };
    };
    add("bmp_rgb8_bottom_up", "bmp", Pattern(3, 4, 3, 8), 0, bmp(true));  // 9 pixel bytes, 12-byte file rows
    add("bmp_rgb8_top_down", "bmp", Pattern(3, 4, 3, 8), 0, bmp(false));
    // 5 pixels * 4 bytes = 20 bytes per row, already a multiple of four, so these rows need no
    // padding, unlike the three-byte case above.
    add("bmp_rgba8_bottom_up", "bmp", Pattern(5, 3, 4, 8), 0, bmp(true));
    add("bmp_rgba8_top_down", "bmp", Pattern(5, 3, 4, 8), 0, bmp(false));
    return cases;
}

// An ASSERT failure here returns only from this helper, not from the calling test, which goes on
// to its next check. Shape, component count and bit depth must all match exactly before the pixels
// are compared.
void ExpectPixels(const qzimage& image, const raster& expected, int tolerance, const std::string& what)
{
    ASSERT_EQ(image.width, expected.width) << what;
    ASSERT_EQ(image.height, expected.height) << what;
    ASSERT_EQ(image.components, expected.components) << what;
    ASSERT_EQ(image.bits, expected.bits) << what;
    ASSERT_EQ(image.pixels.Count(), expected.pixels.size()) << what;
    // The loop keeps the first position of the largest difference, because only a strictly larger
    // one replaces it. Identical data leaves 0 at byte 0.
    int worst = 0;
    size_t worst_at = 0;
    for (size_t i = 0; i < expected.pixels.size(); ++i) {
        const int d = std::abs(int(image.pixels[i]) - int(expected.pixels[i]));
        if (d > worst) {
            worst = d;
            worst_at = i;
        }
    }
    EXPECT_LE(worst, tolerance) << what << ": first largest difference at byte " << worst_at;
}

}  // namespace

TEST(qzimage_load, EveryFormatAndLayoutInBothRowOrders)
{
    const std::string dir = qztest::MakeTempDir("qzimage_load");
    for (const loader_case& c : Cases()) {
        const std::string path = dir + "/" + c.name + "." + c.extension;
        // Each file is written once and loaded twice. For bottom-first loading the expectation is
        // the flipped copy of the raster.
        ASSERT_TRUE(c.write(path, c.expected)) << c.name;
        for (bool top_first : {true, false}) {
            const std::string what = c.name + (top_first ? " top_first" : " bottom_first");
            const qzimage image = qzimage::Load(qzpath(path.c_str()), top_first);
            ASSERT_TRUE(image.IsValid()) << what;
            ExpectPixels(image, top_first ? c.expected : c.expected.Flipped(), c.tolerance, what);
            // The image is named after the path exactly as given, including its extension.
            EXPECT_TRUE(image.name == qzstring(path.c_str())) << what;
        }
    }
    std::filesystem::remove_all(dir);
}

// Every loader opens a name beyond ASCII as the system spells it, the TIFF
// library (which opens files itself) and the header read of the memory
// estimate included: Latin-1 letters, a name outside Latin-1 and one beyond
// the Basic Multilingual Plane (a surrogate pair in the path).
TEST(qzimage_load, NamesBeyondAsciiReachEveryLoader)
{
    // Files are created through narrow UTF-8 paths and loaded through a qzpath built from UTF-16
    // units. The test passes only if both spellings reach the same file.
    const std::string dir = qztest::MakeTempDir("qzimage_wide");
    const raster rgb = Blocks(3);  // kept nearly exact by JPEG too
    const std::vector<std::pair<std::string, std::function<bool(const std::string&)>>> kinds = {
        {"tif", [&](const std::string& p) { return WriteTiff(p, rgb); }},
        {"png", [&](const std::string& p) { return WritePng(p, rgb); }},
        {"jpg", [&](const std::string& p) { return WriteJpeg(p, rgb, 100); }},
        {"bmp", [&](const std::string& p) { return WriteFile(p, MakeBmp(rgb, true)); }},
        {"tga", [&](const std::string& p) { return WriteFile(p, MakeTga(rgb, false)); }},
    };
    const std::pair<const char*, std::u16string> stems[] = {
        {"fa\xc3\xa7"
         "ade_\xc3\xa9",
         u"fa\u00e7ade_\u00e9"},
        {"\xe6\x97\xa5\xe6\x9c\xac_\xce\xa9", u"\u65e5\u672c_\u03a9"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},
    };
    // Widening each char of an ASCII string gives the same code units in UTF-16.
    const std::u16string wide_dir(dir.begin(), dir.end());  // the temporary folder is ASCII
    for (const auto& [extension, write] : kinds) {
        for (const auto& [utf8, units] : stems) {
            const std::string what = std::string(utf8) + "." + extension;
            ASSERT_TRUE(write(dir + "/" + what)) << what;
            const qzpath path(wide_dir + u"/" + units + u"." + std::u16string(extension.begin(), extension.end()));
            // Captures the log so that a failed load prints the loader's reason next to the file
            // name.
            log_capture log;
            const qzimage image = qzimage::Load(path, true);
            ASSERT_TRUE(image.IsValid()) << what << "\n" << log.Text();
            ExpectPixels(image, rgb, extension == "jpg" ? 2 : 0, what);
            // Both start at zero, so a ReadSourceSize that returns true without filling them still
            // fails the checks below.
            uint64_t w = 0, h = 0;
            EXPECT_TRUE(ReadSourceSize(path, w, h)) << what;
            EXPECT_EQ(w, 16u) << what;
            EXPECT_EQ(h, 16u) << what;
        }
    }
    std::filesystem::remove_all(dir);
}

// Each row names a file, whether it must load, and a fragment that must appear somewhere in the
// captured log. A '%' in the fragment stands for the directory.
TEST(qzimage_load, ExtensionChoosesTheLoaderIgnoringCase)
{
    const std::string dir = qztest::MakeTempDir("qzimage_ext");
    const raster rgb = Pattern(4, 2, 3, 8);
    ASSERT_TRUE(WritePng(dir + "/upper.PNG", rgb));
    ASSERT_TRUE(WritePng(dir + "/photo.tiff", rgb));  // valid content, extension not read
    ASSERT_TRUE(WritePng(dir + "/photo.gif", rgb));
    ASSERT_TRUE(WritePng(dir + "/png_in.bmp", rgb));  // content does not choose the loader
    // This file exists but has zero bytes.
    ASSERT_TRUE(WriteFile(dir + "/empty.png", {}));   // there, so never "not found"

    struct row {
        const char* file;
        bool loads;
        const char* message;
    } rows[] = {
        {"upper.PNG", true, nullptr},
        {"photo.tiff", false, "(unable to load image '%/photo.tiff')"},
        {"photo.gif", false, "(unable to load image '%/photo.gif')"},
        {"png_in.bmp", false, "(not a bmp)"},
        {"missing.png", false, "(image '%/missing.png' not found)"},
        {"empty.png", false, "(image '%/empty.png' is empty)\n"},
    };
    // The check is a substring search, so other log lines may come before or after the expected
    // fragment.
    for (const row& r : rows) {
        log_capture log;
        const std::string path = dir + "/" + r.file;
        const qzimage image = qzimage::Load(qzpath(path.c_str()), true);
        EXPECT_EQ(image.IsValid(), r.loads) << r.file;
        if (r.message) {
            std::string expected = r.message;
            if (const size_t at = expected.find('%'); at != std::string::npos)
                expected.replace(at, 1, dir);
            EXPECT_NE(log.Text().find(expected), std::string::npos) << r.file << "\n" << log.Text();
        }
        // A missing file must produce only the not-found line, with no extra "unable to load"
        // line.
        if (std::string(r.file) == "missing.png") {
            EXPECT_EQ(log.Text().find("unable to load"), std::string::npos) << "a missing file gives one line";
        }
        // An empty file is reported as empty and then as unable to load, with the full path and a
        // newline, and never as not found.
        if (std::string(r.file) == "empty.png") {
            EXPECT_EQ(log.Text().find("not found"), std::string::npos) << log.Text();
            EXPECT_NE(log.Text().find("(unable to load image '" + path + "')\n"), std::string::npos) << log.Text();
        }
    }
    std::filesystem::remove_all(dir);
}

// From the rows below: "photo" loads one component, so the grey JPEG is taken rather than the RGB
// BMP. "gifonly" fails even though a BMP exists. "empty" skips the zero-byte PNG and loads the
// BMP.
TEST(qzimage_load, PathWithoutExtensionProbesInOrder)
{
    const std::string dir = qztest::MakeTempDir("qzimage_probe");
    const raster grey = Blocks(1);
    const raster rgb = Pattern(3, 2, 3, 8);
    // photo: .jpg wins over .bmp; gifonly: .gif comes before .bmp and loads
    // nothing; tgaonly: the .tga is found after the missing ones.
    ASSERT_TRUE(WriteJpeg(dir + "/photo.jpg", grey, 100));
    ASSERT_TRUE(WriteFile(dir + "/photo.bmp", MakeBmp(rgb, true)));
    ASSERT_TRUE(WritePng(dir + "/gifonly.gif", rgb));
    ASSERT_TRUE(WriteFile(dir + "/gifonly.bmp", MakeBmp(rgb, true)));
    ASSERT_TRUE(WriteFile(dir + "/tgaonly.tga", MakeTga(rgb, false)));
    ASSERT_TRUE(WriteFile(dir + "/empty.png", {}));
    ASSERT_TRUE(WriteFile(dir + "/empty.bmp", MakeBmp(rgb, true)));

    struct row {
        const char* stem;
        bool loads;
        uint32_t components;
    } rows[] = {
        {"photo", true, 1}, {"gifonly", false, 0}, {"tgaonly", true, 3}, {"empty", true, 3}, {"none", false, 0}};
    for (const row& r : rows) {
        log_capture log;
        const std::string path = dir + "/" + r.stem;
        const qzimage image = qzimage::Load(qzpath(path.c_str()), true);
        EXPECT_EQ(image.IsValid(), r.loads) << r.stem;
        // Components are expected to be 0 whenever the load fails.
        EXPECT_EQ(image.components, r.components) << r.stem;
        if (r.loads) {
            // A probed image keeps the extensionless name it was asked for.
            EXPECT_TRUE(image.name == qzstring(path.c_str())) << r.stem << ": named without the extension";
        } else {
            EXPECT_NE(log.Text().find("(unable to load image '" + path + "')"), std::string::npos) << log.Text();
        }
    }
    // An empty file stands in for none, and is named only when no other
    // candidate is the image.
    {
        // When the zero-byte .tga is the only candidate, the load fails and the log names that
        // .tga as empty.
        ASSERT_TRUE(WriteFile(dir + "/emptyonly.tga", {}));
        log_capture log;
        const std::string path = dir + "/emptyonly";
        EXPECT_FALSE(qzimage::Load(qzpath(path.c_str()), true).IsValid());
        EXPECT_NE(log.Text().find("(image '" + path + ".tga' is empty)\n"), std::string::npos) << log.Text();
    }
    {
        log_capture log;
        // The "empty" stem loads from empty.bmp, and the skipped empty.png must not be reported.
        EXPECT_TRUE(qzimage::Load(qzpath((dir + "/empty").c_str()), true).IsValid());
        EXPECT_EQ(log.Text().find("is empty"), std::string::npos) << log.Text();
    }
    std::filesystem::remove_all(dir);
}

// A file that is there but cannot be opened (out of descriptors) is never
// "not found": every loader says why, in the system's words, before its own
// line; with no extension the probe stops at it (a later candidate would
// stand in for it).
TEST(qzimage_load, AFileThatCannotBeOpenedSaysWhyBeforeEachLoadersLine)
{
    const std::string dir = qztest::MakeTempDir("qzimage_unopened");
    const raster rgb = Pattern(4, 2, 3, 8);
    ASSERT_TRUE(WritePng(dir + "/a.png", rgb));
    ASSERT_TRUE(WriteJpeg(dir + "/b.jpg", rgb, 100));
    ASSERT_TRUE(WriteTiff(dir + "/c.tif", rgb));
    ASSERT_TRUE(WriteFile(dir + "/d.tga", MakeTga(rgb, false)));
    ASSERT_TRUE(WriteFile(dir + "/e.bmp", MakeBmp(rgb, true)));
    ASSERT_TRUE(WritePng(dir + "/f.png", rgb));
    ASSERT_TRUE(WriteFile(dir + "/f.bmp", MakeBmp(rgb, true)));
    using loader = bool (*)(qzimage&, const qzpath&, bool);
    // Each per-format loader words its failure line differently. A null load goes through
    // qzimage::Load, whose own line is expected instead.
    const struct row {
        const char* file;
        loader load;  // null: qzimage::Load
        const char* line;
    } rows[] = {
        {"a.png", qzimage::LoadPng, "(loading png '%'= open failed)\n"},
        {"b.jpg", qzimage::LoadJpeg, "(loading jpeg '%'= open failed)\n"},
        {"c.tif", qzimage::LoadTiff, "(loading tif '%' failed\n"},
        {"d.tga", qzimage::LoadTga, "loading tga '%'= open failed\n"},
        {"e.bmp", qzimage::LoadBmp, "(unable to open file)\n"},
        {"a.png", nullptr, "(unable to load image '%')\n"},
        {"e.bmp", nullptr, "(unable to load image '%')\n"},
    };
    // Reads of these names fail with EMFILE. f.bmp is left readable so the probe case below can
    // show that it does not stand in for f.png.
    qzplatform::FailReadsForTest({"a.png", "b.jpg", "c.tif", "d.tga", "e.bmp", "f.png"}, EMFILE);
    // Lifted however the test ends: the later tests read files again.
    struct lift {
        ~lift() { qzplatform::FailReadsForTest({}, 0); }
    } const lifted;
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        const std::string path = dir + "/" + r.file;
        std::string line = r.line;
        if (const size_t at = line.find('%'); at != std::string::npos)
            line.replace(at, 1, path);
        log_capture log;
        qzimage image;
        if (r.load != nullptr)
            r.load(image, qzpath(path.c_str()), true);
        else
            image = qzimage::Load(qzpath(path.c_str()), true);
        EXPECT_FALSE(image.IsValid());
        const std::string text = log.Text();
        const std::string reason = "(file '" + path + "' cannot be read: too many open files)\n";
        // reason ends with '\n', so the search for the newline always succeeds. next is then the
        // start of the following line, and the loader's line must be found at or after it.
        const size_t at = text.find(reason);
        ASSERT_NE(at, std::string::npos) << text;
        // The loader's own line follows on the next line of the log.
        const size_t next = text.find('\n', at) + 1;
        EXPECT_NE(text.find(line, next), std::string::npos) << text;
        EXPECT_EQ(text.find("not found"), std::string::npos) << text;
    }
    // "f": f.png is there but cannot be opened; f.bmp does not stand in.
    {
        log_capture log;
        // f.png exists but cannot be opened, so the probe stops there and the load fails even
        // though f.bmp is readable.
        const qzimage image = qzimage::Load(qzpath((dir + "/f").c_str()), true);
        EXPECT_FALSE(image.IsValid());
        EXPECT_NE(log.Text().find("(file '" + dir + "/f.png' cannot be read: too many open files)\n"),
                  std::string::npos)
            << log.Text();
    }
    std::filesystem::remove_all(dir);
}

// The RGBA tile reader delivers 8-bit channels whatever the file holds, so
// a tiled 16-bit TIFF becomes an 8-bit image (each sample its 16-bit value
// scaled to 8 bits).
TEST(qzimage_load, TiledSixteenBitTiffBecomesEightBit)
{
    const std::string dir = qztest::MakeTempDir("qzimage_tiled16");
    const raster wide = Pattern(20, 18, 3, 16);
    const std::string path = dir + "/tiled16.tif";
    ASSERT_TRUE(WriteTiff(path, wide, 16, 16));
    raster expected = wide;
    expected.bits = 8;
    expected.pixels.clear();
    // Odd bytes are the high bytes of the 16-bit samples. Tolerance 1 allows a scaling that
    // rounds: 0x12FF is 4863, 4863 / 257 is about 18.9 and rounds to 19, while the high byte is
    // 18.
    for (size_t i = 1; i < wide.pixels.size(); i += 2)
        expected.pixels.push_back(wide.pixels[i]);  // the high byte, within one
    for (bool top_first : {true, false}) {
        const qzimage image = qzimage::Load(qzpath(path.c_str()), top_first);
        ASSERT_TRUE(image.IsValid());
        ExpectPixels(image, top_first ? expected : expected.Flipped(), 1, "tiled16");
    }
    std::filesystem::remove_all(dir);
}
