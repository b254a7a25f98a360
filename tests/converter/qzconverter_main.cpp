// The converter program end to end: each test builds a fixture tree and a
// configuration, runs the program in its own process and checks its exit
// code, what it printed and what it wrote.
#include "converter/qzconverter_main.h"

#include "base/qzsystimer.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/qzplatform_fs.h"
#include "property/qz2file.h"
#include "property/qzsyssound.h"
#include "scenery/qzpoi.h"
#include "tests/converter/converter_run.h"
#include "tests/converter/geometry_road_fixture.h"
#include "tests/support/cpu_pin.h"
#include "tests/support/paths.h"
#include "tests/support/text.h"
#include "tests/texture/qzimage_fixtures.h"

namespace fs = std::filesystem;

namespace {

class ConverterRun : public ::testing::Test {
 protected:
    void SetUp() override { dir_ = qztest::MakeTempDir("converter_run"); }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }

    qz_config_folderpair& AddPair(qz_config& c, const std::string& input, const std::string& output,
                                  std::initializer_list<const char*> types)
    {
        return qztest::AddFolderPair(c, Path(input), output, types);
    }

    // One pair "in/" -> "data/" that converts every PNG to "ttx_dxt".
    void WritePngConfig()
    {
        qz_config c = BaseConfig();
        qz_config_folderpair& pair = AddPair(c, "in/", "data/", {"png"});
        qz_config_texture_settings& settings = pair.texture_settings.Push(qz_config_texture_settings{});
        settings.regex.Push(qzstring(".*\\.png"));
        settings.type = qzstring8u("ttx_dxt");
        WriteConfig(c);
    }

    qz_config BaseConfig() const
    {
        qz_config c;
        c.base_output_folder = qzstring(Path("out/").c_str());
        return c;
    }

    void WriteConfig(qz_config& c, const std::string& name = "content_converter_config.qzc")
    {
        ASSERT_TRUE(qz2file::SaveText(qzpath(Path(name).c_str()), {&qz_config::GetTypeDescriptor(), &c}));
    }

    qztest::converter_result Run(std::initializer_list<std::string> args = {})
    {
        return qztest::RunConverter(dir_, std::vector<std::string>(args));
    }

    std::string dir_;
};

using qztest::Has;

TEST_F(ConverterRun, MissingConfigurationExits255WithoutSummary)
{
    const qztest::converter_result r = Run();
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_TRUE(Has(r.output, "(config file 'content_converter_config.qzc' not found. errors=1)\n")) << r.output;
    EXPECT_FALSE(Has(r.output, "SUMMARY"));

    const qztest::converter_result named = Run({"other.qzc"});
    EXPECT_EQ(named.exit_code, 255);
    EXPECT_TRUE(Has(named.output, "(config file 'other.qzc' not found. errors=1)\n"));
}

// A file that reads as no configuration at all ends the run like one that
// cannot be read: converting nothing and reporting success would hide it.
TEST_F(ConverterRun, UnloadableConfigurationExits254)
{
    std::string nested;
    for (int i = 0; i < 100000; ++i)
        nested += "<[";
    struct row {
        const char* name;
        std::string text;
    } rows[] = {
        {"empty.qzc", ""},
        {"garbage.qzc", "<[file][\x01\x7f garbage ]] >> <<"},
        {"nested.qzc", nested},
        {"no_root.qzc", "<[file][][]\n"},
        {"cut_root.qzc", "<[file][][]\n<[qz_config]["},
        {"open_root.qzc", "<[file][][]\n<[qz_config][][]\n"},
        {"damaged_binary.qzc", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8) + std::string(32, '\0')},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        qztest::WriteFileText(Path(r.name), r.text);
        const qztest::converter_result run = Run({r.name});
        EXPECT_EQ(run.exit_code, 254);
        EXPECT_TRUE(Has(run.output, std::string("(error loading config file '") + r.name + "'. errors=1)\n"))
            << run.output;
        EXPECT_FALSE(Has(run.output, "SUMMARY"));
    }
    // The root element alone is a configuration: every default, no pairs.
    qztest::WriteFileText(Path("root_only.qzc"), "<[file][][]\n<[qz_config][][]\n>\n>\n");
    EXPECT_EQ(Run({"root_only.qzc"}).exit_code, 0);
}

// HOME (and the folder of the user's folder list) for the runs of one test,
// so that a run that falls back on the documents folder writes below the
// fixture, never into the real one.
class scoped_home {
 public:
    explicit scoped_home(const std::string& home)
    {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
            setenv(name, home.c_str(), 1);
        }
    }
    ~scoped_home()
    {
        for (const saved& s : saved_) {
            if (s.set)
                setenv(s.name, s.value.c_str(), 1);
            else
                unsetenv(s.name);
        }
    }

 private:
    struct saved {
        const char* name;
        bool set;
        std::string value;
    };
    std::vector<saved> saved_;
};

