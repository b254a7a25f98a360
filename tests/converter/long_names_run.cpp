// Names as long as the file system takes them, through the built program:
// every road that writes its output through a temporary file (copies,
// textures, geometry, sounds, re-saved files) writes a destination whose
// name is 255 bytes long, and a run's log keeps the whole of every line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "tests/converter/converter_run.h"
#include "tests/support/paths.h"
#include "tests/support/text.h"

namespace fs = std::filesystem;

namespace {

using qztest::Has;

constexpr size_t kLongestName = 255;

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Example(const std::string& rel)
{
    return std::string(QZ_SOURCE_DIR) + "/examples/" + rel;
}

// A name of exactly kLongestName bytes ending in "." + extension.
std::string LongName(char letter, const std::string& extension)
{
    return std::string(kLongestName - 1 - extension.size(), letter) + "." + extension;
}

class LongNamesRun : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("long_names_run"); }
    void TearDown() override { fs::remove_all(dir_); }
    std::string S(const std::string& rel) const { return dir_ + "/" + rel; }

    void WriteConfig(const std::string& file_types) const
    {
        qztest::WriteFileText(S("content_converter_config.qzc"),
                              "<[file][][]\n<[qz_config][][]\n<[string8][base_output_folder][./out/]>\n"
                              "<[list_qz_config_folderpair][folder_pairs][]\n<[qz_config_folderpair][element][0]\n"
                              "<[string8][input_folder][in/]>\n<[string8][output_folder][conv/]>\n"
                              "<[string8][type][default]>\n<[list_string8][file_types][" +
                                  file_types +
                                  "]>\n<[list_qz_config_texture_settings][texture_settings][]\n"
                                  "<[qz_config_texture_settings][element][0]\n<[list_string8][regex][\".*\\.png\"]>\n"
                                  "<[string8u][type][ttx_dxt]>\n>\n>\n>\n>\n>\n>\n");
    }

    qztest::converter_result Run() const
    {
        qztest::converter_result result = qztest::RunConverter(dir_, {});
        result.output = qztest::MessageText(result.output);
        return result;
    }

    std::string dir_;
};

// One source of each road under a name of 255 bytes: each writes its output
// under its own name of 255 bytes (the extension replaced where the road
// replaces it), nothing is left of the temporary files, and the run counts
// no error.
TEST_F(LongNamesRun, EveryRoadWritesA255ByteName)
{
    struct Road {
        std::string source;       // name in in/
        std::string destination;  // name in out/conv/
        std::string bytes;
    } const roads[] = {
        {LongName('c', "txt"), LongName('c', "txt"), "copied text\n"},
        {LongName('q', "qzc"), LongName('q', "qzc"), FileBytes(Example("content/data/settings.qzc"))},
        {LongName('t', "png"), LongName('t', "ttx"), FileBytes(Example("content/textures/dirt_grey.png"))},
        {LongName('g', "tgi"), LongName('g', "qzb"), FileBytes(Example("content/geometry/shed.tgi"))},
        {LongName('s', "wav"), LongName('s', "tsb"), qztest::MakeWav(64)},
        {LongName('a', "qza"), LongName('a', "qza"), FileBytes(Example("content/geometry/shed_door.qza"))},
    };
    for (const Road& road : roads) {
        ASSERT_FALSE(road.bytes.empty()) << road.source;
        qztest::WriteFileText(S("in/" + road.source), road.bytes);
    }
    WriteConfig("txt qzc png tgi wav qza");

    const qztest::converter_result result = Run();
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_TRUE(Has(result.output, "0 errors")) << result.output;
    std::set<std::string> written;
    for (const fs::directory_entry& e : fs::directory_iterator(S("out/conv")))
        written.insert(e.path().filename().string());
    for (const Road& road : roads) {
        ASSERT_EQ(road.destination.size(), kLongestName);
        EXPECT_EQ(written.count(road.destination), 1u) << road.source << "\n" << result.output;
        EXPECT_GT(fs::file_size(S("out/conv/" + road.destination)), 0u) << road.destination;
    }
    EXPECT_EQ(FileBytes(S("out/conv/" + roads[0].destination)), roads[0].bytes);
    EXPECT_EQ(written.size(), std::size(roads)) << "temporary files left behind";
}

