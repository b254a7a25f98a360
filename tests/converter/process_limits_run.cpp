// Runs under the limits of a shared machine: threads the system refuses
// (a process or pid limit) and a file-size limit ("ulimit -f"). Each ends
// with its summary, every file it could write written, the others named in
// counted lines, and no temporary or lock file left.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/qzthread_start.h"
#include "geometry/qzxgl_animation.h"
#include "platform/qzplatform_fs.h"
#include "tests/converter/geometry_road_fixture.h"
#include "platform/qzplatform_sys.h"
#include "tests/converter/converter_run.h"
#include "tests/support/paths.h"
#include "tests/support/text.h"

namespace fs = std::filesystem;

namespace {

class ProcessLimitsRun : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("process_limits_run"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }

    // One pair "in/" -> "data/" copying texts, converting sounds and TGA
    // images, two folders deep.
    void WriteLimitsConfig()
    {
        qz_config c;
        c.base_output_folder = qzstring(Path("out/").c_str());
        qz_config_folderpair& pair = qztest::AddFolderPair(c, Path("in/"), "data/", {"txt", "wav", "tga"});
        pair.recurse_level = 2;
        // Raw levels, written whole from the texture's value.
        qz_config_texture_settings& raw = pair.texture_settings.Push(qz_config_texture_settings{});
        raw.regex.Push(qzstring(".*raw\\.tga"));
        raw.type = qzstring8u("ttx_dxt");
        raw.compressed = false;
        raw.compress_file = false;
        qz_config_texture_settings& settings = pair.texture_settings.Push(qz_config_texture_settings{});
        settings.regex.Push(qzstring(".*\\.tga"));
        settings.type = qzstring8u("ttx_dxt");
        ASSERT_TRUE(qz2file::SaveText(qzpath(Path("content_converter_config.qzc").c_str()),
                                      {&qz_config::GetTypeDescriptor(), &c}));
    }

    // Every file below out/, relative to it.
    std::set<std::string> OutputFiles() const
    {
        std::set<std::string> files;
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(Path("out"))) {
            if (e.is_regular_file())
                files.insert(fs::relative(e.path(), Path("out")).string());
        }
        return files;
    }

    std::string dir_;
};

using qztest::Has;

