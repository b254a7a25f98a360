// Why a source gives no output, said once and in the run's own words: a
// source the run cannot read is named with the system's reason once a run,
// whichever steps meet it (its up-to-date test, its reader, the image of an
// alpha file, a folder's look at its geometry); an image that is there with
// no bytes is named empty, never "not found". The README's sentences on
// these lines and on the case of output names hold for a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "converter/qzconfig.h"
#include "property/qz2file.h"
#include "tests/converter/converter_run.h"
#include "tests/support/paths.h"
#include "tests/support/text.h"

namespace fs = std::filesystem;

namespace {

using qztest::Has;

uint64_t LinesOf(const std::string& text, const std::string& piece)
{
    uint64_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++n;
    return n;
}

// The README as one line of prose: its lines joined by one blank, their
// indents dropped, so that a sentence reads whole wherever it is wrapped.
std::string ReadmeAsOneLine()
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(qztest::ReadBytes(qztest::SourceDir() + "/README.md", bytes));
    std::string prose;
    std::string line;
    bytes.push_back('\n');
    for (const uint8_t b : bytes) {
        if (b != '\n') {
            line.push_back(static_cast<char>(b));
            continue;
        }
        const size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos) {
            if (!prose.empty())
                prose += ' ';
            prose += line.substr(first);
        }
        line.clear();
    }
    return prose;
}

class ReasonLinesRun : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("reason_lines_run"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string S(const std::string& rel) const { return dir_ + "/" + rel; }
    void Copy(const std::string& example, const std::string& rel) const
    {
        fs::create_directories(fs::path(S(rel)).parent_path());
        fs::copy_file(qztest::SourceDir() + "/examples/" + example, S(rel));
    }
    // A folder pair of `type` reading `input` with every image a DXT
    // texture.
    qz_config_folderpair& AddPair(qz_config& c, const std::string& input, const std::string& output,
                                  std::initializer_list<const char*> types, const char* type = "default") const
    {
        qz_config_folderpair& pair = qztest::AddFolderPair(c, S(input), output, types, type);
        qz_config_texture_settings& settings = pair.texture_settings.Push(qz_config_texture_settings{});
        settings.regex.Push(qzstring(".*\\.(png|tga|bmp|jpg|tif|dds)"));
        settings.type = qzstring8u("ttx_dxt");
        return pair;
    }
    void WriteConfig(qz_config& c) const
    {
        c.base_output_folder = qzstring(S("out/").c_str());
        c.verbose_mode = 1;
        ASSERT_TRUE(qz2file::SaveText(qzpath(S("content_converter_config.qzc").c_str()),
                                      {&qz_config::GetTypeDescriptor(), &c}));
    }

    std::string dir_;
};

