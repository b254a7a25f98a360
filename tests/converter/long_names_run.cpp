// Names as long as the file system takes them, through the built program:
// every road that writes its output through a temporary file (copies,
// textures, geometry, sounds, re-saved files) writes a destination whose
// name is 255 bytes long, and a run's log keeps the whole of every line.
// Paths at the run's length limit, and trees deeper than paths go, are
// converted or named in a counted line, on a small stack too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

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

    // One pair `input` -> `base` + `output` of the given file types.
    void WriteConfig(const std::string& file_types, const std::string& input = "in/",
                     const std::string& base = "./out/", const std::string& output = "conv/") const
    {
        qztest::WriteFileText(S("content_converter_config.qzc"),
                              "<[file][][]\n<[qz_config][][]\n<[string8][base_output_folder][" + base +
                                  "]>\n"
                                  "<[list_qz_config_folderpair][folder_pairs][]\n<[qz_config_folderpair][element][0]\n"
                                  "<[string8][input_folder][" +
                                  input + "]>\n<[string8][output_folder][" + output +
                                  "]>\n"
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

// The counted lines of a run's messages (those that quote "errors=").
std::vector<std::string> CountedLongLines(const std::string& messages)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < messages.size()) {
        size_t end = messages.find('\n', pos);
        end = end == std::string::npos ? messages.size() : end;
        const std::string line = messages.substr(pos, end - pos);
        if (line.find("errors=") != std::string::npos)
            lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

// True when a counted line names `path` (as the run names it) or one of the
// folders it lies in, below the input folder "in/".
bool NamedInACountedLine(const std::vector<std::string>& counted, const std::string& path)
{
    for (size_t end = path.size(); end > 3; end = path.rfind('/', end - 2) + 1) {
        const std::string named = "'" + path.substr(0, end) + "'";
        for (const std::string& line : counted) {
            if (Has(line, named))
                return true;
        }
    }
    return false;
}

// Folders whose paths (as the run names them, "in/...") are 1006 to 1023
// units long, each with a file and a subfolder with a file: the run builds
// source, destination (8 units longer here), subfolder and output folder
// paths on both sides of the limit. Each file is copied or named, itself or
// a folder it lies in, in a counted line; none is lost without a word.
TEST_F(LongNamesRun, EveryFileAtTheLengthLimitIsWrittenOrNamed)
{
    std::vector<std::string> files;
    for (size_t length = 1006; length <= 1023; ++length) {
        const std::string folder = qztest::FolderPathOfLength("in/f" + std::to_string(length) + "_", length);
        ASSERT_EQ(folder.size(), length);
        files.push_back(folder + "x.txt");
        files.push_back(folder + "s/y.txt");
    }
    for (const std::string& file : files)
        qztest::WriteFileText(S(file), file.substr(file.size() - 5));
    WriteConfig("txt");

    const qztest::converter_result result = Run();
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const std::vector<std::string> counted = CountedLongLines(result.output);
    size_t written = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const std::string copy = S("out/conv/" + file.substr(3));
        const bool copied = fs::exists(copy) && FileBytes(copy) == file.substr(file.size() - 5);
        written += copied ? 1 : 0;
        EXPECT_TRUE(copied || NamedInACountedLine(counted, file)) << result.output;
    }
    EXPECT_GT(written, 0u);  // the band is not refused as a whole
    EXPECT_TRUE(Has(result.output, "  " + std::to_string(counted.size()) + " errors\n")) << result.output;
}

// An output folder 1,010 units long below short sources: each destination
// is 13 units longer than the folder for a name of 13 units, and passes the
// limit for a name of 14. On every road the file whose destination passes
// the limit is named with the "left alone" line, its source being far
// below it; a geometry whose own output fits but whose text copy
// ("<name>.qzb.txt") does not is written, and the copy alone is counted with
// the system's reason for a path too long. The folder's other files are
// written, and every run says the same.
TEST_F(LongNamesRun, AFileWhoseDestinationPassesTheLimitIsNamedAndTheFolderWritten)
{
    const std::string out = qztest::FolderPathOfLength("./out/c", 1010);
    ASSERT_EQ(out.size(), 1010u);
    qztest::WriteFileText(S("content_converter_config.qzc"),
                          "<[file][][]\n<[qz_config][][]\n<[string8][base_output_folder][./out/]>\n"
                          "<[bool][write_text_format][true]>\n"
                          "<[list_qz_config_folderpair][folder_pairs][]\n<[qz_config_folderpair][element][0]\n"
                          "<[string8][input_folder][in/]>\n<[string8][output_folder][" +
                              out.substr(6) +
                              "]>\n<[string8][type][default]>\n<[list_string8][file_types][txt png wav tgi]>\n"
                              "<[list_qz_config_texture_settings][texture_settings][]\n"
                              "<[qz_config_texture_settings][element][0]\n<[list_string8][regex][\".*\\.png\"]>\n"
                              "<[string8u][type][ttx_dxt]>\n>\n>\n>\n>\n>\n>\n");
    struct row {
        std::string source;  // below in/
        std::string bytes;
        std::vector<std::string> written;  // below the output folder
    };
    const std::string tower = FileBytes(Example("objects/tower.tgi"));
    const std::string wall = FileBytes(Example("objects/metal_wall.png"));
    const std::string wav = qztest::MakeWav(400);
    const std::vector<row> rows = {
        {"short.txt", "short\n", {"short.txt"}},
        {"aaaaaaaaa.txt", "at the limit\n", {"aaaaaaaaa.txt"}},
        {"bbbbbbbbbb.txt", "past the limit\n", {}},
        {"iiiiiiiii.png", wall, {"iiiiiiiii.ttx"}},
        {"jjjjjjjjjj.png", wall, {}},
        {"wwwwwwwww.wav", wav, {"wwwwwwwww.tsb"}},
        {"vvvvvvvvvv.wav", wav, {}},
        {"g.tgi", tower, {"g.qzb", "g.qzb.txt"}},
        {"ggggggggg.tgi", tower, {"ggggggggg.qzb"}},
        {"hhhhhhhhhh.tgi", tower, {}},
    };
    for (const row& r : rows)
        qztest::WriteFileText(S("in/" + r.source), r.bytes);
    std::set<std::string> expected;
    for (const char* source : {"bbbbbbbbbb.txt", "jjjjjjjjjj.png", "vvvvvvvvvv.wav", "hhhhhhhhhh.tgi"})
        expected.insert("(file 'in/" + std::string(source) + "' left alone: its output path '" + out + source +
                        "' is longer than 1023 units. ");
    expected.insert("(cannot write file '" + out + "ggggggggg.qzb.txt': file name too long. ");

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const qztest::converter_result result = Run();
        ASSERT_EQ(result.exit_code, 0) << result.output;
        std::set<std::string> counted;
        for (const std::string& line : CountedLongLines(result.output))
            counted.insert(line.substr(0, line.find("errors=")));
        EXPECT_EQ(counted, expected) << result.output;
        EXPECT_TRUE(Has(result.output, "  5 errors\n")) << result.output;
        std::set<std::string> written;
        for (const fs::directory_entry& e : fs::directory_iterator(S(out)))
            written.insert(e.path().filename().string());
        std::set<std::string> want;
        for (const row& r : rows)
            want.insert(r.written.begin(), r.written.end());
        EXPECT_EQ(written, want) << result.output;
        for (const char* copy : {"short.txt", "aaaaaaaaa.txt"})
            EXPECT_EQ(FileBytes(S(out + copy)), FileBytes(S(std::string("in/") + copy))) << copy;
    }
}

