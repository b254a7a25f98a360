// Lines the run adds after a message that does not say where the mistake
// is: a configuration text in, the added line out (the message it follows
// stays as it was). And a place whose coordinate system is not known.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/converter/converter_run.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"
#include "tests/support/text.h"

namespace fs = std::filesystem;

namespace {

using qztest::Has;

// A configuration of one pair "in/" whose lines between the pair's input
// folder and its end are `pair_lines`, and root lines `root_lines` after
// the base output folder. The pair's element opens on line 5.
std::string Config(const std::string& pair_lines, const std::string& root_lines = "")
{
    return "<[file][][]\n"
           "<[qz_config][][]\n"
           "<[string8][base_output_folder][./out/]>\n" +
           root_lines +
           "<[list_qz_config_folderpair][folder_pairs][]\n"
           "<[qz_config_folderpair][element][0]\n"
           "<[string8][input_folder][in/]>\n" +
           pair_lines +
           ">\n"
           ">\n"
           ">\n"
           ">\n";
}

// Each test gets its own temporary folder, which serves as the working folder of every converter
// run it starts.
class ConfigMessages : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("config_messages"); }
    // Removes the whole tree, including the out/ folder the runs wrote.
    void TearDown() override { fs::remove_all(dir_); }

    // Every row writes its configuration here as c.qzc and names it on the command line.
    std::string dir_;
};

