// The sound roads: "wav" into ".tsb", and ".tsb" written again.
#include "converter/qzsound_convert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "converter/qzconverter_state.h"
#include "property/qz2file.h"
#include "property/qzsyssound.h"
#include "tests/converter/converter_run.h"
#include "tests/support/paths.h"

namespace fs = std::filesystem;

namespace {

// A snapshot of the three global converter counters. The counters are shared by every test in the
// process and only grow, so each test takes one before and one after the call and checks the
// differences, never the absolute values.
struct counters {
    uint32_t errors, copied, sounds;
    // Each atomic is loaded separately, so the three values are read at slightly different
    // moments, not as one atomic snapshot.
    static counters Now()
    {
        return {converter_counters.errors.load(), converter_counters.copied_files.load(),
                converter_counters.sounds.load()};
    }
};

class SoundConvert : public ::testing::Test {
 protected:
    // The trailing slash lets P join a relative name straight onto the folder.
    void SetUp() override { dir_ = qztest::MakeTempDir("sound_convert") + "/"; }
    void TearDown() override { fs::remove_all(dir_); }
    qzpath P(const std::string& rel) const { return qzpath((dir_ + rel).c_str()); }
    std::string dir_;
};

TEST_F(SoundConvert, WavBecomesTsbNamedAfterTheSource)
{
    qztest::WriteFileText(dir_ + "in/x.wav", qztest::MakeWav(300));
    fs::create_directories(dir_ + "out");
    const counters before = counters::Now();
    // The destination is named "other.wav", yet the test then loads out/x.tsb. The written file
    // takes the source's stem with ".tsb", and only the destination's folder is used.
    ASSERT_TRUE(ConvertWavFile(P("in/x.wav"), P("out/other.wav")));
    const counters after = counters::Now();
    EXPECT_EQ(after.copied - before.copied, 1u);
    EXPECT_EQ(after.sounds - before.sounds, 1u);
    EXPECT_EQ(after.errors, before.errors);

    qzsoundeffect_data sound;
    qz2file file;
    ASSERT_TRUE(file.LoadFile(P("out/x.tsb"), {&qzsoundeffect_data::GetTypeDescriptor(), &sound}, qzstring8u()));
    EXPECT_EQ(sound.format, "mono16");
    // MakeWav(300) gives 300 samples. In mono16 each sample is two bytes, so the data holds 300 ×
    // 2 = 600 bytes.
    EXPECT_EQ(sound.data.Count(), 600u);
}

TEST_F(SoundConvert, BadWavIsOneErrorHere)
{
    // The four bytes "RIFF" alone are too short to hold a WAV header. The load must fail and count
    // exactly one error.
    qztest::WriteFileText(dir_ + "in/bad.wav", "RIFF");
    fs::create_directories(dir_ + "out");
    const counters before = counters::Now();
    EXPECT_FALSE(ConvertWavFile(P("in/bad.wav"), P("out/bad.tsb")));
    EXPECT_EQ(counters::Now().errors - before.errors, 1u);
    EXPECT_EQ(counters::Now().sounds, before.sounds);
}

TEST_F(SoundConvert, ResaveKeepsTheSoundAndCountsIt)
{
    qztest::WriteFileText(dir_ + "in/x.wav", qztest::MakeWav(2000));
    fs::create_directories(dir_ + "mid");
    fs::create_directories(dir_ + "out");
    ASSERT_TRUE(ConvertWavFile(P("in/x.wav"), P("mid/x.tsb")));
    // The snapshot is taken after the first conversion, so only the resave's counts are compared.
    const counters before = counters::Now();
    ASSERT_TRUE(ResaveSoundFile(P("mid/x.tsb"), P("out/x.tsb")));
    EXPECT_EQ(counters::Now().sounds - before.sounds, 1u);
    EXPECT_EQ(counters::Now().copied, before.copied);
    qzsoundeffect_data sound;
    qz2file file;
    ASSERT_TRUE(file.LoadFile(P("out/x.tsb"), {&qzsoundeffect_data::GetTypeDescriptor(), &sound}, qzstring8u()));
    // 2000 mono16 samples come to 4000 bytes. Both the byte count and the 22050 frequency must
    // survive the WAV conversion and the resave.
    EXPECT_EQ(sound.data.Count(), 4000u);
    EXPECT_EQ(sound.frequency, 22050.0f);
}

TEST_F(SoundConvert, ResaveFailuresCountAsTheyShould)
{
    // A sound record without data: written as a property file, refused on save.
    qzsoundeffect_data empty;
    empty.format = qzstring8u("mono8");
    fs::create_directories(dir_ + "out");
    qz2file writer;
    // The record loads as a valid property file, so its refusal comes from the missing samples,
    // not from reading.
    ASSERT_TRUE(writer.SaveBinary(P("empty.tsb"), {&qzsoundeffect_data::GetTypeDescriptor(), &empty}, 0, qzstring8u()));
    qztest::WriteFileText(dir_ + "garbage.tsb", "this is not a property file at all");

    struct row {
        const char* source;
        uint32_t errors;
    } rows[] = {{"empty.tsb", 1}, {"garbage.tsb", 2}, {"missing.tsb", 2}};
    for (const row& r : rows) {
        const counters before = counters::Now();
        EXPECT_FALSE(ResaveSoundFile(P(r.source), P(std::string("out/") + r.source))) << r.source;
        EXPECT_EQ(counters::Now().errors - before.errors, r.errors) << r.source;
        EXPECT_EQ(counters::Now().sounds, before.sounds) << r.source;
    }
}

}  // namespace
