#pragma once
// Output folders of the folder drivers, the up-to-date test and the clean-up
// of empty output folders after a run with errors.
#include <cstdint>
#include <string>

#include "base/qzfolder_listing.h"
#include "base/qzstring.h"
#include "converter/qzconfig.h"

// The output folder of `folder` (a folder of `pair`, ending in '/'):
// base + the pair's output_folder + `inserted` + the folder's part, where
// the part is the folder path below the pair's input folder, or with
// use_last_folder_as_output the folder's last name. Every missing level is
// created, outermost first. A level that cannot be created raises the error
// counter, logs one line and gives an empty path; so does an output folder
// whose path would be longer than the file layer takes, with the line that
// leaves `folder` alone naming the path that passes the limit (the
// output folder's, ReportOutputPathTooLong, or the folder's own). A level
// that cannot be made for a reason the system gives is first named with
// it: "(cannot create folder '<level>': <reason>)". Safe to call from
// several jobs that create the same levels.
qzpath GetOutputFolder(const qz_config_folderpair& pair, const qzpath& folder, const qzstring& base,
                       const qzstring& inserted);

// The path GetOutputFolder gives, without making or checking anything.
qzpath OutputFolderPath(const qz_config_folderpair& pair, const qzpath& folder, const qzstring& base,
                        const qzstring& inserted);

// True when the output folder of a folder is longer than its parent's (its
// path below the input folder is part of it), so that one past the length
// limit leaves every folder below it past it too; false with
// use_last_folder_as_output.
bool OutputFolderGrowsWithDepth(const qz_config_folderpair& pair);

// What two folders of a pair share when they can write one output folder:
// the output folder below `base` (the pair's output_folder and the folder's
// part, as GetOutputFolder joins them, without an inserted text) by the
// identity (device and inode) of its deepest level that exists, with the
// levels below it read lexically with ASCII case folded (LexicalPathKey),
// as the drivers lower-case their destinations. Folders reached through a
// link or another spelling thus share a key. Read as written when no level
// exists.
std::u16string OutputFolderKey(const qz_config_folderpair& pair, const qzstring& base, const qzpath& folder);

// The times of a file an output is made from (a source, an image's alpha
// file): all 0 for one that cannot be read (a link to nothing or to itself,
// a file the run may not read, one gone since the folder was listed), after
// the error line "(file '<path>' cannot be read: <the system's reason>)";
// the line is not counted: the road that reads the file fails and counts
// it. `named`, when given, gets the reason the line gave (empty when none
// was given).
qzsysfile::qzfile_times SourceTimes(const qzpath& source, std::string* named = nullptr);

// The last write time of SourceTimes.
uint64_t SourceWriteTime(const qzpath& source, std::string* named = nullptr);

// The latest time one of the folders from the pair's input folder down to
// `folder` (the input folder's own subfolders and below) was renamed or
// moved: the later of a level's change time and its parent's last write
// time, where both are later than anything else. Two folders whose names
// were swapped keep their files' times, and only this shows that their
// outputs are no longer theirs. A level changes this way also when names
// are added in it and in its parent; its outputs are then made again once.
// A level that is a link counts by its own change time and that of every
// link it resolves through (made anew when pointed elsewhere), and by the
// arrival of the folder it reaches in the folder that holds that one. The
// input folder itself counts in neither way, a link or not.
// 0 for a pair that writes into its input folder, whose folders change with
// every output written.
uint64_t SourceFolderMovedTime(const qz_config_folderpair& pair, const qzpath& folder, const qzstring& base);

// True when the destination's last write time is not later than the newest
// of the times its sources last changed (SourceTimes: written, or put in
// place by a move, a restore with old times or a link pointed elsewhere):
// the source's and, when given and not empty, its partner's (the alpha
// file an image is joined with), and not later than `names_time` (0: none),
// a time of something else it depends on. A missing destination has time
// 0. True also when `partner_mark` (0: none) is not the mark the
// destination's write time holds (qzfile_times::mark) while it holds one:
// it was made with another partner, or none (see TexturePartnerMark). A
// source or partner that cannot be read makes the destination out of date
// whatever its time (SourceTimes names it), so that its road runs and
// fails rather than keep an output that no longer matches. Otherwise
// false, with an up-to-date line when verbose is 2 or more. With outputs,
// the destination's times are taken through that listing of its folder,
// and its OutdatedUpTo counts as `names_time` does.
// False also when the destination is the source itself (MayWriteOver).
bool IsOutOfDate(const qzpath& source, const qzpath& destination, uint32_t verbose,
                 const qzfolder_listing* outputs = nullptr, const qzpath* partner = nullptr, uint64_t names_time = 0,
                 uint32_t partner_mark = 0);

