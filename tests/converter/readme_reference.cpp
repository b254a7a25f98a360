// The README's configuration reference is written by hand: every key of the
// four configuration records and every texture type of the code must have
// its own table row there, and a key's row shows its kind and its default,
// so that a new key or a changed default cannot be left undocumented. The
// patterns it advises and the geometry and place files it shows are taken
// from it as a user would copy them, and must do what it says they do.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "converter/qzconfig.h"
#include "converter/qzpattern.h"
#include "property/qz2file.h"
#include "tests/codecs/bcn/bcn_test_decoder.h"
#include "tests/converter/converter_run.h"
#include "tests/support/little_memory.h"
#include "tests/support/paths.h"
#include "tests/support/text.h"
#include "scenery/qzpoi.h"
#include "texture/qztexture.h"
#include "texture/qztexture_file.h"
#include "texture/qztexture_types.h"

namespace {

std::vector<std::string> ReadmeLines()
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(qztest::ReadBytes(qztest::SourceDir() + "/README.md", bytes));
    std::vector<std::string> lines;
    std::string line;
    for (uint8_t b : bytes) {
        if (b == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(b));
        }
    }
    lines.push_back(line);
    return lines;
}

// The lines of the section whose heading begins with `heading`, up to the
// next heading of its level or above; empty when there is none.
std::vector<std::string> SectionOf(const std::vector<std::string>& lines, const std::string& heading)
{
    std::vector<std::string> section;
    bool inside = false;
    for (const std::string& line : lines) {
        if (line.rfind("### ", 0) == 0 || line.rfind("## ", 0) == 0) {
            if (inside)
                break;
            inside = line.rfind(heading, 0) == 0;
            continue;
        }
        if (inside)
            section.push_back(line);
    }
    return section;
}

// The table row whose first cell is `name` in backticks; empty when none.
std::string RowOf(const std::vector<std::string>& lines, const std::string& name)
{
    const std::string start = "| `" + name + "` |";
    for (const std::string& line : lines) {
        if (line.rfind(start, 0) == 0)
            return line;
    }
    return {};
}

// The row's cells after the first, without their blanks.
std::vector<std::string> CellsOf(const std::string& row)
{
    std::vector<std::string> cells;
    size_t at = row.find('|', 1);
    while (at != std::string::npos) {
        const size_t next = row.find('|', at + 1);
        if (next == std::string::npos)
            break;
        std::string cell = row.substr(at + 1, next - at - 1);
        cell.erase(0, cell.find_first_not_of(' '));
        cell.erase(cell.find_last_not_of(' ') + 1);
        cells.push_back(cell);
        at = next;
    }
    return cells;
}

struct record {
    const qzproperty_type* type;
    const void* defaults;  // an object holding the record's defaults
};

TEST(ReadmeReference, EveryConfigurationKeyHasARowWithItsKindAndDefault)
{
    const std::vector<std::string> lines = ReadmeLines();
    const qz_config config;
    const qz_config_folderpair pair;
    const qz_config_texture_settings texture;
    const qz_config_geometry_settings geometry;
    const record records[] = {
        {&qz_config::GetTypeDescriptor(), &config},
        {&qz_config_folderpair::GetTypeDescriptor(), &pair},
        {&qz_config_texture_settings::GetTypeDescriptor(), &texture},
        {&qz_config_geometry_settings::GetTypeDescriptor(), &geometry},
    };
    for (const record& r : records) {
        // Each record has its own section, named after its type.
        const std::string type_name(r.type->Name().View());
        const std::vector<std::string> section = SectionOf(lines, "### `" + type_name + "`:");
        EXPECT_FALSE(section.empty()) << "no section for `" << type_name << "` in README.md";

        const qzproperty_list& properties = r.type->Properties();
        for (uint64_t i = 0; i < properties.Count(); ++i) {
            const qzproperty& property = *properties[i];
            const std::string key(property.Name().View());
            SCOPED_TRACE(type_name + "." + key);
            const std::string row = RowOf(section, key);
            const std::vector<std::string> cells = CellsOf(row);
            if (cells.size() < 3) {
                ADD_FAILURE() << "no row of key, kind, default and meaning for `" << key << "` in README.md";
                continue;
            }
            const std::string kind(property.TypeName().View());
            EXPECT_EQ(cells[0], "`" + kind + "`") << row;
            // Simple values show their default as the text form writes it;
            // lists are empty by default; an embedded record points below.
            if (property.IsList()) {
                EXPECT_EQ(property.ElementCount(r.defaults), 0u);
                EXPECT_EQ(cells[1], "empty") << row;
            } else if (!property.IsComposite()) {
                qzstring text;
                property.WriteText(text, r.defaults);
                std::string value;
                for (char16_t u : text)
                    value.push_back(static_cast<char>(u));
                EXPECT_EQ(cells[1], value.empty() ? std::string("empty") : "`" + value + "`") << row;
            }
        }
    }
}

TEST(ReadmeReference, EveryTextureTypeHasARow)
{
    const std::vector<std::string> lines = SectionOf(ReadmeLines(), "### Texture types");
    ASSERT_FALSE(lines.empty()) << "no texture types section in README.md";
    for (const qztexture_type_row& type : TextureTypes()) {
        const std::string name(type.name);
        SCOPED_TRACE(name);
        const std::string row = RowOf(lines, name);
        const std::vector<std::string> cells = CellsOf(row);
        if (cells.size() < 2) {
            ADD_FAILURE() << "no row of type, file and format for `" << name << "` in README.md";
            continue;
        }
        // The file it writes, or that the validation refuses it.
        if (!type.accepted) {
            EXPECT_EQ(cells[1], "refused") << row;
        } else {
            EXPECT_EQ(cells[0], type.container == qztexture_container::kTtc ? "`.ttc`" : "`.ttx`") << row;
        }
    }
}

// Every fenced block of the README, without its fences.
std::vector<std::string> ReadmeBlocks()
{
    std::vector<std::string> blocks;
    std::string block;
    bool inside = false;
    for (const std::string& line : ReadmeLines()) {
        if (line.rfind("```", 0) == 0) {
            if (inside)
                blocks.push_back(block);
            block.clear();
            inside = !inside;
            continue;
        }
        if (inside)
            block += line + "\n";
    }
    return blocks;
}

// The first block that begins with `start`; empty when there is none.
std::string ReadmeBlock(const std::string& start)
{
    for (const std::string& block : ReadmeBlocks()) {
        if (block.rfind(start, 0) == 0)
            return block;
    }
    return {};
}

std::vector<std::string> ReadmeSplitLines(const std::string& text, bool trim_left)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (trim_left)
            line.erase(0, line.find_first_not_of(' ') == std::string::npos ? line.size() : line.find_first_not_of(' '));
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

// True when the lines of `excerpt` stand one after another in `text`,
// leading blanks ignored on both sides.
bool ReadmeHasExcerpt(const std::string& text, const std::string& excerpt)
{
    const std::vector<std::string> all = ReadmeSplitLines(text, true);
    const std::vector<std::string> part = ReadmeSplitLines(excerpt, true);
    for (size_t at = 0; at + part.size() <= all.size(); ++at) {
        size_t i = 0;
        while (i < part.size() && all[at + i] == part[i])
            ++i;
        if (i == part.size())
            return true;
    }
    return false;
}

// The configuration with one more line in its root record.
std::string ReadmeWithRootLine(std::string config, const std::string& line)
{
    const size_t last = config.rfind(">\n>\n");
    return last == std::string::npos ? config : config.insert(last, line + "\n");
}

// The configuration of "Configuration reference" with `pairs` in place of
// its pair.
std::string ReadmeWithPairs(const std::string& config, const std::string& pairs)
{
    const size_t pair = config.find("<[qz_config_folderpair][element][0]");
    return pair == std::string::npos ? std::string() : config.substr(0, pair) + pairs + ">\n>\n>\n";
}

