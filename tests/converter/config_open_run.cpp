// The opens at the start of a run, end to end: a configuration that is not
// there is missing (exit 255), one that is there but cannot be opened is a
// configuration that cannot be loaded (exit 254) and the system says why;
// the folders a run locks say why they could not be locked in the same
// words as every other reason, and a log file that cannot be opened is
// said on the console.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/converter/converter_run.h"
#include "tests/support/little_memory.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"
#include "tests/support/text.h"

namespace fs = std::filesystem;

namespace {

using qztest::Has;

class ConfigOpenRun : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("config_open_run"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string S(const std::string& rel) const { return dir_ + "/" + rel; }

    // A configuration of one pair that copies in/'s text files.
    void WriteCopyConfig(const std::string& rel) const
    {
        qztest::WriteFileText(S("in/a.txt"), "a");
        qztest::WriteFileText(S(rel),
                              "<[file][][]\n<[qz_config][][]\n<[string8][base_output_folder][./out/]>\n"
                              "<[list_qz_config_folderpair][folder_pairs][]\n<[qz_config_folderpair][element][0]\n"
                              "<[string8][input_folder][./in/]>\n<[string8][output_folder][o/]>\n"
                              "<[string8][type][default]>\n<[list_string8][file_types][txt]>\n>\n>\n>\n>\n");
    }

    std::string dir_;
};

const char* const kConfig = "content_converter_config.qzc";

TEST_F(ConfigOpenRun, AConfigurationThatIsThereButCannotBeOpenedIsNotMissing)
{
    struct row {
        const char* name;
        void (*make)(const std::string& path);  // of the configuration
        bool unprivileged;                      // run as a user who may not read it
        uint64_t open_files;                    // descriptors the run may hold (0: as it is)
        int exit_code;
        std::string line;  // after the banner
    };
    const row rows[] = {
        {"not there", [](const std::string&) {}, false, 0, 255,
         "(config file 'content_converter_config.qzc' not found. errors=1)\n"},
        {"a folder", [](const std::string& path) { fs::create_directory(path); }, false, 0, 254,
         "(config file 'content_converter_config.qzc' cannot be opened: is a directory)\n"
         "(error loading config file 'content_converter_config.qzc'. errors=1)\n"},
        {"a link to nothing", [](const std::string& path) { fs::create_symlink("nowhere.qzc", path); }, false, 0, 254,
         "(config file 'content_converter_config.qzc' cannot be opened: no such file or directory)\n"
         "(error loading config file 'content_converter_config.qzc'. errors=1)\n"},
        {"a link to itself", [](const std::string& path) { fs::create_symlink(kConfig, path); }, false, 0, 254,
         "(config file 'content_converter_config.qzc' cannot be opened: too many levels of symbolic links)\n"
         "(error loading config file 'content_converter_config.qzc'. errors=1)\n"},
        {"no permission",
         [](const std::string& path) {
             qztest::WriteFileText(path, "<[file][][]\n<[qz_config][][]\n>\n>\n");
             fs::permissions(path, fs::perms::none);
         },
         true, 0, 254,
         "(config file 'content_converter_config.qzc' cannot be opened: permission denied)\n"
         "(error loading config file 'content_converter_config.qzc'. errors=1)\n"},
        // Standard input, output and error and the held log file leave no
        // descriptor for it.
        {"out of descriptors", [](const std::string& path) { qztest::WriteFileText(path, "<[file][][]\n"); }, false, 4,
         254,
         "(config file 'content_converter_config.qzc' cannot be opened: too many open files)\n"
         "(error loading config file 'content_converter_config.qzc'. errors=1)\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        if (r.open_files != 0 && qztest::kSanitizedBuild)
            continue;  // a sanitizer's runtime needs descriptors of its own
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        r.make(S(kConfig));
        qztest::converter_process process;
        process.open_files = r.open_files;
        const qztest::converter_result run = r.unprivileged ? qztest::RunConverterUnprivileged(dir_, {}, process)
                                                            : qztest::RunConverterProcess(dir_, {}, process);
        const std::string out = qztest::MessageText(run.output);
        EXPECT_EQ(run.exit_code, r.exit_code) << out;
        const size_t after = out.rfind("//---");
        ASSERT_NE(after, std::string::npos) << out;
        EXPECT_EQ(out.substr(out.find('\n', after) + 1), "\n" + r.line) << out;
        // The log file says the same, out of descriptors too: it is written
        // through the handle the run holds it by.
        const std::string log = qztest::MessageText(qztest::ReadText(S("qz.log")));
        EXPECT_TRUE(Has(log, r.line)) << log;
    }
}

// A log file the run cannot open is said on the console, with the system's
// reason, and the run goes on: its files are converted all the same.
TEST_F(ConfigOpenRun, ALogFileThatCannotBeOpenedIsSaidOnTheConsole)
{
    const struct {
        const char* name;
        bool folder;  // else a file no one may write
        const char* reason;
    } rows[] = {
        {"a folder", true, "is a directory"},
        {"no permission", false, "permission denied"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        WriteCopyConfig(kConfig);
        if (r.folder) {
            fs::create_directory(S("qz.log"));
        } else {
            qztest::WriteFileText(S("qz.log"), "an older run's log\n");
            fs::permissions(S("qz.log"), fs::perms::none);
        }
        const qztest::converter_result run = qztest::RunConverterUnprivileged(dir_, {});
        const std::string out = qztest::MessageText(run.output);
        EXPECT_EQ(run.exit_code, 0) << out;
        EXPECT_TRUE(Has(out, std::string("WARNING:  log file 'qz.log' cannot be opened (") + r.reason +
                                 "): the lines of this run may not reach it.\n"))
            << out;
        EXPECT_TRUE(Has(out, "  0 errors\n")) << out;
        EXPECT_TRUE(fs::exists(S("out/o/a.txt")));
    }
}

// The reasons of the start's locks read as every other reason does: the
// system's words with the first letter lower-cased. Here the log file, the
// configuration and the lock file take the descriptors the run may hold,
// and the folders it locks find none.
TEST_F(ConfigOpenRun, AFolderThatCannotBeLockedSaysWhyInLowerCase)
{
    if (qztest::kSanitizedBuild)
        GTEST_SKIP() << "a sanitizer's runtime needs descriptors of its own";
    WriteCopyConfig(kConfig);
    qztest::converter_process process;
    process.open_files = 5;
    const qztest::converter_result run = qztest::RunConverterProcess(dir_, {}, process);
    const std::string out = qztest::MessageText(run.output);
    EXPECT_EQ(run.exit_code, 0) << out;
    EXPECT_TRUE(Has(out, "WARNING:  folder '" + fs::canonical(dir_).string() +
                             "/out' cannot be locked (too many open files): runs that write into it or around it "
                             "are not kept apart from this one.\n"))
        << out;
    EXPECT_FALSE(Has(out, "Too many")) << out;
}

}  // namespace
