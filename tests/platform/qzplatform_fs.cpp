#include "platform/qzplatform_fs.h"

#include "tests/support/paths.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iterator>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class PlatformFs : public ::testing::Test {
 protected:
    void SetUp() override { root_ = qztest::MakeTempDir("qzplatform_fs") + "/"; }
    void TearDown() override { fs::remove_all(root_); }

    void Put(const std::string& rel, const std::string& content)
    {
        fs::create_directories(fs::path(root_ + rel).parent_path());
        std::ofstream(root_ + rel, std::ios::binary) << content;
    }
    std::string Get(const std::string& rel)
    {
        std::vector<uint8_t> bytes;
        if (!qztest::ReadBytes(root_ + rel, bytes))
            return "<missing>";
        return std::string(bytes.begin(), bytes.end());
    }
    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(root_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string root_;
};

TEST_F(PlatformFs, ResolvesExistingComponentsIgnoringCase)
{
    Put("Docs/Nimbora VX 4/Tex.PNG", "x");
    Put("Docs/nimbora vx 4/tex.png", "y");  // an exact match wins over folding
    Put("Mixed/B.txt", "b");
    Put("Mixed/b.TXT", "c");
    struct Case {
        const char* asked;
        const char* resolved;
    } const cases[] = {
        {"docs/nimbora vx 4/tex.png", "Docs/nimbora vx 4/tex.png"},
        {"DOCS/Nimbora VX 4/TEX.png", "Docs/Nimbora VX 4/Tex.PNG"},
        {"docs\\NIMBORA VX 4\\new/file.png", "Docs/Nimbora VX 4/new/file.png"},
        {"docs/missing/Tex.PNG", "Docs/missing/Tex.PNG"},
        // Two case-variants: the first in code-unit order ('B' < 'b').
        {"mixed/b.txt", "Mixed/B.txt"},
        {"mixed/B.TXT", "Mixed/B.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qzplatform::ResolvePath(root_ + c.asked), root_ + c.resolved) << c.asked;
}

TEST_F(PlatformFs, FoldersAreNotFiles)
{
    Put("f/a.bin", "0123456789");
    qzplatform::qzplatform_readfile file;
    EXPECT_FALSE(file.Open(root_ + "f"));
    EXPECT_FALSE(file.Open(root_ + "f/missing"));
    ASSERT_TRUE(file.Open(root_ + "F/A.BIN"));
    EXPECT_EQ(file.Size(), 10u);
    char buf[8] = {};
    EXPECT_EQ(file.ReadAt(6, buf, 8), 4u);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(qzplatform::GetFileWriteTime(root_ + "f"), 0u);
    EXPECT_EQ(qzplatform::GetFileWriteTime(root_ + "f/missing"), 0u);
    EXPECT_FALSE(qzplatform::DeleteOneFile(root_ + "f"));
    EXPECT_FALSE(qzplatform::WriteWholeFile(root_ + "f", "x", 1));
}

TEST_F(PlatformFs, FileTimeFromModificationTime)
{
    EXPECT_EQ(qzplatform::ToFileTime(0, 0), 116444736000000000ull);
    EXPECT_EQ(qzplatform::ToFileTime(1, 999), 116444736010000009ull);
    Put("t.bin", "t");
    const struct timespec times[2] = {{1000000000, 123456789}, {1700000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ + "t.bin").c_str(), times, 0), 0);
    EXPECT_EQ(qzplatform::GetFileWriteTime(root_ + "T.BIN"),
              (1700000000ull + 11644473600ull) * 10000000ull + 9876543ull);
}

// A file set an hour back is as new as the moment it was set (its change
// time), and so is a link to it made later; the mark a write time holds
// below one file-time unit reads back and changes none of what is compared.
TEST_F(PlatformFs, ChangeTimesCountWithWriteTimesAndAMarkReadsBack)
{
    Put("old.bin", "o");
    const struct timespec back[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ + "old.bin").c_str(), back, 0), 0);
    qzplatform::qzplatform_filetimes file;
    ASSERT_TRUE(qzplatform::GetFileTimes(root_ + "OLD.BIN", file));
    EXPECT_EQ(file.write, qzplatform::ToFileTime(1000000000, 0));
    EXPECT_GT(file.change, file.write);
    EXPECT_EQ(file.change, file.status);

    ASSERT_EQ(::symlink("old.bin", (root_ + "link.bin").c_str()), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, (root_ + "old.bin").c_str(), back, 0), 0);  // the file's change time last
    struct stat link = {};
    ASSERT_EQ(::lstat((root_ + "link.bin").c_str(), &link), 0);
    qzplatform::qzplatform_filetimes linked;
    ASSERT_TRUE(qzplatform::GetFileTimes(root_ + "link.bin", linked));
    EXPECT_EQ(linked.write, file.write);
    EXPECT_GE(linked.change, qzplatform::ToFileTime(link.st_ctim.tv_sec, link.st_ctim.tv_nsec));

    ASSERT_TRUE(qzplatform::SetWriteTimeMark(root_ + "old.bin", 37));
    ASSERT_TRUE(qzplatform::GetFileTimes(root_ + "old.bin", file));
    EXPECT_EQ(file.mark, 37u);
    EXPECT_EQ(file.write, qzplatform::ToFileTime(1000000000, 0));
    EXPECT_FALSE(qzplatform::SetWriteTimeMark(root_ + "old.bin", 100));
    EXPECT_FALSE(qzplatform::SetWriteTimeMark(root_ + "missing.bin", 2));
    EXPECT_FALSE(qzplatform::GetFileTimes(root_ + "missing.bin", file));
    EXPECT_EQ(file.change, 0u);
}

