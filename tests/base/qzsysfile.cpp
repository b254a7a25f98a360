#include "base/qzsysfile.h"

#include "tests/support/runtime_logfile.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

qzpath P(const std::string& utf8)
{
    return qzpath(utf8.c_str());
}

std::vector<std::string> Strings(const vecn<qzpath>& list)
{
    std::vector<std::string> out;
    for (const qzpath& p : list) {
        std::string s;
        qzsysfile::ToSystemPath(p, s);
        out.push_back(s);
    }
    return out;
}

// Any path as text, also one longer than the file layer takes.
std::string PathText(const qzpath& path)
{
    return std::string(path.ToString8u().View());
}

class SysFile : public ::testing::Test {
 protected:
    void SetUp() override { root_ = qztest::MakeTempDir("qzsysfile") + "/"; }
    void TearDown() override { fs::remove_all(root_); }

    void Put(const std::string& rel, const std::string& content)
    {
        fs::create_directories(fs::path(root_ + rel).parent_path());
        std::ofstream(root_ + rel, std::ios::binary) << content;
    }
    qzpath At(const std::string& rel) { return P(root_ + rel); }

    std::string root_;
};

TEST_F(SysFile, ReadResults)
{
    Put("ten.bin", "0123456789");
    Put("empty.bin", "");
    fs::create_directories(root_ + "folder");
    struct Case {
        const char* name;
        qzpath path;
        uint64_t offset;
        uint64_t max;
        int64_t result;
        std::string data;  // "keep": the array is left as it was
    } const cases[] = {
        {"whole file", At("ten.bin"), 0, 0, 10, "0123456789"},
        {"from offset", At("ten.bin"), 4, 0, 6, "456789"},
        {"limited", At("ten.bin"), 4, 3, 3, "456"},
        {"limit past end", At("ten.bin"), 8, 100, 2, "89"},
        {"other case", At("TEN.BIN"), 0, 0, 10, "0123456789"},
        {"offset at end", At("ten.bin"), 10, 0, -3, "keep"},
        {"offset past end", At("ten.bin"), 11, 0, -5, ""},
        {"empty file", At("empty.bin"), 0, 0, -3, "keep"},
        {"empty path", qzpath(), 0, 0, -1, "keep"},
        {"missing", At("missing.bin"), 0, 0, -2, "keep"},
        {"folder", At("folder"), 0, 0, -2, "keep"},
        {"path over 1023 units", P(root_ + std::string(1100, 'a')), 0, 0, -2, "keep"},
    };
    for (const Case& c : cases) {
        vecn<uint8_t> data;
        data.Push('k');
        data.Push('e');
        data.Push('e');
        data.Push('p');
        EXPECT_EQ(qzsysfile::ReadFile(c.path, data, c.offset, c.max), c.result) << c.name;
        EXPECT_EQ(std::string(data.Data(), data.Data() + data.Count()), c.data) << c.name;
    }
}

TEST_F(SysFile, SizesTimesAndExistence)
{
    Put("ten.bin", "0123456789");
    Put("Dir/a.png", "a");
    EXPECT_EQ(qzsysfile::GetFileSize(At("TEN.bin")), 10);
    EXPECT_EQ(qzsysfile::GetFileSize(qzpath()), -1);
    EXPECT_EQ(qzsysfile::GetFileSize(At("missing")), -2);
    EXPECT_EQ(qzsysfile::GetFileSize(At("dir")), -2);
    EXPECT_EQ(qzsysfile::GetLastWriteTime(At("missing")), 0u);
    EXPECT_EQ(qzsysfile::GetLastWriteTime(At("dir")), 0u);
    EXPECT_GT(qzsysfile::GetLastWriteTime(At("ten.bin")), 116444736000000000ull);
    EXPECT_TRUE(qzsysfile::Exists(At("dir///")));
    EXPECT_TRUE(qzsysfile::Exists(At("DIR/A.PNG")));
    EXPECT_FALSE(qzsysfile::Exists(At("dir/*.png")));
    EXPECT_FALSE(qzsysfile::Exists(qzpath()));
    EXPECT_FALSE(qzsysfile::DeleteFile(At("dir")));
    EXPECT_TRUE(qzsysfile::DeleteFile(At("DIR/a.PNG")));
    EXPECT_FALSE(qzsysfile::Exists(At("dir/a.png")));
}

