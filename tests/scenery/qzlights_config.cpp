// Light configuration files: the loader and its lower-cased group names.
#include "scenery/qzlights_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "tests/scenery/scenery_support.h"
#include "tests/support/paths.h"

namespace fs = std::filesystem;

namespace {

using qzscenerytest::GoldenText;
using qzscenerytest::TextOf;

// Root pairs the config's type descriptor with a pointer to the config itself, the form that both
// TextOf and SaveBinary below take to walk its fields.
qzproperty_pair Root(qzlights_config& config)
{
    return {&qzlights_config::GetTypeDescriptor(), &config};
}

std::string Group(const std::string& name, const std::string& lights)
{
    // Builds one group element in the text form: the name field, then the light list with the
    // given lights text placed verbatim inside it, so passing "" gives a group with an empty list.
    return "<[qzlight_config_group][element][0]\n<[string8u][name][" + name +
           "]>\n<[list_qzlight_config_light][lights][]\n" + lights + ">\n>\n";
}

std::string File(const std::string& groups)
{
    // Wraps group text in the file, config and light_groups levels; File("") therefore describes a
    // config that has no groups at all.
    return "<[file][][]\n<[qzlights_config][][]\n<[list_qzlight_config_group][light_groups][]\n" + groups + ">\n>\n>\n";
}

TEST(QzLightsConfig, DefaultGroupAndLight)
{
    qzlights_config config;
    // One default group holding one default light, compared with a golden text file, so a change
    // to any field default or to the text layout shows up here.
    config.light_groups.Emplace().lights.Emplace();
    EXPECT_EQ(TextOf(Root(config)), GoldenText("default_light_config.qzc.txt"));
}

TEST(QzLightsConfig, LoadLowerCasesGroupNamesOnly)
{
    const std::string dir = qztest::MakeTempDir("qzlights_config");
    const std::string path = dir + "/light_config.qzc";
    // This light sets only position and the next sets only intensity; every other field must come
    // from the defaults checked below.
    const std::string light = "<[qzlight_config_light][element][0]\n<[vector3_float64][position][1 2 3]>\n>\n";
    const std::string renamed = "<[qzlight_config_light][element][0]\n<[float32][intensity][7]>\n>\n";
    // Three groups: two both named "Taxi_LIGHTS", the first with two lights and the second empty,
    // then one whose name holds non-ASCII bytes.
    qzscenerytest::WriteFile(
        path, File(Group("Taxi_LIGHTS", light + renamed) + Group("Taxi_LIGHTS", "") + Group("Gr\xc3\x9cN_9", "")));

    qzlights_config config;
    ASSERT_TRUE(LoadLightsConfig(qzpath(path.c_str()), config));
    ASSERT_EQ(config.light_groups.Count(), 3u);
    // Loading lower-cases the ASCII letters of group names, so "Taxi_LIGHTS" becomes
    // "taxi_lights".
    EXPECT_EQ(config.light_groups[0].name, "taxi_lights");
    // Two groups of one name stay two, in file order.
    EXPECT_EQ(config.light_groups[1].name, "taxi_lights");
    EXPECT_EQ(config.light_groups[1].lights.Count(), 0u);
    // Bytes of 128 and above stay as they are (the text file's UTF-8 "\xc3\x9c"
    // is the one byte 0xdc).
    EXPECT_EQ(config.light_groups[2].name.View(), std::string_view("gr\xdc"
                                                                   "n_9"));

    ASSERT_EQ(config.light_groups[0].lights.Count(), 2u);
    const qzlight_config_light& first = config.light_groups[0].lights[0];
    EXPECT_EQ(first.position, qzvector3d(1, 2, 3));
    // Fields absent from the file keep their defaults: direction (0, 0, -1), intensity 5, radius
    // 50 and cone (0.5, 0.9).
    EXPECT_EQ(first.direction, qzvector3d(0, 0, -1));
    EXPECT_EQ(first.color, kConfigurableLightColor);
    EXPECT_EQ(first.intensity, 5.0f);
    EXPECT_EQ(first.radius, 50.0f);
    EXPECT_EQ(first.cone, qzvector2f(0.5f, 0.9f));
    // The second light takes its intensity of 7 from the file.
    EXPECT_EQ(config.light_groups[0].lights[1].intensity, 7.0f);
    fs::remove_all(dir);
}

TEST(QzLightsConfig, EmptyAndMissingFiles)
{
    const std::string dir = qztest::MakeTempDir("qzlights_config_empty");
    const std::string path = dir + "/light_config_empty.qzc";
    qzscenerytest::WriteFile(path, File(""));
    qzlights_config config;
    // A file whose group list is empty still loads successfully and gives zero groups.
    EXPECT_TRUE(LoadLightsConfig(qzpath(path.c_str()), config));
    EXPECT_EQ(config.light_groups.Count(), 0u);

    // A path with no file makes the loader return false.
    EXPECT_FALSE(LoadLightsConfig(qzpath((dir + "/missing.qzc").c_str()), config));
    EXPECT_EQ(config.light_groups.Count(), 0u);

    // The binary form loads as well.
    qzlights_config written;
    written.light_groups.Emplace().name = qzstring8u("APRON");
    const std::string binary = dir + "/light_config.bin";
    qz2file writer;
    // Saved in binary through the same descriptor pair; reading "APRON" back as "apron" shows that
    // the lower-casing applies to the binary form too.
    ASSERT_TRUE(writer.SaveBinary(qzpath(binary.c_str()), Root(written), 1, qzstring8u()));
    qzlights_config back;
    ASSERT_TRUE(LoadLightsConfig(qzpath(binary.c_str()), back));
    ASSERT_EQ(back.light_groups.Count(), 1u);
    EXPECT_EQ(back.light_groups[0].name, "apron");
    fs::remove_all(dir);
}

// Groups of several sizes: appended one by one, lists would grow to 4 or
// 10 elements; reserved first, each holds exactly its count.
TEST(QzLightsConfig, LightcGroupsAreReservedToTheirCounts)
{
    const uint64_t light_counts[] = {0, 1, 5, 7, 11};
    qzlights_config config;
    for (uint64_t n : light_counts) {
        qzlight_config_group& group = config.light_groups.Emplace();
        group.name = qzstring8u(("group_" + std::to_string(n)).c_str());
        for (uint64_t l = 0; l < n; ++l) {
            qzlight_config_light& light = group.lights.Emplace();
            // Each light gets positions derived from n * 100 + l, so a light copied to the wrong
            // place fails the comparison; for example, light 2 of the group with 5 lights gets
            // position (502, 503, 504).
            const double v = static_cast<double>(n * 100 + l);
            light.position = qzvector3d(v, v + 1, v + 2);
            light.direction = qzvector3d(0, 1, 0);
            light.color = qzvector4f(0.25f, 0.5f, 0.75f, 1);
            light.intensity = static_cast<float>(l);
            light.radius = 3;
            light.cone = qzvector2f(0.125f, 0.25f);
        }
    }

    // LightcGroupsOf builds a lightc_group for each config group, and the capacity checks below
    // hold it to exact sizes.
    const vecn<lightc_group> groups = LightcGroupsOf(config);
    ASSERT_EQ(groups.Count(), std::size(light_counts));
    EXPECT_EQ(groups.Capacity(), groups.Count());
    for (uint64_t g = 0; g < groups.Count(); ++g) {
        const qzlight_config_group& from = config.light_groups[g];
        const lightc_group& to = groups[g];
        EXPECT_EQ(to.name, from.name);
        ASSERT_EQ(to.lights.Count(), light_counts[g]);
        EXPECT_EQ(to.lights.Capacity(), light_counts[g]) << to.name.View();
        for (uint64_t l = 0; l < to.lights.Count(); ++l) {
            EXPECT_EQ(to.lights[l].position, from.lights[l].position);
            EXPECT_EQ(to.lights[l].direction, from.lights[l].direction);
            EXPECT_EQ(to.lights[l].color, from.lights[l].color);
            EXPECT_EQ(to.lights[l].intensity, from.lights[l].intensity);
            EXPECT_EQ(to.lights[l].radius, from.lights[l].radius);
            // The config's cone field is carried over into cone_data.
            EXPECT_EQ(to.lights[l].cone_data, from.lights[l].cone);
        }
    }
    // Even an empty config must give a vector with no capacity reserved.
    EXPECT_EQ(LightcGroupsOf(qzlights_config()).Capacity(), 0u);
}

}  // namespace
