// Inputs the run cannot read, end to end: named pipes, sockets and devices
// among the sources, sources that cannot be opened, and points-of-interest
// lists beyond the run's memory. Each is named in a counted line, never
// waited on, and the run goes on to its summary with the files beside it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "converter/qzconfig.h"
#include "converter/qzoutput_folders.h"
#include "property/qz2file.h"
#include "tests/converter/converter_run.h"
#include "tests/converter/geometry_road_fixture.h"
#include "tests/support/little_memory.h"
#include "tests/support/paths.h"
#include "tests/support/text.h"

namespace fs = std::filesystem;

namespace {

using qztest::Has;

// Long enough for a loaded machine; a run that waits on a pipe never ends.
constexpr unsigned kWatchdogSeconds = 120;

uint64_t Count(const std::string& text, const std::string& piece)
{
    uint64_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++n;
    return n;
}

class SpecialInputsRun : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("special_inputs_run"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string S(const std::string& rel) const { return dir_ + "/" + rel; }

    qz_config_folderpair& AddPair(qz_config& c, const std::string& input, const std::string& output,
                                  std::initializer_list<const char*> types, const char* type = "default")
    {
        return qztest::AddFolderPair(c, S(input), output, types, type);
    }
    qz_config BaseConfig() const
    {
        qz_config c;
        c.base_output_folder = qzstring(S("out/").c_str());
        c.verbose_mode = 2;
        return c;
    }
    void WriteConfig(qz_config& c)
    {
        ASSERT_TRUE(qz2file::SaveText(qzpath(S("content_converter_config.qzc").c_str()),
                                      {&qz_config::GetTypeDescriptor(), &c}));
    }
    void MakeFifo(const std::string& rel)
    {
        fs::create_directories(fs::path(S(rel)).parent_path());
        ASSERT_EQ(mkfifo(S(rel).c_str(), 0644), 0) << rel;
    }
    void WriteGround(const std::string& rel)
    {
        qzxglscene_impexp scene;
        qzroadtest::FillGroundScene(scene, 2, false);
        fs::create_directories(fs::path(S(rel)).parent_path());
        ASSERT_TRUE(qzroadtest::SaveExchangeFile(S(rel), scene));
    }
    qztest::converter_result Run(uint64_t address_space = 0)
    {
        qztest::converter_result result = qztest::RunConverter(dir_, {}, address_space, kWatchdogSeconds);
        result.output = qztest::MessageText(result.output);
        return result;
    }
    std::string SpecialLine(const std::string& rel) const
    {
        return "(file '" + S(rel) + "' is not a regular file (a pipe, socket or device): left alone. errors=";
    }

    std::string dir_;
};

// Pipes of every road's extension, a pipe behind a link, a socket and a
// device beside the regular files of a default folder; a pipe list below
// it; pipes of geometry in an xref folder and of a place, a geometry and a
// light configuration in a poi folder. None is opened: each gets its line,
// and the regular files beside them convert.
TEST_F(SpecialInputsRun, PipesSocketsAndDevicesAreNamedAndNeverWaitedOn)
{
    qztest::WriteFileText(S("in/a.txt"), "text");
    qztest::WriteFileText(S("in/a.wav"), qztest::MakeWav(64));
    qztest::WriteFileText(S("in/a.tga"), qztest::MakeTga(4, 4));
    WriteGround("in/a.tgi");
    for (const char* name : {"x.txt", "x.png", "x.wav", "x.tgi", "x.qza", "sub/x.tpi"})
        MakeFifo(std::string("in/") + name);
    MakeFifo("elsewhere/pipe");
    fs::create_symlink(S("elsewhere/pipe"), S("in/y.txt"));
    fs::create_symlink("/dev/zero", S("in/z.txt"));
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = S("in/s.txt");
    const bool bound = socket_path.size() < sizeof address.sun_path &&
                       (socket_path.copy(address.sun_path, socket_path.size()), true) &&
                       bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    WriteGround("xref/b.tgi");
    MakeFifo("xref/x.tgi");
    MakeFifo("poi/x.tsc");
    MakeFifo("poi/x.tgi");
    MakeFifo("poi/light_config.qzc");

    qz_config c = BaseConfig();
    qz_config_folderpair& pair = AddPair(c, "in/", "o/", {"txt", "png", "tga", "wav", "tgi", "qza"});
    qz_config_texture_settings& settings = pair.texture_settings.Push(qz_config_texture_settings{});
    settings.regex.Push(qzstring(".*\\.(tga|png)"));
    settings.type = qzstring8u("ttx_dxt");
    settings.mipmaps = false;
    AddPair(c, "xref/", "x/", {"tgi"}, "xref");
    AddPair(c, "poi/", "p/", {"tsc", "tgi", "qzc"}, "poi");
    WriteConfig(c);

    const qztest::converter_result run = Run();
    close(sock);
    const std::string& out = run.output;
    ASSERT_EQ(run.exit_code, 0) << "the run did not end by itself\n" << out;
    EXPECT_TRUE(qztest::Has(out, "// SUMMARY\n")) << out;
    uint32_t named = 0;
    for (const char* rel : {"in/x.txt", "in/x.png", "in/x.wav", "in/x.tgi", "in/x.qza", "in/sub/x.tpi", "in/y.txt",
                            "in/z.txt", "xref/x.tgi", "poi/x.tsc", "poi/x.tgi", "poi/light_config.qzc"}) {
        EXPECT_EQ(Count(out, SpecialLine(rel)), 1u) << rel << "\n" << out;
        ++named;
    }
    if (bound) {
        EXPECT_EQ(Count(out, SpecialLine("in/s.txt")), 1u) << out;
        ++named;
    }
    EXPECT_TRUE(fs::exists(S("out/o/a.txt"))) << out;
    EXPECT_TRUE(fs::exists(S("out/o/a.tsb"))) << out;
    EXPECT_TRUE(fs::exists(S("out/o/a.ttx"))) << out;
    EXPECT_TRUE(fs::exists(S("out/o/a.qzb"))) << out;
    EXPECT_TRUE(fs::exists(S("out/x/b.qzb"))) << out;
    for (const char* rel : {"out/o/x.txt", "out/o/y.txt", "out/o/z.txt", "out/o/x.tsb", "out/o/x.qzb", "out/o/x.qza"})
        EXPECT_FALSE(fs::exists(S(rel))) << rel;
    // Every pipe counted once, nothing else wrong in the default folder.
    EXPECT_TRUE(qztest::Has(out, "  1 sounds converted\n")) << out;
    EXPECT_TRUE(qztest::Has(out, "  1 textures copied\n")) << out;
    EXPECT_GE(Count(out, "errors="), named);
}

// A configuration named by a pipe is one that cannot be loaded, as it
// always was for a pipe with a writer; one with no writer is not waited on.
TEST_F(SpecialInputsRun, ConfigurationThatIsAPipeIsNotLoaded)
{
    MakeFifo("c.qzc");
    const qztest::converter_result run = qztest::RunConverter(dir_, {"c.qzc"}, 0, kWatchdogSeconds);
    EXPECT_EQ(run.exit_code, 254) << run.output;
    EXPECT_TRUE(qztest::Has(qztest::MessageText(run.output), "(error loading config file 'c.qzc'. errors=1)\n"))
        << run.output;
}

// Sources that cannot be read (a link to nothing, a link to itself, a file
// only another user may read: run as user nobody when the suite runs as
// root) are copies that fail, on the plain copy road and on the road of
// "qzc" files: each is named with one line that says why and its counted
// line; each lies in its own folder, as the first failing file ends its
// folder.
TEST_F(SpecialInputsRun, CopiesWhoseSourceCannotBeReadAreNamed)
{
    const struct {
        const char* rel;
        const char* reason;
    } rows[] = {
        {"in/gone/gone.txt", "no such file or directory"}, {"in/loop/loop.txt", "too many levels of symbolic links"},
        {"in/locked/locked.txt", "permission denied"},     {"in/qgone/gone.qzc", "no such file or directory"},
        {"in/qlocked/locked.qzc", "permission denied"},
    };
    for (const auto& r : rows) {
        const std::string path = S(r.rel);
        fs::create_directories(fs::path(path).parent_path());
        if (Has(r.rel, "gone"))
            fs::create_symlink(S("nowhere/gone"), path);
        else if (Has(r.rel, "loop"))
            fs::create_symlink(path, path);
        else
            qztest::WriteFileText(path, "secret");
    }
    qztest::WriteFileText(S("in/ok.txt"), "fine");
    qz_config c = BaseConfig();
    AddPair(c, "in/", "o/", {"txt", "qzc"});
    WriteConfig(c);
    for (const auto& r : rows) {
        if (Has(r.rel, "locked"))
            fs::permissions(S(r.rel), fs::perms::none);
    }

    const qztest::converter_result run = qztest::RunConverterUnprivileged(dir_, {});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string out = qztest::MessageText(run.output);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.rel);
        const std::string source = S(r.rel);
        EXPECT_EQ(Count(out, "(cannot copy file '" + source + "'. errors="), 1u) << out;
        EXPECT_EQ(Count(out, "(file '" + source + "' cannot be read: " + r.reason + ")\n"), 1u) << out;
        EXPECT_EQ(Count(out, "(cannot copy file '" + source + "' to "), 0u) << out;
    }
    EXPECT_TRUE(Has(out, "  " + std::to_string(std::size(rows)) + " errors\n")) << out;
    EXPECT_TRUE(fs::exists(S("out/o/ok.txt")));
}