TEST(ReadmeReference, EveryQuotedPatternReadsAsOneValidPatternAndTheCaseAdviceMatchesBothCases)
{
    // The patterns the text quotes (`"..."`), as a configuration value
    // holds them: the value field ends at the first "]".
    std::vector<std::string> patterns;
    for (const std::string& line : ReadmeLines()) {
        for (size_t at = line.find("`\""); at != std::string::npos; at = line.find("`\"", at + 1)) {
            const size_t end = line.find("\"`", at + 2);
            if (end != std::string::npos)
                patterns.push_back(line.substr(at + 1, end - at));
        }
    }
    ASSERT_GE(patterns.size(), 3u);
    for (const std::string& pattern : patterns) {
        SCOPED_TRACE(pattern);
        const std::string text = "<[file][][]\n<[qz_config][][]\n<[list_qz_config_folderpair][folder_pairs][]\n"
                                 "<[qz_config_folderpair][element][0]\n"
                                 "<[list_qz_config_texture_settings][texture_settings][]\n"
                                 "<[qz_config_texture_settings][element][0]\n<[list_string8][regex][" +
                                 pattern + "]>\n>\n>\n>\n>\n>\n>\n";
        vecn<uint8_t> bytes;
        for (char c : text)
            bytes.Push(static_cast<uint8_t>(c));
        qz_config config;
        qz2file file;
        ASSERT_TRUE(
            file.LoadFromMemory(bytes, qzpath("readme.qzc"), {&qz_config::GetTypeDescriptor(), &config}, qzstring8u()));
        ASSERT_EQ(config.folder_pairs.Count(), 1u);
        ASSERT_EQ(config.folder_pairs[0].texture_settings.Count(), 1u);
        const vecn<qzstring>& regex = config.folder_pairs[0].texture_settings[0].regex;
        ASSERT_EQ(regex.Count(), 1u);
        qzpattern compiled;
        ASSERT_TRUE(compiled.Compile(regex[0]));
        // An alternative written in capitals is advice for names of either case.
        for (const std::string lower : {"png", "jpg", "tga"}) {
            std::string upper = lower;
            for (char& c : upper)
                c = static_cast<char>(c - 'a' + 'A');
            if (!qztest::Has(pattern, "|" + upper))
                continue;
            EXPECT_TRUE(compiled.Match("hangar_wall." + lower));
            EXPECT_TRUE(compiled.Match("Hangar_Wall." + upper));
        }
    }
}

class ReadmeExamples : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("readme_examples"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The README's minimal place, anew for each case: its definition and
    // crate in places/field/, and no output of an earlier case.
    void WriteFieldPlace(const std::string& place, const std::string& crate) const
    {
        std::filesystem::remove_all(dir_ + "/places");
        std::filesystem::remove_all(dir_ + "/output");
        qztest::WriteFileText(dir_ + "/places/field/field.tsc", place);
        qztest::WriteFileText(dir_ + "/places/field/field_obj.tgi", crate);
    }
    void WriteImage(const std::string& rel) const
    {
        std::vector<uint8_t> png;
        ASSERT_TRUE(qztest::ReadBytes(qztest::SourceDir() + "/examples/content/textures/brick_rgb.png", png));
        qztest::WriteFileText(dir_ + "/" + rel, std::string(png.begin(), png.end()));
    }
    std::string Text(const std::string& rel) const
    {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(qztest::ReadBytes(dir_ + "/" + rel, bytes)) << rel;
        return std::string(bytes.begin(), bytes.end());
    }
    // Runs `config`; the messages, or nothing when the run did not end in 0.
    std::string Run(const std::string& config) const
    {
        qztest::WriteFileText(dir_ + "/run.qzc", config);
        const qztest::converter_result result = qztest::RunConverter(dir_, {"run.qzc"});
        EXPECT_EQ(result.exit_code, 0) << result.output;
        return qztest::MessageText(result.output);
    }

    std::string dir_;
};

TEST_F(ReadmeExamples, TheCrateConvertsToTheTextCopyShown)
{
    const std::string config = ReadmeBlock("<[file][][]\n<[qz_config][][]\n");
    const std::string crate = ReadmeBlock("<[file][][]\n<[qzxglscene_impexp][][]\n");
    const std::string lines = ReadmeBlock("  geometry './output/converted/crate.qzb'");
    const std::string excerpt = ReadmeBlock("<[matrix4_float64][matrix]");
    ASSERT_FALSE(config.empty() || crate.empty() || lines.empty() || excerpt.empty());
    qztest::WriteFileText(dir_ + "/content/crate.tgi", crate);
    WriteImage("content/crate_wood.png");

    const std::string messages = Run(ReadmeWithRootLine(config, "<[bool][write_text_format][true]>"));
    for (const std::string& line : ReadmeSplitLines(lines, false))
        EXPECT_TRUE(qztest::Has(messages, line + "\n")) << line << "\n" << messages;
    EXPECT_TRUE(qztest::Has(messages, "  0 errors\n")) << messages;
    const std::string copy = Text("output/converted/crate.qzb.txt");
    EXPECT_TRUE(ReadmeHasExcerpt(copy, excerpt)) << copy;
}

TEST_F(ReadmeExamples, TheMinimalPlaceConvertsAndItsSharedTextureIsKnownThroughTexturesShared)
{
    const std::string config = ReadmeBlock("<[file][][]\n<[qz_config][][]\n");
    const std::string crate = ReadmeBlock("<[file][][]\n<[qzxglscene_impexp][][]\n");
    const std::string place = ReadmeBlock("<[file][][]\n<[qzsimulator_scenery_place][][]\n");
    const std::string pair = ReadmeBlock("<[qz_config_folderpair][element][0]\n");
    const std::string shared_pair = ReadmeBlock("<[qz_config_folderpair][element][1]\n");
    const std::string lines = ReadmeBlock("converting folder place = 'places/field/'");
    ASSERT_FALSE(config.empty() || crate.empty() || place.empty() || pair.empty() || shared_pair.empty() ||
                 lines.empty());
    qztest::WriteFileText(dir_ + "/places/field/field.tsc", place);
    qztest::WriteFileText(dir_ + "/places/field/field_obj.tgi", crate);
    WriteImage("places/field/crate_wood.png");

    const std::string messages = Run(ReadmeWithPairs(config, pair));
    EXPECT_TRUE(qztest::Has(messages, lines)) << messages;
    EXPECT_TRUE(qztest::Has(messages, "  0 errors\n")) << messages;

    // Moved to a folder of its own, the image is missing to the place ...
    std::filesystem::create_directories(dir_ + "/textures");
    std::filesystem::rename(dir_ + "/places/field/crate_wood.png", dir_ + "/textures/crate_wood.png");
    std::filesystem::remove_all(dir_ + "/output");
    const std::string missing = Run(ReadmeWithPairs(config, pair));
    EXPECT_TRUE(qztest::Has(missing, "(place 'field' -> texture 'crate_wood' is missing. errors=1)\n")) << missing;
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/output/places/field/field_obj.qzb"));

    // ... until the pair names its folder, and a pair of its own converts it.
    std::filesystem::remove_all(dir_ + "/output");
    std::string with_shared = pair;
    const std::string types = "<[list_string8][file_types][tsc tgi png]>\n";
    ASSERT_TRUE(qztest::Has(with_shared, types));
    with_shared.insert(with_shared.find(types) + types.size(), "<[list_string8][textures_shared][../textures/]>\n");
    const std::string shared = Run(ReadmeWithPairs(config, with_shared + shared_pair));
    EXPECT_TRUE(qztest::Has(shared, "  0 errors\n")) << shared;
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/output/textures/crate_wood.ttx"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/output/places/field/crate_wood.ttx"));
}