// A file whose root record is not a configuration (the root line deleted, so
// that the next line stands in for it, or a record of another type in any of
// the three forms) is refused like one that cannot be read: read as an empty
// configuration it would convert into the documents folder and report
// success. The same configuration in its right type loads in every form.
TEST_F(ConverterRun, ConfigurationWhoseRootIsAnotherRecordExits254)
{
    const scoped_home home(Path("home"));
    qztest::WriteFileText(Path("in/readme.txt"), "read me");
    qz_config c = BaseConfig();
    AddPair(c, "in/", "data/", {"txt"});
    qz_config_folderpair pair = c.folder_pairs[0];
    const qzproperty_pair config_root{&qz_config::GetTypeDescriptor(), &c};
    const qzproperty_pair pair_root{&qz_config_folderpair::GetTypeDescriptor(), &pair};

    const auto text_of = [](qzproperty_pair root) {
        qzstring text;
        qz2file::WriteText(text, root);
        vecn<uint8_t> utf8;
        text.ToUtf8(utf8);
        return std::string(utf8.Data(), utf8.Data() + utf8.Count());
    };
    const auto saved = [&](qzproperty_pair root, int mode) {
        qz2file writer;
        EXPECT_TRUE(writer.SaveBinary(qzpath(Path("saved.bin").c_str()), root, mode, qzstring8u()));
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(qztest::ReadBytes(Path("saved.bin"), bytes));
        return std::string(bytes.begin(), bytes.end());
    };
    const auto compressed_text = [&](const std::string& text) {
        vecn<uint8_t> payload;
        payload.Append(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        EXPECT_TRUE(qz2file::SaveCompressed(qzpath(Path("saved.bin").c_str()), payload, 1, qzstring8u()));
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(qztest::ReadBytes(Path("saved.bin"), bytes));
        return std::string(bytes.begin(), bytes.end());
    };
    const std::string text = text_of(config_root);
    std::string missing_root = text;
    const std::string root_line = "    <[qz_config][][]\n";
    ASSERT_NE(missing_root.find(root_line), std::string::npos);
    missing_root.erase(missing_root.find(root_line), root_line.size());
    std::string other_root = text;
    other_root.replace(other_root.find("qz_config]"), 10, "qz_config_folderpair]");
    // Root and object chunk of the plain form naming different records.
    std::string mixed_ids = saved(config_root, 0);
    mixed_ids.replace(0, 8, saved(pair_root, 0).substr(0, 8));

    struct row {
        const char* name;
        std::string bytes;
    } const refused[] = {
        {"missing_root.qzc", missing_root},
        {"other_root.qzc", other_root},
        {"other_root_compressed.qzc", compressed_text(other_root)},
        {"other_binary.qzc", saved(pair_root, 0)},
        {"other_lzham.qzc", saved(pair_root, 1)},
        {"other_deflate.qzc", saved(pair_root, 2)},
        {"mixed_ids.qzc", mixed_ids},
    };
    for (const row& r : refused) {
        SCOPED_TRACE(r.name);
        qztest::WriteFileText(Path(r.name), r.bytes);
        const qztest::converter_result run = Run({r.name});
        EXPECT_EQ(run.exit_code, 254);
        EXPECT_TRUE(Has(qztest::MessageText(run.output),
                        std::string("(config file '") + r.name + "' holds no 'qz_config' root record)\n" +
                            "(error loading config file '" + r.name + "'. errors=1)\n"))
            << run.output;
        EXPECT_FALSE(Has(run.output, "SUMMARY"));
        EXPECT_FALSE(fs::exists(Path("out")));
        EXPECT_FALSE(fs::exists(Path("home")));
    }

    const row loaded[] = {
        {"text.qzc", text},
        {"text_compressed.qzc", compressed_text(text)},
        {"binary.qzc", saved(config_root, 0)},
        {"lzham.qzc", saved(config_root, 1)},
        {"deflate.qzc", saved(config_root, 2)},
    };
    for (const row& r : loaded) {
        SCOPED_TRACE(r.name);
        fs::remove_all(Path("out"));
        qztest::WriteFileText(Path(r.name), r.bytes);
        const qztest::converter_result run = Run({r.name});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_TRUE(Has(run.output, "  1 files copied\n")) << run.output;
        EXPECT_TRUE(fs::exists(Path("out/data/readme.txt")));
    }
}

TEST_F(ConverterRun, ValidationFailuresJumpToTheSummary)
{
    std::string all_types;
    for (const char* t : {"ttx_dxt", "ttc_dxt", "ttx_bu", "ttx_bu_astc6x6", "ttx_astc4x4", "ttx_astc5x4", "ttx_astc5x5",
                          "ttx_astc6x6", "ttx_astc8x8", "ttx_bc7", "ttx_bu_uastc", "ttx_bu_xuastc4x4",
                          "ttx_bu_xuastc5x5", "ttx_bu_xuastc6x6", "ttx_bu_xuastc8x8", "ttc_bu", "ttx_etc2", "ttc_etc2"})
        all_types += (all_types.empty() ? "'" : ",'") + std::string(t) + "'";
    struct row {
        const char* name;
        const char* folder_type;
        bool file_types;
        const char* texture_type;
        std::string message;
    } rows[] = {
        {"folder type", "Default", true, "",
         "(type field must be 'default','place' or 'xref' -> 'Default' found. errors=1)\n"},
        {"no file types", "default", false, "", "(no file types specified. errors=1)\n"},
        {"texture type", "default", true, "bu",
         "(texture setting type field must be " + all_types + " -> 'bu' found. errors=1)\n"},
    };
    for (const row& r : rows) {
        fs::create_directories(Path("in"));
        qztest::WriteFileText(Path("in/a.txt"), "a");
        qz_config c = BaseConfig();
        qz_config_folderpair& p = AddPair(c, "in/", "o/", {});
        p.type = qzstring(r.folder_type);
        if (r.file_types)
            p.file_types.Push(qzstring("txt"));
        p.texture_settings.Push(qz_config_texture_settings{}).type = qzstring8u(r.texture_type);
        WriteConfig(c);
        const qztest::converter_result out = Run();
        EXPECT_EQ(out.exit_code, 0) << r.name;
        EXPECT_TRUE(Has(out.output, r.message)) << r.name << "\n" << out.output;
        EXPECT_TRUE(Has(out.output, "// SUMMARY\n")) << r.name;
        EXPECT_TRUE(Has(out.output, "  1 errors\n")) << r.name;
        EXPECT_TRUE(Has(out.output, "(you have made some mistakes, please fix them!)\n")) << r.name;
        EXPECT_FALSE(Has(out.output, "converting folder")) << r.name;
        EXPECT_FALSE(fs::exists(Path("out/o/a.txt"))) << r.name;
    }
}

TEST_F(ConverterRun, MissingInputFolderIsReportedAndTheRunGoesOn)
{
    fs::create_directories(Path("in"));
    qztest::WriteFileText(Path("in/a.txt"), "a");
    qz_config c = BaseConfig();
    AddPair(c, "gone/", "g/", {"txt"});
    AddPair(c, "in/", "o/", {"txt"});
    qz_config_folderpair& bad = AddPair(c, "in/", "x/", {"txt"});
    bad.type = qzstring("xref");
    WriteConfig(c);
    const qztest::converter_result r = Run();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(Has(r.output, "(input folder '" + Path("gone/") + "' not found. errors=1)\n")) << r.output;
    EXPECT_TRUE(fs::exists(Path("out/o/a.txt")));
    EXPECT_TRUE(Has(r.output, "  input folder  2   = '" + Path("in/") + "'\n"));
    EXPECT_TRUE(Has(r.output, "  output folder 1   = '" + Path("out/o/") + "'\n"));
    EXPECT_TRUE(Has(r.output, "  file types        = 'txt'  \n"));
    EXPECT_TRUE(Has(r.output, "  1 errors\n"));
}

// A pair may read what an earlier pair of the run writes (the way to check
// a sound: a "tsb" pair reading the WAV pair's output folder). Its input
// folder is there when its turn comes: the first run converts both and
// counts nothing. A folder no pair makes is still named and counted, once:
// one outside every output folder at the start, one inside an output
// folder that stays missing at its pair's turn, and, when the validation
// ends early, at that point.
TEST_F(ConverterRun, AnInputFolderAnEarlierPairMakesIsCheckedAtItsTurn)
{
    qztest::WriteFileText(Path("in/beep.wav"), qztest::MakeWav(64));
    const std::string made = Path("out/snd/");
    const auto write_config = [&](bool missing, bool invalid) {
        qz_config c = BaseConfig();
        AddPair(c, "in/", "snd/", {"wav"});
        AddPair(c, "out/snd/", "check/", {"tsb"}).recurse_level = 0;
        if (missing) {
            AddPair(c, "gone/", "g/", {"txt"});
            AddPair(c, "out/snd/never/", "n/", {"txt"});
        }
        if (invalid)
            AddPair(c, "in/", "x/", {"txt"}).type = qzstring("Default");
        WriteConfig(c);
    };
    write_config(false, false);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const qztest::converter_result r = Run();
        const std::string text = qztest::MessageText(r.output);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_FALSE(Has(text, "not found")) << text;
        EXPECT_TRUE(Has(text, "  0 errors\n")) << text;
        EXPECT_TRUE(Has(text, run == 0 ? "  2 sounds converted\n" : "  0 sounds converted\n")) << text;
        EXPECT_TRUE(fs::exists(Path("out/snd/beep.tsb")));
        EXPECT_TRUE(fs::exists(Path("out/check/beep.tsb")));
    }

    fs::remove_all(Path("out"));
    write_config(true, false);
    qztest::converter_result r = Run();
    std::string text = qztest::MessageText(r.output);
    EXPECT_TRUE(Has(text, "(input folder '" + Path("gone/") + "' not found. errors=1)\n")) << text;
    EXPECT_TRUE(Has(text, "(input folder '" + Path("out/snd/never/") + "' not found. errors=2)\n")) << text;
    EXPECT_LT(text.find("gone/' not found"), text.find("converting folder")) << text;
    EXPECT_GT(text.find("never/' not found"), text.find("converting folder")) << text;
    EXPECT_TRUE(Has(text, "  2 sounds converted\n")) << text;
    EXPECT_TRUE(Has(text, "  2 errors\n")) << text;

    fs::remove_all(Path("out"));
    write_config(true, true);
    r = Run();
    text = qztest::MessageText(r.output);
    EXPECT_TRUE(Has(text, "(input folder '" + Path("gone/") + "' not found. errors=1)\n")) << text;
    EXPECT_TRUE(Has(text, "(input folder '" + Path("out/snd/") + "' not found. errors=")) << text;
    EXPECT_TRUE(Has(text, "(input folder '" + Path("out/snd/never/") + "' not found. errors=")) << text;
    EXPECT_TRUE(Has(text, "  4 errors\n")) << text;
    EXPECT_FALSE(Has(text, "converting folder")) << text;
}