// One row a road that meets a source the run cannot read (a file of mode
// 000, the run as user nobody; a link to itself), each in a folder of its
// own, as the first failing file ends its folder. Each file is named with its
// reason on one line, before the counted line of its road.
TEST_F(ReasonLinesRun, ASourceThatCannotBeReadIsNamedOnceWhateverItsRoad)
{
    const std::string denied = "permission denied";
    const std::string loop = "too many levels of symbolic links";
    const struct {
        std::string rel;     // the file that cannot be read
        std::string reason;  // the system's
        std::string after;   // the road's counted line, up to its count
    } rows[] = {
        {"in/wav/s.wav", denied, "(cannot convert wav file '" + S("in/wav/s.wav") + "'. errors="},
        {"in/wavloop/s.wav", loop, "(cannot convert wav file '" + S("in/wavloop/s.wav") + "'. errors="},
        {"in/tgi/g.tgi", denied, "(cannot convert geometry file '" + S("in/tgi/g.tgi") + "'. errors="},
        {"in/tgiloop/g.tgi", loop, "(cannot convert geometry file '" + S("in/tgiloop/g.tgi") + "'. errors="},
        {"in/png/p.png", denied, "(cannot convert image file '" + S("in/png/p.png") + "'. errors="},
        {"in/pngloop/p.png", loop, "(cannot convert image file '" + S("in/pngloop/p.png") + "'. errors="},
        {"in/dds/d.dds", denied, "(cannot convert image file '" + S("in/dds/d.dds") + "'. errors="},
        {"in/alpha/a_color_alpha.png", denied,
         "(cannot convert image file '" + S("in/alpha/a_color.tga") + "'. errors="},
        {"in/spec/c_specular_alpha.png", denied,
         "(cannot convert image file '" + S("in/spec/c_specular.tga") + "'. errors="},
        {"in/qzb/m.qzb", denied, "(qzb file '" + S("in/qzb/m.qzb") + "' is invalid. errors="},
        {"in/tsb/s.tsb", denied, "(sound file v1 '" + S("in/tsb/s.tsb") + "' is invalid. errors="},
        {"in/qza/d.qza", denied, "(animation file '" + S("in/qza/d.qza") + "' is invalid. errors="},
        {"in/txt/t.txt", denied, "(cannot copy file '" + S("in/txt/t.txt") + "'. errors="},
        {"in/qzc/c.qzc", denied, "(cannot copy file '" + S("in/qzc/c.qzc") + "'. errors="},
        {"xref/h.tgi", denied, "(cannot convert geometry file '" + S("xref/h.tgi") + "'. errors="},
        {"poi/lk/lakeside_obj.tgi", denied,
         "(unable to load geometry '" + S("poi/lk/lakeside_obj.tgi") +
             "' that is given in tsc file 'lakeside'. errors="},
    };
    for (const auto& r : rows) {
        if (r.reason == loop) {
            fs::create_directories(fs::path(S(r.rel)).parent_path());
            fs::create_symlink(fs::path(r.rel).filename(), S(r.rel));
        } else {
            qztest::WriteFileText(S(r.rel), "bytes no road gets to read\n");
        }
    }
    qztest::WriteFileText(S("in/alpha/a_color.tga"), qztest::MakeTga(4, 4));
    qztest::WriteFileText(S("in/spec/c_specular.tga"), qztest::MakeTga(4, 4));
    for (const char* file : {"lakeside.tsc", "lakeside_decal.tgi", "lakeside_rwy.tgi", "lakeside_grass.png",
                             "lakeside_marking.png", "lakeside_wall.png", "lakeside_light_config.qzc"})
        Copy(std::string("places/lakeside/") + file, std::string("poi/lk/") + file);
    Copy("objects/metal_wall.png", "xref/metal_wall.png");
    qz_config c;
    qz_config_folderpair& in =
        AddPair(c, "in/", "o/", {"wav", "tgi", "png", "tga", "dds", "qzb", "tsb", "qza", "txt", "qzc"});
    in.recurse_level = 1;
    AddPair(c, "xref/", "x/", {"tgi", "png"}, "xref");
    AddPair(c, "poi/", "p/", {"tsc", "tgi", "png", "qzc"}, "poi");
    WriteConfig(c);
    for (const auto& r : rows) {
        if (r.reason == denied)
            fs::permissions(S(r.rel), fs::perms::none);
    }

    const qztest::converter_result run = qztest::RunConverterUnprivileged(dir_, {});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string out = qztest::MessageText(run.output);
    ASSERT_TRUE(Has(out, "// SUMMARY\n")) << out;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.rel);
        const std::string line = "(file '" + S(r.rel) + "' cannot be read: " + r.reason + ")\n";
        EXPECT_EQ(LinesOf(out, line), 1u) << out;
        const size_t reason_at = out.find(line);
        const size_t counted_at = out.find(r.after);
        ASSERT_NE(counted_at, std::string::npos) << out;
        EXPECT_LT(reason_at, counted_at) << out;
    }
}

// An image that is there with no bytes, in every image format and as the
// alpha file a specular image probes for, is named empty, then as an image
// that could not be loaded, and counted; none is "not found". A DDS says
// why in its own line.
TEST_F(ReasonLinesRun, AnEmptyImageIsNamedEmptyNeverNotFound)
{
    const auto empty = [&](const std::string& file, const std::string& image) {
        return std::vector<std::string>{"(image '" + S("in/" + file) + "' is empty)\n",
                                        "(unable to load image '" + S("in/" + image) + "')\n"};
    };
    const struct {
        std::string rel;                 // the empty file
        std::vector<std::string> lines;  // the lines that name it, in their order
        std::string image;               // the image whose conversion fails
    } rows[] = {
        {"png/e.png", empty("png/e.png", "png/e.png"), "png/e.png"},
        {"tga/e.tga", empty("tga/e.tga", "tga/e.tga"), "tga/e.tga"},
        {"bmp/e.bmp", empty("bmp/e.bmp", "bmp/e.bmp"), "bmp/e.bmp"},
        {"jpg/e.jpg", empty("jpg/e.jpg", "jpg/e.jpg"), "jpg/e.jpg"},
        {"tif/e.tif", empty("tif/e.tif", "tif/e.tif"), "tif/e.tif"},
        {"spec/c_specular_alpha.png", empty("spec/c_specular_alpha.png", "spec/c_specular_alpha"),
         "spec/c_specular.tga"},
        {"dds/e.dds",
         {"(dds texture '" + S("in/dds/e.dds") +
          "' not read: it is too short for the 128-byte header and a payload)\n"},
         "dds/e.dds"},
    };
    for (const auto& r : rows)
        qztest::WriteFileText(S("in/" + r.rel), "");
    qztest::WriteFileText(S("in/spec/c_specular.tga"), qztest::MakeTga(4, 4));
    qz_config c;
    AddPair(c, "in/", "o/", {"png", "tga", "bmp", "jpg", "tif", "dds"}).recurse_level = 1;
    WriteConfig(c);

    const qztest::converter_result run = qztest::RunConverter(dir_, {});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string out = qztest::MessageText(run.output);
    EXPECT_FALSE(Has(out, "not found")) << out;
    // Folders convert side by side: lines of another image may come between.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.rel);
        size_t at = 0;
        for (const std::string& line : r.lines) {
            const size_t found = out.find(line, at);
            ASSERT_NE(found, std::string::npos) << line << out;
            at = found + line.size();
        }
        EXPECT_NE(out.find("(cannot convert image file '" + S("in/" + r.image) + "'. errors=", at), std::string::npos)
            << out;
    }
    // Two counted lines an image: its texture (or its alpha), then its
    // conversion.
    EXPECT_TRUE(Has(out, "  " + std::to_string(2 * std::size(rows)) + " errors\n")) << out;
}

