// Text documents cut short (an interrupted copy): every kind the converter
// reads as text, and the compressed form that unpacks to text, is refused
// with one line naming the file and the line where the innermost record
// still open begins; the roads count it and write nothing for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "converter/qzconfig.h"
#include "geometry/qzimpexp_types.h"
#include "property/qz2file.h"
#include "property/qzfile_document.h"
#include "scenery/qzlights_config.h"
#include "scenery/qzpoi.h"
#include "scenery/qzscenery_place.h"
#include "tests/converter/converter_run.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"
#include "tests/support/text.h"

namespace fs = std::filesystem;

namespace {

using qztest::Has;

// Strips spaces, tabs and carriage returns from both ends, so a CR LF line such as "  >\r"
// compares equal to ">". A line of nothing but those characters becomes empty.
std::string Trim(const std::string& line)
{
    const size_t b = line.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    const size_t e = line.find_last_not_of(" \t\r");
    // Reaching here means some character is not blank, so e >= b and the length e - b + 1 is at
    // least 1.
    return line.substr(b, e - b + 1);
}

// The line (from 1) of the innermost record open where a document laid out
// one element a line (as the writer lays it out, comment lines aside) is
// cut after `cut` bytes; 0 when every record is closed. A line is a whole
// element ("<[..][..][..]>"), opens a record ("<[..][..][..]") or closes
// one (">"); a line cut inside names itself when the kept part holds its
// '<' and is not yet whole.
uint64_t OpenRecordLine(const std::string& text, size_t cut)
{
    // Line numbers of the records still open, with the innermost last.
    std::vector<uint64_t> open;
    uint64_t number = 0;
    size_t pos = 0;
    // Only lines that start before the cut are looked at, and the line holding the cut is the last
    // one.
    while (pos < cut) {
        ++number;
        size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end;
        const bool whole_line = end < cut;
        const std::string t = Trim(text.substr(pos, (whole_line ? end : cut) - pos));
        pos = end + 1;
        // Blank and "//" lines are skipped but still counted in `number`, so results match the
        // file's own line numbers. A cut inside a line's indentation trims to empty, which leaves
        // the enclosing record as the answer.
        if (t.empty() || t.rfind("//", 0) == 0)
            continue;
        // A stray ">" with nothing open is ignored rather than popping an empty stack.
        if (t == ">") {
            if (!open.empty())
                open.pop_back();
        } else if (t.size() >= 2 && t.compare(t.size() - 2, 2, "]>") == 0) {
            // a whole simple element
        } else if (!whole_line) {
            // A kept part such as "<[int32][version][1" names its own line, as the comment above
            // the function describes.
            return number;
        } else {
            // Any other whole line, such as "<[generic][patch][]", opens a record that stays on
            // the stack until a ">" line pops it.
            open.push_back(number);
        }
    }
    return open.empty() ? 0 : open.back();
}

// A failed read fails the test through EXPECT_TRUE, yet still returns the text built from `bytes`.
std::string ReadSource(const std::string& relative)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(qztest::ReadBytes(qztest::SourceDir() + "/" + relative, bytes)) << relative;
    return std::string(bytes.begin(), bytes.end());
}

// Writes the object with qz2file::WriteText and converts the result to UTF-8, giving text in the
// writer's own layout, which OpenRecordLine relies on. A non-zero ToUtf8 result fails the test.
template <typename T>
std::string WrittenText(T& object)
{
    qzstring text;
    qz2file::WriteText(text, {&T::GetTypeDescriptor(), &object});
    vecn<uint8_t> utf8;
    EXPECT_EQ(text.ToUtf8(utf8), 0);
    return std::string(utf8.Data(), utf8.Data() + utf8.Count());
}

// Three objects, each one degree of longitude apart, give the written place several records for
// the cuts to fall in.
std::string PlaceText()
{
    qzsimulator_scenery_place place;
    place.coordinate_system = qzstring8u("lonlat");
    for (int i = 0; i < 3; ++i) {
        qzsimulator_scenery_object& object = place.objects.Push(qzsimulator_scenery_object{});
        object.type = qzstring8u("object_generic");
        object.geometry = qzstring8u("hangar");
        object.position = qzvector3d{8.5 + i, 47.4, 400};
    }
    return WrittenText(place);
}