void WritePois(const std::string& path, std::initializer_list<const char*> names)
{
    qzsimulator_poi_infos list;
    for (const char* n : names) {
        qzsimulator_poi_info& p = list.pois.Push(qzsimulator_poi_info{});
        p.name = qzstring8u(n);
        p.position = qzvector2d{8.5, 47.25};
    }
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(SavePoiInfos(list, qzpath(path.c_str()), false));
}

// The merged list lands in the base output folder; with that folder inside
// an input folder, a later run must not merge the merged list again.
TEST_F(ConverterRun, MergedPoisInsideAnInputFolderAreNotMergedAgain)
{
    WritePois(Path("in/a.tpi"), {"LSZH", "LSGG"});
    qz_config c = BaseConfig();
    c.base_output_folder = qzstring(Path("in/out/").c_str());
    AddPair(c, "in/", "data/", {"txt"});
    WriteConfig(c);

    for (int run = 0; run < 3; ++run) {
        const qztest::converter_result r = Run();
        ASSERT_EQ(r.exit_code, 0) << r.output;
        qzsimulator_poi_infos merged;
        qz2file file;
        ASSERT_TRUE(file.LoadFile(qzpath(Path("in/out/pois.tpi").c_str()),
                                  {&qzsimulator_poi_infos::GetTypeDescriptor(), &merged}, qzstring8u()));
        EXPECT_EQ(merged.pois.Count(), 2u) << "run " << run;
    }
}