TEST_F(ConfigMessages, EachMistakeGetsALineNamingWhereItIs)
{
    const std::string png_settings = "<[list_qz_config_texture_settings][texture_settings][]\n"
                                     "<[qz_config_texture_settings][element][0]\n"
                                     "<[list_string8][regex][.*\\.png]>\n";
    // The misspelled key and no file types rows share one text: misspelling file_types leaves the
    // pair without that list, so both messages are expected from the same run.
    struct row {
        const char* name;
        // The whole configuration text written as c.qzc; the garbage text row is not built with
        // Config.
        std::string text;
        // Has checks for a substring, so this can be just the start of a message, such as a
        // warning that goes on past "hash=".
        std::string part_line;  // the message the added line follows
        // Only the presence of both lines is checked, not their order.
        std::string added;
    } rows[] = {
        {"folder type in capitals", Config("<[string8][type][POI]>\n<[list_string8][file_types][txt]>\n"),
         "(type field must be 'default','place' or 'xref' -> 'POI' found. errors=1)\n",
         "(folder pair 0 (input folder 'in/'): the type must be exactly 'default', 'place', 'poi' or 'xref' (case "
         "matters))\n"},
        {"misspelled key", Config("<[list_string8][file_type][txt]>\n"),
         "WARNING:  property 'file_type' is not a member of type 'qz_config_folderpair'  hash=",
         "(config file 'c.qzc' line 7: key 'file_type' is not known, in folder pair 0 (input folder 'in/'))\n"},
        {"no file types", Config("<[list_string8][file_type][txt]>\n"), "(no file types specified. errors=1)\n",
         "(folder pair 0 (input folder 'in/') has no file types: its list 'file_types' is missing or empty)\n"},
        {"misspelled root key", Config("<[list_string8][file_types][txt]>\n", "<[bool][continue_on_eror][true]>\n"),
         "WARNING:  property 'continue_on_eror' is not a member of type 'qz_config'  hash=",
         "(config file 'c.qzc' line 4: key 'continue_on_eror' is not known)\n"},
        {"misspelled texture setting key",
         Config("<[list_string8][file_types][png]>\n" + png_settings + "<[uint32][max_sise][256]>\n>\n>\n"),
         "WARNING:  property 'max_sise' is not a member of type 'qz_config_texture_settings'  hash=",
         "(config file 'c.qzc' line 11: key 'max_sise' is not known, in texture setting 0 of folder pair 0 (input "
         "folder 'in/'))\n"},
        {"unknown texture type",
         Config("<[list_string8][file_types][png]>\n" + png_settings + "<[string8u][type][ttx_etc]>\n>\n>\n"),
         "(texture setting type field must be ",
         "(folder pair 0 (input folder 'in/'), texture setting 0 (regex '.*\\.png'): unknown texture type "
         "'ttx_etc')\n"},
        {"garbage text", "this is no configuration\nat all, just words\n",
         "(error loading config file 'c.qzc'. errors=1)\n",
         "(config file 'c.qzc' line 1: the reader stopped at its first bytes: a configuration is text that begins "
         "with '<[file][', or a whole binary or compressed property file)\n"},
        {"unreadable root value", Config("<[list_string8][file_types][txt]>\n", "<[bool][continue_on_error][ture]>\n"),
         "WARNING:  property 'continue_on_error' of type 'qz_config' in 'c.qzc': 'ture' is not valid as bool, taken "
         "as 'false'.\n",
         "(config file 'c.qzc' line 4: value 'ture' of key 'continue_on_error' cannot be read)\n"},
        {"unreadable pair value",
         Config("<[list_string8][file_types][txt]>\n<[bool][use_last_folder_as_output][ture]>\n"),
         "WARNING:  property 'use_last_folder_as_output' of type 'qz_config_folderpair' in 'c.qzc': 'ture' is not "
         "valid as bool, taken as 'false'.\n",
         "(config file 'c.qzc' line 8: value 'ture' of key 'use_last_folder_as_output' cannot be read, in folder "
         "pair 0 (input folder 'in/'))\n"},
        {"unreadable geometry setting",
         Config("<[list_string8][file_types][txt]>\n<[qz_config_geometry_settings][geometry_settings][]\n"
                "<[float32][collision_mesh_quality][0,5]>\n>\n"),
         "WARNING:  property 'collision_mesh_quality' of type 'qz_config_geometry_settings' in 'c.qzc': '0,5' is "
         "not valid as float32, taken as '0'.\n",
         "(config file 'c.qzc' line 9: value '0,5' of key 'collision_mesh_quality' cannot be read, in folder pair 0 "
         "(input folder 'in/'))\n"},
        {"unreadable texture setting value",
         Config("<[list_string8][file_types][png]>\n" + png_settings + "<[uint32][max_size][64px]>\n>\n>\n"),
         "WARNING:  property 'max_size' of type 'qz_config_texture_settings' in 'c.qzc': '64px' is not valid as "
         "uint32, taken as '64'.\n",
         "(config file 'c.qzc' line 11: value '64px' of key 'max_size' cannot be read, in texture setting 0 of "
         "folder pair 0 (input folder 'in/'))\n"},
        {"value line without its close", Config("<[list_string8][file_types][txt]\n<[string8][output_folder][o/]>\n"),
         "(error loading config file 'c.qzc'. errors=1)\n",
         "error loading file 'c.qzc': the text ends inside the record that opens on line 7\n"},
    };
    // Created once for all rows: every row's pair reads in/, and the rows only rewrite c.qzc.
    fs::create_directories(dir_ + "/in");
    for (const row& r : rows) {
        // Failures inside the loop carry the row's name.
        SCOPED_TRACE(r.name);
        // Overwrites the previous row's configuration in the same place.
        qztest::WriteFileText(dir_ + "/c.qzc", r.text);
        // Each row runs in a process of its own with dir_ as its working folder, so no counters or
        // messages carry over from an earlier row.
        const qztest::converter_result run = qztest::RunConverter(dir_, {"c.qzc"});
        // Strips the time, indent and "ERROR:  " prefixes so the expected strings match the bare
        // message text.
        const std::string messages = qztest::MessageText(run.output);
        EXPECT_TRUE(Has(messages, r.part_line)) << messages;
        EXPECT_TRUE(Has(messages, r.added)) << messages;
        // The configuration's own line, with its pair, stands for the
        // plain one of other documents.
        EXPECT_FALSE(Has(messages, "(file 'c.qzc' line")) << messages;
    }
}