// Two folder pairs, each with one file type and one texture setting, so the text nests lists
// inside the root record.
std::string ConfigText()
{
    qz_config config;
    config.base_output_folder = qzstring("./out/");
    for (const char* input : {"in/", "places/"}) {
        qz_config_folderpair& pair = config.folder_pairs.Push(qz_config_folderpair{});
        pair.input_folder = qzstring(input);
        pair.file_types.Push(qzstring("png"));
        qz_config_texture_settings& settings = pair.texture_settings.Push(qz_config_texture_settings{});
        settings.regex.Push(qzstring(".*\\.png"));
        settings.type = qzstring8u("ttx_dxt");
    }
    return WrittenText(config);
}

// One text format under test: `name` labels traces, `file` is the name written to disk, and `load`
// returns true when the document loads.
struct document_kind {
    const char* name;
    const char* file;  // its name (the extension picks nothing here)
    std::string text;
    std::function<bool(const std::string& path)> load;
};

// Each call of the returned loader loads into a fresh T, so one cut's partial load cannot carry
// into the next. The result is LoadFile's own bool.
template <typename T>
std::function<bool(const std::string&)> PropertyLoad()
{
    return [](const std::string& path) {
        T object;
        qz2file file;
        return file.LoadFile(qzpath(path.c_str()), {&T::GetTypeDescriptor(), &object}, qzstring8u());
    };
}

// A node document counts as loaded when LoadText yields a non-null root node.
bool NodeDocumentLoad(const std::string& path)
{
    qzfile_document document;
    return document.LoadText(qzpath(path.c_str())).node != nullptr;
}

std::vector<document_kind> Kinds()
{
    const std::string node_document = "<[file][scene][]\n"
                                      "    <[int32][version][12]>\n"
                                      "    <[generic][geometry][]\n"
                                      "        <[string8][name][box]>\n"
                                      "        <[generic][patch][]\n"
                                      "            <[vecnuint32][list][3 7 8]>\n"
                                      "        >\n"
                                      "    >\n"
                                      ">\n";
    return {
        {"geometry exchange", "shed.tgi", ReadSource("examples/content/geometry/shed.tgi"),
         PropertyLoad<qzxglscene_impexp>()},
        {"place", "lakeside.tsc", PlaceText(), PropertyLoad<qzsimulator_scenery_place>()},
        {"light configuration", "lights.qzc", ReadSource("examples/places/lakeside/lakeside_light_config.qzc"),
         PropertyLoad<qzlights_config>()},
        {"points-of-interest list", "airports.tpi", ReadSource("examples/content/pois/airports.tpi"),
         PropertyLoad<qzsimulator_poi_infos>()},
        {"configuration", "c.qzc", ConfigText(), PropertyLoad<qz_config>()},
        {"example configuration", "content_converter_config.qzc", ReadSource("examples/content_converter_config.qzc"),
         PropertyLoad<qz_config>()},
        {"node document", "scene.tgt", node_document, NodeDocumentLoad},
    };
}

// Cuts across each document: inside values, between lines, in the middle
// of a line's indentation, and just before the file's own closing '>'.
std::vector<size_t> CutsOf(const std::string& text)
{
    // Nine cuts at the tenths of the text; a 200-byte text is cut at 20, 40, …, 180.
    std::vector<size_t> cuts;
    for (size_t k = 1; k < 10; ++k)
        cuts.push_back(text.size() * k / 10);
    cuts.push_back(text.rfind('>'));                       // the file's '>' gone
    cuts.push_back(text.rfind('>', text.rfind('>') - 1));  // the root's too
    // Cutting right after the second line's '\n' keeps the root's opening line and its first
    // element, leaving only the root open.
    const size_t second_line = text.find('\n') + 1;
    cuts.push_back(text.find('\n', second_line) + 1);  // the root line alone
    return cuts;
}