// The base output folder is the input folder itself: the files the run
// writes there for itself (the merged lists and, while it runs, its lock
// file) are never read back, by the merge or by either folder driver.
TEST_F(ConverterRun, TheRunsOwnFilesInItsInputFolderAreNeverContent)
{
    for (const char* type : {"poi", "default"}) {
        SCOPED_TRACE(type);
        fs::remove_all(Path("in"));
        WritePois(Path("in/a.tpi"), {"LSZH", "LSGG"});
        qztest::WriteFileText(Path("in/readme.txt"), "r");
        qz_config c = BaseConfig();
        c.base_output_folder = qzstring(Path("in/").c_str());
        qz_config_folderpair& pair = AddPair(c, "in/", "copies/", {"tpi", "txt", "lock"});
        pair.type = qzstring(type);
        WriteConfig(c);

        for (int run = 0; run < 3; ++run) {
            const qztest::converter_result r = Run();
            ASSERT_EQ(r.exit_code, 0) << r.output;
            EXPECT_TRUE(Has(r.output, "  0 errors\n")) << r.output;
            for (const char* name : {"pois.tpi", "pois.tpi.txt"}) {
                qzsimulator_poi_infos merged;
                ASSERT_TRUE(qztest::LoadRecord(Path("in/") + name, merged)) << name;
                EXPECT_EQ(merged.pois.Count(), 2u) << name << ", run " << run;
            }
            std::vector<std::string> copied;
            if (fs::exists(Path("in/copies"))) {
                for (const fs::directory_entry& e : fs::directory_iterator(Path("in/copies")))
                    copied.push_back(e.path().filename().string());
            }
            std::sort(copied.begin(), copied.end());
            // A "poi" folder copies nothing.
            const std::vector<std::string> expected = std::string(type) == "poi"
                                                          ? std::vector<std::string>{}
                                                          : std::vector<std::string>{"a.tpi", "readme.txt"};
            EXPECT_EQ(copied, expected) << "run " << run;
        }
    }
}