TEST_F(ReadmeExamples, TheLightConfigurationBecomesAGroupOfThePlacesCultivation)
{
    const std::string config = ReadmeBlock("<[file][][]\n<[qz_config][][]\n");
    const std::string crate = ReadmeBlock("<[file][][]\n<[qzxglscene_impexp][][]\n");
    const std::string place = ReadmeBlock("<[file][][]\n<[qzsimulator_scenery_place][][]\n");
    const std::string pair = ReadmeBlock("<[qz_config_folderpair][element][0]\n");
    const std::string lights = ReadmeBlock("<[file][][]\n<[qzlights_config][][]\n");
    const std::string excerpt = ReadmeBlock("<[lightc_group][element][0]\n");
    ASSERT_FALSE(config.empty() || crate.empty() || place.empty() || pair.empty() || lights.empty() || excerpt.empty());
    qztest::WriteFileText(dir_ + "/places/field/field.tsc", place);
    qztest::WriteFileText(dir_ + "/places/field/field_obj.tgi", crate);
    qztest::WriteFileText(dir_ + "/places/field/field_light_config.qzc", lights);
    WriteImage("places/field/crate_wood.png");
    std::string with_qzc = pair;
    const std::string types = "<[list_string8][file_types][tsc tgi png]>\n";
    ASSERT_TRUE(qztest::Has(with_qzc, types));
    with_qzc.replace(with_qzc.find(types), types.size(), "<[list_string8][file_types][tsc tgi png qzc]>\n");

    const std::string messages =
        Run(ReadmeWithRootLine(ReadmeWithPairs(config, with_qzc), "<[bool][write_text_format][true]>"));
    EXPECT_TRUE(qztest::Has(messages, "  0 errors\n")) << messages;
    const std::string toc = Text("output/places/field/field.toc.txt");
    EXPECT_TRUE(ReadmeHasExcerpt(toc, excerpt)) << toc;
    EXPECT_TRUE(qztest::Has(toc, "<[float32][intensity][8]>")) << toc;
    EXPECT_TRUE(qztest::Has(toc, "<[vector3_float64][direction][0 0 -1]>")) << toc;
}

TEST_F(ReadmeExamples, ThePointsOfInterestListIsMergedAsShown)
{
    const std::string config = ReadmeBlock("<[file][][]\n<[qz_config][][]\n");
    const std::string list = ReadmeBlock("<[file][][]\n<[qzsimulator_poi_infos][][]\n");
    ASSERT_FALSE(config.empty() || list.empty());
    // The example's own list is the one shown.
    std::vector<uint8_t> example;
    ASSERT_TRUE(qztest::ReadBytes(qztest::SourceDir() + "/examples/content/pois/airports.tpi", example));
    const std::string shown = list.substr(0, list.find("<[vector2_float64][position]"));
    EXPECT_EQ(std::string(example.begin(), example.end()).rfind(shown, 0), 0u) << shown;
    // Below a folder the pair's file types do not name, four levels down.
    qztest::WriteFileText(dir_ + "/content/a/b/c/list.tpi", list);
    const std::string messages = Run(config);
    EXPECT_TRUE(qztest::Has(messages, "  0 errors\n")) << messages;
    const std::string merged = Text("output/pois.tpi.txt");
    for (const std::string line : {"<[string8u][name][LSZH]>", "<[string8][display_name][Zürich]>",
                                   "<[vector2_float64][position][8.5491 47.4582]>"})
        EXPECT_TRUE(qztest::Has(merged, line)) << merged;
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/output/pois.tpi"));
}

// The claims of "Texture types", "Geometry exchange files" and "Folder
// types" about what a run says, as a run says it.
TEST_F(ReadmeExamples, SkippedImagesAreNamedFromVerboseModeOneOnly)
{
    const std::string config = ReadmeBlock("<[file][][]\n<[qz_config][][]\n");
    ASSERT_FALSE(config.empty());
    WriteImage("content/preview_box.png");
    WriteImage("content/a_color.png");
    WriteImage("content/a_color_alpha.png");
    const std::string quiet = Run(config);
    EXPECT_FALSE(qztest::Has(quiet, "preview_box")) << quiet;
    EXPECT_FALSE(qztest::Has(quiet, "a_color_alpha")) << quiet;
    EXPECT_TRUE(qztest::Has(quiet, "texture './output/converted/a_color.ttx':  type=type_rgba_s3tc_dxt5")) << quiet;
    std::filesystem::remove_all(dir_ + "/output");
    const std::string verbose = Run(ReadmeWithRootLine(config, "<[uint32][verbose_mode][1]>"));
    EXPECT_TRUE(qztest::Has(verbose, "(skipping texture 'content/preview_box.png')\n")) << verbose;
    EXPECT_TRUE(qztest::Has(verbose, "(skipping texture 'content/a_color_alpha.png')\n")) << verbose;
}

TEST_F(ReadmeExamples, AnUnknownChannelCountsNothingOnTheDefaultRoadAndEmptiesTheCrateOnTheXrefRoad)
{
    const std::string config = ReadmeBlock("<[file][][]\n<[qz_config][][]\n");
    std::string crate = ReadmeBlock("<[file][][]\n<[qzxglscene_impexp][][]\n");
    ASSERT_FALSE(config.empty() || crate.empty());
    const std::string channel = "<[string8][channel][diffuse]>";
    ASSERT_TRUE(qztest::Has(crate, channel));
    crate.replace(crate.find(channel), channel.size(), "<[string8][channel][Diffuse]>");
    const std::string line = "(material 'crate' uses unknown index name 'Diffuse' and texture 'crate_wood')\n";
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    };

    qztest::WriteFileText(dir_ + "/content/crate.tgi", crate);
    WriteImage("content/crate_wood.png");
    const std::string plain = Run(config);
    EXPECT_EQ(count(plain), 1u) << plain;
    EXPECT_TRUE(qztest::Has(plain, "geometry './output/converted/crate.qzb':  geom=1  materials=1\n")) << plain;
    EXPECT_TRUE(qztest::Has(plain, "  0 errors\n")) << plain;

    std::filesystem::remove_all(dir_ + "/output");
    std::string xref = ReadmeBlock("<[qz_config_folderpair][element][0]\n");
    const std::string poi = "<[string8][type][poi]>";
    ASSERT_TRUE(qztest::Has(xref, poi));
    xref.replace(xref.find(poi), poi.size(), "<[string8][type][xref]>");
    const std::string places = "<[string8][input_folder][places/]>";
    xref.replace(xref.find(places), places.size(), "<[string8][input_folder][content/]>");
    const std::string objects = Run(ReadmeWithPairs(config, xref));
    // The check and the conversion read it; the folder's search for unused
    // images reads it without a word.
    EXPECT_EQ(count(objects), 2u) << objects;
    EXPECT_TRUE(qztest::Has(objects, "(bad geometry 'crate'. empty patch list. errors=4)\n")) << objects;
    EXPECT_TRUE(qztest::Has(objects, "saving './output/places/crate.qzb':  geom=0  materials=1\n")) << objects;
    EXPECT_TRUE(qztest::Has(objects, "(texture 'crate_wood' is not used by any geometry. errors=1)\n")) << objects;
    EXPECT_TRUE(qztest::Has(objects, "  4 errors\n")) << objects;
}

// The README as one line of prose: each line break with the blanks around
// it reads as one blank, as a sentence wrapped over lines does.
std::string ReadmeProse()
{
    std::string prose;
    for (const std::string& line : ReadmeLines()) {
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos)
            continue;
        if (!prose.empty())
            prose += ' ';
        prose += line.substr(first);
    }
    return prose;
}