// The exact line the loaders log, newline included; tests match it whole so the line number cannot
// be a prefix of a longer one.
std::string UnclosedLine(const std::string& path, uint64_t line)
{
    return "error loading file '" + path + "': the text ends inside the record that opens on line " +
           std::to_string(line) + "\n";
}

class TruncatedDocuments : public ::testing::Test {
 protected:
    // Each test gets its own folder and a fresh log file, so log checks see only this test's
    // messages.
    void SetUp() override
    {
        dir_ = qztest::MakeTempDir("truncated_documents");
        log_ = qztest::UseFreshLogFile("truncated_documents_log");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string dir_;
    std::string log_;
};

TEST_F(TruncatedDocuments, EveryKindCutShortIsRefusedNamingTheOpenRecordsLine)
{
    for (const document_kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        ASSERT_FALSE(kind.text.empty());
        const std::string whole = dir_ + "/whole_" + kind.file;
        qztest::WriteFileText(whole, kind.text);
        // The uncut text must load and log no truncation line, so each failure below comes from
        // the cut alone.
        EXPECT_TRUE(kind.load(whole));
        EXPECT_FALSE(Has(qztest::ReadText(log_), whole + "': the text ends inside"));

        for (const size_t cut : CutsOf(kind.text)) {
            SCOPED_TRACE(cut);
            const uint64_t line = OpenRecordLine(kind.text, cut);
            // Every cut must leave some record open, otherwise there is no line to expect.
            ASSERT_NE(line, 0u);
            // Putting the cut offset in the path keeps each file's log line distinct from the
            // other cuts' lines.
            const std::string path = dir_ + "/cut" + std::to_string(cut) + "_" + kind.file;
            qztest::WriteFileText(path, kind.text.substr(0, cut));
            EXPECT_FALSE(kind.load(path));
            EXPECT_TRUE(Has(qztest::ReadText(log_), UnclosedLine(path, line))) << qztest::ReadText(log_);
        }
    }
}

// The interrupted copy of the report: the first 4,000 bytes of the shed.
TEST_F(TruncatedDocuments, TheShedCutAt4000BytesIsRefused)
{
    const std::string text = ReadSource("examples/content/geometry/shed.tgi");
    // Guarantees the 4,000 bytes really are short of the whole file.
    ASSERT_GT(text.size(), 4000u);
    const std::string path = dir_ + "/shed.tgi";
    qztest::WriteFileText(path, text.substr(0, 4000));
    EXPECT_FALSE(PropertyLoad<qzxglscene_impexp>()(path));
    EXPECT_TRUE(Has(qztest::ReadText(log_), UnclosedLine(path, OpenRecordLine(text, 4000))));
}

// A compressed file whose payload is a text cut short is refused the same
// way, naming the compressed file.
TEST_F(TruncatedDocuments, CompressedTextPayloadCutShortIsRefused)
{
    for (const document_kind& kind : Kinds()) {
        // Only the node document's name holds ".tgt".
        if (std::string(kind.file).find(".tgt") != std::string::npos)
            continue;  // node documents have no compressed text form
        SCOPED_TRACE(kind.name);
        // Halfway through the text, a point where the other kinds' cuts above also find a record
        // open.
        const size_t cut = kind.text.size() / 2;
        const std::string payload_text = kind.text.substr(0, cut);
        vecn<uint8_t> payload;
        for (char c : payload_text)
            payload.Push(static_cast<uint8_t>(c));
        const std::string path = dir_ + "/packed_" + kind.file;
        ASSERT_TRUE(qz2file::SaveCompressed(qzpath(path.c_str()), payload, 1, qzstring8u()));
        EXPECT_FALSE(kind.load(path));
        // The message names the compressed file, while the line is counted in the unpacked text.
        EXPECT_TRUE(Has(qztest::ReadText(log_), UnclosedLine(path, OpenRecordLine(kind.text, cut))));

        const std::string whole_path = dir_ + "/packed_whole_" + kind.file;
        vecn<uint8_t> whole;
        for (char c : kind.text)
            whole.Push(static_cast<uint8_t>(c));
        // The same text packed whole must load, showing the compressed form itself is not what
        // fails.
        ASSERT_TRUE(qz2file::SaveCompressed(qzpath(whole_path.c_str()), whole, 1, qzstring8u()));
        EXPECT_TRUE(kind.load(whole_path));
    }
}

// A value line that lost its '>' would swallow the keys after it up to the
// next '>': the element is named as the record left open. CR LF line ends
// count one line each.
TEST_F(TruncatedDocuments, AValueLineWithoutItsCloseIsNamed)
{
    struct row {
        const char* name;
        std::string text;
        uint64_t line;
    } rows[] = {
        {"lf",
         "<[file][][]\n<[qz_config][][]\n<[string8][base_output_folder][./out/]\n"
         "<[uint32][verbose_mode][2]>\n>\n>\n",
         3},
        {"crlf",
         "<[file][][]\r\n<[qz_config][][]\r\n<[uint32][verbose_mode][2]>\r\n"
         "<[string8][base_output_folder][./out/]\r\n<[bool][single_threaded][true]>\r\n>\r\n>\r\n",
         4},
        {"lost close of a record",
         "<[file][][]\n<[qz_config][][]\n<[list_qz_config_folderpair][folder_pairs][]\n"
         "<[qz_config_folderpair][element][0]\n<[string8][input_folder][in/]>\n>\n>\n>\n",
         1},
    };
    // All three rows are loaded as a configuration document.
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = dir_ + "/" + r.name + ".qzc";
        qztest::WriteFileText(path, r.text);
        EXPECT_FALSE(PropertyLoad<qz_config>()(path));
        EXPECT_TRUE(Has(qztest::ReadText(log_), UnclosedLine(path, r.line))) << qztest::ReadText(log_);
    }
}

