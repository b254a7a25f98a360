// Shared textures: level counts, lower-cased names, the file probe order,
// registration and release, and the registry's growth.
#include "texture/qztexture_registry.h"

#include <gtest/gtest.h>

#include <string>

#include "base/qzsysfile.h"
#include "tests/support/paths.h"

namespace {

// Creates a registered texture with no pixel data. The three trailing arguments are fixed, so
// tests vary only the name, type, size and no_mipmaps.
qztexture Make(const char* name, int32_t type, int32_t width, int32_t height, bool no_mipmaps)
{
    return CreateTexture(qzstring(name), type, width, height, nullptr, no_mipmaps, 0, 0, 16.0f);
}

// Looks the key up while holding the registry lock and reports 1 or 0, so presence can be compared
// the same way as counts.
uint64_t RegisteredUnder(const qzpath& key)
{
    std::lock_guard<std::mutex> guard(GetTextureRegistryLock());
    return FindTextureEntry(key) != nullptr ? 1 : 0;
}

TEST(TextureRegistry, CreateTextureLevelCounts)
{
    // One row per case; levels is what both the created texture and CountTextureLevels must
    // report.
    struct row {
        int32_t type;
        int32_t width, height;
        bool no_mipmaps;
        int32_t levels;
    } rows[] = {
        {type_rgba, 256, 64, false, 9},       {type_rgba, 64, 256, false, 9},    {type_rgb_etc2, 256, 64, false, 7},
        {type_rgba_etc2, 256, 256, false, 7}, {type_rgb_etc2, 256, 64, true, 1}, {type_rgba, 256, 64, true, 1},
        {type_rgb_etc2, 2, 1, false, 0},      {type_rgba_etc2, 1, 1, false, -1}, {type_rgba, 1, 1, false, 1},
        {type_rgba, 5, 3, false, 3},
    };
    // Worked rows: uncompressed 256x64 halves the larger side down to 1 for 9 levels, and 5x3 goes
    // 5, 2, 1 for 3. The ETC2 rows stop at 7 for 256 on either axis. no_mipmaps forces 1, and the
    // tiny ETC2 rows expect 0 and -1.
    for (const row& r : rows) {
        qztexture t = Make("Levels", r.type, r.width, r.height, r.no_mipmaps);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->nummipmap, r.levels) << r.type << " " << r.width << "x" << r.height;
        // The mipmaps flag follows no_mipmaps alone, even for a 1x1 texture whose count is 1
        // either way.
        EXPECT_EQ(t->mipmaps, !r.no_mipmaps);
        EXPECT_EQ(CountTextureLevels(r.type, r.width, r.height, r.no_mipmaps), r.levels);
    }
}

TEST(TextureRegistry, CreateTextureLowerCasesAndCopies)
{
    vecn<uint8_t> pixels;
    pixels.Resize(16, 9);
    // The negative anisotropy is expected back as 0. The name's upper-case ASCII letters are
    // folded, while the non-ASCII letter keeps its case.
    qztexture t = CreateTexture(qzstring(u"C:/Tex/ROCK_\u00c4.PNG"), type_rgba, 2, 2, &pixels, false, 1, 0, -2.0f);
    EXPECT_EQ(t->file_name, qzpath(u"c:/tex/rock_\u00c4.png"));  // only A-Z are folded
    EXPECT_EQ(pixels.Count(), 16u);                              // the caller's bytes stay
    EXPECT_EQ(t->data.Count(), 16u);
    EXPECT_EQ(t->anisotropy, 0.0f);
    EXPECT_EQ(t->clamp_s, 1);
    EXPECT_EQ(t->target_name, qzstring8u("target_2d"));
    EXPECT_EQ(RegisteredUnder(t->file_name), 1u);

    // Every call adds its own entry, even under the same name.
    qztexture again = CreateTexture(qzstring(u"c:/tex/rock_\u00c4.png"), type_rgba, 2, 2, nullptr, false, 1, 0, 0);
    EXPECT_NE(again.Get(), t.Get());
}

