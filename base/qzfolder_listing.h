#pragma once
// The entries of one folder, read once, for the lookups of one folder job.
//
// Paths resolve their last component ignoring case (platform/qzplatform_fs.h),
// which reads the whole folder whenever the name does not exist exactly: a
// first run that writes n new files into one output folder would read it
// some n times, each read as long as the folder. A job lists its output
// folder once here and asks the listing instead; the files it writes are
// added, so every answer is the one the file layer would give, as long as no
// one else changes the folder meanwhile (another job writing the same
// output folder may go unseen, as it may without the listing).
//
// Not thread safe: one per job.
#include <cstdint>

#include "base/qzstring.h"
#include "base/qzsysfile.h"
#include "base/vecn.h"
#include "platform/qzplatform_fs.h"

class qzfolder_listing {
 public:
    // Lists folder (with or without a trailing '/'). False when it cannot be
    // listed, with the system's error number (errno; ENAMETOOLONG for a path
    // longer than the file layer takes) in `error` when given; every call
    // then goes to the file layer as usual.
    bool Load(const qzpath& folder, int* error = nullptr);

    // As qzsysfile::GetLastWriteTime; answered from the listing when path
    // lies directly in the folder.
    uint64_t GetLastWriteTime(const qzpath& path) const;
    // As qzsysfile::GetFileTimes, answered alike.
    bool GetFileTimes(const qzpath& path, qzsysfile::qzfile_times& times) const;

    // As qzsysfile::CopyFile, with the source's permission bits and time
    // taken from the file that was read, and the outcome of
    // qzplatform::CopyFileChecked (a copy whose source changed meanwhile is
    // marked out of date). after_read, when not null, is called with user
    // between the read and the copy going into place (a test hook). A copy
    // that fails puts the system's error number of the failing step, or 0
    // when none is known, in `error` (when given).
    qzplatform::qzplatform_copyresult CopyFile(const qzpath& source, const qzpath& destination,
                                               void (*after_read)(void* user) = nullptr, void* user = nullptr,
                                               int* error = nullptr);

    // Outputs of the folder last written at `time` or earlier are out of
    // date, whatever their sources' times: the job's sources are no longer
    // those they were made from (their folder was renamed or moved since).
    // 0, the default, for none. Read by the up-to-date test.
    void SetOutdatedUpTo(uint64_t time) { outdated_up_to_ = time; }
    uint64_t OutdatedUpTo() const { return outdated_up_to_; }

    // Records a file that the job wrote into the folder by other means.
    void NoteWritten(const qzpath& path);

    // Deletes the temporary files that whole-file writes of runs that no
    // longer exist left in the folder (a run killed while writing), and
    // returns their paths.
    vecn<qzpath> RemoveStaleTemporaryFiles();

 private:
    // The system path of path when it lies directly in the folder, resolved
    // from the listing; false otherwise.
    bool ResolveHere(const qzpath& path, std::string& resolved) const;

    bool loaded_ = false;
    uint64_t outdated_up_to_ = 0;
    qzpath folder_;  // as given, with a trailing '/'
    qzplatform::qzplatform_folderlisting listing_;
};
