#pragma once
// Folder-pair jobs: a pair becomes one job per folder (its input folder and
// the subfolders down to its recurse level, less those skipped by name),
// run on a thread pool of its own, at most N at a time (1 when
// single_threaded, else the hardware threads). The pair is finished and its
// pool gone before the call returns.
#include <vector>

#include "base/qzstring.h"
#include "base/qzsysfile.h"
#include "base/vecn.h"
#include "converter/qzconfig.h"

// True for a subfolder of the input folder that is not converted: the part
// of its path below the input folder, read with a leading '/', contains "__"
// or "/_", or ends in "/tex/". The rules mark folders inside a content tree
// ("_work", "tex"); where the tree itself lies ("/home/me/_projects/",
// "/__w/") does not count.
bool IsSkippedFolder(const qzpath& input_folder, const qzpath& path);

// The output folders a walk below an input folder must leave out: the
// converted files of earlier runs would otherwise be converted again, one
// level deeper on every run (and a merged list would merge itself). Folders
// are known by their identity, so any spelling of the path and any link to
// them is caught; a folder that does not exist yet holds nothing.
class qzoutput_folder_ids {
 public:
    // The base output folder and the pair's own output folder.
    qzoutput_folder_ids(const qzstring& base_output_folder, const qz_config_folderpair& pair);

    // True when `folder` is one of them.
    bool Holds(const qzpath& folder) const;
    bool Holds(const qzsysfile::qzfolder_id& id) const;

 private:
    void Add(const qzpath& folder);

    std::vector<qzsysfile::qzfolder_id> ids_;
};

// The pair's input folder as written, then its subfolders in listing order
// that are not skipped. A subfolder whose name cannot be used (see
// converter/qzsource_names.h) or whose path is too long for the file layer
// is left out with one counted error line. So is a folder (the input
// folder too) whose own path fits but whose output folder would not, with
// every folder below it, where output folders grow with the depth
// (OutputFolderGrowsWithDepth): one line for them all. The base output
// folder and the pair's own output folder (base_output_folder +
// output_folder), when they lie inside the input folder, are left out with
// all folders below them, with one information line each; the input folder
// itself stays unless its output folder is too long.
// Each folder is converted once, under the first way the listing order
// reaches it by (links may lead to it by others): every later way to it is
// left out with one information line naming both ways, and is walked into
// only where it leaves room for more levels below the recurse level than
// the ways before it did.
vecn<qzpath> BuildFolderList(const qz_config_folderpair& pair, const qzstring& base_output_folder);

// The input folder of the first pair of `config` whose walk converts
// `folder` (by identity, whatever its spelling or the links to it): the
// input folder itself, or a folder below it within the pair's recurse
// level that its walk does not skip by name or leave out as an output
// folder. Empty when no pair reads it. A road that deletes in its output
// folder asks this first: what it would delete there is another pair's
// source.
qzpath FindReadingPair(const qz_config& config, const qzpath& folder);

// True, after one counted line naming the folder, its output folder and
// the input folder of the pair that reads it, when a pair of `run` reads
// out_folder, the output folder of `folder` (FindReadingPair): "(output
// folder of poi folder '%s' is '%s', which the folder pair of input folder
// '%s' reads. errors=%u)".
bool RefuseReadOutputFolder(const qz_config& run, const qzpath& folder, const qzpath& out_folder);

// Runs the folder driver that the pair's type asks for on one folder.
int RunFolderJob(const qz_config& config, const qz_config_folderpair& pair, const qzpath& folder);

// The folders of a pair in jobs: folders whose outputs can meet
// (OutputFolderKey, below the base output folder `base`: also through a
// link) share one job and are converted one after the other in the order
// of `folders`, so that of two sources of one destination the same one,
// the earlier in walk order, is written on every run and on any number of
// threads. Jobs in the order of their first folder.
std::vector<std::vector<qzpath>> GroupFoldersByOutput(const qz_config_folderpair& pair, const qzstring& base,
                                                      const vecn<qzpath>& folders);

// Converts every folder of the pair and returns when all jobs have ended.
// `config` is the completed configuration; each job gets its own copy. A
// pair whose input folder is empty or missing (reported when the
// configuration was checked) is not converted: its folder list would read
// the working folder, or nothing.
void ConvertFolderPair(const qz_config& config, const qz_config_folderpair& pair);