// The system refuses threads from some point on: the run works on those it
// has (on the folder thread, or on the main thread when it has none) and
// says how many run.
TEST_F(ProcessLimitsRun, RefusedThreadsLeaveTheWorkToThoseThatStarted)
{
    for (const char* folder : {"in/", "in/a/", "in/b/"}) {
        const std::string f = Path(folder);
        qztest::WriteFileText(f + "notes.txt", "notes");
        qztest::WriteFileText(f + "tone.wav", qztest::MakeWav(64));
        qztest::WriteFileText(f + "wall.tga", qztest::MakeTga(8, 8));
    }
    WriteLimitsConfig();
    const std::string reason = " could be started (resource temporarily unavailable): its work runs on ";
    struct row {
        int64_t allowed;  // thread starts the system grants
        std::vector<std::string> lines;
    } const rows[] = {
        {0,
         {"WARNING:  no work pool thread" + reason + "the calling thread.\n",
          "WARNING:  no pool thread" + reason + "the calling thread.\n"}},
        {1,
         {"WARNING:  only 1 of 4 work pool threads" + reason + "those.\n",
          "WARNING:  no pool thread" + reason + "the calling thread.\n"}},
        {5, {"WARNING:  only 1 of 4 pool threads" + reason + "those.\n"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.allowed);
        fs::remove_all(Path("out"));
        qztest::converter_process process;
        process.watchdog_seconds = 120;
        const int64_t allowed = r.allowed;
        process.prepare = [allowed] {
            qzplatform::OverrideHardwareThreads(4);
            RefuseThreadStartsForTest(allowed);
        };
        const qztest::converter_result run = qztest::RunConverterProcess(dir_, {}, process);
        EXPECT_EQ(run.exit_code, 0) << run.output;
        const std::string text = qztest::MessageText(run.output);
        for (const std::string& line : r.lines)
            EXPECT_TRUE(Has(text, line)) << line << text;
        EXPECT_TRUE(Has(text, "  3 textures copied\n  3 sounds converted\n")) << text;
        EXPECT_TRUE(Has(text, "  0 errors\n")) << text;
        const std::set<std::string> expected = {"data/notes.txt",   "data/tone.tsb",   "data/wall.ttx",
                                                "data/a/notes.txt", "data/a/tone.tsb", "data/a/wall.ttx",
                                                "data/b/notes.txt", "data/b/tone.tsb", "data/b/wall.ttx"};
        EXPECT_EQ(OutputFiles(), expected);
    }
}

// Under a file-size limit the outputs larger than it fail as on a full
// disk: each named in a counted line, the others written, no temporary file
// left, the summary printed and the lock file removed.
TEST_F(ProcessLimitsRun, FileSizeLimitFailsTheLargeOutputsAlone)
{
    constexpr uint64_t kLimit = 64 * 1024;
    // The large files come last in their folders: a failed copy or sound
    // ends its folder, as on a full disk.
    qztest::WriteFileText(Path("in/small.txt"), "small");
    qztest::WriteFileText(Path("in/z_big.txt"), std::string(kLimit + 1000, 'b'));
    qztest::WriteFileText(Path("in/a/small.wav"), qztest::MakeWav(64));
    qztest::WriteFileText(Path("in/a/z_big.wav"), qztest::MakeWav(kLimit / 2 + 1000));
    qztest::WriteFileText(Path("in/b/small.tga"), qztest::MakeTga(8, 8));
    // Noise, so that its texture stays larger than the limit compressed.
    std::string noise = qztest::MakeTga(512, 512);
    uint32_t state = 1;
    for (size_t i = 18; i < noise.size(); ++i) {
        state = state * 1103515245u + 12345u;
        noise[i] = static_cast<char>(state >> 24);
    }
    qztest::WriteFileText(Path("in/b/z_big.tga"), noise);
    qztest::WriteFileText(Path("in/c/small.tga"), qztest::MakeTga(8, 8));
    qztest::WriteFileText(Path("in/c/z_raw.tga"), qztest::MakeTga(256, 256));
    WriteLimitsConfig();
    qztest::converter_process process;
    process.file_size = kLimit;
    process.watchdog_seconds = 120;
    const qztest::converter_result run = qztest::RunConverterProcess(dir_, {}, process);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string text = qztest::MessageText(run.output);
    // Each failed write says why, in the system's words, before the line
    // that counts the file. Other folders' lines may come between the two.
    const std::pair<std::string, std::string> lines[] = {
        {"(cannot copy file '" + Path("in/z_big.txt") + "' to '" + Path("out/data/z_big.txt") + "': file too large)\n",
         "(cannot copy file '" + Path("in/z_big.txt") + "'. errors="},
        {"(cannot write file '" + Path("out/data/a/z_big.tsb") + "': file too large)\n",
         "(cannot convert wav file '" + Path("in/a/z_big.wav") + "'. errors="},
        {"(unable to write texture file '" + Path("out/data/b/z_big.ttx") + "': file too large. errors=", ""},
        {"(unable to write texture file '" + Path("out/data/c/z_raw.ttx") + "': file too large. errors=", ""},
    };
    for (const auto& [why, counted] : lines) {
        const size_t at = text.find(why);
        EXPECT_NE(at, std::string::npos) << why << text;
        if (!counted.empty()) {
            EXPECT_NE(text.find(counted, at == std::string::npos ? 0 : at), std::string::npos) << counted << text;
        }
    }
    EXPECT_TRUE(Has(text, "// SUMMARY\n")) << text;
    EXPECT_FALSE(Has(text, "  0 errors\n")) << text;
    const std::set<std::string> expected = {"data/small.txt", "data/a/small.tsb", "data/b/small.ttx",
                                            "data/c/small.ttx"};
    EXPECT_EQ(OutputFiles(), expected);
}

// Every road's failed write is named with the system's reason: a folder
// where the output goes answers "is a directory". Each road has a folder of
// its own, as a failed copy, sound or geometry ends its folder. The first
// run makes the runtime files the second run saves again.
TEST_F(ProcessLimitsRun, EveryFailedWriteSaysWhy)
{
    qztest::WriteFileText(Path("in/copy/notes.txt"), "notes");
    qztest::WriteFileText(Path("in/sound/tone.wav"), qztest::MakeWav(64));
    for (const char* image : {"in/fill/fill.tga", "in/plain/plain.tga", "in/pack/pack.tga"})
        qztest::WriteFileText(Path(image), qztest::MakeTga(8, 8));
    qzxglscene_impexp exchange;
    qzroadtest::FillGroundScene(exchange, 2, false);
    fs::create_directories(Path("in/model"));
    ASSERT_TRUE(qzroadtest::SaveExchangeFile(Path("in/model/model.tgi"), exchange));
    qzxgl_animation animation;
    animation.duration = 1.5;
    animation.sequence_list.Emplace().geometry_name = qzstring8u("door");
    fs::create_directories(Path("first/anim"));
    ASSERT_TRUE(SaveAnimationFile(animation, qzpath(), qzpath(Path("first/anim/door.qza").c_str())));

    const auto add_texture = [](qz_config_folderpair& pair, const char* regex, const char* type, bool compress) {
        qz_config_texture_settings& settings = pair.texture_settings.Push(qz_config_texture_settings{});
        settings.regex.Push(qzstring(regex));
        settings.type = qzstring8u(type);
        settings.compress_file = compress;
    };
    const auto write_config = [&](const std::string& input, const std::string& output,
                                  std::initializer_list<const char*> types) {
        qz_config c;
        c.base_output_folder = qzstring(Path("").c_str());
        c.single_threaded = true;
        qz_config_folderpair& pair = qztest::AddFolderPair(c, Path(input), output, types);
        pair.recurse_level = 1;
        add_texture(pair, ".*fill\\.(tga|ttx)", "ttx_dxt", true);  // written while its levels are encoded
        add_texture(pair, ".*plain\\.(tga|ttx)", "ttx_dxt", false);
        add_texture(pair, ".*pack\\.(tga|ttc)", "ttc_dxt", true);
        ASSERT_TRUE(qz2file::SaveText(qzpath(Path("content_converter_config.qzc").c_str()),
                                      {&qz_config::GetTypeDescriptor(), &c}));
    };
    write_config("in/", "first/", {"txt", "wav", "tga", "tgi"});
    const qztest::converter_result first = qztest::RunConverter(dir_, {});
    ASSERT_TRUE(Has(first.output, "  0 errors\n")) << first.output;

    struct row {
        std::string blocked;  // relative to dir_: a folder where the output goes
        std::string lines;    // up to the error count
    };
    const auto texture = [&](const std::string& blocked) {
        return row{blocked, "(unable to write texture file '" + Path(blocked) + "': is a directory. errors="};
    };
    // The reason comes on a line of its own before the road's own line.
    const auto reason_then = [&](const std::string& blocked, const std::string& line) {
        return row{blocked, "(cannot write file '" + Path(blocked) + "': is a directory)\n" + line};
    };
    const auto saved_again = [&](const char* what, const std::string& blocked) {
        return reason_then(blocked, "(" + std::string(what) + " file save '" + Path(blocked) + "' failed. errors=");
    };
    const row rows[] = {
        {"blocked/copy/notes.txt", "(cannot copy file '" + Path("in/copy/notes.txt") + "' to '" +
                                       Path("blocked/copy/notes.txt") + "': is a directory)\n(cannot copy file '" +
                                       Path("in/copy/notes.txt") + "'. errors="},
        reason_then("blocked/sound/tone.tsb", "(cannot convert wav file '" + Path("in/sound/tone.wav") + "'. errors="),
        texture("blocked/fill/fill.ttx"),
        texture("blocked/plain/plain.ttx"),
        texture("blocked/pack/pack.ttc"),
        {"blocked/model/model.qzb",
         "(cannot write file '" + Path("blocked/model/model.qzb") + "': is a directory. errors="},
        saved_again("sound", "again/sound/tone.tsb"),
        saved_again("qzb", "again/model/model.qzb"),
        saved_again("animation", "again/anim/door.qza"),
        texture("again/fill/fill.ttx"),
        texture("again/plain/plain.ttx"),
        texture("again/pack/pack.ttc"),
    };
    for (const row& r : rows)
        fs::create_directories(Path(r.blocked));
    std::string text;
    write_config("in/", "blocked/", {"txt", "wav", "tga", "tgi"});
    text += qztest::MessageText(qztest::RunConverter(dir_, {}).output);
    write_config("first/", "again/", {"tsb", "qzb", "qza", "ttx", "ttc"});
    text += qztest::MessageText(qztest::RunConverter(dir_, {}).output);
    for (const row& r : rows)
        EXPECT_TRUE(Has(text, r.lines)) << r.lines << text;
    // Nothing but the folders that stood in the way.
    for (const char* out : {"blocked", "again"}) {
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(Path(out)))
            EXPECT_TRUE(e.is_directory()) << e.path();
    }
}