TEST_F(SysFile, WriteCreatesOrReplaces)
{
    vecn<uint8_t> empty;
    EXPECT_TRUE(qzsysfile::WriteFile(At("e.bin"), empty));
    EXPECT_EQ(qzsysfile::GetFileSize(At("e.bin")), 0);
    vecn<uint8_t> data;
    for (char c : std::string("payload"))
        data.Push(static_cast<uint8_t>(c));
    Put("Out/Geo.QZB", "a longer old content");
    EXPECT_TRUE(qzsysfile::WriteFile(At("out/geo.qzb"), data));
    EXPECT_EQ(qztest::ReadText(root_ + "Out/Geo.QZB"), "payload");
    EXPECT_FALSE(qzsysfile::WriteFile(qzpath(), data));
    EXPECT_FALSE(qzsysfile::WriteFile(At("nofolder/x"), data));
}

// A path longer than the layer hands over is refused before any system call
// and gives the reason the system gives a path too long for it; a path at
// the limit is written. A refusal leaves no reason of its own to the next
// write, and a copy refuses the same way.
TEST_F(SysFile, AWriteOrCopyPastThePathLimitSaysItsNameIsTooLong)
{
    vecn<uint8_t> data;
    data.Push('x');
    const std::string folder = qztest::FolderPathOfLength(root_, qzsysfile::kMaxPathUnits - 4);
    fs::create_directories(folder);
    int error = -1;
    EXPECT_TRUE(qzsysfile::AttemptWrite([&] { return qzsysfile::WriteFile(P(folder + "at.b"), data); }, error));
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(qzsysfile::AttemptWrite([&] { return qzsysfile::WriteFile(P(folder + "past.b"), data); }, error));
    EXPECT_EQ(error, ENAMETOOLONG);
    EXPECT_FALSE(qzsysfile::AttemptWrite([&] { return qzsysfile::WriteFile(qzpath(), data); }, error));
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(
        qzsysfile::AttemptWrite([&] { return qzsysfile::CopyFile(P(folder + "at.b"), P(folder + "past.b")); }, error));
    EXPECT_EQ(error, ENAMETOOLONG);
    EXPECT_FALSE(fs::exists(folder + "past.b"));
}

TEST_F(SysFile, CopyIsUpToDateAgainstItsSource)
{
    Put("in/Sound.wav", std::string(5000, 's'));
    ::utimensat(AT_FDCWD, (root_ + "in/Sound.wav").c_str(),
                std::array<timespec, 2>{timespec{1500000000, 0}, timespec{1500000000, 1234500}}.data(), 0);
    Put("out/sound.wav", "stale");
    ASSERT_TRUE(qzsysfile::CopyFile(At("in/sound.WAV"), At("out/Sound.wav")));
    const uint64_t source = qzsysfile::GetLastWriteTime(At("in/Sound.wav"));
    const uint64_t copy = qzsysfile::GetLastWriteTime(At("out/sound.wav"));
    EXPECT_EQ(copy, source);
    // The converter's test: out of date while the copy is not newer.
    EXPECT_FALSE(copy > source);
    EXPECT_EQ(qzsysfile::GetFileSize(At("out/sound.wav")), 5000);
    EXPECT_FALSE(qzsysfile::CopyFile(At("in/missing.wav"), At("out/x.wav")));
}