// A place that names a coordinate system the converter does not know is
// not exported: one counted line lists the values it takes. A folder
// without a definition stays uncounted.
TEST_F(ConfigMessages, PlaceOfAnUnknownCoordinateSystemIsCounted)
{
    // A place whose coordinate_system differs from the accepted 'lonlat' only in case.
    const std::string place = "<[file][][]\n"
                              "<[qzsimulator_scenery_place][][]\n"
                              "<[string8u][coordinate_system][LonLat]>\n"
                              ">\n"
                              ">\n";
    // Lies below the pair's input folder; WriteFileText creates in/hill first.
    qztest::WriteFileText(dir_ + "/in/hill/hill.tsc", place);
    // A poi pair taking tsc and png files, so hill.tsc is picked up as a place.
    qztest::WriteFileText(dir_ + "/c.qzc", Config("<[string8][type][poi]>\n<[list_string8][file_types][tsc png]>\n"));
    const qztest::converter_result run = qztest::RunConverter(dir_, {"c.qzc"});
    const std::string messages = qztest::MessageText(run.output);
    // The run still ends with exit code 0, even though the place is counted as an error.
    EXPECT_EQ(run.exit_code, 0);
    // The earlier message still appears, naming the file.
    EXPECT_TRUE(Has(messages, "(no valid coordinate system specified for 'in/hill/hill.tsc')\n")) << messages;
    // The counted line follows it, spelling out the accepted values and the value found.
    EXPECT_TRUE(Has(messages, "(place 'in/hill/hill.tsc' is not exported: its coordinate_system must be exactly "
                              "'web_mercator', 'lonlat' or 'flat' (case matters) -> 'LonLat' found. errors=1)\n"))
        << messages;
    // The place's line is the only error counted in this run's summary.
    EXPECT_TRUE(Has(messages, "  1 errors\n")) << messages;

    // Second run in the same tree: the place folder goes, and a folder holding only a png, with no
    // place definition, takes its place.
    fs::remove_all(dir_ + "/in/hill");
    qztest::WriteFileText(dir_ + "/in/empty/a.png", "not read");
    const qztest::converter_result none = qztest::RunConverter(dir_, {"c.qzc"});
    const std::string none_messages = qztest::MessageText(none.output);
    // The earlier message still appears, here with an empty name.
    EXPECT_TRUE(Has(none_messages, "(no valid coordinate system specified for '')\n")) << none_messages;
    // No counted line is added for a folder without a definition, so the summary stays at zero.
    EXPECT_FALSE(Has(none_messages, "is not exported")) << none_messages;
    EXPECT_TRUE(Has(none_messages, "  0 errors\n")) << none_messages;
}