// A file that is there but cannot be opened (out of descriptors: "ulimit
// -n", as when some files of a run open and others do not) is never "not
// found": every road that reads it says why, in the system's words, just
// before its own counted line. Each kind has a folder of its own, as a
// failed sound or geometry ends its folder.
TEST_F(ProcessLimitsRun, EveryFileThatCannotBeOpenedSaysWhy)
{
    struct row {
        std::string file;  // below in/
        std::string line;  // the road's own line, which follows the reason
    };
    const auto image = [&](const std::string& file) {
        return row{file, "(unable to load image '" + Path("in/" + file) + "')\n"};
    };
    const auto then = [&](const std::string& file, const std::string& before, const std::string& after) {
        return row{file, before + Path("in/" + file) + after};
    };
    const row rows[] = {
        image("png/a.png"),
        image("jpg/b.jpg"),
        image("tif/c.tif"),
        image("tga/d.tga"),
        image("bmp/e.bmp"),
        then("dds/f.dds", "(texture '", "' is invalid. errors="),
        then("qzt/g.qzt", "(texture '", "' is invalid. errors="),
        then("ttx/h.ttx", "failed to load texture '", "'\n"),
        then("ttc/i.ttc", "(ttc file '", "' is invalid. errors="),
        then("wav/j.wav", "(failed to load sound '", "'. errorcode=-2)\n"),
        then("tgi/k.tgi", "(qz2file::LoadFile failed. error loading file '", "')\n"),
        then("tgb/l.tgb", "(loading geometry '", "' failed)\n"),
        then("tgc/m.tgc", "(loading geometry '", "' failed)\n"),
        then("qzb/n.qzb", "(error loading geometry '", "')\n"),
        then("tsb/o.tsb", "(sound file v1 '", "' is invalid. errors="),
        then("qza/p.qza", "(qz2file::LoadFile failed. error loading file '", "')\n"),
    };
    std::vector<std::string> names;
    for (const row& r : rows) {
        qztest::WriteFileText(Path("in/" + r.file), "bytes no road reads\n");
        names.push_back(r.file.substr(r.file.find('/') + 1));
    }
    qz_config c;
    c.base_output_folder = qzstring(Path("out/").c_str());
    c.single_threaded = true;
    qz_config_folderpair& pair = qztest::AddFolderPair(c, Path("in/"), "data/",
                                                       {"png", "jpg", "tif", "tga", "bmp", "dds", "qzt", "ttx", "ttc",
                                                        "wav", "tgi", "tgb", "tgc", "qzb", "tsb", "qza"});
    pair.recurse_level = 1;
    qz_config_texture_settings& settings = pair.texture_settings.Push(qz_config_texture_settings{});
    settings.regex.Push(qzstring(".*"));
    settings.type = qzstring8u("ttx_dxt");
    ASSERT_TRUE(
        qz2file::SaveText(qzpath(Path("content_converter_config.qzc").c_str()), {&qz_config::GetTypeDescriptor(), &c}));

    qztest::converter_process process;
    process.watchdog_seconds = 120;
    process.prepare = [names] { qzplatform::FailReadsForTest(names, EMFILE); };
    const qztest::converter_result run = qztest::RunConverterProcess(dir_, {}, process);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string text = qztest::MessageText(run.output);
    EXPECT_FALSE(Has(text, "not found")) << text;
    for (const row& r : rows) {
        SCOPED_TRACE(r.file);
        const std::string reason = "(file '" + Path("in/" + r.file) + "' cannot be read: too many open files)\n";
        EXPECT_TRUE(Has(text, reason + r.line)) << text;
    }
}