// False, after one counted error line naming both, when destination, a
// file that exists, is the source file itself: one file once links are
// followed (the source's own path where an output folder is its input
// folder, a hard link, a symbolic link). A run never writes over what it
// reads: every road asks this before it writes over a destination that
// exists (IsOutOfDate does for the conversions, the copy roads of the
// folder driver for theirs).
bool MayWriteOver(const qzpath& source, const qzpath& destination);

// True when `copy`, the times of a copy whose source's last write time is
// `source_write`, holds that time as far as a file system that keeps
// coarser times can: in whole seconds, no more than the two seconds of a
// FAT time before it. `no_change_time` tells whether its file system keeps
// no change time apart from the write time (FAT), so that the copy's
// change time cannot say when it was made.
bool HoldsSourceTimeCoarsely(const qzsysfile::qzfile_times& copy, uint64_t source_write, bool& no_change_time);

// The copy road: copies source over destination through the job's listing
// of the output folder. A failure raises the error counter, logs
// "(cannot copy file '%s'. errors=%u)\n" with the source and gives false.
// A source that changed while it was copied leaves a copy marked out of
// date and one information line. A failure the system gives a reason for
// is named before that, "(cannot copy file '%s' to '%s': %s)\n", unless it
// is `source_reason`, the reason SourceWriteTime already gave for the
// source: one line says why. after_read is a test hook (see
// qzfolder_listing::CopyFile).
bool CopyIntoOutput(qzfolder_listing& outputs, const qzpath& source, const qzpath& destination,
                    const std::string& source_reason = std::string(), void (*after_read)(void* user) = nullptr,
                    void* user = nullptr);

// Lists a job's output folder once for its lookups and removes the
// temporary files that killed runs left in it, with one information line
// each. A folder that cannot be listed costs one counted line
// (ReportListingFailure); its lookups then go to the file layer one by one.
void ListOutputFolder(qzfolder_listing& outputs, const qzpath& out_folder);

// The lock file a run holds in each base output folder, and in each
// output folder it writes that lies outside them.
inline constexpr const char* kLockFileName = "content_converter.lock";

// True for the name of that lock file, ASCII case ignored as the file layer
// finds it.
bool IsLockFileName(const qzpath& name);

// The folders a run locks (kLockFileName), each once by its identity: the
// base output folder, the bundle folder, and the output folder
// (base_output_folder + output_folder) of every pair that is converted and
// writes outside the base output folder ("../shared/"); a second run on
// any of them waits. Those pair output folders are made here (as the pair
// would make them), and so is a bundle folder outside the base output
// folder when a poi pair is converted; folders that do not exist are left
// out.
vecn<qzpath> RunLockFolders(const qz_config& config);

// True when path is one of the files a run writes into its base output
// folders for itself: the merged points-of-interest lists in
// base_output_folder and the lock file in it, in
// base_output_folder_file_bundles and in a pair's output folder. The name is compared ignoring ASCII
// case, as the file layer finds the file it writes; the folder by its
// identity, whatever its spelling or the links to it. Where a base output
// folder is (or lies in) an input folder, these files are never content.
bool IsRunOwnFile(const qz_config& config, const qzpath& path);

// Drops the run's own files (IsRunOwnFile) from names, the files listed in
// folder.
void LeaveOutRunFiles(const qz_config& config, const qzpath& folder, vecn<qzpath>& names);

// Removes every empty folder of the tree at path that this run created
// (NoteCreatedFolder), deepest first, the path itself last; folders holding
// files stay, with everything above them, and so do folders that were
// there before the run, empty or not.
void RemoveEmptyFolders(const qzstring& path);
