// File bundles: lookup and the ".tbf" round trip.
#include "property/qzsysfile_bundle.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "property/qz2file.h"
#include "tests/support/propfiles_support.h"

using namespace pftest;

namespace {

// Appends an entry through Emplace and returns it, so a caller can set further fields such as
// folder on the same line.
qzsysfile_bundle_file& Add(qzsysfile_bundle& bundle, const char* name, std::vector<uint8_t> data)
{
    qzsysfile_bundle_file& file = bundle.files.Emplace();
    file.filename = qzstring8u(name);
    file.data = ToVecn(data);
    return file;
}

// The table checks that lookup is byte-exact on filename alone: a different case, a one-byte-short
// prefix, a trailing space, an empty name and a folder-qualified name all miss.
TEST(FileBundle, FindFileTakesTheFirstExactMatch)
{
    qzsysfile_bundle bundle;
    Add(bundle, "tree.png", {1});
    // This entry's folder equals another entry's name, yet the "tree.png" row still finds the
    // first entry, with data byte 1.
    Add(bundle, "rock.png", {2}).folder = qzstring8u("tree.png");
    // A second "tree.png" with data 3: the expected byte 1 shows the earliest match wins over
    // later duplicates.
    Add(bundle, "tree.png", {3});
    struct row {
        const char* name;
        int expected;  // data byte of the entry found, 0 for none
    };
    for (const row& r : {row{"tree.png", 1}, row{"rock.png", 2}, row{"Tree.png", 0}, row{"tree.pn", 0},
                         row{"tree.png ", 0}, row{"", 0}, row{"dir/tree.png", 0}}) {
        SCOPED_TRACE(r.name);
        const qzsysfile_bundle_file* found = qzsysfile_bundle::FindFile(bundle, qzpath(r.name));
        if (r.expected == 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->data[0], r.expected);
        }
    }
    // A name unit above 255 never matches a byte.
    qzpath wide(u"tree.pn\u0167");
    // The last unit is U+0167, whose low byte 0x67 is 'g'; cutting units to bytes would turn this
    // into "tree.png" and find data 1, so the nullptr shows units are compared whole.
    EXPECT_EQ(qzsysfile_bundle::FindFile(bundle, wide), nullptr);
}

TEST(FileBundle, SavesAndLoadsInOrder)
{
    const std::string dir = qztest::MakeTempDir("propfiles_bundle");
    qzsysfile_bundle empty;
    qzsysfile_bundle two;
    Add(two, "b.anim", {1, 2, 3});
    // The names are out of alphabetical order, so the loop below checks that the file keeps
    // insertion order rather than a sorted one.
    Add(two, "a.anim", std::vector<uint8_t>(1000, 7));
    for (qzsysfile_bundle* bundle : {&empty, &two}) {
        qz2file writer;
        const qzpath path = Path(dir + "/x.tbf");
        ASSERT_TRUE(writer.SaveBinary(path, Root(*bundle), 1, qzstring8u()));
        qzsysfile_bundle back;
        // The stale entry is expected gone: the count check after loading requires the load to
        // replace the list, not append to it.
        Add(back, "stale", {9});
        qz2file reader;
        ASSERT_TRUE(reader.LoadFile(path, Root(back), qzstring8u()));
        ASSERT_EQ(back.files.Count(), bundle->files.Count());
        for (uint64_t i = 0; i < back.files.Count(); ++i) {
            EXPECT_EQ(qzproptest::Str(back.files[i].filename), qzproptest::Str(bundle->files[i].filename));
            EXPECT_EQ(ToVector(back.files[i].data), ToVector(bundle->files[i].data));
            // No source entry sets folder, so every loaded folder must be empty too.
            EXPECT_TRUE(back.files[i].folder.IsEmpty());
        }
    }
    std::filesystem::remove_all(dir);
}

// The writer adds entries one at a time, yet its bytes are those of the
// whole bundle serialised at once, and its file reads back as that bundle.
TEST(FileBundle, WriterBuildsTheBytesOfTheWholeBundle)
{
    const std::string dir = qztest::MakeTempDir("propfiles_bundle_writer");
    qzsysfile_bundle bundle;
    // Entries accumulate: pass 1 adds one, pass 2 a second, pass 3 a third, so the checks run on
    // bundles of 0 to 3 entries.
    for (int entries = 0; entries <= 3; ++entries) {
        SCOPED_TRACE(entries);
        if (entries == 1)
            Add(bundle, "field.qzb", std::vector<uint8_t>(3001, 5));
        if (entries == 2)
            Add(bundle, "a_name_longer_than_the_inline_room_of_a_string.toc", {}).folder = qzstring8u("sub");
        if (entries == 3)
            Add(bundle, "x", {1, 2, 3, 4, 5, 6, 7});
        // Estimates below and above the real size give the same bytes.
        for (uint64_t estimate : {uint64_t{0}, uint64_t{1} << 16}) {
            qzsysfile_bundle_writer writer(estimate, estimate == 0 ? 0 : 8);
            for (const qzsysfile_bundle_file& file : bundle.files)
                writer.AddFile(file);
            vecn<uint8_t> whole;
            // The reference bytes: the whole bundle serialised at once, compared with the payload
            // the writer built one entry at a time.
            qz2file::WriteBinaryObject(whole, Root(bundle));
            EXPECT_EQ(ToVector(writer.Payload()), ToVector(whole));
            EXPECT_EQ(writer.FileCount(), bundle.files.Count());

            const qzpath path = Path(dir + "/w.tbf");
            ASSERT_TRUE(writer.Save(path));
            qzsysfile_bundle back;
            qz2file reader;
            ASSERT_TRUE(reader.LoadFile(path, Root(back), qzstring8u()));
            vecn<uint8_t> again;
            // Reserialising the loaded bundle compares every field, folder included, without
            // checking each one by hand.
            qz2file::WriteBinaryObject(again, Root(back));
            EXPECT_EQ(ToVector(again), ToVector(whole));
        }
    }
    qzsysfile_bundle_writer writer(0, 0);
    // A writer with no entries still fails when the target folder does not exist, so Save does not
    // create missing folders.
    EXPECT_FALSE(writer.Save(Path(dir + "/missing/w.tbf")));
    std::filesystem::remove_all(dir);
}

}  // namespace
