// Animation files: both forms load alike, geometry names are lower-cased,
// absent values keep defaults, the save paths and the bundle lookup.
#include "geometry/qzxgl_animation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "property/qz2file.h"
#include "tests/geometry/geometry_support.h"
#include "tests/support/paths.h"

using namespace qzgeotest;

namespace {

// The position is (t, 2t, -t) and the orientation is fixed, so a loaded frame can be checked from
// t alone. For example, Frame(0.25) gives (0.25, 0.5, -0.25).
qzxgl_animation_frame Frame(double t)
{
    qzxgl_animation_frame f;
    f.time = t;
    f.position = qzvector3d(t, 2 * t, -t);
    f.orientation = qzquaterniond(0.5, 0.5, -0.5, 0.5);
    return f;
}

// One bone with id 4 and two frames, and one sequence whose names mix upper and lower case. One
// name includes a byte above 127, so the load can show that lower-casing leaves such bytes alone.
void FillAnimation(qzxgl_animation& a)
{
    a.duration = 2.5;
    qzxgl_animation_bone& bone = a.bone_list.Emplace();
    bone.id = 4;
    bone.base_position = Frame(0.25);
    bone.frame_data_list.Push(Frame(1));
    bone.frame_data_list.Push(Frame(2));
    qzxgl_animation_sequence& s = a.sequence_list.Emplace();
    s.geometry_name = qzstring8u("Gear_LEFT");
    s.geometry_name_list.Push(qzstring8u("Door_1"));
    s.geometry_name_list.Push(qzstring8u("\xC4Z_9"));
    s.frame_data_list.Push(Frame(0.5));
}

qzpath Path(const std::string& s)
{
    return qzpath(s.c_str());
}

TEST(XglAnimation, BothFormsLoadAlikeWithLowerCasedNames)
{
    const std::string dir = qztest::MakeTempDir("xgl_anim");
    qzxgl_animation original;
    FillAnimation(original);
    // One call writes both forms, the binary path first and the text path second.
    ASSERT_TRUE(SaveAnimationFile(original, Path(dir + "/a.qza"), Path(dir + "/a.qza.txt")));

    qzxgl_animation from_binary;
    qzxgl_animation from_text;
    ASSERT_TRUE(LoadAnimationFile(from_binary, Path(dir + "/a.qza"), nullptr));
    ASSERT_TRUE(LoadAnimationFile(from_text, Path(dir + "/a.qza.txt"), nullptr));
    // Comparing the full text of both loaded objects shows that the two forms load every field
    // alike.
    EXPECT_EQ(TextOf(from_binary), TextOf(from_text));

    ASSERT_EQ(from_binary.sequence_list.Count(), 1u);
    const qzxgl_animation_sequence& s = from_binary.sequence_list[0];
    EXPECT_EQ(Str(s.geometry_name), "gear_left");
    ASSERT_EQ(s.geometry_name_list.Count(), 2u);
    EXPECT_EQ(Str(s.geometry_name_list[0]), "door_1");
    EXPECT_EQ(Str(s.geometry_name_list[1]), "\xC4z_9");  // bytes of 128 and above stay
    ASSERT_EQ(from_binary.bone_list.Count(), 1u);
    EXPECT_EQ(from_binary.bone_list[0].id, 4u);
    EXPECT_EQ(from_binary.bone_list[0].base_position.position, qzvector3d(0.25, 0.5, -0.25));
    ASSERT_EQ(from_binary.bone_list[0].frame_data_list.Count(), 2u);
    EXPECT_EQ(from_binary.bone_list[0].frame_data_list[1].orientation, qzquaterniond(0.5, 0.5, -0.5, 0.5));
    EXPECT_EQ(from_binary.duration, 2.5);
}

TEST(XglAnimation, AbsentValuesKeepTheirDefaults)
{
    const std::string dir = qztest::MakeTempDir("xgl_anim_defaults");
    // The hand-written text file gives only one frame's time. Every other value is absent, so it
    // must keep the default the object already had.
    std::ofstream(dir + "/d.qza.txt")
        << "<[file][][]\n<[qzxgl_animation][][]\n"
           "<[list_qzxgl_animation_bone][bone_list][]\n"
           "<[qzxgl_animation_bone][element][0]\n"
           "<[list_qzxgl_animation_frame][frame_data_list][]\n"
           "<[qzxgl_animation_frame][element][0]\n<[float64][time][3]>\n>\n>\n>\n>\n>\n>\n";
    qzxgl_animation a;
    ASSERT_TRUE(LoadAnimationFile(a, Path(dir + "/d.qza.txt"), nullptr));
    EXPECT_EQ(a.duration, 0.0);
    ASSERT_EQ(a.bone_list.Count(), 1u);
    ASSERT_EQ(a.bone_list[0].frame_data_list.Count(), 1u);
    const qzxgl_animation_frame& f = a.bone_list[0].frame_data_list[0];
    EXPECT_EQ(f.time, 3.0);
    // Absent orientations come back as (1, 0, 0, 0), both in the frame and in the bone's base
    // position.
    EXPECT_EQ(f.orientation, qzquaterniond(1, 0, 0, 0));
    EXPECT_EQ(a.bone_list[0].base_position.orientation, qzquaterniond(1, 0, 0, 0));

    // A duration already set stays when the file has none.
    qzxgl_animation preset;
    preset.duration = 9.0;
    ASSERT_TRUE(LoadAnimationFile(preset, Path(dir + "/d.qza.txt"), nullptr));
    EXPECT_EQ(preset.duration, 9.0);

    qzxgl_animation missing;
    // A missing file is reported as a failed load.
    EXPECT_FALSE(LoadAnimationFile(missing, Path(dir + "/none.qza"), nullptr));
}

TEST(XglAnimation, SaveWritesOnlyTheRequestedFiles)
{
    namespace fs = std::filesystem;
    const std::string dir = qztest::MakeTempDir("xgl_anim_save");
    qzxgl_animation a;
    FillAnimation(a);
    // An empty path skips that form. Only the binary file is written, so the directory holds
    // exactly one entry.
    ASSERT_TRUE(SaveAnimationFile(a, Path(dir + "/only.qza"), qzpath()));
    EXPECT_TRUE(fs::exists(dir + "/only.qza"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // With both paths empty nothing is written, and the call still reports success.
    EXPECT_TRUE(SaveAnimationFile(a, qzpath(), qzpath()));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // A write that cannot happen is reported.
    EXPECT_FALSE(SaveAnimationFile(a, Path(dir + "/no/such/folder.qza"), qzpath()));
    EXPECT_FALSE(SaveAnimationFile(a, qzpath(), Path(dir + "/no/such/folder.txt")));
}

// The loader looks up a bundle entry by the file's name, not by its full path. The entry named
// other.qza never matches walk.qza, so the first load reads the disk file with duration 1.
TEST(XglAnimation, BundleEntriesComeFirst)
{
    const std::string dir = qztest::MakeTempDir("xgl_anim_bundle");
    qzxgl_animation disk;
    disk.duration = 1.0;
    ASSERT_TRUE(SaveAnimationFile(disk, Path(dir + "/walk.qza"), qzpath()));

    qzxgl_animation packed;
    packed.duration = 7.0;
    qzsysfile_bundle bundle;
    qzsysfile_bundle_file& entry = bundle.files.Emplace();
    entry.filename = qzstring8u("other.qza");
    qz2file::WriteBinaryObject(entry.data, {&qzxgl_animation::GetTypeDescriptor(), &packed});

    // Not in the bundle: read from the disk.
    qzxgl_animation a;
    ASSERT_TRUE(LoadAnimationFile(a, Path(dir + "/walk.qza"), &bundle));
    EXPECT_EQ(a.duration, 1.0);

    // In the bundle under the file's name: read from there.
    ASSERT_TRUE(SaveAnimationFile(packed, Path(dir + "/packed.qza"), qzpath()));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(qztest::ReadBytes(dir + "/packed.qza", bytes));
    entry.filename = qzstring8u("walk.qza");
    entry.data.Clear();
    entry.data.Append(bytes.data(), bytes.size());
    qzxgl_animation b;
    ASSERT_TRUE(LoadAnimationFile(b, Path(dir + "/walk.qza"), &bundle));
    EXPECT_EQ(b.duration, 7.0);

    // A bundle entry that does not parse falls back to the disk.
    entry.data.Clear();
    // A single byte cannot be parsed as an animation, so the loader falls back to the disk file
    // and reads duration 1 again.
    entry.data.Push(1);
    qzxgl_animation c;
    ASSERT_TRUE(LoadAnimationFile(c, Path(dir + "/walk.qza"), &bundle));
    EXPECT_EQ(c.duration, 1.0);
}

}  // namespace
