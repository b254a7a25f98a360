#pragma once
// What a library step of a conversion (texture, geometry, scenery) hands back
// to the program that runs it: the counters it raises and the lines it logs.
//
// The libraries below the converter never reach for process-wide state of
// their own: the caller passes a qzconversion_context, and the library
// raises the caller's counters and logs through ReportError / ReportInfo.
// The converter passes its process-wide counters, so every "errors=%u"
// quotes the number the run's summary counts; a test or a tool passes a
// counters record of its own.
//
// Thread safety: counters change only by atomic increments; a context may be
// shared by any number of threads as long as its counters record lives.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/qzhash.h"
#include "base/qzlog.h"
#include "base/qzstring.h"

// The five counters of a run. They start at 0 and only ever rise; a message
// quoting a count quotes the value its own increment returned (RaiseCounter),
// so two threads raising the error counter once each quote 1 and 2.
// Constant-initialised, so a process-wide instance may be raised during
// static initialisation too.
struct qzconversion_counters {
    std::atomic<uint32_t> errors{0};
    std::atomic<uint32_t> copied_files{0};
    std::atomic<uint32_t> textures{0};
    std::atomic<uint32_t> sounds{0};
    std::atomic<uint32_t> geometries{0};
};

// Adds one and returns the new value. Thread safe.
inline uint32_t RaiseCounter(std::atomic<uint32_t>& counter)
{
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Receives the name of a texture that no geometry uses and the folder of its
// image (the summary lists them). Must be thread safe; may be null, then
// such names are dropped.
using qzunused_texture_sink = void (*)(const qzstring& name, const qzpath& folder);

class qzmemory_budget;

// The caller's threads for the parts of one step that split into
// independent pieces (bands of blocks): must call task(0) .. task(count - 1)
// once each, on any threads (the calling one included), and return when all
// have returned. The pieces write disjoint results, so the output never
// depends on it.
using qztask_runner = std::function<void(uint32_t count, const std::function<void(uint32_t)>& task)>;

// The caller's side of one conversion step.
struct qzconversion_context {
    qzconversion_counters* counters = nullptr;  // never null while a step runs
    uint32_t verbose_mode = 0;                  // the configuration's "verbose_mode"; 0 = quiet
    qzunused_texture_sink add_unused_texture = nullptr;
    // A test hook: a step calls it once it has read its source and before it
    // writes its output, so a test can replace the source at that point.
    // Null in a run.
    void (*before_output_write)(void* user) = nullptr;
    void* hook_user = nullptr;
    // The run's memory budget, which image jobs reserve their estimated peak
    // from before they start; null: jobs do not wait for memory.
    qzmemory_budget* memory_budget = nullptr;
    qztask_runner run_tasks = {};  // empty: everything on the calling thread
    // Raised with the error counter by every counted line (ReportError), for
    // a caller that must know whether the step it runs counted anything: an
    // output written all the same is then incomplete. Null: not kept.
    std::atomic<uint32_t>* step_errors = nullptr;

    bool Verbose() const { return verbose_mode != 0; }
    void BeforeOutputWrite() const
    {
        if (before_output_write)
            before_output_write(hook_user);
    }
};

// One counted failure: raises the error counter (and the context's
// step_errors, when it has one), appends its new value to `args` as the last
// argument (the format's final "%u", as in "(cannot convert image file '%s'.
// errors=%u)\n") and logs the line as an error under `tag`. Returns the new
// count.
uint32_t ReportError(const qzconversion_context& context, const qzhashedname& tag, const qzhashedname& format,
                     qzlogargs args);

// Counts a file that could not be written: raises the context's error
// counter and logs "(cannot write file '<path>': <reason>. errors=<count>)"
// under the converter's tag, the reason being the calling thread's last
// write error (qzsysfile::LastWriteError, which this takes), or
// "(cannot write file '<path>'. errors=<count>)" when none is known. Every
// output the converter writes (geometry, scenery) reports its failed writes
// with this one line.
uint32_t ReportWriteFailure(const qzconversion_context& context, const qzpath& path);
// The same with the reason given: the system's error number the failed
// write left (captured right after it); 0 gives the line without a reason.
uint32_t ReportWriteFailure(const qzconversion_context& context, const qzpath& path, int error);

// Runs `write`, which writes the whole file `path`, and counts its failure
// with the system's reason (qzsysfile::AttemptWrite, ReportWriteFailure).
// True when the file was written.
bool WriteOrCount(const qzconversion_context& context, const qzpath& path, const std::function<bool()>& write);

// For a road whose own counted line must stay as it is: runs `write` as
// WriteOrCount does, and when it fails for a known reason logs the error
// "(cannot write file '<path>': <reason>)" without counting it; the caller
// then counts the failure with its line. True when the file was written.
bool WriteOrSayWhy(const qzpath& path, const std::function<bool()>& write);

// For a reader whose own counted line must stay as it is ("(loading png
// '<path>'= open failed)", "(qz2file::LoadFile failed. ...)"): when the
// calling thread's last open of a file for reading failed for a reason
// other than the file not being there (qzsysfile::LastReadError: out of
// descriptors, no permission, a link that leads to itself), logs the error
// "(file '<path>' cannot be read: <reason>)" without counting it, and
// takes the reason (the next call says nothing of it). Call it right after
// the failed read of `path`, before the reader's own line. True when the
// file is there, only it could not be opened: the line is in the log then,
// logged now or by an earlier step (LogUnreadableFile).
bool SayWhyNotRead(const qzpath& path);

// Logs the error "(file '<path>' cannot be read: <reason>)" without
// counting it: the line of every file the run cannot read, once a run
// (LogMessageOnce: in the main routine's log), whichever of its steps meet
// the file: each may say why before its own line.
void LogUnreadableFile(const qzpath& path, const std::string& reason);

// Logs an information line under `tag`; raises nothing.
void ReportInfo(const qzhashedname& tag, const qzhashedname& format, const qzlogargs& args = qzlogargs());
