#pragma once
// Checks that keep every name found in a content folder to what it names:
// one file of that folder, written to one destination inside the pair's
// output folder, by one source.
//
// A name from a folder listing is one component. The file layer reads '\'
// as a separator (authors write Windows paths in the configuration), so a
// listed name holding '\' could climb out of the tree ("..\..\x"); such
// names, "." and "..", names that are not UTF-8 (a 16-bit path cannot carry
// them) and paths longer than the file layer hands over are refused with one
// counted error line each, and the run goes on.
#include <string>

#include "base/qzreport.h"
#include "base/qzstring.h"
#include "base/qzsysfile.h"
#include "base/vecn.h"
#include "converter/qzconfig.h"

// Why a listed name cannot be used.
enum class qzname_fault {
    kNone,
    kSeparator,    // holds '\' (or '/'): more than one component
    kDotName,      // "." or ".."
    kNotUtf8,      // holds bytes that are not UTF-8 (units 0xDC80-0xDCFF or lone surrogates)
    kPathTooLong,  // the path it gives is longer than qzsysfile::kMaxPathUnits
    kSpecialFile,  // a named pipe, socket or device (qzsysfile::IsSpecialFile): never read
};

// The fault of a name listed in a folder whose full path (folder + name) is
// path; kNone when the name may be used.
qzname_fault CheckListedName(const qzpath& name, const qzpath& path);

// CheckListedName for a listed file, and then kSpecialFile when the source
// (folder + name) is no regular file once links are followed: reading a
// pipe would hold the run up for ever.
qzname_fault CheckListedFile(const qzpath& name, const qzpath& path, const qzpath& source);

// Logs the counted error line for a listed file (or, with is_folder, a
// folder) that cannot be used; path is the full path as listed.
void ReportUnusableName(qzname_fault fault, const qzpath& path, bool is_folder);

// The counted line of a file (or, with is_folder, a folder) whose own path
// fits but whose output path does not: "(file '<path>' left alone: its
// output path '<output>' is longer than 1023 units. errors=<n>)", or
// "(folder '<path>' left alone: its output folder '<output>' is longer than
// 1023 units. errors=<n>)".
void ReportOutputPathTooLong(const qzpath& path, const qzpath& output, bool is_folder);

// The counted line of a folder whose listing failed, with the system's
// reason: "(cannot list folder '%s': %s. errors=%u)", e.g. "(cannot list
// folder 'in/a/': too many open files. errors=3)". A folder whose path is
// too long for the file layer gets the folder line of ReportUnusableName.
// What the folder holds is then not converted: the line names it, once a
// run (the walk, the folder's job and the merged lists all list it; later
// failures of the same folder, read lexically, add nothing). Thread safe.
void ReportListingFailure(const qzconversion_context& context, const qzsysfile::qzlisting_failure& failure);
void ReportListingFailure(const qzsysfile::qzlisting_failure& failure);
// Forgets which folders ReportListingFailure named (ResetRunStateForTest).
void ForgetNamedListingFailures();

// True when path, read lexically ('/' and '\' as separators, "." and ".."
// applied, ASCII case ignored), lies inside root.
bool LiesInside(const qzpath& path, const qzpath& root);

// The path read lexically as the claims compare destinations: '/' and '\'
// as separators, "." and ".." applied, ASCII case folded, one '/' between
// components and a leading one for a rooted path.
qzpath LexicalPathKey(const qzpath& path);

// The destinations one folder job claims, in the order its files are
// handled, in the run's one table of destinations (ClaimRunFiles): a
// destination, and every file written beside it (a text copy, a summary),
// is written by one source of the whole run, whatever folder or pair the
// others come from. Folders that can meet in a destination are converted
// one after the other in walk order, and pairs in their order
// (ConvertFolderPair), so the same source wins on every run. One per
// folder job.
class qzdestination_claims {
 public:
    // root: the pair's whole output folder (base + output_folder).
    explicit qzdestination_claims(const qzpath& root) : root_(root) {}

    // True when source may write destination and the files `beside` it: the
    // destination lies inside the root and no other source of the run
    // claimed any of them before (the same file by any path, ASCII case
    // ignored: ClaimRunFiles). Otherwise logs one counted error line (naming
    // both sources and the file they share) and returns false.
    bool Claim(const qzpath& source, const qzpath& destination, const vecn<qzpath>& beside = {});

 private:
    qzpath root_;
};

// Claims `files` for `claimant` (a source, or the definition of a place)
// before any of them is written: true when no other source of the run
// claimed one of them before (ClaimRunFiles); otherwise false after the
// counted line "(files '<first>' and '<claimant>' both write '<file>': the
// second is left alone. errors=<n>)".
bool ClaimRunOutputs(const qzpath& claimant, const vecn<qzpath>& files);

// True when a source of the run other than `except` (none when empty) has
// claimed path as its destination (ClaimRunFiles): it is that source's
// output, whatever folder it lies in.
bool IsRunDestination(const qzpath& path, const qzpath& except = qzpath());

// The text copy the run writes beside a file of its own when asked
// ("write_text_format"): the file's path followed by ".txt".
qzpath TextCopyPath(const qzpath& file);

// The pair's file types in order, each once: "png png" and "jpg JPG" list
// the same files twice (listing patterns ignore case).
vecn<qzstring> DistinctFileTypes(const qz_config_folderpair& pair);

// The names of the folder's files of the pair's types: for each distinct
// type in order, the files matching "*.<type>" sorted, each file once (under
// the first type that matches it). Folders are not listed. A folder that
// cannot be read gives no names and sets `failure` (when given).
vecn<qzpath> ListTypedFiles(const qz_config_folderpair& pair, const qzpath& folder,
                            qzsysfile::qzlisting_failure* failure = nullptr);

// The name as the texture-settings patterns see it: its bytes when every
// unit is below 256 (as configurations have always matched), else UTF-8.
qzstring8u PatternSubject(const qzpath& name);

// The destination of a listed name in an output folder: folder + name with
// 'A'-'Z' lower-cased over the whole path, as every driver writes it.
qzpath LowerCasedDestination(const qzpath& out_folder, const qzpath& name);

// Extensions (lower-cased) the drivers hand to the texture road and to the
// geometry converters.
bool IsImageExtension(const qzstring8u& extension);
bool IsGeometrySourceExtension(const qzstring8u& extension);

// True when the file name less its extension (cut at its last '.' unless
// that is its first unit) equals an entry of `list`, unit for unit: the
// images the place geometry found used by no geometry are not converted.
bool IsListedImageStem(const vecn<qzstring>& list, const qzpath& file_name);