TEST_F(SysFile, ListingsAreSortedByUnit)
{
    for (const char* f : {"in/sub/b.png", "in/sub/a.png", "in/sub/B.png", "in/sub/C.PNG", "in/sub/a.tga", "in/sub/.cfg",
                          "in/sub/x.tar.gz", "in/sub/readme"})
        Put(f, "");
    fs::create_directories(root_ + "in/sub/folder.png");
    fs::create_directories(root_ + "in/sub/.git");
    using V = std::vector<std::string>;
    const std::string sub = root_ + "in/sub/";
    EXPECT_EQ(Strings(qzsysfile::ListFiles(At("in\\sub"), qzstring("*.png"))), (V{"B.png", "C.PNG", "a.png", "b.png"}));
    EXPECT_EQ(Strings(qzsysfile::ListFiles(At("IN/SUB/"), qzstring("*"))),
              (V{".cfg", "B.png", "C.PNG", "a.png", "a.tga", "b.png", "readme", "x.tar.gz"}));
    EXPECT_EQ(Strings(qzsysfile::ListFiles(qzpath(), qzstring("*"))), V{});
    EXPECT_EQ(Strings(qzsysfile::ListFiles(At("missing"), qzstring("*"))), V{});

    std::vector<std::string> names;
    for (const qzstring8u& n : qzsysfile::ListFileNames(At("in/sub"), qzstring("*"), false))
        names.emplace_back(n.Data(), n.Length());
    EXPECT_EQ(names, (V{".cfg", "B", "C", "a", "a", "b", "readme", "x.tar"}));
    names.clear();
    for (const qzstring8u& n : qzsysfile::ListFileNames(At("in/sub"), qzstring("*.t*"), true))
        names.emplace_back(n.Data(), n.Length());
    EXPECT_EQ(names, (V{"a.tga", "x.tar.gz"}));

    EXPECT_EQ(Strings(qzsysfile::ListFolders(At("in/sub/*"))), V{"folder.png"});
    EXPECT_EQ(Strings(qzsysfile::ListFolders(qzpath())), V{});
}

// Several patterns from one read of the folder: each list is what
// ListFileNames gives for its pattern, a name matching two patterns is in
// both, and a folder is read once however many patterns there are.
TEST_F(SysFile, NamesByPatternAreEachPatternsListingFromOneRead)
{
    for (const char* f : {"in/b.png", "in/A.PNG", "in/c.bmp", "in/a.Tif", "in/x.png.bmp", "in/.bmp", "in/readme"})
        Put(f, "");
    fs::create_directories(root_ + "in/folder.png");
    std::atomic<uint64_t> reads{0};
    qzplatform::CountListingsForTest(root_ + "in", &reads);
    const vecn<vecn<qzstring8u>> lists =
        qzsysfile::ListFileNamesByPattern(At("IN/"), {"*.bmp", "*.png", "*.tif", "*.png*"}, false);
    EXPECT_EQ(reads.load(), 1u);  // found as "in/" by reading the folder above it, then read once
    qzplatform::CountListingsForTest("", nullptr);
    const auto strings = [](const vecn<qzstring8u>& list) {
        std::vector<std::string> out;
        for (const qzstring8u& n : list)
            out.emplace_back(n.Data(), n.Length());
        return out;
    };
    using V = std::vector<std::string>;
    ASSERT_EQ(lists.Count(), 4u);
    EXPECT_EQ(strings(lists[0]), (V{".bmp", "c", "x.png"}));
    EXPECT_EQ(strings(lists[1]), (V{"A", "b"}));
    EXPECT_EQ(strings(lists[2]), (V{"a"}));
    EXPECT_EQ(strings(lists[3]), (V{"A", "b", "x.png"}));
    uint64_t i = 0;
    for (const char* pattern : {"*.bmp", "*.png", "*.tif", "*.png*"})
        EXPECT_EQ(strings(lists[i++]), strings(qzsysfile::ListFileNames(At("in"), qzstring(pattern), false)))
            << pattern;

    qzsysfile::qzlisting_failure failure;
    const vecn<vecn<qzstring8u>> missing =
        qzsysfile::ListFileNamesByPattern(At("none"), {"*.bmp", "*.png"}, false, &failure);
    ASSERT_EQ(missing.Count(), 2u);
    EXPECT_TRUE(missing[0].IsEmpty() && missing[1].IsEmpty());
    EXPECT_FALSE(failure.Failed());
}