TEST_F(ConverterRun, MixedTreeConvertsOnceAndTheSecondRunDoesNothing)
{
    qztest::WriteFileText(Path("in/readme.txt"), "read me");
    qztest::WriteFileText(Path("in/Sub/Notes.TXT"), "notes");
    qztest::WriteFileText(Path("in/settings.qzc"), "settings");
    qztest::WriteFileText(Path("in/Sound.wav"), qztest::MakeWav(500));
    qzxglscene_impexp model;
    qzroadtest::FillGroundScene(model, 2, false);
    ASSERT_TRUE(qzroadtest::SaveExchangeFile(Path("in/model.tgi"), model));
    qztest::WriteFileText(Path("in/__skip/x.txt"), "x");
    qztest::WriteFileText(Path("in/_under/y.txt"), "y");
    qztest::WriteFileText(Path("in/tex/z.txt"), "z");
    qzsoundeffect_data voice;
    voice.format = qzstring8u("mono8");
    voice.frequency = 11025;
    for (int i = 0; i < 256; ++i)
        voice.data.Push(static_cast<uint8_t>(i));
    ASSERT_TRUE(qzsyssound::SaveSoundEffect(qzpath(Path("in/voice.tsb").c_str()), voice));
    WritePois(Path("in/a.tpi"), {"LSZH", "LSGG"});
    WritePois(Path("in/Sub/deeper/b.tpi"), {"LSZH"});

    qz_config c = BaseConfig();
    AddPair(c, "in/", "data/", {"txt", "qzc", "wav", "tsb", "tgi"});
    WriteConfig(c);

    const qztest::converter_result first = Run();
    ASSERT_EQ(first.exit_code, 0) << first.output;
    EXPECT_TRUE(fs::exists(Path("out/data/readme.txt")));
    // The destination's name is lower-cased; its folder keeps the case it was
    // created with, which the file layer finds whatever the case asked for.
    EXPECT_TRUE(fs::exists(Path("out/data/Sub/notes.txt")));
    EXPECT_TRUE(fs::exists(Path("out/data/settings.qzc")));
    // A sound takes its source's name whatever the destination says.
    EXPECT_TRUE(fs::exists(Path("out/data/Sound.tsb")));
    EXPECT_FALSE(fs::exists(Path("out/data/model.tgi")));
    EXPECT_TRUE(fs::exists(Path("out/data/model.qzb")));
    EXPECT_FALSE(fs::exists(Path("out/data/__skip")));
    EXPECT_FALSE(fs::exists(Path("out/data/_under")));
    EXPECT_FALSE(fs::exists(Path("out/data/tex")));
    EXPECT_TRUE(Has(first.output, "  copy file " + Path("in/readme.txt") + " -> " + Path("out/data/readme.txt") + "\n"))
        << first.output;
    // A file of a subfolder is named with its folder, which its folder's
    // header may not be next to when folders run side by side.
    EXPECT_TRUE(Has(first.output, "  copy file " + Path("in/Sub/Notes.TXT") + " -> ")) << first.output;
    EXPECT_TRUE(Has(first.output, "  5 files copied\n")) << first.output;  // a converted geometry counts here
    EXPECT_TRUE(fs::exists(Path("out/data/voice.tsb")));
    EXPECT_TRUE(Has(first.output, "  sound file '" + Path("out/data/voice.tsb") + "':  format=mono8  freq=11025.00"));
    EXPECT_TRUE(Has(first.output, "  2 sounds converted\n"));
    EXPECT_TRUE(Has(first.output, "  0 errors\n"));
    EXPECT_FALSE(Has(first.output, "mistakes"));

    // The merged points of interest, duplicates kept, in listing order.
    qzsimulator_poi_infos merged;
    qz2file file;
    ASSERT_TRUE(file.LoadFile(qzpath(Path("out/pois.tpi").c_str()),
                              {&qzsimulator_poi_infos::GetTypeDescriptor(), &merged}, qzstring8u()));
    ASSERT_EQ(merged.pois.Count(), 3u);
    EXPECT_EQ(merged.pois[0].name, "LSZH");
    EXPECT_EQ(merged.pois[1].name, "LSGG");
    EXPECT_EQ(merged.pois[2].name, "LSZH");
    EXPECT_DOUBLE_EQ(merged.pois[2].position.y, 47.25);
    EXPECT_TRUE(fs::exists(Path("out/pois.tpi.txt")));

    const qztest::converter_result second = Run();
    ASSERT_EQ(second.exit_code, 0);
    EXPECT_TRUE(Has(second.output, "  1 files copied\n")) << second.output;  // the "qzc" file only
    EXPECT_TRUE(Has(second.output, "  0 sounds converted\n"));
    EXPECT_TRUE(Has(second.output, "  0 errors\n"));
    EXPECT_FALSE(Has(second.output, "readme.txt -> "));
}

TEST_F(ConverterRun, UnwritablePoisFileIsOneErrorAndTheRunGoesOn)
{
    WritePois(Path("in/a.tpi"), {"LSZH"});
    qztest::WriteFileText(Path("in/readme.txt"), "r");
    fs::create_directories(Path("out/pois.tpi"));
    qz_config c = BaseConfig();
    AddPair(c, "in/", "data/", {"txt"});
    WriteConfig(c);
    const qztest::converter_result r = Run();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(Has(r.output, "(cannot write file '" + Path("out/pois.tpi") + "': is a directory. errors=1)\n"))
        << r.output;
    EXPECT_TRUE(Has(r.output, "  1 errors\n"));
    EXPECT_TRUE(fs::exists(Path("out/pois.tpi.txt")));
    EXPECT_TRUE(fs::exists(Path("out/data/readme.txt")));
}

TEST_F(ConverterRun, NewerDestinationIsAnErrorThatEndsTheFolder)
{
    qztest::WriteFileText(Path("in/a.txt"), "a");
    qztest::WriteFileText(Path("in/b.txt"), "b");
    qz_config c = BaseConfig();
    AddPair(c, "in/", "o/", {"txt"});
    WriteConfig(c);
    ASSERT_EQ(Run().exit_code, 0);

    fs::last_write_time(Path("out/o/a.txt"), fs::last_write_time(Path("in/a.txt")) + std::chrono::hours(1));
    fs::remove(Path("out/o/b.txt"));
    const qztest::converter_result r = Run();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(Has(r.output, "(destination file '" + Path("out/o/a.txt") + "' is newer than '" + Path("in/a.txt") +
                                  "'. errors=1)\n"))
        << r.output;
    EXPECT_FALSE(fs::exists(Path("out/o/b.txt")));  // the folder ended at a.txt
    EXPECT_TRUE(Has(r.output, "(you have made some mistakes, please fix them!)\n"));
}