// A compressed list whose entries need more memory than the run has fails
// alone: its line is counted, the summary comes, the lock is released and
// the other pair converts.
TEST_F(SpecialInputsRun, PoiListBeyondTheRunsMemoryFailsAlone)
{
    if (qztest::kAllocatorEndsOnFailure)
        GTEST_SKIP() << "a sanitizer's allocator ends the process where malloc would return null";
    std::string text = "<[file][][]\n<[qzsimulator_poi_infos][][]\n<[list_qzsimulator_poi_info][pois][]\n";
    const std::string element = "<[qzsimulator_poi_info][element][0]\n>\n";
    const uint64_t count = (uint64_t(64) << 20) / element.size();
    text.reserve(text.size() + count * element.size() + 16);
    for (uint64_t i = 0; i < count; ++i)
        text += element;
    text += ">\n>\n>\n";
    vecn<uint8_t> payload;
    payload.Append(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    fs::create_directories(S("large"));
    ASSERT_TRUE(qz2file::SaveCompressed(qzpath(S("large/many.tpi").c_str()), payload, 2, qzstring8u()));
    WriteGround("small/ground.tgi");
    qz_config c = BaseConfig();
    c.single_threaded = true;
    AddPair(c, "large/", "large/", {"tgi"});
    AddPair(c, "small/", "small/", {"tgi"});
    WriteConfig(c);

    const qztest::converter_result run = Run(uint64_t(1) << 30);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(qztest::Has(run.output, "(out of memory converting '" + S("large/many.tpi") + "'. errors=1)\n"))
        << run.output;
    EXPECT_TRUE(qztest::Has(run.output, "  1 errors\n")) << run.output;
    EXPECT_TRUE(fs::exists(S("out/small/ground.qzb"))) << run.output;
    EXPECT_FALSE(fs::exists(S("out/pois.tpi")));
    EXPECT_FALSE(fs::exists(S("out/") + kLockFileName));
}

}  // namespace