// The roads: each document cut short is counted, and nothing is written
// for it.
class TruncatedRun : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("truncated_run"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& relative) const { return dir_ + "/" + relative; }

    // With the default cut of npos, substr copies the whole file.
    void Copy(const std::string& source, const std::string& relative, size_t cut = std::string::npos)
    {
        const std::string text = ReadSource(source);
        qztest::WriteFileText(Path(relative), text.substr(0, cut));
    }

    // Writes a one-folder-pair configuration at the run folder's root; `type` and `file_types`
    // pick the road under test.
    void WriteConfig(const char* type, const char* file_types)
    {
        qz_config config;
        config.base_output_folder = qzstring("./out/");
        qz_config_folderpair& pair = config.folder_pairs.Push(qz_config_folderpair{});
        pair.input_folder = qzstring("in/");
        pair.output_folder = qzstring("conv/");
        pair.type = qzstring(type);
        const std::string types = file_types;
        size_t pos = 0;
        while (pos < types.size()) {
            // A missing space yields npos, clamped to the size so the last word is taken. "tsc tgi
            // png qzc" becomes four types.
            const size_t end = std::min(types.find(' ', pos), types.size());
            pair.file_types.Push(qzstring(types.substr(pos, end - pos).c_str()));
            pos = end + 1;
        }
        qz_config_texture_settings& settings = pair.texture_settings.Push(qz_config_texture_settings{});
        settings.regex.Push(qzstring(".*\\.png"));
        ASSERT_TRUE(qz2file::SaveText(qzpath(Path("content_converter_config.qzc").c_str()),
                                      {&qz_config::GetTypeDescriptor(), &config}));
    }

    std::string dir_;
};

// A missing folder counts as holding none, so a run that never created "out" passes.
bool AnyFileBelow(const std::string& folder, const std::string& extension)
{
    if (!fs::exists(folder))
        return false;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == extension)
            return true;
    }
    return false;
}

TEST_F(TruncatedRun, GeometryCutShortIsCountedAndNotWritten)
{
    const std::string text = ReadSource("examples/content/geometry/shed.tgi");
    Copy("examples/content/geometry/shed.tgi", "in/shed.tgi", 4000);
    WriteConfig("default", "tgi");
    const qztest::converter_result run = qztest::RunConverter(dir_, {});
    // The cut input is counted rather than ending the run, so the converter still exits 0.
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(Has(run.output, "shed.tgi': the text ends inside the record that opens on line " +
                                    std::to_string(OpenRecordLine(text, 4000)) + "\n"))
        << run.output;
    // The absence of "  0 errors" shows the refusal was counted in the summary.
    EXPECT_FALSE(Has(run.output, "  0 errors\n")) << run.output;
    EXPECT_FALSE(AnyFileBelow(Path("out"), ".qzb"));
}