// A folder that is no link has no link times; a link level gets the latest
// change time of every link it resolves through (a link to a link, a link
// its target path passes through, also after a "..") and the write time of
// the folder holding the folder reached. What names no folder is refused.
TEST_F(PlatformFs, AFolderLevelReachedThroughLinksCountsEveryLinkOnItsWay)
{
    const auto file_time = [](const struct timespec& t) { return qzplatform::ToFileTime(t.tv_sec, t.tv_nsec); };
    const auto status = [&](const std::string& rel) {
        struct stat st = {};
        EXPECT_EQ(::lstat((root_ + rel).c_str(), &st), 0) << rel;
        return st;
    };
    // Makes `rel` a link to `target` as "ln -sfn" does, once the clock has
    // moved on from every change made before.
    const auto point_later = [&](const std::string& rel, const std::string& target) {
        const timespec before = status(rel).st_ctim;
        for (int tries = 0; tries < 10000000; ++tries) {
            Put("probe", "");
            const timespec now = status("probe").st_ctim;
            if (now.tv_sec != before.tv_sec || now.tv_nsec != before.tv_nsec)
                break;
        }
        ASSERT_EQ(::symlink(target.c_str(), (root_ + rel + ".new").c_str()), 0);
        ASSERT_EQ(::rename((root_ + rel + ".new").c_str(), (root_ + rel).c_str()), 0);
    };
    fs::create_directories(root_ + "store/v1/tgt");
    fs::create_directories(root_ + "in/plain");
    Put("f.txt", "f");
    ASSERT_EQ(::symlink("v1", (root_ + "store/cur").c_str()), 0);
    ASSERT_EQ(::symlink("store/cur/tgt", (root_ + "hop").c_str()), 0);
    ASSERT_EQ(::symlink("../hop", (root_ + "in/lnk").c_str()), 0);
    ASSERT_EQ(::symlink("../store/cur/../v1/tgt", (root_ + "in/up").c_str()), 0);
    for (const auto& [name, target] :
         {std::pair{"in/loop", "loop"}, std::pair{"in/none", "../missing"}, std::pair{"in/file", "../f.txt"}})
        ASSERT_EQ(::symlink(target, (root_ + name).c_str()), 0);

    qzplatform::qzplatform_folderid plain;
    qzplatform::qzplatform_folderid same;
    ASSERT_TRUE(qzplatform::GetFolderLevelId(root_ + "in/plain/", plain));
    ASSERT_TRUE(qzplatform::GetFolderId(root_ + "in/plain", same));
    EXPECT_EQ(plain.link_time, 0u);
    EXPECT_EQ(plain.holder_write_time, 0u);
    EXPECT_EQ(plain.inode, same.inode);
    EXPECT_EQ(plain.change_time, same.change_time);
    EXPECT_EQ(plain.write_time, same.write_time);

    // Later links first: each check is then met only by the last one made.
    point_later("store/cur", "v1");
    for (const char* level : {"in/lnk", "in/up"}) {
        SCOPED_TRACE(level);
        qzplatform::qzplatform_folderid id;
        ASSERT_TRUE(qzplatform::GetFolderLevelId(root_ + level, id));
        ASSERT_TRUE(qzplatform::GetFolderId(root_ + "store/v1/tgt", same));
        EXPECT_EQ(id.inode, same.inode);
        EXPECT_EQ(id.change_time, same.change_time);
        EXPECT_EQ(id.link_time, file_time(status("store/cur").st_ctim));
        EXPECT_GT(id.link_time, file_time(status(level).st_ctim));
        EXPECT_EQ(id.holder_write_time, file_time(status("store/v1").st_mtim));
    }
    point_later("hop", "store/cur/tgt");
    qzplatform::qzplatform_folderid id;
    ASSERT_TRUE(qzplatform::GetFolderLevelId(root_ + "in/lnk", id));
    EXPECT_EQ(id.link_time, file_time(status("hop").st_ctim));
    EXPECT_GT(id.link_time, file_time(status("store/cur").st_ctim));
    point_later("in/lnk", "../hop");
    ASSERT_TRUE(qzplatform::GetFolderLevelId(root_ + "in/lnk", id));
    EXPECT_EQ(id.link_time, file_time(status("in/lnk").st_ctim));

    for (const char* refused : {"in/loop", "in/none", "in/file", "in/missing", "f.txt"})
        EXPECT_FALSE(qzplatform::GetFolderLevelId(root_ + refused, id)) << refused;
}

