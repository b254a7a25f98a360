// The geometry road of "default" folders: loading sources, separating and
// matching premade collision geometries, and the conversion's steps, lines
// and counters.
#include "converter/qzgeometry_convert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/converter/converter_run.h"
#include "tests/converter/geometry_road_fixture.h"
#include "tests/geometry/geometry_support.h"
#include "tests/support/paths.h"
#include "tests/support/runtime_logfile.h"

namespace fs = std::filesystem;
using namespace qzgeotest;

namespace {

vecn_owned<qzxglgeometry> Collisions(std::initializer_list<const char*> names)
{
    vecn_owned<qzxglgeometry> list;
    for (const char* name : names)
        list.Emplace()->name = qzstring8u(name);
    return list;
}

TEST(PremadeCollision, ExactMatchesComeBeforePrefixMatches)
{
    struct row {
        const char* geometry;
        std::initializer_list<const char*> collisions;
        bool by_prefix;
        int64_t expected;
    };
    const row rows[] = {
        // An exact name anywhere in the list wins over an earlier stem: the
        // stem of hangar__collision is "h", which "house" begins with.
        {"house", {"hangar__collision", "house__collision"}, true, 1},
        {"hangar", {"hangar__collision", "house__collision"}, true, 0},
        {"hut", {"hangar__collision", "house__collision"}, true, 0},
        // "_orig" names the geometry exactly too, and serves longer names by
        // its stem.
        {"rock", {"stone__collision", "rock_orig__collision"}, true, 1},
        {"rockface", {"rock_orig__collision"}, true, 0},
        {"rockface", {"rock_orig__collision"}, false, -1},
        {"rock_part", {"rock_orig__collision"}, true, 0},
        // A name of exactly 16 characters has an empty stem: it serves only
        // its own geometry.
        {"tower", {"tower__collision"}, true, 0},
        {"bridge", {"tower__collision"}, true, -1},
        // Shorter than 16: the whole name is the stem.
        {"wall", {"wall__collision"}, true, 0},
        {"wall__collision_b", {"wall__collision"}, true, 0},
        {"wallpaper", {"wall__collision"}, true, -1},
        // building__collision (19): stem "bui".
        {"tank", {"building__collision"}, true, -1},
        {"builder", {"building__collision"}, true, 0},
        // Names compare byte for byte.
        {"House", {"house__collision"}, false, -1},
        {"house", {}, true, -1},
        {"", {"__collision"}, true, 0},
    };
    for (const row& r : rows) {
        const vecn_owned<qzxglgeometry> list = Collisions(r.collisions);
        EXPECT_EQ(FindPremadeCollision(qzstring8u(r.geometry), list, r.by_prefix), r.expected)
            << r.geometry << " by_prefix=" << r.by_prefix;
    }
}

TEST(PremadeCollision, SeparationMovesTheLastGeometryIntoEachGap)
{
    struct row {
        std::vector<const char*> names;
        std::vector<const char*> kept;
        std::vector<const char*> separated;
    };
    const row rows[] = {
        {{"A", "B__collision", "C", "D"}, {"A", "D", "C"}, {"B__collision"}},
        {{"x__collision", "y__collision", "z"}, {"z"}, {"x__collision", "y__collision"}},
        {{"a", "b__collision", "c__collision"}, {"a"}, {"b__collision", "c__collision"}},
        // Shorter than the suffix plus nothing, or a suffix in another case:
        // drawn geometries.
        {{"_collision", "x__COLLISION", "__collision"}, {"_collision", "x__COLLISION"}, {"__collision"}},
    };
    for (const row& r : rows) {
        qzxglscene scene;
        for (size_t i = 0; i < r.names.size(); ++i)
            AddGeometry(scene, int32_t(i), r.names[i]);
        vecn_owned<qzxglgeometry> collisions;
        EXPECT_EQ(ExtractCollisionGeometries(scene, collisions), r.separated.size());
        std::vector<std::string> kept, separated;
        for (qzxglgeometry* g : scene.geometry_list)
            kept.push_back(Str(g->name));
        for (qzxglgeometry* g : collisions)
            separated.push_back(Str(g->name));
        EXPECT_EQ(kept, std::vector<std::string>(r.kept.begin(), r.kept.end())) << r.names[0];
        EXPECT_EQ(separated, std::vector<std::string>(r.separated.begin(), r.separated.end())) << r.names[0];
    }
}

class SourceLoad : public ::testing::Test {
 protected:
    void SetUp() override
    {
        dir_ = qztest::MakeTempDir("geometry_source") + "/";
        log_ = qztest::UseFreshLogFile("geometry_source_log");
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string S(const std::string& rel) const { return dir_ + rel; }
    qzpath P(const std::string& rel) const { return qzpath((dir_ + rel).c_str()); }
    std::string Log() const { return qztest::ReadText(log_); }
    bool Load(const std::string& rel, qzxglscene& scene, const qzfile_document_keys& keys = {})
    {
        return LoadSourceGeometry(context_.context, P(rel), scene, keys);
    }

    std::string dir_, log_;
    test_context context_;
};

TEST_F(SourceLoad, ExchangeFilesAndNodeDocumentsLoad)
{
    qzxglscene_impexp exchange;
    qzroadtest::FillGroundScene(exchange, 2, true);
    ASSERT_TRUE(qzroadtest::SaveExchangeFile(S("a.tgi"), exchange));
    qzroadtest::WriteBytes(S("b.tgb"), qznodetest::ToBinary(qzroadtest::NodeDocument("box")));
    const qzfile_document_keys keys = qznodetest::TestKeys();
    qzroadtest::WriteBytes(S("c.tgc"),
                           qznodetest::Encipher(qznodetest::ToBinary(qzroadtest::NodeDocument("lid")), keys));

    qzxglscene a, b, c;
    ASSERT_TRUE(Load("a.tgi", a));
    ASSERT_EQ(a.geometry_list.Count(), 2u);
    EXPECT_EQ(Str(a.geometry_list[0]->name), "ground");
    EXPECT_EQ(a.geometry_list[0]->patch_list.Count(), 2u);
    EXPECT_EQ(a.material_list.Count(), 2u);
    ASSERT_TRUE(Load("b.tgb", b));
    ASSERT_EQ(b.geometry_list.Count(), 1u);
    EXPECT_EQ(Str(b.geometry_list[0]->name), "box");
    ASSERT_TRUE(Load("c.tgc", c, keys));
    ASSERT_EQ(c.geometry_list.Count(), 1u);
    EXPECT_EQ(Str(c.geometry_list[0]->name), "lid");
    EXPECT_EQ(context_.Errors(), 0u);
}

TEST_F(SourceLoad, UnloadableSourcesAreOneCountedLine)
{
    // Only virtual geometries: loaded.
    qzxglscene_impexp virtual_only;
    virtual_only.virtual_geometry_list.Emplace().name = qzstring("anchor");
    ASSERT_TRUE(qzroadtest::SaveExchangeFile(S("virtual.tgi"), virtual_only));
    qzxglscene scene;
    EXPECT_TRUE(Load("virtual.tgi", scene));
    EXPECT_EQ(scene.virtual_geometry_list.Count(), 1u);
    EXPECT_EQ(context_.Errors(), 0u);

    qzxglscene_impexp empty;
    ASSERT_TRUE(qzroadtest::SaveExchangeFile(S("empty.tgi"), empty));
    qztest::WriteFileText(S("text.tgi"), "no property file");
    // The "tgi" test is exact: an upper-case extension goes to the node
    // document reader, which cannot read an exchange file.
    ASSERT_TRUE(qzroadtest::SaveExchangeFile(S("upper.TGI"), virtual_only));
    qztest::WriteFileText(S("broken.tgb"), "no document");
    // An enciphered document without keys.
    qzroadtest::WriteBytes(S("locked.tgc"), qznodetest::Encipher(qznodetest::ToBinary(qzroadtest::NodeDocument("x")),
                                                                 qznodetest::TestKeys()));
    uint32_t errors = 0;
    for (const char* name : {"empty.tgi", "text.tgi", "upper.TGI", "broken.tgb", "locked.tgc", "absent.tgb"}) {
        qzxglscene failed;
        EXPECT_FALSE(Load(name, failed)) << name;
        EXPECT_EQ(context_.Errors(), errors + 1) << name;
        errors = context_.Errors();
        EXPECT_NE(Log().find("(loading '" + S(name) + "' failed. errors=" + std::to_string(errors) + ")\n"),
                  std::string::npos)
            << name << "\n"
            << Log();
    }
}

}  // namespace