// A path is surely absent only when a component of it is not there under
// any case.
TEST_F(SysFile, SurelyAbsentPaths)
{
    Put("in/Shared/ground/a.png", "");
    Put("in/file", "");
    const struct {
        const char* rel;
        bool absent;
    } cases[] = {
        {"in/Shared", false},       {"in/shared", false},          {"in/SHARED/ground/", false}, {"in/other", true},
        {"in/other/ground/", true}, {"in/x/../../in/other", true}, {"in/shared/objects", true},  {"in/file", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qzsysfile::IsSurelyAbsent(At(c.rel)), c.absent) << c.rel;
    EXPECT_FALSE(qzsysfile::IsSurelyAbsent(At(std::string(qzsysfile::kMaxPathUnits, 'x'))));
}

TEST_F(SysFile, RecursiveListingsOrderAndDepth)
{
    for (const char* f :
         {"r/a.tpi", "r/B/b.tpi", "r/B/x/deep.tpi", "r/B/x/y/deeper.tpi", "r/a/z.tpi", "r/a/skip.txt", "r/_c/c.TPI"})
        Put(f, "");
    using V = std::vector<std::string>;
    const std::string r = root_ + "r/";
    EXPECT_EQ(Strings(qzsysfile::ListFoldersRecursive(P(r), 0, 0)), (V{r + "B/", r + "_c/", r + "a/"}));
    EXPECT_EQ(Strings(qzsysfile::ListFoldersRecursive(P(r), 0, 1)), (V{r + "B/", r + "B/x/", r + "_c/", r + "a/"}));
    EXPECT_EQ(Strings(qzsysfile::ListFoldersRecursive(P(r), 0, 9)),
              (V{r + "B/", r + "B/x/", r + "B/x/y/", r + "_c/", r + "a/"}));

    vecn<qzpath> files;
    qzsysfile::ListFilesRecursive(P(r), qzstring("*.tpi"), 1, 0, files);
    EXPECT_EQ(Strings(files), (V{r + "a.tpi", r + "B/b.tpi", r + "_c/c.TPI", r + "a/z.tpi"}));
    files.Clear();
    qzsysfile::ListFilesRecursive(P(r), qzstring("*.tpi"), 4, 0, files);
    EXPECT_EQ(Strings(files), (V{r + "a.tpi", r + "B/b.tpi", r + "B/x/deep.tpi", r + "B/x/y/deeper.tpi", r + "_c/c.TPI",
                                 r + "a/z.tpi"}));
}

TEST_F(SysFile, RecursiveListingsStopAtLinksToAncestors)
{
    Put("r/a/f.tpi", "");
    Put("r/b/g.tpi", "");
    // Two links back up: without the guard the walk would grow as 2^depth.
    fs::create_directory_symlink(root_ + "r", root_ + "r/a/up");
    fs::create_directory_symlink("..", root_ + "r/b/parent");
    fs::create_directory_symlink(root_ + "r/b", root_ + "r/a/side");  // no loop: entered
    using V = std::vector<std::string>;
    const std::string r = root_ + "r/";
    EXPECT_EQ(Strings(qzsysfile::ListFoldersRecursive(P(r), 0, 1023)),
              (V{r + "a/", r + "a/side/", r + "a/side/parent/", r + "a/up/", r + "b/", r + "b/parent/"}));
    // b's files under the first way to it only.
    vecn<qzpath> files;
    qzsysfile::ListFilesRecursive(P(r), qzstring("*.tpi"), 1023, 0, files);
    EXPECT_EQ(Strings(files), (V{r + "a/f.tpi", r + "a/side/g.tpi"}));
}

std::string Repeat(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Folders d0 ... d5, each with two links to the next: the listing enters
// each folder once, where every path to it would take 2^5 entries, and
// lists each file once.
TEST_F(SysFile, RecursiveListingsWalkAWebOfLinksOnce)
{
    constexpr int kLevels = 5;
    for (int i = 0; i <= kLevels; ++i)
        Put("w/d" + std::to_string(i) + "/f" + std::to_string(i) + ".tpi", "");
    for (int i = 0; i < kLevels; ++i) {
        for (const char* link : {"x", "y"})
            fs::create_directory_symlink("../d" + std::to_string(i + 1),
                                         root_ + "w/d" + std::to_string(i) + "/" + link);
    }
    const std::string d0 = root_ + "w/d0/";
    using V = std::vector<std::string>;
    // Down the x links to the end, then on the way back each y link: the
    // second way to a folder is listed, not entered.
    V folders;
    for (int k = 1; k <= kLevels; ++k)
        folders.push_back(d0 + Repeat("x/", k));
    for (int k = kLevels; k >= 1; --k)
        folders.push_back(d0 + Repeat("x/", k - 1) + "y/");
    EXPECT_EQ(Strings(qzsysfile::ListFoldersRecursive(P(d0), 0, 1023)), folders);
    vecn<qzpath> files;
    qzsysfile::ListFilesRecursive(P(d0), qzstring("*.tpi"), 1023, 0, files);
    V expected_files;
    for (int k = 0; k <= kLevels; ++k)
        expected_files.push_back(d0 + Repeat("x/", k) + "f" + std::to_string(k) + ".tpi");
    EXPECT_EQ(Strings(files), expected_files);
}

// Only a folder's own path counts against the limit, not the pattern its
// listing matches: a folder of 1023 units lists its files and subfolders
// (whose own paths are too long, which their users say). A folder that
// cannot be listed, its path too long or its listing refused, is told
// apart from an empty one, also where a recursive listing meets it.
TEST_F(SysFile, ListingsTellAFolderThatCannotBeListed)
{
    const std::string at_limit = qztest::FolderPathOfLength(root_, qzsysfile::kMaxPathUnits);
    ASSERT_EQ(at_limit.size(), qzsysfile::kMaxPathUnits);
    fs::create_directories(at_limit + "sub");
    std::ofstream(at_limit + "f.png") << "x";
    using V = std::vector<std::string>;
    qzsysfile::qzlisting_failure failure;
    EXPECT_EQ(Strings(qzsysfile::ListFiles(P(at_limit), qzstring("*.png"), &failure)), V{"f.png"});
    EXPECT_EQ(Strings(qzsysfile::ListFolders(P(at_limit + "*"), &failure)), V{"sub"});
    EXPECT_EQ(qzsysfile::ListFileNames(P(at_limit), qzstring("*.png"), true, &failure).Count(), 1u);
    EXPECT_FALSE(failure.Failed());

    const std::string too_long = at_limit + "sub/";
    EXPECT_EQ(Strings(qzsysfile::ListFolders(P(too_long + "*"), &failure)), V{});
    EXPECT_EQ(failure.error, ENAMETOOLONG);
    EXPECT_EQ(PathText(failure.folder), too_long);

    for (const char* f : {"r/a.tpi", "r/b/b.tpi", "r/b/c/c.tpi", "r/d/d.tpi"})
        Put(f, "");
    const std::string r = root_ + "r/";
    qzplatform::FailListingsForTest(r + "b", EMFILE);
    failure = {};
    EXPECT_EQ(Strings(qzsysfile::ListFiles(P(r + "b/"), qzstring("*"), &failure)), V{});
    EXPECT_EQ(failure.error, EMFILE);
    vecn<qzsysfile::qzlisting_failure> failures;
    vecn<qzpath> files;
    qzsysfile::ListFilesRecursive(P(r), qzstring("*.tpi"), 4, 0, files, &failures);
    EXPECT_EQ(Strings(files), (V{r + "a.tpi", r + "d/d.tpi"}));
    ASSERT_EQ(failures.Count(), 1u);
    EXPECT_EQ(failures[0].error, EMFILE);
    EXPECT_EQ(PathText(failures[0].folder), r + "b/");
    failures.Clear();
    EXPECT_EQ(Strings(qzsysfile::ListFoldersRecursive(P(r), 0, 4, &failures)), (V{r + "b/", r + "d/"}));
    ASSERT_EQ(failures.Count(), 1u);
    EXPECT_EQ(PathText(failures[0].folder), r + "b/");
    qzplatform::FailListingsForTest("", 0);
}

TEST_F(SysFile, CreateFolderTree)
{
    const std::string log = qztest::UseFreshLogFile("qzsysfile_log");
    LogSetShowTag(false);
    LogSetTextColumn(16);
    EXPECT_TRUE(qzsysfile::CreateFolderTree(P(root_ + "out\\a/b")));
    EXPECT_TRUE(fs::is_directory(root_ + "out/a/b"));
    EXPECT_TRUE(qzsysfile::CreateFolderTree(P(root_ + "OUT/A/b/c/")));
    EXPECT_TRUE(fs::is_directory(root_ + "out/a/b/c"));
    EXPECT_TRUE(qzsysfile::CreateFolderTree(P(root_ + "out/a")));  // exists
    EXPECT_EQ(qztest::ReadText(log), "<missing>");

    // A file standing where a folder is wanted: the next level fails.
    Put("file", "x");
    EXPECT_FALSE(qzsysfile::CreateFolderTree(P(root_ + "file/sub/")));
    EXPECT_EQ(qztest::MaskTimes(qztest::ReadText(log)),
              "T:   ERROR:  (cannot create folder '" + root_ + "file/sub/')\nT:   \n");
    fs::remove(log);
    EXPECT_FALSE(qzsysfile::CreateFolderTree(qzpath()));
    EXPECT_EQ(qztest::MaskTimes(qztest::ReadText(log)), "T:   ERROR:  (cannot create folder '')\nT:   \n");
    fs::remove_all(fs::path(log).parent_path());

    EXPECT_TRUE(qzsysfile::CreateFolder(At("single")));
    EXPECT_FALSE(qzsysfile::CreateFolder(At("SINGLE")));
    EXPECT_FALSE(qzsysfile::CreateFolder(At("no/parent")));
    EXPECT_TRUE(qzsysfile::RemoveFolder(At("Single/")));
    EXPECT_FALSE(qzsysfile::RemoveFolder(At("out")));  // not empty
}

}  // namespace

// Pipes (also behind a link) and devices are never read: every read of the
// layer refuses them at once as files that cannot be opened, the C-file
// open and the name handed to libraries included. Run in a child with an
// alarm, so that a read that waits fails the test instead of hanging it.
TEST_F(SysFile, PipesAndDevicesAreRefusedWithoutWaiting)
{
    ASSERT_EQ(mkfifo((root_ + "pipe.png").c_str(), 0644), 0);
    fs::create_symlink(root_ + "pipe.png", root_ + "link.tgi");
    fs::create_symlink("/dev/zero", root_ + "zero.wav");
    Put("plain.txt", "abc");
    EXPECT_EXIT(
        {
            alarm(20);
            bool ok = qzsysfile::GetFileSize(At("plain.txt")) == 3 && !qzsysfile::IsSpecialFile(At("plain.txt")) &&
                      !qzsysfile::IsSpecialFile(At("")) && !qzsysfile::IsSpecialFile(At("missing.txt"));
            for (const char* name : {"pipe.png", "link.tgi", "zero.wav", "PIPE.PNG"}) {
                vecn<uint8_t> data;
                ok = ok && qzsysfile::IsSpecialFile(At(name)) && qzsysfile::Exists(At(name)) &&
                     qzsysfile::ReadFile(At(name), data) == qzsysfile::kCannotOpen &&
                     qzsysfile::ReadFile(At(name), data, 0, 16) == qzsysfile::kCannotOpen &&
                     qzsysfile::GetFileSize(At(name)) == qzsysfile::kCannotOpen &&
                     qzsysfile::OpenForReading(At(name)) == nullptr && qzsysfile::ResolveInputPath(At(name)).empty() &&
                     !qzsysfile::CopyFile(At(name), At(std::string("copy_") + name));
            }
            FILE* plain = qzsysfile::OpenForReading(At("plain.txt"));
            ok = ok && plain != nullptr && std::fgetc(plain) == 'a' &&
                 !qzsysfile::ResolveInputPath(At("plain.txt")).empty();
            if (plain != nullptr)
                std::fclose(plain);
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(root_ + "copy_pipe.png"));
}