TEST(TextureRegistry, ReleaseRemovesTheEntryWithTheLastHandle)
{
    // Counts are checked relative to this snapshot, so entries other tests leave registered do not
    // matter.
    const uint64_t before = GetTextureRegistryCount();
    qztexture first = Make("release_me", type_rgba, 4, 4, true);
    const qzpath key = first->file_name;
    EXPECT_EQ(GetTextureRegistryCount(), before + 1);
    // Copying a handle adds a strong reference rather than a second entry, so the count stays at
    // before + 1.
    qztexture second = first;
    EXPECT_EQ(first.StrongCount(), 2);

    // Dropping one of two handles empties that handle but leaves the entry in place.
    second.Release();
    EXPECT_TRUE(second.IsEmpty());
    EXPECT_EQ(RegisteredUnder(key), 1u);
    EXPECT_EQ(GetTextureRegistryCount(), before + 1);

    // Releasing the last handle unregisters the entry and brings the count back to the snapshot.
    first.Release();
    EXPECT_EQ(RegisteredUnder(key), 0u);
    EXPECT_EQ(GetTextureRegistryCount(), before);

    {
        // Destroying the last handle at scope exit unregisters it just like Release. The name is
        // already lower case, so it is also the key checked below.
        qztexture scoped = Make("scoped", type_rgba, 4, 4, true);
    }
    EXPECT_EQ(RegisteredUnder(qzpath("scoped")), 0u);

    qztexture empty;
    empty.Release();  // nothing to do
    EXPECT_EQ(GetTextureRegistryCount(), before);
}

// Each growth step must give old * 3 / 2 + 4 in integer arithmetic; for example, 10 grows to 19.
// The loop stops after three steps or 40 pushes, and the held handles keep every entry alive
// meanwhile.
TEST(TextureRegistry, CapacityGrowsByHalfPlusFour)
{
    vecn<qztexture> held;
    uint64_t capacity = GetTextureRegistryCapacity();
    int grown = 0;
    for (int i = 0; i < 40 && grown < 3; ++i) {
        held.Push(Make("grow", type_rgba, 1, 1, true));
        const uint64_t now = GetTextureRegistryCapacity();
        if (now != capacity) {
            EXPECT_EQ(now, capacity * 3 / 2 + 4);
            capacity = now;
            ++grown;
        }
    }
    EXPECT_EQ(grown, 3);
    const uint64_t full = GetTextureRegistryCapacity();
    // Clearing releases every held texture and so removes their entries, yet the capacity stays
    // where it was.
    held.Clear();
    EXPECT_EQ(GetTextureRegistryCapacity(), full);  // never shrinks
}

TEST(TextureRegistry, FindTextureFileProbeOrder)
{
    // Folders a, b and c.d hold files with several extensions. FindTextureFile returns whether it
    // found one and writes the chosen path into its second argument.
    const std::string dir = qztest::MakeTempDir("texmodel_find");
    for (const char* folder : {"/a/", "/b/", "/c.d/"}) {
        ASSERT_TRUE(qzsysfile::CreateFolderTree(qzpath((dir + folder).c_str())));
    }
    auto touch = [&](const std::string& name, size_t bytes) {
        vecn<uint8_t> data;
        data.Resize(bytes, 1);
        ASSERT_TRUE(qzsysfile::WriteFile(qzpath((dir + "/" + name).c_str()), data));
    };
    touch("a/Rock.ttx", 4);
    touch("a/Rock.tga", 4);
    touch("b/Rock.tga", 4);
    touch("b/Rock.png", 0);  // empty files do not count
    touch("b/Rock.bmp", 3);
    touch("c.d/stone.ttx", 2);

    struct row {
        std::string request;
        bool found;
        std::string result;
    } rows[] = {
        {"a/Rock.png", true, "a/Rock.ttx"},
        {"b/Rock.png", true, "b/Rock.bmp"},
        {"b/Rock", true, "b/Rock.bmp"},
        {"c.d/stone", true, "c.d/stone.ttx"},  // a '.' in a folder is not an extension
        {"c.d/missing.png", false, "c.d/missing.png"},
    };
    // The rows pin the probe order: in a, .ttx wins over .tga. In b, the empty .png is skipped and
    // .bmp wins over .tga, whether the request names .png or no extension. A miss here still
    // writes the requested path.
    for (const row& r : rows) {
        qzpath found("unchanged");
        EXPECT_EQ(FindTextureFile(qzpath((dir + "/" + r.request).c_str()), found), r.found) << r.request;
        EXPECT_EQ(found, qzpath((dir + "/" + r.result).c_str())) << r.request;
    }

    qzpath untouched("unchanged");
    // A relative name with nothing on disk fails and leaves the output argument as it was, unlike
    // the miss in the table.
    EXPECT_FALSE(FindTextureFile(qzpath("a.tx"), untouched));
    EXPECT_EQ(untouched, qzpath("unchanged"));
}

}  // namespace