// What "Place files" and "What is skipped without a line" say of a place
// whose texture or light configuration fails, as the run says it: each line
// stands in the README and in the run's messages.
TEST_F(ReadmeExamples, TheQuotedLinesOfAFailingPlaceAreTheRunsOwn)
{
    const std::string config = ReadmeBlock("<[file][][]\n<[qz_config][][]\n");
    const std::string crate = ReadmeBlock("<[file][][]\n<[qzxglscene_impexp][][]\n");
    const std::string place = ReadmeBlock("<[file][][]\n<[qzsimulator_scenery_place][][]\n");
    const std::string pair = ReadmeBlock("<[qz_config_folderpair][element][0]\n");
    const std::string lights = ReadmeBlock("<[file][][]\n<[qzlights_config][][]\n");
    ASSERT_FALSE(config.empty() || crate.empty() || place.empty() || pair.empty() || lights.empty());
    const std::string prose = ReadmeProse();
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    const struct {
        const char* name;
        std::string pair;
        std::string lights;  // the light configuration; none when empty
        std::vector<std::string> lines;
        const char* errors;  // the summary's line
        bool place_written;  // field.tsl and field.toc
    } cases[] = {
        {"an image no pattern matches",
         replaced(pair, "<[list_string8][regex][\".*\\.png\"]>", "<[list_string8][regex][\".*\\.PNG\"]>"),
         "",
         {"(place 'field' -> texture 'crate_wood' is missing: no texture setting's pattern matches its image "
          "'crate_wood.png'. errors=1)"},
         "  1 errors\n",
         true},
        {"an output folder without its slash",
         replaced(pair, "<[string8][output_folder][places/]>", "<[string8][output_folder][places]>"),
         "",
         {"(poi folder 'places/field/' writes no scenery list, cultivation file or bundle: a geometry or texture "
          "of its place failed)"},
         "  2 errors\n",
         false},
        {"a light value that does not read",
         replaced(pair, "<[list_string8][file_types][tsc tgi png]>", "<[list_string8][file_types][tsc tgi png qzc]>"),
         replaced(lights, "<[float32][intensity][8]>", "<[float32][intensity][8x]>"),
         {"error loading file 'places/field/field_light_config.qzc': the value '8x' of key 'intensity' on line 9 "
          "does not read as float32",
          "(cannot load light configuration 'places/field/field_light_config.qzc'. errors=1)"},
         "  1 errors\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFieldPlace(place, crate);
        WriteImage("places/field/crate_wood.png");
        if (!c.lights.empty())
            qztest::WriteFileText(dir_ + "/places/field/field_light_config.qzc", c.lights);
        const std::string messages = Run(ReadmeWithPairs(config, c.pair));
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(qztest::Has(prose, line)) << line;
            EXPECT_TRUE(qztest::Has(messages, line + "\n")) << line << "\n" << messages;
        }
        EXPECT_TRUE(qztest::Has(messages, c.errors)) << messages;
        bool written = false;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ + "/output")) {
            const std::string name = entry.path().filename().string();
            written = written || name == "field.tsl" || name == "field.toc";
        }
        EXPECT_EQ(written, c.place_written) << messages;
    }
}

// "Images and sounds read": a DDS brings its own levels, is logged like any
// texture and is turned upside down whatever flip_vertical says.
TEST_F(ReadmeExamples, ADdsIsLoggedAndTurnedWhateverFlipVerticalSays)
{
    const std::string config = ReadmeBlock("<[file][][]\n<[qz_config][][]\n");
    ASSERT_FALSE(config.empty());
    const std::string prose = ReadmeProse();
    ASSERT_TRUE(qztest::Has(prose, "Every level is turned upside down whatever `flip_vertical` says")) << prose;
    // 8x8 DXT1 of four levels: red blocks over blue ones, then three levels
    // whose upper two rows are red and lower two blue.
    auto u32 = [](std::string& b, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    std::string dds = "DDS ";
    for (uint32_t v : {124u, 0xa1007u, 8u, 8u, 32u, 0u, 4u})
        u32(dds, v);
    dds.append(44, '\0');
    for (uint32_t v : {32u, 4u})
        u32(dds, v);
    dds += "DXT1";
    dds.append(20, '\0');
    for (uint32_t v : {0x401008u, 0u, 0u, 0u, 0u})
        u32(dds, v);
    auto block = [&](uint32_t c0, uint32_t c1, uint32_t rows) {
        u32(dds, c0 | (c1 << 16));
        u32(dds, rows);
    };
    block(0xf800, 0xf800, 0);
    block(0xf800, 0xf800, 0);
    block(0x001f, 0x001f, 0);
    block(0x001f, 0x001f, 0);
    for (int level = 1; level < 4; ++level)
        block(0xf800, 0x001f, 0xffff0000u);
    ASSERT_EQ(dds.size(), 128u + 56u);
    qztest::WriteFileText(dir_ + "/content/sky.dds", dds);

    std::string ttx[2];
    for (int flip = 0; flip < 2; ++flip) {
        std::string dds_config = config;
        const std::string types = "<[list_string8][file_types][png tga wav tgi]>";
        const std::string regex = "<[list_string8][regex][\".*\\.(png|tga)\"]>";
        ASSERT_TRUE(qztest::Has(dds_config, types) && qztest::Has(dds_config, regex));
        dds_config.replace(dds_config.find(types), types.size(), "<[list_string8][file_types][dds]>");
        dds_config.replace(dds_config.find(regex), regex.size(),
                           std::string("<[list_string8][regex][\".*\\.dds\"]>\n<[bool][compress_file][false]>\n") +
                               "<[bool][flip_vertical][" + (flip ? "true" : "false") + "]>");
        std::filesystem::remove_all(dir_ + "/output");
        const std::string messages = Run(dds_config);
        EXPECT_TRUE(qztest::Has(messages, "texture './output/converted/sky.ttx':  type=type_rgb_s3tc_dxt1  size=8x8\n"))
            << messages;
        ttx[flip] = Text("output/converted/sky.ttx");
    }
    EXPECT_EQ(ttx[0], ttx[1]);
    // Level 0 upside down: its blue blocks come first.
    ASSERT_GT(ttx[0].size(), 56u);
    const std::string levels = ttx[0].substr(ttx[0].size() - 56);
    EXPECT_EQ(static_cast<uint8_t>(levels[0]), 0x1f);
    EXPECT_EQ(static_cast<uint8_t>(levels[16]), 0x00);
    EXPECT_EQ(static_cast<uint8_t>(levels[17]), 0xf8);
}

TEST_F(ReadmeExamples, AScenerylistLineKeepsItsCaseAndMergedPartsAreGone)
{
    const std::string config = ReadmeBlock("<[file][][]\n<[qz_config][][]\n");
    const std::string crate = ReadmeBlock("<[file][][]\n<[qzxglscene_impexp][][]\n");
    std::string place = ReadmeBlock("<[file][][]\n<[qzsimulator_scenery_place][][]\n");
    const std::string pair = ReadmeBlock("<[qz_config_folderpair][element][0]\n");
    ASSERT_FALSE(config.empty() || crate.empty() || place.empty() || pair.empty());
    // Without its ICAO code the place's folder is named after its location.
    const std::string icao = "<[string8u][icao][XXFD]>\n";
    ASSERT_TRUE(qztest::Has(place, icao));
    place.erase(place.find(icao), icao.size());
    const std::string object = "<[string8u][geometry][field_obj]>";
    place.replace(place.find(object), object.size(), "<[string8u][geometry][Hilltop_obj]>");
    qztest::WriteFileText(dir_ + "/places/Hill/Hilltop.tsc", place);
    qztest::WriteFileText(dir_ + "/places/Hill/Hilltop_obj.tgi", crate);
    WriteImage("places/Hill/crate_wood.png");
    const std::string messages = Run(ReadmeWithPairs(config, pair));
    EXPECT_TRUE(qztest::Has(messages, "  0 errors\n")) << messages;
    EXPECT_TRUE(qztest::Has(messages, "writing scenery tsl file './output/places/e00830n4705_Hill/Hilltop.tsl'\n"))
        << messages;
    EXPECT_TRUE(qztest::Has(messages, "saving './output/places/e00830n4705_hill/hilltop_obj.qzb'")) << messages;
}

}  // namespace