// The documents a run reads besides its configuration, as an author writes
// them: a geometry exchange file, a points-of-interest list, and a place
// (the examples' lakeside: its definition and light configuration).
class DocumentMessages : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("document_messages"); }
    void TearDown() override { fs::remove_all(dir_); }

    // A fresh tree: every file as written, then `from` replaced by `to` in
    // the file `rel` for each change.
    struct change {
        // `rel` is relative to dir_; only the first occurrence of `from` in that file is replaced
        // by `to`.
        std::string rel, from, to;
    };
    // Rebuilds the whole tree for each row, so one row's changes never reach the next.
    void MakeTree(const std::vector<change>& changes) const
    {
        // Also removes the out/ folder of the previous run.
        fs::remove_all(dir_);
        // fs::copy creates places/lakeside itself, but its parent must exist first.
        fs::create_directories(dir_ + "/places");
        // The changes apply to this copy, never to the examples in the source tree.
        fs::copy(fs::path(qztest::SourceDir()) / "examples" / "places" / "lakeside", dir_ + "/places/lakeside",
                 fs::copy_options::recursive);
        qztest::WriteFileText(dir_ + "/in/box.tgi",
                              "<[file][][]\n<[qzxglscene_impexp][][]\n"
                              "<[list_qzxglgeometry_impexp][geometry_list][]\n<[qzxglgeometry_impexp][element][0]\n"
                              "<[string8][name][box]>\n<[list_qzxglpatch_impexp][patch_list][]\n"
                              "<[qzxglpatch_impexp][element][0]\n<[uint32][num_faces][1]>\n"
                              "<[int32][vertex_format_size][3]>\n<[array_int32][vertex_attrib_size][3]>\n"
                              "<[list_float64][vertex_list][0 0 0 1 0 0 0 1 0]>\n<[list_uint32][index_list][0 1 2]>\n"
                              ">\n>\n>\n>\n>\n>\n");
        qztest::WriteFileText(dir_ + "/in/p.tpi",
                              "<[file][][]\n<[qzsimulator_poi_infos][][]\n<[list_qzsimulator_poi_info][pois][]\n"
                              "<[qzsimulator_poi_info][element][0]\n<[string8u][name][LSZH]>\n"
                              "<[string8u][country_code][CH]>\n<[vector2_float64][position][8.5491 47.4582]>\n"
                              ">\n>\n>\n>\n");
        // Pair 0 reads in/ (tgi files) into o/; pair 1 reads places/ as poi with tsc, tgi, png and
        // qzc files and one png texture setting. The six closing lines end the setting element,
        // its list, pair 1, the pair list, the root and the file.
        qztest::WriteFileText(dir_ + "/c.qzc",
                              "<[file][][]\n<[qz_config][][]\n<[string8][base_output_folder][./out/]>\n"
                              "<[list_qz_config_folderpair][folder_pairs][]\n"
                              "<[qz_config_folderpair][element][0]\n<[string8][input_folder][in/]>\n"
                              "<[string8][output_folder][o/]>\n<[list_string8][file_types][tgi]>\n>\n"
                              "<[qz_config_folderpair][element][1]\n<[string8][input_folder][places/]>\n"
                              "<[string8][output_folder][places/]>\n<[string8][type][poi]>\n"
                              "<[list_string8][file_types][tsc tgi png qzc]>\n"
                              "<[list_qz_config_texture_settings][texture_settings][]\n"
                              "<[qz_config_texture_settings][element][0]\n<[list_string8][regex][\".*\\.png\"]>\n"
                              ">\n>\n>\n>\n>\n>\n");
        // Changes apply in order, so a later change to the same file sees the text the earlier one
        // left.
        for (const change& c : changes) {
            const std::string path = dir_ + "/" + c.rel;
            std::string text = qztest::ReadText(path);
            const size_t at = text.find(c.from);
            // A fatal assertion returns only from MakeTree: the test goes on with the tree partly
            // changed, and the failure is recorded.
            ASSERT_NE(at, std::string::npos) << c.rel << ": " << c.from;
            text.replace(at, c.from.size(), c.to);
            qztest::WriteFileText(path, text);
        }
    }

    std::string dir_;
};