// "A source that cannot be read": a PNG the run may not read gets the
// system's reason and the line of an image that could not be loaded, never
// the PNG reader's own "open failed", which the README keeps for a file
// that opened for its size and not a moment later.
TEST_F(ReasonLinesRun, APngTheRunMayNotReadGetsItsReasonAndNoOpenFailedLine)
{
    const std::string prose = ReadmeAsOneLine();
    ASSERT_TRUE(Has(prose, "`(image 'in/img.png' is empty)` when it has no bytes, `(unable to load image "
                           "'in/img.png')` when it is there but empty or cannot be opened (a PNG the run may not "
                           "read gets no `(loading png '...'= open failed)`: that line comes only where the file "
                           "opened for its size and its reader's own open failed a moment later, as under `ulimit "
                           "-n`"))
        << "README.md";
    ASSERT_TRUE(Has(prose, "That reason line comes once a run, however many steps meet the file"));
    qztest::WriteFileText(S("in/img.png"), "bytes no road gets to read\n");
    qz_config c;
    AddPair(c, "in/", "o/", {"png"});
    WriteConfig(c);
    fs::permissions(S("in/img.png"), fs::perms::none);

    const qztest::converter_result run = qztest::RunConverterUnprivileged(dir_, {});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string out = qztest::MessageText(run.output);
    const std::string path = S("in/img.png");
    EXPECT_EQ(LinesOf(out, "(file '" + path + "' cannot be read: permission denied)\n"), 1u) << out;
    EXPECT_TRUE(Has(out, "(unable to load image '" + path + "')\n(texture '" + path + "' is invalid. errors=1)\n"))
        << out;
    EXPECT_FALSE(Has(out, "(loading png '")) << out;
    EXPECT_FALSE(Has(out, "not found")) << out;
}

// "Output names are the source's name lower-cased": only A to Z are
// lowered, so names in UTF-8 on disk keep every other letter's case, in the
// files and in the lines that name them.
TEST_F(ReasonLinesRun, OutputNamesLowerOnlyTheLettersAToZ)
{
    const std::string prose = ReadmeAsOneLine();
    ASSERT_TRUE(Has(prose, "only the letters `A` to `Z` are lowered, here and in the lines below, and every other "
                           "letter keeps its case (`ÄRGER.png` to `Ärger.ttx`, `ÜBER.TXT` to `Über.txt`)"))
        << "README.md";
    Copy("content/textures/brick_rgb.png", "in/ÄRGER.png");
    Copy("content/geometry/shed.tgi", "in/ÖLTANK.tgi");
    qztest::WriteFileText(S("in/ÜBER.TXT"), "text\n");
    qz_config c;
    AddPair(c, "in/", "o/", {"png", "tgi", "txt"});
    WriteConfig(c);

    const qztest::converter_result run = qztest::RunConverter(dir_, {});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string out = qztest::MessageText(run.output);
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(S("out/o")))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Ärger.ttx", "Öltank.qzb", "Über.txt"})) << out;
    EXPECT_TRUE(Has(out, "texture '" + S("out/o/Ärger.ttx") + "':")) << out;
    EXPECT_TRUE(Has(out, "geometry '" + S("out/o/Öltank.qzb") + "':")) << out;
    EXPECT_TRUE(Has(out, "copy file " + S("in/ÜBER.TXT") + " -> " + S("out/o/Über.txt") + "\n")) << out;
    EXPECT_TRUE(Has(out, "  0 errors\n")) << out;
}

}  // namespace