namespace {

// The README's crate with a normal map beside its wood: a second slot, of
// channel "normal", named "crate_normal".
std::string CrateWithNormalSlot(std::string crate)
{
    const std::string diffuse_end = "<[bool][repeat_t][true]>\n                >\n";
    const size_t at = crate.find(diffuse_end);
    if (at == std::string::npos)
        return {};
    return crate.insert(at + diffuse_end.size(), "                <[qz_qztexture_index_pair_impexp][element][1]\n"
                                                 "                    <[string8][channel][normal]>\n"
                                                 "                    <[string8][name][crate_normal]>\n"
                                                 "                >\n");
}

// "Place files": with convert_normals off, a normal map the place needs is
// missing, and its line says why, as for every image beside the geometry
// that gets no texture of the place: whether the image is named "_normal"
// or "_bump", whether an earlier run left its texture, and whether a later
// setting converts it after all (the place goes by the first setting).
TEST_F(ReadmeExamples, ANormalMapLeftOutByConvertNormalsIsMissingWithWhy)
{
    const std::string config = ReadmeBlock("<[file][][]\n<[qz_config][][]\n");
    const std::string crate = CrateWithNormalSlot(ReadmeBlock("<[file][][]\n<[qzxglscene_impexp][][]\n"));
    const std::string place = ReadmeBlock("<[file][][]\n<[qzsimulator_scenery_place][][]\n");
    const std::string pair = ReadmeBlock("<[qz_config_folderpair][element][0]\n");
    ASSERT_FALSE(config.empty() || crate.empty() || place.empty() || pair.empty());
    const std::string setting = "<[list_string8][regex][\".*\\.png\"]>\n";
    ASSERT_TRUE(qztest::Has(pair, setting));
    const std::string normals_off = setting + "<[bool][convert_normals][false]>\n";
    std::string off = pair;
    off.replace(off.find(setting), setting.size(), normals_off);
    // A second entry converts normal maps; the first still has them off.
    std::string later_on = off;
    later_on.insert(later_on.find(normals_off) + normals_off.size(),
                    ">\n<[qz_config_texture_settings][element][1]\n<[list_string8][regex][\".*_normal\\.png\"]>\n");
    const std::string prose = ReadmeProse();
    const std::string own_setting = "' is a normal map and its texture setting's convert_normals is false";
    const std::string first_setting =
        "' is a normal map and the pair's first texture setting's convert_normals is false";
    const struct {
        const char* name;
        const std::string& pair;
        const char* image;
        bool earlier_texture;  // a texture of the image, newer than it, in the output folder
        const std::string& reason;
    } cases[] = {
        {"a normal image", off, "crate_normal.png", false, own_setting},
        {"a bump image", off, "crate_bump.png", false, own_setting},
        {"a normal image whose texture an earlier run made", off, "crate_normal.png", true, own_setting},
        {"a normal image a later setting converts", later_on, "crate_normal.png", false, first_setting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFieldPlace(place, crate);
        WriteImage("places/field/crate_wood.png");
        WriteImage(std::string("places/field/") + c.image);
        if (c.earlier_texture) {
            const std::string texture = dir_ + "/output/places/field/crate_normal.ttx";
            qztest::WriteFileText(texture, "made by an earlier run");
            std::filesystem::last_write_time(
                texture, std::filesystem::last_write_time(dir_ + "/places/field/" + c.image) + std::chrono::hours(1));
        }
        const std::string messages = Run(ReadmeWithPairs(config, c.pair));
        EXPECT_TRUE(qztest::Has(prose, "its image '..." + c.reason)) << c.reason;
        const std::string line = "(place 'field' -> texture 'crate_normal' is missing: its image '" +
                                 std::string(c.image) + c.reason + ". errors=1)\n";
        EXPECT_TRUE(qztest::Has(messages, line)) << line << messages;
        EXPECT_FALSE(qztest::Has(messages, "is missing. errors=")) << messages;
        EXPECT_TRUE(qztest::Has(messages, "  1 errors\n")) << messages;
    }
}

// "Place files": a place takes its texture names from its .png, .bmp, .tif
// and .jpg images alone. The slot of a .tga image beside the geometry is
// missing whether a setting converts the image or not, and its line says
// why; an image of the same name that gives a place name makes the slot
// found.
TEST_F(ReadmeExamples, AnImageOfAnotherKindIsMissingToThePlaceWithWhy)
{
    const std::string config = ReadmeBlock("<[file][][]\n<[qz_config][][]\n");
    const std::string crate = ReadmeBlock("<[file][][]\n<[qzxglscene_impexp][][]\n");
    const std::string place = ReadmeBlock("<[file][][]\n<[qzsimulator_scenery_place][][]\n");
    const std::string pair = ReadmeBlock("<[qz_config_folderpair][element][0]\n");
    ASSERT_FALSE(config.empty() || crate.empty() || place.empty() || pair.empty());
    auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    const std::string types =
        replaced(pair, "<[list_string8][file_types][tsc tgi png]>", "<[list_string8][file_types][tsc tgi png tga]>");
    const std::string converted =
        replaced(types, "<[list_string8][regex][\".*\\.png\"]>", "<[list_string8][regex][\".*\\.png\" \".*\\.tga\"]>");
    // 2x2 uncompressed true-colour TGA, 24 bits.
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = 2;
    tga[14] = 2;
    tga[16] = 24;
    tga.append(12, '\x40');
    const std::string line = "(place 'field' -> texture 'crate_wood' is missing: its image 'crate_wood.tga' is not "
                             "a png, bmp, tif or jpg image, the only kinds a place takes its texture names from. "
                             "errors=1)\n";
    const struct {
        const char* name;
        const std::string& pair;
        bool png_too;  // crate_wood.png beside it
        bool missing;
        bool tga_converted;
    } cases[] = {
        {"no setting converts the image", types, false, true, false},
        {"a setting converts the image", converted, false, true, true},
        {"a png of the same name", types, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFieldPlace(place, crate);
        qztest::WriteFileText(dir_ + "/places/field/crate_wood.tga", tga);
        if (c.png_too)
            WriteImage("places/field/crate_wood.png");
        const std::string messages = Run(ReadmeWithPairs(config, c.pair));
        EXPECT_EQ(qztest::Has(messages, line), c.missing) << messages;
        EXPECT_FALSE(qztest::Has(messages, "is missing. errors=")) << messages;
        EXPECT_TRUE(qztest::Has(messages, c.missing ? "  1 errors\n" : "  0 errors\n")) << messages;
        EXPECT_EQ(std::filesystem::exists(dir_ + "/output/places/field/crate_wood.ttx"), c.tga_converted || c.png_too);
    }
    EXPECT_TRUE(qztest::Has(ReadmeProse(), "is not a png, bmp, tif or jpg image, the only kinds a place takes its "
                                           "texture names from"));
}

// "What a run tells you": the script that checks a run reads that run's own
// output. A second run in the same working folder rewrites qz.log the
// moment the first ends, so here it runs between the first run and its
// check, as it may at any time: the failed first run must still be found
// failed, and a clean one clean.
TEST_F(ReadmeExamples, TheRunCheckReadsItsOwnRunWhenAnotherRunRewritesTheLog)
{
    const std::string exe = qztest::ConverterExecutable();
    if (exe.empty())
        GTEST_SKIP() << "no converter executable beside the tests";
    std::string check;
    for (const std::string& block : ReadmeBlocks()) {
        if (qztest::Has(block, "content_converter my_config.qzc"))
            check = block;
    }
    ASSERT_FALSE(check.empty());
    const std::string config = ReadmeBlock("<[file][][]\n<[qz_config][][]\n");
    const std::string crate = ReadmeBlock("<[file][][]\n<[qzxglscene_impexp][][]\n");
    ASSERT_FALSE(config.empty() || crate.empty());
    // The crate of "Geometry exchange files" with its wood, and without it.
    qztest::WriteFileText(dir_ + "/content/crate.tgi", crate);
    WriteImage("content/crate_wood.png");
    qztest::WriteFileText(dir_ + "/clean.qzc", config);
    qztest::WriteFileText(dir_ + "/failing/content/crate_wood.png", "not an image");
    std::string failing = config;
    const std::string input = "<[string8][input_folder][content/]>";
    ASSERT_TRUE(qztest::Has(failing, input));
    failing.replace(failing.find(input), input.size(), "<[string8][input_folder][failing/content/]>");
    qztest::WriteFileText(dir_ + "/failing.qzc", failing);

    const struct {
        const char* name;
        const char* config;
        bool failed;
    } cases[] = {{"a failed run", "failing.qzc", true}, {"a clean run", "clean.qzc", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir_ + "/output");
        std::string script = check;
        for (size_t at = script.find("content_converter "); at != std::string::npos;
             at = script.find("content_converter ", at + exe.size()))
            script.replace(at, 17, exe);
        script.replace(script.find("my_config.qzc"), 13, c.config);
        // The other run (the clean one), after the first line: the run.
        script.insert(script.find('\n') + 1, exe + " clean.qzc > other_run.txt 2>&1\n");
        qztest::WriteFileText(dir_ + "/check.sh", script);
        const int status = std::system(("cd '" + dir_ + "' && sh check.sh > check.out 2> check.err").c_str());
        ASSERT_EQ(status, 0) << script;
        // The other run did take the log over.
        EXPECT_TRUE(qztest::Has(Text("qz.log"), "  0 errors\n"));
        EXPECT_TRUE(qztest::Has(Text("other_run.txt"), "  0 errors\n"));
        const std::string said = Text("check.err");
        EXPECT_EQ(qztest::Has(said, "conversion failed"), c.failed) << script << said;
        // The run's lines still reach the console.
        EXPECT_EQ(qztest::Has(Text("check.out"), "  0 errors\n"), !c.failed) << Text("check.out");
        EXPECT_TRUE(qztest::Has(Text("check.out"),
                                "converting folder = '" + std::string(c.failed ? "failing/" : "") + "content/'\n"))
            << Text("check.out");
    }
}

}  // namespace

// ---- Sound size limit and text encodings, as the README states them ----

namespace {

class ReadmeLimitsAndEncodings : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("readme_limits_encodings"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Runs `config` (bytes as a user saved them) under a watchdog and 1 GiB
    // of address space: a run that read gigabytes of samples fails. A
    // sanitizer's runtime reserves more than that for itself: there the
    // watchdog alone guards.
    qztest::converter_result Run(const std::string& config) const
    {
        qztest::WriteFileText(dir_ + "/run.qzc", config);
        const uint64_t address_space = qztest::kSanitizedBuild ? 0 : uint64_t(1) << 30;
        return qztest::RunConverter(dir_, {"run.qzc"}, address_space, 120);
    }
    std::string Bytes(const std::string& rel) const
    {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(qztest::ReadBytes(dir_ + "/" + rel, bytes)) << rel;
        return std::string(bytes.begin(), bytes.end());
    }
    // A WAV file whose data chunk claims `data_size` bytes, that many bytes
    // long but sparse: its samples are holes that cost no disk.
    void WriteSparseWav(const std::string& rel, uint16_t channels, uint16_t bits, uint32_t data_size) const
    {
        auto u32 = [](uint32_t v) {
            return std::string{char(v & 255), char((v >> 8) & 255), char((v >> 16) & 255), char(v >> 24)};
        };
        auto u16 = [](uint16_t v) { return std::string{char(v & 255), char(v >> 8)}; };
        const uint32_t rate = 44100;
        const std::string header = "RIFF" + u32(36 + data_size) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(channels) +
                                   u32(rate) + u32(rate * channels * bits / 8) + u16(uint16_t(channels * bits / 8)) +
                                   u16(bits) + "data" + u32(data_size);
        qztest::WriteFileText(dir_ + "/" + rel, header);
        std::filesystem::resize_file(dir_ + "/" + rel, header.size() + uint64_t(data_size));
    }

    std::string dir_;
};

const char kSoundConfig[] = "<[file][][]\n<[qz_config][][]\n<[string8][base_output_folder][./output/]>\n"
                            "<[list_qz_config_folderpair][folder_pairs][]\n<[qz_config_folderpair][element][0]\n"
                            "<[string8][input_folder][sounds/]>\n<[string8][output_folder][converted/]>\n"
                            "<[list_string8][file_types][wav]>\n>\n>\n>\n>\n";

// A sound holds at most 2,147,483,496 bytes of samples (2 GiB less its
// file's own 152 bytes): a WAV with more is refused from its header, before
// its samples are read, with one counted line naming it and the limit, and
// no .tsb is written; one at the limit's side still converts.
TEST_F(ReadmeLimitsAndEncodings, AWavWithMoreSamplesThanASoundHoldsIsRefusedFromItsHeader)
{
    ASSERT_TRUE(qztest::Has(ReadmeProse(), "A sound holds at most 2,147,483,496 bytes of samples"));
    // A failure ends its folder: each sound lies in a folder of its own.
    WriteSparseWav("sounds/big/big.wav", 2, 16, (uint32_t(1) << 31) + (uint32_t(64) << 10));
    WriteSparseWav("sounds/edge/edge.wav", 1, 8, 2147483497u);
    qztest::WriteFileText(dir_ + "/sounds/small/tone.wav", qztest::MakeWav(64));
    std::string config = kSoundConfig;
    config.replace(config.find("<[list_string8]"), 0, "<[uint32][recurse_level][1]>\n");
    const qztest::converter_result run = Run(config);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string messages = qztest::MessageText(run.output);
    for (const std::string& line : {
             std::string("(failed to load sound 'sounds/big/big.wav'. 2147549184 bytes of samples: a sound file holds "
                         "at most 2147483496 bytes of samples)\n"),
             std::string("(cannot convert wav file 'sounds/big/big.wav'. errors="),
             std::string("(failed to load sound 'sounds/edge/edge.wav'. 2147483497 bytes of samples: a sound file "
                         "holds at most 2147483496 bytes of samples)\n"),
             std::string("(cannot convert wav file 'sounds/edge/edge.wav'. errors="),
             std::string("  1 sounds converted\n"),
         })
        EXPECT_TRUE(qztest::Has(messages, line)) << line << messages;
    EXPECT_FALSE(qztest::Has(messages, "  0 errors\n")) << messages;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/output/converted/big/big.tsb"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/output/converted/edge/edge.tsb"));
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/output/converted/small/tone.tsb"));
}

// A text file (configuration, place, points-of-interest list, geometry
// text) whose multi-byte sequences are UTF-8 is read as UTF-8; a byte of it
// that is not UTF-8 (a line saved in Latin-1) is read as Latin-1, with one
// warning naming the file, the byte, its offset and line. The folder a
// UTF-8 configuration names is the one made, whatever its comments hold.
TEST_F(ReadmeLimitsAndEncodings, ALatin1LineInAUtf8ConfigurationKeepsItsFolderNames)
{
    ASSERT_TRUE(qztest::Has(
        ReadmeProse(),
        "each byte in it that is not UTF-8 (a Latin-1 comment line, `// Gr\xC3\xBC\xC3\x9F"
        "e`, in a UTF-8 file whose `output_folder` is `Geb\xC3\xA4ude/`) is read as its Latin-1 character"));
    qztest::WriteFileText(dir_ + "/content/notes.txt", "notes");
    const std::string config = "<[file][][]\n// Gr\xFC\xDF"
                               "e\n<[qz_config][][]\n<[string8][base_output_folder][./output/]>\n"
                               "<[list_qz_config_folderpair][folder_pairs][]\n<[qz_config_folderpair][element][0]\n"
                               "<[string8][input_folder][content/]>\n<[string8][output_folder][Geb\xC3\xA4ude/]>\n"
                               "<[list_string8][file_types][txt]>\n>\n>\n>\n>\n";
    const qztest::converter_result run = Run(config);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string messages = qztest::MessageText(run.output);
    EXPECT_TRUE(qztest::Has(messages, "  0 errors\n")) << messages;
    EXPECT_TRUE(qztest::Has(messages, "WARNING:  text file 'run.qzc' is read as UTF-8, but byte 0xFC at offset 17 "
                                      "(line 2) is not UTF-8: taken as Latin-1 '\xC3\xBC' (bytes so taken: 2).\n"))
        << messages;
    EXPECT_EQ(Bytes("output/Geb\xC3\xA4ude/notes.txt"), "notes");
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/output/Geb\xC3\x83\xC2\xA4ude"));
}

// One Latin-1 name in a UTF-8 points-of-interest list leaves the others
// UTF-8 in the merged lists; a list that is Latin-1 throughout is still
// read as Latin-1, without a warning.
TEST_F(ReadmeLimitsAndEncodings, ALatin1NameInAUtf8ListLeavesTheOtherNamesUtf8)
{
    const auto poi = [](const char* name, const std::string& display) {
        return "<[qzsimulator_poi_info][element][0]\n<[string8u][name][" + std::string(name) +
               "]>\n<[string8][display_name][" + display + "]>\n<[string8u][type][airport]>\n>\n";
    };
    const auto list = [](const std::string& pois) {
        return "<[file][][]\n<[qzsimulator_poi_infos][][]\n<[list_qzsimulator_poi_info][pois][]\n" + pois + ">\n>\n>\n";
    };
    qztest::WriteFileText(dir_ + "/content/a.tpi",
                          list(poi("LSZH", "Z\xC3\xBCrich") + poi("LSGG", "Gen\xE8ve") + poi("LFSB", "B\xC3\xA2le")));
    qztest::WriteFileText(dir_ + "/content/b.tpi", list(poi("LSZB", "B\xE9rn")));
    const qztest::converter_result run =
        Run("<[file][][]\n<[qz_config][][]\n<[string8][base_output_folder][./output/]>\n"
            "<[list_qz_config_folderpair][folder_pairs][]\n<[qz_config_folderpair][element][0]\n"
            "<[string8][input_folder][content/]>\n<[string8][output_folder][converted/]>\n"
            "<[list_string8][file_types][txt]>\n>\n>\n>\n>\n");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string messages = qztest::MessageText(run.output);
    EXPECT_TRUE(qztest::Has(messages, "  0 errors\n")) << messages;
    EXPECT_TRUE(qztest::Has(messages, "WARNING:  text file 'content/a.tpi' is read as UTF-8, but byte 0xE8 at offset "
                                      "293 (line 11) is not UTF-8: taken as Latin-1 '\xC3\xA8' (bytes so taken: 1)."
                                      "\n"))
        << messages;
    EXPECT_FALSE(qztest::Has(messages, "b.tpi' is read as UTF-8")) << messages;

    qzsimulator_poi_infos merged;
    ASSERT_TRUE(qztest::LoadRecord(dir_ + "/output/pois.tpi", merged));
    ASSERT_EQ(merged.pois.Count(), 4u);
    const std::u16string names[] = {u"Z\u00FCrich", u"Gen\u00E8ve", u"B\u00E2le", u"B\u00E9rn"};
    for (uint64_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::u16string(merged.pois[i].display_name.Data(), merged.pois[i].display_name.Length()), names[i]);
    const std::string text = Bytes("output/pois.tpi.txt");
    for (const char* name : {"[Z\xC3\xBCrich]", "[Gen\xC3\xA8ve]", "[B\xC3\xA2le]", "[B\xC3\xA9rn]"})
        EXPECT_TRUE(qztest::Has(text, name)) << name << "\n" << text;
}

// A Latin-1 configuration whose folder name holds an accented capital and
// a sign that form a well-formed UTF-8 pair ("\xDF\xAB", U+07EB) beside
// stray bytes is Latin-1 throughout: the folder made is the one it names,
// and no warning speaks of stray bytes.
TEST_F(ReadmeLimitsAndEncodings, ALatin1ConfigurationKeepsItsFolderNameThoughTwoBytesFormAUtf8Pair)
{
    ASSERT_TRUE(qztest::Has(ReadmeProse(),
                            "So a Latin-1 file whose `output_folder` is `\xC2\xBBGru\xC3\x9F\xC2\xAB/` writes into "
                            "`\xC2\xBBGru\xC3\x9F\xC2\xAB/`, though its `\xC3\x9F\xC2\xAB` are the bytes of a "
                            "well-formed pair (U+07EB)."));
    qztest::WriteFileText(dir_ + "/content/notes.txt", "notes");
    const qztest::converter_result run =
        Run("<[file][][]\n<[qz_config][][]\n<[string8][base_output_folder][./output/]>\n"
            "<[list_qz_config_folderpair][folder_pairs][]\n<[qz_config_folderpair][element][0]\n"
            "<[string8][input_folder][content/]>\n<[string8][output_folder][\xBBGru\xDF\xAB/]>\n"
            "<[list_string8][file_types][txt]>\n>\n>\n>\n>\n");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string messages = qztest::MessageText(run.output);
    EXPECT_TRUE(qztest::Has(messages, "  0 errors\n")) << messages;
    EXPECT_FALSE(qztest::Has(messages, "is read as UTF-8")) << messages;
    EXPECT_EQ(Bytes("output/\xC2\xBBGru\xC3\x9F\xC2\xAB/notes.txt"), "notes");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ + "/output"), {}), 1);
}