// Makes in/a/a/.../a, `depth` levels of "a" below "in" in root, with the
// calls that take a path relative to an open folder: the deepest paths are
// longer than the system takes whole. The levels of `files` get a file
// "f<level>.txt" each.
bool MakeDeepTree(const std::string& root, int depth, const std::set<int>& files)
{
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; fd >= 0 && level <= depth; ++level) {
        const char* name = level == 0 ? "in" : "a";
        const int next = ::mkdirat(fd, name, 0755) == 0 ? ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        ::close(fd);
        fd = next;
        if (fd >= 0 && files.count(level) != 0) {
            const std::string number = std::to_string(level);
            const std::string text = "level " + number + "\n";
            std::string file_name = "f";
            file_name.append(number).append(".txt");
            const int file = ::openat(fd, file_name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            const bool ok = file >= 0 && ::write(file, text.data(), text.size()) == ssize_t(text.size());
            if (file >= 0)
                ::close(file);
            if (!ok) {
                ::close(fd);
                return false;
            }
        }
    }
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Moves every level of such a tree up beside "in", one folder at a time,
// so that removing the test folder meets no deep path (which would cost it
// time in proportion to the square of the depth).
void FlattenDeepTree(const std::string& root)
{
    const int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int level = top >= 0 ? ::openat(top, "in", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    for (int k = 0; level >= 0; ++k) {
        const std::string moved = "level" + std::to_string(k);
        const bool deeper = ::renameat(level, "a", top, moved.c_str()) == 0;
        ::close(level);
        level = deeper ? ::openat(top, moved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    }
    if (top >= 0)
        ::close(top);
}

// A tree 2,000 folders deep (recurse_level 1024) on a 256 KB stack, as
// "ulimit -s 256" gives the run and its threads: the walk needs no stack in
// proportion to the depth, the run ends with its summary, the file near
// the top is copied, and the first folder past the length limit is named,
// once, for everything below it: at depth 507, whose output folder
// ("./out/conv/a/...", 8 units longer than "in/a/...") passes it first.
TEST_F(LongNamesRun, ATreeDeeperThanPathsGoRunsOnASmallStack)
{
    constexpr int kDepth = 2000;
    ASSERT_TRUE(MakeDeepTree(dir_, kDepth, {1, 1000, kDepth}));
    WriteConfig("txt");  // recurse_level 1024, as by default

    // The limit is set in a child, which runs the converter and hands back
    // what it printed and its exit code (126: the run died).
    const std::string printed = S(".small_stack_output");
    const pid_t child = ::fork();
    if (child == 0) {
        rlimit limit{};
        if (::getrlimit(RLIMIT_STACK, &limit) != 0)
            ::_exit(125);
        limit.rlim_cur = 256 * 1024;
        if (::setrlimit(RLIMIT_STACK, &limit) != 0)
            ::_exit(125);
        const qztest::converter_result run = qztest::RunConverter(dir_, {});
        std::ofstream(printed, std::ios::binary) << run.output;
        ::_exit(run.exit_code < 0 ? 126 : run.exit_code);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string output = qztest::MessageText(FileBytes(printed));
    FlattenDeepTree(dir_);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0) << output;

    std::string levels;
    for (int level = 0; level < 507; ++level)
        levels += "a/";
    EXPECT_EQ(CountedLongLines(output),
              std::vector<std::string>{"(folder 'in/" + levels + "' left alone: its output folder './out/conv/" +
                                       levels + "' is longer than 1023 units. errors=1)"})
        << output;
    EXPECT_TRUE(Has(output, "  1 errors\n")) << output;
    EXPECT_EQ(FileBytes(S("out/conv/a/f1.txt")), "level 1\n");
}

// A line of a path past the limit names the path that passes it: a folder
// of 1,019 units whose output folder passes, and a file whose output path
// passes, the folder's own output folder fitting.
TEST_F(LongNamesRun, ALongPathLineNamesThePathThatPassesTheLimit)
{
    const std::string folder = qztest::FolderPathOfLength("in/f_", 1019);
    const std::string fits = qztest::FolderPathOfLength("in/g_", 1010);
    ASSERT_EQ(folder.size(), 1019u);
    qztest::WriteFileText(S(folder + "x.txt"), "x");
    qztest::WriteFileText(S(fits + "abcdefgh.txt"), "a");  // 1,022 units
    qztest::WriteFileText(S(fits + "b.txt"), "b");
    WriteConfig("txt");

    const qztest::converter_result result = Run();
    ASSERT_EQ(result.exit_code, 0) << result.output;
    std::vector<std::string> counted = CountedLongLines(result.output);
    std::sort(counted.begin(), counted.end());
    const std::string out = "./out/conv/";
    std::vector<std::string> expected = {
        "(file '" + fits + "abcdefgh.txt' left alone: its output path '" + out + fits.substr(3) +
            "abcdefgh.txt' is longer than 1023 units. errors=",
        "(folder '" + folder + "' left alone: its output folder '" + out + folder.substr(3) +
            "' is longer than 1023 units. errors=",
    };
    ASSERT_EQ(counted.size(), expected.size()) << result.output;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(counted[i].substr(0, counted[i].rfind('=') + 1), expected[i]) << result.output;
    EXPECT_FALSE(Has(result.output, "unable to create out_folder")) << result.output;
    EXPECT_EQ(FileBytes(S(out + fits.substr(3) + "b.txt")), "b");
}

// A tree deeper than paths go with a file at every level near the limit:
// the first folder past it, by its own path or by its output folder's,
// whichever passes first, is named once for everything below it, and the
// walk goes no further.
TEST_F(LongNamesRun, ADeepTreeGetsOneLineForTheFirstFolderPastTheLimit)
{
    constexpr int kDepth = 600;
    std::set<int> files;
    for (int level = 495; level <= 520; ++level)
        files.insert(level);
    const struct {
        const char* name;
        const char* input;
        const char* base;
        const char* output;
        int first;  // the depth of the folder named
        std::string line;
    } rows[] = {
        // "./out/conv/a/..." is 8 units longer than "in/a/...".
        {"output folder longer", "in/", "./out/", "conv/", 507,
         "' left alone: its output folder './out/conv/%' is longer than 1023 units. errors=1)"},
        // "o/c/a/..." is a unit shorter than "./in/a/...".
        {"output folder shorter", "./in/", "o/", "c/", 510,
         "' left alone: its path is longer than 1023 units. errors=1)"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(MakeDeepTree(dir_, kDepth, files));
        WriteConfig("txt", r.input, r.base, r.output);
        const qztest::converter_result result = Run();
        FlattenDeepTree(dir_);
        for (const fs::directory_entry& e : fs::directory_iterator(dir_))
            fs::remove_all(e.path());
        ASSERT_EQ(result.exit_code, 0) << result.output;
        std::string levels;
        for (int level = 0; level < r.first; ++level)
            levels += "a/";
        std::string line = "(folder '" + std::string(r.input) + levels + r.line;
        if (const size_t at = line.find('%'); at != std::string::npos)
            line.replace(at, 1, levels);
        // Files above it whose own paths pass the limit have lines of
        // their own; nothing below it has one.
        const std::vector<std::string> counted = CountedLongLines(result.output);
        std::vector<std::string> folders;
        for (const std::string& counted_line : counted) {
            if (counted_line.rfind("(folder '", 0) == 0)
                folders.push_back(counted_line);
            for (int level = r.first; level <= 520; ++level)
                EXPECT_FALSE(Has(counted_line, "/f" + std::to_string(level) + ".txt'")) << counted_line;
        }
        EXPECT_EQ(folders, std::vector<std::string>{line}) << result.output;
        EXPECT_TRUE(Has(result.output, "  " + std::to_string(counted.size()) + " errors\n")) << result.output;
        EXPECT_FALSE(Has(result.output, "unable to create out_folder")) << result.output;
    }
}

// An output folder that cannot be made says why, in the system's words,
// before the counted line that names it.
TEST_F(LongNamesRun, AnOutputFolderThatCannotBeMadeSaysWhy)
{
    qztest::WriteFileText(S("in/sub/x.txt"), "x");
    qztest::WriteFileText(S("out/conv"), "a file where the output folder goes");
    WriteConfig("txt");
    const qztest::converter_result result = Run();
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_TRUE(Has(result.output, "(cannot create folder './out/conv/sub': not a directory)\n"
                                   "(cannot create output folder './out/conv/sub'. errors=1)\n"))
        << result.output;
    EXPECT_TRUE(Has(result.output, "folder 'in/sub/': unable to create out_folder\n")) << result.output;
}

}  // namespace