TEST_F(TruncatedRun, PlaceLightConfigurationAndPoiListCutShortAreCounted)
{
    struct row {
        const char* name;
        // Matched against each directory entry's file name, so only that file of the copied
        // example folder is halved.
        const char* cut_file;  // the one example file cut in half
        const char* line;      // the counted line of its road
        bool place_lost;       // nothing of the place is written
    } rows[] = {
        {"place", "lakeside.tsc", "(error loading scenery definition file '", true},
        {"light configuration", "lakeside_light_config.qzc", "(cannot load light configuration '", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(Path("in"));
        fs::remove_all(Path("out"));
        for (const auto& entry : fs::directory_iterator(qztest::SourceDir() + "/examples/places/lakeside")) {
            const std::string name = entry.path().filename().string();
            const std::string source = "examples/places/lakeside/" + name;
            // Every other file of the example folder is copied whole.
            const size_t cut = name == r.cut_file ? ReadSource(source).size() / 2 : std::string::npos;
            Copy(source, "in/lakeside/" + name, cut);
        }
        WriteConfig("poi", "tsc tgi png qzc");
        const qztest::converter_result run = qztest::RunConverter(dir_, {});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_TRUE(Has(run.output, "the text ends inside the record that opens on line ")) << run.output;
        EXPECT_TRUE(Has(run.output, r.line)) << run.output;
        EXPECT_FALSE(Has(run.output, "  0 errors\n")) << run.output;
        // Only a cut place loses all output. A cut light configuration still lets the place write
        // its files, so no check is made for it.
        if (r.place_lost) {
            EXPECT_FALSE(AnyFileBelow(Path("out"), ".qzb")) << run.output;
        }
    }
    {
        SCOPED_TRACE("points-of-interest list");
        fs::remove_all(Path("in"));
        fs::remove_all(Path("out"));
        const std::string text = ReadSource("examples/content/pois/airports.tpi");
        Copy("examples/content/pois/airports.tpi", "in/airports.tpi", text.size() / 2);
        qztest::WriteFileText(Path("in/a.txt"), "a");
        WriteConfig("default", "txt");
        const qztest::converter_result run = qztest::RunConverter(dir_, {});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_TRUE(Has(run.output, "airports.tpi'. errors=1)\n")) << run.output;
        EXPECT_TRUE(Has(run.output, "(cannot load points-of-interest list '")) << run.output;
        EXPECT_TRUE(Has(run.output, "  1 errors\n")) << run.output;
        // Nothing is written for the refused list.
        EXPECT_FALSE(fs::exists(Path("out/pois.tpi")));
    }
}

TEST_F(TruncatedRun, ConfigurationCutShortEndsTheRun)
{
    WriteConfig("default", "txt");
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(qztest::ReadBytes(Path("content_converter_config.qzc"), bytes));
    const std::string text(bytes.begin(), bytes.end());
    // Cut at two thirds, a point where the configuration still has a record open.
    const size_t cut = text.size() * 2 / 3;
    qztest::WriteFileText(Path("content_converter_config.qzc"), text.substr(0, cut));
    const qztest::converter_result run = qztest::RunConverter(dir_, {});
    // A configuration that cannot be loaded ends the run with exit code 254 instead of being
    // counted.
    EXPECT_EQ(run.exit_code, 254);
    // The message names the configuration by the relative name the run uses for it.
    EXPECT_TRUE(Has(run.output, UnclosedLine("content_converter_config.qzc", OpenRecordLine(text, cut)))) << run.output;
    EXPECT_TRUE(Has(run.output, "(error loading config file 'content_converter_config.qzc'. errors=1)\n"));
}

}  // namespace
