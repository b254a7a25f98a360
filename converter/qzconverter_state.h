#pragma once
// Process-wide state shared by every job of the converter: the run's
// counters and the list of textures that no geometry uses, the context the
// converter hands the library steps, plus the converter's log calls (tag
// "nbvx4_cc").
//
// The counters start at 0, are never reset and change only by atomic
// increments (RaiseCounter, ReportError); they are constant-initialised, so
// they may be raised during static initialisation too.
#include <cstdint>
#include <functional>

#include "base/qzhash.h"
#include "base/qzlog.h"
#include "base/qzmemory_budget.h"
#include "base/qzreport.h"
#include "base/qzstring.h"
#include "base/vecn.h"

// The run's counters; the summary prints them.
inline constinit qzconversion_counters converter_counters;

// What a library step of this run is given: the process-wide counters, the
// configuration's verbosity, the unused-texture list, the memory budget and,
// while the run's pool is set, its threads for the pieces of one file.
qzconversion_context ConverterContext(uint32_t verbose_mode = 0);

// The environment variable that sets the image jobs' memory budget, in
// megabytes (a positive whole number); without it the budget is half of the
// memory the process may use.
inline constexpr const char* kMemoryBudgetVariable = "CONTENT_CONVERTER_MEMORY_MB";
// The budget a value of that variable gives (null: not set); anything but a
// positive whole number gives the default.
uint64_t MemoryBudgetFromEnvironment(const char* megabytes);
// The run's one memory budget, sized on first use. Thread safe.
qzmemory_budget& ConverterMemoryBudget();

class qzwork_pool;
// The run's one pool of threads: set by the main routine for the folder
// pairs (null before and after). Image jobs of every folder queue on it.
// Not thread safe: set while no job runs.
void SetRunPool(qzwork_pool* pool);
qzwork_pool* RunPool();

// Runs one file's conversion as a job of the run's pool and waits for it;
// returns what `convert` returned. A folder driver keeps its order, so its
// first failure still ends it before the next name and its lines come as
// they always came; the work itself queues with every other folder's images
// and files, the heaviest source (by its size) first, and counts among the
// pool's busy threads, so that a compression claims helper threads only
// from cores that have nothing to do. Without a run pool (tests, tools), or
// on one of its threads, it runs on the calling thread.
// A conversion whose file needs more memory than the run can have (a failed
// allocation, std::bad_alloc) is given up there and fails that file alone:
// ReportOutOfMemory names it, and the result is false.
bool ConvertOnRunPool(const qzpath& source, const std::function<bool()>& convert);

// The counted line of a file (or folder) whose content needed more memory
// than the run could have: "(out of memory converting '%s'. errors=%u)".
uint32_t ReportOutOfMemory(const qzpath& subject);

// An image that no geometry of its folder uses.
struct qzunused_texture {
    qzstring name;  // the texture's name: the image's, lower-case, without extension
    qzpath folder;  // the folder of the image, as the walk gives it
};

// Appends a texture to the unused-texture list, once per folder and name:
// the same image found again (a folder that two pairs read) is not listed
// twice, the same name in another folder is another image. Appends from
// several threads are serialised, none is lost.
void AddUnusedTexture(const qzstring& name, const qzpath& folder);

// The unused-texture list, in the order of the first appends. Read it only
// when no job can append any more (the summary after the last folder job);
// it is not locked.
const vecn<qzunused_texture>& GetUnusedTextures();

// Output folders this run created. The clean-up after a run with errors
// removes only these (when empty), never a folder that was there before.
// Thread safe; a trailing '/' makes no difference.
void NoteCreatedFolder(const qzpath& folder);
bool WasCreatedByRun(const qzpath& folder);

// Claims the files that one source or place of the run writes (the
// destinations of qzdestination_claims with the files written beside them,
// a place's outputs, a poi bundle) for `claimant`: true when no other
// claimant holds any of them, and then all are the claimant's; otherwise
// false with `owner` the claimant and `held` the path of the first one held,
// and nothing is claimed. A file is the same whichever path reaches it: two
// paths meet when they read the same lexically, or when their folders are
// one folder by identity (device and inode: a link, another spelling);
// names ignore ASCII case, as the file layer matches them. Thread safe.
bool ClaimRunFiles(const vecn<qzpath>& paths, const qzpath& claimant, qzpath& owner, qzpath& held);
// ClaimRunFiles for one file.
bool ClaimRunFile(const qzpath& path, const qzpath& claimant, qzpath& owner);
// True, with `owner` set, when path has been claimed (ClaimRunFiles).
bool FindRunFileClaim(const qzpath& path, qzpath& owner);

// Brings the process-wide state of a run back to what a new process starts
// with: the counters at 0; no unused texture, created folder, claimed file
// or named listing failure; no run pool; the log at its default file. For
// the entry point run in a forked copy of a process that did other work
// before (a test process): it reports what the process did, not the run.
// Never while a job runs. Test hooks are left as they are.
void ResetRunStateForTest();

// Converter log lines. The text arguments print as UTF-8 (qzlogargs::AddUtf8).
void LogConverterInfo(const qzhashedname& format);
void LogConverterInfoText(const qzhashedname& format, const qzstring& text);
void LogConverterInfoText(const qzhashedname& format, const qzpath& text);
void LogConverterErrorText(const qzhashedname& format, const qzstring& text);
void LogConverterErrorText(const qzhashedname& format, const qzpath& text);

// One counted failure of the converter: raises the run's error counter and
// logs `format` with `text` and the new count. Returns the count.
uint32_t ReportConverterError(const qzhashedname& format, const qzstring& text);
uint32_t ReportConverterError(const qzhashedname& format, const qzpath& text);
uint32_t ReportConverterError(const qzhashedname& format, const qzlogargs& args);
