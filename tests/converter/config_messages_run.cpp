// Lines the run adds after a message that does not say where the mistake
// is: a configuration text in, the added line out (the message it follows
// stays as it was). And a place whose coordinate system is not known.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/converter/converter_run.h"
#include "tests/support/paths.h"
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

class ConfigMessages : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("config_messages"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string dir_;
};

TEST_F(ConfigMessages, EachMistakeGetsALineNamingWhereItIs)
{
    const std::string png_settings = "<[list_qz_config_texture_settings][texture_settings][]\n"
                                     "<[qz_config_texture_settings][element][0]\n"
                                     "<[list_string8][regex][.*\\.png]>\n";
    struct row {
        const char* name;
        std::string text;
        std::string part_line;  // the message the added line follows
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
        {"value line without its close", Config("<[list_string8][file_types][txt]\n<[string8][output_folder][o/]>\n"),
         "(error loading config file 'c.qzc'. errors=1)\n",
         "error loading file 'c.qzc': the text ends inside the record that opens on line 7\n"},
    };
    fs::create_directories(dir_ + "/in");
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        qztest::WriteFileText(dir_ + "/c.qzc", r.text);
        const qztest::converter_result run = qztest::RunConverter(dir_, {"c.qzc"});
        const std::string messages = qztest::MessageText(run.output);
        EXPECT_TRUE(Has(messages, r.part_line)) << messages;
        EXPECT_TRUE(Has(messages, r.added)) << messages;
    }
}

// A place that names a coordinate system the converter does not know is
// not exported: one counted line lists the values it takes. A folder
// without a definition stays uncounted.
TEST_F(ConfigMessages, PlaceOfAnUnknownCoordinateSystemIsCounted)
{
    const std::string place = "<[file][][]\n"
                              "<[qzsimulator_scenery_place][][]\n"
                              "<[string8u][coordinate_system][LonLat]>\n"
                              ">\n"
                              ">\n";
    qztest::WriteFileText(dir_ + "/in/hill/hill.tsc", place);
    qztest::WriteFileText(dir_ + "/c.qzc", Config("<[string8][type][poi]>\n<[list_string8][file_types][tsc png]>\n"));
    const qztest::converter_result run = qztest::RunConverter(dir_, {"c.qzc"});
    const std::string messages = qztest::MessageText(run.output);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(Has(messages, "(no valid coordinate system specified for 'in/hill/hill.tsc')\n")) << messages;
    EXPECT_TRUE(Has(messages, "(place 'in/hill/hill.tsc' is not exported: its coordinate_system must be exactly "
                              "'web_mercator', 'lonlat' or 'flat' (case matters) -> 'LonLat' found. errors=1)\n"))
        << messages;
    EXPECT_TRUE(Has(messages, "  1 errors\n")) << messages;

    fs::remove_all(dir_ + "/in/hill");
    qztest::WriteFileText(dir_ + "/in/empty/a.png", "not read");
    const qztest::converter_result none = qztest::RunConverter(dir_, {"c.qzc"});
    const std::string none_messages = qztest::MessageText(none.output);
    EXPECT_TRUE(Has(none_messages, "(no valid coordinate system specified for '')\n")) << none_messages;
    EXPECT_FALSE(Has(none_messages, "is not exported")) << none_messages;
    EXPECT_TRUE(Has(none_messages, "  0 errors\n")) << none_messages;
}

}  // namespace