// "Patterns": a letter beyond ASCII in a UTF-8 configuration's pattern is
// that letter of the names on disk (in UTF-8), and never syntax.
TEST_F(ReadmeLimitsAndEncodings, APatternsLettersBeyondAsciiMatchThoseLettersOfTheNames)
{
    const std::string prose = ReadmeProse();
    ASSERT_TRUE(qztest::Has(prose, "in a folder of `a.png`, `a\xC3\xBC.png`, `Gr\xC3\xBCn.png`, `Gruen.png` and "
                                   "`\xC3\xBC"
                                   "ber.png`, `\"a\xC3\xBC\\.png\"` converts `a\xC3\xBC.png` alone, "
                                   "`\"Gr\xC3\xBCn\\.png\"` `Gr\xC3\xBCn.png` alone, `\".*\xC3\xBC.*\"` the three "
                                   "names holding `\xC3\xBC`, and `\"\xC3\xBC.*\"` `\xC3\xBC"
                                   "ber.png`."))
        << prose;
    // Each name on disk, and the name of its texture (lower-case ASCII).
    const struct {
        std::string source;
        std::string texture;
    } names[] = {
        {"a", "a"},
        {"a\xC3\xBC", "a\xC3\xBC"},
        {"Gr\xC3\xBCn", "gr\xC3\xBCn"},
        {"Gruen", "gruen"},
        {"\xC3\xBC"
         "ber",
         "\xC3\xBC"
         "ber"},
    };
    std::vector<uint8_t> png;
    ASSERT_TRUE(qztest::ReadBytes(qztest::SourceDir() + "/examples/content/textures/brick_rgb.png", png));
    for (const auto& name : names)
        qztest::WriteFileText(dir_ + "/content/" + name.source + ".png", std::string(png.begin(), png.end()));
    const struct {
        const char* pattern;
        std::vector<bool> converted;  // of `names`, in order
    } rows[] = {
        {"a\xC3\xBC\\.png", {false, true, false, false, false}},
        {"Gr\xC3\xBCn\\.png", {false, false, true, false, false}},
        {".*\xC3\xBC.*", {false, true, true, false, true}},
        {"\xC3\xBC.*", {false, false, false, false, true}},
        {"(a|Gr)(\xC3\xBC|ue)n?\\.png", {false, true, true, true, false}},
        // A letter no name can hold (U+0142) is still a letter of the list
        // element, not a '?' that makes the 'r' before it optional.
        {"Gr\xC5\x82\xC3\xBCn\\.png", {false, false, false, false, false}},
        {"G\xC5\x82*r\xC3\xBCn\\.png", {false, false, true, false, false}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pattern);
        std::filesystem::remove_all(dir_ + "/output");
        const qztest::converter_result run =
            Run(std::string("<[file][][]\n<[qz_config][][]\n<[string8][base_output_folder][./output/]>\n"
                            "<[list_qz_config_folderpair][folder_pairs][]\n<[qz_config_folderpair][element][0]\n"
                            "<[string8][input_folder][content/]>\n<[string8][output_folder][converted/]>\n"
                            "<[list_string8][file_types][png]>\n"
                            "<[list_qz_config_texture_settings][texture_settings][]\n"
                            "<[qz_config_texture_settings][element][0]\n<[list_string8][regex][\"") +
                r.pattern + "\"]>\n>\n>\n>\n>\n>\n>\n");
        ASSERT_EQ(run.exit_code, 0) << run.output;
        const std::string messages = qztest::MessageText(run.output);
        EXPECT_TRUE(qztest::Has(messages, "  0 errors\n")) << messages;
        for (size_t i = 0; i < std::size(names); ++i)
            EXPECT_EQ(std::filesystem::exists(dir_ + "/output/converted/" + names[i].texture + ".ttx"), r.converted[i])
                << names[i].source << "\n"
                << messages;
    }
}

}  // namespace