TEST_F(ConverterRun, NoFolderPairsStillCreatesTheBaseFolder)
{
    qz_config c = BaseConfig();
    WriteConfig(c, "c.qzc");
    const qztest::converter_result r = Run({"c.qzc"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(fs::is_directory(Path("out")));
    EXPECT_TRUE(Has(r.output, "  0 files copied\n  "));
    EXPECT_FALSE(fs::exists(Path("out/pois.tpi")));
}

using qztest::MakeTga;

TEST_F(ConverterRun, UnreadableImageCostsTwoErrorsAndTheOthersGoOn)
{
    qztest::WriteFileText(Path("in/Good.tga"), MakeTga(16, 16));
    qztest::WriteFileText(Path("in/bad.tga"), "not an image at all");
    qztest::WriteFileText(Path("in/skip.tga"), MakeTga(4, 4));
    qz_config c = BaseConfig();
    qz_config_folderpair& p = AddPair(c, "in/", "o/", {"tga"});
    p.texture_settings.Push(qz_config_texture_settings{}).regex.Push(qzstring("Good\\.tga|bad\\.tga"));
    WriteConfig(c);
    const qztest::converter_result r = Run();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(Has(r.output, "(cannot convert image file '" + Path("in/bad.tga") + "'. errors=2)\n")) << r.output;
    EXPECT_TRUE(Has(r.output, "  2 errors\n"));
    EXPECT_TRUE(Has(r.output, "  1 textures copied\n"));
    EXPECT_TRUE(fs::exists(Path("out/o/good.ttx")));
    EXPECT_FALSE(fs::exists(Path("out/o/skip.ttx")));

    fs::remove(Path("in/bad.tga"));
    const qztest::converter_result again = Run();
    EXPECT_TRUE(Has(again.output, "  0 textures copied\n")) << again.output;
    EXPECT_TRUE(Has(again.output, "  0 errors\n"));
}

TEST_F(ConverterRun, InvalidPatternIsOneErrorPerFolderAndNeverMatches)
{
    qztest::WriteFileText(Path("in/a.tga"), MakeTga(4, 4));
    qztest::WriteFileText(Path("in/b.tga"), MakeTga(4, 4));
    qztest::WriteFileText(Path("in/sub/c.tga"), MakeTga(4, 4));
    qz_config c = BaseConfig();
    qz_config_folderpair& p = AddPair(c, "in/", "o/", {"tga"});
    p.texture_settings.Push(qz_config_texture_settings{}).regex.Push(qzstring("[a-"));
    WriteConfig(c);
    const qztest::converter_result r = Run();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(Has(r.output, "(invalid texture settings pattern '[a-'. errors=")) << r.output;
    EXPECT_TRUE(Has(r.output, "  2 errors\n"));  // one per folder
    EXPECT_TRUE(Has(r.output, "  0 textures copied\n"));
}

TEST_F(ConverterRun, FirstWholeNameMatchChoosesTheSettings)
{
    for (const char* name : {"b1.tga", "a.tga", "Cap.TGA", "x_normal.tga", "c.tga"}) {
        qztest::WriteFileText(Path(std::string("in/") + name), MakeTga(4, 4));
    }
    qz_config c = BaseConfig();
    qz_config_folderpair& p = AddPair(c, "in/", "o/", {"tga"});
    p.texture_settings.Push(qz_config_texture_settings{}).regex.Push(qzstring("b.*"));
    p.texture_settings[0].type = qzstring8u("TTC_DXT");
    qz_config_texture_settings& keep_normals_out = p.texture_settings.Push(qz_config_texture_settings{});
    keep_normals_out.regex.Push(qzstring("x_.*"));
    keep_normals_out.convert_normals = false;
    p.texture_settings.Push(qz_config_texture_settings{}).regex.Push(qzstring("a\\..*|Cap\\.TGA"));
    p.texture_settings.Push(qz_config_texture_settings{}).regex.Push(qzstring("c"));  // part of a name only
    WriteConfig(c);
    const qztest::converter_result r = Run();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(fs::exists(Path("out/o/b1.ttc"))) << r.output;
    EXPECT_TRUE(fs::exists(Path("out/o/a.ttx")));
    EXPECT_TRUE(fs::exists(Path("out/o/cap.ttx")));
    EXPECT_FALSE(fs::exists(Path("out/o/x_normal.ttx")));
    EXPECT_FALSE(fs::exists(Path("out/o/c.ttx")));
    EXPECT_TRUE(Has(r.output, "  3 textures copied\n"));
    EXPECT_TRUE(Has(r.output, "  0 errors\n"));
}

TEST_F(ConverterRun, UserNamePlaceholderIsReplacedOnlyInCapitals)
{
    const std::string user(qzsysmisc::GetUserName().TryToString8u().value_or(qzstring8u("?")).View());
    ASSERT_FALSE(user.empty());
    struct row {
        const char* base;
        std::string folder;
    } rows[] = {{"out_%USERNAME%/", "out_" + user}, {"low_%username%/", "low_%username%"}};
    for (const row& r : rows) {
        qztest::WriteFileText(Path("in/a.txt"), "a");
        qz_config c;
        c.base_output_folder = qzstring(Path(r.base).c_str());
        AddPair(c, "in/", "o/", {"txt"});
        WriteConfig(c);
        const qztest::converter_result out = Run();
        EXPECT_EQ(out.exit_code, 0);
        EXPECT_TRUE(fs::exists(Path(r.folder + "/o/a.txt"))) << r.base << "\n" << out.output;
    }
}

}  // namespace

namespace {

// Runs the program on one CPU (the affinity mask the child inherits from the
// calling thread) and returns the most threads it had at once, polled from
// /proc while it runs.
size_t PeakThreadsOnOneCpu(const std::string& dir)
{
    size_t peak = 0;
    std::thread([&] {
        ASSERT_GT(qztest::PinToFirstCpu(), 0);
        const std::string exe = qztest::ConverterExecutable();
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(120);
            const int fd = open(".converter_stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                _exit(121);
            dup2(fd, 1);
            close(fd);
            std::string name = exe.empty() ? "content_converter" : exe;
            char* argv[] = {name.data(), nullptr};
            if (!exe.empty()) {
                execv(exe.c_str(), argv);
                _exit(122);
            }
            const int rc = RunContentConverter(1, argv);
            std::fflush(stdout);
            _exit(rc);
        }
        ASSERT_GT(pid, 0);
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            std::error_code ec;
            size_t count = 0;
            for (auto it = fs::directory_iterator(tasks, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
                ++count;
            peak = std::max(peak, count);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }).join();
    return peak;
}

// On one usable CPU the folder thread converts its images itself: the
// program and that thread, nothing more.
TEST_F(ConverterRun, OneCpuRunStartsAtMostTwoThreads)
{
    for (int f = 0; f < 3; ++f) {
        fs::create_directories(Path("in/f" + std::to_string(f)));
        for (int i = 0; i < 12; ++i) {
            ASSERT_TRUE(qzimage_test::WritePng(Path("in/f" + std::to_string(f) + "/i" + std::to_string(i) + ".png"),
                                               qzimage_test::Pattern(128, 128, 3, 8)));
        }
    }
    WritePngConfig();
    const size_t peak = PeakThreadsOnOneCpu(dir_);
    EXPECT_GE(peak, 1u);
    EXPECT_LE(peak, 2u);
    EXPECT_TRUE(fs::exists(Path("out/data/f2/i11.ttx")));
}

// A second run on the same output folder waits for the first's lock, with
// one line naming the lock file and its holder, and then runs.
TEST_F(ConverterRun, SecondRunOnAnOutputFolderWaitsForTheFirst)
{
    qztest::WriteFileText(Path("in/readme.txt"), "read me");
    qz_config c = BaseConfig();
    AddPair(c, "in/", "data/", {"txt"});
    WriteConfig(c);
    fs::create_directories(Path("out"));
    const std::string lock = Path("out/content_converter.lock");
    const int held = qzplatform::LockFile(lock, nullptr);
    ASSERT_GE(held, 0);
    qztest::converter_result result;
    std::thread run([&] { result = Run(); });
    // The run waits: its line is out, its copy is not made.
    std::string printed;
    for (int i = 0; i < 5000 && !Has(printed, "waiting for lock file"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<uint8_t> bytes;
        if (qztest::ReadBytes(Path(".converter_stdout"), bytes))
            printed.assign(bytes.begin(), bytes.end());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(fs::exists(Path("out/data/readme.txt")));
    qzplatform::UnlockFile(held, lock);
    run.join();
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const std::string line = "waiting for lock file '" + fs::canonical(Path("out")).string() +
                             "/content_converter.lock' held by process " + std::to_string(getpid()) + "\n";
    EXPECT_TRUE(Has(result.output, line)) << result.output;
    EXPECT_TRUE(fs::exists(Path("out/data/readme.txt")));
    EXPECT_TRUE(Has(result.output, "  0 errors\n")) << result.output;
    EXPECT_FALSE(fs::exists(lock));
}

// Whatever stands in the lock file's place other than a plain file is left
// as it is, with one line naming it and why, and the run goes on unlocked:
// a link never makes it write, create or remove a file outside its folder.
TEST_F(ConverterRun, LockFileThatIsNoPlainFileIsLeftAndNamed)
{
    qztest::WriteFileText(Path("in/readme.txt"), "read me");
    qztest::WriteFileText(Path("outside/v"), "precious");
    qz_config c = BaseConfig();
    AddPair(c, "in/", "data/", {"txt"});
    WriteConfig(c);
    const std::string lock = Path("out/content_converter.lock");
    struct row {
        const char* name;
        void (*make)(const std::string& lock);
        const char* why;
    } const rows[] = {
        {"link to a file outside", [](const std::string& l) { fs::create_symlink("../outside/v", l); },
         "it is a symbolic link"},
        {"dangling link", [](const std::string& l) { fs::create_symlink("../outside/w", l); }, "it is a symbolic link"},
        {"folder", [](const std::string& l) { fs::create_directory(l); }, "it is a folder"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        fs::remove_all(Path("out"));
        fs::create_directories(Path("out"));
        r.make(lock);
        const fs::file_type before = fs::symlink_status(lock).type();
        const qztest::converter_result run = Run();
        ASSERT_EQ(run.exit_code, 0) << run.output;
        const std::string line = "WARNING:  lock file '" + fs::canonical(Path("out")).string() +
                                 "/content_converter.lock' cannot be taken (" + r.why +
                                 "): the folder is not locked against other runs.\n";
        EXPECT_TRUE(Has(run.output, line)) << run.output;
        EXPECT_TRUE(Has(run.output, "  0 errors\n"));
        EXPECT_TRUE(fs::exists(Path("out/data/readme.txt")));
        EXPECT_EQ(fs::symlink_status(lock).type(), before);
        std::vector<uint8_t> kept;
        ASSERT_TRUE(qztest::ReadBytes(Path("outside/v"), kept));
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
        EXPECT_FALSE(fs::exists(Path("outside/w")));
    }
}

// Folder values are joined by plain concatenation; each one that does not
// end in '/' gets one line at the start showing what it runs into. Empty
// values (an empty output folder is the base itself) and values that end in
// a separator get none.
TEST_F(ConverterRun, FolderValuesWithoutTheirSlashAreNamedAtTheStart)
{
    qztest::WriteFileText(Path("in/readme.txt"), "read me");
    qz_config c;
    c.base_output_folder = qzstring(Path("out").c_str());
    c.base_output_folder_file_bundles = qzstring(Path("bundles").c_str());
    qz_config_folderpair& pair = AddPair(c, "in", "data", {"txt"});
    pair.textures_shared.Push(qzstring("shared"));
    pair.textures_shared.Push(qzstring("fine/"));
    pair.textures_shared.Push(qzstring("also_fine\\"));
    AddPair(c, "in/", "", {"txt"});
    WriteConfig(c);
    const qztest::converter_result run = Run();
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string text = qztest::MessageText(run.output);
    const std::string expected =
        "WARNING:  folder '" + Path("out") + "' (base_output_folder) does not end in '/': it is joined as '" +
        Path("out") + "<output_folder>'.\n" + "WARNING:  folder '" + Path("bundles") +
        "' (base_output_folder_file_bundles) does not end in '/': it is joined as '" + Path("bundles") +
        "<folder name>.tbf'.\n" + "WARNING:  folder '" + Path("in") +
        "' (input_folder of folder pair 0) does not end in '/': it is joined as '" + Path("in") + "<name>'.\n" +
        "WARNING:  folder 'data' (output_folder of folder pair 0) does not end in '/': it is joined as '" +
        Path("outdata") + "<name>'.\n" +
        "WARNING:  folder 'shared' (textures_shared entry 0 of folder pair 0) does not end in '/': it is joined "
        "as '" +
        Path("inshared") + "<name>'.\n";
    EXPECT_TRUE(Has(text, expected)) << text;
    size_t warnings = 0;
    for (size_t at = text.find("WARNING:  folder"); at != std::string::npos; at = text.find("WARNING:  folder", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 5u) << text;
    // The lines come before anything is converted; the joins stay as they are.
    EXPECT_LT(text.find(expected), text.find("converting folder"));
    EXPECT_TRUE(Has(text, "  output folder 0   = '" + Path("outdata") + "'\n")) << text;

    // A configuration whose folders all end in '/' gets no such line.
    WritePngConfig();
    EXPECT_FALSE(Has(Run().output, "does not end in '/'"));
}

// A failed write removes no folder and no file that it did not write: a
// folder in the texture's place stays, with the output folder around it. A
// folder the run made for an output that failed is still cleaned away. A
// name as long as the folder takes is written over its earlier output (an
// interrupted write leaving the earlier output is the file layer's test).
TEST_F(ConverterRun, FailedWritesRemoveOnlyWhatTheRunMade)
{
    ASSERT_TRUE(fs::create_directories(Path("in/sub")));
    ASSERT_TRUE(qzimage_test::WritePng(Path("in/pic.png"), qzimage_test::Pattern(16, 16, 3, 8)));
    // A name whose write's temporary file name once was too long for the
    // system.
    const std::string long_stem(245, 'l');
    ASSERT_TRUE(qzimage_test::WritePng(Path("in/" + long_stem + ".png"), qzimage_test::Pattern(16, 16, 3, 8)));
    qztest::WriteFileText(Path("in/sub/broken.png"), "no image");
    ASSERT_TRUE(fs::create_directories(Path("out/data/pic.ttx")));
    qztest::WriteFileText(Path("out/data/" + long_stem + ".ttx"), "earlier output");
    fs::last_write_time(Path("out/data/" + long_stem + ".ttx"),
                        fs::file_time_type::clock::now() - std::chrono::hours(48));
    WritePngConfig();

    const qztest::converter_result r = Run();
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(Has(r.output, "(unable to write texture file '" + Path("out/data/pic.ttx")) ||
                Has(r.output, "(unable to write texture file './out/data/pic.ttx"))
        << r.output;
    EXPECT_FALSE(Has(r.output, "(unable to write texture file '" + Path("out/data/" + long_stem + ".ttx"))) << r.output;
    EXPECT_TRUE(Has(r.output, "(you have made some mistakes, please fix them!)")) << r.output;
    EXPECT_TRUE(fs::is_directory(Path("out/data/pic.ttx")));
    EXPECT_TRUE(fs::is_directory(Path("out/data")));
    std::vector<uint8_t> written;
    EXPECT_TRUE(qztest::ReadBytes(Path("out/data/" + long_stem + ".ttx"), written));
    EXPECT_NE(std::string(written.begin(), written.end()), "earlier output");
    EXPECT_GT(written.size(), 16u);
    EXPECT_FALSE(fs::exists(Path("out/data/sub")));
}

}  // namespace