// A folder below the input folder whose path is longer than the file
// layer takes is left alone with a counted line that names it. Its names
// hold control characters, which the log prints as four characters each,
// so the line runs past 4,000 bytes: the console and the run's log keep it
// whole, the path, the reason and the count at its end.
TEST_F(LongNamesRun, ALineNamingALongPathKeepsItsReasonAndCount)
{
    std::string folder = "in/";
    std::string printed = "in/";
    for (int level = 0; level < 9; ++level) {
        const char letter = char('a' + level);
        folder += std::string(119, '\x01') + letter + "/";
        std::string escaped;
        for (int i = 0; i < 119; ++i)
            escaped += "\\x01";
        printed += escaped + letter + "/";
    }
    qztest::WriteFileText(S(folder + "deep.txt"), "deep\n");
    qztest::WriteFileText(S("in/near.txt"), "near\n");
    WriteConfig("txt");

    const qztest::converter_result result = Run();
    const std::string reason = " left alone: its path is longer than 1023 units. errors=1)\n";
    const std::string log = qztest::MessageText(FileBytes(S("qz.log")));
    for (const std::string& text : {result.output, log}) {
        const size_t end = text.find(reason);
        ASSERT_NE(end, std::string::npos) << text.size();
        const size_t begin = text.rfind("(folder '", end);
        ASSERT_NE(begin, std::string::npos);
        const std::string line = text.substr(begin, end + reason.size() - begin);
        EXPECT_GT(line.size(), 3800u);
        EXPECT_EQ(line.find('\n'), line.size() - 1);
        // The folder named is the first one past the limit (the eighth or
        // the ninth level, as long as the run's folder is), printed whole.
        EXPECT_NE(line.find(printed.substr(0, 3 + 8 * 478)), std::string::npos) << line;
    }
    EXPECT_TRUE(fs::exists(S("out/conv/near.txt")));
}

// A geometry source of 252 bytes or more has a ".qzb" the file system
// takes and a text copy ("<name>.qzb.txt") it does not: on every road that
// writes text copies, the ".qzb" (and the summary of an "xref" folder) is
// written, the text copy alone is counted with its reason, the folder goes
// on to its later files, and every run says the same.
TEST_F(LongNamesRun, AGeometryWhoseTextCopyNameIsTooLongIsWrittenAndItsFolderGoesOn)
{
    const std::string stem(248, 'g');  // "<stem>.tgi" is 252 bytes
    for (const char* type : {"default", "xref"}) {
        SCOPED_TRACE(type);
        fs::remove_all(S("in"));
        fs::remove_all(S("out"));
        qztest::WriteFileText(S("in/" + stem + ".tgi"), FileBytes(Example("objects/tower.tgi")));
        qztest::WriteFileText(S("in/metal_wall.png"), FileBytes(Example("objects/metal_wall.png")));
        qztest::WriteFileText(S("in/later.txt"), "after the geometry\n");
        qztest::WriteFileText(S("content_converter_config.qzc"),
                              std::string("<[file][][]\n<[qz_config][][]\n<[string8][base_output_folder][./out/]>\n"
                                          "<[bool][write_text_format][true]>\n"
                                          "<[list_qz_config_folderpair][folder_pairs][]\n"
                                          "<[qz_config_folderpair][element][0]\n<[string8][input_folder][in/]>\n"
                                          "<[string8][output_folder][conv/]>\n<[string8][type][") +
                                  type +
                                  "]>\n<[list_string8][file_types][tgi png txt]>\n"
                                  "<[qz_config_geometry_settings][geometry_settings][]\n"
                                  "<[bool][write_object_summary][true]>\n>\n"
                                  "<[list_qz_config_texture_settings][texture_settings][]\n"
                                  "<[qz_config_texture_settings][element][0]\n<[list_string8][regex][\".*\\.png\"]>\n"
                                  "<[string8u][type][ttx_dxt]>\n>\n>\n>\n>\n>\n>\n");
        const std::string line =
            "(cannot write file './out/conv/" + stem + ".qzb.txt': file name too long. errors=1)\n";
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            const qztest::converter_result result = Run();
            EXPECT_EQ(result.exit_code, 0) << result.output;
            EXPECT_TRUE(Has(result.output, line)) << result.output;
            EXPECT_TRUE(Has(result.output, "  1 errors\n")) << result.output;
            EXPECT_TRUE(fs::is_regular_file(S("out/conv/" + stem + ".qzb"))) << result.output;
            EXPECT_EQ(fs::is_regular_file(S("out/conv/" + stem + ".qzi")), std::string(type) == "xref");
            EXPECT_TRUE(fs::is_regular_file(S("out/conv/metal_wall.ttx"))) << result.output;
            EXPECT_EQ(FileBytes(S("out/conv/later.txt")), "after the geometry\n") << result.output;
        }
    }
}

}  // namespace