namespace {

// "Images and sounds read": every level a DDS texture holds is turned, the
// levels its header does not count included; a header that counts one level
// makes a texture of that level alone; a DDS whose height is not in whole
// blocks keeps its own levels, each decoded, turned and compressed.
TEST_F(ReadmeExamples, ADdsKeepsItsOwnLevelsEachTurned)
{
    ASSERT_TRUE(
        qztest::Has(ReadmeProse(), "A header that counts one level (or none) makes a texture of that level alone"));
    const std::string config = ReadmeBlock("<[file][][]\n<[qz_config][][]\n");
    ASSERT_FALSE(config.empty());
    // DXT1 files, top block row first: level 0 red over blue (by block
    // rows), the others red over blue inside each block (pixel row 0 red,
    // rows 1-3 blue), or pure green.
    constexpr uint16_t kRed565 = 0xf800, kBlue565 = 0x001f, kGreen565 = 0x07e0;
    const auto dds = [](uint32_t w, uint32_t h, uint32_t counted, uint32_t held, bool green) {
        std::string f = "DDS ";
        const auto u32 = [&f](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                f.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        };
        for (uint32_t v : {124u, 0x1007u, h, w, 0u, 0u, counted})
            u32(v);
        f.append(44, '\0');
        for (uint32_t v : {32u, 4u})
            u32(v);
        f += "DXT1";
        f.append(40, '\0');
        for (uint32_t level = 0; level < held; ++level) {
            const uint32_t rows = (h + 3) / 4;
            for (uint32_t row = 0; row < rows; ++row) {
                for (uint32_t column = 0; column < (w + 3) / 4; ++column) {
                    if (level == 0) {
                        u32(row < rows / 2 ? kRed565 : kBlue565);  // c0, c1 0: index 0 throughout
                        u32(0);
                    } else if (green) {
                        u32(kGreen565);
                        u32(0);
                    } else {
                        u32(kRed565 | uint32_t{kBlue565} << 16);
                        u32(0x55555500u);
                    }
                }
            }
            w = std::max<uint32_t>(w / 2, 1);
            h = std::max<uint32_t>(h / 2, 1);
        }
        return f;
    };
    qztest::WriteFileText(dir_ + "/content/one.dds", dds(16, 16, 1, 5, false));
    qztest::WriteFileText(dir_ + "/content/counted.dds", dds(16, 16, 2, 5, false));
    qztest::WriteFileText(dir_ + "/content/odd.dds", dds(32, 24, 6, 6, true));
    std::string dds_config = config;
    const std::string types = "<[list_string8][file_types][png tga wav tgi]>";
    const std::string regex = "<[list_string8][regex][\".*\\.(png|tga)\"]>";
    ASSERT_TRUE(qztest::Has(dds_config, types) && qztest::Has(dds_config, regex));
    dds_config.replace(dds_config.find(types), types.size(), "<[list_string8][file_types][dds]>");
    dds_config.replace(dds_config.find(regex), regex.size(),
                       "<[list_string8][regex][\".*\\.dds\"]>\n<[bool][compress_file][false]>\n"
                       "<[bool][mipmaps][false]>");
    const std::string messages = Run(dds_config);
    EXPECT_TRUE(qztest::Has(messages, "  0 errors\n")) << messages;

    const struct {
        const char* name;
        uint32_t width, height;
        size_t levels;  // written
        bool green;
    } rows[] = {
        {"one", 16, 16, 1, false},      // the header's one level alone
        {"counted", 16, 16, 5, false},  // two counted, three more turned as they are
        {"odd", 32, 24, 6, true},       // 8x6 splits blocks: decoded, and green stays green
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir_ + "/output/converted/" + row.name + ".ttx";
        qztexturevalue value(1, 1, 1, 1.0f, false, 0.0f, qzpath(path.c_str()));
        std::lock_guard<std::mutex> hold(value.lock);
        ASSERT_TRUE(ReadTextureFile(value, qzpath(path.c_str())));
        ASSERT_EQ(value.type, type_rgb_s3tc_dxt1);
        const uint8_t* data = value.data.Data();
        size_t at = 0;
        uint32_t w = row.width, h = row.height;
        for (size_t level = 0; level < row.levels; ++level) {
            SCOPED_TRACE("level " + std::to_string(level));
            std::vector<uint8_t> rgba;
            const size_t bytes = size_t{(w + 3) / 4} * ((h + 3) / 4) * 8;
            ASSERT_LE(at + bytes, value.data.Count());
            ASSERT_TRUE(bcntest::DecodeLevel(bcntest::Kind::kBC1, data + at, bytes, w, h, rgba));
            // The file's top row comes last; green levels are green throughout.
            const auto red = [&](uint32_t y) {
                return rgba[size_t{y} * w * 4] > 200 && rgba[size_t{y} * w * 4 + 2] < 50;
            };
            const auto blue = [&](uint32_t y) {
                return rgba[size_t{y} * w * 4] < 50 && rgba[size_t{y} * w * 4 + 2] > 200;
            };
            if (level != 0 && row.green) {
                for (size_t p = 0; p < size_t{w} * h; ++p)
                    EXPECT_TRUE(rgba[p * 4] < 50 && rgba[p * 4 + 1] > 200 && rgba[p * 4 + 2] < 50) << p;
            } else if (h > 1) {
                EXPECT_TRUE(blue(0));
                EXPECT_TRUE(red(h - 1));
            }
            at += bytes;
            w = std::max<uint32_t>(w / 2, 1);
            h = std::max<uint32_t>(h / 2, 1);
        }
        EXPECT_EQ(at, value.data.Count());
    }
}

}  // namespace