// The same under a real open-file limit, where some files of a run open and
// others do not: no file that is there is named "not found", and every line
// of a file that could not be loaded follows the line that says why.
TEST_F(ProcessLimitsRun, UnderOpenFileLimitsNoFileThatIsThereIsNotFound)
{
    if (qztest::kSanitizedBuild)
        GTEST_SKIP() << "a sanitizer's runtime needs descriptors of its own (its checks of a pointer's type open a "
                        "pipe), and fails first";
    const std::string examples = std::string(QZ_SOURCE_DIR) + "/examples/content/";
    for (int k = 0; k < 6; ++k) {
        const std::string folder = Path("in/f" + std::to_string(k) + "/");
        fs::create_directories(folder);
        for (const char* file : {"textures/brick_rgb.png", "textures/dirt_grey.png", "textures/fence_rgba.png",
                                 "sounds/beep.wav", "geometry/shed.tgi", "geometry/shed_door.qza"})
            fs::copy_file(examples + file, folder + fs::path(file).filename().string());
    }
    qz_config c;
    c.base_output_folder = qzstring(Path("out/").c_str());
    qz_config_folderpair& pair = qztest::AddFolderPair(c, Path("in/"), "data/", {"png", "wav", "tgi", "qza"});
    qz_config_texture_settings& settings = pair.texture_settings.Push(qz_config_texture_settings{});
    settings.regex.Push(qzstring(".*\\.png"));
    settings.type = qzstring8u("ttx_dxt");
    ASSERT_TRUE(
        qz2file::SaveText(qzpath(Path("content_converter_config.qzc").c_str()), {&qz_config::GetTypeDescriptor(), &c}));
    // The lines of a file that could not be loaded, up to its path.
    const std::vector<std::string> loads = {"(image '",
                                            "(geometry '",
                                            "(sound file '",
                                            "(unable to load image '",
                                            "(loading png '",
                                            "(failed to load sound '",
                                            "(qz2file::LoadFile failed. error loading file '",
                                            "(error loading geometry '"};
    for (const uint64_t open_files : {6, 7, 8, 9, 10, 11, 12, 14}) {
        SCOPED_TRACE(open_files);
        fs::remove_all(Path("out"));
        qztest::converter_process process;
        process.open_files = open_files;
        process.watchdog_seconds = 120;
        const qztest::converter_result run = qztest::RunConverterProcess(dir_, {}, process);
        ASSERT_EQ(run.exit_code, 0) << run.output;
        const std::string text = qztest::MessageText(run.output);
        ASSERT_TRUE(Has(text, " errors\n")) << text;  // ended with its summary
        EXPECT_FALSE(Has(text, "not found")) << text;
        for (const std::string& start : loads) {
            for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
                const size_t from = at + start.size();
                const std::string path = text.substr(from, text.find('\'', from) - from);
                const std::string reason = "(file '" + path + "' cannot be read: ";
                EXPECT_LT(text.find(reason), at) << path << "\n" << text;
            }
        }
    }
}

}  // namespace