// A key a document's record lacks is a warning that names neither the file
// nor the line: a line after it names both. A value that does not read as
// its kind does not become something the author did not write: a geometry
// source leaves out the part that holds it, any other document is not
// read; each is counted, with the file and line.
TEST_F(DocumentMessages, KeysAndValuesAreNamedWithTheirFileAndLine)
{
    // Relative to dir_, as the run's messages name files.
    const std::string light = "places/lakeside/lakeside_light_config.qzc";
    const std::string place = "places/lakeside/lakeside.tsc";
    struct row {
        const char* name;
        // Applied to a fresh tree by MakeTree.
        std::vector<change> changes;
        // Every line must appear. Lines starting with "(file '" must also come after the expected
        // line listed before them.
        std::vector<std::string> lines;
        // The summary count. Unknown keys are warnings only, hence zero in the first row. The
        // second row counts three: the light configuration, the left-out patch and the unread
        // point list.
        const char* errors;
    } rows[] = {
        {"misspelled keys",
         {{light, "<[float32][intensity][5]>", "<[float32][intensty][5]>"},
          {place, "<[bool][autoheight][false]>", "<[bool][autohieght][false]>"},
          {"in/box.tgi", "<[int32][vertex_format_size][3]>",
           "<[int32][materal_id][0]>\n<[int32][vertex_format_size][3]>"},
          {"in/p.tpi", "country_code", "contry_code"}},
         {"WARNING:  property 'intensty' is not a member of type 'qzlight_config_light'  hash=",
          "(file '" + light + "' line 11: key 'intensty' is not known)\n",
          "WARNING:  property 'autohieght' is not a member of type 'qzsimulator_scenery_place'  hash=",
          "(file '" + place + "' line 8: key 'autohieght' is not known)\n",
          "WARNING:  property 'materal_id' is not a member of type 'qzxglpatch_impexp'  hash=",
          "(file 'in/box.tgi' line 9: key 'materal_id' is not known)\n",
          "WARNING:  property 'contry_code' is not a member of type 'qzsimulator_poi_info'  hash=",
          "(file 'in/p.tpi' line 6: key 'contry_code' is not known)\n"},
         "  0 errors\n"},
        {"values that do not read",
         {{light, "<[float32][intensity][5]>", "<[float32][intensity][5x]>"},
          {"in/box.tgi", "<[uint32][num_faces][1]>", "<[uint32][num_faces][twelve]>"},
          {"in/p.tpi", "8.5491 47.4582", "8,5491 47,4582"}},
         {"error loading file '" + light + "': the value '5x' of key 'intensity' on line 11 does not read as float32\n",
          "(cannot load light configuration '" + light + "'. errors=",
          "WARNING:  property 'num_faces' of type 'qzxglpatch_impexp' in 'in/box.tgi': 'twelve' is not valid as "
          "uint32, taken as '0'.\n",
          "(file 'in/box.tgi' line 8: value 'twelve' of key 'num_faces' cannot be read)\n",
          "(invalid geometry data in 'in/box.tgi': 1 parts left out; first: geometry 'box', patch 0: value "
          "'twelve' of 'num_faces' on line 8 cannot be read)\n",
          "error loading file 'in/p.tpi': the value '8,5491 47,4582' of key 'position' on line 7 does not "
          "read as vector2_float64\n"},
         "  3 errors\n"},
        {"a place value that does not read",
         {{place, "<[bool][autoheight][false]>", "<[bool][autoheight][ture]>"}},
         {"error loading file '" + place + "': the value 'ture' of key 'autoheight' on line 8 does not read as bool\n",
          "(error loading scenery definition file '" + place + "'. errors="},
         "  1 errors\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        MakeTree(r.changes);
        const qztest::converter_result run = qztest::RunConverter(dir_, {"c.qzc"});
        const std::string messages = qztest::MessageText(run.output);
        // Counted errors do not change the exit code.
        EXPECT_EQ(run.exit_code, 0) << messages;
        // Position of the previous expected line found; it starts at the front of the output.
        size_t after = 0;
        for (const std::string& line : r.lines) {
            // Searches from the start, not from `after`, so a line's absence and its order are
            // reported apart.
            const size_t at = messages.find(line);
            EXPECT_NE(at, std::string::npos) << line << "\n" << messages;
            // A missing line is reported once and leaves `after` where it was.
            if (at == std::string::npos)
                continue;
            // A document is read on one thread: its lines come in file order.
            if (line.rfind("(file '", 0) == 0) {
                // Strictly after: a "(file '" line must follow the warning or line listed before
                // it.
                EXPECT_GT(at, after) << line << "\n" << messages;
            }
            // Moves on for every line found, checked or not, so each "(file '" line is compared
            // with whichever expected line came before it.
            after = at;
        }
        EXPECT_TRUE(Has(messages, r.errors)) << messages;
    }
}

}  // namespace