TEST_F(PlatformFs, ExistsTakesNamesLiterally)
{
    Put("dir/a.png", "a");
    struct Case {
        const char* path;
        bool exists;
    } const cases[] = {
        {"dir", true},        {"DIR///", true},     {"dir/A.png", true}, {"dir/*.png", false},
        {"dir/?.png", false}, {"dir/b.png", false}, {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qzplatform::PathExists(c.path[0] ? root_ + c.path : std::string()), c.exists) << c.path;
}

TEST_F(PlatformFs, WritesReplaceCaseVariantsThroughATemporaryFile)
{
    Put("out/Tex.TTX", "old content");
    ASSERT_EQ(::chmod((root_ + "out/Tex.TTX").c_str(), 0640), 0);
    ASSERT_TRUE(qzplatform::WriteWholeFile(root_ + "OUT/tex.ttx", "new", 3));
    EXPECT_EQ(Get("out/Tex.TTX"), "new");
    struct stat st;
    ASSERT_EQ(::stat((root_ + "out/Tex.TTX").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_TRUE(qzplatform::WriteWholeFile(root_ + "out/empty.bin", "", 0));
    EXPECT_EQ(Get("out/empty.bin"), "");
    // Nothing but the two files remains: no temporary file is left over.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "out"), fs::directory_iterator()), 2);
    EXPECT_FALSE(qzplatform::WriteWholeFile(root_ + "nofolder/x.bin", "x", 1));
}

TEST_F(PlatformFs, InterruptedWriteLeavesTheOldDestination)
{
    Put("keep.qzb", "complete old file");
    {
        qzplatform::qzplatform_filewriter writer;
        ASSERT_TRUE(writer.Begin(root_ + "keep.qzb"));
        ASSERT_TRUE(writer.Write("trunc", 5));
        // Abandoned before Commit, as by a failure further on.
    }
    EXPECT_EQ(Get("keep.qzb"), "complete old file");
    EXPECT_EQ(Names(), std::vector<std::string>{"keep.qzb"});

    // A process that dies between the temporary file and the rename.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        qzplatform::qzplatform_filewriter writer;
        if (writer.Begin(root_ + "keep.qzb"))
            writer.Write("trunc", 5);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(Get("keep.qzb"), "complete old file");
}

// A failed write keeps the system's reason for the thread that wrote, until
// its next write begins; a folder in the destination's place answers as an
// open of it would.
TEST_F(PlatformFs, FailedWriteKeepsItsReasonOnItsThread)
{
    fs::create_directories(root_ + "out/taken.bin");
    struct row {
        std::string destination;
        int error;
    } const rows[] = {
        {root_ + "out/taken.bin", EISDIR},
        {root_ + "out/TAKEN.BIN", EISDIR},  // found ignoring case
        {root_ + "out/", EISDIR},
        {root_ + "nofolder/x.bin", ENOENT},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.destination);
        qzplatform::qzplatform_filewriter writer;
        EXPECT_FALSE(writer.Begin(r.destination));
        EXPECT_EQ(writer.Error(), r.error);
        EXPECT_EQ(qzplatform::LastWriteError(), r.error);
        int other = -1;
        std::thread([&other] { other = qzplatform::LastWriteError(); }).join();
        EXPECT_EQ(other, 0);
        EXPECT_FALSE(qzplatform::WriteWholeFile(r.destination, "x", 1));
        EXPECT_EQ(qzplatform::LastWriteError(), r.error);
        // The copy road says why through the same writer.
        Put("src.txt", "s");
        int copy_error = 0;
        qzplatform::qzplatform_copyoptions options;
        options.error = &copy_error;
        EXPECT_EQ(qzplatform::CopyFileChecked(root_ + "src.txt", r.destination, options),
                  qzplatform::qzplatform_copyresult::kFailed);
        EXPECT_EQ(copy_error, r.error);
        // The next write that begins forgets it.
        ASSERT_TRUE(qzplatform::WriteWholeFile(root_ + "fine.bin", "x", 1));
        EXPECT_EQ(qzplatform::LastWriteError(), 0);
    }
    // The log's appends leave the reason of the write being reported alone.
    EXPECT_FALSE(qzplatform::WriteWholeFile(root_ + "out/taken.bin", "x", 1));
    ASSERT_TRUE(qzplatform::AppendToFile(root_ + "log.txt", "line\n", 5));
    EXPECT_FALSE(qzplatform::AppendToFile(root_ + "nofolder/log.txt", "line\n", 5));  // ENOENT
    EXPECT_EQ(qzplatform::LastWriteError(), EISDIR);
    qzplatform::ClearLastWriteError();
    EXPECT_EQ(qzplatform::LastWriteError(), 0);
}

TEST_F(PlatformFs, CopyKeepsBytesModeAndTime)
{
    Put("src/Sound.WAV", std::string(200000, 'w'));
    const std::string src = root_ + "src/Sound.WAV";
    ASSERT_EQ(::chmod(src.c_str(), 0604), 0);
    const struct timespec times[2] = {{1600000000, 0}, {1600000000, 500}};
    ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
    Put("dst/sound.wav", "older");
    ASSERT_TRUE(qzplatform::CopyFileOver(root_ + "SRC/sound.wav", root_ + "dst/SOUND.wav"));
    EXPECT_EQ(Get("dst/sound.wav"), std::string(200000, 'w'));
    struct stat st;
    ASSERT_EQ(::stat((root_ + "dst/sound.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    EXPECT_EQ(qzplatform::GetFileWriteTime(root_ + "dst/sound.wav"), qzplatform::GetFileWriteTime(src));
    EXPECT_FALSE(qzplatform::CopyFileOver(root_ + "src/missing", root_ + "dst/x"));
    EXPECT_FALSE(qzplatform::CopyFileOver(root_ + "src", root_ + "dst/x"));
    EXPECT_FALSE(fs::exists(root_ + "dst/x"));
}

// The test hook of a checked copy: replaces the source by rename, as an
// editor saving over it would, after it was read.
struct replacement {
    std::string source;
    std::string bytes;
};

void ReplaceSource(void* user)
{
    const auto* r = static_cast<const replacement*>(user);
    const std::string temp = r->source + ".new";
    std::ofstream(temp, std::ios::binary) << r->bytes;
    ASSERT_EQ(::rename(temp.c_str(), r->source.c_str()), 0);
}

TEST_F(PlatformFs, CheckedCopyTellsASourceReplacedWhileItWasCopied)
{
    Put("src/a.txt", "old bytes");
    const std::string src = root_ + "src/a.txt";
    const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
    fs::create_directories(root_ + "dst");

    EXPECT_EQ(qzplatform::CopyFileChecked(src, root_ + "dst/a.txt", {}), qzplatform::qzplatform_copyresult::kCopied);
    EXPECT_EQ(qzplatform::GetFileWriteTime(root_ + "dst/a.txt"), qzplatform::GetFileWriteTime(src));

    // Replaced after the read: the copy holds the old bytes with a time
    // older than any source, never the new file's time.
    replacement r{src, "new bytes"};
    qzplatform::qzplatform_copyoptions options;
    options.after_read = ReplaceSource;
    options.user = &r;
    EXPECT_EQ(qzplatform::CopyFileChecked(src, root_ + "dst/b.txt", options),
              qzplatform::qzplatform_copyresult::kSourceChanged);
    EXPECT_EQ(Get("dst/b.txt"), "old bytes");
    EXPECT_LT(qzplatform::GetFileWriteTime(root_ + "dst/b.txt"), qzplatform::GetFileWriteTime(src));
    EXPECT_EQ(qzplatform::GetFileWriteTime(root_ + "dst/b.txt"), qzplatform::ToFileTime(0, 0));
    EXPECT_FALSE(fs::exists(root_ + "src/a.txt.new"));
}

// The same file system behaviour that FUSE file systems show, emulated:
// the hook is undone whatever the test's outcome.
class PlatformFsQuirks : public PlatformFs {
 protected:
    void TearDown() override
    {
        qzplatform::EmulateFileSystemForTest({});
        PlatformFs::TearDown();
    }
};

// On file systems that ignore a time call leaving one time as it is, give
// a renamed file the current time or keep no permission bits, a copy keeps
// its source's write time, an output marked out of date reads as 1970 and
// a mark reads back: each time is given whole, and again after the rename.
TEST_F(PlatformFsQuirks, TimesHoldWhereTheFileSystemIgnoresOmittedTimesOrRenamesTouch)
{
    const struct {
        const char* name;
        qzplatform::qzplatform_fs_quirks_for_test quirks;
    } rows[] = {
        {"omitted times ignored (bindfs)", {true, false, 0}},
        {"renames touch, no modes (fusefat)", {false, true, ENOSYS}},
        {"modes not supported", {false, false, EOPNOTSUPP}},
        {"modes refused", {false, false, EPERM}},
        {"all at once", {true, true, ENOSYS}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(root_ + "src");
        fs::remove_all(root_ + "dst");
        Put("src/a.txt", "bytes of a");
        Put("dst/old.txt", "older copy");
        const std::string src = root_ + "src/a.txt";
        const struct timespec times[2] = {{1600000000, 0}, {1600000000, 123456700}};
        ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);
        qzplatform::EmulateFileSystemForTest(row.quirks);

        int error = -1;
        qzplatform::qzplatform_copyoptions options;
        options.error = &error;
        EXPECT_EQ(qzplatform::CopyFileChecked(src, root_ + "dst/a.txt", options),
                  qzplatform::qzplatform_copyresult::kCopied);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(Get("dst/a.txt"), "bytes of a");
        EXPECT_EQ(qzplatform::GetFileWriteTime(root_ + "dst/a.txt"), qzplatform::ToFileTime(1600000000, 123456700));
        EXPECT_TRUE(qzplatform::CopyFileOver(src, root_ + "dst/old.txt"));
        EXPECT_EQ(qzplatform::GetFileWriteTime(root_ + "dst/old.txt"), qzplatform::ToFileTime(1600000000, 123456700));

        qzplatform::qzplatform_filetimes read;
        EXPECT_TRUE(qzplatform::SetWriteTimeMark(root_ + "dst/a.txt", 37));
        EXPECT_TRUE(qzplatform::GetFileTimes(root_ + "dst/a.txt", read));
        EXPECT_EQ(read.mark, 37u);

        EXPECT_TRUE(qzplatform::WriteWholeFile(root_ + "dst/lost.txt", "x", 1));
        EXPECT_TRUE(qzplatform::MarkOutOfDate(root_ + "dst/lost.txt"));
        EXPECT_EQ(qzplatform::GetFileWriteTime(root_ + "dst/lost.txt"), qzplatform::ToFileTime(0, 0));
    }
}

// A change of permission bits that fails for another reason than a file
// system keeping none still fails the copy, with its reason, and leaves
// nothing behind.
TEST_F(PlatformFsQuirks, ACopyWhosePermissionBitsFailForAnotherReasonFails)
{
    Put("src/a.txt", "bytes of a");
    Put("dst/a.txt", "older copy");
    qzplatform::EmulateFileSystemForTest({false, false, EIO});
    int error = 0;
    qzplatform::qzplatform_copyoptions options;
    options.error = &error;
    EXPECT_EQ(qzplatform::CopyFileChecked(root_ + "src/a.txt", root_ + "dst/a.txt", options),
              qzplatform::qzplatform_copyresult::kFailed);
    EXPECT_EQ(error, EIO);
    EXPECT_EQ(qzplatform::LastWriteError(), EIO);
    EXPECT_EQ(Get("dst/a.txt"), "older copy");
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "dst"), fs::directory_iterator()), 1);
}

TEST_F(PlatformFs, FolderListingResolvesAsResolvePathDoes)
{
    for (const char* name : {"Readme.TXT", "readme.txt.bak", "b.PNG", "B.png", "c.png"})
        Put(std::string("out/") + name, "x");
    qzplatform::qzplatform_folderlisting listing;
    ASSERT_TRUE(listing.Load(root_ + "OUT"));
    EXPECT_EQ(listing.Folder(), root_ + "out/");
    for (const char* name : {"readme.txt", "README.TXT", "b.png", "B.PNG", "B.png", "c.png", "C.PNG", "new.txt"})
        EXPECT_EQ(listing.Resolve(name), qzplatform::ResolvePath(root_ + "out/" + name)) << name;
    // A name the owner writes is found from then on, as on disk.
    Put("out/New.TXT", "written");
    listing.Add("New.TXT");
    EXPECT_EQ(listing.Resolve("new.txt"), qzplatform::ResolvePath(root_ + "out/new.txt"));
    EXPECT_EQ(listing.Resolve("new.txt"), root_ + "out/New.TXT");
    EXPECT_FALSE(listing.Load(root_ + "missing"));
    EXPECT_TRUE(listing.Names().empty());
}

TEST_F(PlatformFs, StaleTemporaryNamesAreThoseOfEndedProcesses)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string ended = std::to_string(child);
    const std::string self = std::to_string(::getpid());
    struct row {
        std::string name;
        bool stale;
    } rows[] = {
        {".a.txt." + ended + ".0.tmp", true},
        {".a.b.c.ttx." + ended + ".17.tmp", true},
        {".a.txt." + self + ".0.tmp", false},  // this run's own writes
        {".a.txt.1.0.tmp", false},             // a process that runs
        {"..txt." + ended + ".0.tmp", true},
        {"." + ended + ".0.tmp", false},        // no destination name
        {"a.txt." + ended + ".0.tmp", false},   // not hidden
        {".a.txt." + ended + ".x.tmp", false},  // no counter
        {".a.txt." + ended + ".0.TMP", false},
        {".a.txt." + ended + ".0.tmp.png", false},
        {".a.txt.99999999999999999999.0.tmp", false},
        {".a.txt.0.0.tmp", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(qzplatform::IsStaleTemporaryName(r.name), r.stale) << r.name;
}

TEST_F(PlatformFs, ListsByCaseInsensitivePattern)
{
    Put("in/a.PNG", "");
    Put("in/B.png", "");
    Put("in/c.tga", "");
    Put("in/noext", "");
    Put("in/Sub.png/x", "");  // a folder whose name matches
    auto list = [&](const std::string& spec) {
        std::vector<std::string> names;
        for (const auto& e : qzplatform::ListEntries(spec))
            names.push_back(e.name + (e.is_folder ? "/" : ""));
        std::sort(names.begin(), names.end());
        return names;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(list(root_ + "IN/*.png"), (V{"B.png", "Sub.png/", "a.PNG"}));
    EXPECT_EQ(list(root_ + "in\\?.Png"), (V{"B.png", "a.PNG"}));
    EXPECT_EQ(list(root_ + "in/*.*"), (V{"B.png", "Sub.png/", "a.PNG", "c.tga", "noext"}));
    EXPECT_EQ(list(root_ + "in/*"), (V{"B.png", "Sub.png/", "a.PNG", "c.tga", "noext"}));
    EXPECT_EQ(list(root_ + "missing/*"), V{});
    EXPECT_EQ(list(root_ + "i*/*.png"), V{});
}

// A folder that is there but cannot be read is no empty folder: its
// listing says why, for the entries, the folder listing and the case
// lookups alike. A missing folder, or a file where a folder is asked for,
// stays an empty listing without an error.
TEST_F(PlatformFs, AListingThatFailsSaysWhyAndAMissingFolderDoesNot)
{
    Put("in/a.txt", "");
    Put("in/Sub/b.txt", "");
    Put("file", "");
    struct row {
        const char* name;
        std::string folder;   // listed, with "*" for the entries
        std::string refused;  // FailListingsForTest's folder ("": none)
        int error;
    } const rows[] = {
        {"readable", root_ + "in/", "", 0},
        {"missing", root_ + "missing/", "", 0},
        {"a file", root_ + "file/", "", 0},
        {"refused", root_ + "in/", root_ + "in", EMFILE},
        {"refused, asked for in another case", root_ + "IN/sub/", root_ + "in/Sub/", EACCES},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        qzplatform::FailListingsForTest(r.refused, r.error);
        int error = -1;
        const auto entries = qzplatform::ListEntries(r.folder + "*", &error);
        EXPECT_EQ(error, r.error);
        if (r.error != 0) {
            EXPECT_TRUE(entries.empty());
        }
        qzplatform::qzplatform_folderlisting listing;
        error = -1;
        const bool loaded = listing.Load(r.folder, &error);
        EXPECT_EQ(loaded, r.error == 0 && r.name == std::string("readable"));
        if (r.error != 0) {
            EXPECT_EQ(error, r.error);
            EXPECT_TRUE(listing.Names().empty());
        }
    }
    qzplatform::FailListingsForTest("", 0);
    EXPECT_EQ(qzplatform::ErrorText(EMFILE), "too many open files");

    // Without a descriptor left, every listing and every case lookup fails
    // with the system's reason (in a child: the limit is its own).
    const pid_t child = ::fork();
    if (child == 0) {
        const int lowest = ::dup(0);
        ::close(lowest);
        const rlimit limit{static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
        if (lowest < 0 || ::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(10);
        int error = 0;
        if (!qzplatform::ListEntries(root_ + "in/*", &error).empty() || error != EMFILE)
            ::_exit(11);
        qzplatform::qzplatform_folderlisting listing;
        if (listing.Load(root_ + "in", &error) || error != EMFILE)
            ::_exit(12);
        error = 0;
        if (qzplatform::ResolvePath(root_ + "in/sub/b.txt", &error) != root_ + "in/sub/b.txt" || error != EMFILE)
            ::_exit(13);
        // A file that is there, and one whose folder cannot be read to
        // match its name, both say why they cannot be opened.
        qzplatform::qzplatform_readfile file;
        if (file.Open(root_ + "in/sub/b.txt") || file.Error() != EMFILE || qzplatform::LastReadError() != EMFILE)
            ::_exit(14);
        qzplatform::ClearLastReadError();
        if (qzplatform::OpenFileDescriptor(root_ + "in/sub/B.TXT") >= 0 || qzplatform::LastReadError() != EMFILE)
            ::_exit(15);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(PlatformPattern, Wildcards)
{
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } const cases[] = {
        {"*.png", "a.PNG", true}, {"*.png", "a.png.bak", false}, {"a?c", "abc", true},     {"a?c", "ac", false},
        {"*", "", true},          {"*a*b*", "xxaxxbxx", true},   {"*.*", "noext", true},   {"x*.*", "xyz", true},
        {"x*.*", "yz", false},    {"*.tpi", "pois.tpi", true},   {"**", "anything", true}, {"abc", "ABC", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qzplatform::MatchPattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST_F(PlatformFs, FolderCreationAndRemoval)
{
    EXPECT_TRUE(qzplatform::CreateOneFolder(root_ + "New/"));
    EXPECT_FALSE(qzplatform::CreateOneFolder(root_ + "new"));  // exists, in another case
    EXPECT_TRUE(qzplatform::CreateOneFolder(root_ + "NEW/inner"));
    EXPECT_TRUE(fs::is_directory(root_ + "New/inner"));
    EXPECT_FALSE(qzplatform::RemoveOneFolder(root_ + "new"));  // not empty
    EXPECT_TRUE(qzplatform::RemoveOneFolder(root_ + "new/INNER/"));
    Put("New/f", "x");
    EXPECT_TRUE(qzplatform::DeleteOneFile(root_ + "new/F"));
    EXPECT_FALSE(qzplatform::DeleteOneFile(root_ + "new/F"));
    EXPECT_TRUE(qzplatform::TruncateFile(root_ + "log.txt"));
    EXPECT_TRUE(qzplatform::AppendToFile(root_ + "LOG.txt", "ab", 2));
    EXPECT_TRUE(qzplatform::AppendToFile(root_ + "log.txt", "c", 1));
    EXPECT_EQ(Get("log.txt"), "abc");
    EXPECT_TRUE(qzplatform::TruncateFile(root_ + "Log.Txt"));
    EXPECT_EQ(Get("log.txt"), "");
}

// A second holder of a folder's lock waits for the first, after one call
// naming the first's process; the lock file then names the second.
TEST_F(PlatformFs, LockFileWaitsForItsHolder)
{
    const std::string path = root_ + "run.lock";
    int64_t seen_first = -1;
    const int first = qzplatform::LockFile(path, [&](int64_t holder) { seen_first = holder; });
    ASSERT_GE(first, 0);
    EXPECT_EQ(seen_first, -1);  // nobody held it
    EXPECT_EQ(Get("run.lock"), std::to_string(getpid()) + "\n");

    std::atomic<int> waits{0};
    std::atomic<int64_t> holder{-1};
    std::atomic<bool> locked{false};
    std::thread second([&] {
        const int handle = qzplatform::LockFile(path, [&](int64_t pid) {
            holder = pid;
            ++waits;
        });
        locked = handle >= 0;
        EXPECT_EQ(Get("run.lock"), std::to_string(getpid()) + "\n");
        qzplatform::UnlockFile(handle, path);
    });
    // The second open file waits as long as the first holds the lock.
    for (int i = 0; i < 2000 && waits.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(locked.load());
    qzplatform::UnlockFile(first, path);
    second.join();
    EXPECT_TRUE(locked.load());
    EXPECT_EQ(waits.load(), 1);
    EXPECT_EQ(holder.load(), int64_t(getpid()));
    EXPECT_EQ(Get("run.lock"), "<missing>");  // the last holder took it away
    EXPECT_EQ(qzplatform::LockFile(root_ + "no/such/folder/run.lock", nullptr), -1);
}

// The lock file lies in a folder others write: whatever stands at its path
// other than a plain file of its own is left as it is, with the reason, and
// nothing it leads to is created, emptied or removed.
TEST_F(PlatformFs, LockFileTakesOnlyAPlainFileOfItsOwn)
{
    Put("outside/v", "precious");
    const std::string path = root_ + "out/run.lock";
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* why;
    } const cases[] = {
        {"link to a file", [&] { fs::create_symlink("../outside/v", path); }, "it is a symbolic link"},
        {"dangling link", [&] { fs::create_symlink("../outside/w", path); }, "it is a symbolic link"},
        {"folder", [&] { fs::create_directory(path); }, "it is a folder"},
        {"pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }, "it is not a regular file"},
        {"hard link", [&] { fs::create_hard_link(root_ + "outside/v", path); }, "it has another name too, a hard link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_ + "out");
        fs::create_directories(root_ + "out");
        c.make();
        const fs::file_status before = fs::symlink_status(path);
        std::string why;
        const int handle = qzplatform::LockFile(path, nullptr, &why);
        EXPECT_EQ(handle, -1);
        EXPECT_EQ(why, c.why);
        const fs::file_status after = fs::symlink_status(path);
        qzplatform::UnlockFile(handle, path);  // a lock taken by mistake would hold up the next case
        EXPECT_EQ(after.type(), before.type());
        EXPECT_EQ(Get("outside/v"), "precious");
        EXPECT_FALSE(fs::exists(root_ + "outside/w"));
    }
}

// A holder lets go of its own file only: a link put in its place meanwhile
// stays, and so does what it leads to.
TEST_F(PlatformFs, UnlockFileLeavesWhatTookTheLocksPlace)
{
    Put("outside/v", "precious");
    const std::string path = root_ + "run.lock";
    const int handle = qzplatform::LockFile(path, nullptr);
    ASSERT_GE(handle, 0);
    fs::create_symlink("outside/v", root_ + "link");
    fs::rename(root_ + "link", path);
    qzplatform::UnlockFile(handle, path);
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(Get("outside/v"), "precious");
}

}  // namespace
